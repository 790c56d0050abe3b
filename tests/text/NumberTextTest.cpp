/*
 * Pins the exact text the number formatter produces, mostly through tables of Case rows. expectAll
 * sends each row to formatOne, which formats it from run-time text and from a pre-parsed Format
 * and holds the compile-time check to the same verdict; formatAll does the first two for several
 * arguments. The expected texts rest on two roundings: a double is first reduced to 15 significant
 * digits, a float to 7, and that decimal is then rounded to the places asked for, half away from
 * zero. Later tests compare the reduction with std::to_chars and try the limits of the buffers.
 * The locale test changes process-wide state and puts it back.
 */
#include "text/NumberText.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace pelto::text {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// The literal's type picks the FormatArg kind and with it the rule under test: 0.1f and 0.1 are
// different cases. The format is a plain string_view, so a table can hold malformed texts that a
// checked format would refuse at build time.
struct Case {
  std::string_view format;
  FormatArg arg;
  std::string_view want;
};

// Formats by the run-time text and, as a check, by the pre-parsed Format, which must agree.
// The compile-time check must reject the text exactly where a brace is left in the line
// (no argument here holds one).
std::string formatOne(std::string_view format, const FormatArg& arg) {
  const auto buf = std::make_unique<LineBuffer>();
  buf->format(runtime(format), arg);
  // A cut line would make the comparisons below meaningless, so each case has to fit the buffer.
  EXPECT_FALSE(buf->overflowed());
  const auto parsed = std::make_unique<LineBuffer>();
  parsed->formatList(Format(format), &arg, 1);
  EXPECT_EQ(parsed->view(), buf->view()) << "pre-parsed " << format;
  const FormatArg::Kind kind = arg.kind();
  // Only an opening brace counts. "{0:F2{0}" comes out as "{0:F21", still holding one, so the
  // check must find a fault; a lone closing brace is ordinary text to both sides.
  EXPECT_EQ(detail::findFault(format, &kind, 1) == detail::FormatFault::None,
            buf->view().find('{') == std::string_view::npos)
      << "checked " << format;
  return std::string(buf->view());
}

void expectAll(std::span<const Case> cases) {
  for (const Case& c : cases) {
    // EXPECT lets the rest of the table run after a mismatch, and the format in the message tells
    // which row failed, as the rows share this line.
    EXPECT_EQ(formatOne(c.format, c.arg), c.want) << "format " << c.format;
  }
}

// Takes a FormatString instead of run-time text, so the format is checked against the argument
// types when the test is built; a malformed literal belongs in formatOne.
template <class... Args>
std::string formatAll(FormatString<Args...> format, const Args&... args) {
  const auto buf = std::make_unique<LineBuffer>();
  buf->format(format, args...);
  const auto parsed = std::make_unique<LineBuffer>();
  parsed->format(Format(format.text()), args...);
  EXPECT_EQ(parsed->view(), buf->view()) << "pre-parsed " << format.text();
  return std::string(buf->view());
}

// The first rounding decides the near ties. 2.675 is stored slightly below that value, is
// 2.67500000000000 at 15 digits, and then rounds up to 2.68; rounding the binary value directly
// would give 2.67. Digits past the 15th print as zeros, and a minus is dropped when only zeros
// remain, so -0.004 gives 0.00 but -0.005 gives -0.01.
TEST(NumberTextTest, FixedPointRoundsThe15DigitDecimalHalfAwayFromZero) {
  const Case cases[] = {
      {"{0:F2}", 0.125, "0.13"},
      {"{0:F2}", 2.675, "2.68"},  // binary 2.67499999..., 15 digits 2.675
      {"{0:F2}", 1.005, "1.01"},
      {"{0:F3}", 9.9999999999999995, "10.000"},
      {"{0:F0}", 2.5, "3"},
      {"{0:F0}", -2.5, "-3"},
      {"{0:F2}", -0.005, "-0.01"},
      {"{0:F2}", -0.004, "0.00"},
      {"{0:F2}", -0.0, "0.00"},
      {"{0:F0}", -0.4, "0"},
      {"{0:F2}", 0.0, "0.00"},
      {"{0:F2}", -1234.5678, "-1234.57"},
      {"{0:F6}", 0.0123456, "0.012346"},
      {"{0:F1}", 12345.6, "12345.6"},
      {"{0:F4}", 1.0, "1.0000"},
      {"{0:F2}", 0.006, "0.01"},
      {"{0:F2}", 0.0049, "0.00"},
      {"{0:F2}", 1e20, "100000000000000000000.00"},
      {"{0:F2}", 123456789012345678.0, "123456789012346000.00"},
      {"{0:F2}", 5e-324, "0.00"},
      {"{0:F8}", 60.123456789, "60.12345679"},
      {"{0:F}", 1.5, "1.50"},
  };
  expectAll(cases);
}

