// The inversion behind INV_NLAYER: recovery of synthetic models (judged against what the
// readings can resolve), behaviour under noise, held parameters, chained starts, the
// iteration limit, and the calls it refuses.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nlinversion/ForwardModel.h"
#include "nlinversion/Inverter.h"
#include "nlinversion/NLinversion.h"
#include "nlinversion/PhysicsReference.h"

namespace nlinv {
namespace {

// One call of the entry point, with the arrays laid out as the exporter lays them out.
struct Call {
  std::int32_t coil = 21;
  std::int32_t frequencyCount = 4;
  std::vector<double> frequencies{1000.0, 4000.0, 15000.0, 45000.0};
  std::vector<double> coilGeometry{1.66, 0.035, 0.35, 1.0, 1.0};
  std::int32_t layers = 1;
  std::vector<double> parm, parw, inPhase, quadrature, dataWeights;
  double fitError = 0.0;
  std::int32_t iterationsDone = 0;
  std::int32_t iterationLimit = -15;

  // The default starting model (10 ohm m, 2 m, weights 1) at coil height h.
  Call(std::int32_t layerCount, std::int32_t coilCode = 21, double height = 1.0) : coil(coilCode), layers(layerCount) {
    const auto L = static_cast<std::size_t>(layers);
    parm.assign(4 * L, 1.0);
    parw.assign(4 * L, 0.0);
    for (std::size_t i = 0; i < L; ++i) {
      parm[i] = 10.0;
      parw[i] = 1.0;
      parm[3 * L + i] = i + 1 < L ? 2.0 : height;
      parw[3 * L + i] = i + 1 < L ? 1.0 : 0.0;
    }
    coilGeometry[3] = height;
  }

  Geometry geometry() const {
    return {coil == 21 ? Coil::HorizontalCoplanar : Coil::VerticalCoplanar, coilGeometry[0],
            parm[4 * static_cast<std::size_t>(layers) - 1]};
  }

  // Readings of a model, optionally with relative Gaussian noise.
  void readingsOf(const Earth& e, double noise = 0.0, std::uint64_t seed = 1) {
    ForwardModel fm(geometry());
    std::vector<Response> r(frequencies.size());
    ASSERT_TRUE(fm.responses(e, frequencies, r));
    inPhase.clear();
    quadrature.clear();
    dataWeights.assign(2 * frequencies.size(), 1.0);
    for (const Response& x : r) {
      inPhase.push_back(x.inPhase * (1.0 + noise * gaussian(seed)));
      quadrature.push_back(x.quadrature * (1.0 + noise * gaussian(seed)));
    }
    frequencyCount = static_cast<std::int32_t>(frequencies.size());
  }

  void run() {
    INV_NLAYER(&coil, &frequencyCount, frequencies.data(), coilGeometry.data(), &layers, parm.data(), parw.data(),
               inPhase.data(), quadrature.data(), dataWeights.data(), &fitError, &iterationsDone, &iterationLimit);
  }

  double resistivity(std::size_t i) const { return parm[i]; }
  double thickness(std::size_t i) const { return parm[3 * static_cast<std::size_t>(layers) + i]; }
  double susceptibility(std::size_t i) const { return parm[static_cast<std::size_t>(layers) + i] - 1.0; }
  // Frees the permeability of layer i (weight 1).
  void freePermeability(std::size_t i) { parw[static_cast<std::size_t>(layers) + i] = 1.0; }

  Earth fitted() const {
    Earth e;
    e.layers = layers;
    const auto L = static_cast<std::size_t>(layers);
    for (std::size_t i = 0; i < L; ++i) {
      e.resistivity[i] = parm[i];
      e.permeability[i] = parm[L + i];
      if (i + 1 < L) e.thickness[i] = parm[3 * L + i];
    }
    return e;
  }

