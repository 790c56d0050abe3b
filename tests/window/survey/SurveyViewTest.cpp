// The survey view: "View > Survey..." opens one window beside the main one, which fills in
// while an export runs without changing a byte of its files, shows the whole survey after
// it, picks the row under a click, pans and zooms about the pointer, and saves the report.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pelto-exporter/MainForm.h"
#include "pelto-exporter/SurveyWindow.h"
#include "quality/SurveyStatistics.h"
#include "report/SurveyReport.h"
#include "run/ExportRun.h"
#include "support/WindowTestSupport.h"
#include "ui/SettingsForm.h"
#include "ui/SettingsStore.h"

using pelto::window::MainForm;
using pelto::window::SurveyWindow;
using pelto::window::test::control;

namespace {

constexpr int kRunTimeoutMs = 120000;

class Quiet final : public pelto::ExportObserver {
public:
  void report(int, std::string_view) override {}
  bool cancellationPending() override { return false; }
};

// The window's export with its starting settings and the inversion off, made without it.
pelto::ExportResult exportDirectly(const std::string& recording, const pelto::RunObservers& observers = {}) {
  pelto::Settings settings;
  pelto::ui::SettingsForm form(settings);
  form.restore(pelto::ui::MemorySettingsStore{});
  form.setOutputInversion(false);
  form.CheckConfig();
  Quiet quiet;
  return pelto::BeginExport(recording, settings, quiet, observers);
}

using pelto::window::test::crlfLines;

// The pointer moved over the widget with no button held.
void hover(QWidget& widget, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &move);
}

QStringList fieldsOf(const std::string& line) {
  QStringList fields = QString::fromStdString(line).split(QLatin1Char(','));
  for (QString& f : fields) f = f.trimmed();
  return fields;
}

}  // namespace

class SurveyViewTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void init();
  void cleanup();

  void opensOnceFromTheMenuBesideAnUnchangedWindow();
  void fillsInDuringAnExportWithIdenticalFiles_data();
  void fillsInDuringAnExportWithIdenticalFiles();
  void clickShowsTheRowUnderThePointer();
  void aNewExportStartsTheViewAfresh();
  void profileFollowsThePointerThenThePickedLine();
  void dragAndWheelKeepTheGrabbedPointUnderThePointer();
  void colouringChooserOffersChannelsGpsQualityAndSpeed();
  void saveReportWritesTheWholeSurveysPage();

private:
  MainForm& open(const QString& recording, const QString& reportPath = {});
  SurveyWindow& openSurvey();
  template <typename Widget>
  Widget* ctl(const QWidget& parent, const char* name) const {
    auto* widget = control<Widget>(parent, name);
    if (widget == nullptr) qFatal("no control named %s", name);
    return widget;
  }
  QString copyOf(const QString& source, const QString& name) const;
  // Exports the recording through the window with the inversion off and waits for the end.
  void exportAndWait(MainForm& window);

  QTemporaryDir recordings_;
  QString suggestedReport_;  // what the last save dialog was offered
  QString smallRecording_;
  QString largeRecording_;
  std::unique_ptr<pelto::window::test::SettingsSandbox> sandbox_;
  std::unique_ptr<QTemporaryDir> workDir_;
  std::unique_ptr<MainForm> window_;
  // The large recording exported without the window, once.
  std::unique_ptr<QTemporaryDir> reference_;
  pelto::ExportResult referenceResult_;
};

void SurveyViewTest::initTestCase() {
  QVERIFY(recordings_.isValid());
  smallRecording_ = QDir(recordings_.path()).filePath(QStringLiteral("small.vnb"));
  largeRecording_ = QDir(recordings_.path()).filePath(QStringLiteral("large.vnb"));
  QVERIFY(pelto::window::test::writeRecording(smallRecording_.toStdString(), 3, 150));
  // A million samples: the export lasts several of the view's polls even on a fast machine.
  // A sanitized build runs ten times slower, so a tenth of them lasts as long there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr std::uint32_t kLargeLines = 10;
#else
  constexpr std::uint32_t kLargeLines = 100;
#endif
  QVERIFY(pelto::window::test::writeRecording(largeRecording_.toStdString(), kLargeLines, 10000));
}

