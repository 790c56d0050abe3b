#include "pelto-exporter/MainForm.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QInputDialog>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <string_view>
#include <utility>

#include "run/ExportRun.h"
#include "ui/DriftSettings.h"
#include "ui/PositionSettings.h"
#include "pelto-exporter/AntennaDialog.h"
#include "pelto-exporter/Artwork.h"
#include "pelto-exporter/ExportWorker.h"
#include "pelto-exporter/QtSettingsStore.h"
#ifdef PELTO_WITH_SURVEY_VIEW
#include "pelto-exporter/SurveyWindow.h"
#endif

namespace pelto::window {
namespace {

using ui::Field;

constexpr int kStatusStripHeight = 26;
// Outer minus client width of the fixed single border the window was laid out for; used
// until the platform reports the real frame.
constexpr int kAssumedFrameWidth = 16;

#ifdef Q_OS_WIN
constexpr const char* kRecordingFilter = "Vantrel Binary (*.vnb);;All files (*.*)";
#else
constexpr const char* kRecordingFilter = "Vantrel Binary (*.vnb);;All files (*)";
#endif

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont segoe(double points) {
  QFont font(QStringLiteral("Segoe UI"));
  font.setPointSizeF(points);
  return font;
}

template <typename Widget, typename... Args>
Widget* make(QWidget* parent, const char* name, Args&&... args) {
  auto* widget = new Widget(std::forward<Args>(args)..., parent);  // owned by its parent
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A control that sizes itself to its text, at a position.
template <typename Widget>
Widget* placed(Widget* widget, int x, int y) {
  widget->move(x, y);
  widget->adjustSize();
  return widget;
}

void setRole(QWidget* widget, QPalette::ColorRole role, bool red) {
  if ((widget->palette().color(role) == QColor(Qt::red)) == red) return;
  if (!red) {
    widget->setPalette(QPalette());  // back to the inherited colours
    return;
  }
  QPalette palette = widget->palette();
  palette.setColor(role, QColor(Qt::red));
  widget->setPalette(palette);
}

// Typing may not make the text longer than the limit; texts set by the program (restored
// settings) are kept whole, as they would be stored again.
// A one-line label that shows "…" in the middle of a text too long for it (the statistics
// with many errors), and the whole text as its tooltip.
class ElidingLabel final : public QLabel {
public:
  using QLabel::QLabel;

  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")), QLabel::minimumSizeHint().height()};
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
  }

  bool event(QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return QLabel::event(event);
    if (fontMetrics().horizontalAdvance(text()) > contentsRect().width()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
};

class GrowthLimit final : public QValidator {
public:
  GrowthLimit(QLineEdit* edit, int limit) : QValidator(edit), edit_(edit), limit_(limit) {}
  State validate(QString& input, int&) const override {
    return input.size() > limit_ && input.size() > edit_->text().size() ? Invalid : Acceptable;
  }

private:
  QLineEdit* edit_;
  int limit_;
};

QString platformFileChooser(QWidget* parent, const QString& directory, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), directory, filter);
}

const char* const kSurveyTip =
    "Choose Survey Type: GPS Locked Data Only - does not output EM data lacking location data\n"
    "GPS Export All Data - exports all EM data regardless of location data\n"
    "Dead Reconing - perform a survey based upon line data";
const char* const kGeologyTip =
    "Filter window size in whole seconds to remove Geology and exagerate Targets, Default 40";

}  // namespace

QString windowTitleText() { return QStringLiteral("PELTO2 700 Series Exporter ") + QStringLiteral(PELTO_VERSION); }

QString sizeText(qint64 bytes) {
  // Whole units rounded up: an empty file is 0 KB, 1024 bytes are 1 KB, not 2.
  constexpr qint64 kKiB = 1024;
  constexpr qint64 kMiB = 1048576;
  if (bytes > kMiB) return QString::number((bytes + kMiB - 1) / kMiB) + QStringLiteral(" MB");
  return QString::number((bytes + kKiB - 1) / kKiB) + QStringLiteral(" KB");
}

ui::NumberLocale userNumberLocale() {
  const QLocale locale;
  return ui::NumberLocale{locale.decimalPoint().toStdString()};
}

MainForm::MainForm(MainFormOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      options_(std::move(options)),
      form_(settings_, options_.locale ? *options_.locale : userNumberLocale()),
      worker_(std::make_unique<ExportWorker>()) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(windowTitleText());
  setWindowIcon(applicationIcon());
  setFont(segoe(9.0));
  setFixedSize(kWideWidth - kAssumedFrameWidth, kClientHeight);
  for (int i = 0; i < static_cast<int>(kPatternKeys.size()); ++i) images_.push_back(walkingPatternPicture(i));

  buildControls();
  connectHandlers();
  restoreSettings();
}

MainForm::~MainForm() {
  // Destroying the window closes it as well: the run ends cleanly, then the settings go.
  worker_->cancelAndWait();
  if (!storedSinceShown_) storeSettings();
}

bool MainForm::exportRunning() const { return worker_->isBusy(); }

// ---- controls -------------------------------------------------------------------

void MainForm::buildControls() {
  pictureBox2 = make<QLabel>(this, "pictureBox2");
  pictureBox2->setGeometry(11, 27, 76, 47);
  pictureBox2->setScaledContents(true);
  pictureBox2->setPixmap(logoPicture());
  pictureBox2->installEventFilter(this);

  label14 = placed(make<QLabel>(this, "label14", QStringLiteral("Survey Type:")), 104, 15);
  label14->setToolTip(QString::fromUtf8(kSurveyTip));
  ServeyTypeBox = make<QComboBox>(this, "ServeyTypeBox");
  ServeyTypeBox->setGeometry(182, 12, 135, 23);
  for (const std::string_view entry : ui::kSurveyTypeEntries) ServeyTypeBox->addItem(qs(entry));
  ServeyTypeBox->setCurrentIndex(-1);
  ServeyTypeBox->setToolTip(QStringLiteral("Choose Type of Survey to Export"));

  buildExportParameters();

  buildLineGrid();

  const QFont buttonFont = segoe(9.75);
  buttonFileOpen = make<QPushButton>(this, "buttonFileOpen", QStringLiteral("Open File"));
  buttonFileOpen->setGeometry(11, 453, 92, 31);
  buttonProcess = make<QPushButton>(this, "buttonProcess", QStringLiteral("Export Data"));
  buttonProcess->setGeometry(145, 453, 95, 31);
  buttonProcess->setEnabled(false);
  buttonProcess->installEventFilter(this);
  buttonExit = make<QPushButton>(this, "buttonExit", QStringLiteral("Exit"));
  buttonExit->setGeometry(282, 453, 90, 31);
  for (QPushButton* button : {buttonFileOpen, buttonProcess, buttonExit}) {
    button->setFont(buttonFont);
    button->setAutoDefault(false);
  }

  TextBoxFile = make<QLineEdit>(this, "TextBoxFile");
  TextBoxFile->setGeometry(11, 488, 361, 23);
  TextBoxFile->setReadOnly(true);
  labelSize = make<ElidingLabel>(this, "labelSize", QStringLiteral("0 KB"));
  // Ends above the status strip, with a pixel between them.
  labelSize->setGeometry(11, 513, 364, kClientHeight - kStatusStripHeight - 1 - 513);
  labelSize->setAlignment(Qt::AlignRight | Qt::AlignTop);
  labelSize->setFont(buttonFont);

  buildConfiguration();

  statusStrip1 = make<QStatusBar>(this, "statusStrip1");
  statusStrip1->setSizeGripEnabled(false);
  statusStrip1->setFont(segoe(12.0));
  statusStrip1->setGeometry(0, kClientHeight - kStatusStripHeight, width(), kStatusStripHeight);
  toolStripStatusLabel1 = make<QLabel>(statusStrip1, "toolStripStatusLabel1", QStringLiteral("No File Selected"));
  toolStripStatusLabel1->setFont(segoe(12.0));
  statusStrip1->addWidget(toolStripStatusLabel1, 1);

  // The two options the logo reveals sit at the right end of the status strip: every other
  // place in the window belongs to a control, and the strip leaves room for them at either width.
  starCheckBox = make<QCheckBox>(statusStrip1, "starCheckBox", QStringLiteral("Star Location"));
  starCheckBox->setChecked(true);
  starCheckBox->setToolTip(QStringLiteral("Use the star system instead of zero for data lacking location data"));
  debugBox = make<QCheckBox>(statusStrip1, "debugBox", QStringLiteral("Debug Data"));
  for (QCheckBox* box : {starCheckBox, debugBox}) {
    box->setFont(segoe(9.0));
    statusStrip1->addPermanentWidget(box);
    box->hide();
  }

  buildMenuBar();
}

void MainForm::buildMenuBar() {
  menuBar = make<QMenuBar>(this, "menuBar");
  menuBar->setNativeMenuBar(false);  // in the window on every platform, so its height is known
  menuOutputs = menuBar->addMenu(QStringLiteral("&Outputs"));
  menuOutputs->setObjectName(QStringLiteral("menuOutputs"));
  menuOutputs->setToolTipsVisible(true);
  for (const outputs::OutputRow& row : options_.outputs) {
    if (row.menuText.empty()) continue;
    QAction* action = menuOutputs->addAction(qs(row.menuText));
    action->setObjectName(qs(row.menuName));
    action->setCheckable(true);
    // Greyed out where this build lacks the module; a stored choice is still kept.
    const bool available = ExportWorker::canMake(row);
    if (!available) action->setEnabled(false);
    action->setToolTip(qs(available ? row.menuTip : row.menuTipWithout));
    outputActions_.emplace_back(row.storedKey, action);
  }
  menuOutputs->addSeparator();
  actionOutputFolder = menuOutputs->addAction(QStringLiteral("Output Folder\u2026"));
  actionOutputFolder->setObjectName(QStringLiteral("actionOutputFolder"));
  actionOutputFolder->setToolTip(QStringLiteral("Write every output into a folder of your choice"));
  connect(actionOutputFolder, &QAction::triggered, this, [this] {
    const QString start =
        settings_.OutputDirectory.empty()
            ? qs(ui::workingDirectoryOrHome(settings_.WorkingDirectory, QDir::homePath().toStdString()))
            : QString::fromStdString(settings_.OutputDirectory);
    const QString chosen = options_.chooseOutputFolder
                               ? options_.chooseOutputFolder(this, start)
                               : QFileDialog::getExistingDirectory(this, QStringLiteral("Output Folder"), start);
    if (!chosen.isEmpty()) setOutputFolder(QDir::toNativeSeparators(chosen));
  });
  actionBesideRecording = menuOutputs->addAction(QStringLiteral("Beside the Recording"));
  actionBesideRecording->setObjectName(QStringLiteral("actionBesideRecording"));
  actionBesideRecording->setCheckable(true);
  actionBesideRecording->setChecked(true);
  actionBesideRecording->setToolTip(QStringLiteral("Write every output next to its recording"));
  connect(actionBesideRecording, &QAction::triggered, this, [this] { setOutputFolder(QString()); });
  // Beside the conductivity switch's outputs: how the conductivity is found, one of two.
  menuConductivity = menuBar->addMenu(QStringLiteral("&Conductivity"));
  menuConductivity->setObjectName(QStringLiteral("menuConductivity"));
  menuConductivity->setToolTipsVisible(true);
  auto* methods = new QActionGroup(menuConductivity);
  methods->setExclusive(true);
  actionInstrumentMethod = menuConductivity->addAction(QStringLiteral("Instrument Method"));
  actionInstrumentMethod->setObjectName(QStringLiteral("actionInstrumentMethod"));
  actionInstrumentMethod->setToolTip(
      QStringLiteral("The instrument's response tables with a height factor, the susceptibility from the in-phase "
                     "alone: the values stored files and other software have"));
  actionHalfSpaceMethod = menuConductivity->addAction(QStringLiteral("Half-Space Method"));
  actionHalfSpaceMethod->setObjectName(QStringLiteral("actionHalfSpaceMethod"));
  actionHalfSpaceMethod->setToolTip(
      QStringLiteral("For each frequency the uniform ground whose in-phase and quadrature, for the coils and height "
                     "in use, are the reading's"));
  for (QAction* a : {actionInstrumentMethod, actionHalfSpaceMethod}) {
    a->setCheckable(true);
    methods->addAction(a);
  }
  actionInstrumentMethod->setChecked(true);
  menuInversion = menuBar->addMenu(QStringLiteral("&Inversion"));
  menuInversion->setObjectName(QStringLiteral("menuInversion"));
  menuInversion->setToolTipsVisible(true);
  actionMagneticAuto = menuInversion->addAction(QStringLiteral("Magnetic Where the Readings Show It"));
  actionMagneticAuto->setObjectName(QStringLiteral("actionMagneticAuto"));
  actionMagneticAuto->setCheckable(true);
  actionMagneticAuto->setToolTip(
      QStringLiteral("A sample whose lowest frequency's in-phase has the sign only susceptibility gives is fitted "
                     "with the top layer's susceptibility free; the others as if not magnetic"));
  actionMagneticGround = menuInversion->addAction(QStringLiteral("Magnetic Ground (fit susceptibility)"));
  actionMagneticGround->setObjectName(QStringLiteral("actionMagneticGround"));
  actionMagneticGround->setCheckable(true);
  actionMagneticGround->setToolTip(
      QStringLiteral("The inversion also fits the top layer's magnetic susceptibility of every sample; with "
                     "neither, a magnetic ground makes the resistivities too high"));
  // At most one of the two: with neither, no sample is fitted as magnetic.
  auto* magnetic = new QActionGroup(menuInversion);
  magnetic->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  magnetic->addAction(actionMagneticAuto);
  magnetic->addAction(actionMagneticGround);
  actionLateral = menuInversion->addAction(QStringLiteral("Laterally Constrained (tie neighbours)"));
  actionLateral->setObjectName(QStringLiteral("actionLateral"));
  actionLateral->setCheckable(true);
  actionLateral->setToolTip(
      QStringLiteral("Each survey line is inverted as one, every sample's model tied to its neighbours', on every "
                     "frequency; fits no susceptibility"));
  actionLateralWeight = menuInversion->addAction(QStringLiteral("Lateral Weight\u2026"));
  actionLateralWeight->setObjectName(QStringLiteral("actionLateralWeight"));
  actionLateralWeight->setToolTip(QStringLiteral("How hard neighbours are tied, 0 or above (default 1)"));
  actionNoiseModel = menuInversion->addAction(QStringLiteral("Noise Model\u2026"));
  actionNoiseModel->setObjectName(QStringLiteral("actionNoiseModel"));
  actionNoiseModel->setToolTip(
      QStringLiteral("Each reading's standard deviation: a percentage of it and a floor in ppm (default 1,1)"));
  menuGps = menuBar->addMenu(QStringLiteral("&GPS"));
  menuGps->setObjectName(QStringLiteral("menuGps"));
  menuGps->setToolTipsVisible(true);
  actionAntenna = menuGps->addAction(QStringLiteral("Antenna and Latency\u2026"));
  actionAntenna->setObjectName(QStringLiteral("actionAntenna"));
  actionAntenna->setToolTip(
      QStringLiteral("Where the sensor is from the GPS antenna and how late the fixes come: GPS surveys' samples "
                     "are placed where the sensor was"));
  menuDrift = menuBar->addMenu(QStringLiteral("&Drift"));
  menuDrift->setObjectName(QStringLiteral("menuDrift"));
  menuDrift->setToolTipsVisible(true);
  auto* drifts = new QActionGroup(menuDrift);
  drifts->setExclusive(true);
  const auto driftAction = [&](const char* name, const char* text, const char* tip) {
    QAction* a = menuDrift->addAction(QString::fromUtf8(text));
    a->setObjectName(QString::fromUtf8(name));
    a->setToolTip(QString::fromUtf8(tip));
    a->setCheckable(true);
    return a;
  };
  actionDriftNone = driftAction("actionDriftNone", "Readings as Recorded", "No drift correction");
  actionDriftBase = driftAction("actionDriftBase", "Base Returns",
                                "Each channel's drift in time, linear between the returns to the base point "
                                "(the fiducial mark 900, or as stored)");
  actionDriftCrossover = driftAction("actionDriftCrossover", "Crossovers",
                                     "A level per line from where the lines cross: tie lines across the survey");
  for (QAction* a : {actionDriftNone, actionDriftBase, actionDriftCrossover}) drifts->addAction(a);
  actionDriftNone->setChecked(true);
  menuDrift->addSeparator();
  actionLevelLines = driftAction("actionLevelLines", "Level Lines",
                                 "A level per line from the differences with the line walked before it");
  menuView = menuBar->addMenu(QStringLiteral("&View"));
  menuView->setObjectName(QStringLiteral("menuView"));
  menuView->setToolTipsVisible(true);
  actionSurvey = menuView->addAction(QStringLiteral("Survey\u2026"));
  actionSurvey->setObjectName(QStringLiteral("actionSurvey"));
#ifdef PELTO_WITH_SURVEY_VIEW
  actionSurvey->setToolTip(QStringLiteral("Show the survey's map and line profiles, filling in while the export runs"));
#else
  actionSurvey->setEnabled(false);
  actionSurvey->setToolTip(QStringLiteral("This build has no survey view: it was built without Qt Svg"));
#endif
  menuHeight_ = menuBar->sizeHint().height();
  // Every control keeps its place relative to the others: the whole client area moves down.
  for (QObject* child : children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget != nullptr && widget != menuBar && !widget->isWindow())
      widget->move(widget->x(), widget->y() + menuHeight_);
  }
  menuBar->setGeometry(0, 0, width(), menuHeight_);
}

