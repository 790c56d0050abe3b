// Saves pictures of the window in its three shapes and of its survey view, for the README:
//   pelto_window_shots OUTPUT_FOLDER
// It drives the real window as a user would (survey type, the output boxes, a chosen
// recording) with the settings kept in a temporary folder, so the user's own stay as
// they are.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "support/WindowTestSupport.h"
#ifdef PELTO_WITH_SURVEY_VIEW
#include <QAction>

#include "pelto-exporter/SurveyWindow.h"
#endif

namespace {

using pelto::window::MainForm;
using pelto::window::test::control;

bool save(QWidget& window, const QDir& folder, const char* name) {
  QApplication::processEvents();
  const QString path = folder.filePath(QString::fromLatin1(name));
  if (!window.grab().save(path, "PNG")) {
    std::fprintf(stderr, "pelto_window_shots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(QDir::toNativeSeparators(path)));
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelto_window_shots OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.exists() && !QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "pelto_window_shots: cannot create %s\n", argv[1]);
    return 1;
  }

  const pelto::window::test::SettingsSandbox sandbox;
  QTemporaryDir recordings(QDir::tempPath() + QStringLiteral("/surveys-XXXXXX"));
  const QString recording = QDir(recordings.path()).filePath(QStringLiteral("survey-2024-06-12.vnb"));
  if (!sandbox.isValid() || !recordings.isValid() ||
      !pelto::window::test::writeRecording(recording.toStdString(), 4, 200)) {
    std::fprintf(stderr, "pelto_window_shots: cannot prepare a recording\n");
    return 1;
  }

  pelto::window::MainFormOptions options;
  options.chooseFile = [recording](QWidget*, const QString&, const QString&) { return recording; };
  options.locale = pelto::ui::NumberLocale::c();
  MainForm window(options);
  window.show();

  auto* survey = control<QComboBox>(window, "ServeyTypeBox");
  auto* inversion = control<QCheckBox>(window, "InversionBox");
  bool ok = true;

  // GPS survey without the configuration group.
  survey->setCurrentIndex(0);
  inversion->setChecked(false);
  ok = save(window, folder, "window-gps-narrow.png") && ok;

  // Dead reckoning: the line grid with its walking-pattern picture, and the two options the
  // logo reveals at the end of the status strip.
  survey->setCurrentIndex(2);
  QTest::mouseClick(control<QLabel>(window, "pictureBox2"), Qt::LeftButton);
  ok = save(window, folder, "window-dead-reckoning.png") && ok;

  // GPS survey with the inversion model, a recording chosen.
  survey->setCurrentIndex(0);
  inversion->setChecked(true);
  control<QPushButton>(window, "buttonFileOpen")->click();
  ok = save(window, folder, "window-inversion-wide.png") && ok;

#ifdef PELTO_WITH_SURVEY_VIEW
  // The survey view after an inverted export, a row picked in the middle of the survey.
  window.findChild<QAction*>(QStringLiteral("actionSurvey"))->trigger();
  pelto::window::SurveyWindow& view = *window.surveyWindow();
  view.resize(1180, 860);
  QSignalSpy finished(&window, &MainForm::exportFinished);
  control<QPushButton>(window, "buttonProcess")->click();
  if (!finished.wait(600000) || view.figures() == nullptr || view.figures()->map.empty()) {
    std::fprintf(stderr, "pelto_window_shots: the export for the survey view did not end\n");
    return 1;
  }
  view.map().repaint();
  const auto& map = view.figures()->map;
  const pelto::quality::MapPoint& middle = map[map.size() / 2];
  const QPointF at = view.map().frame()->toTarget(middle.x, middle.y);
  QTest::mouseClick(&view.map(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
  ok = save(view, folder, "window-survey-view.png") && ok;
#endif

  return ok ? 0 : 1;
}
