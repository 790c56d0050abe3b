// The response tables: axes, reference values, the half-space model behind them, and the
// committed data against a regeneration of a spread of nodes.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nlinversion/ForwardModel.h"
#include "support/System.h"
#include "tac/ResponseTables.h"
#include "tacgen/HalfSpace.h"
#include "tacgen/TableRules.h"
#include "text/NumberText.h"

namespace pelto {
namespace {

using tacgen::Geometry;
using tacgen::HalfSpaceModel;

std::string fixed6(double v) {
  text::LineBuffer b;
  b.format("{0:F6}", v);
  return std::string(b.view());
}

struct PublishedAxis {
  std::size_t index;
  const char* value;  // as printed, six decimals
};

TEST(ResponseTables, AxesAreThePublishedValues) {
  const PublishedAxis x21[] = {{0, "-18385.136719"}, {1, "-1890.839111"}, {2, "-194.465378"},
                               {3, "-20.000000"},    {4, "20.000000"},    {40, "155608.015625"}};
  const PublishedAxis y21[] = {{0, "0.100000"}, {40, "77803.984375"}};
  const PublishedAxis x22[] = {{0, "-90909.078125"}, {1, "-22076.291016"}, {2, "-5360.989746"}, {3, "-1301.858765"},
                               {4, "-316.142395"},   {5, "-76.771782"},    {6, "76.771782"},    {40, "569573.312500"}};
  const PublishedAxis y22[] = {{0, "0.383859"}, {40, "284786.468750"}};
  for (const auto& p : x21) EXPECT_EQ(fixed6(TAC_xtbl21[p.index]), p.value) << p.index;
  for (const auto& p : y21) EXPECT_EQ(fixed6(TAC_ytbl21[p.index]), p.value) << p.index;
  for (const auto& p : x22) EXPECT_EQ(fixed6(TAC_xtbl22[p.index]), p.value) << p.index;
  for (const auto& p : y22) EXPECT_EQ(fixed6(TAC_ytbl22[p.index]), p.value) << p.index;

  // The column and row labels of the reference values, to their printed digits.
  EXPECT_NEAR(TAC_xtbl21[10], 89.03, 0.005);
  EXPECT_NEAR(TAC_xtbl21[20], 1072.42, 0.005);
  EXPECT_NEAR(TAC_xtbl21[30], 12918.08, 0.005);
  EXPECT_NEAR(TAC_ytbl21[10], 2.96996, 5e-6);
  EXPECT_NEAR(TAC_ytbl21[20], 88.2066, 5e-5);
  EXPECT_NEAR(TAC_ytbl21[30], 2619.70, 0.005);
  EXPECT_NEAR(TAC_xtbl22[10], 219.05, 0.005);
  EXPECT_NEAR(TAC_xtbl22[20], 3012.13, 0.005);
  EXPECT_NEAR(TAC_xtbl22[30], 41420.18, 0.005);
  EXPECT_NEAR(TAC_ytbl22[20] / 330.632, 1.0, 2e-6);  // printed 330.632 for 330.6325

  // Every value follows its geometric rule to 2 parts in a million.
  struct Rule {
    const std::array<double, 41>& axis;
    int negatives;
    double first, negativeRatio, ratio;
  };
  const Rule rules[] = {
      {TAC_xtbl21, 4, 20.0, 9.723268741, 1.282576824},
      {TAC_xtbl22, 6, 76.771782, 4.117950544, 1.299672007},
      {TAC_ytbl21, 0, 0.1, 0.0, 1.403702411},
      {TAC_ytbl22, 0, 0.383859, 0.0, 1.402034468},
  };
  for (const Rule& r : rules) {
    for (int k = 0; k < 41; ++k) {
      const double rule = k < r.negatives ? -r.first * std::pow(r.negativeRatio, r.negatives - 1 - k)
                                          : r.first * std::pow(r.ratio, k - r.negatives);
      const double v = r.axis[static_cast<std::size_t>(k)];
      EXPECT_NEAR(v / rule, 1.0, 2e-6) << k;
      if (k > 0) {
        EXPECT_GT(v, r.axis[static_cast<std::size_t>(k - 1)]) << k;
      }
    }
  }
}

TEST(ResponseTables, ReferenceValuesAreExact) {
  const int columns21[] = {0, 4, 10, 20, 30, 40};
  const int rows21[] = {0, 10, 20, 30, 40};
  const double set21[5][6] = {
      {0.715774, 0.596473, 0.718134, 44.485229, 5787.721191, 193644003328.0},
      {6.120153, 7.30572, 7.822936, 57.865059, 5786.520996, 193239252992.0},
      {186.135666, 186.272186, 192.192062, 298.371613, 6197.866699, 181875998720.0},
      {6126.818359, 6113.90332, 6148.068848, 6657.106934, 16567.845703, 7451765760.0},
      {931730.25, 883531.8125, 883388.1875, 881391.375, 867447.375, 2797388.75},
  };
  const int columns22[] = {0, 6, 10, 20, 30, 40};
  const int rows22[] = {0, 20, 40};
  const double set22[3][6] = {
      {0.715281, 0.648642, 1.188237, 61.36908, 9355.477539, 16671401.0},
      {308.316162, 324.579376, 330.518372, 485.067688, 10045.092773, 16628409.0},
      {396992.90625, 410932.5, 411329.75, 416896.3125, 503336.9375, 6405537.5},
  };
  for (std::size_t c = 0; c < 6; ++c) {
    for (std::size_t r = 0; r < 5; ++r) {
      EXPECT_EQ(TAC_ztbl21[static_cast<std::size_t>(rows21[r] * 41 + columns21[c])], set21[r][c]) << r << ", " << c;
    }
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(TAC_ztbl22[static_cast<std::size_t>(rows22[r] * 41 + columns22[c])], set22[r][c]) << r << ", " << c;
    }
  }
  EXPECT_EQ(
      x21, (std::array<double, 5>{0.5, 0.5733333230018616, 0.602400004863739, 0.6466665863990784, 0.7200000286102295}));
  EXPECT_EQ(y21, (std::array<double, 5>{0.7671416997909546, 0.9322366714477539, 1.0064129829406738, 1.1297930479049683,
                                        1.369428038597107}));
  EXPECT_EQ(y22, (std::array<double, 5>{1.0297319889068604, 1.0118969678878784, 1.0023210048675537, 0.9861891269683838,
                                        0.956196129322052}));
}

// Along the quadrature axis z only grows where the in-phase reading is negative; in the
// lowest rows the floor holds it level (the reference value of row 0 sits 1e-5 above it).
TEST(ResponseTables, GridGrowsAlongQuadratureWhereInPhaseIsNotPositive) {
  struct Set {
    const std::array<double, kTacGridPoints>& z;
    const std::array<double, 41>& x;
  };
  for (const Set& s : {Set{TAC_ztbl21, TAC_xtbl21}, Set{TAC_ztbl22, TAC_xtbl22}}) {
    for (std::size_t k = 0; s.x[k] < 0.0; ++k) {
      for (std::size_t j = 1; j < 41; ++j) {
        EXPECT_GE(s.z[j * 41 + k], s.z[(j - 1) * 41 + k] * (1.0 - 2e-5)) << j << ", " << k;
      }
      EXPECT_GT(s.z[40 * 41 + k], 1e4 * s.z[k]) << k;
    }
  }
}

TEST(HalfSpaceModel, MeetsItsClosedFormLimits) {
  const double s = 1.66;
  const double h = 1.0;
  const double r = (h / s) * (h / s);
  for (int type : {21, 22}) {
    SCOPED_TRACE(type);
    const HalfSpaceModel model(Geometry{type, s, h});
    const double g = tacgen::geometricFactor(model.geometry());
    EXPECT_NEAR(g, type == 21 ? 0.2022368328185919 : 0.26051238421731354, 1e-16);
    // The static geometric integral.
    EXPECT_NEAR(model.staticIntegral() / (-g * 1e6), 1.0, 1e-14);
    // Static magnetic limit: rTE = chi / (2 + chi), the susceptibility formula of the export.
    const std::complex<double> magnetic = model.response(1e-9, 0.2);
    EXPECT_NEAR(magnetic.real() / (-g * 1e6 * 0.2 / 2.2), 1.0, 1e-12);
    // Low induction, with b = w mu0 sigma s^2: Q = q - t and I = t, q the term proportional to
    // sigma*f, t = c b^1.5 / sqrt(2) the (i b)^1.5 term of the response on the ground (c = 4/15
    // for type 21, 2/15 for type 22). t comes from l near the branch point, where exp(-2lh)
    // and the Bessel factor have not yet left their value at 0, so height does not change it.
    // What I has beyond t grows as sqrt(sigma*f): 5e-5 relative at 1e-6 S Hz/m, 1.1e-3 at 1e-3.
    struct Low {
      double sigmaF;
      double inPhaseTolerance;
    };
    for (const Low& c : {Low{1e-6, 1e-4}, Low{1e-3, 2e-3}}) {
      const double b = 2.0 * tacgen::kPi * tacgen::kMu0 * c.sigmaF * s * s;
      const double q =
          b / 4.0 * 1e6 * (type == 21 ? 1.0 / std::sqrt(4.0 * r + 1.0) : std::sqrt(4.0 * r + 1.0) - 2.0 * h / s);
      const double t = (type == 21 ? 4.0 : 2.0) / 15.0 * std::pow(b, 1.5) / std::sqrt(2.0) * 1e6;
      const std::complex<double> low = model.response(c.sigmaF, 0.0);
      EXPECT_NEAR(low.imag() / (q - t), 1.0, 1e-7) << c.sigmaF;
      EXPECT_NEAR(low.real() / t, 1.0, c.inPhaseTolerance) << c.sigmaF;
    }
    // Perfect conductor: rTE = -1.
    EXPECT_NEAR(model.response(1e16, 0.0).real() / (g * 1e6), 1.0, 1e-5);
  }
  // The largest quadrature a non-magnetic half-space gives the horizontal coil.
  const HalfSpaceModel model(Geometry{21, s, h});
  double largest = 0.0;
  for (int i = 0; i <= 400; ++i) {
    largest = std::max(largest, model.response(1e5 * std::pow(10.0, i / 400.0), 0.0).imag());
  }
  EXPECT_NEAR(largest, 72824.0, 1.0);
}

// The layered-earth library's forward model of a one-layer earth, with its whole filter (its
// default truncation allows 1e-6 ppm, up to 6e-6 of the smallest quadratures here), over the
// tables' sigma*f, from the floor to the cap, and their susceptibilities (up to 0.2 from the
// in-phase axis, 1.72 from the joint fit): 1e-6 relative. A component below 1e-2 |I + iQ| (Q
// where it changes sign near sigma*f = 3e8, I where a magnetic ground turns conductive) is
// held to the absolute floor 1e-8 |I + iQ| instead, as the filter itself is only good to about
// 2e-9 |I + iQ| there (and to 2e-7 relative elsewhere; the model to 2e-12).
TEST(HalfSpaceModel, AgreesWithTheLayeredEarthLibrary) {
  const double s = 1.66;
  const double h = 1.0;
  const double lowest = tacgen::kFloor / ((s + h) * (s + h));
  const double frequency = 1e4;  // Hz; any frequency gives the same response for the same sigma*f
  for (int type : {21, 22}) {
    const HalfSpaceModel model(Geometry{type, s, h});
    nlinv::ForwardModel library({type == 21 ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar, s, h},
                                0.0);
    ASSERT_TRUE(library.usable());
    for (double chi : {0.0, 0.2, 1.7}) {
      double worst = 0.0;
      double worstSigmaF = 0.0;
      const int steps = 12 * 12;  // 12 per decade
      for (int i = 0; i <= steps; ++i) {
        const double sigmaF = lowest * std::pow(tacgen::kSigmaFCap / lowest, static_cast<double>(i) / steps);
        nlinv::Earth earth;
        earth.layers = 1;
        earth.resistivity[0] = frequency / sigmaF;
        earth.permeability[0] = 1.0 + chi;
        nlinv::Response expected;
        ASSERT_TRUE(
            library.responses(earth, std::span<const double>(&frequency, 1), std::span<nlinv::Response>(&expected, 1)));
        const std::complex<double> got = model.response(sigmaF, chi);
        const double floor = 1e-2 * std::hypot(expected.inPhase, expected.quadrature);
        const double error =
            std::max(std::abs(got.real() - expected.inPhase) / std::max(std::abs(expected.inPhase), floor),
                     std::abs(got.imag() - expected.quadrature) / std::max(std::abs(expected.quadrature), floor));
        if (!(error <= worst)) {
          worst = error;
          worstSigmaF = sigmaF;
        }
      }
      EXPECT_LT(worst, 1e-6) << "type " << type << ", chi " << chi << ", worst at sigma*f " << worstSigmaF;
    }
  }
}

// A spread of nodes over every rule (reference values, floor, cap, joint fit, nearest
// conductor, calibration), regenerated once for the suite.
class Regeneration : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const int rows[] = {0, 4, 12, 20, 27, 33, 39, 40};
    const int columns21[] = {0, 1, 3, 4, 13, 24, 31, 40};
    const int columns22[] = {0, 2, 5, 6, 15, 24, 31, 40};
    auto mask = [&](const int* columns) {
      std::vector<bool> wanted(kTacGridPoints, false);
      for (int j : rows) {
        for (std::size_t c = 0; c < 8; ++c) wanted[static_cast<std::size_t>(j * 41 + columns[c])] = true;
      }
      return wanted;
    };
    set21_ = tacgen::generateSet(tacgen::set21(), mask(columns21));
    set22_ = tacgen::generateSet(tacgen::set22(), mask(columns22));
  }
  static void TearDownTestSuite() {
    set21_.reset();
    set22_.reset();
  }

  static std::optional<tacgen::GeneratedSet> set21_;
  static std::optional<tacgen::GeneratedSet> set22_;
};

