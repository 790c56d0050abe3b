// The line solver of LateralInverter.h, the noise model and the depth of investigation, against
// references the tests make themselves: readings from the forward model with noise drawn here
// from a fixed seed, a dense inverse of the Hessian assembled here, the many-layer sensitivities
// by quadrature and central differences.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "nlinversion/DepthOfInvestigation.h"
#include "nlinversion/ForwardModel.h"
#include "nlinversion/LateralInverter.h"
#include "nlinversion/NoiseModel.h"
#include "nlinversion/PhysicsReference.h"

namespace nlinv {
namespace {

const std::vector<double> kFrequencies{1500.0, 7500.0, 15000.0, 45000.0};
const Geometry kGeometry{Coil::HorizontalCoplanar, 1.66, 1.0};

// Box-Muller on a xorshift generator: the same noise on every platform.
double gaussian(std::uint64_t& state) {
  auto uniform = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u = uniform(), v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
}

Earth layered(std::vector<double> rho, std::vector<double> thickness = {}) {
  Earth e;
  e.layers = static_cast<int>(rho.size());
  for (std::size_t i = 0; i < rho.size(); ++i) e.resistivity[i] = rho[i];
  for (std::size_t i = 0; i < thickness.size(); ++i) e.thickness[i] = thickness[i];
  return e;
}

// A well-mixed generator state from any seed (splitmix64): xorshift from a small state starts
// with draws far from normal.
std::uint64_t mixed(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Noise of percent of the reading and floor ppm, in quadrature, drawn here.
double sdOf(double percent, double floor, double reading) {
  return std::sqrt(std::pow(percent / 100.0 * reading, 2) + floor * floor);
}

// A line of readings of the truths, distance apart, with noise (percent, floor) from seed.
struct Line {
  std::vector<Earth> truth;
  std::vector<std::vector<Response>> readings;
  std::vector<LineSample> samples;

  Line(std::vector<Earth> truths, double distance, double percent, double floor, std::uint64_t seed,
       const Geometry& g = kGeometry, double heightStep = 0.0)
      : Line(std::move(truths), distance, percent, floor, &(seed = mixed(seed)), g, heightStep) {}
  // The noise drawn from the generator state *seed, left where the line leaves it; odd samples'
  // coils heightStep higher.
  Line(std::vector<Earth> truths, double distance, double percent, double floor, std::uint64_t* seedState,
       const Geometry& g = kGeometry, double heightStep = 0.0)
      : truth(std::move(truths)) {
    std::uint64_t& seed = *seedState;
    readings.resize(truth.size());
    std::vector<Geometry> geometry(truth.size(), g);
    for (std::size_t i = 1; i < truth.size(); i += 2) geometry[i].height += heightStep;
    for (std::size_t i = 0; i < truth.size(); ++i) {
      ForwardModel fm(geometry[i]);
      std::vector<Response> r(kFrequencies.size());
      EXPECT_TRUE(fm.responses(truth[i], kFrequencies, r));
      for (Response& x : r) {
        const double a = sdOf(percent, floor, x.inPhase) * gaussian(seed);
        const double b = sdOf(percent, floor, x.quadrature) * gaussian(seed);
        x.inPhase += a;
        x.quadrature += b;
      }
      readings[i] = r;
    }
    for (std::size_t i = 0; i < truth.size(); ++i)
      samples.push_back({geometry[i], kFrequencies, readings[i], distance});
  }
};

Earth startOf(int layers) {
  Earth e;
  e.layers = layers;
  e.resistivity.fill(10.0);
  e.thickness.fill(2.0);
  return e;
}

std::vector<SampleFit> solveLine(const Line& line, const Earth& start, double percent, double floor, double weight,
                                 LineReport* report = nullptr) {
  LateralInverter inv;
  LateralSettings s;
  s.noise = {percent, floor};
  s.lateralWeight = weight;
  std::vector<SampleFit> out(line.samples.size());
  LineReport r;
  EXPECT_TRUE(inv.solve(line.samples, start, s, out, r));
  if (report != nullptr) *report = r;
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

TEST(NoiseModel, CombinesTheRelativePartAndTheFloorInQuadrature) {
  const NoiseModel noise{2.0, 3.0};
  EXPECT_DOUBLE_EQ(standardDeviation(noise, 200.0), 5.0);
  EXPECT_DOUBLE_EQ(standardDeviation(noise, -200.0), 5.0);
  EXPECT_DOUBLE_EQ(standardDeviation(noise, 0.0), 3.0);
  const std::vector<Response> readings{{200.0, -200.0}, {0.0, NAN}};
  const std::vector<Response> model{{205.0, -190.0}, {6.0, 1e9}};
  int n = 0;
  // (1 + 4 + 4) / 3: the reading that is not a number is left out.
  EXPECT_DOUBLE_EQ(chiSquaredPerReading(noise, readings, model, &n), 3.0);
  EXPECT_EQ(n, 3);
  for (const NoiseModel bad : {NoiseModel{0.0, 0.0}, NoiseModel{-1.0, 1.0}, NoiseModel{1.0, NAN}})
    EXPECT_TRUE(std::isnan(chiSquaredPerReading(bad, readings, model)));
}

// A smooth three-layer ground along 200 m (every resistivity within +-9 % of its mean, the
// thicknesses within +-5 %), 2000 samples 0.1 m apart (10 a second at walking pace), 1 % + 1 ppm of noise. One sounding
// does not determine three layers: fitted alone, neighbours jump between the models the readings allow; tied, they
// follow the ground.
std::vector<Earth> smoothThreeLayers(std::size_t n) {
  std::vector<Earth> truths;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(n);
    const double a = std::sin(2.0 * std::numbers::pi * x), b = std::cos(3.0 * std::numbers::pi * x);
    truths.push_back(layered({50.0 * (1.0 + 0.09 * a), 8.0 * (1.0 + 0.09 * b), 200.0 * (1.0 - 0.09 * a)},
                             {1.0 * (1.0 + 0.05 * b), 1.5 * (1.0 + 0.05 * a)}));
  }
  return truths;
}

// Median over neighbours of |rho_{i+1} - rho_i| / rho_i, per layer.
std::vector<double> neighbourChange(const std::vector<SampleFit>& fits, std::size_t layers) {
  std::vector<double> out;
  for (std::size_t j = 0; j < layers; ++j) {
    std::vector<double> c;
    for (std::size_t i = 0; i + 1 < fits.size(); ++i)
      c.push_back(std::abs(fits[i + 1].model.resistivity[j] / fits[i].model.resistivity[j] - 1.0));
    out.push_back(median(c));
  }
  return out;
}

TEST(LateralInversion, TiedNeighboursDoNotStripeOverASmoothGround) {
  const Line line(smoothThreeLayers(2000), 0.1, 1.0, 1.0, 20270105);
  const auto lateral = solveLine(line, startOf(3), 1.0, 1.0, kDefaultLateralWeight);
  const auto alone = solveLine(line, startOf(3), 1.0, 1.0, 0.0);
  const auto tied = neighbourChange(lateral, 3), free = neighbourChange(alone, 3);
  std::vector<double> chiTied;
  for (const SampleFit& f : lateral) chiTied.push_back(f.chiSquared);
  // Measured: 0.46, 0.29 and 0.40 % tied; 35, 24 and 27 % alone; median chi^2/N 0.68.
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_LE(tied[j], 0.05) << "layer " << j;
    EXPECT_GE(free[j], 0.1) << "layer " << j;  // the line does stripe when fitted alone
  }
  EXPECT_LE(median(chiTied), 1.2);
}

// What the readings of a truth determine: the linearised standard deviation of each log10
// parameter (resistivities, then thicknesses) from the Jacobian weighted by the noise, without
// any prior; infinite where the readings leave a direction free.
std::vector<double> linearisedSd(const Earth& truth, double percent, double floor, const Geometry& g = kGeometry) {
  ForwardModel fm(g);
  std::vector<Response> r(kFrequencies.size());
  std::vector<ResponseDerivatives> d(kFrequencies.size());
  fm.responses(truth, kFrequencies, r, d);
  const auto L = static_cast<std::size_t>(truth.layers);
  const std::size_t n = 2 * L - 1;
  std::vector<double> normal(n * n, 0.0);
  for (std::size_t k = 0; k < kFrequencies.size(); ++k)
    for (int c = 0; c < 2; ++c) {
      const double sd = sdOf(percent, floor, c == 0 ? r[k].inPhase : r[k].quadrature);
      std::vector<double> row(n);
      for (std::size_t p = 0; p < n; ++p) {
        const Response& x = p < L ? d[k].resistivity[p] : d[k].thickness[p - L];
        row[p] = (c == 0 ? x.inPhase : x.quadrature) / sd;
      }
      for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b) normal[a * n + b] += row[a] * row[b];
    }
  std::vector<double> values, vectors;
  test::symmetricEigen(normal, n, values, vectors);
  std::vector<double> sd(n, 0.0);
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t i = 0; i < n; ++i)
      sd[p] += values[i] > 1e-12 * values[0] ? vectors[p * n + i] * vectors[p * n + i] / values[i] : INFINITY;
    sd[p] = std::sqrt(sd[p]) / std::numbers::ln10;
  }
  return sd;
}