void SurveyViewTest::init() {
  sandbox_ = std::make_unique<pelto::window::test::SettingsSandbox>();
  workDir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(sandbox_->isValid());
  QVERIFY(workDir_->isValid());
}

void SurveyViewTest::cleanup() {
  window_.reset();
  workDir_.reset();
  sandbox_.reset();
}

MainForm& SurveyViewTest::open(const QString& recording, const QString& reportPath) {
  pelto::window::MainFormOptions options;
  options.chooseReportFile = [this, reportPath](QWidget*, const QString& suggested) {
    suggestedReport_ = suggested;
    return reportPath;
  };
  window_ = pelto::window::test::openWindow(recording, options);
  return *window_;
}

SurveyWindow& SurveyViewTest::openSurvey() {
  window_->findChild<QAction*>(QStringLiteral("actionSurvey"))->trigger();
  SurveyWindow* survey = window_->surveyWindow();
  if (survey == nullptr) qFatal("View > Survey opened no window");
  return *survey;
}

QString SurveyViewTest::copyOf(const QString& source, const QString& name) const {
  return pelto::window::test::recordingCopy(source, workDir_->path(), name);
}

void SurveyViewTest::exportAndWait(MainForm& window) {
  QSignalSpy finished(&window, &MainForm::exportFinished);
  if (ctl<QCheckBox>(window, "InversionBox")->isChecked()) ctl<QCheckBox>(window, "InversionBox")->click();
  ctl<QPushButton>(window, "buttonProcess")->click();
  QVERIFY(finished.wait(kRunTimeoutMs));
  QCOMPARE(ctl<QLabel>(window, "toolStripStatusLabel1")->text(), QStringLiteral("Export Complete"));
}

void SurveyViewTest::opensOnceFromTheMenuBesideAnUnchangedWindow() {
  MainForm& w = open(copyOf(smallRecording_, QStringLiteral("survey.vnb")));
  const QRect before = w.geometry();
  const QRect process = ctl<QPushButton>(w, "buttonProcess")->geometry();

  QMenu* view = ctl<QMenu>(w, "menuView");
  QCOMPARE(view->title(), QStringLiteral("&View"));
  auto* action = w.findChild<QAction*>(QStringLiteral("actionSurvey"));
  QVERIFY(action != nullptr);
  QCOMPARE(action->text(), QStringLiteral("Survey\u2026"));
  QVERIFY(view->actions().contains(action));
  QVERIFY(w.surveyWindow() == nullptr);

  SurveyWindow& survey = openSurvey();
  QVERIFY(survey.isVisible());
  QVERIFY(survey.isWindow());
  QVERIFY(!survey.isModal());
  // Resizable: no fixed size like the main window's.
  QVERIFY(survey.minimumSize() != survey.maximumSize());
  survey.resize(900, 700);
  QCOMPARE(survey.size(), QSize(900, 700));

  // Opened again (also after it was closed), it is the same window, shown again.
  survey.close();
  QVERIFY(!survey.isVisible());
  SurveyWindow& again = openSurvey();
  QCOMPARE(&again, &survey);
  QVERIFY(again.isVisible());
  QCOMPARE(w.findChildren<SurveyWindow*>().size(), 1);

  // The main window and its controls stay where they were.
  QCOMPARE(w.geometry(), before);
  QCOMPARE(ctl<QPushButton>(w, "buttonProcess")->geometry(), process);
  QVERIFY(w.isEnabled());

  // The program ends with its main window: the view closes with it.
  QVERIFY(w.close());
  QVERIFY(!survey.isVisible());
}

void SurveyViewTest::fillsInDuringAnExportWithIdenticalFiles_data() {
  QTest::addColumn<bool>("openedWhileRunning");
  QTest::newRow("opened before the export") << false;
  QTest::newRow("opened while it runs") << true;
}