void MainForm::setOutputFolder(const QString& folder) {
  settings_.OutputDirectory = folder.toStdString();
  actionBesideRecording->setChecked(folder.isEmpty());
  actionOutputFolder->setText(folder.isEmpty() ? QStringLiteral("Output Folder\u2026")
                                               : QStringLiteral("Output Folder: %1\u2026").arg(folder));
}

void MainForm::buildExportParameters() {
  groupBox1 = make<QGroupBox>(this, "groupBox1", QStringLiteral("Export Parameters"));
  groupBox1->setGeometry(98, 41, 276, 117);

  latBox1 = placed(make<QCheckBox>(groupBox1, "latBox1", QStringLiteral("Lat/Long Output")), 8, 20);
  latBox1->setToolTip(QStringLiteral("Uncheck to use UTM Positioning"));
  checkBoxSupressEM =
      placed(make<QCheckBox>(groupBox1, "checkBoxSupressEM", QStringLiteral("Exclude EM Data")), 140, 20);
  checkBoxSupressEM->setToolTip(QStringLiteral("Will Exclude the Columns containing EM Data"));
  InversionBox = placed(make<QCheckBox>(groupBox1, "InversionBox", QStringLiteral("Inversion")), 8, 43);
  InversionBox->setChecked(true);
  InversionBox->setToolTip(QStringLiteral("Calculate Layered Inversions"));
  CoductivityBox = placed(make<QCheckBox>(groupBox1, "CoductivityBox", QStringLiteral("Conductivity")), 140, 43);
  CoductivityBox->setToolTip(QStringLiteral("Calculate Conductivies "));

  GeologyBox = placed(make<QCheckBox>(groupBox1, "GeologyBox", QStringLiteral("Filter Geology")), 8, 66);
  GeologyBox->setToolTip(QStringLiteral("Use a Filter to remove Geology to exagerate Targets"));
  textBoxGeology = make<QLineEdit>(groupBox1, "textBoxGeology");
  textBoxGeology->setGeometry(140, 64, 32, 23);
  textBoxGeology->setAlignment(Qt::AlignCenter);
  textBoxGeology->setToolTip(QString::fromUtf8(kGeologyTip));
  labelGeology = placed(make<QLabel>(groupBox1, "labelGeology", qs(ui::labelText(Field::Geology))), 176, 68);
  labelGeology->setToolTip(QString::fromUtf8(kGeologyTip));

  label12 = placed(make<QLabel>(groupBox1, "label12", QStringLiteral("Survey Info Line:")), 8, 93);
  label12->setToolTip(QStringLiteral("Configure the Comment Line at the start of the CSV file"));
  CommentSymbol = make<QComboBox>(groupBox1, "CommentSymbol");
  CommentSymbol->setGeometry(120, 89, 148, 23);
  for (const std::string_view entry : ui::kInfoLineEntries) CommentSymbol->addItem(qs(entry));
  CommentSymbol->setCurrentIndex(-1);  // selected when the window is first shown
  CommentSymbol->setToolTip(QStringLiteral("Configure pre-header"));

  edits_[static_cast<std::size_t>(Field::Geology)] = textBoxGeology;
  labels_[static_cast<std::size_t>(Field::Geology)] = labelGeology;
}