// The inverse of a dense symmetric positive definite matrix, by Gauss-Jordan elimination.
std::vector<double> denseInverse(std::vector<double> a, std::size_t n) {
  std::vector<double> inv(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) inv[i * n + i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    const double pivot = a[c * n + c];
    for (std::size_t k = 0; k < n; ++k) {
      a[c * n + k] /= pivot;
      inv[c * n + k] /= pivot;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r * n + c];
      for (std::size_t k = 0; k < n; ++k) {
        a[r * n + k] -= f * a[c * n + k];
        inv[r * n + k] -= f * inv[c * n + k];
      }
    }
  }
  return inv;
}

// The marginal standard deviations are the diagonal of the inverse of the whole line's
// Gauss-Newton Hessian, assembled here from the objective as documented: data term with the
// noise model's weights, the reference's 1/ln(10)^2, the tie lateralWeight / (0.1^2 distance).
TEST(LateralInversion, StandardDeviationsAreTheDiagonalOfTheInverseHessian) {
  std::vector<Earth> truths;
  for (int i = 0; i < 7; ++i) truths.push_back(layered({20.0 + 3.0 * i, 4.0}, {1.0 + 0.05 * i}));
  const std::vector<double> distance{0.3, 1.0, 2.5, 0.7, 1.0, 4.0, 1.0};
  Line line(truths, 1.0, 1.0, 1.0, 77);
  for (std::size_t i = 0; i < truths.size(); ++i) line.samples[i].distanceToNext = distance[i];
  for (const double weight : {0.0, 0.3, 3.0}) {
    const auto fits = solveLine(line, startOf(2), 1.0, 1.0, weight);
    const std::size_t n = truths.size(), p = 3, m = n * p;
    std::vector<double> H(m * m, 0.0);
    ForwardModel fm(kGeometry);
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<Response> r(kFrequencies.size());
      std::vector<ResponseDerivatives> d(kFrequencies.size());
      fm.responses(fits[i].model, kFrequencies, r, d);
      for (std::size_t k = 0; k < kFrequencies.size(); ++k)
        for (int c = 0; c < 2; ++c) {
          const Response& reading = line.readings[i][k];
          const double sd = sdOf(1.0, 1.0, c == 0 ? reading.inPhase : reading.quadrature);
          double row[3];
          for (std::size_t a = 0; a < p; ++a) {
            const Response& x = a < 2 ? d[k].resistivity[a] : d[k].thickness[0];
            row[a] = (c == 0 ? x.inPhase : x.quadrature) / sd;
          }
          for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = 0; b < p; ++b) H[(i * p + a) * m + i * p + b] += row[a] * row[b];
        }
      for (std::size_t a = 0; a < p; ++a) H[(i * p + a) * m + i * p + a] += 1.0 / std::pow(std::log(10.0), 2);
      if (i + 1 < n) {
        const double c = weight / (0.01 * distance[i]);
        for (std::size_t a = 0; a < p; ++a) {
          const std::size_t u = i * p + a, v = (i + 1) * p + a;
          H[u * m + u] += c;
          H[v * m + v] += c;
          H[u * m + v] -= c;
          H[v * m + u] -= c;
        }
      }
    }
    const std::vector<double> G = denseInverse(H, m);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t a = 0; a < p; ++a) {
        const double expected = std::sqrt(G[(i * p + a) * m + i * p + a]) / std::log(10.0);
        const double got = a < 2 ? fits[i].sdLog10Resistivity[a] : fits[i].sdLog10Thickness[0];
        EXPECT_NEAR(got / expected, 1.0, 1e-9) << "weight " << weight << " sample " << i << " parameter " << a;
      }
  }
}

