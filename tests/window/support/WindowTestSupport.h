#pragma once
// Shared by the window tests and the screenshot helper: a private settings folder,
// access to the window's controls by name, and recordings to export.

#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <string>

#include "pelto-exporter/MainForm.h"

namespace pelto::window::test {

// Points QSettings' per-user store at a fresh temporary folder for as long as it lives,
// so a test neither reads nor changes the user's own settings.
class SettingsSandbox {
public:
  SettingsSandbox();
  ~SettingsSandbox();
  SettingsSandbox(const SettingsSandbox&) = delete;
  SettingsSandbox& operator=(const SettingsSandbox&) = delete;

  bool isValid() const { return dir_.isValid(); }
  // The file the window stores its settings in.
  std::string settingsFile() const;

private:
  QTemporaryDir dir_;
};

// A control of the window by its name; null when there is none.
template <typename Widget>
Widget* control(const QWidget& window, const char* name) {
  return window.findChild<Widget*>(QString::fromLatin1(name));
}

// Whether the widget shows the role (QPalette::Text of a field, WindowText of a label) in red.
bool shownRed(const QWidget* widget, int role);

// A synthetic survey recording of the given size, saved to path. False on failure.
bool writeRecording(const std::string& path, std::uint32_t lines, std::uint32_t samplesPerLine,
                    std::uint32_t frequencies = 5);

std::string readWholeFile(const std::string& path);

}  // namespace pelto::window::test
