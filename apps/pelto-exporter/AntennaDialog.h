#pragma once
// The GPS antenna's offset from the sensor and the fixes' latency, asked for in a dialog of
// the GPS menu: numbers in the user's locale, read with a point or a comma.

#include <QDialog>

#include "ui/NumberParse.h"
#include "ui/Settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace pelto::window {

class AntennaDialog final : public QDialog {
  Q_OBJECT

public:
  AntennaDialog(QWidget* parent, Settings& settings, ui::NumberLocale locale);

  // Reads the fields into the settings; a field that does not read is marked and named in
  // the dialog, and nothing changes.
  bool apply();

private:
  Settings& settings_;
  ui::NumberLocale locale_;
  QLineEdit* along_ = nullptr;
  QLineEdit* across_ = nullptr;
  QLineEdit* latency_ = nullptr;
  QCheckBox* estimate_ = nullptr;
  QLabel* fault_ = nullptr;
};

}  // namespace pelto::window