// A model fitted elsewhere, assessed as it is: chi^2/N against the noise model and the diagonal
// of (J' W^2 J + I / ln(10)^2)^-1 at that model, both made here; the model's permeability is
// part of the model the readings are compared with.
TEST(LateralInversion, AssessesAModelFittedElsewhereWithoutMovingIt) {
  Earth truth = layered({30.0, 300.0, 8.0}, {1.2, 2.5});
  truth.permeability[0] = 1.002;
  Earth model = truth;
  model.resistivity[1] = 250.0;  // not the truth: its misfit shows
  const Line line({truth}, 1.0, 1.0, 1.0, 5);
  LateralSettings settings;
  settings.depthOfInvestigation = true;
  LateralInverter inverter;
  SampleFit fit;
  ASSERT_TRUE(inverter.assess(line.samples[0], model, settings, fit));
  EXPECT_EQ(fit.model.resistivity[1], 250.0);
  ForwardModel fm(kGeometry);
  std::vector<Response> r(kFrequencies.size());
  std::vector<ResponseDerivatives> d(kFrequencies.size());
  fm.responses(model, kFrequencies, r, d);
  const std::size_t p = 5;
  std::vector<double> H(p * p, 0.0);
  double chi = 0.0;
  for (std::size_t k = 0; k < kFrequencies.size(); ++k)
    for (int c = 0; c < 2; ++c) {
      const Response& reading = line.readings[0][k];
      const double value = c == 0 ? reading.inPhase : reading.quadrature;
      const double sd = sdOf(1.0, 1.0, value);
      chi += std::pow((value - (c == 0 ? r[k].inPhase : r[k].quadrature)) / sd, 2);
      double row[p];
      for (std::size_t a = 0; a < p; ++a) {
        const Response& x = a < 3 ? d[k].resistivity[a] : d[k].thickness[a - 3];
        row[a] = (c == 0 ? x.inPhase : x.quadrature) / sd;
      }
      for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) H[a * p + b] += row[a] * row[b];
    }
  for (std::size_t a = 0; a < p; ++a) H[a * p + a] += 1.0 / std::pow(std::log(10.0), 2);
  const std::vector<double> G = denseInverse(H, p);
  EXPECT_NEAR(fit.chiSquared / (chi / 8.0), 1.0, 1e-9);
  EXPECT_EQ(fit.readings, 8);
  for (std::size_t a = 0; a < p; ++a) {
    const double expected = std::sqrt(G[a * p + a]) / std::log(10.0);
    const double got = a < 3 ? fit.sdLog10Resistivity[a] : fit.sdLog10Thickness[a - 3];
    EXPECT_NEAR(got / expected, 1.0, 1e-9) << "parameter " << a;
  }
  EXPECT_EQ(fit.doiM, depthOfInvestigation(kGeometry, kFrequencies, line.readings[0], settings.noise, model));
  // What cannot be assessed leaves the fit as it was.
  SampleFit untouched;
  untouched.chiSquared = 7.0;
  LateralSettings noNoise;
  noNoise.noise = {0.0, 0.0};
  EXPECT_FALSE(inverter.assess(line.samples[0], model, noNoise, untouched));
  Earth none = model;
  none.resistivity[0] = -1.0;
  EXPECT_FALSE(inverter.assess(line.samples[0], none, settings, untouched));
  EXPECT_EQ(untouched.chiSquared, 7.0);
}