std::optional<tacgen::GeneratedSet> Regeneration::set21_;
std::optional<tacgen::GeneratedSet> Regeneration::set22_;

TEST_F(Regeneration, ReproducesTheCommittedTables) {
  if (test::kOnWindows)
    GTEST_SKIP() << "the tables are made with glibc's mathematics; MinGW's differs in the last bits, which the "
                    "fits of a few nodes near the grid's edge (j 39) raise to 1e-8, beyond the 1e-9 held here";
  ASSERT_TRUE(set21_ && set22_);
  struct Set {
    const tacgen::GeneratedSet& generated;
    const std::array<double, 41>& x;
    const std::array<double, 41>& y;
    const std::array<double, kTacGridPoints>& z;
  };
  const Set sets[] = {{*set21_, TAC_xtbl21, TAC_ytbl21, TAC_ztbl21}, {*set22_, TAC_xtbl22, TAC_ytbl22, TAC_ztbl22}};
  for (const Set& s : sets) {
    EXPECT_EQ(s.generated.x, s.x);
    EXPECT_EQ(s.generated.y, s.y);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < kTacGridPoints; ++i) {
      const double g = s.generated.z[i];
      if (std::isnan(g)) continue;
      ++compared;
      EXPECT_NEAR(g / s.z[i], 1.0, 1e-9) << "j " << i / 41 << ", k " << i % 41;
    }
    EXPECT_GE(compared, 64u);
  }
}

