/*
 * Checks texts for the antenna offset and GPS latency before they reach Settings, and moves the
 * same values to and from a SettingsStore. Parsers return nullopt on success or a reason for
 * refusal, and write their target only after the checks pass. Restoring goes through the same
 * checks as typed input, so a stored value outside the limits is refused too.
 */
#include "ui/PositionSettings.h"

#include <cmath>

namespace pelto::ui {

namespace {

// With typed set, a comma also counts as the decimal separator; without it, only the locale's own
// does. On refusal metres keeps its old value.
std::optional<std::string> readMetres(std::string_view text, const NumberLocale& locale, bool typed, double& metres) {
  const std::optional<double> v = typed ? parseTypedDecimal(text, locale) : parseDecimal(text, locale);
  if (!v) return "'" + std::string(text) + "' is not a number";
  // The limit itself passes: 100 and -100 are accepted, 100.5 is not. Written as a negated <=, the
  // test would refuse a NaN as well.
  if (!(std::fabs(*v) <= kLargestAntennaOffset))
    return "each offset must be within " + decimalText(kLargestAntennaOffset, locale) + " m, not " + std::string(text);
  metres = *v == 0.0 ? 0.0 : *v;  // no -0 to show or store
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parseOffsetMetres(std::string_view text, const NumberLocale& locale, double& metres) {
  return readMetres(text, locale, true, metres);
}

std::optional<std::string> parseAntennaOffset(std::string_view text, Settings& settings) {
  // Exactly one comma may appear, since it separates the two values: "1.5,-0.3" gives 1.5 and
  // -0.3, while "1,5,2" is refused.
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos)
    return std::string("2 values needed: ALONG,ACROSS in metres");
  // Both values are read into locals first, so a bad ACROSS does not leave a new ALONG in
  // settings.
  double along = 0.0, across = 0.0;
  if (auto why = readMetres(text.substr(0, comma), NumberLocale::script(), false, along)) return why;
  if (auto why = readMetres(text.substr(comma + 1), NumberLocale::script(), false, across)) return why;
  settings.Antenna.along = along;
  settings.Antenna.across = across;
  return std::nullopt;
}

std::optional<std::string> parseGpsLatency(std::string_view text, const NumberLocale& locale, Settings& settings) {
  // The word must match exactly; blanks or capitals send it on to the number parser, which refuses
  // it.
  if (text == kLatencyAuto) {
    settings.GpsLatencyAuto = true;
    settings.Antenna.latency = 0.0;
    return std::nullopt;
  }
  const std::optional<double> v = parseTypedDecimal(text, locale);
  if (!v) return "takes seconds or auto, not '" + std::string(text) + "'";
  if (!(std::fabs(*v) <= kLargestLatency))
    return "must be within " + decimalText(kLargestLatency, locale) + " s, not " + std::string(text);
  settings.GpsLatencyAuto = false;
  settings.Antenna.latency = *v == 0.0 ? 0.0 : *v;
  return std::nullopt;
}

// In automatic mode this gives the word that parseGpsLatency accepts, so the mode survives storing
// and restoring.
std::string gpsLatencyText(const Settings& settings, const NumberLocale& locale) {
  return settings.GpsLatencyAuto ? std::string(kLatencyAuto) : decimalText(settings.Antenna.latency, locale);
}

std::optional<std::string> restorePositionSettings(const SettingsStore& store, Settings& settings) {
  std::string why;
  const auto refused = [&](std::string_view key, const std::string& value, const std::string& reason) {
    if (!why.empty()) why += "; ";
    why += "stored " + std::string(key) + "=" + value + (store.location().empty() ? "" : " in " + store.location()) +
           " left out: " + reason;
  };
  // Each offset stands alone: a refused one keeps its current value and the other is still
  // restored.
  for (const auto& [key, target] :
       {std::pair{kAntennaAlongKey, &settings.Antenna.along}, std::pair{kAntennaAcrossKey, &settings.Antenna.across}}) {
    const std::optional<std::string> value = store.read(key);
    if (!value) continue;
    double metres = 0.0;
    if (auto reason = readMetres(*value, NumberLocale::script(), true, metres))
      refused(key, *value, *reason);
    else
      *target = metres;
  }
  if (const std::optional<std::string> value = store.read(kGpsLatencyKey)) {
    Settings read = settings;
    if (auto reason = parseGpsLatency(*value, NumberLocale::script(), read))
      refused(kGpsLatencyKey, *value, *reason);
    else
      settings = read;
  }
  if (why.empty()) return std::nullopt;
  return why;
}

// Writes the three keys but does not call commit on the store.
void storePositionSettings(SettingsStore& store, const Settings& settings) {
  const NumberLocale point = NumberLocale::script();
  store.write(kAntennaAlongKey, decimalText(settings.Antenna.along, point));
  store.write(kAntennaAcrossKey, decimalText(settings.Antenna.across, point));
  store.write(kGpsLatencyKey, gpsLatencyText(settings, point));
}

}  // namespace pelto::ui