  // Box-Muller on a xorshift generator: the same noise on every platform.
  static double gaussian(std::uint64_t& state) {
    auto uniform = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    const double u = uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
  }
};

Earth layered(std::initializer_list<double> rho, std::initializer_list<double> thickness = {},
              std::initializer_list<double> chi = {}) {
  Earth e;
  e.layers = static_cast<int>(rho.size());
  std::size_t i = 0;
  for (double v : rho) e.resistivity[i++] = v;
  i = 0;
  for (double v : thickness) e.thickness[i++] = v;
  i = 0;
  for (double v : chi) e.permeability[i++] = 1.0 + v;
  return e;
}

class InversionCoil : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(InversionCoil, RecoversAHalfSpaceFromTheDefaultStart) {
  for (double rho : {3.0, 30.0, 300.0, 1000.0}) {
    Call call(1, GetParam());
    call.readingsOf(layered({rho}));
    call.run();
    EXPECT_NEAR(call.resistivity(0) / rho, 1.0, 1e-3) << rho;
    EXPECT_LT(call.fitError, 1e-3) << rho;
    EXPECT_EQ(call.parm[3], 1.0);  // the height slot is held
  }
}

// Layered grounds from the default starting model with 4 frequencies of 1-50 kHz: the data are
// fitted, and every parameter the data resolve comes back within a few percent. Resolved means
// that 0.1 % noise would leave its logarithm uncertain by less than 0.01 (singular values of
// the weighted Jacobian at the true model). Single-geometry, low-induction data leave some
// layer parameters equivalent: those are only required to keep the fit.
TEST_P(InversionCoil, FitsLayeredGroundsAndRecoversWhatTheDataResolve) {
  struct Case {
    Earth truth;
    int minResolved;
  };
  const Case cases[] = {
      {layered({30.0, 3.0}, {1.5}), 2},  // resistive top over a conductor: its resistivity is loose
      {layered({5.0, 50.0}, {1.0}), 3},
      {layered({100.0, 10.0}, {0.7}), 1},  // only the conductor below is pinned
      {layered({50.0, 5.0, 100.0}, {1.0, 2.0}), 0},
      {layered({20.0, 200.0, 5.0}, {0.8, 1.5}), 1},
  };
  for (const Case& c : cases) {
    Call call(c.truth.layers, GetParam());
    call.readingsOf(c.truth);
    call.run();
    const auto L = static_cast<std::size_t>(c.truth.layers);
    EXPECT_LT(call.fitError, c.truth.layers == 2 ? 0.01 : 0.2) << "layers " << L;
    const test::Resolution res = test::resolve(call.geometry(), c.truth, call.frequencies);
    int resolved = 0;
    for (std::size_t p = 0; p < 2 * L - 1; ++p) {
      const bool isThickness = p >= L;
      const double truth = isThickness ? c.truth.thickness[p - L] : c.truth.resistivity[p];
      const double fit = isThickness ? call.thickness(p - L) : call.resistivity(p);
      if (1e-3 * res.logUncertainty[p] > 0.01) continue;  // equivalent: not determined by these data
      ++resolved;
      EXPECT_NEAR(fit / truth, 1.0, 0.03) << "layers " << L << " parameter " << p;
    }
    EXPECT_GE(resolved, c.minResolved) << "layers " << L;
    // Three layers from one geometry: the data leave a direction undetermined, and say so.
    if (L == 3) {
      EXPECT_LT(res.singularValues.back(), 1e-3 * res.singularValues.front());
    }
  }
}

// With 1 % and 2 % noise the fit error settles at the noise level, and parameters move by no
// more than their uncertainty for that noise allows (five linearised standard deviations: the
// misfit valley is not quite a parabola that far out).
TEST_P(InversionCoil, DegradesGracefullyWithNoise) {
  const Earth truth = layered({5.0, 50.0}, {1.0});
  Call reference(2, GetParam());
  const test::Resolution res = test::resolve(reference.geometry(), truth, reference.frequencies);
  for (double noise : {0.01, 0.02}) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      Call call(2, GetParam());
      call.readingsOf(truth, noise, seed * 7919);
      call.run();
      EXPECT_GT(call.fitError, 0.2 * 100.0 * noise) << noise << " " << seed;
      EXPECT_LT(call.fitError, 2.5 * 100.0 * noise) << noise << " " << seed;
      const double fitted[3] = {call.resistivity(0), call.resistivity(1), call.thickness(0)};
      const double truths[3] = {5.0, 50.0, 1.0};
      for (std::size_t p = 0; p < 3; ++p)
        EXPECT_NEAR(std::log(fitted[p] / truths[p]), 0.0, 5.0 * noise * res.logUncertainty[p])
            << noise << " " << seed << " parameter " << p;
    }
  }
}

