#include "gis/SampleFields.h"

#include <set>
#include <string_view>

namespace pelto::gis {

namespace {

std::string twoDigits(std::size_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string replaced(std::string_view pattern, std::string_view name, const std::string& value) {
  std::string text(pattern);
  for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

// "1500hz" and "1500 Hz" where the sample file names the columns by frequency, else "freq03"
// and "frequency 3"; numbered also where two frequencies would share a name.
struct FrequencyName {
  std::string field;
  std::string title;
};

std::vector<FrequencyName> frequencyNames(const RunFacts& f, std::size_t count) {
  std::vector<FrequencyName> names;
  std::set<std::uint32_t> seen;
  bool distinct = csv::namedByFrequency(f);
  for (std::size_t i = 0; distinct && i < count; ++i) distinct = seen.insert(frequencyHz(f.frequencies, i)).second;
  for (std::size_t i = 0; i < count; ++i) {
    if (distinct) {
      const std::string hz = std::to_string(frequencyHz(f.frequencies, i));
      names.push_back({hz + "hz", hz + " Hz"});
    } else {
      names.push_back({"freq" + twoDigits(i + 1), "frequency " + std::to_string(i + 1)});
    }
  }
  return names;
}

// Integers of a byte fit 16 bits; readings in single precision stay single.
template <class T>
constexpr FieldKind kindOf() {
  if constexpr (std::is_integral_v<T>) return sizeof(T) == 1 ? FieldKind::SmallInteger : FieldKind::Integer;
  if constexpr (std::is_same_v<T, float>) return FieldKind::SingleReal;
  return FieldKind::Real;
}

FieldKind kindOf(csv::Value v) {
  const SampleRow row;
  return csv::visitValue(v, row, 0, [](auto value) { return kindOf<decltype(value)>(); });
}

// What the two methods' values are, after the titles of their fields.
std::string_view methodNote(TacMethod method) {
  return method == TacMethod::HalfSpace ? ", of the uniform half-space that gives the readings (half-space method)"
                                        : ", by the instrument's response tables (instrument method)";
}

NullWhen nullWhen(const csv::Column& c) {
  switch (c.blank) {
    case csv::Blank::NoPosition:
      return NullWhen::NoPosition;
    case csv::Blank::NoAltitude:
      return NullWhen::NoAltitude;
    case csv::Blank::NoConductivity:
      return NullWhen::NoConductivity;
    case csv::Blank::NotInverted:
      return NullWhen::NotInverted;
    case csv::Blank::Never:
      break;
  }
  return c.repeat == csv::Repeat::Frequency ? NullWhen::NoReading : NullWhen::Never;
}

}  // namespace

std::vector<SampleField> sampleFields(const RunFacts& f) {
  std::vector<SampleField> out;
  // The sample file's columns.
  csv::forEachRun(f, [&](std::span<const csv::Column> run) {
    const csv::Repeat repeat = run.front().repeat;
    const std::size_t n = std::min<std::size_t>(csv::headingCount(repeat, f), kMaxFrequencies);
    const bool byFrequency = repeat == csv::Repeat::Frequency || repeat == csv::Repeat::TacFrequency;
    const std::vector<FrequencyName> names = byFrequency ? frequencyNames(f, n) : std::vector<FrequencyName>{};
    for (std::size_t k = 0; k < n; ++k) {
      for (const csv::Column& c : run) {
        std::string name(c.field.name);
        std::string title(!f.gpsSurvey && !c.field.gridTitle.empty() ? c.field.gridTitle : c.field.title);
        if (byFrequency) {
          name = replaced(name, "{f}", names[k].field);
          title = replaced(title, "{F}", names[k].title);
        } else if (repeat != csv::Repeat::Once) {
          name = replaced(name, "{n}", twoDigits(k + 1));
          title = replaced(title, "{N}", std::to_string(k + 1));
        }
        if (c.shown == csv::Shown::Conductivity) title += methodNote(f.conductivityMethod);
        out.push_back({std::move(name), std::move(title), kindOf(c.value), Source::Row, c.value, repeat, nullWhen(c),
                       static_cast<std::uint8_t>(k)});
      }
    }
  });

  // The row's values beyond the file.
  using V = csv::Value;
  const auto add = [&out](std::string name, std::string title, V value, NullWhen when,
                          csv::Repeat repeat = csv::Repeat::Once, std::size_t index = 0) {
    out.push_back({std::move(name), std::move(title), kindOf(value), Source::Row, value, repeat, when,
                   static_cast<std::uint8_t>(index)});
  };
  if (f.inversion) {
    add("iterations", "Inversion iterations", V::Iterations, NullWhen::NotInverted);
    add("chi2", "Chi-squared per reading of the model against the noise model", V::ChiSquared, NullWhen::NotInverted);
    add("doi_m", "Depth of investigation below the ground (m)", V::DepthOfInvestigation, NullWhen::NotInverted);
    const auto modelLayers = static_cast<std::size_t>(std::clamp(f.model.NumLayers, 0, kMaxLayers));
    for (std::size_t i = 0; i < modelLayers; ++i)
      add("r_layer" + twoDigits(i + 1) + "_log10_sd",
          "Standard deviation of log10 of the resistivity of layer " + std::to_string(i + 1), V::ResistivitySd,
          NullWhen::NotInverted, csv::Repeat::Layer, i);
    for (std::size_t i = 0; i + 1 < modelLayers; ++i)
      add("t_layer" + twoDigits(i + 1) + "_log10_sd",
          "Standard deviation of log10 of the thickness of layer " + std::to_string(i + 1), V::ThicknessSd,
          NullWhen::NotInverted, csv::Repeat::Boundary, i);
    if (f.model.FitSusceptibility != kMagneticNever) {
      const auto layers = static_cast<std::size_t>(std::clamp(f.model.NumLayers, 0, kMaxLayers));
      for (std::size_t i = 0; i < layers; ++i)
        add("s_layer" + twoDigits(i + 1) + "_ppt",
            "Fitted susceptibility of layer " + std::to_string(i + 1) + " (1/1000 SI)", V::FittedSusceptibility,
            NullWhen::NoSusceptibility, csv::Repeat::Layer, i);
    }
  }
  // With a drift correction on, the file's readings are corrected: the recorded ones beside them.
  if (!f.corrections.empty()) {
    const std::size_t n = std::min<std::size_t>(csv::headingCount(csv::Repeat::Frequency, f), kMaxFrequencies);
    const std::vector<FrequencyName> names = frequencyNames(f, n);
    for (std::size_t k = 0; k < n; ++k) {
      add("i_" + names[k].field + "_ppm_raw",
          "In-phase " + names[k].title + " as recorded, before the drift correction (ppm)", V::RawInPhase,
          NullWhen::NoReading, csv::Repeat::Frequency, k);
      add("q_" + names[k].field + "_ppm_raw",
          "Quadrature " + names[k].title + " as recorded, before the drift correction (ppm)", V::RawQuad,
          NullWhen::NoReading, csv::Repeat::Frequency, k);
    }
  }
  add("hdop", "HDOP of the weaker of the two fixes that placed the sample", V::Hdop, NullWhen::NoFix);
  add("satellites", "Satellites of the weaker of the two fixes", V::Satellites, NullWhen::NoFix);
  add("fix_distance_s", "Time to the nearer of the two fixes (s)", V::FixDistance, NullWhen::NoFix);

  // The survey quality's.
  out.push_back({"speed_m_s", "Walking speed over the last second (m/s)", FieldKind::Real, Source::Speed});
  out.push_back({"flags", "Quality flags (bits: see the metadata item flags)", FieldKind::Integer, Source::Flags});
  return out;
}

}  // namespace pelto::gis
