#include "nlinversion/LateralInverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "bitmath/BitMath.h"

namespace nlinv {

namespace {

constexpr std::size_t kMaxParameters = 2 * kMaxLayers - 1;
constexpr std::size_t kMaxData = 2 * kMaxFrequencies;
constexpr double kStepLimit = 1.0;  // largest change of a log parameter per step
constexpr double kInitialDamping = 1.0e-3;
constexpr double kMinDamping = 1.0e-12;
constexpr double kMaxDamping = 1.0e10;
constexpr double kLeastDampingFactor = 1.0 / 3.0;
constexpr int kTrials = 16;  // rejected trials in a row that end the fit
constexpr int kFirstStageIterations = 20;
constexpr double kFirstStageMinStep = 1.0e-2;
constexpr double kLn10 = 2.302585092994046;

double logMin(bool thickness) { return bitmath::log(thickness ? kMinThickness : kMinResistivity); }
double logMax(bool thickness) { return bitmath::log(thickness ? kMaxThickness : kMaxResistivity); }

// Cholesky factor (lower, in place) of the p x p symmetric matrix a, then its inverse into inv.
// False when a is not positive definite.
bool invertSymmetric(double* a, std::size_t p, double* inv) {
  for (std::size_t j = 0; j < p; ++j) {
    double d = a[j * p + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * p + k] * a[j * p + k];
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    const double l = std::sqrt(d);
    a[j * p + j] = l;
    for (std::size_t i = j + 1; i < p; ++i) {
      double v = a[i * p + j];
      for (std::size_t k = 0; k < j; ++k) v -= a[i * p + k] * a[j * p + k];
      a[i * p + j] = v / l;
    }
  }
  // Columns of the inverse: solve L L' x = e_c.
  for (std::size_t c = 0; c < p; ++c) {
    std::array<double, kMaxParameters> x{};
    for (std::size_t i = 0; i < p; ++i) {
      double v = i == c ? 1.0 : 0.0;
      for (std::size_t k = 0; k < i; ++k) v -= a[i * p + k] * x[k];
      x[i] = v / a[i * p + i];
    }
    for (std::size_t i = p; i-- > 0;) {
      double v = x[i];
      for (std::size_t k = i + 1; k < p; ++k) v -= a[k * p + i] * x[k];
      x[i] = v / a[i * p + i];
    }
    for (std::size_t i = 0; i < p; ++i) inv[i * p + c] = x[i];
  }
  // Symmetric to the bit: the two triangles come from different sums.
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < i; ++j) inv[j * p + i] = inv[i * p + j] = 0.5 * (inv[i * p + j] + inv[j * p + i]);
  return true;
}

}  // namespace

std::vector<Window> planWindows(std::size_t n, std::size_t samples, std::size_t overlap) {
  std::vector<Window> plan;
  if (n == 0) return plan;
  samples = std::max<std::size_t>(samples, 1);
  if (n <= samples + overlap) {
    plan.push_back({0, n, 0, n});
    return plan;
  }
  for (std::size_t k = 0; k < n; k += samples) {
    const std::size_t keepEnd = std::min(n, k + samples);
    plan.push_back({k > overlap ? k - overlap : 0, std::min(n, keepEnd + overlap), k, keepEnd});
  }
  return plan;
}

// Scratch of one line: per sample its data, its model and the blocks of the system.
struct LateralInverter::State {
  ForwardModel forward;
  bool geometrySet = false;
  std::size_t n = 0, layers = 0, p = 0;
  // Per sample: data (entry 2k in-phase of frequency k, 2k + 1 quadrature) and 1 / sd (0: unused).
  std::vector<double> data, scale;  // n * kMaxData
  std::vector<std::size_t> readings;
  std::vector<double> tie;  // c_i of the pair (i, i + 1), n - 1 entries
  // Current and trial models (log parameters), reference, data misfits, normal blocks
  // J'W^2J (p * p) and data gradients J'W r (p) of both.
  std::vector<double> x, xTrial, ref;
  std::vector<double> phi, phiTrial;
  std::vector<double> normal, normalTrial, grad, gradTrial;
  std::vector<double> damping, growth;
  // Elimination: inverse Schur complements, right-hand sides, the step.
  std::vector<double> inverse, rhs, step, schur, diagonal;
  std::vector<unsigned char> held, keep;
  std::vector<double> share, shareTrial, predicted;
  std::array<Response, kMaxFrequencies> response{};
  std::array<ResponseDerivatives, kMaxFrequencies> derivatives{};

