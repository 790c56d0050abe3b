#include "ui/NumberParse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace pelto::ui {
namespace {

struct DecimalCase {
  const char* text;
  std::optional<double> expected;
};

// The ASSERT needs a function returning void, and it leaves this helper at the first case whose
// presence differs, so later cases in that list do not run. It also guards the dereference of
// c.expected below: once it has passed, got and expected are either both filled or both empty.
void expectDecimals(const NumberLocale& locale, std::initializer_list<DecimalCase> cases) {
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const std::optional<double> got = parseDecimal(c.text, locale);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
      // -0.0 == 0.0 holds, so the comparison above cannot tell them apart. The sign bit does:
      // "-1e-400" must underflow to negative zero, not to plain zero.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected));
    }
  }
}

TEST(ParseDecimal, CLocaleForms) {
  expectDecimals(NumberLocale::c(), {
                                        {"1.66", 1.66},
                                        {"  -2.5e3\t", -2500.0},
                                        {"+.5", 0.5},
                                        {"5.", 5.0},
                                        {"1E-2", 0.01},
                                        {"007", 7.0},
                                        {"1.7976931348623157e308", 1.7976931348623157e308},
                                        {"1e-400", 0.0},  // too small is zero, not an error
                                        {"-1e-400", -0.0},
                                        {"0e999999999999", 0.0},
                                        {"", std::nullopt},
                                        {"   ", std::nullopt},
                                        {"abc", std::nullopt},
                                        {"1.5x", std::nullopt},
                                        {"1 5", std::nullopt},
                                        {".", std::nullopt},
                                        {"-", std::nullopt},
                                        {"1e", std::nullopt},
                                        {"1e+", std::nullopt},
                                        {"1,234.5", std::nullopt},  // never digit grouping
                                        {"1,2,3", std::nullopt},
                                        {"1,5", std::nullopt},  // a script's numbers take a point
                                        {"1.5.0", std::nullopt},
                                        {"inf", std::nullopt},
                                        {"nan", std::nullopt},
                                        {"0x10", std::nullopt},
                                        {"1e309", std::nullopt},
                                        {"-1.7976931348623159e308", std::nullopt},
                                        {"1e99999999999999999999", std::nullopt},
                                    });
}

TEST(ParseDecimal, FollowsTheGivenLocale) {
  expectDecimals(NumberLocale{","}, {
                                        {"1,5", 1.5},
                                        {"1,5e1", 15.0},
                                        {"-1.234,5", std::nullopt},
                                        {"1.5", std::nullopt},
                                        {"1,5,0", std::nullopt},
                                    });
}

// What a person types: a point or a comma (or the locale's own separator) before the
// fraction, whatever the locale, and never digit grouping, which two separators would be.
TEST(ParseTypedDecimal, PointOrCommaOnceAndNoGrouping) {
  struct Case {
    NumberLocale locale;
    const char* text;
    std::optional<double> expected;
  };
  const NumberLocale c = NumberLocale::c();
  const NumberLocale german{","};
  const NumberLocale arabic{"\u066B"};
  const Case cases[] = {
      {c, "1.66", 1.66},
      {c, "1,66", 1.66},
      {german, "1.66", 1.66},
      {german, "1,66", 1.66},
      {german, "1.000", 1.0},  // a point is a decimal separator, never grouping
      {c, "10,000", 10.0},
      {c, " -2,5e3 ", -2500.0},
      {c, ",5", 0.5},
      {c, "5,", 5.0},
      {arabic, "1\u066B5", 1.5},
      {arabic, "1.5", 1.5},
      {c, "1.000,5", std::nullopt},
      {german, "10,000.0", std::nullopt},
      {c, "1,5,0", std::nullopt},
      {c, "1.5.0", std::nullopt},
      {arabic, "1\u066B5,0", std::nullopt},
      {german, "1\u202F000,25", std::nullopt},  // a narrow no-break space groups in French
      {c, "1 000", std::nullopt},
      {c, ",", std::nullopt},
      {c, "", std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string("\"") + tc.text + "\" with decimal separator " + tc.locale.decimalSeparator);
    EXPECT_EQ(parseTypedDecimal(tc.text, tc.locale), tc.expected);
  }
}

TEST(ParseInteger, SignedThirtyTwoBitWithBlanks) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> expected;
  };
  // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
  // Unlike decimals, integers take no grouping, so "1,000" is refused, and blanks may surround the
  // number but not split the sign from its digits.
  const Case cases[] = {
      {"3", 3},
      {" -7 ", -7},
      {"+0", 0},
      {"0010", 10},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.0", std::nullopt},
      {"1,000", std::nullopt},
      {"- 1", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"+", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseInteger(c.text), c.expected);
  }
}

TEST(FormatOneDecimal, RoundsTheFifteenDigitDecimalHalfAwayFromZero) {
  struct Case {
    double value;
    const char* expected;
  };
  // Rounding goes through 15 significant digits first. The double nearest 9.95 lies slightly below
  // it, but at 15 digits it reads 9.95000000000000, a tie that moves away from zero to "10.0".
  // Rounding the binary value directly would give "9.9".
  const Case cases[] = {
      {10.0, "10.0"},
      {12.34, "12.3"},
      {0.15, "0.2"},  // binary 0.1499999..., but 0.150000000000000 at 15 digits
      {2.25, "2.3"},  // an exact tie goes away from zero
      {-2.25, "-2.3"},
      {0.05, "0.1"},
      {9.95, "10.0"},
      {99.96, "100.0"},
      {-0.04, "0.0"},  // rounds to zero: no sign
      {-0.0, "0.0"},
      {1e-9, "0.0"},
      {123456789012.345, "123456789012.3"},
      {1e20, "100000000000000000000.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatOneDecimal(c.value), c.expected);
  }
}

}  // namespace
}  // namespace pelto::ui
