#include "nlinversion/Inverter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "bitmath/BitMath.h"

namespace nlinv {

namespace {

constexpr std::size_t kMaxParameters = 3 * kMaxLayers - 1;  // resistivities, thicknesses, permeabilities
constexpr std::size_t kMaxData = 2 * kMaxFrequencies;
constexpr double kStepLimit = 1.0;  // largest change of a log parameter per step
constexpr double kInitialDamping = 1.0e-3;
constexpr double kMinDamping = 1.0e-12;
constexpr double kMaxDamping = 1.0e10;
constexpr double kLeastDampingFactor = 1.0 / 3.0;  // the most one kept step lowers the damping
constexpr int kTrialsPerIteration = 16;
constexpr double kExactFit = 1.0e-6;           // fit error (as a fraction) that needs no more steps
constexpr double kFirstStageMinStep = 1.0e-2;  // log step that ends the first stage
constexpr double kStall = 1.0e-2;              // relative misfit decrease that counts as none
constexpr int kStallsToStop = 2;               // kept steps in a row without one
constexpr double kLinearReach = 5.0e-2;        // share of the misfit a linearised step must promise
constexpr double kAccelerationLimit = 0.75;    // largest 2 |a| / |v| of an acceleration taken
// Pull towards the model the full fit starts from, per unit squared log deviation: the smaller
// of a share of the current data misfit and a share of the summed squared data weights. Weak
// against anything the data determine, it keeps parameters the data cannot see from drifting
// onto the plateaus at the bounds where every gradient vanishes, and it fades as the misfit
// does, so that readings a layered earth fits exactly are fitted exactly.
constexpr double kRidgeOfMisfit = 3.0e-2;
constexpr double kRidgeOfWeights = 1.0e-7;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum class Kind { Resistivity, Thickness, Permeability };

struct Parameter {
  Kind kind;
  std::size_t layer;
  double weight;
  double lo, hi;              // bounds of the log value
  double minValue, maxValue;  // the same bounds, exactly
};

Parameter resistivityParameter(std::size_t layer, double weight) {
  return {Kind::Resistivity, layer,          weight, bitmath::log(kMinResistivity), bitmath::log(kMaxResistivity),
          kMinResistivity,   kMaxResistivity};
}
Parameter thicknessParameter(std::size_t layer, double weight) {
  return {Kind::Thickness, layer,        weight, bitmath::log(kMinThickness), bitmath::log(kMaxThickness),
          kMinThickness,   kMaxThickness};
}
Parameter permeabilityParameter(std::size_t layer, double weight) {
  return {Kind::Permeability, layer, weight, 0.0, bitmath::log1p(kMaxSusceptibility), 1.0, 1.0 + kMaxSusceptibility};
}

// The value of a log parameter; exp(log(bound)) may round past the bound.
double fromLog(double x, const Parameter& p) { return std::clamp(bitmath::exp(x), p.minValue, p.maxValue); }

// The parameter's entry in an earth, or in the derivatives of a response (the same member names).
template <typename Layers>
auto& entryOf(Layers& layers, const Parameter& p) {
  switch (p.kind) {
    case Kind::Thickness:
      return layers.thickness[p.layer];
    case Kind::Permeability:
      return layers.permeability[p.layer];
    case Kind::Resistivity:
      break;
  }
  return layers.resistivity[p.layer];
}

// The susceptibility of the half-space whose static response is the in-phase reading
// (I = -G chi / (2 + chi) 1e6), within [0, kMaxSusceptibility]; 0 where the geometry has
// almost no static response (G21 changes sign at h/s = 0.354).
double apparentSusceptibility(const Geometry& g, double inPhase) {
  const double hs = g.height / g.separation, r = hs * hs;
  // q^2.5 and q^-1.5 through sqrt, which every system rounds alike (pow does not).
  const double q = 4.0 * r + 1.0, q15 = q * std::sqrt(q);
  const double gain = g.coil == Coil::HorizontalCoplanar ? (8.0 * r - 1.0) / (q * q15) : 1.0 / q15;
  if (!(std::abs(gain) > 1.0e-3)) return 0.0;
  const double a = -inPhase / (gain * 1.0e6);  // chi / (2 + chi)
  if (!(a > 0.0)) return 0.0;
  if (a >= kMaxSusceptibility / (2.0 + kMaxSusceptibility)) return kMaxSusceptibility;
  return 2.0 * a / (1.0 - a);
}

constexpr std::size_t N = kMaxParameters;
using Matrix = std::array<double, N * N>;  // row-major, N columns
using Vector = std::array<double, N>;
using Columns = std::array<double, kMaxData * N>;  // one row per reading, N columns

// Cholesky solution of the n x n system H x = b (H symmetric). False when H is not positive
// definite. H is overwritten.
bool choleskySolve(Matrix& H, std::size_t n, Vector& x) {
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
  std::array<double, kMaxData> data{}, scale{};
  // Weighted residuals of the current model and of the last model evaluated.
  std::array<double, kMaxData> residual{}, trial{};
  Columns jacobian{};  // weighted sensitivities of the current model
  std::array<Parameter, kMaxParameters> parameters{};
};

namespace {

// One fit: the current model, its misfit, and the damped Gauss-Newton iterations.
class Fit {
public:
  Fit(Inverter::State& st, std::span<const double> frequencies, std::size_t parameters, double weightSum)
      : st_(st), frequencies_(frequencies), nf_(frequencies.size()), np_(parameters), weightSum_(weightSum) {
    for (std::size_t p = 0; p < np_; ++p) magnetic_ = magnetic_ || st_.parameters[p].kind == Kind::Permeability;
  }