  void resize(std::size_t samples, std::size_t parameters) {
    n = samples;
    p = parameters;
    data.assign(n * kMaxData, 0.0);
    scale.assign(n * kMaxData, 0.0);
    readings.assign(n, 0);
    tie.assign(n > 0 ? n - 1 : 0, 0.0);
    for (auto* v : {&x, &xTrial, &ref, &grad, &gradTrial, &rhs, &step, &diagonal, &predicted}) v->assign(n * p, 0.0);
    for (auto* v : {&normal, &normalTrial, &inverse, &schur}) v->assign(n * p * p, 0.0);
    for (auto* v : {&phi, &phiTrial, &share, &shareTrial}) v->assign(n, 0.0);
    damping.assign(n, kInitialDamping);
    growth.assign(n, 2.0);
    held.assign(n * p, 0);
    keep.assign(n, 0);
  }

  // Sample i's readings and their weights 1 / sd (0 for a reading left out).
  void setReadings(std::size_t i, const LineSample& s, const NoiseModel& noise) {
    std::size_t used = 0;
    for (std::size_t k = 0; k < s.frequencies.size(); ++k) {
      const double d[2] = {s.readings[k].inPhase, s.readings[k].quadrature};
      for (std::size_t c = 0; c < 2; ++c) {
        const double sd = std::isfinite(d[c]) ? standardDeviation(noise, d[c]) : 0.0;
        const bool ok = sd > 0.0 && std::isfinite(sd);
        data[i * kMaxData + 2 * k + c] = ok ? d[c] : 0.0;
        scale[i * kMaxData + 2 * k + c] = ok ? 1.0 / sd : 0.0;
        used += ok ? 1 : 0;
      }
    }
    readings[i] = used;
  }

  // Sample i's fit: its model, chi^2/N from phi, the standard deviations from the diagonal
  // block of H^-1 in schur (covariance: the selected inversion succeeded) and its depth of
  // investigation when asked for.
  void fill(std::size_t i, const LineSample& s, const Earth& model, const LateralSettings& settings, bool covariance,
            SampleFit& f) const {
    f.model = model;
    f.readings = static_cast<int>(readings[i]);
    f.chiSquared =
        readings[i] > 0 ? phi[i] / static_cast<double>(readings[i]) : std::numeric_limits<double>::quiet_NaN();
    f.sdLog10Resistivity.fill(0.0);
    f.sdLog10Thickness.fill(0.0);
    for (std::size_t j = 0; j < p; ++j) {
      const double v = schur[i * p * p + j * p + j];
      const double sd = covariance && v > 0.0 ? std::sqrt(v) / kLn10 : std::numeric_limits<double>::infinity();
      (j < layers ? f.sdLog10Resistivity[j] : f.sdLog10Thickness[j - layers]) = sd;
    }
    f.doiM = settings.depthOfInvestigation
                 ? depthOfInvestigation(s.geometry, s.frequencies, s.readings, settings.noise, f.model)
                 : std::numeric_limits<double>::quiet_NaN();
  }

  bool useGeometry(const Geometry& g) {
    const Geometry& current = forward.geometry();
    if (!geometrySet || current.coil != g.coil || current.separation != g.separation || current.height != g.height)
      geometrySet = forward.setGeometry(g);
    return geometrySet;
  }

