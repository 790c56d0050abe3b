/*
 * Shows a survey while it is exported and afterwards: a map to pan, zoom and click, the profile of
 * one line below it, and the figures of the picked row. The window polls the statistics it
 * follows, wraps each changed snapshot in a shared const object and hands that to the map and the
 * plots, which repaint from it. The map reports hovered lines and picked rows by signal, and the
 * window turns these into the line plotted and the text of the row panel. Map mouse handling
 * depends on the frame stored by the last paint, so it does nothing useful before the first one. A
 * report is written from the snapshot held when the path has been chosen.
 */
#include "pelto-exporter/SurveyWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "report/NumberLabel.h"
#include "report/SurveyReport.h"

namespace pelto::window {
namespace {

// Widget pixels within which a click picks a row and the pointer names its line.
constexpr double kPickReach = 10.0;
// A press that moves less than this is a click, not a drag.
constexpr double kClickSlack = 4.0;
// The zoom of one wheel notch (120 eighths of a degree).
constexpr double kZoomPerNotch = 1.25;

// NaN stands for a value that is not there and shows as a dash.
QString label(double value, int decimals) {
  return std::isnan(value) ? QStringLiteral("-") : QString::fromStdString(report::numberLabel(value, decimals));
}

// Decimals that keep about four significant digits of a reading.
int decimalsOf(double value) {
  const double magnitude = std::fabs(value);
  // Negated so that NaN also ends here, with 0 decimals. Otherwise 1234.5 gets 0, 123.4 gets 1,
  // 12.34 gets 2 and 1.234 gets 3; values below 1 also stay at 3.
  if (!(magnitude < 1000.0)) return 0;
  if (magnitude >= 100.0) return 1;
  if (magnitude >= 10.0) return 2;
  return 3;
}

// The instrument's time of day, hh:mm:ss, as the sample file gives it (hhmmss).
QString timeOfDay(std::uint32_t mdTime) {
  const auto s = static_cast<std::uint32_t>(quality::instrumentSeconds(mdTime));
  const auto two = [](std::uint32_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  // Split from seconds: 45296 gives 12:34:56. The hours wrap at 24, so a count that runs past
  // midnight still reads as a time of day.
  return two(s / 3600 % 24) + QLatin1Char(':') + two(s / 60 % 60) + QLatin1Char(':') + two(s % 60);
}

// Joins the names of the set bits in the table's order, not in the order of their values. Bits
// without an entry are passed over, so "none" means that no listed flag is set.
QString flagNames(std::uint32_t flags) {
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 6> kNames{{
      {quality::kNoPosition, "no position"},
      {quality::kLongGpsGap, "long GPS gap"},
      {quality::kFastWalk, "fast walk"},
      {quality::kReadingSpike, "reading spike"},
      {quality::kPoorFit, "poor fit"},
      {quality::kAfterDamage, "after damage"},
  }};
  QStringList names;
  for (const auto& [bit, name] : kNames)
    if ((flags & bit) != 0) names << QString::fromLatin1(name);
  return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

QString platformReportChooser(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Report"), suggested,
                                      QStringLiteral("Web page (*.html)"));
}

}  // namespace

// The returned writer gives an empty text on success and otherwise the path with the reason, which
// is how saveReport tells the two apart.
ReportWriter surveyReportWriter() {
  return [](const quality::SurveyFigures& figures, const QString& path) -> std::string {
    // Under a temporary name until the whole page is written, then renamed.
    QSaveFile file(path);
    // Reads the file's error at the moment of the call, so it has to run right after the step that
    // failed.
    const auto failed = [&] {
      return QDir::toNativeSeparators(path).toStdString() + ": " + file.errorString().toStdString();
    };
    if (!file.open(QIODevice::WriteOnly)) return failed();
    bool written = true;
    report::writeSurveyReport(figures, [&](std::string_view text) {
      const auto size = static_cast<qint64>(text.size());
      // Once a piece fails or is written short, the && skips the remaining writes, though the
      // report is still generated to its end.
      written = written && file.write(text.data(), size) == size;
    });
    // After a failed write commit is not reached; QSaveFile then drops its temporary file and a
    // report already at that path stays as it was.
    if (!written || !file.commit()) return failed();
    return {};
  };
}

// ---- map ------------------------------------------------------------------------

SurveyMap::SurveyMap(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("surveyMap"));
  // Without tracking Qt sends moves only while a button is held, and hovering would never name a
  // line.
  setMouseTracking(true);
  setMinimumSize(320, 240);
  setCursor(Qt::CrossCursor);
}

// Leaves the view and the picked row alone, so a poll during a run does not undo the user's zoom
// or pan.
void SurveyMap::setFigures(SurveySnapshot figures) {
  figures_ = std::move(figures);
  update();
}

void SurveyMap::setStyle(const report::MapStyle& style) {
  style_ = style;
  update();
}

// An empty view_ means the whole survey; drag and wheel fill it.
void SurveyMap::showWholeSurvey() {
  view_.reset();
  update();
}

// For a change of survey. It sends no lineHovered, so the caller has to reset the plotted line
// itself, as follow does.
void SurveyMap::reset() {
  picked_.reset();
  hovered_ = -1;
  showWholeSurvey();
}

void SurveyMap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (!figures_) return;
  const report::SurveyRenderer renderer(*figures_);
  // Kept for the mouse handlers, which convert pointer positions with the very frame that is on
  // screen.
  frame_ = renderer.drawMap(painter, QRectF(rect()), style_, view_);
  if (picked_) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // The pick is held in world coordinates and converted at each paint, so the ring stays on its
    // point through pan and zoom.
    const QPointF at = frame_->toTarget(picked_->x, picked_->y);
    // A wide white ring under a thin black one stands out on light and dark map colours alike.
    painter.setPen(QPen(Qt::white, 3.0));
    painter.drawEllipse(at, 7.0, 7.0);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.drawEllipse(at, 7.0, 7.0);
  }
}

