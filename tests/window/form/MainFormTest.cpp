// The window's own behaviour, through its real widgets: start state, the survey-type and
// output rules, the walking-pattern pictures, the field marks, the layer-count rebuild,
// the open dialog and the stored settings.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "pelto-exporter/Artwork.h"
#include "pelto-exporter/AntennaDialog.h"
#include "pelto-exporter/MainForm.h"
#include "support/WindowTestSupport.h"
#include "ui/SettingsStore.h"

using pelto::window::MainForm;
using pelto::window::MainFormOptions;
using pelto::window::test::control;
using pelto::window::test::shownRed;

namespace {

// The width a control needs to show all of its text; 0 for a picture.
int widthForText(const QWidget& widget) {
  // A push button's own hint keeps a minimum width its text does not need.
  if (const auto* button = qobject_cast<const QPushButton*>(&widget))
    return button->fontMetrics().horizontalAdvance(button->text()) +
           2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
  if (const auto* label = qobject_cast<const QLabel*>(&widget))
    return label->hasScaledContents() ? 0 : label->minimumSizeHint().width();
  if (qobject_cast<const QAbstractButton*>(&widget) != nullptr) return widget.minimumSizeHint().width();
  return 0;
}

// Visible controls whose rectangles meet, or that reach beyond their parent or show less
// than their text needs; empty when the layout is sound.
QStringList layoutFaults(const QWidget& parent) {
  QStringList faults;
  QList<QWidget*> shown;
  for (QObject* child : parent.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || widget->isWindow() || !widget->isVisible()) continue;
    shown << widget;
  }
  for (int i = 0; i < shown.size(); ++i) {
    const QWidget* a = shown[i];
    if (!QRect(QPoint(0, 0), parent.size()).contains(a->geometry()))
      faults << QStringLiteral("%1 reaches beyond %2").arg(a->objectName(), parent.objectName());
    if (const int needed = widthForText(*a); a->width() < needed)
      faults << QStringLiteral("%1 clips its text (%2 of %3 px)").arg(a->objectName()).arg(a->width()).arg(needed);
    for (int j = i + 1; j < shown.size(); ++j)
      if (a->geometry().intersects(shown[j]->geometry()))
        faults << QStringLiteral("%1 overlaps %2").arg(a->objectName(), shown[j]->objectName());
    if (qobject_cast<const QGroupBox*>(a) != nullptr || qobject_cast<const QStatusBar*>(a) != nullptr)
      faults << layoutFaults(*a);
  }
  return faults;
}

}  // namespace

class FormTest : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();

  void startsWithTheBuiltInState();
  void surveyTypeSetsTheGridAndGpsOptions();
  void outputBoxesSetTheWidth();
  void pictureFollowsCornerDirectionAndWalk();
  void patternPicturesAreAllDifferent();
  void logoRevealsTheHiddenOptions();
  void controlsNeitherOverlapNorClip_data();
  void controlsNeitherOverlapNorClip();
  void geologyBoxEnablesItsField();
  void fieldErrorsShowInRed();
  void layerCountRebuildsTheLists();
  void openDialogShowsTheRecording();
  void sizeTextRoundsUp_data();
  void sizeTextRoundsUp();
  void exportIsRefusedByInvalidSettings();
  void commaLocaleReadsAPointAndRefusesGrouping();
  void freshStartStoresTheDefaults();
  void settingsSurviveARestart();
  void storedWordEdgeCases_data();
  void storedWordEdgeCases();
  void menuBarSitsAboveTheControlsAsTheyWere();
  void geoPackageChoiceIsStoredBesideTheSettings();
  void magneticGroundIsAnInversionOptionKeptPerUser();
  void conductivityMethodIsAConductivityOptionKeptPerUser();
  void antennaAndLatencyAreAGpsOptionKeptPerUser();
  void outputFolderIsChosenFromTheMenuAndKeptPerUser();
  void driftCorrectionIsChosenFromItsMenuAndKeptPerUser();

private:
  MainForm& open(const pelto::ui::NumberLocale& locale = pelto::ui::NumberLocale::c());
  // Closes the window as the user would; the settings are stored at once.
  void closeWindow();
  template <typename Widget>
  Widget* ctl(const char* name) const {
    auto* widget = control<Widget>(*window_, name);
    if (widget == nullptr) qFatal("no control named %s", name);
    return widget;
  }
  // Replaces the field's text by typing, as a user would.
  void type(const char* field, const QString& text) const;
  QString textOf(const char* field) const { return ctl<QLineEdit>(field)->text(); }
  std::optional<std::string> stored(const char* name) const {
    return pelto::ui::IniSettingsStore(sandbox_->settingsFile()).read(name);
  }

  std::unique_ptr<pelto::window::test::SettingsSandbox> sandbox_;
  std::unique_ptr<MainForm> window_;
  QString nextChoice_;
  QStringList chooserDirectories_;
  QStringList chooserFilters_;
};

void FormTest::init() {
  sandbox_ = std::make_unique<pelto::window::test::SettingsSandbox>();
  QVERIFY(sandbox_->isValid());
  nextChoice_.clear();
  chooserDirectories_.clear();
  chooserFilters_.clear();
}

void FormTest::cleanup() {
  window_.reset();
  sandbox_.reset();
}

MainForm& FormTest::open(const pelto::ui::NumberLocale& locale) {
  MainFormOptions options;
  options.locale = locale;
  options.chooseFile = [this](QWidget*, const QString& directory, const QString& filter) {
    chooserDirectories_ << directory;
    chooserFilters_ << filter;
    return nextChoice_;
  };
  options.chooseOutputFolder = [this](QWidget*, const QString&) { return nextChoice_; };
  window_.reset();
  window_ = std::make_unique<MainForm>(options);
  window_->show();
  return *window_;
}

void FormTest::closeWindow() {
  window_->close();
  QVERIFY(QFile::exists(QString::fromStdString(sandbox_->settingsFile())));
}

void FormTest::type(const char* field, const QString& text) const {
  QLineEdit* edit = ctl<QLineEdit>(field);
  edit->setFocus();
  edit->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(edit, text);
  }
  QCOMPARE(edit->text(), text);
}

