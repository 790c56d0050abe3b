#pragma once
// Numbers typed into the settings fields. Parsing follows the conventions of a locale
// that the caller hands in (the window passes the user's, the command line the C
// locale); the implementation never consults the process-wide locale, which a GUI
// toolkit is free to change under us.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelto::ui {

// The separator is a string because some locales write it with a multi-byte character
// (the Arabic decimal separator in UTF-8, for instance).
struct NumberLocale {
  std::string decimalSeparator = ".";

  static NumberLocale c() { return {}; }
  // Numbers a script writes: a point.
  static NumberLocale script() { return {"."}; }
};

// The number conventions of the named locale ("de_DE.UTF-8"), as the C library knows them
// (Windows: as the locale of that language and region); the C locale's when it knows no such
// locale.
NumberLocale numberLocaleNamed(const std::string& name);
// The user's conventions: on POSIX the locale LC_ALL, LC_NUMERIC or LANG names, in that
// order; on Windows the regional settings.
NumberLocale userNumberLocaleFromEnvironment();

// The shortest text that reads back as value in locale (no grouping), e.g. "1,66".
std::string decimalText(double value, const NumberLocale& locale);

// A decimal number: blanks, optional sign, digits with at most one decimal separator (the
// locale's), optional exponent, blanks; never digit grouping. Empty text, anything else, or a
// magnitude beyond the largest double is an error (nullopt). A value too small for a double
// reads as zero of the same sign.
std::optional<double> parseDecimal(std::string_view text, const NumberLocale& locale);

// A number a person typed: as parseDecimal, but a point, a comma and the locale's own separator
// all count as the decimal separator, as people write whichever they are used to whatever the
// machine's locale ("1.66" and "1,66" are both 1.66). Digit grouping cannot be told from that,
// so a text with more than one separator ("1.000,5", "10,000.0") is an error.
std::optional<double> parseTypedDecimal(std::string_view text, const NumberLocale& locale);

// An integer: blanks, optional sign, decimal digits, blanks; within signed 32 bits.
std::optional<std::int32_t> parseInteger(std::string_view text);

// A value with exactly one digit after a '.', no padding: the value is first reduced to
// its nearest decimal of 15 significant digits, which is then rounded half away from
// zero (0.15 -> "0.2", 12.34 -> "12.3", 2.25 -> "2.3"). A result of zero has no sign.
std::string formatOneDecimal(double value);

}  // namespace pelto::ui
