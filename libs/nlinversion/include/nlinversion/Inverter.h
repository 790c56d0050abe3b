#pragma once
// Damped Gauss-Newton (Levenberg-Marquardt) fit of a layered earth to the in-phase and
// quadrature readings of one sample.
//
// Free parameters are the natural logarithms of the resistivities, thicknesses and relative
// permeabilities whose weight is not 0, kept within [kMinResistivity, kMaxResistivity],
// [kMinThickness, kMaxThickness] and [1, 1 + kMaxSusceptibility]. ln mu = ln(1 + chi) is the
// susceptibility chi itself to within chi^2/2 for any soil or rock, so the fit sees the
// in-phase nearly linear in it (static limit (mu - 1)/(mu + 1) = tanh(ln mu / 2)), and the
// bound chi >= 0 leaves out only diamagnetic grounds, of -1e-5 SI at most. A free permeability
// given as 1 (the usual start) starts from the apparent susceptibility of the lowest
// frequency's in-phase reading I, that of the half-space whose static response it is:
// I = -G chi / (2 + chi) 1e6, G21 = (8r - 1)/(4r + 1)^2.5, G22 = 1/(4r + 1)^1.5, r = (h/s)^2
// (0 where G is within 1e-3 of 0, or where I is not negative); the lowest frequency is where
// induction adds least to the magnetic response. Given any other value, it starts from that.
// The misfit of reading k is
//   e_k = w_k (d_k - F_k) / sqrt(d_k^2 + f^2),   f = kNoiseFloorPpm,
// with w_k its data weight: relative to the reading where it is well above f, and measured
// against f (an absolute noise level) where it is not, so that readings near 0 count as
// noisy rather than exact. The fit minimises sum e_k^2 and reports
//   fit error = 100 sqrt(sum e_k^2 / sum w_k^2)   (percent).
//
// Two stages. First the free resistivities are scaled together (one parameter: the ground of
// the starting model's shape that fits best; a start whose layers are all alike is evaluated
// as the half-space it is), and each free permeability moves beside them, so that the in-phase
// it explains does not bend the resistivities (not while the start is evaluated as a
// half-space). Then
// every free parameter moves. Each iteration solves
//   (J'J + R + mu D) v = J'r + R (x0 - x)
// with J the analytic Jacobian of the weighted residuals r, D the largest diagonal entry of
// J'J among the resistivities and thicknesses divided by each parameter's weight (one damping
// for all: a parameter the data barely see moves only once mu has fallen; a larger weight
// damps less), for a permeability its own diagonal entry over its weight (the in-phase sees
// ln mu some 1e6 times more strongly than any ln rho), and R a weak pull towards
// x0, the model the second stage starts from, per unit squared log deviation the smaller of
// 0.03 of the current data misfit and 1e-7 of sum w_k^2 (divided by the weight): it keeps
// parameters the data cannot see from drifting onto the plateaus at the bounds and fades as
// the misfit does, so that noise-free readings are fitted exactly. The step is v + a/2 with
// the geodesic acceleration a = -(J'J + R + mu D)^-1 J' F''[v, v] (M. K. Transtrum and
// J. P. Sethna, 2012, Improvements to the Levenberg-Marquardt algorithm for nonlinear
// least-squares minimization, arXiv:1201.5885) when |a| <= 0.75 |v| / 2 in the norm of D;
// F''[v, v] is estimated from the change of J over the previous kept step h,
// 2c (J - J_h) v - c^2 (J - J_h) h with v = c h + w (exact along h), so it costs no evaluation
// of the model. No parameter changes by more than a factor e per step; a parameter at a bound
// that the step would push further out is held for the iteration; steps are projected onto
// the bounds. A trial is kept when the objective (misfit and pull) falls, and mu follows
// Nielsen's rule (K. Madsen, H. B. Nielsen and O. Tingleff, 2004, Methods for non-linear least
// squares problems, 2nd ed., IMM, Technical University of Denmark): times
// max(1/3, 1 - (2 rho - 1)^3) on a kept step, rho the actual over the predicted decrease, and
// times 2, 4, 8, ... on rejected ones; it starts at 1e-3 in each stage. A rejected trial
// costs one forward model; derivatives are computed only for kept steps
// (ForwardModel::derivatives).
//
// An iteration is a kept step of either stage. The fit stops
//   - after the iteration limit (kDefaultIterations unless the caller gives another),
//   - when the fit error is below 1e-4 percent (readings in single precision carry no more),
//   - when the misfit stops improving: two kept steps in a row each leave the data misfit
//     above 99 % of the lowest so far,
//   - when even the undamped linearised step could lower the data misfit by no more than 5 %,
//   - when no trial lowers the objective (16 trials, or mu above 1e10), or a step is lost to
//     rounding or to the bounds,
//   - in the first stage, when its step falls below 0.01.
// For finite readings the result is always a finite model inside the bounds. Deterministic;
// allocates nothing after construction.
//
// Accuracy, on the grid of tests/nlinversion/InversionGrid.h (55 layered grounds of 1 to
// 1000 ohm m, both coils, four frequencies of 1.5 to 30 kHz; from a start of 3 layers of
// 10 ohm m and 2 m, and from one with the truth's layer count): noise-free readings are fitted
// to a fit error below 0.1 % (measured at most 0.012 %) within the default limit. With noise,
// the parameters the readings resolve scatter as the noise allows; the others (layer
// equivalence of single-geometry, low-induction data) come back as any model that fits.
// Magnetic grounds of 1e-4 to 1e-2 SI with the top layer's permeability free: half-spaces of 3
// to 1000 ohm m and magnetic top layers over grounds that are not come back within 0.1 % (the
// susceptibility too, relative to itself) from the same starts; held at 1, the same readings
// leave fit errors of 2 to 99 % and resistivities off by factors of up to 260. The readings
// resolve one susceptibility: a magnetic half-space fitted with a magnetic top layer of about
// 2 m over layers that are not gives that layer 1.07 (vertical coils) to 1.15 (horizontal)
// times the half-space's susceptibility, as it takes on the response of the layers below.