TEST_F(Regeneration, NodeRulesWhereTheyApply) {
  ASSERT_TRUE(set21_ && set22_);
  const double l2 = 2.66 * 2.66;
  auto node = [](const tacgen::GeneratedSet& s, int j, int k) { return s.nodes[static_cast<std::size_t>(j * 41 + k)]; };
  // The floor, where the reference row shows it.
  EXPECT_EQ(node(*set21_, 0, 4).rule, tacgen::NodeRule::Floored);
  EXPECT_EQ(node(*set21_, 0, 4).z, 0.596473);
  // Beyond the perfect-conductor in-phase the fit runs into the cap.
  EXPECT_EQ(node(*set21_, 0, 40).rule, tacgen::NodeRule::Capped);
  EXPECT_DOUBLE_EQ(node(*set21_, 0, 40).z, 2.74e10 * l2);
  // Above the largest quadrature of a non-magnetic half-space the horizontal coil fits
  // susceptibility too; the vertical coil never does.
  for (int k : {0, 4, 13, 24}) {
    const tacgen::NodeModel n = node(*set21_, 40, k);
    EXPECT_EQ(n.rule, tacgen::NodeRule::JointFit) << k;
    EXPECT_GT(n.chi, 0.5) << k;
  }
  for (std::size_t i = 0; i < kTacGridPoints; ++i) {
    if (set21_->computed[i] != 0 && set21_->nodes[i].rule == tacgen::NodeRule::JointFit) {
      EXPECT_GE(i / 41, 39u) << i % 41;
    }
    if (set22_->computed[i] != 0) {
      EXPECT_NE(set22_->nodes[i].rule, tacgen::NodeRule::JointFit) << i;
    }
  }
  // A well-conditioned node next to a reference value agrees with it to its stated accuracy.
  EXPECT_NEAR(node(*set21_, 20, 4).z / 186.272186, 1.0, 1e-3);
  // The calibration moves each node by less than the model's own uncertainty.
  for (const auto* s : {&*set21_, &*set22_}) {
    ASSERT_EQ(s->calibration.size(), 3u);
    for (const tacgen::Calibration& c : s->calibration) EXPECT_NEAR(c.after / c.before, 1.0, 0.02);
  }
}

}  // namespace
}  // namespace pelto