void MainForm::buildLineGrid() {
  groupBox2 = make<QGroupBox>(this, "groupBox2");
  groupBox2->setGeometry(13, 164, 361, 281);
  groupBox2->setEnabled(false);

  groupBox3 = make<QGroupBox>(groupBox2, "groupBox3");
  groupBox3->setGeometry(8, 10, 118, 62);
  radioBidirectional =
      placed(make<QRadioButton>(groupBox3, "radioBidirectional", QStringLiteral("Bidirectional")), 10, 10);
  radioBidirectional->setChecked(true);
  radioUnidirectional =
      placed(make<QRadioButton>(groupBox3, "radioUnidirectional", QStringLiteral("Unidirectional")), 10, 34);

  groupBox4 = make<QGroupBox>(groupBox2, "groupBox4");
  groupBox4->setGeometry(235, 10, 118, 62);
  radioHorizontal = placed(make<QRadioButton>(groupBox4, "radioHorizontal", QStringLiteral("Horizontal")), 10, 10);
  radioHorizontal->setChecked(true);
  radioVertical = placed(make<QRadioButton>(groupBox4, "radioVertical", QStringLiteral("Vertical")), 10, 34);

  // The picture in the middle, a start-corner button at each of its corners.
  constexpr int kPictureX = 116;
  constexpr int kPictureY = 106;
  pictureBox1 = make<QLabel>(groupBox2, "pictureBox1");
  pictureBox1->setGeometry(kPictureX, kPictureY, kPatternSize.width(), kPatternSize.height());
  pictureBox1->setScaledContents(true);

  cornerButtons = new QButtonGroup(this);  // owned by the window
  cornerButtons->setExclusive(true);
  struct Corner {
    const char* name;
    const char* text;
    int x;
    int y;
  };
  constexpr int kRight = kPictureX + kPatternSize.width() - 40;
  constexpr int kBelow = kPictureY + kPatternSize.height() + 4;
  const Corner corners[] = {{"radioNW", "NW", kPictureX, kPictureY - 26},
                            {"radioNE", "NE", kRight, kPictureY - 26},
                            {"radioSW", "SW", kPictureX, kBelow},
                            {"radioSE", "SE", kRight, kBelow}};
  for (int i = 0; i < 4; ++i) {
    QPushButton* button = make<QPushButton>(groupBox2, corners[i].name, QString::fromLatin1(corners[i].text));
    button->setGeometry(corners[i].x, corners[i].y, 40, 23);
    button->setCheckable(true);
    button->setAutoDefault(false);
    cornerButtons->addButton(button, i);
    radioCorner[static_cast<std::size_t>(i)] = button;
  }
  radioCorner[0]->setChecked(true);

  struct GridField {
    Field field;
    const char* labelName;
    const char* editName;
    int x;
    int y;
  };
  const GridField fields[] = {{Field::XStart, "label1", "textXStart", 10, 112},
                              {Field::YStart, "label2", "textYStart", 10, 170},
                              {Field::LineLength, "label4", "textLLength", 258, 112},
                              {Field::LineSpacing, "label3", "textLSpacing", 258, 170}};
  for (const GridField& f : fields) {
    QLabel* label = placed(make<QLabel>(groupBox2, f.labelName, qs(ui::labelText(f.field))), f.x, f.y);
    QLineEdit* edit = make<QLineEdit>(groupBox2, f.editName);
    edit->setGeometry(f.x, f.y + 18, 90, 23);
    edit->setValidator(new GrowthLimit(edit, 8));  // owned by the edit
    edits_[static_cast<std::size_t>(f.field)] = edit;
    labels_[static_cast<std::size_t>(f.field)] = label;
  }
}

