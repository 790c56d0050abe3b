#include "support/WindowTestSupport.h"

#include <QColor>
#include <QDir>
#include <QPalette>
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
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pelto::window::test
