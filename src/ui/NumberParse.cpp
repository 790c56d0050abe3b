/*
 * Reads numbers from text and writes them, with the separator passed in rather than taken from the
 * C locale. Both decimal readers share parseWith, which checks the syntax itself, rebuilds the
 * number in one plain notation and leaves the conversion to from_chars. Text that is not wholly a
 * number gives no value, apart from blanks around it.
 */
#include "ui/NumberParse.h"

#include "text/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <system_error>

namespace pelto::ui {
namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The position may equal the length of s, but not exceed it, or substr throws. An empty separator
// never matches.
bool startsWith(std::string_view s, std::size_t at, std::string_view what) {
  return !what.empty() && s.substr(at, what.size()) == what;
}

// The number with any one of separators as its decimal separator, once at most; nothing
// groups digits.
std::optional<double> parseWith(std::string_view text, std::initializer_list<std::string_view> separators) {
  const std::string_view s = trimBlanks(text);

  std::string intDigits;
  std::string fracDigits;
  bool negative = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  while (i < s.size() && isDigit(s[i])) intDigits.push_back(s[i++]);
  // Separators are tried in order and only the first match is consumed. With both "." and ","
  // allowed, "1,234" reads as 1.234, while "1.234,5" stops at the comma and is refused below.
  for (const std::string_view dec : separators) {
    if (!startsWith(s, i, dec)) continue;
    i += dec.size();
    while (i < s.size() && isDigit(s[i])) fracDigits.push_back(s[i++]);
    break;
  }
  // One side of the separator may be empty, so "5." and ".5" are numbers, but a lone sign or
  // separator is not.
  if (intDigits.empty() && fracDigits.empty()) return std::nullopt;

  // Exponent, kept as text for from_chars and as a saturated number for the
  // overflow/underflow decision below.
  std::string expText;
  long long expValue = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      expNegative = s[i] == '-';
      expText.push_back(s[i]);
      ++i;
    }
    const std::size_t firstDigit = i;
    while (i < s.size() && isDigit(s[i])) {
      expText.push_back(s[i]);
      // Stops growing long before long long could overflow; only the sign and rough size matter
      // later, while expText keeps every digit.
      if (expValue < 1'000'000'000) expValue = expValue * 10 + (s[i] - '0');
      ++i;
    }
    if (i == firstDigit) return std::nullopt;
    if (expNegative) expValue = -expValue;
  }
  if (i != s.size()) return std::nullopt;

  std::string normal;
  normal.reserve(intDigits.size() + fracDigits.size() + expText.size() + 4);
  if (negative) normal.push_back('-');
  // A leading plus is dropped because from_chars does not take one; ".5e+3" becomes "0.5e+3".
  normal += intDigits.empty() ? std::string("0") : intDigits;
  if (!fracDigits.empty()) {
    normal.push_back('.');
    normal += fracDigits;
  }
  if (!expText.empty()) {
    normal.push_back('e');
    normal += expText;
  }

  double value = 0.0;
  const auto [ptr, ec] =
      std::from_chars(normal.data(), normal.data() + normal.size(), value, std::chars_format::general);
  if (ec == std::errc{} && ptr == normal.data() + normal.size()) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range: too large is an error, too small is a zero.
  const std::string digits = intDigits + fracDigits;
  const std::size_t firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string::npos) return negative ? -0.0 : 0.0;
  // The power of ten of the first nonzero digit, which tells the two range errors apart. "123e400"
  // gives 3 - 0 - 1 + 400 = 402, too large; "0.001e-400" gives 1 - 3 - 1 - 400 = -403, a zero.
  const long long order =
      static_cast<long long>(intDigits.size()) - static_cast<long long>(firstNonZero) - 1 + expValue;
  if (order >= 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text, const NumberLocale& locale) {
  return parseWith(text, {locale.decimalSeparator});
}

// For input where the locale's separator, a point or a comma may each mark the decimals; the
// locale's own is tried first.
std::optional<double> parseTypedDecimal(std::string_view text, const NumberLocale& locale) {
  return parseWith(text, {locale.decimalSeparator, ".", ","});
}

std::optional<std::int32_t> parseInteger(std::string_view text) {
  const std::string_view s = trimBlanks(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  long long magnitude = 0;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    magnitude = magnitude * 10 + (s[i] - '0');
    // Checked after each digit, so a long input cannot overflow. The limit is one above the
    // largest int32 to let -2147483648 through; the same magnitude without a minus is refused
    // below.
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string decimalText(double value, const NumberLocale& locale) {
  std::array<char, 64> buffer{};
  // Without a precision, to_chars writes the shortest digits that read back as the same double, so
  // 0.1 stays "0.1". It may choose exponent notation, which parseWith also reads.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
  const std::size_t point = text.find('.');
  if (point != std::string::npos) text.replace(point, 1, locale.decimalSeparator);
  return text;
}

std::string formatOneDecimal(double value) {
  // The number text of every output file: 15-digit reduction, then half away from zero.
  text::LineBuffer line;
  // Takes no locale: the decimal sign is a point. 0.25 gives "0.3", and -0.04 gives "0.0" without
  // a minus sign.
  line.format("{0:F1}", value);
  return std::string(line.view());
}

}  // namespace pelto::ui