// A two-layer line with 5 % noise: tied, the resolved resistivities come back closer to the
// truth than fitted alone (root-mean-square error of log10 at least 30 % lower).
TEST(LateralInversion, TiedNeighboursRecoverTheGroundBetterUnderNoise) {
  std::vector<Earth> truths;
  const std::size_t n = 400;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(n);
    truths.push_back(layered({30.0 * (1.0 + 0.1 * std::sin(2.0 * std::numbers::pi * x)),
                              5.0 * (1.0 + 0.1 * std::cos(2.0 * std::numbers::pi * x))},
                             {1.2}));
  }
  const Line line(truths, 0.1, 5.0, 1.0, 4242);
  const auto tied = solveLine(line, startOf(2), 5.0, 1.0, kDefaultLateralWeight);
  const auto alone = solveLine(line, startOf(2), 5.0, 1.0, 0.0);
  double sumTied = 0.0, sumAlone = 0.0;
  int resolved = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<double> sd = linearisedSd(truths[i], 5.0, 1.0);
    for (std::size_t j = 0; j < 2; ++j) {
      if (!(sd[j] < 0.1)) continue;
      ++resolved;
      const double t = std::log10(truths[i].resistivity[j]);
      sumTied += std::pow(std::log10(tied[i].model.resistivity[j]) - t, 2);
      sumAlone += std::pow(std::log10(alone[i].model.resistivity[j]) - t, 2);
    }
  }
  ASSERT_GT(resolved, 0);
  const double rmsTied = std::sqrt(sumTied / resolved), rmsAlone = std::sqrt(sumAlone / resolved);
  // Measured: 0.0069 tied, 0.0189 alone (the bottom resistivity of every sample).
  EXPECT_LE(rmsTied, 0.7 * rmsAlone);
}

// 1000 draws of 1 % + 1 ppm noise on two-layer truths, each fitted alone (a line of one): the
// truth lies within 2 reported standard deviations for 90 to 98 % of the parameters the
// readings resolve (linearised sd of log10 below 0.1; 95.4 % for a linear problem).
TEST(LateralInversion, StandardDeviationsCoverTheTruthAsOftenAsTheyShould) {
  const std::vector<Earth> truths{layered({5.0, 50.0}, {1.0}), layered({30.0, 3.0}, {1.5}),
                                  layered({100.0, 10.0}, {0.7}), layered({20.0, 200.0}, {2.0})};
  int resolved = 0, covered = 0;
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  LateralInverter inv;
  LateralSettings settings;
  settings.noise = {1.0, 1.0};
  for (int draw = 0; draw < 1000; ++draw) {
    const Earth& truth = truths[static_cast<std::size_t>(draw) % truths.size()];
    const Line line({truth}, 1.0, 1.0, 1.0, &seed);
    std::vector<SampleFit> fit(1);
    LineReport report;
    ASSERT_TRUE(inv.solve(line.samples, startOf(2), settings, fit, report));
    const std::vector<double> sd = linearisedSd(truth, 1.0, 1.0);
    for (std::size_t j = 0; j < 3; ++j) {
      if (!(sd[j] < 0.1)) continue;
      ++resolved;
      const double t = j < 2 ? truth.resistivity[j] : truth.thickness[0];
      const double f = j < 2 ? fit[0].model.resistivity[j] : fit[0].model.thickness[0];
      const double s = j < 2 ? fit[0].sdLog10Resistivity[j] : fit[0].sdLog10Thickness[0];
      covered += std::abs(std::log10(f / t)) <= 2.0 * s ? 1 : 0;
    }
  }
  ASSERT_GT(resolved, 1000);
  const double share = static_cast<double>(covered) / resolved;  // measured 0.961 of 2500
  EXPECT_GE(share, 0.90);
  EXPECT_LE(share, 0.98);
}