  // The earth of log parameters v (free: every resistivity and thickness) on the start's permeabilities.
  Earth earthOf(const double* v, const Earth& start) const {
    Earth e = start;
    for (std::size_t j = 0; j < layers; ++j)
      e.resistivity[j] = std::clamp(bitmath::exp(v[j]), kMinResistivity, kMaxResistivity);
    for (std::size_t j = 0; j + 1 < layers; ++j)
      e.thickness[j] = std::clamp(bitmath::exp(v[layers + j]), kMinThickness, kMaxThickness);
    return e;
  }

  // Data misfit of sample i for earth (its responses are kept for derivatives()); infinity when
  // the forward model refuses it.
  double misfit(std::size_t i, const LineSample& s, const Earth& earth) {
    if (!useGeometry(s.geometry)) return std::numeric_limits<double>::infinity();
    const std::size_t nf = s.frequencies.size();
    if (!forward.responses(earth, s.frequencies, std::span<Response>(response.data(), nf)))
      return std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (std::size_t k = 0; k < nf; ++k) {
      const double f[2] = {response[k].inPhase, response[k].quadrature};
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t row = i * kMaxData + 2 * k + c;
        const double r = scale[row] * (data[row] - f[c]);
        sum += r * r;
      }
    }
    return std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
  }

  // Normal block and data gradient (J'W r, r = W (d - F)) of the earth last evaluated for sample i.
  bool sensitivities(std::size_t i, const LineSample& s, double* nblock, double* g) {
    const std::size_t nf = s.frequencies.size();
    if (!forward.derivatives(std::span<ResponseDerivatives>(derivatives.data(), nf))) return false;
    std::fill(nblock, nblock + p * p, 0.0);
    std::fill(g, g + p, 0.0);
    std::array<double, kMaxParameters> row{};
    for (std::size_t k = 0; k < nf; ++k) {
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t at = i * kMaxData + 2 * k + c;
        const double w = scale[at];
        if (w == 0.0) continue;
        const double f = c == 0 ? response[k].inPhase : response[k].quadrature;
        const double r = w * (data[at] - f);
        for (std::size_t j = 0; j < p; ++j) {
          const Response& d = j < layers ? derivatives[k].resistivity[j] : derivatives[k].thickness[j - layers];
          row[j] = w * (c == 0 ? d.inPhase : d.quadrature);
        }
        for (std::size_t a = 0; a < p; ++a) {
          g[a] += row[a] * r;
          for (std::size_t b = 0; b <= a; ++b) nblock[a * p + b] += row[a] * row[b];
        }
      }
    }
    for (std::size_t a = 0; a < p; ++a)
      for (std::size_t b = 0; b < a; ++b) nblock[b * p + a] = nblock[a * p + b];
    return true;
  }

  double tieTerm(std::size_t i, const std::vector<double>& left, const std::vector<double>& right) const {
    double s = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const double d = right[(i + 1) * p + j] - left[i * p + j];
      s += d * d;
    }
    return tie[i] * s;
  }

  double referenceTerm(std::size_t i, const std::vector<double>& v) const {
    double s = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const double d = v[i * p + j] - ref[i * p + j];
      s += d * d;
    }
    return s / (kReferenceDeviation * kReferenceDeviation);
  }

  // Sample i's share of Phi for the models v (data misfits ph): data, reference, half of each tie.
  double shareOf(std::size_t i, const std::vector<double>& v, const std::vector<double>& ph) const {
    double s = ph[i] + referenceTerm(i, v);
    if (i > 0) s += 0.5 * tieTerm(i - 1, v, v);
    if (i + 1 < n) s += 0.5 * tieTerm(i, v, v);
    return s;
  }

  double objective(const std::vector<double>& v, const std::vector<double>& ph) const {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += ph[i] + referenceTerm(i, v);
    for (std::size_t i = 0; i + 1 < n; ++i) s += tieTerm(i, v, v);
    return s;
  }

  // Block Thomas elimination of (H + damping) step = -gradient with the current blocks; with
  // damped false the undamped Hessian (for the uncertainty). held parameters are pinned.
  // False when a Schur complement is not positive definite.
  bool eliminate(bool damped) {
    const double pr = 1.0 / (kReferenceDeviation * kReferenceDeviation);
    for (std::size_t i = 0; i < n; ++i) {
      double* S = &schur[i * p * p];
      const double* N = &normal[i * p * p];
      std::copy(N, N + p * p, S);
      double largest = 0.0;
      for (std::size_t a = 0; a < p; ++a) largest = std::max(largest, N[a * p + a]);
      // A sample without readings is damped against what holds it: the reference and its ties.
      if (!(largest > 0.0)) largest = pr + (i > 0 ? tie[i - 1] : 0.0) + (i + 1 < n ? tie[i] : 0.0);
      for (std::size_t a = 0; a < p; ++a) {
        const std::size_t at = i * p + a;
        double d = pr;
        if (i > 0) d += tie[i - 1];
        if (i + 1 < n) d += tie[i];
        if (damped) d += damping[i] * largest;
        S[a * p + a] += d;
        // Gradient of Phi / 2.
        double g = -grad[at] + pr * (x[at] - ref[at]);
        if (i > 0) g += tie[i - 1] * (x[at] - x[at - p]);
        if (i + 1 < n) g += tie[i] * (x[at] - x[at + p]);
        rhs[at] = -g;
        diagonal[at] = d;
        if (damped && held[at]) {
          for (std::size_t b = 0; b < p; ++b) S[a * p + b] = S[b * p + a] = 0.0;
          S[a * p + a] = 1.0;
          rhs[at] = 0.0;
        }
      }
      if (i > 0) {
        // S_i -= C S_{i-1}^-1 C, y_i += C S_{i-1}^-1 y_{i-1}, C = diag(c_{i-1}) (0 where held).
        const double* P = &inverse[(i - 1) * p * p];
        std::array<double, kMaxParameters> c{}, y{};
        for (std::size_t a = 0; a < p; ++a) c[a] = coupling(i - 1, a, damped);
        for (std::size_t a = 0; a < p; ++a) {
          double v = 0.0;
          for (std::size_t b = 0; b < p; ++b) {
            S[a * p + b] -= c[a] * P[a * p + b] * c[b];
            v += P[a * p + b] * rhs[(i - 1) * p + b];
          }
          y[a] = v;
        }
        for (std::size_t a = 0; a < p; ++a) rhs[i * p + a] += c[a] * y[a];
      }
      std::array<double, kMaxParameters * kMaxParameters> f{};
      std::copy(S, S + p * p, f.begin());
      if (!invertSymmetric(f.data(), p, &inverse[i * p * p])) return false;
    }
    // Back substitution: step_i = S_i^-1 (y_i + C_i step_{i+1}).
    for (std::size_t i = n; i-- > 0;) {
      const double* P = &inverse[i * p * p];
      std::array<double, kMaxParameters> y{};
      for (std::size_t a = 0; a < p; ++a)
        y[a] = rhs[i * p + a] + (i + 1 < n ? coupling(i, a, damped) * step[(i + 1) * p + a] : 0.0);
      for (std::size_t a = 0; a < p; ++a) {
        double v = 0.0;
        for (std::size_t b = 0; b < p; ++b) v += P[a * p + b] * y[b];
        step[i * p + a] = v;
      }
    }
    return true;
  }

  double coupling(std::size_t i, std::size_t a, bool damped) const {
    if (damped && (held[i * p + a] || held[(i + 1) * p + a])) return 0.0;
    return tie[i];
  }

  // Diagonal blocks of H^-1 into schur (selected inversion, after eliminate(false)).
  void selectedInverse() {
    std::vector<double>& G = schur;
    const std::size_t pp = p * p;
    std::copy(&inverse[(n - 1) * pp], &inverse[(n - 1) * pp] + pp, &G[(n - 1) * pp]);
    std::array<double, kMaxParameters * kMaxParameters> X{}, T{};
    for (std::size_t i = n - 1; i-- > 0;) {
      const double* P = &inverse[i * pp];
      const double* Gn = &G[(i + 1) * pp];
      // X = S_i^-1 C_i; G_ii = S_i^-1 + X G_{i+1} X'.
      for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) X[a * p + b] = P[a * p + b] * tie[i];
      for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) {
          double v = 0.0;
          for (std::size_t k = 0; k < p; ++k) v += X[a * p + k] * Gn[k * p + b];
          T[a * p + b] = v;
        }
      double* Gi = &G[i * pp];
      for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) {
          double v = P[a * p + b];
          for (std::size_t k = 0; k < p; ++k) v += T[a * p + k] * X[b * p + k];
          Gi[a * p + b] = v;
        }
    }
  }
};

