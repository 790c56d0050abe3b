#pragma once
// Laterally constrained inversion of the samples of one survey line (E. Auken and
// A. V. Christiansen, 2004, Layered and laterally constrained 2D inversion of resistivity data,
// Geophysics 69(3), 752-761), with the linearised posterior uncertainty of every parameter
// (A. Tarantola, 2005, Inverse Problem Theory, SIAM, section 3.2).
//
// Sample i has the parameters m_i = (ln rho_1 .. ln rho_L, ln t_1 .. ln t_{L-1}), p = 2L - 1 of
// them (permeabilities are held at those of the starting model), within the Inverter's bounds.
// The line minimises
//   Phi = sum_i |W_i (d_i - F(m_i))|^2 + sum_i |m_i - r_i|^2 / s_ref^2
//         + sum_{i<n} lateralWeight |m_{i+1} - m_i|^2 / (s_lat^2 dist_i)
// with W_i = diag(1 / sd) from the noise model, r_i the sample's reference model (the best
// model of the starting model's shape, see below), s_ref = ln 10 (kReferenceDeviation: one
// decade, weak against anything the readings resolve) and s_lat = kLateralChangePerRootMetre
// (0.1 in ln rho and ln t, about 10 %, between neighbours 1 m apart; the tie is a random walk
// along the line, whose variance grows with the distance). lateralWeight 0 makes every sample
// an independent fit with the same noise model and reference; 1 (the default) takes the
// random-walk model as it stands, larger values tie harder.
//
// Each sample first gets the best ground of the starting model's shape (its resistivities
// scaled together, a few Gauss-Newton steps of one parameter, evaluated as a half-space when
// the start's layers are all alike): this is r_i and the start of the joint fit, which keeps
// the first joint steps off the plateaus at the bounds. The joint fit is damped Gauss-Newton:
// each iteration solves the block-tridiagonal system
//   (H + diag(mu_i D_i)) dm = -g,   H_ii = J_i' W_i^2 J_i + I / s_ref^2 + (c_{i-1} + c_i) I,
//   H_{i,i+1} = -c_i I,  c_i = lateralWeight / (s_lat^2 dist_i),
// by block Thomas elimination (Cholesky of each Schur complement: O(n p^3) operations, O(n p^2)
// memory), with J_i the analytic Jacobian of the forward model and D_i the largest diagonal
// entry of J_i' W_i^2 J_i (one damping per sample for all its parameters, as the Inverter damps).
// No parameter moves by more than 1 per step; steps are projected onto the bounds. Of two
// candidates, the whole step and the step kept only by the samples whose share of Phi (data
// and reference terms, half of each tie) falls, the one with the lower Phi is taken when it
// lowers Phi (the mixed one on a tie): tied samples must be free to move together, even where
// a share rises, and independent ones to keep their own progress. Each sample's damping then
// follows Nielsen's rule (Madsen, Nielsen and Tingleff 2004) on the line's actual over
// predicted decrease (whole step) or on its own share's (mixed step), and doubles, then
// quadruples, ... where the sample kept its old model. With lateralWeight 0 every sample
// follows its own Levenberg-Marquardt fit (only the stop is the line's); Phi never rises. The
// fit stops after maxIterations kept trials, when two in a row each lower Phi by less than
// 1e-3 of it (kLateralStall), or when no trial lowers it.
//
// Uncertainty: the Gauss-Newton Hessian H (undamped) at the solution is the inverse of the
// linearised posterior covariance; the diagonal blocks of H^-1 come from a backward sweep of
// the same elimination (selected inversion: G_nn = S_n^-1, G_ii = S_i^-1 + X_i G_{i+1,i+1} X_i',
// X_i = S_i^-1 H_{i,i+1}), and the marginal standard deviation of each parameter is the square
// root of its diagonal entry, reported as sd of log10 (sd of ln / ln 10). Exact for the
// linearised problem (to the rounding of the eliminations); it is the posterior of the
// nonlinear problem as far as the forward model is linear within about 2 sd, and a parameter the
// readings do not resolve gets about the reference's sd (log10: 1).
//
// Accuracy (tests/nlinversion/LateralInversionTest.cpp; horizontal coils 1.66 m apart at 1 m,
// 1.5 to 45 kHz): noise-free two-layer lines are fitted far below the noise with the resolved
// parameters within 2 % (the tie flattens a trend at a line's ends); over a smooth three-layer
// line of 2000 samples 0.1 m apart with 1 % + 1 ppm of noise, each layer's resistivity changes
// by a median 0.3 to 0.5 % between neighbours tied against 24 to 35 % fitted alone (median
// chi^2/N 0.68); over a two-layer line with 5 % noise the resolved resistivities' RMS error of
// log10 is 0.0069 tied against 0.0189 alone; over 1000 two-layer fits with 1 % + 1 ppm of
// noise the truth lies within 2 sd for 96.1 % of the resolved parameters.
//
// Long lines go in overlapping windows (planWindows: by default 2000 samples with 200 more on
// each side); each window is a separate solve of its own samples, and each sample's result is
// taken from the one window whose middle holds it, so the results depend on the plan alone, not
// on which thread solved which window or in what order. Deterministic; bitmath for every
// exponential and logarithm.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "nlinversion/DepthOfInvestigation.h"
#include "nlinversion/Export.h"
#include "nlinversion/ForwardModel.h"
#include "nlinversion/Inverter.h"
#include "nlinversion/NoiseModel.h"