// Widening a float before the call changes the result: 0.1f reduces to 0.1 at 7 digits, while the
// same value as a double keeps 0.100000001490116 and shows 0.1000000015 at ten places. The
// argument type must therefore survive up to the formatter.
TEST(NumberTextTest, FloatArgumentsUseSevenDigits) {
  const Case cases[] = {
      {"{0:F10}", 0.1f, "0.1000000000"},
      {"{0:F10}", 0.1, "0.1000000000"},
      {"{0:F10}", static_cast<double>(0.1f), "0.1000000015"},
      {"{0:F8}", 0.3f, "0.30000000"},
      {"{0:F8}", static_cast<double>(0.3f), "0.30000001"},
      {"{0:F2}", 123.45f, "123.45"},  // binary 123.4499969...
      {"{0:F2}", 1234567.9f, "1234568.00"},
      {"{0:E5}", 12.34567f, "1.23457E+001"},
      {"{0:E10}", 0.1f, "1.0000000000E-001"},
      {"{0:F2}", -0.004f, "0.00"},
  };
  expectAll(cases);
}

// A carry can move the exponent: 9.5 with no decimals rounds to 10 and is written 1E+001, not
// 10E+000. Places beyond the kept digits are filled with zeros, as E20 shows, and the bare E means
// six decimals.
TEST(NumberTextTest, ScientificHasOneDigitSignAndThreeExponentDigits) {
  const Case cases[] = {
      {"{0:E5}", 1234.5678, "1.23457E+003"},
      {"{0:E4}", 0.0, "0.0000E+000"},
      {"{0:E4}", -0.0, "0.0000E+000"},
      {"{0:E4}", -1234.5678, "-1.2346E+003"},
      {"{0:E5}", 0.0123456, "1.23456E-002"},
      {"{0:E5}", 0.99999999, "1.00000E+000"},
      {"{0:E0}", 9.5, "1E+001"},
      {"{0:E2}", 1e-300, "1.00E-300"},
      {"{0:E5}", 1e300, "1.00000E+300"},
      {"{0:E5}", 5e-324, "4.94066E-324"},
      {"{0:E5}", kMax, "1.79769E+308"},
      {"{0:E20}", 0.5, "5.00000000000000000000E-001"},
      {"{0:e2}", 1234.5, "1.23e+003"},
      {"{0:E}", 1234.5, "1.234500E+003"},
  };
  expectAll(cases);
}

// The switch to an exponent depends on the digits kept: 1e15 as a double and 1e7 as a float are
// the first powers of ten written with one, and on the small side 0.00001 is while 0.0001 is not.
// Here the exponent has at least two digits, unlike the three of the E form.
TEST(NumberTextTest, PlainFloatingIsGeneralFormOfThe15DigitDecimal) {
  const Case cases[] = {
      {"{0}", 1234.5678, "1234.5678"},
      {"{0}", 0.1 + 0.2, "0.3"},
      {"{0}", 0.1f, "0.1"},
      {"{0}", static_cast<double>(0.1f), "0.100000001490116"},
      {"{0}", -2.5, "-2.5"},
      {"{0}", -0.0, "0"},
      {"{0}", 123456789012345.0, "123456789012345"},
      {"{0}", 1e15, "1E+15"},
      {"{0}", 1.5e300, "1.5E+300"},
      {"{0}", 0.0001, "0.0001"},
      {"{0}", 0.00001, "1E-05"},
      {"{0}", 5e-324, "4.94065645841247E-324"},
      {"{0}", 1234567.0f, "1234567"},
      {"{0}", 1e7f, "1E+07"},
  };
  expectAll(cases);
}