void FormTest::startsWithTheBuiltInState() {
  MainForm& w = open();
  QCOMPARE(w.windowTitle(), QStringLiteral("PELTO2 700 Series Exporter 1.30"));
  QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
  QCOMPARE(w.minimumSize(), w.maximumSize());
  QCOMPARE(w.frameGeometry().width(), MainForm::kWideWidth);
  QCOMPARE(w.height(), MainForm::kClientHeight + w.menuBarHeight());
  QVERIFY(!w.windowIcon().isNull());
  QCOMPARE(w.font().family(), QStringLiteral("Segoe UI"));
  QCOMPARE(w.font().pointSizeF(), 9.0);
  QCOMPARE(ctl<QPushButton>("buttonProcess")->font().pointSizeF(), 9.75);
  QCOMPARE(ctl<QLabel>("labelSize")->font().pointSizeF(), 9.75);
  QCOMPARE(ctl<QLabel>("toolStripStatusLabel1")->font().pointSizeF(), 12.0);

  QCOMPARE(ctl<QComboBox>("ServeyTypeBox")->currentIndex(), -1);
  QCOMPARE(ctl<QComboBox>("CommentSymbol")->currentText(), QStringLiteral("# First Character"));
  QVERIFY(!ctl<QGroupBox>("groupBox2")->isEnabled());
  QCOMPARE(w.currentImageIndex(), -1);
  QVERIFY(ctl<QLabel>("pictureBox1")->pixmap().isNull());
  QVERIFY(ctl<QCheckBox>("starCheckBox")->isHidden());
  QVERIFY(ctl<QCheckBox>("starCheckBox")->isChecked());
  QVERIFY(ctl<QCheckBox>("debugBox")->isHidden());
  QVERIFY(ctl<QCheckBox>("InversionBox")->isChecked());
  QVERIFY(ctl<QGroupBox>("GroupInversion")->isVisible());
  QVERIFY(ctl<QGroupBox>("groupBox7")->isVisible());
  QVERIFY(ctl<QLabel>("labelNumLayersError")->isHidden());
  QVERIFY(ctl<QRadioButton>("RadioOrientHorizontal")->isChecked());
  QVERIFY(ctl<QPushButton>("radioNW")->isChecked());

  QPushButton* process = ctl<QPushButton>("buttonProcess");
  QVERIFY(!process->isEnabled());
  QCOMPARE(process->text(), QStringLiteral("Export Data"));
  QCOMPARE(ctl<QLabel>("toolStripStatusLabel1")->text(), QStringLiteral("No File Selected"));
  QCOMPARE(ctl<QLabel>("labelSize")->text(), QStringLiteral("0 KB"));
  QCOMPARE(textOf("textLLength"), QStringLiteral("10.000"));
  QCOMPARE(textOf("textBoxInitThickness"), QStringLiteral("2.0,2.0"));
  QCOMPARE(ctl<QLabel>("label8")->text(), QString::fromUtf8("Initial Resistivities (\u03A9m)"));

  const pelto::Settings& s = w.form().settings();
  QVERIFY(s.UI_GPSSurvey);
  QVERIFY(!s.UI_ExportAll);
  QCOMPARE(s.InversionData.NumLayers, 3);
}

void FormTest::surveyTypeSetsTheGridAndGpsOptions() {
  MainForm& w = open();
  QComboBox* survey = ctl<QComboBox>("ServeyTypeBox");
  QCheckBox* latLong = ctl<QCheckBox>("latBox1");
  QCheckBox* star = ctl<QCheckBox>("starCheckBox");
  latLong->click();
  QVERIFY(w.form().settings().OutputLatLong);

  survey->setCurrentIndex(2);
  QVERIFY(ctl<QGroupBox>("groupBox2")->isEnabled());
  QCOMPARE(w.currentImageIndex(), 0);
  QVERIFY(!latLong->isChecked());
  QVERIFY(!latLong->isEnabled());
  QVERIFY(!star->isEnabled());
  QVERIFY(!w.form().settings().OutputLatLong);
  QVERIFY(!w.form().settings().UI_GPSSurvey);
  QVERIFY(w.form().settings().UI_ExportAll);

  survey->setCurrentIndex(1);
  QVERIFY(!ctl<QGroupBox>("groupBox2")->isEnabled());
  QCOMPARE(w.currentImageIndex(), pelto::window::kGreyPattern);
  QVERIFY(latLong->isEnabled());
  QVERIFY(!latLong->isChecked());
  QVERIFY(star->isEnabled());
  QVERIFY(w.form().settings().UI_ExportAll);

  survey->setCurrentIndex(0);
  QVERIFY(w.form().settings().UI_GPSSurvey);
  QVERIFY(!w.form().settings().UI_ExportAll);
}

void FormTest::outputBoxesSetTheWidth() {
  MainForm& w = open();
  QCheckBox* exclude = ctl<QCheckBox>("checkBoxSupressEM");
  exclude->click();
  QVERIFY(w.form().settings().SupressEMData);
  const QPoint place = w.frameGeometry().topLeft();

  ctl<QCheckBox>("InversionBox")->click();
  QCOMPARE(w.frameGeometry().width(), MainForm::kNarrowWidth);
  QCOMPARE(w.height(), MainForm::kClientHeight + w.menuBarHeight());
  QCOMPARE(w.frameGeometry().topLeft(), place);
  QVERIFY(!ctl<QGroupBox>("GroupInversion")->isVisible());
  QVERIFY(!exclude->isChecked());
  QVERIFY(!exclude->isEnabled());
  QVERIFY(!w.form().settings().SupressEMData);

  ctl<QCheckBox>("CoductivityBox")->click();
  QCOMPARE(w.frameGeometry().width(), MainForm::kWideWidth);
  QVERIFY(ctl<QGroupBox>("groupBox5")->isVisible());
  QVERIFY(ctl<QGroupBox>("groupBox6")->isVisible());
  QVERIFY(!ctl<QGroupBox>("groupBox7")->isVisible());
  QVERIFY(exclude->isEnabled());
  QVERIFY(!exclude->isChecked());
}

