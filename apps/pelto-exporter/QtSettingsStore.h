#pragma once
// The settings model's store over QSettings: on Windows the current user's registry key
// "SOFTWARE\PeltoExporter", elsewhere the per-user file Qt picks for the organisation
// and application "PeltoExporter" (the file the command line reads with --saved-settings).

#include <QSettings>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/SettingsStore.h"

namespace pelto::window {

// Where the window keeps its settings for the current user.
std::unique_ptr<QSettings> openUserSettings();

class QtSettingsStore final : public ui::SettingsStore {
public:
  explicit QtSettingsStore(QSettings& settings) : settings_(settings) {}

  // Nullopt when the value is absent or holds something that is not text.
  std::optional<std::string> read(std::string_view name) const override;
  void write(std::string_view name, std::string_view value) override;
  bool commit() override;

private:
  QSettings& settings_;
};

}  // namespace pelto::window