// With the top layer's permeability free, noise-free readings of magnetic half-spaces and of a
// magnetic top layer over a ground that is not are fitted exactly, with the susceptibility and
// every other parameter. Held at 1, the same readings leave fit errors of percents to tens of
// percents (the user's case: 1e-4 SI turns the 1.5 kHz in-phase over 100 ohm m negative).
TEST_P(InversionCoil, FitsTheSusceptibilityOfAMagneticGround) {
  const Earth cases[] = {
      layered({3.0}, {}, {1e-4}),
      layered({3.0}, {}, {1e-2}),
      layered({100.0}, {}, {1e-4}),
      layered({100.0}, {}, {1e-3}),
      layered({100.0}, {}, {1e-2}),
      layered({1000.0}, {}, {1e-3}),
      layered({100.0, 20.0}, {1.5}, {5e-3}),
      layered({30.0, 300.0}, {1.0}, {2e-3}),
  };
  for (const Earth& truth : cases) {
    const auto L = static_cast<std::size_t>(truth.layers);
    const double chi = truth.permeability[0] - 1.0;
    const std::string what =
        std::to_string(L) + " layers, " + std::to_string(truth.resistivity[0]) + " ohm m, chi " + std::to_string(chi);
    Call held(truth.layers, GetParam());
    held.readingsOf(truth);
    held.iterationLimit = 0;  // the library's budget, as the exporter asks
    Call free = held;
    free.freePermeability(0);
    held.run();
    free.run();
    EXPECT_GT(held.fitError, 1.0) << what;
    EXPECT_EQ(held.susceptibility(0), 0.0) << what;
    EXPECT_LT(free.fitError, 1e-3) << what;
    EXPECT_NEAR(free.susceptibility(0) / chi, 1.0, 1e-3) << what;
    for (std::size_t i = 0; i < L; ++i) EXPECT_NEAR(free.resistivity(i) / truth.resistivity[i], 1.0, 1e-3) << what;
    for (std::size_t i = 0; i + 1 < L; ++i) EXPECT_NEAR(free.thickness(i) / truth.thickness[i], 1.0, 1e-3) << what;
    for (std::size_t i = 1; i < L; ++i) EXPECT_EQ(free.susceptibility(i), 0.0) << what;  // held below
  }
}

// A free permeability over a ground that is not magnetic stays at 1 and changes nothing else;
// with 1 % noise a magnetic half-space's susceptibility scatters by about the noise.
TEST_P(InversionCoil, FreePermeabilityCostsNothingWhereTheGroundIsNotMagnetic) {
  for (const Earth& truth : {layered({40.0}), layered({5.0, 50.0}, {1.0})}) {
    Call held(truth.layers, GetParam());
    held.readingsOf(truth);
    Call free = held;
    free.freePermeability(0);
    held.run();
    free.run();
    EXPECT_LT(free.susceptibility(0), 1e-9) << truth.layers;
    for (std::size_t i = 0; i < held.parm.size(); ++i) {
      if (held.parw[i] != 0.0) {
        EXPECT_NEAR(free.parm[i] / held.parm[i], 1.0, 1e-4) << truth.layers << " " << i;
      }
    }
  }
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    Call call(1, GetParam());
    call.readingsOf(layered({100.0}, {}, {1e-3}), 0.01, seed * 104729);
    call.freePermeability(0);
    call.run();
    EXPECT_NEAR(call.susceptibility(0) / 1e-3, 1.0, 0.03) << seed;
    EXPECT_NEAR(call.resistivity(0) / 100.0, 1.0, 0.1) << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Coils, InversionCoil, ::testing::Values(21, 22),
                         [](const ::testing::TestParamInfo<std::int32_t>& c) {
                           return "Type" + std::to_string(c.param);
                         });

