// pelto-survey-view-run: one export of a recording as the window makes it, to time what the
// survey view costs the run.
//
//   pelto-survey-view-run RECORDING plain|worker|view [--inversion]
//
//   plain   the run on the calling thread with no observers, as the command line makes it
//   worker  through the window's ExportWorker, which feeds the run's survey statistics
//   view    the same with the survey view shown, polling and drawing while the run lasts
//
// The window's starting settings (a GPS survey, UTM), the inversion off unless asked for. It
// prints the export's wall time and, with the view, how many snapshots it drew, how long one
// snapshot of the whole survey holds the statistics' lock (the run waits that long at most
// when the view polls) and how long the window thread takes to draw the whole view once. Run
// it under Qt's offscreen platform; bench/survey-view.sh compares the three.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <cstring>
#include <string>

#include "pelto-exporter/ExportWorker.h"
#include "pelto-exporter/SurveyWindow.h"
#include "run/ExportRun.h"
#include "ui/SettingsForm.h"
#include "ui/SettingsStore.h"

namespace {

class Quiet final : public pelto::ExportObserver {
public:
  void report(int, std::string_view) override {}
  bool cancellationPending() override { return false; }
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--inversion") != 0)) {
    std::fprintf(stderr, "usage: pelto-survey-view-run RECORDING plain|worker|view [--inversion]\n");
    return 2;
  }
  const std::string recording = argv[1];
  const std::string mode = argv[2];
  if (mode != "plain" && mode != "worker" && mode != "view") {
    std::fprintf(stderr, "pelto-survey-view-run: unknown mode %s\n", mode.c_str());
    return 2;
  }

  pelto::Settings settings;
  pelto::ui::SettingsForm form(settings);
  form.restore(pelto::ui::MemorySettingsStore{});
  form.setOutputInversion(argc == 4);
  if (!form.CheckConfig() || (settings.OutputInversion && !form.InversionConfig())) {
    std::fprintf(stderr, "pelto-survey-view-run: the starting settings do not check\n");
    return 1;
  }

  QElapsedTimer clock;
  double seconds = 0.0;
  double snapshotMs = 0.0;
  double drawMs = 0.0;
  int refreshes = 0;
  if (mode == "plain") {
    Quiet quiet;
    pelto::RunObservers resources;
    resources.inversionWorkers = 0;  // as the window runs it
    clock.start();
    const pelto::ExportResult result = pelto::BeginExport(recording, settings, quiet, resources);
    if (result.outcome != pelto::ExportOutcome::Complete) return 1;
  } else {
    pelto::window::ExportWorker worker;
    pelto::window::SurveyWindow view;
    QObject::connect(&view, &pelto::window::SurveyWindow::refreshed, [&] { ++refreshes; });
    if (mode == "view") view.show();
    QEventLoop loop;
    QObject::connect(&worker, &pelto::window::ExportWorker::runWorkerCompleted, &loop, &QEventLoop::quit);
    clock.start();
    worker.start(recording, settings);
    if (mode == "view") view.follow(worker.survey(), true);
    loop.exec();
    seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (mode == "view") {
      view.runFinished();
      constexpr int kCopies = 20;
      QElapsedTimer copying;
      copying.start();
      for (int i = 0; i < kCopies; ++i) (void)worker.survey()->snapshot();
      snapshotMs = static_cast<double>(copying.nsecsElapsed()) / 1e6 / kCopies;
      QElapsedTimer drawing;
      drawing.start();
      for (int i = 0; i < kCopies; ++i) (void)view.grab();
      drawMs = static_cast<double>(drawing.nsecsElapsed()) / 1e6 / kCopies;
    }
  }
  if (mode == "plain") seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  std::printf("%s: export %.3f s", mode.c_str(), seconds);
  if (mode == "view")
    std::printf(", %d snapshots drawn, one snapshot %.2f ms, one drawing of the view %.1f ms", refreshes, snapshotMs,
                drawMs);
  std::printf("\n");
  return 0;
}