// The response (ppm) of a layered earth of any number of layers (tops[l] the depth of layer
// l's top below the ground, the last a half-space) by the quadrature of PhysicsReference.h
// with the tanh recursion in std::complex.
std::complex<double> manyLayerResponse(const Geometry& g, const std::vector<double>& tops,
                                       const std::vector<double>& rho, double frequency) {
  static std::vector<double> x, w;
  if (x.empty()) test::gaussLegendre(24, x, w);
  const double omega = 2.0 * std::numbers::pi * frequency;
  const double s = g.separation, h = g.height, top = 45.0 / h;
  const int panels = std::max(60, static_cast<int>(top * s / (2.0 * std::numbers::pi) * 6.0));
  const double width = top / panels;
  const double alphaMin = omega * kMu0 / *std::max_element(rho.begin(), rho.end());
  std::vector<double> edges{0.0};
  for (double e = 1e-4 * std::min(std::sqrt(alphaMin), 1.0 / s); e < width; e *= 2.0) edges.push_back(e);
  for (int q = 1; q <= panels; ++q) edges.push_back(q * width);
  std::complex<double> sum = 0.0;
  for (std::size_t q = 0; q + 1 < edges.size(); ++q) {
    const double a = edges[q], d = edges[q + 1] - a;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double l = a + d * (x[i] + 1.0) / 2.0;
      std::complex<double> y = std::sqrt(std::complex<double>(l * l, omega * kMu0 / rho.back()));
      for (std::size_t k = rho.size() - 1; k-- > 0;) {
        const std::complex<double> u = std::sqrt(std::complex<double>(l * l, omega * kMu0 / rho[k]));
        // tanh through exp(-2z) (Re z > 0): MinGW's complex tanh overflows for thick layers.
        const std::complex<double> e = std::exp(-2.0 * u * (tops[k + 1] - tops[k]));
        const std::complex<double> t = (1.0 - e) / (1.0 + e);
        y = u * (y + u * t) / (u + y * t);
      }
      const std::complex<double> r = (l - y) / (l + y);
      sum += r * l * l * std::cyl_bessel_j(0.0, l * s) * std::exp(-2.0 * l * h) * (w[i] * d / 2.0);
    }
  }
  return -s * s * s * sum * 1e6;
}

// The depth of investigation as documented, computed here: 30 cells (the first to 0.05 s,
// interfaces log-spaced to 10 s, a half-space below), each cell's error-weighted sensitivity by
// central differences of the quadrature response with the cell's resistivity scaled by
// exp(+-0.01), divided by its thickness, summed from the bottom, interpolated at 0.8; one
// depth per noise model.
std::vector<double> referenceDoi(const Geometry& g, const Earth& model, const std::vector<NoiseModel>& noises) {
  const double s = g.separation;
  std::vector<double> cellTop{0.0};
  for (int j = 1; j < 30; ++j) cellTop.push_back(0.05 * s * std::pow(600.0, (j - 1) / 28.0));
  std::vector<double> modelBottom;
  double z = 0.0;
  for (int i = 0; i + 1 < model.layers; ++i) modelBottom.push_back(z += model.thickness[static_cast<std::size_t>(i)]);
  // The layers of the reference earth: every cell top and model interface.
  std::vector<double> tops = cellTop;
  tops.insert(tops.end(), modelBottom.begin(), modelBottom.end());
  std::sort(tops.begin(), tops.end());
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  std::vector<double> rho;
  std::vector<int> cell;
  for (std::size_t l = 0; l < tops.size(); ++l) {
    const double mid = l + 1 < tops.size() ? 0.5 * (tops[l] + tops[l + 1]) : tops[l] + 1.0;
    std::size_t i = 0;
    while (i < modelBottom.size() && mid >= modelBottom[i]) ++i;
    rho.push_back(model.resistivity[i]);
    cell.push_back(static_cast<int>(std::upper_bound(cellTop.begin(), cellTop.end(), mid) - cellTop.begin()) - 1);
  }
  std::vector<std::vector<double>> sensitivity(noises.size(), std::vector<double>(30, 0.0));
  for (const double f : kFrequencies) {
    const std::complex<double> d = manyLayerResponse(g, tops, rho, f);
    for (int j = 0; j < 30; ++j) {
      std::vector<double> up = rho, down = rho;
      for (std::size_t l = 0; l < rho.size(); ++l)
        if (cell[l] == j) {
          up[l] *= std::exp(0.01);
          down[l] *= std::exp(-0.01);
        }
      const std::complex<double> der = (manyLayerResponse(g, tops, up, f) - manyLayerResponse(g, tops, down, f)) / 0.02;
      for (std::size_t m = 0; m < noises.size(); ++m)
        sensitivity[m][static_cast<std::size_t>(j)] +=
            std::abs(der.real()) / sdOf(noises[m].percent, noises[m].floorPpm, d.real()) +
            std::abs(der.imag()) / sdOf(noises[m].percent, noises[m].floorPpm, d.imag());
    }
  }
  std::vector<double> depths;
  for (const std::vector<double>& S : sensitivity) {
    std::vector<double> accumulated(30, 0.0);
    double sum = 0.0;
    for (int j = 29; j >= 0; --j) {
      const std::size_t k = static_cast<std::size_t>(j);
      const double t = j < 29 ? cellTop[k + 1] - cellTop[k] : cellTop[29] - cellTop[28];
      accumulated[k] = sum += S[k] / t;
    }
    double depth = accumulated[0] < 0.8 ? 0.0 : cellTop[29];
    for (std::size_t j = 29; j > 0; --j)
      if (accumulated[j - 1] >= 0.8 && accumulated[j] < 0.8)
        depth = cellTop[j - 1] +
                (accumulated[j - 1] - 0.8) / (accumulated[j - 1] - accumulated[j]) * (cellTop[j] - cellTop[j - 1]);
    depths.push_back(depth);
  }
  return depths;
}

