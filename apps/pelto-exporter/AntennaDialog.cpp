#include "pelto-exporter/AntennaDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/PositionSettings.h"

namespace pelto::window {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLineEdit* field(QWidget* parent, const char* name, const std::string& text) {
  auto* edit = new QLineEdit(qs(text), parent);
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

}  // namespace

AntennaDialog::AntennaDialog(QWidget* parent, Settings& settings, ui::NumberLocale locale)
    : QDialog(parent), settings_(settings), locale_(std::move(locale)) {
  setObjectName(QStringLiteral("AntennaDialog"));
  setWindowTitle(QStringLiteral("GPS Antenna and Latency"));
  along_ = field(this, "AntennaAlong", ui::decimalText(settings.Antenna.along, locale_));
  across_ = field(this, "AntennaAcross", ui::decimalText(settings.Antenna.across, locale_));
  latency_ = field(this, "GpsLatency", ui::decimalText(settings.Antenna.latency, locale_));
  estimate_ = new QCheckBox(QStringLiteral("Estimate from lines walked both ways"), this);
  estimate_->setObjectName(QStringLiteral("GpsLatencyAuto"));
  estimate_->setChecked(settings.GpsLatencyAuto);
  latency_->setEnabled(!settings.GpsLatencyAuto);
  connect(estimate_, &QCheckBox::toggled, latency_, [this](bool on) { latency_->setEnabled(!on); });
  fault_ = new QLabel(this);
  fault_->setObjectName(QStringLiteral("AntennaFault"));
  fault_->setWordWrap(true);
  fault_->hide();

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Sensor ahead of the antenna (m)"), along_);
  form->addRow(QStringLiteral("Sensor right of the antenna (m)"), across_);
  form->addRow(QStringLiteral("Fix latency (s)"), latency_);
  form->addRow(QString(), estimate_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (apply()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(
      QStringLiteral("GPS surveys: where the sensor's centre is from the GPS antenna, along the direction walked "
                     "and to its right, and how late the instrument stamps each fix. An estimated latency takes "
                     "the offset as given."),
      this);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addLayout(form);
  layout->addWidget(fault_);
  layout->addWidget(buttons);
}

bool AntennaDialog::apply() {
  Settings read = settings_;
  std::string why;
  const auto check = [&](QLineEdit* edit, const char* name, const std::optional<std::string>& fault) {
    edit->setStyleSheet(fault ? QStringLiteral("background-color: #ffb0b0") : QString());
    if (fault && why.empty()) why = std::string(name) + " '" + edit->text().toStdString() + "': " + *fault;
  };
  check(along_, "Ahead", ui::parseOffsetMetres(along_->text().toStdString(), locale_, read.Antenna.along));
  check(across_, "Right", ui::parseOffsetMetres(across_->text().toStdString(), locale_, read.Antenna.across));
  if (estimate_->isChecked()) {
    read.GpsLatencyAuto = true;
    read.Antenna.latency = 0.0;
    latency_->setStyleSheet(QString());
  } else {
    check(latency_, "Latency", ui::parseGpsLatency(latency_->text().toStdString(), locale_, read));
  }
  fault_->setText(qs(why));
  fault_->setVisible(!why.empty());
  if (!why.empty()) return false;
  settings_.Antenna = read.Antenna;
  settings_.GpsLatencyAuto = read.GpsLatencyAuto;
  return true;
}

}  // namespace pelto::window
