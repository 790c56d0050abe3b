#pragma once
// Damped Gauss-Newton (Levenberg-Marquardt) fit of a layered earth to the in-phase and
// quadrature readings of one sample.
//
// Free parameters are the natural logarithms of the resistivities and thicknesses whose
// weight is not 0, kept within [kMinResistivity, kMaxResistivity] and
// [kMinThickness, kMaxThickness]; the permeabilities are held. The misfit of reading k is
// relative to the reading, e_k = (d_k - F_k) / max(|d_k|, kReadingFloorPpm), weighted by its
// data weight w_k; the fit minimises sum (w_k e_k)^2 and reports
//   fit error = 100 sqrt(sum (w_k e_k)^2 / sum w_k^2)   (percent).
// The fit runs in two stages. First the free resistivities are scaled together (one
// parameter: the ground of the starting model's shape that fits best); then every free
// parameter moves. Each iteration solves (A'A + R + mu D) dx = A'r + R (x0 - x) with A the
// weighted relative Jacobian (analytic), D = diag(A'A) divided by the parameter weights (a
// larger weight damps less), and R a weak pull (1e-7 of the summed squared data weights) towards
// x0, the model the second stage starts from, which keeps parameters the data cannot see from
// drifting. A step changes no parameter by more than a factor e, is projected onto the bounds,
// and is kept only when the objective falls; otherwise mu grows and the step is tried again.
// The fit stops after the iteration limit (both stages together), when the fit error is below
// 1e-9 percent, when a kept step lowers the objective by less than a relative 1e-10, or when
// no step lowers it. Deterministic; allocates nothing after construction.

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
inline constexpr double kReadingFloorPpm = 1.0e-2;
inline constexpr int kDefaultIterations = 15;
inline constexpr int kMaxIterations = 100;

// Weight of every layer parameter; 0 holds it fixed.
struct ParameterWeights {
  std::array<double, kMaxLayers> resistivity{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  std::array<double, kMaxLayers> thickness{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};  // last unused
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