  // Starts from earth (free parameters already inside their bounds). uniform: every layer has
  // the same resistivity and permeability and the first stage keeps it so; until
  // leaveHalfSpace() the model is then evaluated as the half-space it is. False when the
  // forward model refuses the earth.
  bool start(const Earth& earth, bool uniform) {
    uniform_ = uniform;
    model_ = earth;
    for (std::size_t p = 0; p < np_; ++p) x_[p] = bitmath::log(entryOf(model_, st_.parameters[p]));
    return settle();
  }

  bool leaveHalfSpace() {
    if (!uniform_) return true;
    uniform_ = false;
    return settle();
  }

  // From now on the fit is pulled weakly towards the current model.
  void anchor() {
    reference_ = x_;
    pulled_ = true;
  }

  // Damped Gauss-Newton over parameter groups: group[p] is the group of parameter p (all
  // members move together), or -1 to hold it in this stage. Returns the kept steps.
  int run(const std::array<int, kMaxParameters>& group, std::size_t groups, int budget, double minStep);

  const Earth& model() const { return model_; }
  double fitError() const { return 100.0 * std::sqrt(dataPhi_ / weightSum_); }

private:
  // The misfit, residuals and sensitivities of model_.
  bool settle() {
    dataPhi_ = evaluate(model_);
    if (!std::isfinite(dataPhi_)) return false;
    st_.residual = st_.trial;
    return takeJacobian();
  }

  double penalty(const Vector& v) const {
    double s = 0.0;
    for (std::size_t p = 0; p < np_; ++p) s += ridge_[p] * (v[p] - reference_[p]) * (v[p] - reference_[p]);
    return s;
  }

  // Data misfit of earth, its weighted residuals in st_.trial; only the forward model runs.
  // Infinity when the forward model refuses the earth.
  double evaluate(const Earth& earth) {
    const std::span<Response> resp(st_.response.data(), nf_);
    Earth halfSpace;
    if (uniform_) {
      halfSpace.layers = 1;
      halfSpace.resistivity[0] = earth.resistivity[0];
      halfSpace.permeability[0] = earth.permeability[0];
    }
    if (!st_.forward.responses(uniform_ ? halfSpace : earth, frequencies_, resp)) return kInfinity;
    double phi = 0.0;
    for (std::size_t k = 0; k < nf_; ++k) {
      const double f[2] = {resp[k].inPhase, resp[k].quadrature};
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t row = 2 * k + c;
        const double r = st_.scale[row] * (st_.data[row] - f[c]);
        st_.trial[row] = r;
        phi += r * r;
      }
    }
    return std::isfinite(phi) ? phi : kInfinity;
  }