void FormTest::pictureFollowsCornerDirectionAndWalk() {
  MainForm& w = open();
  ctl<QComboBox>("ServeyTypeBox")->setCurrentIndex(2);
  QTest::mouseClick(ctl<QPushButton>("radioSE"), Qt::LeftButton);
  QCOMPARE(w.currentImageIndex(), 3);
  ctl<QRadioButton>("radioVertical")->click();
  QCOMPARE(w.currentImageIndex(), 7);
  ctl<QRadioButton>("radioUnidirectional")->click();
  QCOMPARE(w.currentImageIndex(), 15);
  QCOMPARE(pelto::window::kPatternKeys[15], std::string_view("uv-se.bmp"));
  QCOMPARE(ctl<QLabel>("pictureBox1")->pixmap().toImage(), pelto::window::walkingPatternPicture(15).toImage());
  QCOMPARE(w.form().settings().LineData.StartCorner, 3);

  ctl<QComboBox>("ServeyTypeBox")->setCurrentIndex(0);
  QCOMPARE(w.currentImageIndex(), pelto::window::kGreyPattern);
}

void FormTest::patternPicturesAreAllDifferent() {
  std::vector<QImage> pictures;
  for (int i = 0; i < static_cast<int>(pelto::window::kPatternKeys.size()); ++i) {
    const QImage picture = pelto::window::walkingPatternPicture(i).toImage();
    QCOMPARE(picture.size(), pelto::window::kPatternSize);
    for (std::size_t j = 0; j < pictures.size(); ++j)
      QVERIFY2(picture != pictures[j], qPrintable(QStringLiteral("pictures %1 and %2 are equal").arg(i).arg(j)));
    pictures.push_back(picture);
  }
  // The GPS picture is grey throughout.
  const QImage& grey = pictures.back();
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) QVERIFY(grey.pixelColor(x, y).hslSaturation() < 16);
}

void FormTest::logoRevealsTheHiddenOptions() {
  MainForm& w = open();
  ctl<QCheckBox>("InversionBox")->click();
  for (int click = 0; click < 2; ++click) {
    QTest::mouseClick(ctl<QLabel>("pictureBox2"), Qt::LeftButton);
    QVERIFY(ctl<QCheckBox>("starCheckBox")->isVisible());
    QVERIFY(ctl<QCheckBox>("debugBox")->isVisible());
    QCOMPARE(w.frameGeometry().width(), MainForm::kNarrowWidth);
  }
  ctl<QCheckBox>("debugBox")->click();
  QVERIFY(w.form().settings().Packet_Debug);
}

void FormTest::controlsNeitherOverlapNorClip_data() {
  QTest::addColumn<int>("surveyType");
  QTest::addColumn<bool>("inversion");
  QTest::addColumn<bool>("conductivity");
  QTest::addColumn<bool>("revealed");
  for (const bool revealed : {false, true}) {
    const char* shown = revealed ? ", hidden options shown" : "";
    QTest::addRow("GPS, narrow%s", shown) << 0 << false << false << revealed;
    QTest::addRow("GPS, inversion%s", shown) << 0 << true << false << revealed;
    QTest::addRow("dead reckoning, conductivity%s", shown) << 2 << false << true << revealed;
    QTest::addRow("dead reckoning, narrow%s", shown) << 2 << false << false << revealed;
  }
}

