// Frequency set-up, interpolation and the per-sample conductivity and susceptibility.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tac/Conductivity.h"
#include "tac/ResponseTables.h"
#include "text/NumberText.h"

namespace pelto {
namespace {

constexpr double kFloor = 9.99999993922529e-09;

std::string printed(double v, text::FormatString<double> format = "{0:F6}") {
  text::LineBuffer b;
  b.format(format, v);
  return std::string(b.view());
}

Inv_Data coil(bool horizontal, double separation = 1.66, double height = 1.0) {
  Inv_Data d;
  d.HorizontalCoil = horizontal ? 1 : 0;
  d.CoilSep = separation;
  d.CoilHeight = height;
  return d;
}

struct Outputs {
  std::array<double, 25> cond{};
  std::array<double, 25> susc{};
  double condTotal = 0.0;
  double suscTotal = 0.0;
};

class TacTest : public ::testing::Test {
protected:
  // Frequencies in Hz as harmonics of a 1 Hz base (every value here fits 16 bits) or of fb.
  void setUp(const std::vector<std::uint16_t>& harmonics, const Inv_Data& d, std::uint16_t fb = 1) {
    TAC_Setup(tac, static_cast<std::uint16_t>(harmonics.size()), harmonics.data(), fb, d);
  }
  Outputs compute(const std::vector<float>& inPhase, const std::vector<float>& quad) const {
    Outputs o;
    EXPECT_EQ(TAC_Compute(tac, inPhase.data(), quad.data(), o.cond.data(), o.susc.data(), o.condTotal, o.suscTotal), 0);
    return o;
  }
  // The lookup of TLOOKUPS for scaled readings x, y already inside the table.
  double lookup(double x, double y, double frequency, double mur) const {
    double z = 0.0;
    QIP2(41, 41, tac.TAC_xtbl.data(), tac.TAC_ytbl.data(), tac.TAC_ztbl.data(), x, y, z);
    return (z * tac.TAC_L1) / (frequency * mur * tac.TAC_L2);
  }

