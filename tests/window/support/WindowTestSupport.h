#pragma once
// Shared by the window tests and the screenshot helper: a private settings folder,
// access to the window's controls by name, and recordings to export.

#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// The lines of a text that end with CR LF; a last line cut short is left out.
std::vector<std::string> crlfLines(const std::string& text);

// The window as the tests drive it: numbers in the C locale unless options say otherwise, the
// open dialog choosing recording; shown, with "Open File" clicked.
std::unique_ptr<MainForm> openWindow(const QString& recording, MainFormOptions options = {});
// A copy of a prepared recording in folder under the name given; fatal when it cannot be made.
QString recordingCopy(const QString& source, const QString& folder, const QString& name);

}  // namespace pelto::window::test
