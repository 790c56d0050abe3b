#pragma once
// A fixed grid of layered grounds for judging the inversion as the exporter runs it, shared by
// the grid bench (bench/inversion-grid) and the inversion tests: 1-, 2- and 3-layer truths of
// 1 to 1000 ohm m, conductive over resistive and resistive over conductive, layers 0.5 to 5 m
// thick; both coil orientations, 1.66 m apart and 1 m above the ground; the four frequencies
// of a four-frequency simulated recording; noise-free readings or readings with 1 % or 2 %
// plus 1 ppm of normal noise from a fixed seed; the exporter's call of INV_NLAYER from its
// default start.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "nlinversion/ForwardModel.h"
#include "nlinversion/NLinversion.h"
#include "nlinversion/PhysicsReference.h"

namespace nlinv::grid {

// Hz: 15 Hz times the harmonics 100, 271, 737 and 2000 of a four-frequency simulated table.
inline constexpr std::array<double, 4> kFrequencies{1500.0, 4065.0, 11055.0, 30000.0};
inline constexpr std::size_t kReadings = kFrequencies.size();
inline constexpr double kSeparation = 1.66;  // m
inline constexpr double kHeight = 1.0;       // m
inline constexpr std::array<std::int32_t, 2> kCoils{21, 22};
// Iteration limit the exporter passes in IOUT.
inline constexpr std::int32_t kExporterIout = 0;
// The exporter's default start: every resistivity 10 ohm m, every thickness 2 m, weights 1.
inline constexpr double kStartResistivity = 10.0;
inline constexpr double kStartThickness = 2.0;
inline constexpr int kDefaultLayers = 3;

inline Geometry geometryOf(std::int32_t coil) {
  return {coil == 21 ? Coil::HorizontalCoplanar : Coil::VerticalCoplanar, kSeparation, kHeight};
}

inline Earth layered(std::initializer_list<double> rho, std::initializer_list<double> thickness = {}) {
  Earth e;
  e.layers = static_cast<int>(rho.size());
  std::size_t i = 0;
  for (const double v : rho) e.resistivity[i++] = v;
  i = 0;
  for (const double v : thickness) e.thickness[i++] = v;
  return e;
}

// The truths: 7 half-spaces, 8 two-layer contrasts x 3 top thicknesses, 8 three-layer sequences
// (H, K, A and Q types) x 3 thickness pairs.
inline std::vector<Earth> truths() {
  std::vector<Earth> all;
  for (const double rho : {1.0, 3.0, 10.0, 30.0, 100.0, 300.0, 1000.0}) all.push_back(layered({rho}));
  const std::array<std::array<double, 2>, 8> pairs{
      {{3, 30}, {30, 3}, {10, 100}, {100, 10}, {30, 300}, {300, 30}, {10, 1000}, {1000, 10}}};
  for (const auto& p : pairs)
    for (const double t : {0.5, 1.5, 5.0}) all.push_back(layered({p[0], p[1]}, {t}));
  const std::array<std::array<double, 3>, 8> triples{{{100, 10, 100},
                                                      {200, 30, 800},
                                                      {1000, 20, 300},
                                                      {10, 100, 10},
                                                      {5, 300, 20},
                                                      {3, 30, 300},
                                                      {300, 30, 3},
                                                      {1000, 100, 10}}};
  const std::array<std::array<double, 2>, 3> thicknesses{{{0.5, 1.0}, {1.5, 4.0}, {3.0, 5.0}}};
  for (const auto& r : triples)
    for (const auto& t : thicknesses) all.push_back(layered({r[0], r[1], r[2]}, {t[0], t[1]}));
  return all;
}

// Standard deviation of a reading's noise: relative times the reading, combined (root sum of
// squares) with an absolute term in ppm.
struct Noise {
  double relative = 0.0;
  double ppm = 0.0;
  double sigma(double reading) const { return std::hypot(relative * reading, ppm); }
};
inline constexpr std::array<Noise, 3> kNoiseLevels{{{0.0, 0.0}, {0.01, 1.0}, {0.02, 1.0}}};

struct Readings {
  std::array<double, kReadings> inPhase{}, quadrature{};
};

// SplitMix64 and Box-Muller: the same noise on every platform.
class NormalSource {
public:
  explicit NormalSource(std::uint64_t seed) : state_(seed) {}
  double next() {
    const double u = uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
  }

private:
  double uniform() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;  // in (0, 1)
  }
  std::uint64_t state_;
};

inline Readings readingsOf(std::int32_t coil, const Earth& truth, const Noise& noise = {}, std::uint64_t seed = 1) {
  ForwardModel fm(geometryOf(coil));
  std::array<Response, kReadings> r{};
  fm.responses(truth, kFrequencies, r);
  NormalSource normal(seed);
  Readings out;
  for (std::size_t k = 0; k < kReadings; ++k) {
    out.inPhase[k] = r[k].inPhase + noise.sigma(r[k].inPhase) * normal.next();
    out.quadrature[k] = r[k].quadrature + noise.sigma(r[k].quadrature) * normal.next();
  }
  return out;
}