// The pointer returned is good only while the current snapshot is held; copy the point to keep it
// longer. Null when nothing has been drawn yet, the position is off the map area or no row is
// within reach.
const quality::MapPoint* SurveyMap::rowAt(const QPointF& at) const {
  if (!figures_ || !frame_ || !frame_->target().contains(at)) return nullptr;
  return report::SurveyRenderer(*figures_).rowNear(*frame_, at, kPickReach);
}

void SurveyMap::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressedAt_ = event->position();
  lastDragAt_ = event->position();
  dragged_ = false;
}

void SurveyMap::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (pressedAt_ && (event->buttons() & Qt::LeftButton) != 0) {
    // Measured from the press until the slack is passed once; after that dragged_ keeps it a drag,
    // even if the pointer comes back to where it started. lastDragAt_ is still the press position
    // then, so the first step includes the slack and the map does not lag behind the pointer.
    if (!dragged_ && QLineF(*pressedAt_, at).length() < kClickSlack) return;
    dragged_ = true;
    if (!frame_) return;
    // The world moves with the pointer; y grows upwards on the map.
    const double perPixel = 1.0 / frame_->unitsPerMetre();
    const QPointF step = at - lastDragAt_;
    QRectF shown = view_.value_or(frame_->world());
    // At 2 pixels per metre a move of 10 right and 4 down shifts the shown rectangle by -5 m in x
    // and +2 m in y.
    shown.translate(-step.x() * perPixel, step.y() * perPixel);
    view_ = shown;
    lastDragAt_ = at;
    setCursor(Qt::ClosedHandCursor);
    update();
    return;
  }
  const quality::MapPoint* row = rowAt(at);
  int line = -1;
  if (row != nullptr) {
    if (const auto index = report::SurveyRenderer(*figures_).lineOfRow(row->row)) line = static_cast<int>(*index);
  }
  // Signals only on a change, so moving along one line does not repaint the plots for each pixel.
  if (line != hovered_) {
    hovered_ = line;
    emit lineHovered(line);
  }
}

void SurveyMap::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressedAt_) return QWidget::mouseReleaseEvent(event);
  // Taken before the press state is cleared below. A click that finds no row leaves the earlier
  // pick in place.
  const bool click = !dragged_;
  pressedAt_.reset();
  dragged_ = false;
  setCursor(Qt::CrossCursor);
  if (!click) return;
  // Copied: the next snapshot replaces the figures the point came from.
  if (const quality::MapPoint* row = rowAt(event->position())) {
    picked_ = *row;
    update();
    emit rowPicked(*picked_);
  }
}