void FormTest::controlsNeitherOverlapNorClip() {
  QFETCH(int, surveyType);
  QFETCH(bool, inversion);
  QFETCH(bool, conductivity);
  QFETCH(bool, revealed);
  MainForm& w = open();
  ctl<QComboBox>("ServeyTypeBox")->setCurrentIndex(surveyType);
  if (ctl<QCheckBox>("InversionBox")->isChecked() != inversion) ctl<QCheckBox>("InversionBox")->click();
  if (ctl<QCheckBox>("CoductivityBox")->isChecked() != conductivity) ctl<QCheckBox>("CoductivityBox")->click();
  if (revealed) QTest::mouseClick(ctl<QLabel>("pictureBox2"), Qt::LeftButton);
  QCOMPARE(ctl<QCheckBox>("starCheckBox")->isVisible(), revealed);
  QCOMPARE(w.frameGeometry().width(), inversion || conductivity ? MainForm::kWideWidth : MainForm::kNarrowWidth);
  const QStringList faults = layoutFaults(w);
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void FormTest::geologyBoxEnablesItsField() {
  MainForm& w = open();
  QCheckBox* geology = ctl<QCheckBox>("GeologyBox");
  QLineEdit* field = ctl<QLineEdit>("textBoxGeology");
  QVERIFY(!field->isEnabled());
  geology->click();
  QVERIFY(field->isEnabled());
  QVERIFY(ctl<QLabel>("labelGeology")->isEnabled());
  type("textBoxGeology", QStringLiteral("abc"));
  QVERIFY(shownRed(field, QPalette::Text));
  geology->click();
  QVERIFY(!field->isEnabled());
  QVERIFY(!ctl<QLabel>("labelGeology")->isEnabled());
  QCOMPARE(field->text(), QStringLiteral("abc"));
  QVERIFY(!w.form().settings().FilterGeology);
}

void FormTest::fieldErrorsShowInRed() {
  MainForm& w = open();
  ctl<QComboBox>("ServeyTypeBox")->setCurrentIndex(2);
  type("textLLength", QStringLiteral("abc"));
  QVERIFY(shownRed(ctl<QLineEdit>("textLLength"), QPalette::Text));
  QCOMPARE(w.form().settings().LineData.LineLength, 0.0);
  type("textLLength", QStringLiteral("12.5"));
  QVERIFY(!shownRed(ctl<QLineEdit>("textLLength"), QPalette::Text));
  QCOMPARE(w.form().settings().LineData.LineLength, 12.5);

  for (const QString& bad : {QStringLiteral("0"), QStringLiteral("11"), QStringLiteral("x"), QString()}) {
    type("textBoxNumberLayer", bad);
    QVERIFY2(ctl<QLabel>("labelNumLayersError")->isVisible(), qPrintable(bad));
    QCOMPARE(ctl<QLabel>("labelNumLayersError")->text(), QStringLiteral("Integer Only"));
    QVERIFY(shownRed(ctl<QLabel>("label7"), QPalette::WindowText));
    // The lists keep what the user typed, marked until the count is valid again.
    // (typing "11" passes through a valid "1", which rebuilds them for one layer).
    QVERIFY(!textOf("textBoxInitResistivities").isEmpty());
    QVERIFY(!textOf("textBoxWeightResistivities").isEmpty());
    for (const char* label : {"label8", "label9", "label10", "label11"})
      QVERIFY2(shownRed(ctl<QLabel>(label), QPalette::WindowText), label);
  }
  // The lists come back from the values the model still holds.
  type("textBoxNumberLayer", QStringLiteral("3"));
  QVERIFY(!ctl<QLabel>("labelNumLayersError")->isVisible());
  QVERIFY(!shownRed(ctl<QLabel>("label7"), QPalette::WindowText));
  QCOMPARE(textOf("textBoxInitResistivities"), QStringLiteral("10.0,10.0,10.0"));
  QCOMPARE(textOf("textBoxWeightThickness"), QStringLiteral("1.0,1.0"));

  type("textBoxInitResistivities", QStringLiteral("10,x,20"));
  QVERIFY(shownRed(ctl<QLabel>("label8"), QPalette::WindowText));
  QVERIFY(!shownRed(ctl<QLabel>("label9"), QPalette::WindowText));
}

void FormTest::layerCountRebuildsTheLists() {
  MainForm& w = open();
  type("textBoxNumberLayer", QStringLiteral("4"));
  QCOMPARE(textOf("textBoxInitResistivities"), QStringLiteral("10.0,10.0,10.0,10.0"));
  QCOMPARE(textOf("textBoxInitThickness"), QStringLiteral("2.0,2.0,2.0"));
  QCOMPARE(textOf("textBoxWeightResistivities"), QStringLiteral("1.0,1.0,1.0,1.0"));
  QCOMPARE(textOf("textBoxWeightThickness"), QStringLiteral("1.0,1.0,1.0"));

  type("textBoxInitResistivities", QStringLiteral("12.34,10,10,10"));
  type("textBoxNumberLayer", QStringLiteral("1"));
  QCOMPARE(textOf("textBoxInitResistivities"), QStringLiteral("12.3"));
  QCOMPARE(textOf("textBoxInitThickness"), QString());
  QCOMPARE(textOf("textBoxWeightResistivities"), QStringLiteral("1.0"));
  QCOMPARE(textOf("textBoxWeightThickness"), QString());
  for (const char* label : {"label7", "label8", "label9", "label10", "label11"})
    QVERIFY2(!shownRed(ctl<QLabel>(label), QPalette::WindowText), label);
  QCOMPARE(w.form().settings().InversionData.NumLayers, 1);
  QCOMPARE(w.form().settings().InversionData.InitResist[0], 12.3);
}

void FormTest::openDialogShowsTheRecording() {
  QTemporaryDir folder;
  const QString recording = QDir(folder.path()).filePath(QStringLiteral("empty.vnb"));
  QVERIFY(QFile(recording).open(QIODevice::WriteOnly));

  MainForm& w = open();
  nextChoice_ = recording;
  ctl<QPushButton>("buttonFileOpen")->click();
  QCOMPARE(chooserDirectories_.value(0), QDir::toNativeSeparators(QDir::homePath() + QLatin1Char('/')));
  QVERIFY(chooserFilters_.value(0).startsWith(QStringLiteral("Vantrel Binary (*.vnb);;All files (")));
  QCOMPARE(ctl<QLabel>("labelSize")->text(), QStringLiteral(" size:0 KB"));
  QVERIFY(ctl<QPushButton>("buttonProcess")->isEnabled());
  QCOMPARE(textOf("TextBoxFile"), QDir::toNativeSeparators(recording));
  QCOMPARE(ctl<QLabel>("toolStripStatusLabel1")->text(), QStringLiteral("Ready to Export"));
  const QString folderText = QDir::toNativeSeparators(folder.path() + QLatin1Char('/'));
  QCOMPARE(QString::fromStdString(w.workingDirectory()), folderText);

  // Cancelling the next choice drops the recording; the dialog starts in its folder.
  nextChoice_.clear();
  ctl<QPushButton>("buttonFileOpen")->click();
  QCOMPARE(chooserDirectories_.value(1), folderText);
  QCOMPARE(ctl<QLabel>("labelSize")->text(), QStringLiteral("0 KB"));
  QVERIFY(!ctl<QPushButton>("buttonProcess")->isEnabled());
  QCOMPARE(textOf("TextBoxFile"), QString());
  QCOMPARE(ctl<QLabel>("toolStripStatusLabel1")->text(), QStringLiteral("No File Selected"));

  // A file that cannot be read counts as no choice.
  nextChoice_ = QDir(folder.path()).filePath(QStringLiteral("missing.vnb"));
  ctl<QPushButton>("buttonFileOpen")->click();
  QVERIFY(!ctl<QPushButton>("buttonProcess")->isEnabled());

  closeWindow();
  QCOMPARE(stored("Directory").value_or(""), folderText.toStdString());
}

void FormTest::sizeTextRoundsUp_data() {
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << qint64{0} << QStringLiteral("0 KB");
  QTest::newRow("1 byte") << qint64{1} << QStringLiteral("1 KB");
  QTest::newRow("1 KiB") << qint64{1024} << QStringLiteral("1 KB");
  QTest::newRow("1 KiB + 1") << qint64{1025} << QStringLiteral("2 KB");
  QTest::newRow("1 MiB") << qint64{1048576} << QStringLiteral("1024 KB");
  QTest::newRow("1 MiB + 1") << qint64{1048577} << QStringLiteral("2 MB");
  QTest::newRow("12 MiB") << qint64{12} * 1048576 + 5 << QStringLiteral("13 MB");
}

void FormTest::sizeTextRoundsUp() {
  QFETCH(qint64, bytes);
  QFETCH(QString, text);
  QCOMPARE(pelto::window::sizeText(bytes), text);
}

void FormTest::exportIsRefusedByInvalidSettings() {
  QTemporaryDir folder;
  nextChoice_ = QDir(folder.path()).filePath(QStringLiteral("empty.vnb"));
  QVERIFY(QFile(nextChoice_).open(QIODevice::WriteOnly));
  MainForm& w = open();
  ctl<QPushButton>("buttonFileOpen")->click();
  QLabel* status = ctl<QLabel>("toolStripStatusLabel1");
  QPushButton* process = ctl<QPushButton>("buttonProcess");

  type("textBoxNumberLayer", QStringLiteral("0"));
  process->click();
  QCOMPARE(status->text(),
           QStringLiteral("Invalid Inversion Configuration - layer count '0': must be a whole number from 1 to 10"));
  QCOMPARE(process->text(), QStringLiteral("Export Data"));
  QVERIFY(!w.exportRunning());

  type("textBoxNumberLayer", QStringLiteral("3"));
  ctl<QComboBox>("ServeyTypeBox")->setCurrentIndex(2);
  type("textLLength", QStringLiteral("0"));
  type("textLSpacing", QStringLiteral("-1"));
  process->click();
  QCOMPARE(status->text(), QStringLiteral("Invalid Configuration - line length '0': must be above 0; line spacing "
                                          "'-1': must be above 0"));
  QVERIFY(shownRed(ctl<QLineEdit>("textLSpacing"), QPalette::Text));
  QVERIFY(shownRed(ctl<QLineEdit>("textLLength"), QPalette::Text));
  QVERIFY(!w.exportRunning());

  // With the filter on, an unreadable window size is marked when the export is asked for.
  type("textLLength", QStringLiteral("10"));
  type("textLSpacing", QStringLiteral("1"));
  ctl<QCheckBox>("GeologyBox")->click();
  type("textBoxGeology", QStringLiteral("abc"));
  process->click();
  QCOMPARE(status->text(), QStringLiteral("Invalid Configuration - geology window 'abc': not a whole number"));
  QVERIFY(shownRed(ctl<QLineEdit>("textBoxGeology"), QPalette::Text));
  QVERIFY(!w.exportRunning());
  ctl<QCheckBox>("GeologyBox")->click();

  // A list says how many values it needs and what range they take.
  type("textBoxInitResistivities", QStringLiteral("10,20"));
  process->click();
  QCOMPARE(status->text(),
           QStringLiteral("Invalid Inversion Configuration - initial resistivities '10,20': 3 values needed, 2 given"));
  type("textBoxInitResistivities", QStringLiteral("10,20,30"));
  type("textBoxWeightThickness", QStringLiteral("1,-0.5"));
  QVERIFY(shownRed(ctl<QLabel>("label11"), QPalette::WindowText));
  process->click();
  QCOMPARE(status->text(), QStringLiteral("Invalid Inversion Configuration - thickness weights '1,-0.5': each must "
                                          "be 0 or above, not -0.5"));
  QVERIFY(!w.exportRunning());
}

// Under a locale that writes a comma the window shows its numbers with one, reads a point as
// well (what users of other locales type), and refuses a text that groups digits, naming the
// field and the text.
void FormTest::commaLocaleReadsAPointAndRefusesGrouping() {
  QTemporaryDir folder;
  nextChoice_ = QDir(folder.path()).filePath(QStringLiteral("empty.vnb"));
  QVERIFY(QFile(nextChoice_).open(QIODevice::WriteOnly));
  MainForm& w = open(pelto::ui::NumberLocale{","});
  ctl<QPushButton>("buttonFileOpen")->click();
  QCOMPARE(textOf("textBoxCoilSep"), QStringLiteral("1,66"));
  QCOMPARE(textOf("textLLength"), QStringLiteral("10,000"));

  type("textBoxCoilSep", QStringLiteral("1.66"));
  QVERIFY(!shownRed(ctl<QLineEdit>("textBoxCoilSep"), QPalette::Text));
  QCOMPARE(w.form().settings().InversionData.CoilSep, 1.66);
  type("textBoxCoilHeight", QStringLiteral("0,5"));
  QCOMPARE(w.form().settings().InversionData.CoilHeight, 0.5);

  type("textBoxCoilSep", QStringLiteral("1.000,5"));
  QVERIFY(shownRed(ctl<QLineEdit>("textBoxCoilSep"), QPalette::Text));
  ctl<QPushButton>("buttonProcess")->click();
  QCOMPARE(ctl<QLabel>("toolStripStatusLabel1")->text(),
           QStringLiteral("Invalid Configuration - coil separation '1.000,5': not a number (one decimal point or "
                          "comma, no digit grouping)"));
  QVERIFY(!w.exportRunning());
}

void FormTest::freshStartStoresTheDefaults() {
  open();
  closeWindow();
  QCOMPARE(stored("Config").value_or(""), std::string("1928"));
  QCOMPARE(stored("GeoFilt").value_or(""), std::string("20"));
  QCOMPARE(stored("InitResist").value_or(""), std::string("10.0,10.0,10.0"));
  QCOMPARE(stored("NumLayers").value_or(""), std::string("3"));
  QCOMPARE(stored("LLength").value_or(""), std::string("10.000"));
  QCOMPARE(stored("Directory").value_or(""),
           QDir::toNativeSeparators(QDir::homePath() + QLatin1Char('/')).toStdString());
}

void FormTest::settingsSurviveARestart() {
  MainForm& first = open();
  ctl<QComboBox>("ServeyTypeBox")->setCurrentIndex(2);
  QTest::mouseClick(ctl<QPushButton>("radioSE"), Qt::LeftButton);
  ctl<QRadioButton>("radioVertical")->click();
  ctl<QRadioButton>("radioUnidirectional")->click();
  type("textLLength", QStringLiteral("25.5"));
  ctl<QComboBox>("ServeyTypeBox")->setCurrentIndex(1);
  ctl<QCheckBox>("latBox1")->click();
  ctl<QCheckBox>("CoductivityBox")->click();
  ctl<QCheckBox>("checkBoxSupressEM")->click();
  ctl<QCheckBox>("GeologyBox")->click();
  type("textBoxGeology", QStringLiteral("30"));
  ctl<QRadioButton>("RadioOrientVertical")->click();
  ctl<QRadioButton>("radioButtonPrevious")->click();
  ctl<QComboBox>("CommentSymbol")->setCurrentIndex(2);
  type("textBoxNumberLayer", QStringLiteral("4"));
  QTest::mouseClick(ctl<QLabel>("pictureBox2"), Qt::LeftButton);
  ctl<QCheckBox>("starCheckBox")->click();
  const std::uint32_t word = first.form().configWord();
  closeWindow();

  MainForm& second = open();
  QCOMPARE(second.form().configWord(), word);
  QCOMPARE(ctl<QComboBox>("ServeyTypeBox")->currentIndex(), 1);
  QVERIFY(ctl<QCheckBox>("latBox1")->isChecked());
  QVERIFY(ctl<QCheckBox>("CoductivityBox")->isChecked());
  QVERIFY(ctl<QCheckBox>("InversionBox")->isChecked());
  QVERIFY(ctl<QCheckBox>("checkBoxSupressEM")->isChecked());
  QVERIFY(ctl<QCheckBox>("GeologyBox")->isChecked());
  QVERIFY(ctl<QLineEdit>("textBoxGeology")->isEnabled());
  QCOMPARE(textOf("textBoxGeology"), QStringLiteral("30"));
  QVERIFY(ctl<QRadioButton>("radioVertical")->isChecked());
  QVERIFY(ctl<QRadioButton>("radioUnidirectional")->isChecked());
  QVERIFY(ctl<QRadioButton>("RadioOrientVertical")->isChecked());
  QVERIFY(ctl<QRadioButton>("radioButtonPrevious")->isChecked());
  QCOMPARE(ctl<QComboBox>("CommentSymbol")->currentIndex(), 2);
  QCOMPARE(textOf("textLLength"), QStringLiteral("25.5"));
  QCOMPARE(textOf("textBoxNumberLayer"), QStringLiteral("4"));
  QCOMPARE(textOf("textBoxInitThickness"), QStringLiteral("2.0,2.0,2.0"));
  QCOMPARE(second.form().settings().InversionData.NumLayers, 4);
  QCOMPARE(second.form().settings().LineData.LineLength, 25.5);
  QCOMPARE(second.currentImageIndex(), pelto::window::kGreyPattern);
  // Neither the start corner nor the hidden options are kept.
  QVERIFY(ctl<QPushButton>("radioNW")->isChecked());
  QCOMPARE(second.form().settings().LineData.StartCorner, 0);
  QVERIFY(ctl<QCheckBox>("starCheckBox")->isChecked());
  QVERIFY(ctl<QCheckBox>("starCheckBox")->isHidden());
}

void FormTest::storedWordEdgeCases_data() {
  QTest::addColumn<QString>("config");
  QTest::addColumn<int>("survey");
  QTest::addColumn<int>("infoLine");
  QTest::addColumn<bool>("excludeEm");
  QTest::addColumn<bool>("horizontalCoil");
  QTest::addColumn<int>("width");
  QTest::newRow("not a number") << QStringLiteral("abc") << -1 << 0 << false << true << MainForm::kWideWidth;
  QTest::newRow("survey bits 3") << QStringLiteral("1931") << 0 << 0 << false << true << MainForm::kWideWidth;
  QTest::newRow("info line 3") << QString::number(1928 | (3 << 14)) << 0 << 0 << false << true << MainForm::kWideWidth;
  QTest::newRow("exclude EM without outputs")
      << QString::number(1928 - 8 + 64) << 0 << 0 << false << true << MainForm::kNarrowWidth;
  QTest::newRow("exclude EM with inversion")
      << QString::number(1928 + 64) << 0 << 0 << true << true << MainForm::kWideWidth;
  QTest::newRow("vertical coil") << QString::number(1928 - 512) << 0 << 0 << false << false << MainForm::kWideWidth;
  QTest::newRow("dead reckoning, no info line")
      << QString::number(1928 + 2 + (2 << 14)) << 2 << 2 << false << true << MainForm::kWideWidth;
}

void FormTest::storedWordEdgeCases() {
  QFETCH(QString, config);
  QFETCH(int, survey);
  QFETCH(int, infoLine);
  QFETCH(bool, excludeEm);
  QFETCH(bool, horizontalCoil);
  QFETCH(int, width);
  {
    // Written the way the command line's store writes, read back through QSettings.
    pelto::ui::IniSettingsStore store(sandbox_->settingsFile());
    store.write("Config", config.toStdString());
    QVERIFY(store.commit());
  }
  MainForm& w = open();
  QCOMPARE(ctl<QComboBox>("ServeyTypeBox")->currentIndex(), survey);
  QCOMPARE(w.currentImageIndex(), survey < 0 ? -1 : survey == 2 ? 0 : pelto::window::kGreyPattern);
  QCOMPARE(ctl<QComboBox>("CommentSymbol")->currentIndex(), infoLine);
  QCOMPARE(ctl<QCheckBox>("checkBoxSupressEM")->isChecked(), excludeEm);
  QCOMPARE(w.form().settings().SupressEMData, excludeEm);
  QCOMPARE(ctl<QRadioButton>("RadioOrientHorizontal")->isChecked(), horizontalCoil);
  QCOMPARE(ctl<QRadioButton>("RadioOrientVertical")->isChecked(), !horizontalCoil);
  QCOMPARE(w.form().settings().InversionData.HorizontalCoil != 0, horizontalCoil);
  QCOMPARE(w.frameGeometry().width(), width);
}

// The menu bar spans the window's top; below it every control is where the window had it
// before there was a menu, so the window is taller by the menu's height and nothing else.
void FormTest::menuBarSitsAboveTheControlsAsTheyWere() {
  MainForm& w = open();
  QMenuBar* bar = ctl<QMenuBar>("menuBar");
  const int top = w.menuBarHeight();
  QVERIFY(top >= bar->sizeHint().height());
  QCOMPARE(bar->geometry(), QRect(0, 0, w.width(), top));
  const struct {
    const char* name;
    QRect place;  // in the client area below the menu
  } controls[] = {
      {"pictureBox2", {11, 27, 76, 47}},       {"ServeyTypeBox", {182, 12, 135, 23}},
      {"groupBox1", {98, 41, 276, 117}},       {"groupBox2", {13, 164, 361, 281}},
      {"buttonFileOpen", {11, 453, 92, 31}},   {"buttonProcess", {145, 453, 95, 31}},
      {"buttonExit", {282, 453, 90, 31}},      {"TextBoxFile", {11, 488, 361, 23}},
      {"GroupInversion", {381, 11, 351, 508}}, {"statusStrip1", {0, 532, w.width(), 26}},
  };
  for (const auto& c : controls) QCOMPARE(ctl<QWidget>(c.name)->geometry().translated(0, -top), c.place);
  // Nothing but the menu bar lies in its band.
  for (QObject* child : w.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || widget == bar || widget->isWindow()) continue;
    QVERIFY2(widget->y() >= top, qPrintable(widget->objectName()));
  }

  QMenu* outputs = ctl<QMenu>("menuOutputs");
  QCOMPARE(outputs->title(), QStringLiteral("&Outputs"));
  QAction* geoPackage = outputs->findChild<QAction*>(QStringLiteral("actionGeoPackage"));
  QVERIFY(geoPackage != nullptr);
  QVERIFY(outputs->actions().contains(geoPackage));
  QCOMPARE(geoPackage->text(), QStringLiteral("GeoPackage (.gpkg)"));
  QVERIFY(geoPackage->isCheckable());
  QVERIFY(!geoPackage->isChecked());
#ifdef PELTO_WITH_GEOPACKAGE
  QVERIFY(geoPackage->isEnabled());
#else
  QVERIFY(!geoPackage->isEnabled());
  QVERIFY(geoPackage->toolTip().contains(QStringLiteral("no GeoPackage support")));
#endif
}