LateralInverter::LateralInverter() : state_(std::make_unique<State>()) {}
LateralInverter::~LateralInverter() = default;
LateralInverter::LateralInverter(LateralInverter&&) noexcept = default;
LateralInverter& LateralInverter::operator=(LateralInverter&&) noexcept = default;

namespace {

bool usableSample(const LineSample& s, bool last) {
  const std::size_t nf = s.frequencies.size();
  if (!isUsable(s.geometry) || nf == 0 || nf > static_cast<std::size_t>(kMaxFrequencies) || s.readings.size() != nf)
    return false;
  for (const double f : s.frequencies)
    if (!(std::isfinite(f) && f > 0.0)) return false;
  return last || (std::isfinite(s.distanceToNext) && s.distanceToNext >= 0.0);
}

}  // namespace

bool LateralInverter::solve(std::span<const LineSample> samples, const Earth& start, const LateralSettings& settings,
                            std::span<SampleFit> out, LineReport& report) {
  if (state_ == nullptr || samples.empty() || out.size() < samples.size() || !isUsable(start) ||
      !isUsable(settings.noise) || !std::isfinite(settings.lateralWeight) || settings.lateralWeight < 0.0)
    return false;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (!usableSample(samples[i], i + 1 == samples.size())) return false;
  State& st = *state_;
  const std::size_t n = samples.size();
  const auto layers = static_cast<std::size_t>(start.layers);
  st.layers = layers;
  st.resize(n, 2 * layers - 1);
  const std::size_t p = st.p;

  // Readings and their weights.
  for (std::size_t i = 0; i < n; ++i) {
    st.setReadings(i, samples[i], settings.noise);
    if (i + 1 < n) {
      const double dist = std::max(samples[i].distanceToNext, kMinLateralDistance);
      st.tie[i] = settings.lateralWeight / (kLateralChangePerRootMetre * kLateralChangePerRootMetre * dist);
    }
  }

  // First stage, per sample: the start's resistivities scaled together (one log factor a).
  std::array<double, kMaxParameters> base{};
  bool uniform = true;
  for (std::size_t j = 0; j < layers; ++j) {
    base[j] = std::clamp(bitmath::log(start.resistivity[j]), logMin(false), logMax(false));
    uniform = uniform && start.resistivity[j] == start.resistivity[0] && start.permeability[j] == start.permeability[0];
  }
  for (std::size_t j = 0; j + 1 < layers; ++j)
    base[layers + j] = std::clamp(bitmath::log(start.thickness[j]), logMin(true), logMax(true));
  const double aLo = logMin(false) - *std::min_element(base.begin(), base.begin() + layers);
  const double aHi = logMax(false) - *std::max_element(base.begin(), base.begin() + layers);
  for (std::size_t i = 0; i < n; ++i) {
    const LineSample& s = samples[i];
    auto earthAt = [&](double a) {
      std::array<double, kMaxParameters> v = base;
      for (std::size_t j = 0; j < layers; ++j) v[j] += a;
      Earth e = st.earthOf(v.data(), start);
      if (uniform) e.layers = 1;
      return e;
    };
    // Data gradient and curvature of the log factor: the resistivities' sensitivities summed.
    auto slope = [&](double& g, double& h) {
      std::array<double, kMaxParameters * kMaxParameters> nb{};
      std::array<double, kMaxParameters> gb{};
      const std::size_t keepP = st.p, keepL = st.layers;
      st.p = uniform ? 1 : keepP;
      st.layers = uniform ? 1 : keepL;
      const bool ok = st.sensitivities(i, s, nb.data(), gb.data());
      g = h = 0.0;
      for (std::size_t a = 0; a < st.layers; ++a) {
        g += gb[a];
        for (std::size_t b = 0; b < st.layers; ++b) h += nb[a * st.p + b];
      }
      st.p = keepP;
      st.layers = keepL;
      return ok;
    };
    double a = 0.0, mu = kInitialDamping;
    double current = st.misfit(i, s, earthAt(a));
    double g = 0.0, h = 0.0;
    if (!std::isfinite(current) || !slope(g, h)) return false;
    for (int it = 0, rejected = 0; it < kFirstStageIterations && rejected < kTrials && h > 0.0;) {
      double da = std::clamp(g / (h * (1.0 + mu)), -kStepLimit, kStepLimit);
      const double next = std::clamp(a + da, aLo, aHi);
      da = next - a;
      if (std::abs(da) < 1.0e-13) break;
      const double trial = st.misfit(i, s, earthAt(next));
      if (trial < current) {
        a = next;
        current = trial;
        mu = std::max(mu * kLeastDampingFactor, kMinDamping);
        if (!slope(g, h)) return false;
        ++it;
        rejected = 0;
        if (std::abs(da) < kFirstStageMinStep) break;
      } else {
        mu *= 4.0;
        ++rejected;
      }
    }
    for (std::size_t j = 0; j < p; ++j) st.x[i * p + j] = base[j] + (j < layers ? a : 0.0);
    std::copy(&st.x[i * p], &st.x[i * p] + p, &st.ref[i * p]);
    // The full model's misfit and sensitivities.
    st.phi[i] = st.misfit(i, s, st.earthOf(&st.x[i * p], start));
    if (!std::isfinite(st.phi[i]) || !st.sensitivities(i, s, &st.normal[i * p * p], &st.grad[i * p])) return false;
  }

  // Joint damped Gauss-Newton.
  double phi = st.objective(st.x, st.phi);
  int iterations = 0, stalls = 0, rejected = 0;
  std::array<double, kMaxParameters> lo{}, hi{};
  for (std::size_t j = 0; j < p; ++j) {
    lo[j] = logMin(j >= layers);
    hi[j] = logMax(j >= layers);
  }
  while (iterations < settings.maxIterations && rejected < kTrials) {
    // Hold parameters at a bound that the descent direction pushes further out.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < p; ++j) {
        const std::size_t at = i * p + j;
        double g = -st.grad[at] + (st.x[at] - st.ref[at]) / (kReferenceDeviation * kReferenceDeviation);
        if (i > 0) g += st.tie[i - 1] * (st.x[at] - st.x[at - p]);
        if (i + 1 < n) g += st.tie[i] * (st.x[at] - st.x[at + p]);
        st.held[at] = (st.x[at] <= lo[j] && g > 0.0) || (st.x[at] >= hi[j] && g < 0.0);
      }
    if (!st.eliminate(true)) break;
    // Limit, project and evaluate every sample's step; the share of the predicted decrease
    // each sample has, d_i'(2 y_i - (H d)_i) with y = -gradient (undamped H).
    for (std::size_t i = 0; i < n; ++i) {
      double size = 0.0;
      for (std::size_t j = 0; j < p; ++j) size = std::max(size, std::abs(st.step[i * p + j]));
      const double f = size > kStepLimit ? kStepLimit / size : 1.0;
      for (std::size_t j = 0; j < p; ++j) {
        const std::size_t at = i * p + j;
        st.xTrial[at] = std::clamp(st.x[at] + f * st.step[at], lo[j], hi[j]);
        st.step[at] = st.xTrial[at] - st.x[at];
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      double pred = 0.0;
      const double* N = &st.normal[i * p * p];
      for (std::size_t a = 0; a < p; ++a) {
        const std::size_t at = i * p + a;
        double hd = 0.0;
        for (std::size_t b = 0; b < p; ++b) hd += N[a * p + b] * st.step[i * p + b];
        double g = -st.grad[at] + (st.x[at] - st.ref[at]) / (kReferenceDeviation * kReferenceDeviation);
        hd += st.step[at] / (kReferenceDeviation * kReferenceDeviation);
        if (i > 0) {
          g += st.tie[i - 1] * (st.x[at] - st.x[at - p]);
          hd += st.tie[i - 1] * (st.step[at] - st.step[at - p]);
        }
        if (i + 1 < n) {
          g += st.tie[i] * (st.x[at] - st.x[at + p]);
          hd += st.tie[i] * (st.step[at] - st.step[at + p]);
        }
        pred += st.step[at] * (-2.0 * g - hd);
      }
      st.predicted[i] = pred;
      bool moved = false;
      for (std::size_t j = 0; j < p && !moved; ++j) moved = st.step[i * p + j] != 0.0;
      if (!moved) {
        st.phiTrial[i] = st.phi[i];
        std::copy(&st.normal[i * p * p], &st.normal[(i + 1) * p * p], &st.normalTrial[i * p * p]);
        std::copy(&st.grad[i * p], &st.grad[(i + 1) * p], &st.gradTrial[i * p]);
        continue;
      }
      st.phiTrial[i] = st.misfit(i, samples[i], st.earthOf(&st.xTrial[i * p], start));
      if (std::isfinite(st.phiTrial[i]) &&
          !st.sensitivities(i, samples[i], &st.normalTrial[i * p * p], &st.gradTrial[i * p]))
        st.phiTrial[i] = std::numeric_limits<double>::infinity();
    }
    // Each sample keeps its new model where its share of Phi falls.
    for (std::size_t i = 0; i < n; ++i) {
      st.share[i] = st.shareOf(i, st.x, st.phi);
      st.shareTrial[i] = st.shareOf(i, st.xTrial, st.phiTrial);
      st.keep[i] = std::isfinite(st.shareTrial[i]) && st.shareTrial[i] < st.share[i];
    }
    std::vector<double>& mixed = st.rhs;  // free after the elimination
    std::vector<double>& mixedPhi = st.diagonal;
    mixedPhi.resize(std::max(mixedPhi.size(), n));
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<double>& from = st.keep[i] ? st.xTrial : st.x;
      std::copy(&from[i * p], &from[(i + 1) * p], &mixed[i * p]);
      mixedPhi[i] = st.keep[i] ? st.phiTrial[i] : st.phi[i];
    }
    const double mixedObjective = st.objective(mixed, mixedPhi);
    const double fullObjective = st.objective(st.xTrial, st.phiTrial);
    // Tied samples move together: a step that lowers Phi can raise some samples' shares, and
    // keeping only the others would stall the line. The whole step is taken when it is the
    // better one; with the samples independent, the mixed one never is worse.
    const bool whole = fullObjective < mixedObjective;
    const double newPhi = whole ? fullObjective : mixedObjective;
    if (!(newPhi < phi)) {
      for (std::size_t i = 0; i < n; ++i) {
        st.damping[i] = std::min(st.damping[i] * st.growth[i], kMaxDamping);
        st.growth[i] *= 2.0;
      }
      ++rejected;
      continue;
    }
    rejected = 0;
    double predictedSum = 0.0;
    for (std::size_t i = 0; i < n; ++i) predictedSum += st.predicted[i];
    for (std::size_t i = 0; i < n; ++i) {
      if (whole || st.keep[i]) {
        // Nielsen's rule on the sample's own share, or on the whole line's when it moved whole.
        const double actual = whole ? phi - newPhi : st.share[i] - st.shareTrial[i];
        const double expected = whole ? predictedSum : st.predicted[i];
        const double rho = expected > 0.0 ? actual / expected : 1.0;
        const double q = 2.0 * rho - 1.0;
        st.damping[i] = std::max(st.damping[i] * std::max(kLeastDampingFactor, 1.0 - q * q * q), kMinDamping);
        st.growth[i] = 2.0;
        std::copy(&st.xTrial[i * p], &st.xTrial[(i + 1) * p], &st.x[i * p]);
        st.phi[i] = st.phiTrial[i];
        std::copy(&st.normalTrial[i * p * p], &st.normalTrial[(i + 1) * p * p], &st.normal[i * p * p]);
        std::copy(&st.gradTrial[i * p], &st.gradTrial[(i + 1) * p], &st.grad[i * p]);
      } else {
        st.damping[i] = std::min(st.damping[i] * st.growth[i], kMaxDamping);
        st.growth[i] *= 2.0;
      }
    }
    ++iterations;
    // Not a stall while samples that kept their old model still promise more: their damping
    // has only begun to grow.
    double pending = 0.0;
    for (std::size_t i = 0; i < n && !whole; ++i)
      if (!st.keep[i]) pending += std::max(st.predicted[i], 0.0);
    const bool little = newPhi > (1.0 - kLateralStall) * phi && pending <= kLateralStall * phi;
    stalls = little ? stalls + 1 : 0;
    phi = newPhi;
    if (stalls >= 2) break;
  }

  // Uncertainty from the undamped Hessian at the solution.
  std::fill(st.held.begin(), st.held.end(), 0);
  const bool covariance = st.eliminate(false);
  if (covariance) st.selectedInverse();
  for (std::size_t i = 0; i < n; ++i)
    st.fill(i, samples[i], st.earthOf(&st.x[i * p], start), settings, covariance, out[i]);
  report.iterations = iterations;
  report.objective = phi;
  return true;
}

