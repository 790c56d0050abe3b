/*
 * Stores named text settings in a QSettings object that the caller owns and must keep alive,
 * converting between UTF-8 and QString in both directions; a write counts as stored only after
 * commit() returns true.
 */
#include "pelto-exporter/QtSettingsStore.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace pelto::window {
namespace {

// The size is passed along because a string_view need not end in a null character.
QString qtText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::unique_ptr<QSettings> openUserSettings() {
#ifdef Q_OS_WIN
  return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\PeltoExporter"),
                                     QSettings::NativeFormat);
#else
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("PeltoExporter"),
                                     QStringLiteral("PeltoExporter"));
#endif
}

std::optional<std::string> QtSettingsStore::read(std::string_view name) const {
  const QVariant value = settings_.value(qtText(name));
  if (!value.isValid()) return std::nullopt;
  // An unquoted text with commas, typed into the file by hand, reads back as a list.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',').toStdString();
  if (!value.canConvert<QString>()) return std::nullopt;
  return value.toString().toStdString();
}

void QtSettingsStore::write(std::string_view name, std::string_view value) {
  settings_.setValue(qtText(name), qtText(value));
}

bool QtSettingsStore::commit() {
  settings_.sync();
  // sync() returns nothing, so the outcome comes from status(), which holds the first error this
  // QSettings object met.
  return settings_.status() == QSettings::NoError;
}

}  // namespace pelto::window