// The GeoPackage choice is kept per user under a name of its own: the configuration word
// stays the same, and the next start shows the choice again.
void FormTest::geoPackageChoiceIsStoredBesideTheSettings() {
#ifdef PELTO_WITH_GEOPACKAGE
  MainForm& first = open();
  first.findChild<QAction*>(QStringLiteral("actionGeoPackage"))->trigger();
  QVERIFY(first.outputs().chosen("GeoPackage"));
  closeWindow();
#else
  {  // this build cannot choose it, but keeps what another build stored
    pelto::ui::IniSettingsStore store(sandbox_->settingsFile());
    store.write("GeoPackage", "1");
    QVERIFY(store.commit());
  }
  open();
  closeWindow();
#endif
  QCOMPARE(stored("GeoPackage").value_or(""), std::string("1"));
  QCOMPARE(stored("Config").value_or(""), std::string("1928"));
  MainForm& second = open();
  QVERIFY(second.outputs().chosen("GeoPackage"));
  QVERIFY(second.findChild<QAction*>(QStringLiteral("actionGeoPackage"))->isChecked());
#ifdef PELTO_WITH_GEOPACKAGE
  second.findChild<QAction*>(QStringLiteral("actionGeoPackage"))->trigger();
  closeWindow();
  QCOMPARE(stored("GeoPackage").value_or(""), std::string("0"));
#endif
}

