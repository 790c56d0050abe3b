#pragma once
// The program's one window. Every rule about what a field means, which switches follow
// from a choice and what is valid lives in ui::SettingsForm; the window hands each
// edit to it and then mirrors its state (texts, red marks, check states, what is
// enabled, shown and how wide the window is).

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/OutputTable.h"
#include "ui/NumberParse.h"
#include "ui/Settings.h"
#include "ui/SettingsForm.h"
#include "ui/SettingsStore.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace pelto::window {

class ExportWorker;
class SurveyWindow;

// Asks the user for a recording: returns the chosen file's path, or an empty text when
// the choice was cancelled. filter is in QFileDialog's syntax.
using FileChooser = std::function<QString(QWidget* parent, const QString& directory, const QString& filter)>;

struct MainFormOptions {
  FileChooser chooseFile;                  // empty: the platform's open-file dialog
  std::optional<ui::NumberLocale> locale;  // empty: the user's locale
  // Asks where the survey view saves its report: the chosen path, or an empty text when
  // cancelled. Empty: the platform's save dialog.
  std::function<QString(QWidget* parent, const QString& suggested)> chooseReportFile;
  // Asks for the folder every output goes to: the chosen folder, or an empty text when
  // cancelled. Empty: the platform's folder dialog.
  std::function<QString(QWidget* parent, const QString& directory)> chooseOutputFolder;
  // The outputs whose menu entries the Outputs menu holds, and which the export makes.
  outputs::OutputTable outputs = outputs::programOutputs();
};

// "PELTO2 700 Series Exporter 1.30".
QString windowTitleText();
// The recording's size as the window shows it: "1KB" for 0 bytes, "1025KB" for 1 MiB,
// "2MB" for one byte more.
QString sizeText(qint64 bytes);
// The number conventions of the user's locale, for the decimal fields.
ui::NumberLocale userNumberLocale();

class MainForm final : public QWidget {
  Q_OBJECT

public:
  static constexpr int kWideWidth = 760;     // outer width with the configuration group
  static constexpr int kNarrowWidth = 403;   // outer width without it
  static constexpr int kClientHeight = 558;  // below the menu bar

  // The menu bar's height: the window is this much taller than its controls' area.
  int menuBarHeight() const { return menuHeight_; }
  const ui::OutputChoices& outputs() const { return outputs_; }

  explicit MainForm(MainFormOptions options = {}, QWidget* parent = nullptr);
  ~MainForm() override;
  MainForm(const MainForm&) = delete;
  MainForm& operator=(const MainForm&) = delete;

  const ui::SettingsForm& form() const { return form_; }
  // Index into kPatternKeys of the picture shown; -1 while the picture is still empty.
  int currentImageIndex() const { return currentImage_; }
  bool exportRunning() const;
  const std::string& workingDirectory() const { return settings_.WorkingDirectory; }
  // The survey view once "View > Survey..." opened it; null before.
  SurveyWindow* surveyWindow() const { return surveyWindow_; }

signals:
  // Every text the status strip shows, in order.
  void statusChanged(const QString& text);
  // The window is back in order after an export (RunWorkerCompleted).
  void exportFinished();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void buildControls();
  void buildExportParameters();
  void buildLineGrid();
  void buildConfiguration();
  // The menu bar above the controls, which it moves down by its height.
  void buildMenuBar();
  void connectHandlers();

  // Startup and shutdown.
  void restoreSettings();
  void storeSettings();

  // Window rules.
  void UpdateSurvey();
  void UpdateImage();
  void ResizeWindow();
  void applyOuterWidth();
  void syncFromForm();

  // Handlers.
  void textChanged(ui::Field field, const QString& text);
  void surveyTypeChanged(int index);
  void logoClicked();
  void buttonFileOpen_Click();
  void buttonProcess_Click();
  void buttonExit_Click();
  void showSurvey();
  void backgroundWorker1_ProgressChanged(int code, const QString& text);
  void backgroundWorker1_RunWorkerCompleted();

  void setStatus(const QString& text);
  // Asks for a value of the Inversion menu (the noise model, the lateral weight) starting from
  // current; apply takes the text typed and says what is wrong with it, shown on the status bar.
  void askModelValue(const QString& title, const QString& label, const QString& current, const char* name,
                     const std::function<std::optional<std::string>(const std::string&)>& apply);

  MainFormOptions options_;
  Settings settings_;
  ui::SettingsForm form_;
  ui::OutputChoices outputs_;  // stored beside the settings, not in the configuration word
  int menuHeight_ = 0;

