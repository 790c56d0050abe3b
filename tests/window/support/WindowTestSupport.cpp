/*
 * Sets up what a window test needs and reads back what an export wrote. A sandbox has to exist
 * before the window does, because QSettings paths apply only to objects created later. Recordings
 * are simulated to disk, copied per test, then handed to the window through its file chooser.
 */
#include "support/WindowTestSupport.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QPushButton>
#include <QSettings>

#include <fstream>
#include <iterator>

#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"

namespace pelto::window::test {

SettingsSandbox::SettingsSandbox() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
}

SettingsSandbox::~SettingsSandbox() = default;

std::string SettingsSandbox::settingsFile() const {
  return QDir(dir_.path()).filePath(QStringLiteral("PeltoExporter/PeltoExporter.conf")).toStdString();
}

bool shownRed(const QWidget* widget, int role) {
  return widget->palette().color(static_cast<QPalette::ColorRole>(role)) == QColor(Qt::red);
}

// Options that fail the check return false before anything is simulated or written.
bool writeRecording(const std::string& path, std::uint32_t lines, std::uint32_t samplesPerLine,
                    std::uint32_t frequencies) {
  sim::SimulationOptions options;
  options.lines = lines;
  options.samplesPerLine = samplesPerLine;
  options.frequencies = frequencies;
  if (!sim::checkOptions(options).empty()) return false;
  const sim::Simulation simulation = sim::simulateRecording(options);
  return sim::saveBytes(path, simulation.bytes);
}

std::string readWholeFile(const std::string& path) {
  // Binary mode keeps CR LF intact on every platform, which crlfLines relies on. A file that
  // cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "a\r\nb\r\nc", end is 1, then 4, giving "a" and "b"; the search from 6 finds nothing.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::unique_ptr<MainForm> openWindow(const QString& recording, MainFormOptions options) {
  if (!options.locale) options.locale = ui::NumberLocale::c();
  // Replaces any chooser the caller set. The recording is captured by value, so later clicks still
  // work after this function returns.
  options.chooseFile = [recording](QWidget*, const QString&, const QString&) { return recording; };
  auto window = std::make_unique<MainForm>(std::move(options));
  window->show();
  window->findChild<QPushButton*>(QStringLiteral("buttonFileOpen"))->click();
  return window;
}

QString recordingCopy(const QString& source, const QString& folder, const QString& name) {
  const QString target = QDir(folder).filePath(name);
  // QFile::copy never overwrites, so a name already in the folder is fatal too.
  if (!QFile::copy(source, target)) qFatal("cannot copy %s", qPrintable(source));
  return target;
}

}  // namespace pelto::window::test