// The magnetic-ground option is the settings model's, kept under its own name beside the
// configuration word; it is there only while the inversion is on.
void FormTest::magneticGroundIsAnInversionOptionKeptPerUser() {
  MainForm& first = open();
  QAction* magnetic = first.findChild<QAction*>(QStringLiteral("actionMagneticGround"));
  QVERIFY(magnetic != nullptr);
  QVERIFY(ctl<QMenu>("menuInversion")->actions().contains(magnetic));
  QVERIFY(!magnetic->isChecked());
  QVERIFY(magnetic->isEnabled());
  magnetic->trigger();
  QVERIFY(first.form().fitSusceptibility());
  ctl<QCheckBox>("InversionBox")->click();
  QVERIFY(!magnetic->isEnabled());
  ctl<QCheckBox>("InversionBox")->click();
  QVERIFY(magnetic->isEnabled());
  closeWindow();
  QCOMPARE(stored("FitSusc").value_or(""), std::string("1"));
  QCOMPARE(stored("Config").value_or(""), std::string("1928"));
  MainForm& second = open();
  QVERIFY(second.findChild<QAction*>(QStringLiteral("actionMagneticGround"))->isChecked());
  QVERIFY(second.form().settings().InversionData.FitSusceptibility != 0);
}

// The antenna's offset and the latency are asked for in the GPS menu's dialog, in the user's
// locale with a point or a comma, a grouped number refused and named; they are kept per user.
void FormTest::antennaAndLatencyAreAGpsOptionKeptPerUser() {
  MainForm& first = open(pelto::ui::NumberLocale{","});
  QAction* antenna = first.findChild<QAction*>(QStringLiteral("actionAntenna"));
  QVERIFY(antenna != nullptr);
  QVERIFY(ctl<QMenu>("menuGps")->actions().contains(antenna));
  antenna->trigger();
  auto* dialog = first.findChild<pelto::window::AntennaDialog*>(QStringLiteral("AntennaDialog"));
  QVERIFY(dialog != nullptr);
  QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("AntennaAlong"))->text(), QStringLiteral("0"));
  dialog->findChild<QLineEdit*>(QStringLiteral("AntennaAlong"))->setText(QStringLiteral("-1,5"));
  dialog->findChild<QLineEdit*>(QStringLiteral("AntennaAcross"))->setText(QStringLiteral("1.000,5"));
  dialog->findChild<QLineEdit*>(QStringLiteral("GpsLatency"))->setText(QStringLiteral("0.25"));
  QVERIFY(!dialog->apply());
  QVERIFY(
      dialog->findChild<QLabel*>(QStringLiteral("AntennaFault"))->text().contains(QStringLiteral("Right '1.000,5'")));
  QCOMPARE(first.form().settings().Antenna.along, 0.0);
  dialog->findChild<QLineEdit*>(QStringLiteral("AntennaAcross"))->setText(QStringLiteral("0,3"));
  QVERIFY(dialog->apply());
  QCOMPARE(first.form().settings().Antenna.along, -1.5);
  QCOMPARE(first.form().settings().Antenna.across, 0.3);
  QCOMPARE(first.form().settings().Antenna.latency, 0.25);
  dialog->findChild<QCheckBox*>(QStringLiteral("GpsLatencyAuto"))->setChecked(true);
  QVERIFY(dialog->apply());
  QVERIFY(first.form().settings().GpsLatencyAuto);
  dialog->close();
  closeWindow();
  QCOMPARE(stored("AntennaAlong").value_or(""), std::string("-1.5"));
  QCOMPARE(stored("AntennaAcross").value_or(""), std::string("0.3"));
  QCOMPARE(stored("GpsLatency").value_or(""), std::string("auto"));
  MainForm& second = open();
  QCOMPARE(second.form().settings().Antenna.along, -1.5);
  QVERIFY(second.form().settings().GpsLatencyAuto);
}