// A half-space, a conductor over a resistor and the reverse, for two noise levels: more noise,
// less depth.
TEST(DepthOfInvestigation, FollowsTheAccumulatedErrorWeightedSensitivity) {
  const Earth cases[] = {layered({100.0}), layered({10.0, 300.0}, {1.5}), layered({300.0, 10.0}, {0.8})};
  const std::vector<NoiseModel> noises{{1.0, 1.0}, {5.0, 1.0}};
  ForwardModel fm(kGeometry);
  for (const Earth& e : cases) {
    std::vector<Response> readings(kFrequencies.size());
    ASSERT_TRUE(fm.responses(e, kFrequencies, readings));
    const std::vector<double> expected = referenceDoi(kGeometry, e, noises);
    for (std::size_t m = 0; m < noises.size(); ++m) {
      const double doi = depthOfInvestigation(kGeometry, kFrequencies, readings, noises[m], e);
      ASSERT_GT(expected[m], 0.0);
      ASSERT_LT(expected[m], 30.0 * kGeometry.separation);
      EXPECT_NEAR(doi / expected[m], 1.0, 1e-4) << e.resistivity[0] << " " << noises[m].percent;
    }
    // The line solver gives the same for the model it fits, when asked.
    const Line line({e}, 1.0, 0.0, 0.0, 1);
    LateralInverter inv;
    LateralSettings settings;
    settings.depthOfInvestigation = true;
    std::vector<SampleFit> fit(1);
    LineReport report;
    ASSERT_TRUE(inv.solve(line.samples, startOf(e.layers), settings, fit, report));
    EXPECT_EQ(fit[0].doiM,
              depthOfInvestigation(kGeometry, kFrequencies, line.readings[0], settings.noise, fit[0].model));
    EXPECT_NEAR(fit[0].doiM / expected[0], 1.0, 0.02);
    EXPECT_LT(expected[1], expected[0]);
  }
}

TEST(LateralWindows, CoverTheLineOnceWithOverlapOnEitherSide) {
  struct Case {
    std::size_t n, samples, overlap;
    std::vector<Window> plan;
  };
  const Case cases[] = {
      {0, 2000, 200, {}},
      {2200, 2000, 200, {{0, 2200, 0, 2200}}},
      {2201, 2000, 200, {{0, 2200, 0, 2000}, {1800, 2201, 2000, 2201}}},
      {5000, 2000, 200, {{0, 2200, 0, 2000}, {1800, 4200, 2000, 4000}, {3800, 5000, 4000, 5000}}},
      {10, 4, 0, {{0, 4, 0, 4}, {4, 8, 4, 8}, {8, 10, 8, 10}}},
  };
  for (const Case& c : cases) {
    const std::vector<Window> plan = planWindows(c.n, c.samples, c.overlap);
    ASSERT_EQ(plan.size(), c.plan.size()) << c.n;
    for (std::size_t w = 0; w < plan.size(); ++w) {
      EXPECT_EQ(plan[w].begin, c.plan[w].begin) << c.n << " " << w;
      EXPECT_EQ(plan[w].end, c.plan[w].end) << c.n << " " << w;
      EXPECT_EQ(plan[w].keepBegin, c.plan[w].keepBegin) << c.n << " " << w;
      EXPECT_EQ(plan[w].keepEnd, c.plan[w].keepEnd) << c.n << " " << w;
    }
  }
}