void MainForm::buildConfiguration() {
  GroupInversion = make<QGroupBox>(this, "GroupInversion", QStringLiteral("PELTO2 Configuration"));
  GroupInversion->setGeometry(381, 11, 351, 508);

  groupBox5 = make<QGroupBox>(GroupInversion, "groupBox5", QStringLiteral("PELTO2 Coplanar Orientation"));
  groupBox5->setGeometry(6, 22, 339, 66);
  RadioOrientHorizontal =
      placed(make<QRadioButton>(groupBox5, "RadioOrientHorizontal", QStringLiteral("Horizontal Coil\nVertical Dipole")),
             14, 22);
  RadioOrientHorizontal->setChecked(true);
  RadioOrientVertical =
      placed(make<QRadioButton>(groupBox5, "RadioOrientVertical", QStringLiteral("Vertical Coil\nHorizontal Dipole")),
             176, 22);

  groupBox6 = make<QGroupBox>(GroupInversion, "groupBox6", QStringLiteral("PELTO2 Dimensions"));
  groupBox6->setGeometry(6, 94, 339, 84);
  QLabel* label5 = placed(make<QLabel>(groupBox6, "label5", qs(ui::labelText(Field::CoilSep))), 14, 28);
  label5->setToolTip(QStringLiteral("Distance between the Transmit and Receive coil"));
  QLineEdit* coilSep = make<QLineEdit>(groupBox6, "textBoxCoilSep");
  coilSep->setGeometry(196, 24, 80, 23);
  coilSep->setToolTip(QStringLiteral("Expert Only: Default is 1.66"));
  QLabel* label6 = placed(make<QLabel>(groupBox6, "label6", qs(ui::labelText(Field::CoilHeight))), 14, 57);
  label6->setToolTip(QStringLiteral("Height of the Receive coil from the surface"));
  QLineEdit* coilHeight = make<QLineEdit>(groupBox6, "textBoxCoilHeight");
  coilHeight->setGeometry(196, 53, 80, 23);
  coilHeight->setToolTip(QStringLiteral("Height of the Receive coil from the surface: Default is 1.0"));
  edits_[static_cast<std::size_t>(Field::CoilSep)] = coilSep;
  labels_[static_cast<std::size_t>(Field::CoilSep)] = label5;
  edits_[static_cast<std::size_t>(Field::CoilHeight)] = coilHeight;
  labels_[static_cast<std::size_t>(Field::CoilHeight)] = label6;

  groupBox7 = make<QGroupBox>(GroupInversion, "groupBox7", QStringLiteral("Inversion Modeling"));
  groupBox7->setGeometry(6, 184, 339, 318);
  // The layer count follows its label, whatever width the font gives it, and the
  // "Integer Only" mark follows the field.
  QLabel* label7 = placed(make<QLabel>(groupBox7, "label7", qs(ui::labelText(Field::NumLayers))), 8, 30);
  QLineEdit* layers = make<QLineEdit>(groupBox7, "textBoxNumberLayer");
  layers->setGeometry(label7->geometry().right() + 5, 26, 28, 23);
  labelNumLayersError = placed(make<QLabel>(groupBox7, "labelNumLayersError", qs(ui::kIntegerOnlyText)),
                               layers->geometry().right() + 5, 30);
  setRole(labelNumLayersError, QPalette::WindowText, true);
  labelNumLayersError->hide();
  edits_[static_cast<std::size_t>(Field::NumLayers)] = layers;
  labels_[static_cast<std::size_t>(Field::NumLayers)] = label7;

  label13 =
      make<QLabel>(groupBox7, "label13", QStringLiteral("All entries are comma separated with the top layer first"));
  label13->setGeometry(8, 58, 323, 34);
  label13->setWordWrap(true);

  struct ListField {
    Field field;
    const char* labelName;
    const char* editName;
    const char* tip;
  };
  const ListField lists[] = {
      {Field::InitResist, "label8", "textBoxInitResistivities",
       "Starting resistivity of each layer in ohm metres, above 0, with a point as decimal separator"},
      {Field::InitThick, "label9", "textBoxInitThickness",
       "Starting thickness of each layer but the last in metres, above 0, with a point as decimal separator"},
      {Field::WeighResist, "label10", "textBoxWeightResistivities",
       "How freely the inversion may change each resistivity, 0 or above: 0 holds it at its start; above 1 "
       "it moves sooner and further from its start than at the default 1, below 1 it is held back"},
      {Field::WeighThick, "label11", "textBoxWeightThickness",
       "How freely the inversion may change each thickness, 0 or above: 0 holds it at its start; above 1 "
       "it moves sooner and further from its start than at the default 1, below 1 it is held back"}};
  int y = 104;
  for (const ListField& l : lists) {
    // A label too wide for its column (a wide fallback font) wraps onto a second line.
    QLabel* label = make<QLabel>(groupBox7, l.labelName, qs(ui::labelText(l.field)));
    label->setGeometry(8, y - 6, 144, 34);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QLineEdit* edit = make<QLineEdit>(groupBox7, l.editName);
    edit->setGeometry(156, y, 177, 23);
    label->setToolTip(QString::fromUtf8(l.tip));
    edit->setToolTip(QString::fromUtf8(l.tip));
    edits_[static_cast<std::size_t>(l.field)] = edit;
    labels_[static_cast<std::size_t>(l.field)] = label;
    y += 36;
  }

  radioButtonIndependent =
      placed(make<QRadioButton>(groupBox7, "radioButtonIndependent", QStringLiteral("Start Indepedent")), 14, 270);
  radioButtonIndependent->setChecked(true);
  radioButtonIndependent->setToolTip(
      QStringLiteral("Every sample starts from the starting model; the samples are inverted on every core"));
  radioButtonPrevious =
      placed(make<QRadioButton>(groupBox7, "radioButtonPrevious", QStringLiteral("Start from Previous")), 176, 270);
  radioButtonPrevious->setToolTip(
      QStringLiteral("Every sample starts from the result of the one before, so the samples are inverted one "
                     "after another, on one core"));

  for (std::size_t i = 0; i < ui::kFieldCount; ++i) edits_[i]->setText(qs(form_.text(static_cast<Field>(i))));
}

