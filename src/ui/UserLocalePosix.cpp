// The user's number conventions from the C library's locales.

#include "ui/NumberParse.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace pelto::ui {

NumberLocale numberLocaleNamed(const std::string& name) {
  NumberLocale result = NumberLocale::c();
  const locale_t loc = ::newlocale(LC_NUMERIC_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return result;
  const char* point = ::nl_langinfo_l(RADIXCHAR, loc);
  if (point != nullptr && *point != '\0') result.decimalSeparator = point;
  ::freelocale(loc);
  return result;
}

NumberLocale userNumberLocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return numberLocaleNamed(value);
  }
  return NumberLocale::c();
}

}  // namespace pelto::ui
