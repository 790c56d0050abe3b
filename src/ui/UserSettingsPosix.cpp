#include "ui/UserSettings.h"

namespace pelto::ui {

std::unique_ptr<SettingsStore> openUserSettings(std::string_view organisation) {
  return std::make_unique<IniSettingsStore>(IniSettingsStore::defaultPath(organisation, organisation));
}

std::string userSettingsLocation(std::string_view organisation) {
  return IniSettingsStore::defaultPath(organisation, organisation).string();
}

}  // namespace pelto::ui