bool LateralInverter::assess(const LineSample& sample, const Earth& model, const LateralSettings& settings,
                             SampleFit& out) {
  if (state_ == nullptr || !isUsable(model) || !isUsable(settings.noise) || !usableSample(sample, true)) return false;
  State& st = *state_;
  const auto layers = static_cast<std::size_t>(model.layers);
  st.layers = layers;
  st.resize(1, 2 * layers - 1);
  st.setReadings(0, sample, settings.noise);
  // The model as it is (its permeabilities too); its log parameters are x and the reference.
  for (std::size_t j = 0; j < layers; ++j) st.x[j] = bitmath::log(model.resistivity[j]);
  for (std::size_t j = 0; j + 1 < layers; ++j) st.x[layers + j] = bitmath::log(model.thickness[j]);
  std::copy(st.x.begin(), st.x.end(), st.ref.begin());
  st.phi[0] = st.misfit(0, sample, model);
  if (!std::isfinite(st.phi[0]) || !st.sensitivities(0, sample, st.normal.data(), st.grad.data())) return false;
  const bool covariance = st.eliminate(false);
  if (covariance) st.selectedInverse();
  st.fill(0, sample, model, settings, covariance, out);
  return true;
}

bool LateralInverter::solveWindow(std::span<const LineSample> line, const Window& w, const Earth& start,
                                  const LateralSettings& settings, std::span<SampleFit> out, LineReport& report) {
  if (w.begin >= w.end || w.end > line.size() || w.keepBegin < w.begin || w.keepEnd > w.end ||
      w.keepBegin >= w.keepEnd || out.size() < line.size())
    return false;
  std::vector<SampleFit> fits(w.end - w.begin);
  if (!solve(line.subspan(w.begin, w.end - w.begin), start, settings, fits, report)) return false;
  std::copy(fits.begin() + static_cast<std::ptrdiff_t>(w.keepBegin - w.begin),
            fits.begin() + static_cast<std::ptrdiff_t>(w.keepEnd - w.begin),
            out.begin() + static_cast<std::ptrdiff_t>(w.keepBegin));
  return true;
}

}  // namespace nlinv