// The conductivity method is one of two entries of its menu, the settings model's choice, kept
// under its own name beside the configuration word; it is there only while conductivity is on.
void FormTest::conductivityMethodIsAConductivityOptionKeptPerUser() {
  MainForm& first = open();
  QMenu* menu = ctl<QMenu>("menuConductivity");
  QAction* instrument = first.findChild<QAction*>(QStringLiteral("actionInstrumentMethod"));
  QAction* halfSpace = first.findChild<QAction*>(QStringLiteral("actionHalfSpaceMethod"));
  QVERIFY(instrument != nullptr && halfSpace != nullptr);
  QCOMPARE(menu->actions(), (QList<QAction*>{instrument, halfSpace}));
  QVERIFY(instrument->isChecked());
  QVERIFY(!halfSpace->isEnabled());
  ctl<QCheckBox>("CoductivityBox")->click();
  QVERIFY(halfSpace->isEnabled());
  halfSpace->trigger();
  QVERIFY(!instrument->isChecked());
  QCOMPARE(first.form().conductivityMethod(), pelto::TacMethod::HalfSpace);
  closeWindow();
  QCOMPARE(stored("CondMethod").value_or(""), std::string("half-space"));
  QCOMPARE(stored("Config").value_or(""), std::string("1944"));  // the conductivity switch alone
  MainForm& second = open();
  QVERIFY(second.findChild<QAction*>(QStringLiteral("actionHalfSpaceMethod"))->isChecked());
  QCOMPARE(second.form().settings().ConductivityMethod, pelto::TacMethod::HalfSpace);
  second.findChild<QAction*>(QStringLiteral("actionInstrumentMethod"))->trigger();
  closeWindow();
  QCOMPARE(stored("CondMethod").value_or(""), std::string("instrument"));
}