void SurveyMap::wheelEvent(QWheelEvent* event) {
  if (!frame_ || event->angleDelta().y() == 0) return;
  // The point under the pointer stays where it is.
  const double factor = std::pow(kZoomPerNotch, -event->angleDelta().y() / 120.0);
  const QPointF centre = frame_->toWorld(event->position());
  const QRectF shown = view_.value_or(frame_->world());
  // With the pointer at x = 50 in a view from 0 to 100 and a factor of 0.8, the left edge becomes
  // 10 and the width 80: the pointer is still at the middle.
  const double left = centre.x() - (centre.x() - shown.left()) * factor;
  const double top = centre.y() - (centre.y() - shown.top()) * factor;
  view_ = QRectF(left, top, shown.width() * factor, shown.height() * factor);
  event->accept();
  update();
}

void SurveyMap::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (hovered_ == -1) return;
  hovered_ = -1;
  // The window answers -1 by going back to the line of the picked row.
  emit lineHovered(-1);
}

// ---- line plots -----------------------------------------------------------------

SurveyLinePlots::SurveyLinePlots(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("surveyLinePlots"));
  setMinimumSize(320, 200);
}

void SurveyLinePlots::setFigures(SurveySnapshot figures) {
  figures_ = std::move(figures);
  update();
}

// Takes an index into the snapshot's lines, with -1 for none; the title shows the line's own
// number instead.
void SurveyLinePlots::setLine(int line) {
  if (line == line_) return;
  line_ = line;
  update();
}

void SurveyLinePlots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  // The index is checked at each paint because line and figures are set separately and need not
  // match.
  if (!figures_ || line_ < 0 || static_cast<std::size_t>(line_) >= figures_->lines.size()) {
    painter.setPen(Qt::darkGray);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Point at a line on the map to see its profile"));
    return;
  }
  const auto index = static_cast<std::size_t>(line_);
  const report::SurveyRenderer renderer(*figures_);
  painter.setPen(Qt::black);
  const QRectF title(8, 2, width() - 16, 18);
  painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Line %1").arg(figures_->lines[index].summary.line));
  QRectF room(0, title.bottom(), width(), height() - title.bottom());
  if (!figures_->facts.inversion) {
    renderer.drawProfile(painter, room, index);
    return;
  }
  // The profile beside the section, which needs room for its colour bar and fit error.
  const QRectF left(room.left(), room.top(), room.width() / 2, room.height());
  const QRectF right(left.right(), room.top(), room.width() - left.width(), room.height());
  renderer.drawProfile(painter, left, index);
  renderer.drawSection(painter, right, index);
}

// ---- window ---------------------------------------------------------------------

SurveyWindow::SurveyWindow(ReportChooser chooser, ReportWriter writer, QWidget* parent)
    : QWidget(parent, Qt::Window), chooser_(std::move(chooser)), writer_(std::move(writer)) {
  setObjectName(QStringLiteral("SurveyWindow"));
  setWindowTitle(QStringLiteral("Survey"));
  resize(1100, 820);

  auto* top = new QHBoxLayout;
  auto* colouringLabel = new QLabel(QStringLiteral("Colour by:"), this);
  colouringBox = new QComboBox(this);
  colouringBox->setObjectName(QStringLiteral("colouringBox"));
  colouringBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  colouringLabel->setBuddy(colouringBox);
  buttonWholeSurvey = new QPushButton(QStringLiteral("Whole Survey"), this);
  buttonWholeSurvey->setObjectName(QStringLiteral("buttonWholeSurvey"));
  labelRows = new QLabel(this);
  labelRows->setObjectName(QStringLiteral("labelRows"));
  buttonSaveReport = new QPushButton(QStringLiteral("Save Report\u2026"), this);
  buttonSaveReport->setObjectName(QStringLiteral("buttonSaveReport"));
  top->addWidget(colouringLabel);
  top->addWidget(colouringBox);
  top->addWidget(buttonWholeSurvey);
  top->addStretch(1);
  top->addWidget(labelRows);
  top->addWidget(buttonSaveReport);

  map_ = new SurveyMap(this);
  rowPanel = new QLabel(this);
  rowPanel->setObjectName(QStringLiteral("rowPanel"));
  rowPanel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  rowPanel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  rowPanel->setMinimumWidth(220);
  rowPanel->setMargin(8);
  rowPanel->setText(QStringLiteral("Click a point of the map to see its row"));
  plots_ = new SurveyLinePlots(this);

  auto* upper = new QSplitter(Qt::Horizontal, this);
  upper->addWidget(map_);
  upper->addWidget(rowPanel);
  upper->setStretchFactor(0, 1);
  upper->setStretchFactor(1, 0);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(upper);
  split->addWidget(plots_);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(split, 1);

  poll_.setInterval(kPollMilliseconds);
  connect(&poll_, &QTimer::timeout, this, [this] { refresh(); });
  // Only the user's choices arrive here, since fillChannels blocks the box's signals while it
  // refills it. That is what makes colouringChosen_ mean a real choice.
  connect(colouringBox, &QComboBox::currentIndexChanged, this, [this] {
    colouringChosen_ = true;
    applyColouring();
  });
  connect(buttonWholeSurvey, &QPushButton::clicked, map_, &SurveyMap::showWholeSurvey);
  connect(buttonSaveReport, &QPushButton::clicked, this, [this] { saveReport(); });
  connect(map_, &SurveyMap::rowPicked, this, [this](const quality::MapPoint& point) { showRow(point); });
  // A hovered line takes precedence; with none under the pointer the plots return to the picked
  // row's line.
  connect(map_, &SurveyMap::lineHovered, this, [this](int line) { plots_->setLine(line >= 0 ? line : pickedLine_); });
  updateState();
}

