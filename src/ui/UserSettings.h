#pragma once
// The current user's stored settings, where the window keeps them, one file per system
// (UserSettingsPosix.cpp, UserSettingsWindows.cpp): on Windows the registry key
// HKEY_CURRENT_USER\SOFTWARE\<organisation>, whose values QSettings' native format writes
// there (text as REG_SZ); elsewhere the INI file IniSettingsStore::defaultPath() names.

#include <memory>
#include <string>
#include <string_view>

#include "ui/SettingsStore.h"

namespace pelto::ui {

inline constexpr std::string_view kSettingsOrganisation = "PeltoExporter";

// Never null. A missing key or file is an empty store; commit() creates it.
std::unique_ptr<SettingsStore> openUserSettings(std::string_view organisation = kSettingsOrganisation);

// Where openUserSettings keeps them, for messages: the registry key or the file.
std::string userSettingsLocation(std::string_view organisation = kSettingsOrganisation);

}  // namespace pelto::ui