  bool mirroring_ = false;  // set while syncFromForm writes the controls
  int currentImage_ = -1;
  int outerWidth_ = kWideWidth;
  bool firstShown_ = false;
  bool storedSinceShown_ = false;
  qint64 fileSize_ = 0;
  QString runWarning_;  // the last warning of the running export, shown with its end
  // The settings controls an export disables, with the state each had before it.
  std::vector<std::pair<QWidget*, bool>> lockedDuringExport_;
  QString recordingPath_;  // the file the last open dialog chose; empty when none
  std::vector<QPixmap> images_;
  std::unique_ptr<ExportWorker> worker_;
  SurveyWindow* surveyWindow_ = nullptr;  // a window of its own, owned by this one

  QMenuBar* menuBar = nullptr;
  QMenu* menuOutputs = nullptr;
  // The Outputs menu's entries, each with the key its choice is stored under.
  std::vector<std::pair<std::string_view, QAction*>> outputActions_;
  // Where the outputs go: a folder chosen, or beside the recording (checked).
  QAction* actionOutputFolder = nullptr;
  QAction* actionBesideRecording = nullptr;
  void setOutputFolder(const QString& folder);
  QMenu* menuConductivity = nullptr;
  QAction* actionInstrumentMethod = nullptr;
  QAction* actionHalfSpaceMethod = nullptr;
  QMenu* menuInversion = nullptr;
  QAction* actionMagneticGround = nullptr;
  QAction* actionMagneticAuto = nullptr;
  QMenu* menuGps = nullptr;
  QAction* actionAntenna = nullptr;
  QAction* actionLateral = nullptr;
  QAction* actionLateralWeight = nullptr;
  QAction* actionNoiseModel = nullptr;
  // How the readings' drift is taken off: one of three, and the line levelling beside it.
  QMenu* menuDrift = nullptr;
  QAction* actionDriftNone = nullptr;
  QAction* actionDriftBase = nullptr;
  QAction* actionDriftCrossover = nullptr;
  QAction* actionLevelLines = nullptr;
  QMenu* menuView = nullptr;
  QAction* actionSurvey = nullptr;

  // Controls, named as the window's designer named them.
  QLabel* pictureBox2 = nullptr;
  QLabel* label14 = nullptr;
  QComboBox* ServeyTypeBox = nullptr;
  QGroupBox* groupBox1 = nullptr;
  QCheckBox* latBox1 = nullptr;
  QCheckBox* InversionBox = nullptr;
  QCheckBox* CoductivityBox = nullptr;
  QCheckBox* checkBoxSupressEM = nullptr;
  QCheckBox* GeologyBox = nullptr;
  QLineEdit* textBoxGeology = nullptr;
  QLabel* labelGeology = nullptr;
  QLabel* label12 = nullptr;
  QComboBox* CommentSymbol = nullptr;
  QCheckBox* starCheckBox = nullptr;
  QCheckBox* debugBox = nullptr;

  QGroupBox* groupBox2 = nullptr;
  QGroupBox* groupBox3 = nullptr;
  QRadioButton* radioBidirectional = nullptr;
  QRadioButton* radioUnidirectional = nullptr;
  QGroupBox* groupBox4 = nullptr;
  QRadioButton* radioHorizontal = nullptr;
  QRadioButton* radioVertical = nullptr;
  QButtonGroup* cornerButtons = nullptr;
  std::array<QPushButton*, 4> radioCorner{};  // NW, NE, SW, SE
  QLabel* pictureBox1 = nullptr;

  QPushButton* buttonFileOpen = nullptr;
  QPushButton* buttonProcess = nullptr;
  QPushButton* buttonExit = nullptr;
  QLineEdit* TextBoxFile = nullptr;
  QLabel* labelSize = nullptr;

  QGroupBox* GroupInversion = nullptr;
  QGroupBox* groupBox5 = nullptr;
  QRadioButton* RadioOrientHorizontal = nullptr;
  QRadioButton* RadioOrientVertical = nullptr;
  QGroupBox* groupBox6 = nullptr;
  QGroupBox* groupBox7 = nullptr;
  QLabel* labelNumLayersError = nullptr;
  QLabel* label13 = nullptr;
  QRadioButton* radioButtonIndependent = nullptr;
  QRadioButton* radioButtonPrevious = nullptr;

  QStatusBar* statusStrip1 = nullptr;
  QLabel* toolStripStatusLabel1 = nullptr;

  // The text field of each ui::Field and the label whose colour marks it.
  std::array<QLineEdit*, ui::kFieldCount> edits_{};
  std::array<QLabel*, ui::kFieldCount> labels_{};
};

}  // namespace pelto::window