TEST(Inversion, HeldParametersKeepTheirValues) {
  Call call(3);
  call.readingsOf(layered({50.0, 5.0, 100.0}, {1.0, 2.0}));
  call.parw[1] = 0.0;          // second resistivity held
  call.parw[3 * 3 + 0] = 0.0;  // first thickness held
  call.parm[1] = 7.0;
  call.parm[9] = 1.25;
  // A permeability of weight 0 is held at any value; weights on block 2 and the height slot
  // free nothing.
  call.parw[6] = call.parw[7] = call.parw[11] = 1.0;
  call.parm[4] = 1.01;
  call.parm[7] = 3.5;
  const std::vector<double> before = call.parm;
  call.run();
  EXPECT_EQ(call.parm[1], 7.0);
  EXPECT_EQ(call.parm[9], 1.25);
  for (std::size_t i : {3u, 4u, 5u, 6u, 7u, 8u, 11u}) EXPECT_EQ(call.parm[i], before[i]) << i;
  EXPECT_NE(call.parm[0], before[0]);
  EXPECT_NE(call.parm[10], before[10]);
  EXPECT_TRUE(std::isfinite(call.fitError));
}

// A free permeability given as 1 starts from the apparent susceptibility of the lowest
// frequency's in-phase (the static limit I = -G chi / (2 + chi) 1e6), and given any other value
// from that value: the first iteration only scales the resistivities, so after it the
// permeability is still its start.
TEST(Inversion, FreePermeabilityStartsFromTheApparentSusceptibility) {
  for (std::int32_t coil : {21, 22}) {
    Call call(1, coil);
    call.frequencies = {8000.0, 2000.0, 30000.0, 500.0};
    call.readingsOf(layered({300.0}, {}, {4e-3}));
    call.freePermeability(0);
    call.iterationLimit = -1;
    Call given = call;
    given.parm[1] = 1.02;
    call.run();
    given.run();
    const double r = std::pow(1.0 / 1.66, 2.0);
    const double gain = coil == 21 ? (8.0 * r - 1.0) / std::pow(4.0 * r + 1.0, 2.5) : std::pow(4.0 * r + 1.0, -1.5);
    const double a = -call.inPhase[3] / (gain * 1e6);
    EXPECT_EQ(call.iterationsDone, 1) << coil;
    EXPECT_NEAR(call.susceptibility(0), 2.0 * a / (1.0 - a), 1e-12) << coil;
    EXPECT_NEAR(call.susceptibility(0), 4e-3, 2e-4) << coil;  // induction adds little at 500 Hz
    EXPECT_EQ(given.parm[1], 1.02) << coil;
  }
}

// "Start from Previous": the next sample starts from the last fitted model, which is already
// close, so it needs fewer iterations than a fresh start and ends at the same fit.
TEST(Inversion, ChainedStartsConvergeFaster) {
  Call first(2);
  first.readingsOf(layered({30.0, 3.0}, {1.5}));
  first.run();
  const int fresh = first.iterationsDone;
  ASSERT_GT(fresh, 2);

  Call again = first;
  again.run();
  EXPECT_LT(again.iterationsDone, fresh);
  for (std::size_t i = 0; i < again.parm.size(); ++i) EXPECT_NEAR(again.parm[i], first.parm[i], 1e-3 * first.parm[i]);

  Call next = first;  // a neighbouring sample over a slightly different ground
  next.readingsOf(layered({32.0, 2.9}, {1.45}));
  next.run();
  EXPECT_LT(next.iterationsDone, fresh);
  EXPECT_LT(next.fitError, 0.01);
}

TEST(Inversion, IterationLimitComesFromIout) {
  const Earth truth = layered({50.0, 5.0, 100.0}, {1.0, 2.0});
  for (std::int32_t iout : {-1, -3, 0, 7, std::numeric_limits<std::int32_t>::min()}) {
    Call call(3);
    call.readingsOf(truth);
    call.iterationLimit = iout;
    call.run();
    const auto limit = static_cast<int>(
        iout < 0 ? std::min<std::int64_t>(-static_cast<std::int64_t>(iout), kMaxIterations) : kDefaultIterations);
    EXPECT_LE(call.iterationsDone, limit) << iout;
    EXPECT_GE(call.iterationsDone, std::min(limit, 1)) << iout;
    EXPECT_EQ(call.iterationLimit, iout);  // left as it was
  }
}