  TacSetup tac;
};

TEST_F(TacTest, WeightingRangeOfFrequencyLists) {
  struct Case {
    std::vector<std::uint16_t> harmonics;  // of 10 Hz
    int start, end;
  };
  const Case cases[] = {
      {{100, 200, 400, 800, 1600, 3200}, 3, 5},  // 8 to 32 kHz
      {{100, 300, 7000, 9000}, 2, 3},            // none from 5 to 65 kHz: the two highest
      {{100, 200}, 1, 1},                        // all below 5 kHz: the highest
      {{1000, 2000, 4000}, 0, 2},                // all
      {{3000}, 0, 0},
      {{499, 500, 6499, 6500}, 1, 2},  // 4990 Hz out, 5000 Hz in, 64990 Hz in, 65000 Hz out
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    setUp(c.harmonics, coil(true), 10);
    EXPECT_EQ(tac.TAC_NFreq, static_cast<std::int32_t>(c.harmonics.size()));
    EXPECT_EQ(tac.TAC_WeightStartIx, c.start);
    EXPECT_EQ(tac.TAC_WeightEndIx, c.end);
    double sum = 0.0;
    for (int k = c.start; k <= c.end; ++k) sum += 1.0 / std::log10(10.0 * c.harmonics[static_cast<std::size_t>(k)]);
    EXPECT_EQ(tac.TAC_WeightFreqSum, sum);
  }
  setUp({1000, 2000, 4000, 8000, 16000, 32000}, coil(true));
  EXPECT_EQ(tac.TAC_WeightFreqSum, 0.7160373631789815);
  EXPECT_EQ(tac.TAC_freq[5], 32000.0);
  EXPECT_EQ(tac.TAC_freqlog[2], std::log10(4000.0));
}

TEST_F(TacTest, FrequencyIsTheFullProductOfHarmonicAndBase) {
  setUp({65535, 40}, coil(true), 255);
  EXPECT_EQ(tac.TAC_freq[0], 16711425.0);
  EXPECT_EQ(tac.TAC_freq[1], 10200.0);
}

TEST_F(TacTest, GeometryConstantsForBothTypes) {
  setUp({10000}, coil(true));
  EXPECT_EQ(tac.TAC_PeltoType, 21);
  EXPECT_EQ(tac.TAC_Separadius, 1.66);
  EXPECT_EQ(tac.TAC_Height, 1.0);
  EXPECT_DOUBLE_EQ(tac.TAC_L2, 7.0756);
  EXPECT_EQ(tac.TAC_L1, 1.0064384661652412);
  EXPECT_EQ(tac.TAC_L3, 1.0);
  EXPECT_EQ(tac.TAC_xtbl.data(), TAC_xtbl21.data());
  EXPECT_EQ(tac.TAC_ytbl.data(), TAC_ytbl21.data());
  EXPECT_EQ(tac.TAC_ztbl.data(), TAC_ztbl21.data());

  setUp({10000}, coil(false));
  EXPECT_EQ(tac.TAC_PeltoType, 22);
  EXPECT_DOUBLE_EQ(tac.TAC_L2, 7.0756);
  EXPECT_EQ(tac.TAC_L1, 1.0023176974622352);
  EXPECT_EQ(tac.TAC_L3, 3.8385891058669315);
  EXPECT_EQ(tac.TAC_ztbl.data(), TAC_ztbl22.data());
}

TEST_F(TacTest, SecondSetUpReplacesTheFirst) {
  setUp({1000, 2000, 4000, 8000, 16000, 32000}, coil(false));
  setUp({10000, 20000}, coil(true, 2.0, 0.5));
  EXPECT_EQ(tac.TAC_NFreq, 2);
  EXPECT_EQ(tac.TAC_WeightStartIx, 0);
  EXPECT_EQ(tac.TAC_WeightEndIx, 1);
  EXPECT_EQ(tac.TAC_WeightFreqSum, 1.0 / 4.0 + 1.0 / std::log10(20000.0));
  EXPECT_EQ(tac.TAC_PeltoType, 21);
  EXPECT_EQ(tac.TAC_L2, 6.25);
  EXPECT_EQ(tac.TAC_ztbl.data(), TAC_ztbl21.data());
  // h/s = 0.25 lies below the tabulated ratios: the first three points extrapolate.
  double expected = 0.0;
  QIP2(5, 1, x21.data(), x21.data(), y21.data(), 0.25, 0.0, expected);
  EXPECT_EQ(tac.TAC_L1, expected);
  EXPECT_LT(tac.TAC_L1, y21[0]);
}

TEST_F(TacTest, QuadraticInterpolation) {
  // At a grid abscissa the one-dimensional table gives its value; at h/s = 0.5 the height
  // correction is the first table value of either type.
  for (std::size_t i = 0; i < x21.size(); ++i) {
    double f = 0.0;
    QIP2(5, 1, x21.data(), x21.data(), y22.data(), x21[i], 0.0, f);
    EXPECT_NEAR(f, y22[i], 1e-15) << i;
  }
  double c = 0.0;
  AltitudeC(0.5, c, 21);
  EXPECT_EQ(c, y21[0]);
  AltitudeC(0.5, c, 22);
  EXPECT_EQ(c, y22[0]);

  // A biquadratic surface is reproduced exactly anywhere, also outside the axes, on an
  // uneven, non-square grid; this pins the stencil, the weights and the row layout.
  const std::array<double, 6> x{-3.0, -1.0, 0.5, 2.0, 6.0, 7.0};
  const std::array<double, 4> y{0.1, 0.4, 1.6, 6.4};
  auto surface = [](double u, double v) { return 1.5 + 2.0 * u - 0.25 * u * u + v * (3.0 - u) + 0.5 * v * v * u; };
  std::array<double, 24> z{};
  for (std::size_t j = 0; j < y.size(); ++j) {
    for (std::size_t k = 0; k < x.size(); ++k) z[j * x.size() + k] = surface(x[k], y[j]);
  }
  for (double u : {-4.0, -3.0, -2.0, 0.0, 1.25, 2.0, 4.0, 6.6, 9.0}) {
    for (double v : {0.0, 0.1, 0.25, 1.0, 1.6, 5.0, 8.0}) {
      double f = 0.0;
      QIP2(6, 4, x.data(), y.data(), z.data(), u, v, f);
      EXPECT_NEAR(f, surface(u, v), 1e-11) << u << ", " << v;
    }
  }
  // At equal distance from two points the upper one is the centre: on a quadratic-only
  // table the result tells which three points were used.
  const std::array<double, 5> xs{0.0, 1.0, 2.0, 3.0, 4.0};
  const std::array<double, 5> zs{0.0, 0.0, 0.0, 0.0, 1.0};  // only the stencil 2-3-4 sees the 1
  double f = 0.0;
  QIP2(5, 1, xs.data(), xs.data(), zs.data(), 2.5, 0.0, f);
  EXPECT_EQ(f, -0.125);
}

struct Worked {
  bool horizontal;
  float inPhase, quad;
  const char* cond;
  const char* susc;
  const char* condTotal;
  const char* suscTotal;
};

TEST_F(TacTest, WorkedConductivitiesAndSusceptibilities) {
  const Worked cases[] = {
      {true, 0.0f, 100.0f, "2.989180", "0.000000", "2.9892", "0.0000"},
      {true, -50.0f, 100.0f, "2.969838", "0.494592", "2.9698", "0.4946"},
      {true, 200.0f, 1000.0f, "32.434800", "-1.975925", "32.4348", "-1.9759"},
      {false, 0.0f, 100.0f, "5.310728", "0.000000", "5.3107", "0.0000"},
      {false, -50.0f, 100.0f, "5.269227", "0.383933", "5.2692", "0.3839"},
      {false, 200.0f, 1000.0f, "58.231389", "-1.534258", "58.2314", "-1.5343"},
  };
  for (const Worked& w : cases) {
    SCOPED_TRACE(testing::Message() << (w.horizontal ? 21 : 22) << ": " << w.inPhase << ", " << w.quad);
    setUp({10000}, coil(w.horizontal));
    const Outputs o = compute({w.inPhase}, {w.quad});
    EXPECT_EQ(printed(o.cond[0] * 1000.0), w.cond);
    EXPECT_EQ(printed(o.susc[0] * 1000.0), w.susc);
    EXPECT_EQ(printed(o.condTotal * 1000.0, "{0:F4}"), w.condTotal);
    EXPECT_EQ(printed(o.suscTotal * 1000.0, "{0:F4}"), w.suscTotal);
    EXPECT_DOUBLE_EQ(o.condTotal, o.cond[0]);
    EXPECT_DOUBLE_EQ(o.suscTotal, o.susc[0]);
  }
  // The closed formula for G at s = 1.66 m, h = 1.0 m.
  setUp({10000}, coil(true));
  const Outputs o = compute({-50.0f}, {100.0f});
  EXPECT_DOUBLE_EQ(o.susc[0], 100.0 / (0.2022368328185919 * 1e6 - 50.0));
  EXPECT_FALSE(std::signbit(compute({0.0f}, {100.0f}).susc[0]));
}

TEST_F(TacTest, ReadingsAreClampedToTheTable) {
  const double mur = 1.0 + 1.000000013351432e-10;  // every in-phase reading here is >= 0 or far below the axis
  for (bool horizontal : {true, false}) {
    SCOPED_TRACE(horizontal ? 21 : 22);
    setUp({10000}, coil(horizontal));
    const double x0 = tac.TAC_xtbl.front();
    const double x40 = tac.TAC_xtbl.back();
    const double y0 = tac.TAC_ytbl.front();
    const double y40 = tac.TAC_ytbl.back();
    struct Case {
      float inPhase, quad;
      double x, y;  // where the lookup must take place
    };
    const Case cases[] = {
        {10.0f, 0.0f, 10.0 * tac.TAC_L3, y0},
        {10.0f, -5.0f, 10.0 * tac.TAC_L3, y0},
        {10.0f, 1e6f, 10.0 * tac.TAC_L3, y40},
        {1e7f, 100.0f, x40, 100.0 * tac.TAC_L3},
        {1e7f, 1e7f, x40, y40},
        {-2e6f, 100.0f, x0, 100.0 * tac.TAC_L3},  // chi is negative again this far out
    };
    for (const Case& c : cases) {
      const Outputs o = compute({c.inPhase}, {c.quad});
      ASSERT_LT(o.susc[0], 1e-10) << c.inPhase;
      EXPECT_EQ(o.cond[0], lookup(c.x, c.y, 10000.0, mur)) << c.inPhase << ", " << c.quad;
    }
  }
}

TEST_F(TacTest, VerySmallConductivityIsRaisedToTheFloor) {
  // 16.7 MHz puts the smallest grid values below 1e-8 S/m.
  setUp({65535}, coil(true), 255);
  const Outputs o = compute({0.0f}, {0.0f});
  EXPECT_EQ(o.cond[0], kFloor);
  EXPECT_EQ(printed(o.cond[0] * 1000.0), "0.000010");
}

TEST_F(TacTest, FirstSusceptibilitySetsThePermeabilityOfEveryFrequency) {
  setUp({10000, 20000}, coil(true));
  const Outputs base = compute({100.0f, -50.0f}, {100.0f, 200.0f});  // chi < 0 at the first frequency
  EXPECT_LT(base.susc[0], 0.0);
  const Outputs zero = compute({0.0f, -50.0f}, {100.0f, 200.0f});
  EXPECT_EQ(zero.cond[1], base.cond[1]);

  // chi = 0.002 at the first frequency: in-phase -G 1e6 chi / (2 + chi).
  const auto magnetic = static_cast<float>(-0.2022368328185919e6 * 0.002 / 2.002);
  const Outputs m = compute({magnetic, -50.0f}, {100.0f, 200.0f});
  EXPECT_NEAR(m.susc[0], 0.002, 1e-8);
  EXPECT_NEAR(m.cond[1] / base.cond[1], (1.0 + 1e-10f) / (1.0 + m.susc[0]), 1e-15);
  EXPECT_EQ(m.susc[1], base.susc[1]);
}

TEST_F(TacTest, ReadingsThatAreNotANumber) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  setUp({10000, 20000, 40000}, coil(true));
  const Outputs good = compute({-50.0f, 10.0f, 20.0f}, {100.0f, 200.0f, 300.0f});
  const Outputs q = compute({-50.0f, 10.0f, 20.0f}, {100.0f, nan, 300.0f});
  EXPECT_EQ(q.cond[0], good.cond[0]);
  EXPECT_EQ(q.cond[1], kFloor);
  EXPECT_EQ(q.cond[2], good.cond[2]);

