#pragma once
// The drift correction as the command line gives it ("base", "base:MARK", "base:X,Y,RADIUS",
// "crossover") and as it is stored per user beside the other settings (keys Drift and
// LevelLines; numbers written with a point).

#include <optional>
#include <string>
#include <string_view>

#include "ui/Settings.h"
#include "ui/SettingsStore.h"

namespace pelto::ui {

inline constexpr std::string_view kDriftKey = "Drift";
inline constexpr std::string_view kLevelLinesKey = "LevelLines";

// Returns why the text is no drift method, or nothing and sets the method and its base.
std::optional<std::string> parseDrift(std::string_view text, DriftSettings& drift);
// The text parseDrift reads back; "none" when no drift method is on.
std::string driftText(const DriftSettings& drift);

// Reads the stored values into settings; a stored value that does not read is left out, and
// why (naming the store, key and value) is returned for a warning.
std::optional<std::string> restoreDriftSettings(const SettingsStore& store, Settings& settings);
void storeDriftSettings(SettingsStore& store, const Settings& settings);

}  // namespace pelto::ui