// Surveys are told apart by pointer: the same object again keeps pick, view and figures, another
// one starts afresh. An empty recordingPath keeps the path known so far.
void SurveyWindow::follow(std::shared_ptr<const quality::SurveyStatistics> survey, bool running,
                          QString recordingPath) {
  const bool another = survey != survey_;
  survey_ = std::move(survey);
  running_ = running && survey_ != nullptr;
  if (!recordingPath.isEmpty()) recordingPath_ = std::move(recordingPath);
  if (another) {
    // Dropping the old figures also makes the refresh below accept the first snapshot, whatever
    // its counts.
    figures_.reset();
    map_->reset();
    pickedLine_ = -1;
    plots_->setLine(-1);
    rowPanel->setText(QStringLiteral("Click a point of the map to see its row"));
  }
  refresh();
  // A hidden window does not poll; showEvent starts the timer if the run is still going.
  if (running_ && isVisible()) poll_.start();
  updateState();
}

// Takes a last snapshot, since rows may have come in after the last poll, and goes back to the
// whole survey, dropping any zoom. updateState comes last because the save button depends on both
// running_ and the figures.
void SurveyWindow::runFinished() {
  running_ = false;
  poll_.stop();
  refresh();
  map_->showWholeSurvey();
  updateState();
}

void SurveyWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // What happened while hidden, then on at the poll's pace.
  refresh();
  if (running_) poll_.start();
}

void SurveyWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  poll_.stop();
}

void SurveyWindow::refresh() {
  if (!survey_) return;
  auto fresh = std::make_shared<const quality::SurveyFigures>(survey_->snapshot());
  // Nothing new since the last picture: no copy kept, no repaint.
  if (figures_ && fresh->rows == figures_->rows && fresh->fixes == figures_->fixes &&
      fresh->lines.size() == figures_->lines.size() && fresh->damageCount == figures_->damageCount &&
      fresh->distance == figures_->distance)
    return;
  // Compared before figures_ is replaced, while the old channels are still at hand. fillChannels
  // then needs the new figures in place, as it reads the names from them.
  const bool channelsChanged = !figures_ || figures_->mapChannels != fresh->mapChannels;
  figures_ = std::move(fresh);
  if (channelsChanged) fillChannels();
  map_->setFigures(figures_);
  plots_->setFigures(figures_);
  labelRows->setText(QStringLiteral("%1 rows, %2 lines").arg(figures_->rows).arg(figures_->lines.size()));
  emit refreshed();
}