  // Weighted sensitivities of the model evaluated last, from the reverse pass alone. For the
  // half-space, its sensitivity goes to the first parameter (a resistivity), which the first
  // stage sums with the others of its group.
  bool takeJacobian() {
    const std::span<ResponseDerivatives> ders(st_.derivatives.data(), nf_);
    if (!st_.forward.derivatives(ders, magnetic_)) return false;
    for (std::size_t k = 0; k < nf_; ++k) {
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t row = 2 * k + c;
        for (std::size_t p = 0; p < np_; ++p) {
          const bool zero = uniform_ && p > 0;
          const Response& d = entryOf(ders[k], st_.parameters[p]);
          st_.jacobian[row * N + p] = zero ? 0.0 : st_.scale[row] * (c == 0 ? d.inPhase : d.quadrature);
        }
      }
    }
    return true;
  }

  // The log parameters and the model at x_ + step (per group), projected onto the bounds;
  // returns the largest change.
  double moveTo(const std::array<int, kMaxParameters>& group, const Vector& step, Vector& xNew,
                Earth& candidate) const {
    candidate = model_;
    xNew = x_;
    double moved = 0.0;
    for (std::size_t p = 0; p < np_; ++p) {
      if (group[p] < 0) continue;
      const Parameter& par = st_.parameters[p];
      xNew[p] = std::clamp(x_[p] + step[static_cast<std::size_t>(group[p])], par.lo, par.hi);
      moved = std::max(moved, std::abs(xNew[p] - x_[p]));
      entryOf(candidate, par) = fromLog(xNew[p], par);
    }
    return moved;
  }