// The default budget is a ceiling, not a count: a noisy sample stops once its misfit stops
// improving, well inside it, and a larger limit changes nothing.
TEST(Inversion, StopsWhenTheMisfitStopsImproving) {
  for (std::int32_t coil : {21, 22}) {
    Call byDefault(2, coil);
    byDefault.readingsOf(layered({30.0, 3.0}, {1.5}), 0.01, 99);
    Call generous = byDefault;
    generous.iterationLimit = -kMaxIterations;
    byDefault.iterationLimit = 0;
    byDefault.run();
    generous.run();
    EXPECT_GT(byDefault.iterationsDone, 2) << coil;
    EXPECT_LT(byDefault.iterationsDone, kDefaultIterations / 2) << coil;
    EXPECT_EQ(generous.iterationsDone, byDefault.iterationsDone) << coil;
    EXPECT_EQ(generous.parm, byDefault.parm) << coil;
  }
}

TEST(Inversion, IsDeterministic) {
  Call a(3, 22);
  a.readingsOf(layered({20.0, 200.0, 5.0}, {0.8, 1.5}), 0.01, 3);
  Call b = a;
  a.run();
  b.run();
  EXPECT_EQ(a.parm, b.parm);
  EXPECT_EQ(a.fitError, b.fitError);
  EXPECT_EQ(a.iterationsDone, b.iterationsDone);
}

// Results fixed to the bit, the same in every build on every system (the Linux and the
// Windows build both run this): the inversion uses only IEEE basic operations and bitmath,
// compiled without contraction, so no C library, processor or clone of the kernel changes a
// bit. A change of the algorithm changes these values, and the files with them.
TEST(Inversion, GivesTheSameBitsOnEverySystem) {
  struct Fixed {
    const char* what;
    std::int32_t coil;
    Earth truth;
    bool magnetic;
    std::vector<double> parm;  // after the run, as hexadecimal literals
    double fitError;
    std::int32_t iterations;
  };
  const Fixed cases[] = {
      {"three layers, horizontal coils",
       21,
       layered({30.0, 3.0, 100.0}, {1.5, 4.0}),
       false,
       {0x1.56e908369c842p+5, 0x1.9ee03a084c962p+1, 0x1.ce5f59c481b9cp+6, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0,
        0x1p+0, 0x1.511e95686b1e6p+0, 0x1.1f2fe97dbdaa4p+2, 0x1p+0},
       0x1.764142bc7f992p-4,
       12},
      {"two layers, vertical coils, magnetic top",
       22,
       layered({50.0, 5.0}, {2.0}, {0.01}),
       true,
       {0x1.9248d631c5242p+5, 0x1.3f3c47db93b4p+2, 0x1.028fd86282c3fp+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1.005a21320bb05p+1,
        0x1p+0},
       0x1.37b8de47e5a1bp-3,
       8},
  };
  for (const Fixed& c : cases) {
    Call call(c.truth.layers, c.coil);
    call.readingsOf(c.truth);
    // Off the truth a little, so the readings are not fitted exactly.
    call.inPhase[1] *= 1.003;
    call.quadrature[2] *= 0.996;
    if (c.magnetic) call.freePermeability(0);
    call.run();
    const auto bits = [](const std::vector<double>& v) {
      std::vector<std::uint64_t> b;
      for (const double x : v) b.push_back(std::bit_cast<std::uint64_t>(x));
      return b;
    };
    EXPECT_EQ(bits(call.parm), bits(c.parm)) << c.what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(call.fitError), std::bit_cast<std::uint64_t>(c.fitError)) << c.what;
    EXPECT_EQ(call.iterationsDone, c.iterations) << c.what;
  }
}