// Integers must not pass through the 15-digit reduction: the largest std::int64_t has 19 digits
// and F2 shows them all. The E form still rounds, and -9999999999 with three decimals carries to
// -1.000E+010.
TEST(NumberTextTest, IntegersKeepAllTheirDigits) {
  const Case cases[] = {
      {"{0}", std::uint32_t{4294967295U}, "4294967295"},
      {"{0}", std::int32_t{-2147483647 - 1}, "-2147483648"},
      {"{0}", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"{0}", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"{0:F4}", std::uint32_t{123456}, "123456.0000"},
      {"{0:F4}", std::uint32_t{4294967295U}, "4294967295.0000"},
      {"{0:F2}", std::numeric_limits<std::int64_t>::max(), "9223372036854775807.00"},
      {"{0:F1}", -7, "-7.0"},
      {"{0:F0}", 0, "0"},
      {"{0:E2}", 123456789, "1.23E+008"},
      {"{0:E3}", std::int64_t{-9999999999}, "-1.000E+010"},
      {"{0:E2}", std::uint8_t{0}, "0.00E+000"},
  };
  expectAll(cases);
}

// The zeros give a least number of digits, not counting the sign and cutting nothing: -5 becomes
// -05 and 123 stays. Floating values round to a whole number first, so 7.5 gives 08. Hexadecimal
// shows a negative number's two's complement at its own width, 8 digits for -5 as an int and 16
// for a std::int64_t.
TEST(NumberTextTest, ZeroPaddedAndHexadecimal) {
  const Case cases[] = {
      {"{0:00}", 5, "05"},
      {"{0:00}", -5, "-05"},
      {"{0:00}", 0, "00"},
      {"{0:00}", 123, "123"},
      {"{0:000}", 7U, "007"},
      {"{0:00}", 7.5, "08"},
      {"{0:00}", 59.6, "60"},
      {"{0:00}", -0.4, "00"},
      {"{0:00}", 3.5f, "04"},
      {"{0,2:X} ", std::uint8_t{5}, " 5 "},
      {"{0,2:X} ", std::uint8_t{0xAB}, "AB "},
      {"{0:X}", 0, "0"},
      {"{0:X}", -5, "FFFFFFFB"},
      {"{0:X}", std::int64_t{-4294967296}, "FFFFFFFF00000000"},
      {"{0:X}", std::uint64_t{0xDEADBEEFCAFEF00D}, "DEADBEEFCAFEF00D"},
      {"{0:X4}", 0xAB, "00AB"},
      {"{0:x}", 0xAB, "ab"},
  };
  expectAll(cases);
}

// The width is a minimum that counts sign and exponent. NaN and the infinities ignore the form,
// even 00, but are still padded.
TEST(NumberTextTest, WidthRightAlignsAndNeverCuts) {
  const Case cases[] = {
      {"{0,13:F1}", 12345.6, "      12345.6"},
      {"{0,12:F4}", std::uint32_t{32545}, "  32545.0000"},
      {"{0,15:E5}", -1234.5678, "  -1.23457E+003"},
      {"{0,3:F2}", 1234.5, "1234.50"},
      {"{0,5}", 42, "   42"},
      {"{0,5}", "ab", "   ab"},
      {"{0,2}", "abc", "abc"},
      {"{0,0}", 1, "1"},
      {"{0,8:F2}", kNaN, "     NaN"},
      {"{0,10}", -kInf, " -Infinity"},
      {"{0,9:E2}", kInf, " Infinity"},
      {"{0:00}", kNaN, "NaN"},
      {"{0:E5}", std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {"{0:F2}", -std::numeric_limits<float>::infinity(), "-Infinity"},
  };
  expectAll(cases);
  // Padding is not bounded by the size of one number.
  EXPECT_EQ(formatOne("{0,500}", 1), std::string(499, ' ') + "1");
}

// Covers what one argument cannot: indices out of order or used twice, and a width together with a
// zero form, where {2,2:00} turns 5 into 05 with no padding left to add.
TEST(NumberTextTest, CompositeFormats) {
  EXPECT_EQ(formatAll("Exporting {0}%  {1}:{2,2:00}:{3,2:00} Remaining", 42, 1, 5, 9),
            "Exporting 42%  1:05:09 Remaining");
  EXPECT_EQ(formatAll("{0,13:F1}, {1,12:F4}", 12345678.9, std::uint32_t{32545}), "   12345678.9,   32545.0000");
  EXPECT_EQ(formatAll("{1}-{0}-{1}", "a", 2.5f), "2.5-a-2.5");
  EXPECT_EQ(formatAll("no placeholders\r\n"), "no placeholders\r\n");
}

// After a brace that opens no valid placeholder, reading goes on at the next character, so a good
// placeholder further in is still replaced: "{{0}}" gives "{1}". An index without an argument and
// a form that does not suit its argument stay as text too.
TEST(NumberTextTest, MalformedPlaceholdersAreLiteral) {
  const Case cases[] = {
      {"{", 1, "{"},
      {"{0", 1, "{0"},
      {"{0:F2", 1, "{0:F2"},
      {"}{x}", 1, "}{x}"},
      {"{1}", 1, "{1}"},
      {"{0:Q}", 1, "{0:Q}"},
      {"{0:F2x}", 1, "{0:F2x}"},
      {"{0:F99}", 1, "{0:F99}"},
      {"{0:0.00}", 1, "{0:0.00}"},
      {"{0:X}", 2.5, "{0:X}"},
      {"{0,}", 1, "{0,}"},
      {"{0,-5}", 1, "{0,-5}"},
      {"{0, 5}", 1, "{0, 5}"},
      {"{1234567}", 1, "{1234567}"},
      {"{0,123456}", 1, "{0,123456}"},
      {"{0:F2{0}", 1, "{0:F21"},
      {"{{0}}", 1, "{1}"},
      {"{00}", 1, "1"},
  };
  expectAll(cases);
}

// The reduced decimal shown at full length (E14, E6 for float) must be exactly the
// standard library's correctly rounded one, over all magnitudes, denormals and ties.
std::string referenceScientific(double v, int decimals) {
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, decimals);
  std::string s(buf.data(), r.ptr);
  const std::size_t e = s.find('e');
  std::string exponent = s.substr(e + 2);
  // std::to_chars writes at least two exponent digits and the formatter three, so "e+00" becomes
  // "E+000". The min keeps the unsigned subtraction from wrapping should the exponent ever be
  // longer than three digits.
  exponent.insert(0, 3 - std::min<std::size_t>(3, exponent.size()), '0');
  return s.substr(0, e) + "E" + s[e + 1] + exponent;
}