// ---- handlers -------------------------------------------------------------------

void MainForm::connectHandlers() {
  // Every handler hands the change to the settings model, then shows what follows.
  auto guarded = [this](auto&& handler) {
    return [this, handler = std::forward<decltype(handler)>(handler)](auto&&... args) {
      if (mirroring_) return;
      handler(std::forward<decltype(args)>(args)...);
    };
  };

  for (std::size_t i = 0; i < ui::kFieldCount; ++i) {
    const auto field = static_cast<Field>(i);
    connect(edits_[i], &QLineEdit::textChanged, this,
            guarded([this, field](const QString& text) { textChanged(field, text); }));
  }

  connect(ServeyTypeBox, &QComboBox::currentIndexChanged, this,
          guarded([this](int index) { surveyTypeChanged(index); }));
  connect(CommentSymbol, &QComboBox::currentIndexChanged, this, guarded([this](int index) {
            if (index >= 0) form_.setCommentSymbol(index);
          }));

  auto onCheck = [&](QCheckBox* box, auto&& apply) {
    connect(box, &QCheckBox::toggled, this, guarded([this, apply](bool checked) {
              apply(checked);
              syncFromForm();
            }));
  };
  onCheck(latBox1, [this](bool on) { form_.setOutputLatLong(on); });
  onCheck(starCheckBox, [this](bool on) { form_.setStarBlankGps(on); });
  onCheck(debugBox, [this](bool on) { form_.setPacketDebug(on); });
  onCheck(checkBoxSupressEM, [this](bool on) { form_.setSupressEMData(on); });
  onCheck(GeologyBox, [this](bool on) { form_.setFilterGeology(on); });
  // The inversion/conductivity rule: "Exclude EM Data" follows, and so does the width.
  connect(InversionBox, &QCheckBox::toggled, this, guarded([this](bool on) {
            form_.setOutputInversion(on);
            syncFromForm();
            ResizeWindow();
          }));
  connect(CoductivityBox, &QCheckBox::toggled, this, guarded([this](bool on) {
            form_.setOutputConductivity(on);
            syncFromForm();
            ResizeWindow();
          }));

  // A radio pair's field always ends with the value of the button that is checked.
  auto onPair = [&](QRadioButton* first, QRadioButton* second, auto&& apply) {
    for (QRadioButton* button : {first, second})
      connect(button, &QRadioButton::toggled, this, guarded([first, apply](bool) { apply(first->isChecked()); }));
  };
  onPair(radioHorizontal, radioVertical, [this](bool horizontal) {
    form_.setHorizontalLines(horizontal);
    UpdateImage();
  });
  onPair(radioBidirectional, radioUnidirectional, [this](bool bidirectional) {
    form_.setBidirectional(bidirectional);
    UpdateImage();
  });
  onPair(RadioOrientHorizontal, RadioOrientVertical, [this](bool horizontal) { form_.setHorizontalCoil(horizontal); });
  onPair(radioButtonIndependent, radioButtonPrevious, [this](bool independent) { form_.setIndependent(independent); });
  connect(cornerButtons, &QButtonGroup::idToggled, this, guarded([this](int id, bool checked) {
            if (!checked) return;
            form_.setStartCorner(id);
            UpdateImage();
          }));

  for (const auto& entry : outputActions_) {
    const std::string_view key = entry.first;
    connect(entry.second, &QAction::toggled, this, guarded([this, key](bool on) { outputs_.choose(key, on); }));
  }
  connect(actionMagneticGround, &QAction::toggled, this, guarded([this](bool on) {
            if (on || form_.fitSusceptibility()) form_.setFitSusceptibility(on);
            if (on) form_.setLateral(false);
            syncFromForm();
          }));
  connect(actionMagneticAuto, &QAction::toggled, this, guarded([this](bool on) {
            if (on || form_.magnetic() == kMagneticAuto) form_.setMagnetic(on ? kMagneticAuto : kMagneticNever);
            syncFromForm();
          }));
  connect(actionLateral, &QAction::toggled, this, guarded([this](bool on) {
            form_.setLateral(on);
            // The lateral inversion fits no susceptibility: "always" cannot stay.
            if (on && form_.fitSusceptibility()) form_.setMagnetic(kMagneticAuto);
            syncFromForm();
          }));
  connect(actionNoiseModel, &QAction::triggered, this, [this] {
    askModelValue(QStringLiteral("Noise Model"), QStringLiteral("Percent of each reading, floor in ppm:"),
                  qs(form_.noiseText()), "noise model", [this](const std::string& t) { return form_.setNoiseText(t); });
  });
  connect(actionLateralWeight, &QAction::triggered, this, [this] {
    askModelValue(QStringLiteral("Lateral Weight"), QStringLiteral("Tie between neighbours (0 or above):"),
                  qs(ui::decimalText(form_.lateralWeight(), form_.locale())), "lateral weight",
                  [this](const std::string& t) { return form_.setLateralWeightText(t, form_.locale()); });
  });
  connect(actionHalfSpaceMethod, &QAction::toggled, this,
          guarded([this](bool on) { form_.setConductivityMethod(on ? TacMethod::HalfSpace : TacMethod::Instrument); }));
  for (const auto& [action, method] :
       {std::pair{actionDriftNone, DriftMethod::None}, std::pair{actionDriftBase, DriftMethod::Base},
        std::pair{actionDriftCrossover, DriftMethod::Crossover}}) {
    connect(action, &QAction::toggled, this, guarded([this, method](bool on) {
              if (on) settings_.Drift.method = method;
            }));
  }
  connect(actionLevelLines, &QAction::toggled, this, guarded([this](bool on) { settings_.Drift.levelLines = on; }));
  connect(actionSurvey, &QAction::triggered, this, [this] { showSurvey(); });
  connect(actionAntenna, &QAction::triggered, this, [this] {
    auto* dialog = new AntennaDialog(this, settings_, form_.locale());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  });
  connect(buttonFileOpen, &QPushButton::clicked, this, [this] { buttonFileOpen_Click(); });
  connect(buttonProcess, &QPushButton::clicked, this, [this] { buttonProcess_Click(); });
  connect(buttonExit, &QPushButton::clicked, this, [this] { buttonExit_Click(); });

  connect(worker_.get(), &ExportWorker::progressChanged, this, &MainForm::backgroundWorker1_ProgressChanged,
          Qt::QueuedConnection);
  connect(worker_.get(), &ExportWorker::runWorkerCompleted, this, [this] { backgroundWorker1_RunWorkerCompleted(); });
}