  const Outputs i = compute({nan, 10.0f, 20.0f}, {100.0f, 200.0f, 300.0f});
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(i.cond[k], kFloor) << k;
  EXPECT_TRUE(std::isnan(i.susc[0]));
  EXPECT_EQ(i.susc[1], good.susc[1]);
}

TEST_F(TacTest, ZeroGeometricFactorGivesSusceptibilityMinusTwo) {
  // h/s = 0.35355...: 8 (h/s)^2 = 1 to within rounding.
  setUp({10000}, coil(true, 1.0, 0.35355339059327373));
  for (float inPhase : {-300.0f, 5.0f, 1000.0f}) {
    EXPECT_NEAR(compute({inPhase}, {100.0f}).susc[0], -2.0, 1e-9) << inPhase;
  }
  EXPECT_EQ(compute({0.0f}, {100.0f}).susc[0], 0.0);
}

TEST_F(TacTest, TotalsWeightTheRangeByInverseLogFrequency) {
  setUp({1000, 2000, 4000, 8000, 16000, 32000}, coil(true));
  const std::vector<float> quad{50.0f, 80.0f, 120.0f, 200.0f, 350.0f, 600.0f};
  const Outputs o = compute({-30.0f, -20.0f, -10.0f, 5.0f, 15.0f, 40.0f}, quad);
  double ec = 0.0;
  double ms = 0.0;
  for (std::size_t k = 3; k < 6; ++k) {
    ec += o.cond[k] / std::log10(tac.TAC_freq[k]);
    ms += o.susc[k] / std::log10(tac.TAC_freq[k]);
  }
  EXPECT_DOUBLE_EQ(o.condTotal, ec / 0.7160373631789815);
  EXPECT_DOUBLE_EQ(o.suscTotal, ms / 0.7160373631789815);
  // The frequencies below the range leave the totals alone, apart from the first one's
  // permeability.
  const Outputs other =
      compute({-30.0f, 900.0f, -400.0f, 5.0f, 15.0f, 40.0f}, {50.0f, 1.0f, 5000.0f, 200.0f, 350.0f, 600.0f});
  EXPECT_EQ(other.condTotal, o.condTotal);
  EXPECT_EQ(other.suscTotal, o.suscTotal);
}

TEST_F(TacTest, NoFrequencySetUpGivesTotalsThatAreNotANumber) {
  tac.TAC_NFreq = 0;
  const Outputs o = compute({1.0f}, {2.0f});
  EXPECT_TRUE(std::isnan(o.condTotal));
  EXPECT_TRUE(std::isnan(o.suscTotal));
  EXPECT_EQ(printed(o.condTotal * 1000.0, "{0:F4}"), "NaN");

  // A frequency table without frequencies is no set-up either.
  setUp({}, coil(true));
  EXPECT_EQ(tac.TAC_NFreq, 0);
  EXPECT_EQ(tac.TAC_WeightFreqSum, 0.0);
  EXPECT_TRUE(std::isnan(compute({1.0f}, {2.0f}).condTotal));
}

}  // namespace
}  // namespace pelto