  Inverter::State& st_;
  std::span<const double> frequencies_;
  std::size_t nf_, np_;
  double weightSum_;
  Earth model_;
  Vector x_{}, reference_{}, ridge_{};
  double dataPhi_ = 0.0;
  bool uniform_ = false, pulled_ = false;
  bool magnetic_ = false;  // a permeability is free: its derivatives are needed
};

int Fit::run(const std::array<int, kMaxParameters>& group, std::size_t groups, int budget, double minStep) {
  const std::size_t nd = 2 * nf_;
  Matrix normal{}, factor{};
  Vector gradient{}, dataGradient{}, step{}, damp{}, weight{}, pull{}, stiffness{}, xNew{}, taken{};
  Columns columns{};      // sensitivities summed per group
  Columns lastColumns{};  // the same before the last kept step
  Vector lastStep{};      // the last kept step, per group
  bool history = false;
  double damping = kInitialDamping, growth = 2.0;
  double best = dataPhi_;
  int iterations = 0, stalls = 0;
  while (groups > 0 && iterations < budget && dataPhi_ > kExactFit * kExactFit * weightSum_) {
    if (pulled_)
      for (std::size_t p = 0; p < np_; ++p)
        ridge_[p] = std::min(kRidgeOfMisfit * dataPhi_, kRidgeOfWeights * weightSum_) / st_.parameters[p].weight;
    const double phi = dataPhi_ + penalty(x_);
    const auto& r = st_.residual;
    columns.fill(0.0);
    weight.fill(0.0);
    pull.fill(0.0);
    stiffness.fill(0.0);
    std::array<bool, N> magnetic{};
    for (std::size_t p = 0; p < np_; ++p) {
      if (group[p] < 0) continue;
      const auto g = static_cast<std::size_t>(group[p]);
      for (std::size_t row = 0; row < nd; ++row) columns[row * N + g] += st_.jacobian[row * N + p];
      weight[g] = std::max(weight[g], st_.parameters[p].weight);
      pull[g] += ridge_[p] * (reference_[p] - x_[p]);
      stiffness[g] += ridge_[p];
      magnetic[g] = st_.parameters[p].kind == Kind::Permeability;
    }
    double largest = 0.0, largestLayered = 0.0;
    for (std::size_t a = 0; a < groups; ++a) {
      double g = 0.0;
      for (std::size_t row = 0; row < nd; ++row) g += columns[row * N + a] * r[row];
      dataGradient[a] = g;
      gradient[a] = g + pull[a];
      for (std::size_t b = 0; b <= a; ++b) {
        double s = 0.0;
        for (std::size_t row = 0; row < nd; ++row) s += columns[row * N + a] * columns[row * N + b];
        normal[a * N + b] = s;
        normal[b * N + a] = s;
      }
      largest = std::max(largest, normal[a * N + a]);
      if (!magnetic[a]) largestLayered = std::max(largestLayered, normal[a * N + a]);
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) break;  // the data see none of the parameters
    // The same damping for every resistivity and thickness group, relative to the largest
    // sensitivity among them (a larger parameter weight damps less): a parameter the data
    // barely see moves only once the damping has fallen, which keeps the first steps on the
    // parameters the data determine. A permeability is damped by its own sensitivity: the
    // in-phase sees ln mu some 1e6 times more strongly than any ln rho, and measured against
    // it every other step would be damped to nothing.
    for (std::size_t a = 0; a < groups; ++a) {
      damp[a] = magnetic[a] ? normal[a * N + a] : largestLayered;
      if (!(damp[a] > 0.0)) damp[a] = largest;
      damp[a] /= weight[a];
    }
    // A group at a bound that the descent direction pushes further out is held for this
    // iteration: left in, it would only be clamped back, and the step limit would shrink every
    // other group's step with it.
    std::array<bool, N> held{};
    for (std::size_t p = 0; p < np_; ++p) {
      if (group[p] < 0) continue;
      const auto g = static_cast<std::size_t>(group[p]);
      const Parameter& par = st_.parameters[p];
      if ((x_[p] <= par.lo && gradient[g] < 0.0) || (x_[p] >= par.hi && gradient[g] > 0.0)) held[g] = true;
    }
    for (std::size_t a = 0; a < groups; ++a) {
      if (!held[a]) continue;
      for (std::size_t b = 0; b < groups; ++b) normal[a * N + b] = normal[b * N + a] = 0.0;
      normal[a * N + a] = damp[a] = largest;
      gradient[a] = dataGradient[a] = 0.0;
    }
    for (std::size_t a = 0; a < groups; ++a) normal[a * N + a] += stiffness[a];
    if (groups > 1) {
      // Converged when even the undamped linearised step could lower the data misfit by no
      // more than kLinearReach of it: ||r||^2 - ||r - J s||^2 ~ g'(J'J + R)^-1 g.
      factor = normal;
      for (std::size_t a = 0; a < groups; ++a) factor[a * N + a] += 1.0e-12 * largest;
      Vector s = dataGradient;
      if (choleskySolve(factor, groups, s)) {
        double reach = 0.0;
        for (std::size_t a = 0; a < groups; ++a) reach += dataGradient[a] * s[a];
        if (reach < kLinearReach * dataPhi_) break;
      }
    }

    bool accepted = false;
    double newPhi = phi, newData = dataPhi_, size = 0.0;
    Earth candidate;
    for (int t = 0; t < kTrialsPerIteration && damping <= kMaxDamping; ++t) {
      Matrix damped = normal;
      for (std::size_t a = 0; a < groups; ++a) damped[a * N + a] += damping * damp[a];
      factor = damped;
      step = gradient;
      bool solved = choleskySolve(factor, groups, step);
      size = 0.0;
      for (std::size_t a = 0; a < groups && solved; ++a) size = std::max(size, std::abs(step[a]));
      if (!solved || !std::isfinite(size)) {
        damping *= growth;
        growth *= 2.0;
        continue;
      }
      if (size > kStepLimit)
        for (std::size_t a = 0; a < groups; ++a) step[a] *= kStepLimit / size;
      double vh = 0.0, hh = 0.0;
      for (std::size_t a = 0; a < groups && history; ++a) {
        vh += step[a] * lastStep[a];
        hh += lastStep[a] * lastStep[a];
      }
      if (history && hh > 0.0) {
        // Geodesic acceleration (Transtrum & Sethna 2012): step v + a/2 with
        // a = -(J'J + R + mu D)^-1 J' F''[v, v]. The second directional derivative comes from the
        // change of the sensitivities over the last kept step h, (J - J_h) u ~ F''[h, u]: with
        // v = c h + w, F''[v, v] ~ 2c (J - J_h) v - c^2 (J - J_h) h, exact along h, and needs no
        // evaluation of the model.
        const double c = vh / hh;
        Vector accel{};
        for (std::size_t row = 0; row < nd; ++row) {
          double dv = 0.0, dh = 0.0;
          for (std::size_t b = 0; b < groups; ++b) {
            const double d = columns[row * N + b] - lastColumns[row * N + b];
            dv += d * step[b];
            dh += d * lastStep[b];
          }
          // F'' of the model is -F'' of the residuals r = scale (d - F).
          const double second = 2.0 * c * dv - c * c * dh;
          for (std::size_t a = 0; a < groups; ++a) accel[a] -= columns[row * N + a] * second;
        }
        for (std::size_t a = 0; a < groups; ++a)
          if (held[a]) accel[a] = 0.0;
        factor = damped;
        if (choleskySolve(factor, groups, accel)) {
          double na = 0.0, nv = 0.0;
          for (std::size_t a = 0; a < groups; ++a) {
            na += damp[a] * accel[a] * accel[a];
            nv += damp[a] * step[a] * step[a];
          }
          if (std::isfinite(na) && 2.0 * std::sqrt(na) <= kAccelerationLimit * std::sqrt(nv))
            for (std::size_t a = 0; a < groups; ++a) step[a] += 0.5 * accel[a];
        }
      }
      const double moved = moveTo(group, step, xNew, candidate);
      if (moved < 1.0e-13) break;  // the step is lost to rounding or to the bounds
      // The decrease the quadratic model predicts for the step as taken (after the bounds).
      taken.fill(0.0);
      for (std::size_t p = 0; p < np_; ++p)
        if (group[p] >= 0) taken[static_cast<std::size_t>(group[p])] = xNew[p] - x_[p];
      double predicted = 0.0;
      for (std::size_t a = 0; a < groups; ++a) {
        double ah = 0.0;
        for (std::size_t b = 0; b < groups; ++b) ah += normal[a * N + b] * taken[b];
        predicted += taken[a] * (2.0 * gradient[a] - ah);
      }
      newData = evaluate(candidate);
      newPhi = newData + penalty(xNew);
      if (newPhi < phi) {
        // Nielsen's rule: the better the quadratic model predicted the decrease, the more the
        // damping falls.
        const double rho = predicted > 0.0 ? (phi - newPhi) / predicted : 1.0;
        const double q = 2.0 * rho - 1.0;
        damping = std::max(damping * std::max(kLeastDampingFactor, 1.0 - q * q * q), kMinDamping);
        growth = 2.0;
        accepted = true;
        break;
      }
      damping *= growth;
      growth *= 2.0;
    }
    if (!accepted) {
      // Every trial was evaluated into st_.trial; the current model's values are still whole.
      break;
    }
    lastColumns = columns;
    lastStep = taken;
    history = groups > 1;
    model_ = candidate;
    x_ = xNew;
    dataPhi_ = newData;
    st_.residual = st_.trial;
    if (!takeJacobian()) break;
    ++iterations;
    if (size < minStep) break;
    stalls = newData > (1.0 - kStall) * best ? stalls + 1 : 0;
    best = std::min(best, newData);
    if (stalls >= kStallsToStop) break;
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

  // Misfit scale of every reading; unusable readings get 0 and drop out.
  double weightSum = 0.0;
  for (std::size_t k = 0; k < nf; ++k) {
    const double d[2] = {sounding.readings[k].inPhase, sounding.readings[k].quadrature};
    const double w[2] = {std::abs(sounding.weights[k].inPhase), std::abs(sounding.weights[k].quadrature)};
    for (std::size_t c = 0; c < 2; ++c) {
      const bool used = std::isfinite(d[c]) && std::isfinite(w[c]) && w[c] > 0.0;
      st.data[2 * k + c] = used ? d[c] : 0.0;
      st.scale[2 * k + c] = used ? w[c] / bitmath::hypot(d[c], kNoiseFloorPpm) : 0.0;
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
  for (std::size_t i = 0; i < layers; ++i) {
    const double w = weights.permeability[i];
    if (std::isfinite(w) && w != 0.0) st.parameters[np++] = permeabilityParameter(i, std::abs(w));
  }
  // A free permeability given as 1 (no susceptibility: the usual start) starts from the
  // apparent susceptibility of the lowest frequency's in-phase reading, where induction adds
  // least to the magnetic response; given any other value, it starts from that.
  double lowestInPhase = 0.0, lowest = kInfinity;
  for (std::size_t k = 0; k < nf; ++k) {
    if (st.scale[2 * k] > 0.0 && sounding.frequencies[k] < lowest) {
      lowest = sounding.frequencies[k];
      lowestInPhase = st.data[2 * k];
    }
  }
  for (std::size_t p = 0; p < np; ++p) {
    const Parameter& par = st.parameters[p];
    double& value = entryOf(start, par);
    value = std::clamp(value, par.minValue, par.maxValue);
    if (par.kind == Kind::Permeability && value == 1.0) value = 1.0 + apparentSusceptibility(geometry, lowestInPhase);
  }

  // The first stage scales the free resistivities together; a start whose layers are all
  // alike stays a half-space through it, and is evaluated as one.
  const bool firstStage = resistivities > 0 && np > 1;
  bool uniform = firstStage && resistivities == layers;
  for (std::size_t i = 1; i < layers && uniform; ++i)
    uniform = start.resistivity[i] == start.resistivity[0] && start.permeability[i] == start.permeability[0];

  Fit fit(st, sounding.frequencies, np, weightSum);
  if (!fit.start(start, uniform)) return false;
  const int limit = std::clamp(maxIterations, 0, kMaxIterations);
  int iterations = 0;
  std::array<int, kMaxParameters> group{};
  if (firstStage) {
    // The resistivities as one group; each free permeability on its own, as the in-phase it
    // explains would otherwise bend the resistivities (not while a uniform start is evaluated
    // as a half-space, whose sensitivities all go to the resistivities).
    std::size_t groups = 1;
    for (std::size_t p = 0; p < np; ++p) {
      const Kind kind = st.parameters[p].kind;
      group[p] = kind == Kind::Resistivity                ? 0
                 : kind == Kind::Permeability && !uniform ? static_cast<int>(groups++)
                                                          : -1;
    }
    iterations += fit.run(group, groups, limit, kFirstStageMinStep);
    if (!fit.leaveHalfSpace()) return false;
  }
  fit.anchor();
  for (std::size_t p = 0; p < np; ++p) group[p] = static_cast<int>(p);
  iterations += fit.run(group, np, limit - iterations, 0.0);

  for (std::size_t p = 0; p < np; ++p) entryOf(model, st.parameters[p]) = entryOf(fit.model(), st.parameters[p]);
  report.fitErrorPercent = fit.fitError();
  report.iterations = iterations;
  return true;
}

}  // namespace nlinv