TEST(NumberTextTest, ReducedDecimalMatchesCorrectRounding) {
  std::mt19937_64 rng(20240601);
  std::uniform_real_distribution<double> measured(-5000.0, 5000.0);
  std::vector<double> values;
  for (int i = 0; i < 40000; ++i) {
    const double any = std::bit_cast<double>(rng());
    // Zero is left out because the formatter drops the sign of -0.0 and std::to_chars keeps it.
    if (std::isfinite(any) && any != 0.0) {
      values.push_back(any);
    }
    values.push_back(measured(rng));
  }
  // Exact ties at the 16th digit (1.000030517578125 = 32769 / 2^15) and their neighbours.
  for (int q = 32769; q < 65536; q += 2) {
    values.push_back(q / 32768.0);
    values.push_back(std::nextafter(q / 32768.0, 2.0));
    values.push_back(std::ldexp(q, -40));
  }
  values.push_back(5e-324);
  values.push_back(2.2250738585072014e-308);
  values.push_back(999999999999999.5);
  values.push_back(99999999999999.95);
  values.push_back(1e15);

  std::array<char, kMaxNumberChars> out{};
  int failures = 0;
  for (const double v : values) {
    const std::size_t n = formatValue(out.data(), FormatArg(v), "E14");
    const std::string want = referenceScientific(v, 14);
    if (std::string_view(out.data(), n) != want && ++failures <= 5) {
      ADD_FAILURE() << std::string_view(out.data(), n) << " != " << want;
    }
    const auto f = static_cast<float>(v);
    // Tested again after narrowing: a double such as -1e-300 becomes a negative zero as a float,
    // and one beyond the float range is not compared.
    if (std::isfinite(f) && f != 0.0f) {
      const std::size_t nf = formatValue(out.data(), FormatArg(f), "E6");
      // Widening a float to double is exact, so the reference rounds the very value the formatter
      // was given.
      const std::string wantf = referenceScientific(static_cast<double>(f), 6);
      if (std::string_view(out.data(), nf) != wantf && ++failures <= 5) {
        ADD_FAILURE() << std::string_view(out.data(), nf) << " != " << wantf << " (float)";
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(NumberTextTest, LargestValuesFitTheNumberBuffer) {
  // 309 integer digits: the 15 reduced ones, then zeros.
  const std::string digits = "179769313486232" + std::string(294, '0');
  EXPECT_EQ(formatOne("{0:F0}", kMax), digits);
  EXPECT_EQ(formatOne("{0:F80}", -kMax), "-" + digits + "." + std::string(80, '0'));

  std::array<char, kMaxNumberChars> out{};
  // 391 is one sign, 309 whole digits, the point and 80 decimals; the number buffer has to hold at
  // least that.
  EXPECT_EQ(formatValue(out.data(), FormatArg(-kMax), "F80"), 391U);
  EXPECT_EQ(formatValue(out.data(), FormatArg(-1234.5678), "E5"), 13U);
  EXPECT_EQ(std::string_view(out.data(), 13), "-1.23457E+003");
  // A length of 0 is how formatValue reports a form it does not know.
  EXPECT_EQ(formatValue(out.data(), FormatArg(1), "Q"), 0U);
  EXPECT_FALSE(formApplies(FormatArg(1.0), "X"));
  EXPECT_TRUE(formApplies(FormatArg(1), "X"));
  EXPECT_TRUE(formApplies(FormatArg("t"), ""));

  // Text is cut to the number buffer by formatValue, but not by LineBuffer.
  const std::string longText(1000, 'x');
  EXPECT_EQ(formatValue(out.data(), FormatArg(std::string_view(longText)), ""), kMaxNumberChars);
  EXPECT_EQ(formatOne("{0}", std::string_view(longText)), longText);
}

TEST(NumberTextTest, LineBufferDropsTextBeyondCapacity) {
  const auto buf = std::make_unique<LineBuffer>();
  buf->append(std::string(LineBuffer::kCapacity - 3, 'a'));
  EXPECT_FALSE(buf->overflowed());
  // The field is six spaces and then 1.50, and only three characters fit, so the line ends in
  // padding and no digit is seen. What fits is kept rather than the field being dropped whole.
  buf->format("{0,10:F2}", 1.5);
  EXPECT_TRUE(buf->overflowed());
  EXPECT_EQ(buf->size(), LineBuffer::kCapacity);
  EXPECT_EQ(buf->view().substr(LineBuffer::kCapacity - 4), "a   ");

  buf->clear();
  EXPECT_TRUE(buf->empty());
  EXPECT_FALSE(buf->overflowed());
  buf->format("{0:F1}", 2.25);
  buf->appendLineEnd();
  EXPECT_EQ(buf->view(), "2.3\r\n");

  // Filling the buffer exactly is not an overflow; the flag is set by the first character that
  // finds no room. clear() must reset it, or the check after this fill would fail.
  buf->clear();
  buf->append(std::string(LineBuffer::kCapacity, 'a'));
  EXPECT_FALSE(buf->overflowed());
  buf->append('b');
  EXPECT_TRUE(buf->overflowed());
  buf->appendLineEnd();
  EXPECT_EQ(buf->size(), LineBuffer::kCapacity);
}

TEST(NumberTextTest, OutputIgnoresTheProcessLocale) {
  // Copied into a string because later setlocale calls may overwrite the text behind the returned
  // pointer.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // The POSIX names, then those of the Windows C runtime.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de-DE", "German_Germany.1252", "German"};
  const char* active = nullptr;
  for (const char* name : names) {
    // A name the system does not know returns null and leaves the locale as it was, so the next
    // one can be tried.
    if (std::setlocale(LC_ALL, name) != nullptr) {
      active = name;
      break;
    }
  }
  if (active == nullptr) {
    // Under CI the set-up makes the locale: its absence is a failure there.
    if (std::getenv("CI") != nullptr) FAIL() << "no German locale installed";
    GTEST_SKIP() << "no German locale installed";
  }
  // The point and the three texts are taken while the German locale is active and compared only
  // after it is restored, so a mismatch cannot leave the locale changed for other tests.
  const std::string point = std::localeconv()->decimal_point;
  const std::string fixed = formatOne("{0:F2}", -1234.5678);
  const std::string sci = formatOne("{0:E5}", 1234.5678);
  const std::string plain = formatOne("{0}", 0.5f);
  std::setlocale(LC_ALL, previous.c_str());

  // Shows that the locale really used a decimal comma; without that the checks below would pass
  // without proving anything.
  EXPECT_EQ(point, ",") << active;
  EXPECT_EQ(fixed, "-1234.57");
  EXPECT_EQ(sci, "1.23457E+003");
  EXPECT_EQ(plain, "0.5");
}

}  // namespace
}  // namespace pelto::text