// Windows solved on two threads in reverse order give the bits of windows solved one after the
// other; in the kept middles the result is that of the whole line within a hundredth of
// the standard deviations.
TEST(LateralWindows, GiveTheSameBitsOnAnyThreadsAndFollowTheWholeLine) {
  std::vector<Earth> truths;
  const std::size_t n = 900;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(n);
    truths.push_back(layered({20.0 * (1.0 + 0.2 * std::sin(6.0 * x)), 4.0 * (1.0 + 0.2 * x)}, {1.0 + 0.3 * x}));
  }
  const Line line(truths, 0.1, 1.0, 1.0, 31337);
  const std::vector<Window> plan = planWindows(n, 300, 100);
  ASSERT_EQ(plan.size(), 3u);
  LateralSettings settings;
  std::vector<SampleFit> serial(n), threaded(n), whole(n);
  LateralInverter one;
  LineReport report;
  for (const Window& w : plan) ASSERT_TRUE(one.solveWindow(line.samples, w, startOf(2), settings, serial, report));
  {
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < 2; ++t)
      workers.emplace_back([&, t] {
        LateralInverter inv;
        LineReport r;
        for (std::size_t k = plan.size(); k-- > 0;) {
          if (k % 2 == t) {
            EXPECT_TRUE(inv.solveWindow(line.samples, plan[k], startOf(2), settings, threaded, r));
          }
        }
      });
    for (std::thread& w : workers) w.join();
  }
  ASSERT_TRUE(one.solve(line.samples, startOf(2), settings, whole, report));
  double worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_EQ(serial[i].model.resistivity[j], threaded[i].model.resistivity[j]) << i;
      EXPECT_EQ(serial[i].sdLog10Resistivity[j], threaded[i].sdLog10Resistivity[j]) << i;
      const double d = std::abs(std::log10(serial[i].model.resistivity[j] / whole[i].model.resistivity[j]));
      worst = std::max(worst, d / whole[i].sdLog10Resistivity[j]);
    }
    EXPECT_EQ(serial[i].model.thickness[0], threaded[i].model.thickness[0]) << i;
    EXPECT_EQ(serial[i].chiSquared, threaded[i].chiSquared) << i;
  }
  EXPECT_LT(worst, 0.01);  // measured 5e-4
}

TEST(LateralInversion, RefusesWhatItCannotSolve) {
  const Line line({layered({20.0, 4.0}, {1.0}), layered({20.0, 4.0}, {1.0})}, 0.1, 1.0, 1.0, 5);
  LateralInverter inv;
  std::vector<SampleFit> out(2);
  LineReport report;
  LateralSettings good;
  EXPECT_TRUE(inv.solve(line.samples, startOf(2), good, out, report));
  LateralSettings badWeight = good, badNoise = good;
  badWeight.lateralWeight = -1.0;
  badNoise.noise = {0.0, 0.0};
  EXPECT_FALSE(inv.solve(line.samples, startOf(2), badWeight, out, report));
  EXPECT_FALSE(inv.solve(line.samples, startOf(2), badNoise, out, report));
  std::vector<SampleFit> shortOut(1);
  EXPECT_FALSE(inv.solve(line.samples, startOf(2), good, shortOut, report));
  std::vector<LineSample> samples = line.samples;
  samples[0].distanceToNext = NAN;
  EXPECT_FALSE(inv.solve(samples, startOf(2), good, out, report));
  samples = line.samples;
  samples[1].distanceToNext = NAN;  // the last sample's distance is not looked at
  EXPECT_TRUE(inv.solve(samples, startOf(2), good, out, report));
}

// Noise-free readings of a two-layer line whose layers change by 0.2 to 0.5 % a sample, the
// coils of every other sample 0.3 m higher, tied and alone: every sample is fitted to far below the noise, and the
// parameters the readings resolve come back within 2 %. (The tie penalises first differences: a steeper trend flattens
// towards the ends of a line, where only one neighbour holds a sample.)
TEST(LateralInversion, FitsNoiseFreeReadingsOfALine) {
  std::vector<Earth> truths;
  for (int i = 0; i < 60; ++i)
    truths.push_back(layered({8.0 * (1.0 + 0.002 * i), 60.0 * (1.0 - 0.002 * i)}, {1.0 + 0.005 * i}));
  const Line line(truths, 0.1, 0.0, 0.0, 1, kGeometry, 0.3);
  for (const double weight : {0.0, kDefaultLateralWeight}) {
    const auto fits = solveLine(line, startOf(2), 1.0, 1.0, weight);
    for (std::size_t i = 0; i < truths.size(); ++i) {
      EXPECT_LT(fits[i].chiSquared, 1e-2) << weight << " " << i;
      const std::vector<double> sd = linearisedSd(truths[i], 1.0, 1.0, line.samples[i].geometry);
      for (std::size_t j = 0; j < 3; ++j) {
        if (!(sd[j] < 0.05)) continue;
        const double t = j < 2 ? truths[i].resistivity[j] : truths[i].thickness[0];
        const double f = j < 2 ? fits[i].model.resistivity[j] : fits[i].model.thickness[0];
        EXPECT_NEAR(f / t, 1.0, 0.02) << weight << " " << i << " " << j;  // measured 1.3 % at the ends
      }
    }
  }
}

