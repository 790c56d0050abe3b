/*
 * Turns drift settings into text and back, for a given text and for the per-user store. Restoring
 * sends the stored value through parseDrift, and storing writes what driftText makes, so both rest
 * on the same syntax. Numbers go through the script locale in both directions, whatever the user's
 * own number format.
 */
#include "ui/DriftSettings.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "ui/NumberParse.h"

namespace pelto::ui {

namespace {

// Gives one part more than there are commas, empty ones included: "1,,2" gives three parts and an
// empty text one. The parts are views into text and must not outlive it.
std::vector<std::string_view> splitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

std::optional<std::string> parseDrift(std::string_view text, DriftSettings& drift) {
  const std::string refusal =
      "takes base, base:MARK, base:X,Y,RADIUS, crossover or none, not '" + std::string(text) + "'";
  // Works on a copy, so a refused text leaves drift as it was. Fields the text does not name keep
  // their values: levelLines in every case, and the mark for a plain "base".
  DriftSettings read = drift;
  read.byPlace = false;
  if (text == "none") {
    read.method = DriftMethod::None;
  } else if (text == "crossover") {
    read.method = DriftMethod::Crossover;
  } else if (text == "base") {
    read.method = DriftMethod::Base;
  } else if (text.starts_with("base:")) {
    read.method = DriftMethod::Base;
    const std::vector<std::string_view> parts = splitCommas(text.substr(5));
    if (parts.size() == 1) {
      std::int32_t mark = 0;
      const auto [end, ec] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), mark);
      // The end check refuses trailing characters such as "3x"; an empty mark, as in "base:",
      // fails in from_chars itself.
      if (ec != std::errc() || end != parts[0].data() + parts[0].size() || mark < 0) return refusal;
      read.mark = mark;
    } else if (parts.size() == 3) {
      std::optional<double> v[3];
      for (int i = 0; i < 3; ++i) {
        v[i] = parseDecimal(parts[static_cast<std::size_t>(i)], NumberLocale::script());
        if (!v[i] || !std::isfinite(*v[i])) return refusal;
      }
      // Written as a negated comparison, and given its own message because the three numbers were
      // readable and only the radius is out of range.
      if (!(*v[2] > 0.0)) return "base:X,Y,RADIUS needs a radius above 0, not '" + std::string(parts[2]) + "'";
      read.byPlace = true;
      read.x = *v[0];
      read.y = *v[1];
      read.radius = *v[2];
    } else {
      return refusal;
    }
  } else {
    return refusal;
  }
  drift = read;
  return std::nullopt;
}

// Writes only the base in force: with byPlace set the mark is not written, and otherwise the place
// is not. A plain "base" therefore comes out with its mark, for example "base:0" when the mark is
// 0.
std::string driftText(const DriftSettings& drift) {
  switch (drift.method) {
    case DriftMethod::None:
      return "none";
    case DriftMethod::Crossover:
      return "crossover";
    case DriftMethod::Base:
      break;
  }
  const NumberLocale point = NumberLocale::script();
  if (drift.byPlace)
    return "base:" + decimalText(drift.x, point) + "," + decimalText(drift.y, point) + "," +
           decimalText(drift.radius, point);
  return "base:" + std::to_string(drift.mark);
}

// The two keys are read independently, so a refused one does not keep the other from being
// applied. A missing key leaves its setting alone, and several reasons are joined with "; " into
// one text.
std::optional<std::string> restoreDriftSettings(const SettingsStore& store, Settings& settings) {
  std::string why;
  const auto refused = [&](std::string_view key, const std::string& value, const std::string& reason) {
    if (!why.empty()) why += "; ";
    why += "stored " + std::string(key) + "=" + value + (store.location().empty() ? "" : " in " + store.location()) +
           " left out: " + reason;
  };
  if (const std::optional<std::string> value = store.read(kDriftKey)) {
    if (auto reason = parseDrift(*value, settings.Drift)) refused(kDriftKey, *value, *reason);
  }
  if (const std::optional<std::string> value = store.read(kLevelLinesKey)) {
    if (*value == "1" || *value == "0")
      settings.Drift.levelLines = *value == "1";
    else
      refused(kLevelLinesKey, *value, "takes 0 or 1");
  }
  if (why.empty()) return std::nullopt;
  return why;
}

void storeDriftSettings(SettingsStore& store, const Settings& settings) {
  store.write(kDriftKey, driftText(settings.Drift));
  store.write(kLevelLinesKey, settings.Drift.levelLines ? "1" : "0");
}

}  // namespace pelto::ui