namespace nlinv {

inline constexpr double kDefaultLateralWeight = 1.0;
inline constexpr double kLateralChangePerRootMetre = 0.1;         // ln units between neighbours 1 m apart
inline constexpr double kReferenceDeviation = 2.302585092994046;  // ln 10
inline constexpr int kDefaultLateralIterations = 60;
inline constexpr double kLateralStall = 1.0e-3;
// Smallest distance between neighbours the tie takes (m): coincident samples are tied as if
// this far apart, so that the tie stays finite.
inline constexpr double kMinLateralDistance = 1.0e-2;
inline constexpr std::size_t kDefaultWindowSamples = 2000;
inline constexpr std::size_t kDefaultWindowOverlap = 200;

// The readings of one sample of a line. Readings that are not finite numbers are left out.
struct LineSample {
  Geometry geometry;
  std::span<const double> frequencies;  // Hz, 1..kMaxFrequencies
  std::span<const Response> readings;   // ppm, one per frequency
  double distanceToNext = 1.0;          // m, to the next sample of the line; the last one's is not used
};

struct LateralSettings {
  NoiseModel noise;
  double lateralWeight = kDefaultLateralWeight;  // >= 0; 0: independent fits
  int maxIterations = kDefaultLateralIterations;
  // Also the depth of investigation of every fitted sample (DepthOfInvestigation.h, threshold
  // kDoiThreshold): about 0.2 ms a sample of 3 layers, as much as the fit itself.
  bool depthOfInvestigation = false;
};

struct SampleFit {
  Earth model;
  double chiSquared = 0.0;  // chi^2 / N against the noise model; NaN when N is 0
  int readings = 0;         // N
  // Marginal standard deviation of log10 of each resistivity and (i < layers - 1) thickness.
  std::array<double, kMaxLayers> sdLog10Resistivity{};
  std::array<double, kMaxLayers> sdLog10Thickness{};
  double doiM = 0.0;  // depth of investigation, m below the ground (NaN unless asked for)
};

struct LineReport {
  int iterations = 0;      // kept trials of the joint fit
  double objective = 0.0;  // Phi at the solution
};

// One window of a line: samples [begin, end) are solved together; the results of
// [keepBegin, keepEnd) are the line's.
struct Window {
  std::size_t begin = 0, end = 0, keepBegin = 0, keepEnd = 0;
};

// Windows for a line of n samples: consecutive kept ranges of `samples` each (the last one
// shorter), each solved with up to `overlap` more on either side. One window when n <= samples
// + overlap. The kept ranges cover [0, n) once, in order.
NLINV_API std::vector<Window> planWindows(std::size_t n, std::size_t samples = kDefaultWindowSamples,
                                          std::size_t overlap = kDefaultWindowOverlap);

class NLINV_API LateralInverter {
public:
  LateralInverter();
  ~LateralInverter();
  LateralInverter(LateralInverter&&) noexcept;
  LateralInverter& operator=(LateralInverter&&) noexcept;
  LateralInverter(const LateralInverter&) = delete;
  LateralInverter& operator=(const LateralInverter&) = delete;

  // Solves samples jointly from the starting model start (free: every resistivity and
  // thickness; permeabilities held). out receives one fit per sample. False, with out
  // untouched, when the start, the noise model, the weight or a sample is not usable (a sample
  // needs a usable geometry and 1..kMaxFrequencies frequencies with one reading each; the
  // distances finite and >= 0) or out is shorter than samples. A sample without a finite reading
  // (a damaged record) is carried by its neighbours' ties and the reference alone: its fit has
  // readings 0 and chi^2/N NaN, and its standard deviations say how well the neighbours hold
  // it. One inverter per thread; its scratch grows with the longest line it has solved.
  bool solve(std::span<const LineSample> samples, const Earth& start, const LateralSettings& settings,
             std::span<SampleFit> out, LineReport& report);

  // chi^2/N, the standard deviations and (with settings.depthOfInvestigation) the depth of
  // investigation of a model fitted elsewhere (the Inverter's), as solve() gives them for a
  // line of this one sample at that model, with the model its own reference: H = J' W^2 J +
  // I / s_ref^2 (lateralWeight and maxIterations are not used). Every permeability is held at
  // the model's. False, with out untouched, when the sample, the model or the noise model is not
  // usable, or the forward model refuses the model.
  bool assess(const LineSample& sample, const Earth& model, const LateralSettings& settings, SampleFit& out);

  // Solves window w of the line (samples [w.begin, w.end)) and writes the fits of its kept
  // samples to out[w.keepBegin .. w.keepEnd) (out indexed by the whole line). Windows may be
  // solved in any order, by different inverters on different threads at once.
  bool solveWindow(std::span<const LineSample> line, const Window& w, const Earth& start,
                   const LateralSettings& settings, std::span<SampleFit> out, LineReport& report);

  struct State;

private:
  std::unique_ptr<State> state_;
};

}  // namespace nlinv