void MainForm::textChanged(Field field, const QString& text) {
  form_.setText(field, text.toStdString());
  syncFromForm();
}

void MainForm::surveyTypeChanged(int index) {
  if (index >= 0) form_.selectSurveyType(index);
  UpdateSurvey();
}

void MainForm::logoClicked() {
  ResizeWindow();
  debugBox->show();
  starCheckBox->show();
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
  // The second press of a double click is no second click: a double click that starts an
  // export must not abort it at once.
  if (watched == buttonProcess && event->type() == QEvent::MouseButtonDblClick) return true;
  if (watched == pictureBox2 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    logoClicked();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- window rules ---------------------------------------------------------------

void MainForm::UpdateSurvey() {
  // The model already applied the survey type; show what follows from it.
  syncFromForm();
  UpdateImage();
}

void MainForm::UpdateImage() {
  currentImage_ = form_.walkingPatternIndex();
  pictureBox1->setPixmap(images_[static_cast<std::size_t>(currentImage_)]);
}

void MainForm::ResizeWindow() {
  GroupInversion->setVisible(form_.configurationGroupShown());
  groupBox7->setVisible(form_.inversionModelShown());
  outerWidth_ = form_.configurationGroupShown() ? kWideWidth : kNarrowWidth;
  applyOuterWidth();
  if (isVisible()) repaint();  // drawn before the handler returns
}

void MainForm::applyOuterWidth() {
  if (statusStrip1 == nullptr) return;  // still being built
  // The width is the outer one; the frame is known once the platform shows the window.
  const int frame = isVisible() ? frameGeometry().width() - geometry().width() : kAssumedFrameWidth;
  const int client = std::max(1, outerWidth_ - frame);
  const int outerHeight = menuHeight_ + kClientHeight;
  if (width() != client || height() != outerHeight) setFixedSize(client, outerHeight);
  menuBar->setGeometry(0, 0, client, menuHeight_);
  statusStrip1->setGeometry(0, outerHeight - kStatusStripHeight, client, kStatusStripHeight);
}

void MainForm::syncFromForm() {
  mirroring_ = true;
  for (std::size_t i = 0; i < ui::kFieldCount; ++i) {
    const auto field = static_cast<Field>(i);
    const QString text = qs(form_.text(field));
    if (edits_[i]->text() != text) edits_[i]->setText(text);
    setRole(edits_[i], QPalette::Text, form_.textRed(field));
    setRole(labels_[i], QPalette::WindowText, form_.labelRed(field));
  }
  labelNumLayersError->setVisible(form_.integerOnlyShown());

  const Settings& s = settings_;
  actionMagneticGround->setChecked(form_.fitSusceptibility());
  actionMagneticAuto->setChecked(form_.magnetic() == kMagneticAuto);
  for (QAction* a : {actionMagneticAuto, actionMagneticGround}) a->setEnabled(s.OutputInversion);
  actionLateral->setChecked(form_.lateral());
  for (QAction* a : {actionLateral, actionLateralWeight, actionNoiseModel}) a->setEnabled(s.OutputInversion);
  (s.ConductivityMethod == TacMethod::HalfSpace ? actionHalfSpaceMethod : actionInstrumentMethod)->setChecked(true);
  for (QAction* a : {actionInstrumentMethod, actionHalfSpaceMethod}) a->setEnabled(s.OutputConductivity);
  (s.Drift.method == DriftMethod::Base        ? actionDriftBase
   : s.Drift.method == DriftMethod::Crossover ? actionDriftCrossover
                                              : actionDriftNone)
      ->setChecked(true);
  actionLevelLines->setChecked(s.Drift.levelLines);
  latBox1->setChecked(s.OutputLatLong);
  InversionBox->setChecked(s.OutputInversion);
  CoductivityBox->setChecked(s.OutputConductivity);
  checkBoxSupressEM->setChecked(s.SupressEMData);
  GeologyBox->setChecked(s.FilterGeology);
  starCheckBox->setChecked(s.UI_StarBlankGPS);
  debugBox->setChecked(s.Packet_Debug);
  (s.LineData.Horizontal != 0 ? radioHorizontal : radioVertical)->setChecked(true);
  (s.LineData.Bidirectional != 0 ? radioBidirectional : radioUnidirectional)->setChecked(true);
  radioCorner[static_cast<std::size_t>(std::clamp(s.LineData.StartCorner, 0, 3))]->setChecked(true);
  (s.InversionData.HorizontalCoil != 0 ? RadioOrientHorizontal : RadioOrientVertical)->setChecked(true);
  (s.InversionData.Independent != 0 ? radioButtonIndependent : radioButtonPrevious)->setChecked(true);
  ServeyTypeBox->setCurrentIndex(form_.surveySelection().value_or(-1));
  if (firstShown_) CommentSymbol->setCurrentIndex(s.UI_CommentSymbol);

  groupBox2->setEnabled(form_.lineGridEnabled());
  latBox1->setEnabled(form_.latLongEnabled());
  starCheckBox->setEnabled(form_.starLocationEnabled());
  checkBoxSupressEM->setEnabled(form_.supressEmEnabled());
  textBoxGeology->setEnabled(form_.geologyFieldEnabled());
  labelGeology->setEnabled(form_.geologyFieldEnabled());
  mirroring_ = false;
}

void MainForm::askModelValue(const QString& title, const QString& label, const QString& current, const char* name,
                             const std::function<std::optional<std::string>(const std::string&)>& apply) {
  bool ok = false;
  const QString text = QInputDialog::getText(this, title, label, QLineEdit::Normal, current, &ok);
  if (!ok) return;
  if (const std::optional<std::string> problem = apply(text.toStdString()))
    setStatus(QStringLiteral("Invalid Inversion Configuration - ") + QString::fromUtf8(name) + QStringLiteral(" '") +
              text + QStringLiteral("': ") + qs(*problem));
}

void MainForm::setStatus(const QString& text) {
  toolStripStatusLabel1->setText(text);
  emit statusChanged(text);
}

// ---- lifecycle ------------------------------------------------------------------

void MainForm::restoreSettings() {
  const std::unique_ptr<QSettings> stored = openUserSettings();
  const QtSettingsStore store(*stored);
  const std::string directory = form_.restore(store);
  outputs_ = ui::readOutputChoices(store, outputs::storedKeys(options_.outputs));
  if (const auto why = ui::restorePositionSettings(store, settings_)) qWarning("pelto-exporter: %s", why->c_str());
  if (const auto why = ui::restoreDriftSettings(store, settings_)) qWarning("pelto-exporter: %s", why->c_str());
  // The built-in "c:\" names no folder outside Windows: start from home there.
  if (directory == ui::kDefaultDirectory && !QFileInfo(qs(directory)).isDir())
    settings_.WorkingDirectory = QDir::toNativeSeparators(QDir::homePath() + QLatin1Char('/')).toStdString();
  syncFromForm();
  mirroring_ = true;
  for (const auto& [key, action] : outputActions_) action->setChecked(outputs_.chosen(key));
  mirroring_ = false;
  setOutputFolder(qs(store.read(ui::kOutputFolderKey).value_or("")));
  // A stored configuration word selects a survey type, which shows its picture.
  if (form_.surveySelection()) UpdateImage();
  ResizeWindow();
}

void MainForm::storeSettings() {
  const std::unique_ptr<QSettings> stored = openUserSettings();
  QtSettingsStore store(*stored);
  ui::writeOutputChoices(store, outputs_);  // committed with the rest
  ui::storePositionSettings(store, settings_);
  ui::storeDriftSettings(store, settings_);
  store.write(ui::kOutputFolderKey, settings_.OutputDirectory);
  if (!form_.WriteRegistry(store, settings_.WorkingDirectory))
    qWarning("pelto-exporter: the settings could not be stored in %s", qPrintable(stored->fileName()));
  storedSinceShown_ = true;
}

void MainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  storedSinceShown_ = false;
  if (!firstShown_) {
    firstShown_ = true;
    syncFromForm();  // selects the info-line entry
  }
  applyOuterWidth();
}

void MainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) applyOuterWidth();
}

void MainForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  applyOuterWidth();  // some window managers report the frame only after placing the window
}

void MainForm::closeEvent(QCloseEvent* event) {
  // A running export is cancelled and allowed to flush and close its files first, so no
  // output file is left cut short.
  worker_->cancelAndWait();
  storeSettings();
#ifdef PELTO_WITH_SURVEY_VIEW
  if (surveyWindow_ != nullptr) surveyWindow_->close();  // the program ends with its main window
#endif
  event->accept();
}

// ---- export ---------------------------------------------------------------------

void MainForm::buttonFileOpen_Click() {
  const QString start = qs(ui::workingDirectoryOrHome(settings_.WorkingDirectory, QDir::homePath().toStdString()));
  const FileChooser& choose = options_.chooseFile ? options_.chooseFile : FileChooser(platformFileChooser);
  const QString chosen = choose(this, start, QString::fromLatin1(kRecordingFilter));

  QFile file(chosen);
  if (!chosen.isEmpty() && file.open(QIODevice::ReadOnly)) {
    fileSize_ = file.size();
    file.close();
    labelSize->setText(QStringLiteral(" size:") + sizeText(fileSize_));
    buttonProcess->setEnabled(true);
    recordingPath_ = QFileInfo(chosen).absoluteFilePath();
    const QString shown = QDir::toNativeSeparators(recordingPath_);
    TextBoxFile->setText(shown);
    setStatus(QStringLiteral("Ready to Export"));
    settings_.WorkingDirectory = shown.left(shown.lastIndexOf(QDir::separator()) + 1).toStdString();
    return;
  }
  fileSize_ = 0;
  recordingPath_.clear();
  labelSize->setText(QStringLiteral("0 KB"));
  buttonProcess->setEnabled(false);
  TextBoxFile->clear();
  setStatus(QStringLiteral("No File Selected"));
}

