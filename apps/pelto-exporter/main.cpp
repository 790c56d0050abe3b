// The desktop exporter: one window that holds every export option.

#include <QApplication>

#include "pelto-exporter/MainForm.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("PeltoExporter"));
  QApplication::setApplicationName(QStringLiteral("PeltoExporter"));
  QApplication::setApplicationVersion(QStringLiteral(PELTO_VERSION));

  pelto::window::MainForm window;
  window.show();
  return QApplication::exec();
}
