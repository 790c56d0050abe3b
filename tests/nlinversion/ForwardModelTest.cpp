// The layered-earth forward model against the physics it claims: closed-form half-space
// results on the ground, a slow quadrature of the same integrals at height, the low-induction,
// static magnetic and perfect-conductor limits, and its analytic derivatives.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "nlinversion/ForwardModel.h"
#include "nlinversion/PhysicsReference.h"

namespace nlinv {

static void PrintTo(Coil c, std::ostream* os) { *os << (c == Coil::HorizontalCoplanar ? "horizontal" : "vertical"); }

namespace {

constexpr double kSeparation = 1.66;

Earth layered(std::initializer_list<double> rho, std::initializer_list<double> thickness = {},
              std::initializer_list<double> mu = {}) {
  Earth e;
  e.layers = static_cast<int>(rho.size());
  std::size_t i = 0;
  for (double v : rho) e.resistivity[i++] = v;
  i = 0;
  for (double v : thickness) e.thickness[i++] = v;
  i = 0;
  for (double v : mu) e.permeability[i++] = v;
  return e;
}

Response single(ForwardModel& fm, const Earth& e, double frequency) {
  Response r;
  const double f[1] = {frequency};
  EXPECT_TRUE(fm.responses(e, f, std::span<Response>(&r, 1)));
  return r;
}

double distance(const Response& r, const test::Complex& c) {
  return std::hypot(r.inPhase - c.real(), r.quadrature - c.imag());
}

std::string coilName(Coil c) { return c == Coil::HorizontalCoplanar ? "21" : "22"; }

class ForwardModelCoil : public ::testing::TestWithParam<Coil> {};

// On the ground the half-space integrals have closed forms; induction numbers s/delta from
// 0.01 to 3.
TEST_P(ForwardModelCoil, MatchesClosedFormHalfSpaceOnTheGround) {
  ForwardModel fm({GetParam(), kSeparation, 0.0});
  const double f = 1.0e4;
  for (double inductionNumber : {0.01, 0.03, 0.1, 0.3, 1.0, 3.0}) {
    const double skinDepth = kSeparation / inductionNumber;
    const double rho = skinDepth * skinDepth * 2.0 * std::numbers::pi * f * kMu0 / 2.0;
    const test::Complex exact = test::closedFormOnGround(GetParam(), kSeparation, f, rho);
    const Response r = single(fm, layered({rho}), f);
    EXPECT_LE(distance(r, exact), 1e-6 * std::abs(exact))
        << "B = " << inductionNumber << ": " << r.inPhase << " " << r.quadrature << " vs " << exact;
  }
}

// At height there is no closed form: a slow quadrature of the same integrals is the reference,
// for half-spaces, layered, magnetic and thin-layer grounds.
TEST_P(ForwardModelCoil, MatchesQuadratureAtHeight) {
  const Earth grounds[] = {
      layered({25.0}),
      layered({30.0, 3.0}, {1.5}),
      layered({50.0, 5.0, 100.0}, {1.0, 2.0}),
      layered({200.0, 20.0}, {0.8}, {1.0, 1.05}),
      layered({1000.0, 0.5, 1000.0}, {0.5, 0.1}),
  };
  for (double h : {0.3, 1.5}) {
    ForwardModel fm({GetParam(), kSeparation, h});
    for (const Earth& e : grounds) {
      for (double f : {1.0e3, 4.0e4}) {
        const test::Complex reference = test::quadratureResponse({GetParam(), kSeparation, h}, e, f);
        const Response r = single(fm, e, f);
        EXPECT_LE(distance(r, reference), 1e-6 * std::abs(reference) + 1e-6)
            << "h " << h << " f " << f << " layers " << e.layers << ": " << r.inPhase << " " << r.quadrature << " vs "
            << reference;
      }
    }
  }
}

// Low induction numbers: Q follows McNeill's cumulative response of the layers, and the
// departures from the limit (in Q, and the in-phase part) shrink with the induction number
// B = s sqrt(w mu0 sigma_max / 2).
TEST_P(ForwardModelCoil, ApproachesTheLowInductionLimit) {
  const Geometry g{GetParam(), kSeparation, 1.0};
  ForwardModel fm(g, 0.0);
  for (const Earth& e :
       {layered({1000.0}), layered({300.0, 3000.0}, {1.2}), layered({5000.0, 400.0, 2000.0}, {0.5, 2.0})}) {
    double rhoMin = 1e300;
    for (int i = 0; i < e.layers; ++i) rhoMin = std::min(rhoMin, e.resistivity[static_cast<std::size_t>(i)]);
    for (double f : {10.0, 0.1}) {
      const double B = kSeparation * std::sqrt(2.0 * std::numbers::pi * f * kMu0 / rhoMin / 2.0);
      const Response r = single(fm, e, f);
      const double q = test::lowInductionQuadrature(g, e, f);
      EXPECT_NEAR(r.quadrature / q, 1.0, 3.0 * B) << "layers " << e.layers << " f " << f;
      EXPECT_LT(std::abs(r.inPhase), 3.0 * B * q) << "layers " << e.layers << " f " << f;
    }
  }
  // The half-space form: (w mu0 sigma s^2 / 4) times the geometry factor of the height.
  const double rs = 1.0 / kSeparation, f = 0.1;
  const double factor = GetParam() == Coil::HorizontalCoplanar ? 1.0 / std::sqrt(4.0 * rs * rs + 1.0)
                                                               : std::sqrt(4.0 * rs * rs + 1.0) - 2.0 * rs;
  const double q = 2.0 * std::numbers::pi * f * kMu0 / 1000.0 * kSeparation * kSeparation / 4.0 * factor * 1e6;
  EXPECT_NEAR(single(fm, layered({1000.0}), f).quadrature / q, 1.0, 1e-4);
}

// Layers that all have one resistivity are the half-space, whatever their thicknesses.
TEST_P(ForwardModelCoil, UniformLayersEqualTheHalfSpace) {
  ForwardModel fm({GetParam(), kSeparation, 1.0});
  const Earth half = layered({37.0});
  Earth ten = layered({37.0});
  ten.layers = kMaxLayers;
  for (int i = 0; i < kMaxLayers; ++i) ten.resistivity[static_cast<std::size_t>(i)] = 37.0;
  for (const Earth& e : {layered({37.0, 37.0, 37.0}, {0.3, 5.0}), ten}) {
    for (double f : {500.0, 1.0e4, 9.0e4}) {
      const Response a = single(fm, half, f), b = single(fm, e, f);
      const double scale = std::hypot(a.inPhase, a.quadrature);
      EXPECT_NEAR(b.inPhase, a.inPhase, 1e-12 * scale);
      EXPECT_NEAR(b.quadrature, a.quadrature, 1e-12 * scale);
    }
  }
}

// Static magnetic ground (sigma -> 0, mu = 1 + chi): rTE = chi / (2 + chi) and
// I = -G chi / (2 + chi) 1e6, G21 = (8r - 1)/(4r + 1)^2.5, G22 = 1/(4r + 1)^1.5, r = (h/s)^2, which
// solved for chi is the export's closed susceptibility formula.
TEST_P(ForwardModelCoil, StaticMagneticLimitGivesTheSusceptibilityFormula) {
  for (double h : {1.0, 0.4}) {
    ForwardModel fm({GetParam(), kSeparation, h});
    const double r = (h / kSeparation) * (h / kSeparation);
    const double G = GetParam() == Coil::HorizontalCoplanar ? (8.0 * r - 1.0) / std::pow(4.0 * r + 1.0, 2.5)
                                                            : 1.0 / std::pow(4.0 * r + 1.0, 1.5);
    for (double chi : {0.001, 0.01, 0.1}) {
      const Response resp = single(fm, layered({1.0e15}, {}, {1.0 + chi}), 1000.0);
      const double expected = -G * chi / (2.0 + chi) * 1e6;
      EXPECT_NEAR(resp.inPhase, expected, 1e-6 * std::abs(expected)) << "h " << h << " chi " << chi;
      EXPECT_LT(std::abs(resp.quadrature), 1e-9 * std::abs(expected));
      EXPECT_NEAR(-2.0 * resp.inPhase / (G * 1e6 + resp.inPhase), chi, 1e-6 * chi);
    }
  }
}

// A near-perfect conductor (rTE -> -1) gives I -> +G 1e6: 202 237 ppm (21) and 260 512 ppm (22)
// at s = 1.66 m, h = 1 m, with little quadrature left (of either sign: its kernel l^3 e^-2lh
// integrates to a small negative value for type 21 at this height).
TEST_P(ForwardModelCoil, PerfectConductorLimit) {
  ForwardModel fm({GetParam(), kSeparation, 1.0});
  const Response r = single(fm, layered({1.0e-8}), 1.0e5);
  const double limit = GetParam() == Coil::HorizontalCoplanar ? 202237.0 : 260512.0;
  EXPECT_NEAR(r.inPhase, limit, 5e-4 * limit);
  EXPECT_LT(std::abs(r.quadrature), 1e-3 * limit);
  // Signs on the way there: a conductor has Q > 0, and I > 0 once induction is high.
  const Response moderate = single(fm, layered({1.0}), 5.0e4);
  EXPECT_GT(moderate.quadrature, 0.0);
  EXPECT_GT(moderate.inPhase, 0.0);
}

// The analytic derivatives with respect to ln rho_i, ln t_i and ln mu_i, against central
// differences, on grounds magnetic and not (the permeability's derivative is taken at mu = 1
// too, where the inversion starts it).
TEST_P(ForwardModelCoil, DerivativesMatchCentralDifferences) {
  ForwardModel fm({GetParam(), kSeparation, 1.0});
  const double freqs[4] = {1000.0, 4000.0, 15000.0, 45000.0};
  enum Kind { Resistivity, Thickness, Permeability };
  for (const Earth& e : {layered({50.0, 5.0, 100.0}, {1.0, 2.0}, {1.0, 1.02, 1.0}), layered({3.0, 300.0}, {0.6}),
                         layered({20.0, 200.0, 2.0, 40.0}, {0.5, 0.7, 3.0}), layered({100.0}, {}, {1.001}),
                         layered({0.5, 30.0}, {1.2}, {1.6, 1.05})}) {
    std::array<Response, 4> base{};
    std::array<ResponseDerivatives, 4> d{};
    ASSERT_TRUE(fm.responses(e, freqs, base, d, true));
    const auto layers = static_cast<std::size_t>(e.layers);
    for (const Kind kind : {Resistivity, Thickness, Permeability}) {
      for (std::size_t i = 0; i < (kind == Thickness ? layers - 1 : layers); ++i) {
        const auto value = [&](Earth& x) -> double& {
          return kind == Resistivity ? x.resistivity[i] : kind == Thickness ? x.thickness[i] : x.permeability[i];
        };
        const double step = 1e-4;
        Earth up = e, down = e;
        value(up) *= std::exp(step);
        value(down) *= std::exp(-step);
        std::array<Response, 4> a{}, b{};
        ASSERT_TRUE(fm.responses(up, freqs, a));
        ASSERT_TRUE(fm.responses(down, freqs, b));
        for (std::size_t k = 0; k < 4; ++k) {
          const Response& an = kind == Resistivity ? d[k].resistivity[i]
                               : kind == Thickness ? d[k].thickness[i]
                                                   : d[k].permeability[i];
          const double fdI = (a[k].inPhase - b[k].inPhase) / (2 * step);
          const double fdQ = (a[k].quadrature - b[k].quadrature) / (2 * step);
          const double scale = std::hypot(base[k].inPhase, base[k].quadrature);
          EXPECT_NEAR(an.inPhase, fdI, 1e-6 * scale) << "kind " << kind << " layer " << i << " frequency " << k;
          EXPECT_NEAR(an.quadrature, fdQ, 1e-6 * scale) << "kind " << kind << " layer " << i << " frequency " << k;
        }
      }
    }
  }
}

// derivatives() after a call without them gives the numbers of the call with them, for the
// earth and frequencies of the last successful call (a refused call in between changes nothing);
// asking for the permeabilities' too leaves the others as they are.
TEST_P(ForwardModelCoil, DerivativesOfTheLastCallEqualThoseComputedWithIt) {
  ForwardModel fm({GetParam(), kSeparation, 1.0});
  std::array<ResponseDerivatives, 5> later{};
  EXPECT_FALSE(fm.derivatives(later));  // no call yet
  const double freqs[5] = {500.0, 1000.0, 4000.0, 15000.0, 45000.0};
  Earth refused = layered({10.0});
  refused.resistivity[0] = -1.0;
  for (const Earth& e : {layered({30.0}), layered({50.0, 5.0, 100.0}, {1.0, 2.0}, {1.0, 1.02, 1.0}),
                         layered({20.0, 200.0, 2.0, 40.0, 7.0}, {0.5, 0.7, 3.0, 1.1})}) {
    std::array<Response, 5> with{}, without{};
    std::array<ResponseDerivatives, 5> d{}, plain{};
    ASSERT_TRUE(fm.responses(e, freqs, with, d, true));
    ASSERT_TRUE(fm.responses(layered({1.0, 2.0}, {0.3}), freqs, without));  // overwrites what was kept
    ASSERT_TRUE(fm.responses(e, freqs, without));
    EXPECT_FALSE(fm.responses(refused, freqs, without));
    ASSERT_TRUE(fm.derivatives(later, true));
    ASSERT_TRUE(fm.derivatives(plain));
    const auto layers = static_cast<std::size_t>(e.layers);
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(without[k].inPhase, with[k].inPhase);
      EXPECT_EQ(without[k].quadrature, with[k].quadrature);
      for (std::size_t i = 0; i < layers; ++i) {
        for (const ResponseDerivatives* x : {&later[k], &plain[k]}) {
          EXPECT_EQ(x->resistivity[i].inPhase, d[k].resistivity[i].inPhase) << k << " " << i;
          EXPECT_EQ(x->resistivity[i].quadrature, d[k].resistivity[i].quadrature) << k << " " << i;
          EXPECT_EQ(x->thickness[i].inPhase, d[k].thickness[i].inPhase) << k << " " << i;
          EXPECT_EQ(x->thickness[i].quadrature, d[k].thickness[i].quadrature) << k << " " << i;
        }
        EXPECT_EQ(later[k].permeability[i].inPhase, d[k].permeability[i].inPhase) << k << " " << i;
        EXPECT_EQ(later[k].permeability[i].quadrature, d[k].permeability[i].quadrature) << k << " " << i;
      }
    }
    EXPECT_FALSE(fm.derivatives(std::span<ResponseDerivatives>(later.data(), 4)));  // shorter than the call
  }
  fm.setGeometry({GetParam(), kSeparation, 0.5});
  EXPECT_FALSE(fm.derivatives(later));  // the kept values belong to the old geometry
}

// Leaving out filter points never moves a result by more than the truncation bound.
TEST_P(ForwardModelCoil, TruncationStaysWithinItsBound) {
  for (double h : {0.0, 0.5, 1.0, 2.0}) {
    ForwardModel fast({GetParam(), kSeparation, h}), full({GetParam(), kSeparation, h}, 0.0);
    if (h > 0.0) {
      EXPECT_LT(fast.filterPoints(), full.filterPoints());
    }
    for (const Earth& e : {layered({1.0e4}), layered({0.3}), layered({10.0, 1.0e3}, {0.2}, {1.0, 1.3})}) {
      for (double f : {100.0, 1.0e4, 1.0e5}) {
        const Response a = single(fast, e, f), b = single(full, e, f);
        EXPECT_LE(std::abs(a.inPhase - b.inPhase), kDefaultTruncationPpm);
        EXPECT_LE(std::abs(a.quadrature - b.quadrature), kDefaultTruncationPpm);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Coils, ForwardModelCoil, ::testing::Values(Coil::HorizontalCoplanar, Coil::VerticalCoplanar),
                         [](const ::testing::TestParamInfo<Coil>& c) { return "Type" + coilName(c.param); });

TEST(ForwardModel, RefusesUnusableInput) {
  const double freqs[2] = {1000.0, 2000.0};
  std::array<Response, 2> out{};
  out[0].inPhase = 42.0;
  ForwardModel fm;
  const Earth good = layered({10.0, 20.0}, {1.0});
  ASSERT_TRUE(fm.responses(good, freqs, out));

  out[0].inPhase = 42.0;
  Earth bad[6] = {good, good, good, good, good, good};
  bad[0].layers = 0;
  bad[1].layers = kMaxLayers + 1;
  bad[2].resistivity[1] = 0.0;
  bad[3].resistivity[0] = NAN;
  bad[4].thickness[0] = -1.0;
  bad[5].permeability[1] = 0.0;
  for (const Earth& e : bad) EXPECT_FALSE(fm.responses(e, freqs, out));
  const double badFreqs[2] = {1000.0, 0.0};
  EXPECT_FALSE(fm.responses(good, badFreqs, out));
  EXPECT_FALSE(fm.responses(good, freqs, std::span<Response>(out.data(), 1)));  // output too short
  EXPECT_EQ(out[0].inPhase, 42.0);

  // The bottom layer's thickness is not part of the model.
  Earth bottom = good;
  bottom.thickness[1] = NAN;
  EXPECT_TRUE(fm.responses(bottom, freqs, out));

  for (const Geometry& g : {Geometry{Coil::HorizontalCoplanar, 0.0, 1.0}, Geometry{Coil::VerticalCoplanar, 1.66, -0.1},
                            Geometry{static_cast<Coil>(23), 1.66, 1.0}, Geometry{Coil::VerticalCoplanar, NAN, 1.0}}) {
    ForwardModel m(g);
    EXPECT_FALSE(m.usable());
    EXPECT_FALSE(m.responses(good, freqs, out));
  }
}

}  // namespace
}  // namespace nlinv
