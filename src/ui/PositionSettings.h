#pragma once
// The GPS antenna's offset and the fixes' latency as a person or a script gives them, and as
// they are stored per user beside the other settings (keys AntennaAlong, AntennaAcross,
// GpsLatency; written with a point, read with a point or a comma).

#include <optional>
#include <string>
#include <string_view>

#include "ui/NumberParse.h"
#include "ui/Settings.h"
#include "ui/SettingsStore.h"

namespace pelto::ui {

inline constexpr std::string_view kAntennaAlongKey = "AntennaAlong";
inline constexpr std::string_view kAntennaAcrossKey = "AntennaAcross";
inline constexpr std::string_view kGpsLatencyKey = "GpsLatency";
inline constexpr std::string_view kLatencyAuto = "auto";
// Offsets and latencies beyond these are typing errors, not a way of carrying an antenna.
inline constexpr double kLargestAntennaOffset = 100.0;  // m
inline constexpr double kLargestLatency = 10.0;         // s

// "ALONG,ACROSS" in metres, each with a point (the command line's form). Returns why not, or
// nothing and sets the settings' offset.
std::optional<std::string> parseAntennaOffset(std::string_view text, Settings& settings);
// One offset a person typed (a point or a comma as decimal separator).
std::optional<std::string> parseOffsetMetres(std::string_view text, const NumberLocale& locale, double& metres);
// "SECONDS" or "auto". The command line passes the script's locale, the window the user's.
std::optional<std::string> parseGpsLatency(std::string_view text, const NumberLocale& locale, Settings& settings);

// The texts the settings are shown and stored as.
std::string gpsLatencyText(const Settings& settings, const NumberLocale& locale);

// Reads the stored values into settings; a stored value that does not read is left out, and
// why (naming the store, key and value) is returned for a warning.
std::optional<std::string> restorePositionSettings(const SettingsStore& store, Settings& settings);
void storePositionSettings(SettingsStore& store, const Settings& settings);

}  // namespace pelto::ui