struct Fit {
  Earth model;
  double fitErrorPercent = -1.0;
  std::int32_t iterations = -1;
};

// The exporter's call: its argument layout (COILGEO, the four PARM blocks with the height in the
// last slot, weights 1 on every resistivity and thickness, data weights 1) from the default start
// with the given layer count.
inline Fit invert(std::int32_t coil, const Readings& readings, int layers, std::int32_t iout = kExporterIout) {
  const std::int32_t nfreq = static_cast<std::int32_t>(kReadings), nlay = layers;
  const auto L = static_cast<std::size_t>(layers);
  const std::array<double, 5> coilGeometry{kSeparation, 0.035, 0.35, kHeight, 1.0};
  std::vector<double> parm(4 * L, 1.0), parw(4 * L, 0.0);
  for (std::size_t i = 0; i < L; ++i) {
    parm[i] = kStartResistivity;
    parw[i] = 1.0;
    parm[3 * L + i] = i + 1 < L ? kStartThickness : kHeight;
    parw[3 * L + i] = i + 1 < L ? 1.0 : 0.0;
  }
  const std::array<double, 2 * kReadings> dataWeights{1, 1, 1, 1, 1, 1, 1, 1};
  Fit fit;
  INV_NLAYER(&coil, &nfreq, kFrequencies.data(), coilGeometry.data(), &nlay, parm.data(), parw.data(),
             readings.inPhase.data(), readings.quadrature.data(), dataWeights.data(), &fit.fitErrorPercent,
             &fit.iterations, &iout);
  fit.model.layers = layers;
  for (std::size_t i = 0; i < L; ++i) {
    fit.model.resistivity[i] = parm[i];
    if (i + 1 < L) fit.model.thickness[i] = parm[3 * L + i];
  }
  return fit;
}

// Root-mean-square misfit of a model to noise-free readings, percent, each reading's misfit
// relative to sqrt(reading^2 + (1 ppm)^2): a yardstick that does not depend on the solver.
inline double misfitPercent(std::int32_t coil, const Earth& model, const Readings& readings) {
  ForwardModel fm(geometryOf(coil));
  std::array<Response, kReadings> r{};
  if (!fm.responses(model, kFrequencies, r)) return INFINITY;
  double sum = 0.0;
  for (std::size_t k = 0; k < kReadings; ++k) {
    const double i = (r[k].inPhase - readings.inPhase[k]) / std::hypot(readings.inPhase[k], 1.0);
    const double q = (r[k].quadrature - readings.quadrature[k]) / std::hypot(readings.quadrature[k], 1.0);
    sum += i * i + q * q;
  }
  return 100.0 * std::sqrt(sum / (2.0 * kReadings));
}

// A truth's parameters in the order log resistivities (top first), then log thicknesses.
inline std::size_t parameterCount(const Earth& e) { return 2 * static_cast<std::size_t>(e.layers) - 1; }
inline double parameterOf(const Earth& e, std::size_t p) {
  const auto L = static_cast<std::size_t>(e.layers);
  return p < L ? e.resistivity[p] : e.thickness[p - L];
}

// Standard deviation a parameter's logarithm would have with the grid's 1 % plus 1 ppm noise
// (linearised at the truth, no prior); a parameter is resolved when it is below 0.05, so that
// 10 % is about two standard deviations.
inline constexpr double kResolvedLogSigma = 0.05;
inline std::vector<bool> resolvedParameters(std::int32_t coil, const Earth& truth) {
  ForwardModel fm(geometryOf(coil));
  std::array<Response, kReadings> out{};
  std::array<ResponseDerivatives, kReadings> d{};
  fm.responses(truth, kFrequencies, out, d);
  const auto L = static_cast<std::size_t>(truth.layers);
  const std::size_t n = parameterCount(truth);
  const Noise noise = kNoiseLevels[1];
  std::vector<double> normal(n * n, 0.0);
  for (std::size_t k = 0; k < kReadings; ++k) {
    for (int c = 0; c < 2; ++c) {
      const double sigma = noise.sigma(c == 0 ? out[k].inPhase : out[k].quadrature);
      std::vector<double> row(n);
      for (std::size_t p = 0; p < n; ++p) {
        const Response& r = p < L ? d[k].resistivity[p] : d[k].thickness[p - L];
        row[p] = (c == 0 ? r.inPhase : r.quadrature) / sigma;
      }
      for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q) normal[p * n + q] += row[p] * row[q];
    }
  }
  std::vector<double> values, vectors;
  test::symmetricEigen(normal, n, values, vectors);
  std::vector<bool> resolved(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    double variance = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double v2 = vectors[p * n + i] * vectors[p * n + i];
      if (values[i] > 1e-300)
        variance += v2 / values[i];
      else if (v2 > 1e-12)
        variance = INFINITY;
    }
    resolved[p] = std::sqrt(variance) < kResolvedLogSigma;
  }
  return resolved;
}

}  // namespace nlinv::grid
