#include "nlinversion/Inverter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace nlinv {

namespace {

constexpr std::size_t kMaxParameters = 2 * kMaxLayers - 1;
constexpr std::size_t kMaxData = 2 * kMaxFrequencies;
constexpr double kStepLimit = 1.0;  // largest change of a log parameter per step
constexpr double kInitialDamping = 1.0e-3;
constexpr double kMinDamping = 1.0e-9;
constexpr double kMaxDamping = 1.0e10;
constexpr double kDampingDown = 0.1;
constexpr double kDampingUp = 3.0;
constexpr int kTrialsPerIteration = 12;
constexpr double kExactFit = 1.0e-11;        // fit error (as a fraction) that needs no more steps
constexpr double kNegligibleGain = 1.0e-10;  // relative misfit decrease that ends the fit
// Pull towards the model the full fit starts from, per unit squared log deviation, relative to
// the sum of the squared data weights: too weak to move a parameter the data determine (a
// shift below 1e-5 relative for a half-space), strong enough that parameters the data cannot
// see do not drift onto the plateaus at the bounds where every gradient vanishes.
constexpr double kRidge = 1.0e-7;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Parameter {
  bool isThickness;
  std::size_t layer;
  double weight;
  double lo, hi;              // bounds of the log value
  double minValue, maxValue;  // the same bounds, exactly
};

Parameter resistivityParameter(std::size_t layer, double weight) {
  return {false, layer, weight, std::log(kMinResistivity), std::log(kMaxResistivity), kMinResistivity, kMaxResistivity};
}
Parameter thicknessParameter(std::size_t layer, double weight) {
  return {true, layer, weight, std::log(kMinThickness), std::log(kMaxThickness), kMinThickness, kMaxThickness};
}

// The value of a log parameter; exp(log(bound)) may round past the bound.
double fromLog(double x, const Parameter& p) { return std::clamp(std::exp(x), p.minValue, p.maxValue); }

double& valueOf(Earth& earth, const Parameter& p) {
  return p.isThickness ? earth.thickness[p.layer] : earth.resistivity[p.layer];
}
double valueOf(const Earth& earth, const Parameter& p) {
  return p.isThickness ? earth.thickness[p.layer] : earth.resistivity[p.layer];
}

// Cholesky solution of the n x n system H x = b (H symmetric, row-major, kMaxParameters
// columns). False when H is not positive definite.
bool choleskySolve(std::array<double, kMaxParameters * kMaxParameters>& H, std::size_t n,
                   std::array<double, kMaxParameters>& x) {
  constexpr std::size_t N = kMaxParameters;
  for (std::size_t j = 0; j < n; ++j) {
    double d = H[j * N + j];
    for (std::size_t k = 0; k < j; ++k) d -= H[j * N + k] * H[j * N + k];
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    const double l = std::sqrt(d);
    H[j * N + j] = l;
    for (std::size_t i = j + 1; i < n; ++i) {
      double v = H[i * N + j];
      for (std::size_t k = 0; k < j; ++k) v -= H[i * N + k] * H[j * N + k];
      H[i * N + j] = v / l;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    double v = x[i];
    for (std::size_t k = 0; k < i; ++k) v -= H[i * N + k] * x[k];
    x[i] = v / H[i * N + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    double v = x[i];
    for (std::size_t k = i + 1; k < n; ++k) v -= H[k * N + i] * x[k];
    x[i] = v / H[i * N + i];
  }
  return true;
}

}  // namespace

struct Inverter::State {
  ForwardModel forward;
  bool geometrySet = false;
  std::array<Response, kMaxFrequencies> response{};
  std::array<ResponseDerivatives, kMaxFrequencies> derivatives{};
  // Data as one vector: entry 2k is the in-phase reading of frequency k, 2k + 1 its quadrature.
  std::array<double, kMaxData> data{}, scale{}, residual{};
  std::array<double, kMaxData * kMaxParameters> jacobian{};  // row-major, kMaxParameters columns
  std::array<Parameter, kMaxParameters> parameters{};
  // Residuals and sensitivities of the current model, kept while trial steps overwrite them.
  std::array<double, kMaxData> keptResidual{};
  std::array<double, kMaxData * kMaxParameters> keptJacobian{};
};

namespace {

// One fit: the current model, its misfit, and the damped Gauss-Newton iterations.
class Fit {
public:
  Fit(Inverter::State& st, std::span<const double> frequencies, std::size_t parameters, double weightSum)
      : st_(st), frequencies_(frequencies), nf_(frequencies.size()), np_(parameters), weightSum_(weightSum) {}

  // Starts from earth (free parameters already inside their bounds). False when the forward
  // model refuses it.
  bool start(const Earth& earth) {
    model_ = earth;
    for (std::size_t p = 0; p < np_; ++p) x_[p] = std::log(valueOf(model_, st_.parameters[p]));
    reference_ = x_;
    dataPhi_ = evaluate(model_, true);
    return std::isfinite(dataPhi_);
  }

  // From now on the fit is pulled weakly towards the current model.
  void anchor(double strength) {
    reference_ = x_;
    for (std::size_t p = 0; p < np_; ++p) ridge_[p] = strength * weightSum_ / st_.parameters[p].weight;
  }

  // Damped Gauss-Newton over parameter groups: group[p] is the group of parameter p (all
  // members move together), or -1 to hold it in this stage. Stops after budget iterations,
  // on an exact fit, on a negligible gain, when the largest group step falls below minStep,
  // or when no step lowers the misfit. Returns the iterations taken.
  int run(const std::array<int, kMaxParameters>& group, std::size_t groups, int budget, double minStep);

  const Earth& model() const { return model_; }
  double fitError() const { return 100.0 * std::sqrt(dataPhi_ / weightSum_); }

private:
  double penalty(const std::array<double, kMaxParameters>& v) const {
    double s = 0.0;
    for (std::size_t p = 0; p < np_; ++p) s += ridge_[p] * (v[p] - reference_[p]) * (v[p] - reference_[p]);
    return s;
  }

  // Data misfit of earth; with jacobian, also the weighted relative sensitivities. Infinity
  // when the forward model refuses the earth.
  double evaluate(const Earth& earth, bool jacobian) {
    const std::span<Response> resp(st_.response.data(), nf_);
    const std::span<ResponseDerivatives> ders(st_.derivatives.data(), nf_);
    const bool ok = jacobian ? st_.forward.responses(earth, frequencies_, resp, ders)
                             : st_.forward.responses(earth, frequencies_, resp);
    if (!ok) return kInfinity;
    double phi = 0.0;
    for (std::size_t k = 0; k < nf_; ++k) {
      const double f[2] = {resp[k].inPhase, resp[k].quadrature};
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t row = 2 * k + c;
        const double r = st_.scale[row] * (st_.data[row] - f[c]);
        st_.residual[row] = r;
        phi += r * r;
        if (!jacobian) continue;
        for (std::size_t p = 0; p < np_; ++p) {
          const Parameter& par = st_.parameters[p];
          const Response& d = par.isThickness ? ders[k].thickness[par.layer] : ders[k].resistivity[par.layer];
          st_.jacobian[row * kMaxParameters + p] = st_.scale[row] * (c == 0 ? d.inPhase : d.quadrature);
        }
      }
    }
    return std::isfinite(phi) ? phi : kInfinity;
  }

  Inverter::State& st_;
  std::span<const double> frequencies_;
  std::size_t nf_, np_;
  double weightSum_;
  Earth model_;
  std::array<double, kMaxParameters> x_{}, reference_{}, ridge_{};
  double dataPhi_ = 0.0;
  double damping_ = kInitialDamping;
};

int Fit::run(const std::array<int, kMaxParameters>& group, std::size_t groups, int budget, double minStep) {
  const std::size_t nd = 2 * nf_;
  constexpr std::size_t N = kMaxParameters;
  std::array<double, N * N> normal{}, factor{};
  std::array<double, N> gradient{}, step{}, diag{}, weight{};
  std::array<double, kMaxData * N> columns{};  // sensitivities summed per group
  damping_ = kInitialDamping;
  int iterations = 0;
  while (groups > 0 && iterations < budget && dataPhi_ > kExactFit * kExactFit * weightSum_) {
    const double phi = dataPhi_ + penalty(x_);
    st_.keptResidual = st_.residual;
    st_.keptJacobian = st_.jacobian;
    const auto& r = st_.keptResidual;
    columns.fill(0.0);
    weight.fill(0.0);
    std::array<double, N> pull{}, stiffness{};
    for (std::size_t p = 0; p < np_; ++p) {
      if (group[p] < 0) continue;
      const auto g = static_cast<std::size_t>(group[p]);
      for (std::size_t row = 0; row < nd; ++row) columns[row * N + g] += st_.keptJacobian[row * N + p];
      weight[g] = std::max(weight[g], st_.parameters[p].weight);
      pull[g] += ridge_[p] * (reference_[p] - x_[p]);
      stiffness[g] += ridge_[p];
    }
    double largest = 0.0;
    for (std::size_t a = 0; a < groups; ++a) {
      double g = pull[a];
      for (std::size_t row = 0; row < nd; ++row) g += columns[row * N + a] * r[row];
      gradient[a] = g;
      for (std::size_t b = 0; b <= a; ++b) {
        double s = 0.0;
        for (std::size_t row = 0; row < nd; ++row) s += columns[row * N + a] * columns[row * N + b];
        normal[a * N + b] = s;
        normal[b * N + a] = s;
      }
      largest = std::max(largest, normal[a * N + a]);
    }
    for (std::size_t a = 0; a < groups; ++a) normal[a * N + a] += stiffness[a];
    // Marquardt scaling, with a floor so that a parameter the data cannot see still gets damped.
    const double floor = std::max(largest * 1.0e-12, 1.0e-300);
    for (std::size_t a = 0; a < groups; ++a) diag[a] = std::max(normal[a * N + a], floor) / weight[a];

    bool accepted = false;
    double newPhi = phi, newData = dataPhi_, size = 0.0;
    for (int t = 0; t < kTrialsPerIteration && damping_ <= kMaxDamping; ++t) {
      factor = normal;
      for (std::size_t a = 0; a < groups; ++a) factor[a * N + a] += damping_ * diag[a];
      step = gradient;
      if (!choleskySolve(factor, groups, step)) {
        damping_ *= kDampingUp;
        continue;
      }
      size = 0.0;
      for (std::size_t a = 0; a < groups; ++a) size = std::max(size, std::abs(step[a]));
      if (!std::isfinite(size)) {
        damping_ *= kDampingUp;
        continue;
      }
      const double shrink = size > kStepLimit ? kStepLimit / size : 1.0;
      Earth candidate = model_;
      std::array<double, N> xNew = x_;
      double moved = 0.0;
      for (std::size_t p = 0; p < np_; ++p) {
        if (group[p] < 0) continue;
        const Parameter& par = st_.parameters[p];
        xNew[p] = std::clamp(x_[p] + shrink * step[static_cast<std::size_t>(group[p])], par.lo, par.hi);
        moved = std::max(moved, std::abs(xNew[p] - x_[p]));
        valueOf(candidate, par) = fromLog(xNew[p], par);
      }
      if (moved < 1.0e-13) break;  // the step is lost to rounding or to the bounds
      newData = evaluate(candidate, true);
      newPhi = newData + penalty(xNew);
      if (newPhi < phi) {
        model_ = candidate;
        x_ = xNew;
        accepted = true;
        damping_ = std::max(damping_ * kDampingDown, kMinDamping);
        break;
      }
      damping_ *= kDampingUp;
    }
    if (!accepted) {
      st_.residual = st_.keptResidual;
      st_.jacobian = st_.keptJacobian;
      break;
    }
    ++iterations;
    const double gain = phi - newPhi;
    dataPhi_ = newData;
    if (gain <= kNegligibleGain * phi || size < minStep) break;
  }
  return iterations;
}

}  // namespace

Inverter::Inverter() : state_(std::make_unique<State>()) {}
Inverter::~Inverter() = default;
Inverter::Inverter(Inverter&&) noexcept = default;
Inverter& Inverter::operator=(Inverter&&) noexcept = default;

bool Inverter::invert(const Geometry& geometry, const Sounding& sounding, const ParameterWeights& weights, Earth& model,
                      int maxIterations, InversionReport& report) {
  if (state_ == nullptr) return false;
  State& st = *state_;
  const std::size_t nf = sounding.frequencies.size();
  if (nf == 0 || nf > static_cast<std::size_t>(kMaxFrequencies) || sounding.readings.size() != nf ||
      sounding.weights.size() != nf || !isUsable(model))
    return false;
  const Geometry& current = st.forward.geometry();
  if (!st.geometrySet || current.coil != geometry.coil || current.separation != geometry.separation ||
      current.height != geometry.height) {
    st.geometrySet = st.forward.setGeometry(geometry);
    if (!st.geometrySet) return false;
  }

  // Relative misfit scale of every reading; unusable readings get 0 and drop out.
  double weightSum = 0.0;
  for (std::size_t k = 0; k < nf; ++k) {
    const double d[2] = {sounding.readings[k].inPhase, sounding.readings[k].quadrature};
    const double w[2] = {std::abs(sounding.weights[k].inPhase), std::abs(sounding.weights[k].quadrature)};
    for (std::size_t c = 0; c < 2; ++c) {
      const bool used = std::isfinite(d[c]) && std::isfinite(w[c]) && w[c] > 0.0;
      st.data[2 * k + c] = used ? d[c] : 0.0;
      st.scale[2 * k + c] = used ? w[c] / std::max(std::abs(d[c]), kReadingFloorPpm) : 0.0;
      if (used) weightSum += w[c] * w[c];
    }
  }
  if (!(weightSum > 0.0) || !std::isfinite(weightSum)) return false;

  // Free parameters, started inside their bounds.
  Earth start = model;
  std::size_t np = 0, resistivities = 0;
  const auto layers = static_cast<std::size_t>(model.layers);
  for (std::size_t i = 0; i < layers; ++i) {
    const double w = weights.resistivity[i];
    if (std::isfinite(w) && w != 0.0) {
      st.parameters[np++] = resistivityParameter(i, std::abs(w));
      ++resistivities;
    }
  }
  for (std::size_t i = 0; i + 1 < layers; ++i) {
    const double w = weights.thickness[i];
    if (std::isfinite(w) && w != 0.0) st.parameters[np++] = thicknessParameter(i, std::abs(w));
  }
  for (std::size_t p = 0; p < np; ++p) {
    const Parameter& par = st.parameters[p];
    valueOf(start, par) = std::clamp(valueOf(start, par), par.minValue, par.maxValue);
  }

  Fit fit(st, sounding.frequencies, np, weightSum);
  if (!fit.start(start)) return false;
  const int limit = std::clamp(maxIterations, 0, kMaxIterations);
  int iterations = 0;
  std::array<int, kMaxParameters> group{};
  if (resistivities > 0 && np > 1) {
    // First the free resistivities scaled together: the best ground of the starting shape.
    for (std::size_t p = 0; p < np; ++p) group[p] = st.parameters[p].isThickness ? -1 : 0;
    iterations += fit.run(group, 1, limit, 1.0e-2);
  }
  fit.anchor(kRidge);
  for (std::size_t p = 0; p < np; ++p) group[p] = static_cast<int>(p);
  iterations += fit.run(group, np, limit - iterations, 0.0);

  for (std::size_t p = 0; p < np; ++p) valueOf(model, st.parameters[p]) = valueOf(fit.model(), st.parameters[p]);
  report.fitErrorPercent = fit.fitError();
  report.iterations = iterations;
  return true;
}

}  // namespace nlinv
