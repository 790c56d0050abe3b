// The user's number conventions from Windows' regional settings.

#include "ui/NumberParse.h"

#include "io/Utf16Windows.h"

namespace pelto::ui {

namespace {

// One text of a locale's conventions, as UTF-8; nullopt when Windows has none.
std::optional<std::string> localeText(const wchar_t* locale, LCTYPE what) {
  wchar_t buffer[LOCALE_NAME_MAX_LENGTH]{};
  const int length = ::GetLocaleInfoEx(locale, what, buffer, LOCALE_NAME_MAX_LENGTH);
  if (length <= 0) return std::nullopt;
  return io::narrow(std::wstring_view(buffer, static_cast<std::size_t>(length - 1)));
}

NumberLocale conventionsOf(const wchar_t* locale) {
  NumberLocale result = NumberLocale::c();
  const std::optional<std::string> point = localeText(locale, LOCALE_SDECIMAL);
  if (!point || point->empty()) return result;
  result.decimalSeparator = *point;
  return result;
}

}  // namespace

// A POSIX name ("de_DE.UTF-8", "fi_FI@euro") is read as the Windows name of its language and
// region ("de-DE"); "C" and "POSIX" are the C conventions.
NumberLocale numberLocaleNamed(const std::string& name) {
  std::string tag = name.substr(0, name.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return NumberLocale::c();
  for (char& c : tag)
    if (c == '_') c = '-';
  const std::wstring wide = io::widen(tag);
  if (::IsValidLocaleName(wide.c_str()) == 0) return NumberLocale::c();
  return conventionsOf(wide.c_str());
}

// The conventions the user chose in the regional settings, as the window reads them.
NumberLocale userNumberLocaleFromEnvironment() { return conventionsOf(LOCALE_NAME_USER_DEFAULT); }

}  // namespace pelto::ui