// Readings no layered earth can give still end in a finite model inside the bounds.
TEST(Inversion, NeverLeavesANonNumberForFiniteData) {
  const std::vector<std::vector<double>> readings = {
      {-5.0, 3.0, -1.0, 2.0, 8.0, -4.0, 1.0, -9.0},  // in-phase and quadrature interleaved
      {1e7, 1e7, -1e7, 1e7, 1e7, -1e7, 1e7, 1e7},         {1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9},
      {0.0, 100.0, 0.0, -100.0, 0.0, 100.0, 0.0, -100.0}, {500.0, 0.1, 500.0, 0.1, 500.0, 0.1, 500.0, 0.1},
  };
  for (std::int32_t layers : {1, 3, 10}) {
    for (const bool magnetic : {false, true}) {
      for (const auto& r : readings) {
        Call call(layers);
        call.dataWeights.assign(8, 1.0);
        call.inPhase = {r[0], r[2], r[4], r[6]};
        call.quadrature = {r[1], r[3], r[5], r[7]};
        // Every permeability free: the most a caller can ask.
        for (std::size_t i = 0; magnetic && i < static_cast<std::size_t>(layers); ++i) call.freePermeability(i);
        call.run();
        ASSERT_TRUE(std::isfinite(call.fitError));
        EXPECT_GE(call.fitError, 0.0);
        for (std::size_t i = 0; i < static_cast<std::size_t>(layers); ++i) {
          EXPECT_GE(call.resistivity(i), kMinResistivity);
          EXPECT_LE(call.resistivity(i), kMaxResistivity);
          EXPECT_GE(call.susceptibility(i), 0.0);
          EXPECT_LE(call.susceptibility(i), kMaxSusceptibility);
          if (i + 1 < static_cast<std::size_t>(layers)) {
            EXPECT_GE(call.thickness(i), kMinThickness);
            EXPECT_LE(call.thickness(i), kMaxThickness);
          }
        }
      }
    }
  }
}

// A reading with data weight 0 is left out of the fit.
TEST(Inversion, ZeroDataWeightLeavesAReadingOut) {
  Call call(1);
  call.readingsOf(layered({40.0}));
  call.quadrature[2] *= 3.0;
  call.dataWeights[5] = 0.0;
  call.run();
  EXPECT_NEAR(call.resistivity(0), 40.0, 0.04);
  EXPECT_LT(call.fitError, 1e-3);
}

// The height comes from the last slot of PARM; any frequency count up to 25 works.
TEST(Inversion, TakesTheHeightFromTheModelAndAnyFrequencyCount) {
  Call call(1, 21, 0.5);
  call.coilGeometry[3] = 3.0;  // not looked at
  call.frequencies = {500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0};
  call.readingsOf(layered({15.0}));
  call.run();
  EXPECT_NEAR(call.resistivity(0), 15.0, 0.015);

  Call many(1);
  many.frequencies.clear();
  for (int k = 0; k < kMaxFrequencies; ++k) many.frequencies.push_back(1000.0 * (k + 1));
  many.readingsOf(layered({15.0}));
  many.run();
  EXPECT_NEAR(many.resistivity(0), 15.0, 0.015);
}

TEST(Inversion, RefusesCallsItCannotHonour) {
  struct Damage {
    const char* what;
    void (*apply)(Call&);
  };
  const Damage damages[] = {
      {"coil code", [](Call& c) { c.coil = 23; }},
      {"no frequencies", [](Call& c) { c.frequencyCount = 0; }},
      {"too many frequencies", [](Call& c) { c.frequencyCount = 26; }},
      {"zero frequency", [](Call& c) { c.frequencies[1] = 0.0; }},
      {"no layers", [](Call& c) { c.layers = 0; }},
      {"eleven layers", [](Call& c) { c.layers = 11; }},
      {"separation", [](Call& c) { c.coilGeometry[0] = 0.0; }},
      {"negative height", [](Call& c) { c.parm[3] = -1.0; }},
      {"held resistivity",
       [](Call& c) {
         c.parw[0] = 0.0;
         c.parm[0] = -10.0;
       }},
      {"permeability", [](Call& c) { c.parm[1] = std::nan(""); }},
      {"no usable reading", [](Call& c) { c.dataWeights.assign(8, 0.0); }},
      {"no finite reading",
       [](Call& c) {
         c.inPhase.assign(4, std::nan(""));
         c.quadrature.assign(4, INFINITY);
       }},
  };
  for (const Damage& d : damages) {
    Call call(1);
    call.readingsOf(layered({40.0}));
    d.apply(call);
    const std::vector<double> before = call.parm;
    call.run();
    EXPECT_EQ(call.fitError, -1.0) << d.what;
    EXPECT_EQ(call.iterationsDone, -1) << d.what;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (std::isnan(before[i])) continue;
      EXPECT_EQ(call.parm[i], before[i]) << d.what;
    }
  }
  // Null arguments are refused too, as far as there is somewhere to say so.
  double err = 0.0;
  std::int32_t irep = 0;
  INV_NLAYER(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &err, &irep,
             nullptr);
  EXPECT_EQ(err, -1.0);
  EXPECT_EQ(irep, -1);
}

}  // namespace
}  // namespace nlinv
