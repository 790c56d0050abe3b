// The functions of bitmath: their accuracy bounds (the header states them) against the long
// double functions, their special values, and results fixed to the bit, which the Linux and
// the Windows build must both give.

#include "bitmath/BitMath.h"

#include "support/System.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// |got - exact| in units of the last place of the exact value (as a double).
double ulpError(double got, long double exact) {
  const double nearest = static_cast<double>(exact);
  const double magnitude = std::fabs(nearest);
  const double ulp = magnitude < std::numeric_limits<double>::min() ? std::numeric_limits<double>::denorm_min()
                                                                    : std::nextafter(magnitude, kInf) - magnitude;
  return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

struct AccuracyCase {
  const char* name;
  std::function<double(double)> function;
  std::function<long double(long double)> exact;
  double lo, hi;
  bool logarithmic;  // arguments spread evenly over log(lo) .. log(hi), else over lo .. hi
  double boundUlp;
  // MinGW's long double sin and cos are the x87 instructions, which reduce by a pi of 66 bits:
  // no reference near their zeros or far out. The bits test shows that Windows gives the same.
  bool referenceOnWindows = true;
};

// Each range covers what the exporter asks for and beyond it, each to its edges.
TEST(BitMath, StaysWithinItsStatedAccuracy) {
  const AccuracyCase cases[] = {
      {"exp", [](double x) { return bitmath::exp(x); }, [](long double x) { return std::exp(x); }, -745.0, 709.7, false,
       1.0},
      {"exp near 0", [](double x) { return bitmath::exp(x); }, [](long double x) { return std::exp(x); }, -2.0, 2.0,
       false, 1.0},
      {"log", [](double x) { return bitmath::log(x); }, [](long double x) { return std::log(x); }, 1e-300, 1e300, true,
       1.0},
      {"log near 1", [](double x) { return bitmath::log(x); }, [](long double x) { return std::log(x); }, 0.5, 2.0,
       false, 1.0},
      {"log of subnormals", [](double x) { return bitmath::log(x); }, [](long double x) { return std::log(x); },
       4.9e-324, 2e-308, true, 1.0},
      {"log1p", [](double x) { return bitmath::log1p(x); }, [](long double x) { return std::log1p(x); }, -0.999, 1e3,
       false, 1.0},
      {"log1p small", [](double x) { return bitmath::log1p(x); }, [](long double x) { return std::log1p(x); }, 1e-20,
       1e-2, true, 1.0},
      {"log10", [](double x) { return bitmath::log10(x); }, [](long double x) { return std::log10(x); }, 1e-300, 1e300,
       true, 2.0},
      {"log10 of frequencies", [](double x) { return bitmath::log10(x); }, [](long double x) { return std::log10(x); },
       1.0, 1e6, true, 2.0},
      {"sin", [](double x) { return bitmath::sin(x); }, [](long double x) { return std::sin(x); }, -10.0, 10.0, false,
       1.0, false},
      {"sin far out", [](double x) { return bitmath::sin(x); }, [](long double x) { return std::sin(x); }, -1.6e6,
       1.6e6, false, 1.0, false},
      {"cos", [](double x) { return bitmath::cos(x); }, [](long double x) { return std::cos(x); }, -10.0, 10.0, false,
       1.0, false},
      {"cos far out", [](double x) { return bitmath::cos(x); }, [](long double x) { return std::cos(x); }, -1.6e6,
       1.6e6, false, 1.0, false},
      {"tan", [](double x) { return bitmath::tan(x); }, [](long double x) { return std::tan(x); }, -1.57, 1.57, false,
       2.5, false},
      {"hypot with 10", [](double x) { return bitmath::hypot(x, 10.0); },
       [](long double x) { return std::hypot(x, 10.0L); }, 1e-3, 1e6, true, 1.5},
      {"hypot of x and 0.7 x", [](double x) { return bitmath::hypot(x, 0.7 * x); },
       [](long double x) {
         const long double y = static_cast<double>(0.7 * static_cast<double>(x));
         return std::sqrt(x * x + y * y);
       },
       1e-300, 1e300, true, 1.5},
  };
  for (const AccuracyCase& c : cases) {
    if (pelto::test::kOnWindows && !c.referenceOnWindows) continue;
    std::mt19937_64 random(20261220);
    std::uniform_real_distribution<double> spread(c.logarithmic ? std::log(c.lo) : c.lo,
                                                  c.logarithmic ? std::log(c.hi) : c.hi);
    double worst = 0.0, worstAt = 0.0;
    for (int n = 0; n < 200000; ++n) {
      const double x = n == 0 ? c.lo : n == 1 ? c.hi : c.logarithmic ? std::exp(spread(random)) : spread(random);
      const double error = ulpError(c.function(x), c.exact(x));
      if (error > worst) {
        worst = error;
        worstAt = x;
      }
    }
    EXPECT_LT(worst, c.boundUlp) << c.name << ": " << worst << " ulp at " << std::hexfloat << worstAt;
  }
}

struct ValueCase {
  const char* what;
  double got, expected;
};

TEST(BitMath, GivesTheSpecialValues) {
  const double subnormal = std::numeric_limits<double>::denorm_min();
  const ValueCase cases[] = {
      {"exp(0)", bitmath::exp(0.0), 1.0},
      {"exp(-0)", bitmath::exp(-0.0), 1.0},
      {"exp(inf)", bitmath::exp(kInf), kInf},
      {"exp(-inf)", bitmath::exp(-kInf), 0.0},
      {"exp(710)", bitmath::exp(710.0), kInf},
      {"exp(-746)", bitmath::exp(-746.0), 0.0},
      {"exp(-745) is the least subnormal", bitmath::exp(-745.0), subnormal},
      {"exp(1e-300)", bitmath::exp(1e-300), 1.0},
      {"log(1)", bitmath::log(1.0), 0.0},
      {"log(0)", bitmath::log(0.0), -kInf},
      {"log(-0)", bitmath::log(-0.0), -kInf},
      {"log(inf)", bitmath::log(kInf), kInf},
      {"log1p(0)", bitmath::log1p(0.0), 0.0},
      {"log1p(-1)", bitmath::log1p(-1.0), -kInf},
      {"log1p(1e-300)", bitmath::log1p(1e-300), 1e-300},
      {"log1p(inf)", bitmath::log1p(kInf), kInf},
      {"log10(1)", bitmath::log10(1.0), 0.0},
      {"log10(0)", bitmath::log10(0.0), -kInf},
      {"log10(inf)", bitmath::log10(kInf), kInf},
      {"sin(0)", bitmath::sin(0.0), 0.0},
      {"sin(1e-300)", bitmath::sin(1e-300), 1e-300},
      {"cos(0)", bitmath::cos(0.0), 1.0},
      {"tan(0)", bitmath::tan(0.0), 0.0},
      {"hypot(3, 4)", bitmath::hypot(3.0, 4.0), 5.0},
      {"hypot(-3, 0)", bitmath::hypot(-3.0, 0.0), 3.0},
      {"hypot(0, 0)", bitmath::hypot(0.0, 0.0), 0.0},
      {"hypot(inf, nan)", bitmath::hypot(kInf, kNaN), kInf},
      {"hypot(nan, -inf)", bitmath::hypot(kNaN, -kInf), kInf},
      {"hypot(1e300, 1e300)", bitmath::hypot(1e300, 1e300), 1.4142135623730952e300},
      {"hypot of subnormals", bitmath::hypot(3 * subnormal, 4 * subnormal), 5 * subnormal},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(std::signbit(c.got), std::signbit(c.expected)) << c.what;
  }
  EXPECT_TRUE(std::signbit(bitmath::sin(-0.0)));
  EXPECT_TRUE(std::signbit(bitmath::tan(-0.0)));
  EXPECT_TRUE(std::signbit(bitmath::log1p(-0.0)));
  double power = 1.0;
  for (int k = 0; k <= 22; ++k, power *= 10.0) EXPECT_EQ(bitmath::log10(power), k) << "log10(1e" << k << ")";

  const double notNumbers[] = {bitmath::exp(kNaN),   bitmath::log(kNaN),   bitmath::log(-1.0),
                               bitmath::log(-kInf),  bitmath::log1p(-2.0), bitmath::log1p(kNaN),
                               bitmath::log10(-1.0), bitmath::log10(kNaN), bitmath::sin(kNaN),
                               bitmath::sin(kInf),   bitmath::cos(-kInf),  bitmath::tan(kInf),
                               bitmath::sin(2e6),    bitmath::cos(-1e300), bitmath::hypot(kNaN, 1.0)};
  for (const double v : notNumbers) EXPECT_TRUE(std::isnan(v));
}

// Results fixed to the bit. The same table holds for every build on every system (this
// test runs in the Linux and in the Windows build): a change here changes the files too.
TEST(BitMath, GivesTheSameBitsOnEverySystem) {
  struct Fixed {
    const char* what;
    double got;
    std::uint64_t bits;
  };
  const Fixed cases[] = {
      {"exp(-0.3141)", bitmath::exp(-0.3141), 0x3fe75fd03f6688a8ULL},
      {"exp(12.5)", bitmath::exp(12.5), 0x411060c52565ba66ULL},
      {"exp(-740.5)", bitmath::exp(-740.5), 0x0000000000000033ULL},
      {"exp(709.5)", bitmath::exp(709.5), 0x7fe81e9b4b52d0c9ULL},
      {"log(0.7)", bitmath::log(0.7), 0xbfd6d3c324e13f50ULL},
      {"log(1e-310)", bitmath::log(1e-310), 0xc0864e69394d9508ULL},
      {"log(123456.789)", bitmath::log(123456.789), 0x40277281cad8a844ULL},
      {"log1p(4.0)", bitmath::log1p(4.0), 0x3ff9c041f7ed8d33ULL},
      {"log1p(-0.25)", bitmath::log1p(-0.25), 0xbfd269621134db92ULL},
      {"log10(5000.0)", bitmath::log10(5000.0), 0x400d977d95ec10c0ULL},
      {"log10(0.03)", bitmath::log10(0.03), 0xbff85db61a6c0a81ULL},
      {"sin(1.1)", bitmath::sin(1.1), 0x3fec84c54c2d6338ULL},
      {"sin(-0.9879)", bitmath::sin(-0.9879), 0xbfeab7453f8a3327ULL},
      {"cos(2.2)", bitmath::cos(2.2), 0xbfe2d5004b88ad70ULL},
      {"cos(1e5)", bitmath::cos(1e5), 0xbfeffac3841b3da7ULL},
      {"tan(0.83)", bitmath::tan(0.83), 0x3ff17eb383beb832ULL},
      {"tan(-1.4)", bitmath::tan(-1.4), 0xc01731086dc00a34ULL},
      {"hypot(12.5, 10.0)", bitmath::hypot(12.5, 10.0), 0x403001ffe003ff60ULL},
      {"hypot(1e300, 3e299)", bitmath::hypot(1e300, 3e299), 0x7e38f189cf7aa555ULL},
  };
  for (const Fixed& c : cases) EXPECT_EQ(std::bit_cast<std::uint64_t>(c.got), c.bits) << c.what << " = " << c.got;
}

}  // namespace
