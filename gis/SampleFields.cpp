#include "gis/SampleFields.h"

#include <algorithm>
#include <set>

namespace pelto::gis {

namespace {

std::string twoDigits(std::size_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The sample file names each frequency's columns by its frequency when the samples declare
// exactly the table's frequencies, and numbers them otherwise; the fields follow.
bool namedByFrequency(const RunFacts& f) {
  return f.frequencyCount == static_cast<std::int32_t>(f.frequencies.NumFreq);
}

// "1500hz" or "freq03", and "1500 Hz" or "frequency 3" for the title.
struct FrequencyName {
  std::string field;
  std::string title;
};

std::vector<FrequencyName> frequencyNames(const RunFacts& f, std::size_t count) {
  std::vector<FrequencyName> names;
  std::set<std::uint32_t> seen;
  bool distinct = namedByFrequency(f);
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

std::size_t clampedCount(std::int64_t n, std::int64_t most) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, most));
}

}  // namespace

std::vector<SampleField> sampleFields(const RunFacts& f) {
  std::vector<SampleField> out;
  const auto add = [&out](std::string name, std::string title, FieldKind kind, SampleValue value,
                          std::size_t index = 0) {
    out.push_back({std::move(name), std::move(title), kind, value, static_cast<std::uint8_t>(index)});
  };
  using K = FieldKind;
  using V = SampleValue;

  add("line", "Line", K::SmallInteger, V::Line);
  add("sample", "Sample on its line, from 1", K::Integer, V::Sample);
  if (f.latLong) {
    add("latitude", "Latitude (degrees)", K::Real, V::Latitude);
    add("longitude", "Longitude (degrees)", K::Real, V::Longitude);
  } else if (f.gpsSurvey) {
    add("x", "Easting (m)", K::Real, V::X);
    add("y", "Northing (m, as in the sample file)", K::Real, V::Y);
  } else {
    add("x", "Grid X (m)", K::Real, V::X);
    add("y", "Grid Y (m)", K::Real, V::Y);
  }
  add("mark", "Last fiducial mark", K::Integer, V::Mark);
  add("status", "Instrument status word", K::Integer, V::Status);
  add("gps_quality", "GPS fix quality (0 none, 1 GPS, 2 differential, 4 RTK fixed, 5 RTK float)", K::SmallInteger,
      V::GpsQuality);
  add("gps_alt_m", "GPS altitude (m)", K::SingleReal, V::Altitude);
  add("time_ms", "Instrument time (ms)", K::Real, V::Milliseconds);
  add("time_hhmmss", "Instrument time of day (hhmmss)", K::Integer, V::TimeOfDay);
  add("power_line_nt", "Power-line level (nT)", K::Real, V::PowerLine);

  if (!f.suppressReadings) {
    const std::size_t count = namedByFrequency(f) ? clampedCount(f.frequencies.NumFreq, kMaxFrequencies)
                                                  : clampedCount(f.frequencyCount, kMaxFrequencies);
    const std::vector<FrequencyName> names = frequencyNames(f, count);
    for (std::size_t i = 0; i < count; ++i) {
      add("i_" + names[i].field + "_ppm", "In-phase " + names[i].title + " (ppm)", K::SingleReal, V::InPhase, i);
      add("q_" + names[i].field + "_ppm", "Quadrature " + names[i].title + " (ppm)", K::SingleReal, V::Quad, i);
    }
    add("qsum_ppm", "Sum of the absolute quadrature readings (ppm)", K::SingleReal, V::QuadSum);
  }

  if (f.conductivity) {
    const std::size_t count = clampedCount(f.tacFrequencies, kMaxFrequencies);
    const std::vector<FrequencyName> names = frequencyNames(f, count);
    for (std::size_t i = 0; i < count; ++i)
      add("econd_" + names[i].field + "_ms_m", "Apparent conductivity " + names[i].title + " (mS/m)", K::Real,
          V::Conductivity, i);
    add("econd_total_ms_m", "Apparent conductivity, weighted total (mS/m)", K::Real, V::ConductivityTotal);
    for (std::size_t i = 0; i < count; ++i)
      add("msusc_" + names[i].field + "_ppt", "Apparent susceptibility " + names[i].title + " (1/1000 SI)", K::Real,
          V::Susceptibility, i);
    add("msusc_total_ppt", "Apparent susceptibility, weighted total (1/1000 SI)", K::Real, V::SusceptibilityTotal);
  } else {
    add("econd_total_ms_m", "Instrument's total conductivity (mS/m)", K::Real, V::InstrumentConductivity);
    add("msusc_total_ppt", "Instrument's total susceptibility (1/1000 SI)", K::Real, V::InstrumentSusceptibility);
  }

  if (f.inversion) {
    const std::size_t layers = clampedCount(f.model.NumLayers, kMaxLayers);
    for (std::size_t i = 0; i < layers; ++i)
      add("r_layer" + twoDigits(i + 1) + "_ohm_m", "Resistivity of layer " + std::to_string(i + 1) + " (ohm m)",
          K::Real, V::Resistivity, i);
    for (std::size_t i = 0; i + 1 < layers; ++i)
      add("t_layer" + twoDigits(i + 1) + "_m", "Thickness of layer " + std::to_string(i + 1) + " (m)", K::Real,
          V::Thickness, i);
    add("fit_error_pct", "Inversion fit error, root-mean-square relative misfit (%)", K::Real, V::FitError);
    add("iterations", "Inversion iterations", K::SmallInteger, V::Iterations);
  }

  add("hdop", "HDOP of the weaker of the two fixes that placed the sample", K::SingleReal, V::Hdop);
  add("satellites", "Satellites of the weaker of the two fixes", K::SmallInteger, V::Satellites);
  add("fix_distance_s", "Time to the nearer of the two fixes (s)", K::Real, V::FixDistance);
  add("speed_m_s", "Walking speed over the last second (m/s)", K::Real, V::Speed);
  add("flags", "Quality flags (bits: see the metadata item flags)", K::Integer, V::Flags);
  return out;
}

}  // namespace pelto::gis
