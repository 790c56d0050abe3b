#pragma once
// The survey view: a second, resizable window beside the main one with the map of the survey
// (pan by dragging, zoom with the wheel around the pointer, a colouring chooser, a click picks
// a row and shows its values) and below it the profile of the line under the pointer, or of the
// picked line, with the inversion's section when the run inverts.
//
// It draws snapshots of the run's SurveyStatistics through the report's SurveyRenderer. While
// an export runs it polls the statistics a few times a second and only while it is shown, so
// the run's thread waits at most for one copy of the bounded figures now and then.

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quality/SurveyFigures.h"
#include "quality/SurveyStatistics.h"
#include "report/SurveyRenderer.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace pelto::window {

using SurveySnapshot = std::shared_ptr<const quality::SurveyFigures>;

// The map of a snapshot, with the view's own pan and zoom.
class SurveyMap final : public QWidget {
  Q_OBJECT

public:
  explicit SurveyMap(QWidget* parent = nullptr);

  void setFigures(SurveySnapshot figures);
  void setStyle(const report::MapStyle& style);
  // Back to the whole survey, which it then follows as the survey grows.
  void showWholeSurvey();
  // Another survey: no row picked, the whole of it in sight.
  void reset();
  // What of the survey is in sight, in survey metres; none while it shows the whole survey.
  const std::optional<QRectF>& view() const { return view_; }
  // The frame of the last drawing, to turn widget positions into survey metres and back.
  const std::optional<report::MapFrame>& frame() const { return frame_; }
  const std::optional<quality::MapPoint>& picked() const { return picked_; }

signals:
  void rowPicked(const quality::MapPoint& point);
  // The line (index into SurveyFigures::lines) of the row under the pointer; -1 off the track.
  void lineHovered(int line);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  // The row drawn within reach of a widget position.
  const quality::MapPoint* rowAt(const QPointF& at) const;

  SurveySnapshot figures_;
  report::MapStyle style_;
  std::optional<QRectF> view_;
  std::optional<report::MapFrame> frame_;
  std::optional<quality::MapPoint> picked_;
  std::optional<QPointF> pressedAt_;
  QPointF lastDragAt_;
  bool dragged_ = false;
  int hovered_ = -1;
};

// The profile of one line and, when the run inverts, its section underneath.
class SurveyLinePlots final : public QWidget {
  Q_OBJECT

public:
  explicit SurveyLinePlots(QWidget* parent = nullptr);

  void setFigures(SurveySnapshot figures);
  // Index into SurveyFigures::lines; -1 for none.
  void setLine(int line);
  int line() const { return line_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  SurveySnapshot figures_;
  int line_ = -1;
};

// Writes the report page of the figures to path; empty on success, else why it failed.
using ReportWriter = std::function<std::string(const quality::SurveyFigures& figures, const QString& path)>;
// The report page (report::writeSurveyReport) into a file, under a temporary name until the
// page is whole; why it failed names the file.
ReportWriter surveyReportWriter();
// Asks where to save the report: the chosen path, or an empty text when cancelled.
using ReportChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

class SurveyWindow final : public QWidget {
  Q_OBJECT

public:
  static constexpr int kPollMilliseconds = 250;

  // chooser empty: the platform's save dialog. writer empty: no report is offered.
  explicit SurveyWindow(ReportChooser chooser = {}, ReportWriter writer = {}, QWidget* parent = nullptr);

  // Shows the survey of a run: followed while running, else drawn once as it is.
  void follow(std::shared_ptr<const quality::SurveyStatistics> survey, bool running, QString recordingPath = {});
  // The run has ended: the whole survey, and the report may be saved.
  void runFinished();

  // The snapshot drawn last; null before any.
  const SurveySnapshot& figures() const { return figures_; }
  bool following() const { return poll_.isActive(); }
  SurveyMap& map() const { return *map_; }

signals:
  // A new snapshot is drawn.
  void refreshed();
  // The report was written to path (native separators), or could not be (reason).
  void reportSaved(const QString& path);
  void reportFailed(const QString& reason);

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void refresh();
  void fillChannels();
  void applyColouring();
  void showRow(const quality::MapPoint& point);
  void saveReport();
  void updateState();

  ReportChooser chooser_;
  ReportWriter writer_;
  std::shared_ptr<const quality::SurveyStatistics> survey_;
  SurveySnapshot figures_;
  QString recordingPath_;
  bool running_ = false;
  int pickedLine_ = -1;
  bool colouringChosen_ = false;
  QTimer poll_;

  QComboBox* colouringBox = nullptr;
  QPushButton* buttonWholeSurvey = nullptr;
  QLabel* labelRows = nullptr;
  QPushButton* buttonSaveReport = nullptr;
  SurveyMap* map_ = nullptr;
  QLabel* rowPanel = nullptr;
  SurveyLinePlots* plots_ = nullptr;
};

}  // namespace pelto::window