// The view polls the run's statistics while it runs, whether it was open when the export
// began or opened during it: it has rows before the end and all of them after it, and the
// files are those of an export without the window.
void SurveyViewTest::fillsInDuringAnExportWithIdenticalFiles() {
  QFETCH(bool, openedWhileRunning);
  const QString recording = copyOf(largeRecording_, QStringLiteral("large.vnb"));
  if (!reference_) {
    reference_ = std::make_unique<QTemporaryDir>();
    const QString copy = QDir(reference_->path()).filePath(QStringLiteral("large.vnb"));
    QVERIFY(QFile::copy(largeRecording_, copy));
    referenceResult_ = exportDirectly(copy.toStdString());
  }
  const pelto::ExportResult& expected = referenceResult_;
  QCOMPARE(expected.outcome, pelto::ExportOutcome::Complete);
  QVERIFY(!expected.files.empty());

  MainForm& w = open(recording);
  SurveyWindow* opened = nullptr;
  if (!openedWhileRunning) {
    opened = &openSurvey();
    QVERIFY(!opened->following());  // nothing to follow yet
  }
  QSignalSpy finished(&w, &MainForm::exportFinished);
  ctl<QCheckBox>(w, "InversionBox")->click();
  ctl<QPushButton>(w, "buttonProcess")->click();
  QVERIFY(w.exportRunning());
  SurveyWindow& survey = openedWhileRunning ? openSurvey() : *opened;
  QSignalSpy refreshed(&survey, &SurveyWindow::refreshed);
  QVERIFY(survey.following());

  // Some rows drawn while the export still runs.
  QDeadlineTimer deadline(kRunTimeoutMs);
  std::uint64_t during = 0;
  while (w.exportRunning() && during == 0) {
    QVERIFY(!deadline.hasExpired());
    QTest::qWait(20);
    if (survey.figures()) during = survey.figures()->rows;
  }
  QVERIFY2(during > 0, "the view drew nothing before the export ended");
  QVERIFY(w.exportRunning());
  QVERIFY(!ctl<QPushButton>(survey, "buttonSaveReport")->isEnabled());  // not before the end
  QVERIFY(finished.wait(kRunTimeoutMs));
  QCOMPARE(ctl<QLabel>(w, "toolStripStatusLabel1")->text(), QStringLiteral("Export Complete"));

  // After the end: every row written, the whole survey in sight, and no more polling.
  QVERIFY(!survey.following());
  QVERIFY(survey.figures() != nullptr);
  const std::string samples = pelto::window::test::readWholeFile(expected.files.front());
  const std::size_t written = crlfLines(samples).size() - 2;
  QCOMPARE(survey.figures()->rows, static_cast<std::uint64_t>(written));
  QVERIFY(survey.figures()->rows > during);
  QVERIFY(!survey.figures()->map.empty());
  QVERIFY(!survey.map().view().has_value());
  QVERIFY(refreshed.size() >= 1);

  for (const std::string& file : expected.files) {
    const std::string name = std::filesystem::path(file).filename().string();
    const std::string ours = QDir(workDir_->path()).filePath(QString::fromStdString(name)).toStdString();
    QVERIFY2(pelto::window::test::readWholeFile(ours) == pelto::window::test::readWholeFile(file), name.c_str());
  }
}

