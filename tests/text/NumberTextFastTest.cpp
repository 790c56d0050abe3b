// The fast routes of the number formatter against its general route, and the pre-parsed
// Format against the run-time format text.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/NumberText.h"
#include "text/NumberTextInternal.h"

namespace pelto::text {
namespace {

// std::from_chars ignores the locale and yields the double nearest to the decimal text, as a
// literal would. It also takes text without a whole part, such as ".95", which the carry cases
// below produce. Text it cannot read would leave v at 0.0.
double parse(const std::string& s) {
  double v = 0.0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Doubles where a second rounding on integers could slip, beside plain spreads.
std::vector<double> floatingValues() {
  // A fixed seed repeats the same engine output on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(19700101);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    // Random bits spread over the exponents, denormals included, where a uniform distribution
    // would give almost nothing but large values. NaN and the infinities are dropped here and join
    // once through the edges at the end.
    const double any = std::bit_cast<double>(rng());
    if (std::isfinite(any)) {
      values.push_back(any);
    }
    const auto anyFloat = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(anyFloat)) {
      values.push_back(static_cast<double>(anyFloat));
    }
  }
  std::uniform_real_distribution<double> measured(-5000.0, 5000.0);
  std::uniform_real_distribution<double> grid(-7.0e6, 7.0e6);
  std::uniform_real_distribution<double> exponent(-16.0, 17.0);
  for (int i = 0; i < 10000; ++i) {
    values.push_back(measured(rng));
    values.push_back(grid(rng));
    // Drawing the exponent rather than the value gives each decade from 1e-16 to 1e17 about the
    // same share, on both sides of the 15 digits kept.
    values.push_back((i % 2 == 0 ? 1.0 : -1.0) * std::pow(10.0, exponent(rng)));
  }
  for (int decimals = 0; decimals <= 9; ++decimals) {
    const std::uint64_t scale = 1000000000ULL;
    for (int i = 0; i < 300; ++i) {
      // Ties in the reduced decimal: w.ddd5 with the 5 just past `decimals` digits.
      std::string frac = std::to_string(rng() % scale);
      // std::to_string drops leading zeros, and this puts them back. For decimals 2, a draw of
      // 47000123 becomes "047000123", and the tie ends in ".045" instead of ".475".
      frac.insert(0, 9 - frac.size(), '0');
      const std::string tie = std::to_string(rng() % (i < 150 ? 100 : 10000000)) + "." +
                              frac.substr(0, static_cast<std::size_t>(decimals)) + "5";
      values.push_back(parse(tie));
      values.push_back(-parse(tie));
    }
    for (int whole = 0; whole <= 15; ++whole) {
      // Carries: 9.995, 99.95, 999.9995..., and magnitudes that round to zero.
      const std::string nines = std::string(static_cast<std::size_t>(whole), '9') + "." +
                                std::string(static_cast<std::size_t>(decimals), '9') + "5";
      values.push_back(parse(nines));
      values.push_back(-parse(nines));
      // These three try the sign of results near zero. With decimals 2 and whole 0 they are
      // -0.004, -0.005 and -0.0049999: the first and last round to zero and must lose their minus,
      // the middle one is a tie and becomes -0.01.
      values.push_back(-4.0 * std::pow(10.0, -decimals - 1 - whole));
      values.push_back(-5.0 * std::pow(10.0, -decimals - 1));
      values.push_back(-4.9999 * std::pow(10.0, -decimals - 1));
    }
  }
  // The pairs straddle changes of length or range: 999999999999999.4 keeps 15 digits, while
  // 999999999999999.5 carries to 1e15.
  const double edges[] = {0.0,
                          -0.0,
                          5e-324,
                          2.2250738585072014e-308,
                          1e-14,
                          9.99999999999999e-14,
                          1e-13,
                          999999999999999.4,
                          999999999999999.5,
                          1e15,
                          1e16,
                          123456789012345678.0,
                          0.125,
                          2.675,
                          1.005,
                          9.995,
                          0.9999995,
                          9999999.5,
                          1e7,
                          1e-7,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  values.insert(values.end(), std::begin(edges), std::end(edges));
  return values;
}

// Gives the expected text. The returned count alone sets the length, so the buffer needs no
// terminator, and a count of 0 becomes an empty string.
std::string general(const FormatArg& arg, std::string_view form) {
  std::array<char, kMaxNumberChars> out{};
  return {out.data(), formatValueGeneral(out.data(), arg, form)};
}

// Same call through formatValue, which may take a fast route; the two helpers must differ in
// nothing else for the comparison to mean anything.
std::string fast(const FormatArg& arg, std::string_view form) {
  std::array<char, kMaxNumberChars> out{};
  return {out.data(), formatValue(out.data(), arg, form)};
}

TEST(NumberTextFastTest, FloatingFormsMatchTheGeneralRoute) {
  std::vector<std::string> forms;
  for (int d = 0; d <= 8; ++d) {
    forms.push_back("F" + std::to_string(d));
    forms.push_back("E" + std::to_string(d));
  }
  // Defaults, lower case and the edges of the fast routes' reach.
  for (const char* form : {"F", "E", "f3", "e3", "F14", "F15", "F19", "F20", "E14", "E15", "E19", "E20"}) {
    forms.emplace_back(form);
  }

  int failures = 0;
  // The counter rises only on a mismatch, because && stops before it otherwise. Ten failures are
  // printed at most, since one broken route could fail over much of some four and a half million
  // comparisons; the EXPECT_EQ at the end still reports the total.
  const auto check = [&](const FormatArg& arg, const std::string& form, double shown) {
    const std::string want = general(arg, form);
    const std::string got = fast(arg, form);
    if (got != want && ++failures <= 10) {
      ADD_FAILURE() << "{0:" << form << "} of " << shown << (arg.kind() == FormatArg::Kind::Float ? "f" : "") << ": "
                    << got << " != " << want;
    }
  };
  for (const double v : floatingValues()) {
    for (const std::string& form : forms) {
      check(FormatArg(v), form, v);
      // The float is checked apart from the double because it is reduced to 7 digits, not 15, and
      // so takes other roundings.
      check(FormatArg(static_cast<float>(v)), form, v);
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(NumberTextFastTest, IntegerFormsMatchTheGeneralRoute) {
  std::vector<std::uint64_t> magnitudes = {0, 1, std::numeric_limits<std::uint64_t>::max(),
                                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
  std::uint64_t power = 1;
  for (int k = 0; k <= 19; ++k) {
    // Around a power of ten the digit count changes: 999, 1000 and 1001 for k = 3, with 4999
    // beside them. At k = 19 the product power * 5 wraps, which is defined for unsigned values and
    // just gives one more number.
    magnitudes.insert(magnitudes.end(), {power - 1, power, power + 1, power * 5 - 1});
    // The last step keeps 10^19, as 10^20 does not fit 64 bits.
    power = k < 19 ? power * 10 : power;
  }
  std::mt19937_64 rng(4242);
  for (int i = 0; i < 3000; ++i) {
    magnitudes.push_back(rng());
    // The random shift yields short numbers too; unshifted 64-bit draws nearly all have 19 or 20
    // digits.
    magnitudes.push_back(rng() >> (rng() % 64));
  }
  const std::string_view forms[] = {"",   "0",  "00", "000", "00000000000000000000000", "F", "F0",
                                    "F1", "F4", "f2", "F80"};

  int failures = 0;
  const auto check = [&](const FormatArg& arg, std::string_view form) {
    const std::string want = general(arg, form);
    const std::string got = fast(arg, form);
    if (got != want && ++failures <= 10) {
      ADD_FAILURE() << "{0:" << form << "}: " << got << " != " << want;
    }
  };
  for (const std::uint64_t m : magnitudes) {
    // One bit pattern serves four argument types. The largest 64-bit value is read as itself, as
    // -1, as 4294967295 and again as -1, so signs and both widths are covered.
    const auto s = static_cast<std::int64_t>(m);
    for (const std::string_view form : forms) {
      check(FormatArg(m), form);
      check(FormatArg(s), form);
      check(FormatArg(static_cast<std::uint32_t>(m)), form);
      check(FormatArg(static_cast<std::int32_t>(m)), form);
    }
  }
  // The magnitude of this value, 2^63, has no positive std::int64_t, so a route that negates in
  // the signed type would break here.
  check(FormatArg(std::numeric_limits<std::int64_t>::min()), "00");
  EXPECT_EQ(failures, 0);
}

// Numbers are written in place behind their padding; right up to the capacity the line
// must read as the padded texts cut at the capacity.
TEST(NumberTextFastTest, InPlaceNumbersNearTheCapacity) {
  constexpr Format kFields("{0,15:E5},{1,12:F2},{2,5}|");
  const std::string fields = "  -1.23457E+003,    98765.43,   42|";
  const auto buf = std::make_unique<LineBuffer>();
  // The room left falls from 480 to 4 characters in steps of 7, and the fields take 35. With 39
  // left the line fits; with 25 it is cut inside the second number, with 18 inside that number's
  // padding.
  for (std::size_t fill = LineBuffer::kCapacity - 480; fill <= LineBuffer::kCapacity; fill += 7) {
    buf->clear();
    buf->append(std::string(fill, 'a'));
    buf->format(kFields, -1234.5678f, 98765.4321, 42);
    const std::string want = (std::string(fill, 'a') + fields).substr(0, LineBuffer::kCapacity);
    // Comparing inside ASSERT_TRUE keeps a failure from printing two whole lines of nearly full
    // capacity; the message shows only the tail from four characters before the fields.
    ASSERT_TRUE(buf->view() == want) << "fill " << fill << ": ..." << buf->view().substr(fill - 4);
    EXPECT_EQ(buf->overflowed(), fill + fields.size() > LineBuffer::kCapacity) << "fill " << fill;
  }
}

TEST(NumberTextFastTest, PreParsedFormats) {
  constexpr Format kRow("{0,2},{1,5},{1:X}{0:F1}");
  // {1:X} counts as a field because its form is well written. That it does not suit a double shows
  // only once the argument is there, so it is the formatting below that leaves it as text.
  static_assert(kRow.parsed() && kRow.fieldCount() == 4);
  const auto buf = std::make_unique<LineBuffer>();
  buf->format(kRow, 2, 3.25);
  // Hex of a floating value is written as its placeholder, whatever the format's origin.
  EXPECT_EQ(buf->view(), " 2, 3.25,{1:X}2.0");

  // Past the fields a Format holds, the text is read at run time alike.
  std::string many;
  std::string want;
  // The <= makes one placeholder more than a Format holds, the smallest text that cannot be parsed
  // ahead.
  for (std::size_t i = 0; i <= Format::kMaxFields; ++i) {
    many += "{0,3}.";
    want += "  7.";
  }
  const Format overfull(many);
  EXPECT_FALSE(overfull.parsed());
  buf->clear();
  buf->format(overfull, 7);
  EXPECT_EQ(buf->view(), want);

  // Neither brace opens a complete placeholder, so there are no fields, the argument goes unused
  // and the text comes out unchanged.
  constexpr Format kLiteralOnly("{x}{0");
  static_assert(kLiteralOnly.fieldCount() == 0);
  buf->clear();
  buf->format(kLiteralOnly, 1);
  EXPECT_EQ(buf->view(), "{x}{0");
}

}  // namespace
}  // namespace pelto::text