void SurveyWindow::fillChannels() {
  // Item data: the colouring, then the map channel.
  const QVariant previous = colouringBox->currentData();
  // Clearing and adding items would otherwise fire currentIndexChanged and count as a choice by
  // the user; applyColouring is therefore called by hand at the end.
  const QSignalBlocker quiet(colouringBox);
  colouringBox->clear();
  const report::SurveyRenderer renderer(*figures_);
  const std::vector<QString> names = renderer.mapChannelNames();
  for (std::size_t i = 0; i < names.size(); ++i)
    colouringBox->addItem(names[i],
                          QList<QVariant>{static_cast<int>(report::MapColouring::Channel), static_cast<int>(i)});
  colouringBox->addItem(QStringLiteral("GPS quality"),
                        QList<QVariant>{static_cast<int>(report::MapColouring::GpsQuality), 0});
  colouringBox->addItem(QStringLiteral("Speed"), QList<QVariant>{static_cast<int>(report::MapColouring::Speed), 0});
  // The user's choice stays; until there is one, the first channel.
  const int again = colouringChosen_ ? colouringBox->findData(previous) : -1;
  colouringBox->setCurrentIndex(again >= 0 ? again : 0);
  applyColouring();
}

void SurveyWindow::applyColouring() {
  const QList<QVariant> choice = colouringBox->currentData().toList();
  // A box without a current entry gives an empty list, and the map keeps its style.
  if (choice.size() != 2) return;
  report::MapStyle style;
  style.colouring = static_cast<report::MapColouring>(choice[0].toInt());
  style.channel = static_cast<std::size_t>(choice[1].toInt());
  map_->setStyle(style);
}

void SurveyWindow::showRow(const quality::MapPoint& p) {
  QStringList text;
  const report::SurveyRenderer renderer(*figures_);
  const auto line = renderer.lineOfRow(p.row);
  // A row that belongs to no line gives -1, and the plots show their hint instead of a profile.
  pickedLine_ = line ? static_cast<int>(*line) : -1;
  plots_->setLine(pickedLine_);
  // Rows count from 0 inside and from 1 on the panel.
  text << QStringLiteral("Row %1").arg(p.row + 1) << QStringLiteral("Line %1").arg(p.line)
       << QStringLiteral("Sample %1").arg(p.sampleNumber) << QStringLiteral("Time %1").arg(timeOfDay(p.mdTime))
       << QStringLiteral("Position %1, %2 m").arg(label(p.x, 2), label(p.y, 2))
       << QStringLiteral("GPS fix: %1")
              .arg(QString::fromLatin1(quality::fixClassName(quality::fixClassOf(p.gpsQuality))))
       << QStringLiteral("Speed %1 m/s").arg(label(p.speed, 2)) << QStringLiteral("Flags %1").arg(flagNames(p.flags))
       << QString();
  // The names carry their units.
  const std::vector<QString> names = renderer.mapChannelNames();
  for (std::size_t i = 0; i < figures_->mapChannels.size() && i < names.size(); ++i)
    text << QStringLiteral("%1: %2").arg(names[i], label(p.values[i], decimalsOf(p.values[i])));
  rowPanel->setText(text.join(QLatin1Char('\n')));
}

void SurveyWindow::saveReport() {
  if (!writer_ || !figures_) return;
  QString suggested = recordingPath_;
  // "field.vnb" suggests "field_report.html"; another ending stays, so "field.dat" gives
  // "field.dat_report.html". With no recording path the suggestion is empty.
  if (suggested.endsWith(QStringLiteral(".vnb"), Qt::CaseInsensitive)) suggested.chop(4);
  if (!suggested.isEmpty()) suggested += QStringLiteral("_report.html");
  // The conditional yields a temporary in both cases, and binding it to the const reference keeps
  // it alive to the end of the function.
  const ReportChooser& choose = chooser_ ? chooser_ : ReportChooser(platformReportChooser);
  const QString path = choose(this, suggested);
  if (path.isEmpty()) return;
  const std::string why = writer_(*figures_, path);
  if (why.empty())
    emit reportSaved(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
  else
    emit reportFailed(QString::fromStdString(why));
}

void SurveyWindow::updateState() {
  // Needs a writer, a finished run and at least one row; the null check on figures_ has to come
  // before its rows are read.
  buttonSaveReport->setEnabled(writer_ && !running_ && figures_ && figures_->rows > 0);
  buttonSaveReport->setToolTip(writer_ ? QStringLiteral("Write the survey's one-page report (HTML) once the export "
                                                        "has ended")
                                       : QStringLiteral("This build writes no survey report"));
  // Once a survey is followed, refresh writes the row and line counts here instead.
  if (!survey_) labelRows->setText(QStringLiteral("No export yet"));
}

}  // namespace pelto::window
