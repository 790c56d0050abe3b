// The two conductivity methods against known grounds: readings of homogeneous half-spaces made
// here with the library's forward model (and, for a few, with the tables' own quadrature)
// come back as those half-spaces by the half-space method; the instrument method's departures
// from the same grounds are the ones the manual tabulates.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "nlinversion/ForwardModel.h"
#include "tac/Conductivity.h"
#include "tac/HalfSpace.h"
#include "tacgen/HalfSpace.h"

namespace pelto {
namespace {

// The instrument's table: 1500, 3165, 6705, 14190 and 30000 Hz as harmonics of 15 Hz.
constexpr std::uint16_t kBase = 15;
constexpr std::array<std::uint16_t, 5> kHarmonics{100, 211, 447, 946, 2000};
constexpr std::size_t kCount = kHarmonics.size();
constexpr std::array<double, 7> kConductivities{1e-3, 3e-3, 1e-2, 3e-2, 0.1, 0.3, 1.0};  // S/m
constexpr std::array<double, 5> kHeights{0.1, 0.5, 1.0, 1.5, 2.0};                       // m
constexpr double kSeparation = 1.66;

double frequency(std::size_t i) { return static_cast<double>(kHarmonics[i]) * kBase; }

Inv_Data coils(bool horizontal, double height) {
  Inv_Data d;
  d.HorizontalCoil = horizontal ? 1 : 0;
  d.CoilSep = kSeparation;
  d.CoilHeight = height;
  return d;
}

nlinv::Geometry geometry(bool horizontal, double height) {
  return {horizontal ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar, kSeparation, height};
}

// A sample's readings: single precision, as the instrument sends them.
struct Readings {
  std::array<float, kCount> inPhase{};
  std::array<float, kCount> quad{};
};

Readings forwardReadings(bool horizontal, double height, double sigma, double chi) {
  nlinv::ForwardModel model(geometry(horizontal, height));
  nlinv::Earth earth;
  earth.layers = 1;
  earth.resistivity[0] = 1.0 / sigma;
  earth.permeability[0] = 1.0 + chi;
  std::array<double, kCount> hz{};
  for (std::size_t i = 0; i < kCount; ++i) hz[i] = frequency(i);
  std::array<nlinv::Response, kCount> r{};
  EXPECT_TRUE(model.responses(earth, hz, r));
  Readings out;
  for (std::size_t i = 0; i < kCount; ++i) {
    out.inPhase[i] = static_cast<float>(r[i].inPhase);
    out.quad[i] = static_cast<float>(r[i].quadrature);
  }
  return out;
}

struct Result {
  std::array<double, kTacMaxFrequencies> cond{};
  std::array<double, kTacMaxFrequencies> susc{};
  double condTotal = 0.0;
  double suscTotal = 0.0;
  std::int32_t unsolved = 0;
};

Result compute(const TacSetup& tac, const Readings& r) {
  Result out;
  out.unsolved =
      TAC_Compute(tac, r.inPhase.data(), r.quad.data(), out.cond.data(), out.susc.data(), out.condTotal, out.suscTotal);
  return out;
}

TacSetup setUp(bool horizontal, double height, TacMethod method) {
  TacSetup tac;
  TAC_Setup(tac, kCount, kHarmonics.data(), kBase, coils(horizontal, height), method);
  return tac;
}

// What the manual states for the half-space method on this grid: the worst errors measured
// (2.1e-7 relative and 3.9e-8 SI, the single-precision readings' rounding among them), with
// room for a last-bit change of the forward model.
constexpr double kConductivityAccuracy = 5e-7;    // relative
constexpr double kSusceptibilityAccuracy = 1e-7;  // SI

// Every half-space of 1 to 1000 mS/m, at every height, both coils and each frequency, with no
// susceptibility and with 1e-3 SI: the half-space method gives it back.
TEST(HalfSpaceMethod, GivesBackTheHalfSpaceOfEachReading) {
  for (const bool horizontal : {true, false}) {
    for (const double height : kHeights) {
      const TacSetup tac = setUp(horizontal, height, TacMethod::HalfSpace);
      for (const double chi : {0.0, 1e-3}) {
        for (const double sigma : kConductivities) {
          SCOPED_TRACE(testing::Message() << (horizontal ? "horizontal" : "vertical") << " coils at " << height
                                          << " m, " << sigma * 1000 << " mS/m, " << chi << " SI");
          const Result r = compute(tac, forwardReadings(horizontal, height, sigma, chi));
          EXPECT_EQ(r.unsolved, 0);
          for (std::size_t i = 0; i < kCount; ++i) {
            // The acceptance's bounds (0.5 % and 1e-5 SI; 1 % and 1 % with the susceptibility)
            // are far looser than what the method gives.
            EXPECT_NEAR(r.cond[i] / sigma, 1.0, kConductivityAccuracy) << frequency(i) << " Hz";
            EXPECT_NEAR(r.susc[i], chi, kSusceptibilityAccuracy) << frequency(i) << " Hz";
          }
          // The totals keep their rule: weighted means of values that are all alike here.
          EXPECT_NEAR(r.condTotal / sigma, 1.0, kConductivityAccuracy);
          EXPECT_NEAR(r.suscTotal, chi, kSusceptibilityAccuracy);
        }
      }
    }
  }
}

// Readings of the separate quadrature that made the instrument's tables (not the library's
// digital filter): what the method gives is the ground, to the filter's own accuracy.
TEST(HalfSpaceMethod, ReadingsOfAnIndependentQuadratureGiveTheirGround) {
  for (const bool horizontal : {true, false}) {
    for (const double height : {0.5, 1.5}) {
      const tacgen::HalfSpaceModel quadrature({horizontal ? 21 : 22, kSeparation, height});
      const TacSetup tac = setUp(horizontal, height, TacMethod::HalfSpace);
      for (const double sigma : {3e-3, 0.1, 1.0}) {
        for (const double chi : {0.0, 1e-3, 0.05}) {
          SCOPED_TRACE(testing::Message() << (horizontal ? "horizontal" : "vertical") << " coils at " << height
                                          << " m, " << sigma * 1000 << " mS/m, " << chi << " SI");
          Readings readings;
          for (std::size_t i = 0; i < kCount; ++i) {
            const std::complex<double> v = quadrature.response(sigma * frequency(i), chi);
            readings.inPhase[i] = static_cast<float>(v.real());
            readings.quad[i] = static_cast<float>(v.imag());
          }
          const Result r = compute(tac, readings);
          for (std::size_t i = 0; i < kCount; ++i) {
            EXPECT_NEAR(r.cond[i] / sigma, 1.0, 1e-5) << frequency(i) << " Hz";
            EXPECT_NEAR(r.susc[i], chi, 1e-7 + 1e-5 * chi) << frequency(i) << " Hz";
          }
        }
      }
    }
  }
}

// The instrument method on the same grounds. Its table is for one geometry, its height
// factor a single number and its susceptibility the static one of the in-phase alone, so away
// from 1 m it departs from the ground, and conduction reads as susceptibility. These are the
// manual's tables (percent, and SI for the susceptibility): a change to the method shows here.
struct InstrumentDeparture {
  bool horizontal;
  double height;
  double lowest, highest;      // conductivity error over 1 to 1000 mS/m and the five frequencies, %
  double lowest50, highest50;  // the same for 50 mS/m alone
  double susceptibility50;     // the weighted total susceptibility of 50 mS/m without any, SI
};

constexpr InstrumentDeparture kInstrumentDepartures[] = {
    {true, 0.1, 57.90, 143.71, 60.41, 73.93, 0.939e-3}, {false, 0.1, 43.38, 80.52, 44.61, 51.17, -0.463e-3},
    {true, 0.5, -1.72, 26.26, -0.84, 4.84, 6.205e-3},   {false, 0.5, 2.44, 11.90, 2.68, 4.41, -0.633e-3},
    {true, 1.0, 0.63, 1.70, 0.634, 0.683, -3.367e-3},   {false, 1.0, 0.22, 1.87, 0.234, 0.314, -1.325e-3},
    {true, 1.5, -15.26, 21.43, 6.83, 13.85, -4.095e-3}, {false, 1.5, -5.01, 1.66, -1.30, 0.03, -2.682e-3},
    {true, 2.0, -31.51, 72.49, 8.91, 23.62, -6.130e-3}, {false, 2.0, -19.51, -10.80, -14.28, -12.32, -4.818e-3},
};

struct Range {
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  void add(double v) {
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
};

TEST(InstrumentMethod, DepartsFromTheHalfSpaceAsTabulated) {
  for (const InstrumentDeparture& d : kInstrumentDepartures) {
    SCOPED_TRACE(testing::Message() << (d.horizontal ? "horizontal" : "vertical") << " coils at " << d.height << " m");
    const TacSetup tac = setUp(d.horizontal, d.height, TacMethod::Instrument);
    Range grid;
    for (const double sigma : kConductivities) {
      const Result r = compute(tac, forwardReadings(d.horizontal, d.height, sigma, 0.0));
      for (std::size_t i = 0; i < kCount; ++i) grid.add(100.0 * (r.cond[i] / sigma - 1.0));
    }
    EXPECT_NEAR(grid.lowest, d.lowest, 0.01);
    EXPECT_NEAR(grid.highest, d.highest, 0.01);

    const Result r = compute(tac, forwardReadings(d.horizontal, d.height, 0.05, 0.0));
    Range at50;
    for (std::size_t i = 0; i < kCount; ++i) at50.add(100.0 * (r.cond[i] / 0.05 - 1.0));
    EXPECT_NEAR(at50.lowest, d.lowest50, 0.01);
    EXPECT_NEAR(at50.highest, d.highest50, 0.01);
    EXPECT_NEAR(r.suscTotal, d.susceptibility50, 0.001e-3);
  }
}

// At 1 m the height factor is the error (+0.64 %, +0.23 %) down to the resistive end, where
// the table's row near Q = 3 ppm, whose nodes are pinned, gives spikes.
TEST(InstrumentMethod, ResistiveEndAtOneMetre) {
  struct Spot {
    double sigma;  // S/m
    std::size_t frequency;
    double error;  // %
  };
  const Spot spots[] = {{1e-3, 0, 1.70}, {std::pow(10.0, -3.25), 0, 36.14}, {std::pow(10.0, -3.5), 1, 29.29}};
  const TacSetup tac = setUp(true, 1.0, TacMethod::Instrument);
  for (const Spot& s : spots) {
    const Result r = compute(tac, forwardReadings(true, 1.0, s.sigma, 0.0));
    EXPECT_NEAR(100.0 * (r.cond[s.frequency] / s.sigma - 1.0), s.error, 0.01) << s.sigma << " S/m";
  }
}

// Whatever ground the half-space method gives for a reading, the forward model gives that
// reading back: also where it is near a bound of the table, beyond the fold (where it finds
// the ground on the near side) or for a reading of a second layer.
TEST(HalfSpaceMethod, EveryGroundItGivesMakesTheReading) {
  for (const bool horizontal : {true, false}) {
    for (const double height : {0.0, 0.1, 0.5, 1.0, 2.0}) {
      const nlinv::Geometry g = geometry(horizontal, height);
      HalfSpaceTable table;
      ASSERT_TRUE(table.build(horizontal ? 21 : 22, kSeparation, height));
      nlinv::ForwardModel model(g);
      int solved = 0;
      for (double b2 = 1e-6; b2 < 100.0; b2 *= 3.0) {
        for (const double chi : {-0.5, -0.1, 0.0, 1e-4, 0.1, 1.0}) {
          for (const double second : {0.0, 10.0}) {  // a second layer below 1 m, 10 times as conductive
            nlinv::Earth earth;
            earth.layers = second > 0.0 ? 2 : 1;
            earth.resistivity = {1.0 / (b2 * table.inductionScale()), 0.1 / (b2 * table.inductionScale())};
            earth.permeability[0] = 1.0 + chi;
            earth.thickness[0] = 1.0;
            const std::array<double, 1> f{1.0};
            std::array<nlinv::Response, 1> r{};
            ASSERT_TRUE(model.responses(earth, f, r));
            HalfSpaceGround ground;
            if (!table.solve(r[0].inPhase, r[0].quadrature, ground)) continue;
            ++solved;
            SCOPED_TRACE(testing::Message() << (horizontal ? "horizontal" : "vertical") << " coils at " << height
                                            << " m, B^2 " << b2 << ", " << chi << " SI, layers " << earth.layers);
            nlinv::Earth found;
            found.layers = 1;
            found.resistivity[0] = 1.0 / ground.conductivityTimesFrequency;
            found.permeability[0] = 1.0 + ground.susceptibility;
            std::array<nlinv::Response, 1> back{};
            ASSERT_TRUE(model.responses(found, f, back));
            const double scale = std::abs(r[0].inPhase) + r[0].quadrature;
            EXPECT_NEAR(back[0].inPhase, r[0].inPhase, 1e-6 * scale);
            EXPECT_NEAR(back[0].quadrature, r[0].quadrature, 1e-6 * scale);
          }
        }
      }
      EXPECT_GT(solved, 100);
    }
  }
}

// Readings no half-space of the table gives: no number, counted, and the totals follow their
// rule (a frequency outside the weighting range leaves them alone).
TEST(HalfSpaceMethod, ReadingsWithoutAHalfSpace) {
  const TacSetup tac = setUp(true, 1.0, TacMethod::HalfSpace);
  const Readings ground = forwardReadings(true, 1.0, 0.02, 0.0);
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::size_t frequency;         // 0 (1500 Hz) lies outside the weighting range, 2 (6705 Hz) inside
    std::optional<float> inPhase;  // in place of the ground's reading
    std::optional<float> quad;
    bool totals;  // the totals are numbers
  };
  const Case cases[] = {
      {"a negative quadrature", 2, {}, -1.0f, false},
      {"an in-phase that is not a number", 2, nan, {}, false},
      {"a quadrature that is not a number", 2, {}, nan, false},
      {"a susceptibility above 1 SI", 2, -150000.0f, {}, false},
      {"a susceptibility below -0.5 SI", 2, 75000.0f, {}, false},
      {"a negative quadrature outside the weighting range", 0, {}, -1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Readings r = ground;
    r.inPhase[c.frequency] = c.inPhase.value_or(r.inPhase[c.frequency]);
    r.quad[c.frequency] = c.quad.value_or(r.quad[c.frequency]);
    const Result out = compute(tac, r);
    EXPECT_EQ(out.unsolved, 1);
    EXPECT_TRUE(std::isnan(out.cond[c.frequency]));
    EXPECT_TRUE(std::isnan(out.susc[c.frequency]));
    for (std::size_t i = 0; i < kCount; ++i) {
      if (i == c.frequency) continue;
      EXPECT_NEAR(out.cond[i] / 0.02, 1.0, kConductivityAccuracy) << i;
    }
    EXPECT_EQ(std::isfinite(out.condTotal), c.totals);
    EXPECT_EQ(std::isfinite(out.suscTotal), c.totals);
  }
}

// A ground that does not conduct gives no quadrature: its conductivity is 0 and its in-phase is
// the static response of its susceptibility. Below the table's lowest induction the
// quadrature still grows as the conductivity.
TEST(HalfSpaceMethod, GroundsOfNoAndOfVeryLittleConduction) {
  for (const bool horizontal : {true, false}) {
    SCOPED_TRACE(horizontal ? "horizontal" : "vertical");
    const TacSetup tac = setUp(horizontal, 1.0, TacMethod::HalfSpace);
    const double r = (1.0 / kSeparation) * (1.0 / kSeparation);
    const double g = horizontal ? (8.0 * r - 1.0) / std::pow(4.0 * r + 1.0, 2.5) : 1.0 / std::pow(4.0 * r + 1.0, 1.5);
    for (const double chi : {0.0, 1e-3, 0.3}) {
      Readings readings;
      readings.inPhase.fill(static_cast<float>(-g * chi / (2.0 + chi) * 1e6));
      const Result out = compute(tac, readings);
      for (std::size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(out.cond[i], 0.0);
        EXPECT_NEAR(out.susc[i], chi, 1e-6 * chi + 1e-9);
      }
    }
    // 1e-9 S/m (a quadrature near 1e-8 ppm) and 1e-7 S/m with 1e-3 SI: below B^2 = 1e-14 at
    // 1500 Hz, the first.
    for (const auto& [sigma, chi] : {std::pair{1e-9, 0.0}, std::pair{1e-7, 1e-3}}) {
      const Result out = compute(tac, forwardReadings(horizontal, 1.0, sigma, chi));
      EXPECT_EQ(out.unsolved, 0);
      EXPECT_NEAR(out.cond[0] / sigma, 1.0, 1e-5) << sigma;
      EXPECT_NEAR(out.susc[0], chi, 1e-7) << sigma;
    }
  }
}

// Where the map from ground to reading first folds over, two grounds give the same readings;
// the method's grounds end there (or at the table's end, B^2 = 100, or where the quadrature
// falls to a fifth of its peak). The manual's table of the largest conductivity.
TEST(HalfSpaceMethod, GroundsEndAtTheFirstFold) {
  struct Fold {
    bool horizontal;
    double height;
    double chi;
    double b2;  // pi mu0 s^2 sigma f
  };
  const Fold folds[] = {
      {true, 0.0, 0.0, 0.548},  {true, 0.0, 1.0, 0.370},  {true, 0.0, -0.5, 0.880}, {true, 0.1, 0.0, 0.660},
      {true, 0.5, 0.0, 0.798},  {true, 1.0, 0.0, 9.43},   {true, 1.0, 1.0, 4.25},   {true, 1.5, 0.0, 23.7},
      {true, 2.0, 0.0, 100.0},  {false, 0.0, 0.0, 10.23}, {false, 0.1, 0.0, 11.63}, {false, 0.5, 0.0, 33.6},
      {false, 1.0, 0.0, 100.0}, {false, 1.0, 1.0, 100.0},
  };
  for (const Fold& f : folds) {
    HalfSpaceTable table;
    ASSERT_TRUE(table.build(f.horizontal ? 21 : 22, kSeparation, f.height));
    EXPECT_NEAR(table.maxInduction(f.chi) / f.b2, 1.0, 0.002)
        << (f.horizontal ? "horizontal" : "vertical") << " coils at " << f.height << " m, " << f.chi << " SI";
    EXPECT_NEAR(table.inductionScale(), 1.0 / (std::numbers::pi * nlinv::kMu0 * kSeparation * kSeparation), 1e-9);
  }
}

// The table follows the coils: a run's second frequency table keeps it, other coils rebuild it.
TEST(HalfSpaceMethod, SetUpForOtherCoilsBuildsTheirTable) {
  TacSetup tac;
  TAC_Setup(tac, kCount, kHarmonics.data(), kBase, coils(true, 1.0), TacMethod::HalfSpace);
  EXPECT_TRUE(tac.halfSpace.builtFor(21, kSeparation, 1.0));
  TAC_Setup(tac, kCount, kHarmonics.data(), kBase, coils(false, 2.0), TacMethod::HalfSpace);
  EXPECT_TRUE(tac.halfSpace.builtFor(22, kSeparation, 2.0));
  const Result r = compute(tac, forwardReadings(false, 2.0, 0.05, 0.0));
  for (std::size_t i = 0; i < kCount; ++i) EXPECT_NEAR(r.cond[i] / 0.05, 1.0, kConductivityAccuracy);
}

}  // namespace
}  // namespace pelto