// A click on a drawn point shows that row: its line, sample, time of day and position are the
// ones the sample file has in that row, and the profile shows its line.
void SurveyViewTest::clickShowsTheRowUnderThePointer() {
  const QString recording = copyOf(smallRecording_, QStringLiteral("survey.vnb"));
  MainForm& w = open(recording);
  SurveyWindow& survey = openSurvey();
  exportAndWait(w);
  QVERIFY(survey.figures() != nullptr);
  const auto& map = survey.figures()->map;
  QVERIFY(map.size() > 10);
  survey.map().repaint();
  QVERIFY(survey.map().frame().has_value());
  const std::vector<std::string> rows =
      crlfLines(pelto::window::test::readWholeFile((recording.chopped(4) + QStringLiteral("_gem.csv")).toStdString()));
  // The map's first channel is the quadrature of the lowest frequency.
  const pelto::quality::SurveyFigures& figures = *survey.figures();
  QCOMPARE(figures.mapChannels.front(),
           (pelto::quality::ChannelId{pelto::quality::ChannelKind::Quadrature, figures.lowestFrequency()}));
  const QString quadColumn =
      QStringLiteral("Q_%1Hz(ppm)").arg(static_cast<long long>(figures.frequencyHz(figures.lowestFrequency())));
  const qsizetype quadField = fieldsOf(rows.at(1)).indexOf(quadColumn);
  QVERIFY2(quadField > 0, qPrintable(quadColumn));
  const qsizetype timeField = fieldsOf(rows.at(1)).indexOf(QStringLiteral("Time(hhmmss.sss)"));
  QVERIFY(timeField > 0);
  auto* panel = ctl<QLabel>(survey, "rowPanel");
  auto* plots = survey.findChild<pelto::window::SurveyLinePlots*>();
  QVERIFY(plots != nullptr);
  QCOMPARE(plots->line(), -1);

  for (const std::size_t which : {std::size_t{0}, map.size() / 2, map.size() - 1}) {
    const pelto::quality::MapPoint point = map[which];
    const QPointF at = survey.map().frame()->toTarget(point.x, point.y);
    // The row the renderer finds there; another row's point may be drawn on the same spot.
    const pelto::report::SurveyRenderer renderer(*survey.figures());
    const pelto::quality::MapPoint* expected = renderer.rowNear(*survey.map().frame(), at, 10.0);
    QVERIFY(expected != nullptr);
    QTest::mouseClick(&survey.map(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    QVERIFY(survey.map().picked().has_value());
    QCOMPARE(survey.map().picked()->row, expected->row);

    const QStringList shown = panel->text().split(QLatin1Char('\n'));
    QCOMPARE(shown.value(0), QStringLiteral("Row %1").arg(expected->row + 1));
    // The sample file's row: line, sample, X, Y.
    const QStringList fields = fieldsOf(rows.at(2 + expected->row));
    QCOMPARE(shown.value(1), QStringLiteral("Line ") + fields.value(0));
    QCOMPARE(shown.value(2), QStringLiteral("Sample ") + fields.value(1));
    // The time of day the sample file gives as hhmmss.
    const int hhmmss = static_cast<int>(fields.value(timeField).toDouble());
    QCOMPARE(shown.value(3), QStringLiteral("Time %1:%2:%3")
                                 .arg(hhmmss / 10000, 2, 10, QLatin1Char('0'))
                                 .arg(hhmmss / 100 % 100, 2, 10, QLatin1Char('0'))
                                 .arg(hhmmss % 100, 2, 10, QLatin1Char('0')));
    QCOMPARE(shown.value(4), QStringLiteral("Position %1, %2 m").arg(fields.value(2), fields.value(3)));
    const QString quad = shown.value(9);
    QVERIFY2(quad.startsWith(renderer.mapChannelNames().front() + QStringLiteral(": ")), qPrintable(quad));
    QVERIFY2(std::fabs(quad.section(QStringLiteral(": "), 1).toDouble() - fields.value(quadField).toDouble()) < 0.01,
             qPrintable(quad + QStringLiteral(" against ") + fields.value(quadField)));
    QCOMPARE(plots->line(), static_cast<int>(*renderer.lineOfRow(expected->row)));
  }

  // A click far off the track picks nothing new.
  const auto before = survey.map().picked()->row;
  QTest::mouseClick(&survey.map(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  QCOMPARE(survey.map().picked()->row, before);
}

// The next export replaces the survey shown: no row picked, no line, its own figures.
void SurveyViewTest::aNewExportStartsTheViewAfresh() {
  MainForm& w = open(copyOf(smallRecording_, QStringLiteral("survey.vnb")));
  SurveyWindow& survey = openSurvey();
  exportAndWait(w);
  const pelto::window::SurveySnapshot first = survey.figures();
  survey.map().repaint();
  const pelto::quality::MapPoint& p = first->map.front();
  QTest::mouseClick(&survey.map(), Qt::LeftButton, Qt::NoModifier, survey.map().frame()->toTarget(p.x, p.y).toPoint());
  QVERIFY(survey.map().picked().has_value());

  exportAndWait(w);
  QVERIFY(survey.figures() != first);
  QCOMPARE(survey.figures()->rows, first->rows);
  QVERIFY(!survey.map().picked().has_value());
  QCOMPARE(survey.findChild<pelto::window::SurveyLinePlots*>()->line(), -1);
  QCOMPARE(ctl<QLabel>(survey, "rowPanel")->text(), QStringLiteral("Click a point of the map to see its row"));
}

void SurveyViewTest::profileFollowsThePointerThenThePickedLine() {
  MainForm& w = open(copyOf(smallRecording_, QStringLiteral("survey.vnb")));
  SurveyWindow& survey = openSurvey();
  exportAndWait(w);
  pelto::window::SurveyMap& map = survey.map();
  map.repaint();
  auto* plots = survey.findChild<pelto::window::SurveyLinePlots*>();
  const pelto::report::SurveyRenderer renderer(*survey.figures());
  // A drawn point of the first and of the last line, and where each is on the widget.
  const auto pointOf = [&](std::size_t line) {
    for (const pelto::quality::MapPoint& p : survey.figures()->map) {
      const QPointF at = map.frame()->toTarget(p.x, p.y);
      const pelto::quality::MapPoint* there = renderer.rowNear(*map.frame(), at, 10.0);
      if (there != nullptr && renderer.lineOfRow(there->row) == line) return at.toPoint();
    }
    qFatal("line %zu has no point of its own on the map", line);
  };
  const std::size_t last = survey.figures()->lines.size() - 1;
  QVERIFY(last > 0);
  const QPoint first = pointOf(0);
  const QPoint other = pointOf(last);
  const QPoint off(2, 2);

  struct Step {
    const char* what;
    bool click;
    QPoint at;
    int line;  // shown afterwards
  };
  const Step steps[] = {
      {"over the first line", false, first, 0},
      {"off the track, nothing picked", false, off, -1},
      {"a click on the last line", true, other, static_cast<int>(last)},
      {"over the first line again", false, first, 0},
      {"off the track: back to the picked line", false, off, static_cast<int>(last)},
  };
  for (const Step& step : steps) {
    if (step.click)
      QTest::mouseClick(&map, Qt::LeftButton, Qt::NoModifier, step.at);
    else
      hover(map, step.at);
    QVERIFY2(plots->line() == step.line, step.what);
  }
}

void SurveyViewTest::dragAndWheelKeepTheGrabbedPointUnderThePointer() {
  MainForm& w = open(copyOf(smallRecording_, QStringLiteral("survey.vnb")));
  SurveyWindow& survey = openSurvey();
  exportAndWait(w);
  pelto::window::SurveyMap& map = survey.map();
  map.repaint();
  const QRectF area = map.frame()->target();
  const QPointF a = area.center() + QPointF(-40, 30);
  const QPointF b = area.center() + QPointF(50, -20);
  const auto near = [](QPointF p, QPointF q) { return std::hypot(p.x() - q.x(), p.y() - q.y()) < 1e-3; };

  // A drag from a to b: the survey point that was under a is under b.
  const QPointF grabbed = map.frame()->toWorld(a);
  QTest::mousePress(&map, Qt::LeftButton, Qt::NoModifier, a.toPoint());
  QMouseEvent move(QEvent::MouseMove, b, map.mapToGlobal(b), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&map, &move);
  QTest::mouseRelease(&map, Qt::LeftButton, Qt::NoModifier, b.toPoint());
  map.repaint();
  QVERIFY(map.view().has_value());
  QVERIFY2(near(map.frame()->toWorld(b.toPoint()), grabbed), "the drag did not move the map with the pointer");

  // A wheel notch forward zooms in about the pointer, backward out.
  for (const int notch : {120, -240}) {
    const double width = map.frame()->world().width();
    const QPointF under = map.frame()->toWorld(b);
    QWheelEvent wheel(b, map.mapToGlobal(b), QPoint(), QPoint(0, notch), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&map, &wheel);
    map.repaint();
    QVERIFY2(near(map.frame()->toWorld(b), under), "the zoom moved the point under the pointer");
    QVERIFY(notch > 0 ? map.frame()->world().width() < width : map.frame()->world().width() > width);
  }

  ctl<QPushButton>(survey, "buttonWholeSurvey")->click();
  QVERIFY(!map.view().has_value());
}

void SurveyViewTest::colouringChooserOffersChannelsGpsQualityAndSpeed() {
  MainForm& w = open(copyOf(smallRecording_, QStringLiteral("survey.vnb")));
  SurveyWindow& survey = openSurvey();
  exportAndWait(w);
  auto* box = ctl<QComboBox>(survey, "colouringBox");
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  QCOMPARE(box->currentIndex(), 0);  // the first channel until the user chooses
  const pelto::report::SurveyRenderer renderer(*survey.figures());
  QStringList expected;
  for (const QString& name : renderer.mapChannelNames()) expected << name;
  expected << QStringLiteral("GPS quality") << QStringLiteral("Speed");
  QVERIFY(expected.size() > 2);
  QCOMPARE(items, expected);

  // Each choice draws a different picture of the same survey.
  std::vector<QImage> pictures;
  for (int i = 0; i < box->count(); ++i) {
    box->setCurrentIndex(i);
    pictures.push_back(survey.map().grab().toImage());
  }
  for (std::size_t i = 1; i < pictures.size(); ++i)
    QVERIFY2(pictures[i] != pictures[i - 1], qPrintable(items[static_cast<int>(i)]));
}

// "Save Report..." once the export has ended: the page of the whole survey, the one the figures
// of an export without the window give, under the chosen name and no other; the status strip
// says where it went, or why it did not.
void SurveyViewTest::saveReportWritesTheWholeSurveysPage() {
  struct Case {
    const char* name;
    QString chosen;  // relative to the work folder; empty: the dialog was cancelled
    bool written;
  };
  const Case cases[] = {
      {"saved", QStringLiteral("survey_report.html"), true},
      {"cancelled", QString(), false},
      {"no such folder", QStringLiteral("missing/survey_report.html"), false},
  };
  for (const Case& c : cases) {
    window_.reset();
    QDir work(workDir_->path());
    work.removeRecursively();
    QVERIFY(QDir().mkpath(work.path()));
    const QString recording = copyOf(smallRecording_, QStringLiteral("survey.vnb"));
    const QString chosen = c.chosen.isEmpty() ? QString() : work.filePath(c.chosen);
    MainForm& w = open(recording, chosen);
    SurveyWindow& survey = openSurvey();
    auto* save = ctl<QPushButton>(survey, "buttonSaveReport");
    QCOMPARE(save->text(), QStringLiteral("Save Report\u2026"));
    QVERIFY2(!save->isEnabled(), c.name);  // nothing to report yet
    exportAndWait(w);
    QVERIFY2(save->isEnabled(), c.name);
    const QStringList before = work.entryList(QDir::Files);
    save->click();
    QCOMPARE(suggestedReport_, recording.chopped(4) + QStringLiteral("_report.html"));

    const QString status = ctl<QLabel>(w, "toolStripStatusLabel1")->text();
    QStringList added = work.entryList(QDir::Files);
    for (const QString& name : before) added.removeOne(name);
    if (!c.written) {
      QVERIFY2(added.isEmpty(), qPrintable(added.join(QLatin1Char(' '))));
      if (c.chosen.isEmpty()) {
        QCOMPARE(status, QStringLiteral("Export Complete"));
      } else {
        QVERIFY2(status.startsWith(QStringLiteral("Report not saved: ") + QDir::toNativeSeparators(chosen)),
                 qPrintable(status));
      }
      continue;
    }
    QCOMPARE(added, QStringList{QFileInfo(chosen).fileName()});
    QCOMPARE(status, QStringLiteral("Report: ") + QDir::toNativeSeparators(chosen));

    // The page of the same export's figures, gathered without the window.
    pelto::quality::SurveyStatistics statistics;
    pelto::RunObservers observers;
    observers.addOutput(statistics);
    QCOMPARE(exportDirectly(recording.toStdString(), observers).outcome, pelto::ExportOutcome::Complete);
    std::string expected;
    pelto::report::writeSurveyReport(statistics.figures(), [&](std::string_view text) { expected += text; });
    QVERIFY(expected.find("id=\"maps\"") != std::string::npos);
    QVERIFY2(pelto::window::test::readWholeFile(chosen.toStdString()) == expected, c.name);
  }
}

QTEST_MAIN(SurveyViewTest)
#include "SurveyViewTest.moc"