// The drift correction is one of three entries of its menu, with the line levelling beside it,
// kept per user under the command line's words.
void FormTest::driftCorrectionIsChosenFromItsMenuAndKeptPerUser() {
  MainForm& first = open();
  QAction* none = first.findChild<QAction*>(QStringLiteral("actionDriftNone"));
  QAction* crossover = first.findChild<QAction*>(QStringLiteral("actionDriftCrossover"));
  QAction* level = first.findChild<QAction*>(QStringLiteral("actionLevelLines"));
  QVERIFY(none != nullptr && crossover != nullptr && level != nullptr);
  QVERIFY(none->isChecked());
  QVERIFY(!level->isChecked());
  crossover->trigger();
  level->trigger();
  QVERIFY(!none->isChecked());
  closeWindow();
  QCOMPARE(stored("Drift").value_or(""), std::string("crossover"));
  QCOMPARE(stored("LevelLines").value_or(""), std::string("1"));
  MainForm& second = open();
  QVERIFY(second.findChild<QAction*>(QStringLiteral("actionDriftCrossover"))->isChecked());
  QVERIFY(second.findChild<QAction*>(QStringLiteral("actionLevelLines"))->isChecked());
  second.findChild<QAction*>(QStringLiteral("actionDriftNone"))->trigger();
  closeWindow();
  QCOMPARE(stored("Drift").value_or(""), std::string("none"));
}

// The outputs' folder is the Outputs menu's choice, kept per user under its own name; beside
// the recording is the default and a choice of its own; a cancelled dialog changes nothing.
void FormTest::outputFolderIsChosenFromTheMenuAndKeptPerUser() {
  QTemporaryDir folder;
  const QString chosen = QDir::toNativeSeparators(folder.path());
  MainForm& first = open();
  QAction* pick = first.findChild<QAction*>(QStringLiteral("actionOutputFolder"));
  QAction* beside = first.findChild<QAction*>(QStringLiteral("actionBesideRecording"));
  QVERIFY(pick != nullptr && beside != nullptr);
  QVERIFY(ctl<QMenu>("menuOutputs")->actions().contains(pick));
  QVERIFY(beside->isChecked());
  QVERIFY(first.form().settings().OutputDirectory.empty());
  nextChoice_ = folder.path();
  pick->trigger();
  QCOMPARE(QString::fromStdString(first.form().settings().OutputDirectory), chosen);
  QVERIFY(!beside->isChecked());
  nextChoice_.clear();  // cancelled
  pick->trigger();
  QCOMPARE(QString::fromStdString(first.form().settings().OutputDirectory), chosen);
  closeWindow();
  QCOMPARE(QString::fromStdString(stored("OutputDirectory").value_or("")), chosen);
  QCOMPARE(stored("Config").value_or(""), std::string("1928"));

  MainForm& second = open();
  QCOMPARE(QString::fromStdString(second.form().settings().OutputDirectory), chosen);
  QVERIFY(second.findChild<QAction*>(QStringLiteral("actionOutputFolder"))->text().contains(chosen));
  second.findChild<QAction*>(QStringLiteral("actionBesideRecording"))->trigger();
  QVERIFY(second.form().settings().OutputDirectory.empty());
  QVERIFY(second.findChild<QAction*>(QStringLiteral("actionBesideRecording"))->isChecked());
  closeWindow();
  QCOMPARE(stored("OutputDirectory").value_or("unset"), std::string());
}

QTEST_MAIN(FormTest)
#include "MainFormTest.moc"