void MainForm::buttonProcess_Click() {
  setStatus(QStringLiteral("Exporting..."));
  if (isVisible()) toolStripStatusLabel1->repaint();

  if (worker_->isBusy()) {
    // The text stays until the run's next report.
    worker_->cancelAsync();
    return;
  }
  const bool configOk = form_.CheckConfig();
  syncFromForm();
  if (!configOk) {
    setStatus(QStringLiteral("Invalid Configuration - ") + qs(form_.configFaultText()));
    return;
  }
  if (settings_.OutputInversion) {
    const bool inversionOk = form_.InversionConfig();
    syncFromForm();
    if (!inversionOk) {
      setStatus(QStringLiteral("Invalid Inversion Configuration - ") + qs(form_.inversionFaultText()));
      return;
    }
  }

  buttonProcess->setText(QStringLiteral("Abort Export"));
  runWarning_.clear();
  buttonFileOpen->setEnabled(false);
  GroupInversion->setEnabled(false);
  // Nothing that changes the export settings stays live while an export runs, so the window
  // never shows settings the running export does not use; each control gets its state back.
  lockedDuringExport_.clear();
  for (QWidget* w : std::initializer_list<QWidget*>{ServeyTypeBox, starCheckBox, debugBox, groupBox1, groupBox2,
                                                    menuOutputs, menuConductivity, menuInversion, menuDrift}) {
    lockedDuringExport_.emplace_back(w, !w->testAttribute(Qt::WA_ForceDisabled));
    w->setEnabled(false);
  }
  worker_->start(QFile::encodeName(recordingPath_).toStdString(), settings_, outputs_, options_.outputs);
#ifdef PELTO_WITH_SURVEY_VIEW
  if (surveyWindow_ != nullptr) surveyWindow_->follow(worker_->survey(), true, recordingPath_);
#endif
}

void MainForm::buttonExit_Click() { close(); }

void MainForm::showSurvey() {
#ifdef PELTO_WITH_SURVEY_VIEW
  if (surveyWindow_ == nullptr) {
    surveyWindow_ = new SurveyWindow(options_.chooseReportFile, surveyReportWriter(), this);
    connect(surveyWindow_, &SurveyWindow::reportSaved, this,
            [this](const QString& path) { setStatus(QStringLiteral("Report: ") + path); });
    connect(surveyWindow_, &SurveyWindow::reportFailed, this,
            [this](const QString& why) { setStatus(QStringLiteral("Report not saved: ") + why); });
    surveyWindow_->follow(worker_->survey(), worker_->isBusy(), recordingPath_);
  }
  surveyWindow_->show();
  surveyWindow_->raise();
  surveyWindow_->activateWindow();
#endif
}

void MainForm::backgroundWorker1_ProgressChanged(int code, const QString& text) {
  QString shown = text;
  if (code == kReportStatistics) {
    shown += QLatin1Char(',') + sizeText(fileSize_);
    labelSize->setText(shown);
  }
  // A warning stays in sight: the end of the run shows it after its own text.
  if (code == kReportWarning) runWarning_ = text;
  if (code == kReportEnd && !runWarning_.isEmpty()) shown += QStringLiteral(" - ") + runWarning_;
  if (!shown.isEmpty()) setStatus(shown);
}

void MainForm::backgroundWorker1_RunWorkerCompleted() {
#ifdef PELTO_WITH_SURVEY_VIEW
  if (surveyWindow_ != nullptr) surveyWindow_->runFinished();
#endif
  for (const auto& [w, enabled] : lockedDuringExport_) w->setEnabled(enabled);
  lockedDuringExport_.clear();
  GroupInversion->setEnabled(true);
  buttonFileOpen->setEnabled(true);
  buttonProcess->setText(QStringLiteral("Export Data"));
  emit exportFinished();
}

}  // namespace pelto::window
