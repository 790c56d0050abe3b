// The inversion as the exporter calls it, on the fixed grid of layered grounds
// (InversionGrid.h): noise-free readings are fitted from the default start, the reported fit
// error is the documented one, and readings near 0 no longer steer a fit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "nlinversion/ForwardModel.h"
#include "nlinversion/Inverter.h"
#include "nlinversion/InversionGrid.h"

namespace nlinv {
namespace {

std::string describe(const Earth& e) {
  std::string s;
  for (int i = 0; i < e.layers; ++i) {
    const auto k = static_cast<std::size_t>(i);
    s += std::to_string(e.resistivity[k]) + (i + 1 < e.layers ? " / " + std::to_string(e.thickness[k]) + " m, " : "");
  }
  return s;
}

// Every noise-free truth of the grid, with either coil, from the exporter's default 3-layer
// start and from a start with the truth's layer count: the fit error the library reports is
// below 0.1 %, and so is the misfit of the returned model by a yardstick of its own.
TEST(InversionGrid, FitsEveryNoiseFreeGroundFromTheDefaultStart) {
  for (const std::int32_t coil : grid::kCoils) {
    for (const Earth& truth : grid::truths()) {
      const grid::Readings readings = grid::readingsOf(coil, truth);
      const bool alsoOwnCount = truth.layers != grid::kDefaultLayers;
      for (const int start : {grid::kDefaultLayers, truth.layers}) {
        if (start == truth.layers && !alsoOwnCount) continue;
        const grid::Fit fit = grid::invert(coil, readings, start);
        const std::string what = "coil " + std::to_string(coil) + ", " + std::to_string(start) +
                                 "-layer start, truth " + describe(truth) + ", fit " + describe(fit.model);
        EXPECT_GE(fit.fitErrorPercent, 0.0) << what;
        EXPECT_LT(fit.fitErrorPercent, 0.1) << what;
        EXPECT_LT(grid::misfitPercent(coil, fit.model, readings), 0.1) << what;
        EXPECT_LE(fit.iterations, kDefaultIterations) << what;
      }
    }
  }
}

// The reported fit error is 100 sqrt(sum e_k^2 / sum w_k^2) with
// e_k = w_k (d_k - F_k) / sqrt(d_k^2 + floor^2), recomputed here from the returned model, for
// noisy readings (where the misfit is far from 0) and unequal data weights.
TEST(InversionGrid, ReportsTheDocumentedFitError) {
  const Earth truth = grid::layered({200.0, 30.0, 800.0}, {1.5, 4.0});
  const Geometry g = grid::geometryOf(21);
  const grid::Readings readings = grid::readingsOf(21, truth, grid::kNoiseLevels[2], 17);
  const std::array<Response, grid::kReadings> weights{{{1.0, 2.0}, {0.5, 1.0}, {1.0, 1.0}, {3.0, 0.25}}};
  std::array<Response, grid::kReadings> data{};
  for (std::size_t k = 0; k < grid::kReadings; ++k) data[k] = {readings.inPhase[k], readings.quadrature[k]};
  Earth model = grid::layered({10.0, 10.0, 10.0}, {2.0, 2.0});
  Inverter inverter;
  InversionReport report;
  ASSERT_TRUE(
      inverter.invert(g, {grid::kFrequencies, data, weights}, ParameterWeights{}, model, kDefaultIterations, report));

  ForwardModel fm(g);
  std::array<Response, grid::kReadings> f{};
  ASSERT_TRUE(fm.responses(model, grid::kFrequencies, f));
  double sum = 0.0, weightSum = 0.0;
  for (std::size_t k = 0; k < grid::kReadings; ++k) {
    const double i =
        weights[k].inPhase * (data[k].inPhase - f[k].inPhase) / std::hypot(data[k].inPhase, kNoiseFloorPpm);
    const double q =
        weights[k].quadrature * (data[k].quadrature - f[k].quadrature) / std::hypot(data[k].quadrature, kNoiseFloorPpm);
    sum += i * i + q * q;
    weightSum += weights[k].inPhase * weights[k].inPhase + weights[k].quadrature * weights[k].quadrature;
  }
  EXPECT_GT(report.fitErrorPercent, 0.1);  // 2 % noise: far from an exact fit
  EXPECT_NEAR(report.fitErrorPercent, 100.0 * std::sqrt(sum / weightSum), 1e-9 * report.fitErrorPercent);
}

// A 100 ohm m half-space has in-phase readings of a few ppm or less; with 1 % plus 0.5 to 2 ppm
// of noise they are mostly noise. Judged relative to themselves they dragged a one-layer fit
// off (fewer than 3 in 4 draws within 10 %); against the noise floor every draw comes back
// within 10 %.
TEST(InversionGrid, ReadingsNearZeroDoNotSteerTheFit) {
  const Earth truth = grid::layered({100.0});
  for (const std::int32_t coil : grid::kCoils) {
    for (const double ppm : {0.5, 1.0, 2.0}) {
      int within = 0;
      constexpr int kDraws = 32;
      for (std::uint64_t draw = 0; draw < kDraws; ++draw) {
        const grid::Fit fit = grid::invert(coil, grid::readingsOf(coil, truth, {0.01, ppm}, 4242 + draw), 1);
        if (std::abs(fit.model.resistivity[0] / 100.0 - 1.0) <= 0.1) ++within;
      }
      EXPECT_EQ(within, kDraws) << "coil " << coil << ", " << ppm << " ppm";
    }
  }
}

}  // namespace
}  // namespace nlinv