#include <array>
#include <memory>
#include <span>

#include "nlinversion/Export.h"
#include "nlinversion/ForwardModel.h"

namespace nlinv {

inline constexpr double kMinResistivity = 1.0e-2;  // ohm m
inline constexpr double kMaxResistivity = 1.0e5;
inline constexpr double kMinThickness = 1.0e-2;  // m
inline constexpr double kMaxThickness = 1.0e2;
// Largest susceptibility (SI) a free permeability may take: mu within [1, 1 + kMaxSusceptibility].
// Above any soil and nearly every rock; only magnetite ore reaches it.
inline constexpr double kMaxSusceptibility = 1.0;
// Absolute noise level of a reading, ppm: the misfit of a reading is relative to
// sqrt(reading^2 + kNoiseFloorPpm^2).
inline constexpr double kNoiseFloorPpm = 10.0;
inline constexpr int kDefaultIterations = 50;  // kept steps of both stages
inline constexpr int kMaxIterations = 100;

// Weight of every layer parameter; 0 holds it fixed. Resistivities and thicknesses are free
// unless held; permeabilities are held unless freed.
struct ParameterWeights {
  std::array<double, kMaxLayers> resistivity{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  std::array<double, kMaxLayers> thickness{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};  // last unused
  std::array<double, kMaxLayers> permeability{};
};

// The readings of one sample: for each frequency, the reading and its data weights (in-phase
// weight in inPhase, quadrature weight in quadrature). A weight of 0, or a reading that is not
// a finite number, leaves that reading out.
struct Sounding {
  std::span<const double> frequencies;  // Hz
  std::span<const Response> readings;   // ppm
  std::span<const Response> weights;
};

struct InversionReport {
  double fitErrorPercent = 0.0;
  int iterations = 0;
};

class NLINV_API Inverter {
public:
  Inverter();
  ~Inverter();
  Inverter(Inverter&&) noexcept;
  Inverter& operator=(Inverter&&) noexcept;
  Inverter(const Inverter&) = delete;
  Inverter& operator=(const Inverter&) = delete;

  // Fits model (the starting model in, the fitted model out). False, with model untouched,
  // when the geometry, the model or the sounding is not usable (frequencies, readings and
  // weights of equal length, 1..kMaxFrequencies, at least one reading used).
  bool invert(const Geometry& geometry, const Sounding& sounding, const ParameterWeights& weights, Earth& model,
              int maxIterations, InversionReport& report);

  struct State;

private:
  std::unique_ptr<State> state_;
};

}  // namespace nlinv