// A tied line of noise-free readings of a varying two-layer ground, weighted by the default
// noise model: the fits, their standard deviations, chi^2/N and depth of investigation of three
// samples have the same bits under Linux and Windows (bitmath throughout; the literals are the
// Linux build's).
TEST(LateralInversion, GivesTheSameBitsOnEverySystem) {
  std::vector<Earth> truths;
  for (int i = 0; i < 24; ++i)
    truths.push_back(layered({12.0 * (1.0 + 0.05 * std::sin(0.4 * i)), 90.0 * (1.0 - 0.004 * i)}, {1.3}));
  const Line line(truths, 0.1, 0.0, 0.0, 1);
  LateralInverter inv;
  LateralSettings settings;
  settings.depthOfInvestigation = true;
  std::vector<SampleFit> fits(truths.size());
  LineReport report;
  ASSERT_TRUE(inv.solve(line.samples, startOf(2), settings, fits, report));
  const std::size_t at[3] = {0, 11, 23};
  const double expected[3][8] = {
      {0x1.80d0978ca2a68p+3, 0x1.666cbc7aee346p+6, 0x1.4d38a4b1973dep+0, 0x1.2e08064c8e84p-7, 0x1.f1085f4609bd8p-7,
       0x1.4533a89cd50e9p-6, 0x1.53dfd983d9c6dp-8, 0x1.c45e98d1ac8bfp+4},
      {0x1.6f6af7a18209dp+3, 0x1.599984c86ae0bp+6, 0x1.4fec5aa5e9a7ep+0, 0x1.cfb63f58edbbbp-8, 0x1.8719e9e9ca7d7p-7,
       0x1.e20649c43f9a9p-7, 0x1.17bbaef37e0e2p-9, 0x1.c2a06d79100fdp+4},
      {0x1.860615103e87p+3, 0x1.484bb0224ee02p+6, 0x1.4feb248d06532p+0, 0x1.2d59810310532p-7, 0x1.d23510d1d5213p-7,
       0x1.4c9327193a8edp-6, 0x1.016c2610afc08p-9, 0x1.c8c0348ca63f8p+4},
  };
  for (std::size_t k = 0; k < 3; ++k) {
    const SampleFit& f = fits[at[k]];
    const double got[8] = {
        f.model.resistivity[0],  f.model.resistivity[1], f.model.thickness[0], f.sdLog10Resistivity[0],
        f.sdLog10Resistivity[1], f.sdLog10Thickness[0],  f.chiSquared,         f.doiM};
    for (std::size_t v = 0; v < 8; ++v) EXPECT_EQ(got[v], expected[k][v]) << "sample " << at[k] << " value " << v;
  }
}

// A sample without readings in a tied line takes its neighbours' ground, less certainly than
// they do; alone, it stays at the start with the reference's standard deviation.
TEST(LateralInversion, CarriesASampleWithoutReadingsOnItsNeighbours) {
  std::vector<Earth> truths(41, layered({15.0, 80.0}, {1.2}));
  Line line(truths, 0.1, 1.0, 1.0, 8);
  const std::vector<Response> nothing(kFrequencies.size(), Response{NAN, NAN});
  line.samples[20].readings = nothing;
  const auto tied = solveLine(line, startOf(2), 1.0, 1.0, kDefaultLateralWeight);
  EXPECT_EQ(tied[20].readings, 0);
  EXPECT_TRUE(std::isnan(tied[20].chiSquared));
  for (std::size_t j = 0; j < 2; ++j) {
    const double between = std::sqrt(tied[19].model.resistivity[j] * tied[21].model.resistivity[j]);
    EXPECT_NEAR(tied[20].model.resistivity[j] / between, 1.0, 0.01) << j;
    EXPECT_GT(tied[20].sdLog10Resistivity[j], tied[19].sdLog10Resistivity[j]) << j;
  }
  const auto alone = solveLine(line, startOf(2), 1.0, 1.0, 0.0);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_NEAR(alone[20].model.resistivity[j], 10.0, 1e-12) << j;
    EXPECT_NEAR(alone[20].sdLog10Resistivity[j], 1.0, 1e-12) << j;
  }
}

}  // namespace
}  // namespace nlinv
