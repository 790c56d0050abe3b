#pragma once
// The response tables of the conductivity lookup, node by node, from the half-space model:
// the axis rules, the inversion of each grid node into a conductivity-frequency product, the
// fixed nodes the tables carry exactly, and the calibration of one node per check
// conductivity.
//
// A grid value z is what, times the height correction and divided by the frequency, the
// relative permeability and (s + h)^2, gives the apparent conductivity. A node (quadrature
// index j, in-phase index k) is found from its readings I = X[k] / L3, Q = Y[j] / L3:
//   1. chi = max(0, -2I / (G 1e6 + I)), the closed susceptibility formula without diamagnetism;
//   2. sigma*f minimising |F(sigma*f, chi) - (I + iQ)| with chi fixed: a scan of ln(sigma*f) over
//      [ln 1e-6, ln 1e16] on 1101 points, refined by a bounded Brent search. Where the node is
//      out of reach this is the nearest point of the fixed-chi curve;
//   3. type 21 only: where that misfit exceeds 45 % of |I + iQ| (quadratures beyond what a
//      non-magnetic half-space reaches), a joint fit of ln(sigma*f) and chi >= 0 replaces it
//      when it fits to 1e-6 and its chi exceeds the chi of step 1;
//   4. sigma*f at most 2.74e10 (beyond the perfect-conductor in-phase the minimum runs off);
//   5. z = sigma*f * mur * (s + h)^2 with mur = 1 + chi, and z >= 0.596473 mur.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tac/Conductivity.h"
#include "tacgen/HalfSpace.h"

namespace pelto::tacgen {

inline constexpr int kAxis = 41;
inline constexpr std::size_t kAxisSize = 41;
inline constexpr std::size_t kGridSize = kAxisSize * kAxisSize;

inline constexpr int kScanIntervals = 1100;  // 50 per decade
inline constexpr double kMinSigmaF = 1e-6;
inline constexpr double kMaxSigmaF = 1e16;
inline constexpr double kSigmaFCap = 2.74e10;
inline constexpr double kFallbackMisfit = 0.45;
inline constexpr double kJointFitTolerance = 1e-6;
inline constexpr double kFloor = 0.596473;
inline constexpr double kMaxJointChi = 100.0;

struct Node {
  int j;  // quadrature index (row)
  int k;  // in-phase index (column)
  bool operator==(const Node&) const = default;
};

inline std::size_t gridIndex(Node n) {
  return static_cast<std::size_t>(n.j) * kAxisSize + static_cast<std::size_t>(n.k);
}

struct ReferenceValue {
  Node node;
  double z;
};

// A check conductivity: the readings (ppm) of one 10 kHz frequency and the conductivity (mS/m)
// the lookup must give for them.
struct CheckConductivity {
  float inPhase;
  float quadrature;
  double conductivityMilli;
  Node calibrationNode;  // the node of its stencil that takes up the difference
};

inline constexpr double kCheckFrequency = 10000.0;

// Height correction against h / s, as calibrated for the instrument (single-precision values).
inline constexpr std::array<double, 5> kHeightRatio{0.5, 0.5733333230018616, 0.602400004863739, 0.6466665863990784,
                                                    0.7200000286102295};
inline constexpr std::array<double, 5> kHeightFactor21{0.7671416997909546, 0.9322366714477539, 1.0064129829406738,
                                                       1.1297930479049683, 1.369428038597107};
inline constexpr std::array<double, 5> kHeightFactor22{1.0297319889068604, 1.0118969678878784, 1.0023210048675537,
                                                       0.9861891269683838, 0.956196129322052};

struct SetDefinition {
  Geometry geometry;
  int negatives;         // in-phase axis values below zero
  double firstPositive;  // first positive in-phase axis value
  double negativeRatio;  // each negative value is this times the next
  double positiveRatio;
  double firstQuadrature;
  double quadratureRatio;
  std::vector<ReferenceValue> fixedNodes;
  std::vector<CheckConductivity> checks;
  // Axis values that replace their rule's (index, value), kept in single precision.
  std::vector<std::pair<int, double>> exactInPhase;
  std::vector<std::pair<int, double>> exactQuadrature;
};

// Rows j = 0, 10, 20, 30, 40 by columns k = 0, 4, 10, 20, 30, 40.
inline SetDefinition set21() {
  SetDefinition d{{21, 1.66, 1.0}, 4, 20.0, 9.723268741, 1.282576824, 0.1, 1.403702411, {}, {}};
  const int rows[] = {0, 10, 20, 30, 40};
  const int columns[] = {0, 4, 10, 20, 30, 40};
  const double values[5][6] = {
      {0.715774, 0.596473, 0.718134, 44.485229, 5787.721191, 193644003328.0},
      {6.120153, 7.30572, 7.822936, 57.865059, 5786.520996, 193239252992.0},
      {186.135666, 186.272186, 192.192062, 298.371613, 6197.866699, 181875998720.0},
      {6126.818359, 6113.90332, 6148.068848, 6657.106934, 16567.845703, 7451765760.0},
      {931730.25, 883531.8125, 883388.1875, 881391.375, 867447.375, 2797388.75},
  };
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < 6; ++c) d.fixedNodes.push_back({{rows[r], columns[c]}, values[r][c]});
  }
  d.checks = {
      {0.0f, 100.0f, 2.989180, {20, 5}}, {-50.0f, 100.0f, 2.969838, {20, 2}}, {200.0f, 1000.0f, 32.434800, {27, 13}}};
  d.exactInPhase = {{0, -18385.136719}, {1, -1890.839111}, {2, -194.465378},
                    {3, -20.0},         {4, 20.0},         {40, 155608.015625}};
  d.exactQuadrature = {{0, 0.1}, {40, 77803.984375}};
  return d;
}

// Rows j = 0, 20, 40 by columns k = 0, 6, 10, 20, 30, 40.
inline SetDefinition set22() {
  SetDefinition d{{22, 1.66, 1.0}, 6, 76.771782, 4.117950544, 1.299672007, 0.383859, 1.402034468, {}, {}};
  const int rows[] = {0, 20, 40};
  const int columns[] = {0, 6, 10, 20, 30, 40};
  const double values[3][6] = {
      {0.715281, 0.648642, 1.188237, 61.36908, 9355.477539, 16671401.0},
      {308.316162, 324.579376, 330.518372, 485.067688, 10045.092773, 16628409.0},
      {396992.90625, 410932.5, 411329.75, 416896.3125, 503336.9375, 6405537.5},
  };
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 6; ++c) d.fixedNodes.push_back({{rows[r], columns[c]}, values[r][c]});
  }
  d.checks = {
      {0.0f, 100.0f, 5.310728, {20, 7}}, {-50.0f, 100.0f, 5.269227, {20, 4}}, {200.0f, 1000.0f, 58.231389, {27, 15}}};
  d.exactInPhase = {{0, -90909.078125}, {1, -22076.291016}, {2, -5360.989746}, {3, -1301.858765},
                    {4, -316.142395},   {5, -76.771782},    {6, 76.771782},    {40, 569573.3125}};
  d.exactQuadrature = {{0, 0.383859}, {40, 284786.46875}};
  return d;
}

inline double singlePrecision(double v) { return static_cast<double>(static_cast<float>(v)); }

// The axes follow geometric rules, rounded to single precision, except at the exact values
// (one of them, set 22's X[2], is a single-precision step away from its rule).
inline std::array<double, kAxisSize> inPhaseRule(const SetDefinition& d) {
  std::array<double, kAxisSize> x{};
  for (int k = 0; k < kAxis; ++k) {
    const double v = k < d.negatives ? -d.firstPositive * std::pow(d.negativeRatio, d.negatives - 1 - k)
                                     : d.firstPositive * std::pow(d.positiveRatio, k - d.negatives);
    x[static_cast<std::size_t>(k)] = singlePrecision(v);
  }
  return x;
}

inline std::array<double, kAxisSize> quadratureRule(const SetDefinition& d) {
  std::array<double, kAxisSize> y{};
  for (int j = 0; j < kAxis; ++j) {
    y[static_cast<std::size_t>(j)] = singlePrecision(d.firstQuadrature * std::pow(d.quadratureRatio, j));
  }
  return y;
}

inline std::array<double, kAxisSize> withExactValues(std::array<double, kAxisSize> axis,
                                                     const std::vector<std::pair<int, double>>& exact) {
  for (const auto& [index, value] : exact) axis[static_cast<std::size_t>(index)] = singlePrecision(value);
  return axis;
}

inline std::array<double, kAxisSize> inPhaseAxis(const SetDefinition& d) {
  return withExactValues(inPhaseRule(d), d.exactInPhase);
}

inline std::array<double, kAxisSize> quadratureAxis(const SetDefinition& d) {
  return withExactValues(quadratureRule(d), d.exactQuadrature);
}

// Brent's minimisation of f on [a, b] (Forsythe, Malcolm and Moler). Returns the abscissa
// and stores f there in fx.
template <class F>
double brentMinimum(const F& f, double a, double b, double& fx) {
  constexpr double kGolden = 0.3819660112501051;
  constexpr double kRelative = 1e-10;
  constexpr double kAbsolute = 1e-12;
  double x = a + kGolden * (b - a);
  double w = x;
  double v = x;
  fx = f(x);
  double fw = fx;
  double fv = fx;
  double d = 0.0;
  double e = 0.0;
  for (int iter = 0; iter < 200; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = kRelative * std::abs(x) + kAbsolute / 3.0;
    const double tol2 = 2.0 * tol1;
    if (std::abs(x - xm) <= tol2 - 0.5 * (b - a)) break;
    bool golden = true;
    if (std::abs(e) > tol1) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::abs(q);
      r = e;
      e = d;
      if (std::abs(p) < std::abs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = xm > x ? tol1 : -tol1;
        golden = false;
      }
    }
    if (golden) {
      e = x < xm ? b - x : a - x;
      d = kGolden * e;
    }
    const double u = std::abs(d) >= tol1 ? x + d : x + (d > 0.0 ? tol1 : -tol1);
    const double fu = f(u);
    if (fu <= fx) {
      if (u < x) {
        b = x;
      } else {
        a = x;
      }
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x) {
        a = u;
      } else {
        b = u;
      }
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  return x;
}

// How a node's value came about.
enum class NodeRule : std::uint8_t {
  Fit,       // fixed-chi minimum (an exact root or the nearest conductor)
  JointFit,  // type-21 fallback: conductivity and susceptibility fitted together
  Capped,    // sigma*f held at the cap
  Floored,   // raised to the floor
};

struct NodeModel {
  double z = 0.0;
  double sigmaF = 0.0;
  double chi = 0.0;
  double misfit = 0.0;  // |F - (I + iQ)| of the fixed-chi step, ppm
  NodeRule rule = NodeRule::Fit;
};

// The fixed-chi response sampled on the scan grid of ln(sigma*f).
struct ScanCurve {
  double chi = 0.0;
  std::vector<std::complex<double>> values;
};

inline double scanAbscissa(int i) {
  const double lo = std::log(kMinSigmaF);
  const double hi = std::log(kMaxSigmaF);
  return lo + (hi - lo) * i / kScanIntervals;
}

inline ScanCurve scanCurve(const HalfSpaceModel& model, double chi) {
  ScanCurve c;
  c.chi = chi;
  c.values.reserve(kScanIntervals + 1);
  for (int i = 0; i <= kScanIntervals; ++i) c.values.push_back(model.response(std::exp(scanAbscissa(i)), chi));
  return c;
}

inline double nodeSusceptibility(const Geometry& g, double inPhase) {
  return std::max(0.0, -2.0 * inPhase / (geometricFactor(g) * 1e6 + inPhase));
}

struct JointSolution {
  double lnSigmaF;
  double chi;
  double misfit;
};

// Levenberg-Marquardt on (ln sigma*f, chi) within the scan range and chi in [0, 100].
inline JointSolution jointFit(const HalfSpaceModel& model, std::complex<double> target, double p, double chi) {
  const double pLo = std::log(kMinSigmaF);
  const double pHi = std::log(kMaxSigmaF);
  auto cost = [&](double pp, double cc) { return std::norm(model.response(std::exp(pp), cc) - target); };
  double c = cost(p, chi);
  double damping = 1e-3;
  for (int iter = 0; iter < 100 && std::isfinite(c); ++iter) {
    if (c <= std::norm(1e-13 * target)) break;
    const Response r = model.responseWithDerivatives(std::exp(p), chi);
    const std::complex<double> e = r.value - target;
    const double j11 = r.dLnSigmaF.real();
    const double j12 = r.dChi.real();
    const double j21 = r.dLnSigmaF.imag();
    const double j22 = r.dChi.imag();
    const double h11 = j11 * j11 + j21 * j21;
    const double h12 = j11 * j12 + j21 * j22;
    const double h22 = j12 * j12 + j22 * j22;
    const double g1 = j11 * e.real() + j21 * e.imag();
    const double g2 = j12 * e.real() + j22 * e.imag();
    bool accepted = false;
    double step = 0.0;
    const double previous = c;
    for (int tries = 0; tries < 40 && !accepted; ++tries) {
      const double a11 = h11 * (1.0 + damping);
      const double a22 = h22 * (1.0 + damping);
      const double det = a11 * a22 - h12 * h12;
      if (!(det > 0.0)) {
        damping *= 4.0;
        continue;
      }
      const double dp = -(a22 * g1 - h12 * g2) / det;
      const double dc = -(a11 * g2 - h12 * g1) / det;
      const double np = std::clamp(p + dp, pLo, pHi);
      const double nc = std::clamp(chi + dc, 0.0, kMaxJointChi);
      const double trial = cost(np, nc);
      if (std::isfinite(trial) && trial < c) {
        step = std::abs(np - p) + std::abs(nc - chi);
        p = np;
        chi = nc;
        c = trial;
        damping = std::max(damping / 3.0, 1e-12);
        accepted = true;
      } else {
        damping *= 4.0;
      }
    }
    // Stop at convergence, and also on a stall: a fit that no longer gains is of no use.
    if (!accepted || step < 1e-14 * (1.0 + std::abs(p)) || c > (1.0 - 1e-6) * previous) break;
  }
  return {p, chi, std::sqrt(c)};
}

// Steps 1 to 5 for one node of a column whose fixed-chi curve is given.
inline NodeModel modelNode(const HalfSpaceModel& model, const ScanCurve& curve, double inPhase, double quadrature) {
  const Geometry& g = model.geometry();
  const std::complex<double> target(inPhase, quadrature);
  std::size_t best = 0;
  double bestCost = std::norm(curve.values[0] - target);
  for (std::size_t i = 1; i < curve.values.size(); ++i) {
    const double c = std::norm(curve.values[i] - target);
    if (c < bestCost) {
      bestCost = c;
      best = i;
    }
  }
  const int m = static_cast<int>(best);
  const double lo = scanAbscissa(std::max(m - 1, 0));
  const double hi = scanAbscissa(std::min(m + 1, kScanIntervals));
  double refinedCost = 0.0;
  const double refined = brentMinimum(
      [&](double p) { return std::norm(model.response(std::exp(p), curve.chi) - target); }, lo, hi, refinedCost);
  double p = scanAbscissa(m);
  double cost = bestCost;
  if (refinedCost < bestCost) {
    p = refined;
    cost = refinedCost;
  }

  NodeModel n;
  n.chi = curve.chi;
  n.misfit = std::sqrt(cost);
  n.sigmaF = std::exp(p);
  if (g.type == 21 && n.misfit > kFallbackMisfit * std::abs(target)) {
    const double starts[][2] = {
        {p, 0.2}, {p, 1.0}, {std::log(1e4), 0.2}, {std::log(1e4), 1.0}, {std::log(1e5), 0.2}, {std::log(1e5), 1.0}};
    for (const auto& s : starts) {
      const JointSolution fit = jointFit(model, target, s[0], s[1]);
      if (fit.misfit < kJointFitTolerance * std::abs(target) && fit.chi > curve.chi) {
        n.sigmaF = std::exp(fit.lnSigmaF);
        n.chi = fit.chi;
        n.rule = NodeRule::JointFit;
        break;
      }
    }
  }
  if (n.sigmaF > kSigmaFCap) {
    n.sigmaF = kSigmaFCap;
    n.rule = NodeRule::Capped;
  }
  const double mur = 1.0 + n.chi;
  const double l2 = (g.separation + g.height) * (g.separation + g.height);
  n.z = n.sigmaF * mur * l2;
  if (n.z < kFloor * mur) {
    n.z = kFloor * mur;
    n.rule = NodeRule::Floored;
  }
  return n;
}

// Runs task(k) for every listed column; the generator runs them in parallel.
using ColumnRunner = std::function<void(const std::vector<int>& columns, const std::function<void(int)>& task)>;

inline void runSerially(const std::vector<int>& columns, const std::function<void(int)>& task) {
  for (int k : columns) task(k);
}

struct Calibration {
  Node node;
  double before;
  double after;
};

struct CheckOutcome {
  double modelMilli;  // with the model tables
  double fixedMilli;  // after the fixed nodes are set
  double finalMilli;  // after the calibration
};

struct GeneratedSet {
  std::array<double, kAxisSize> x{};
  std::array<double, kAxisSize> y{};
  std::vector<double> z;               // the table; NaN where no node was asked for
  std::vector<NodeModel> nodes;        // the model of each computed node
  std::vector<std::uint8_t> computed;  // 1 where the model was evaluated
  std::vector<Calibration> calibration;
  std::vector<CheckOutcome> checks;
};

// Constants of the export's lookup for a geometry.
struct LookupConstants {
  double l1;
  double l2;
  double l3;
};

inline LookupConstants lookupConstants(const Geometry& g) {
  LookupConstants c{};
  AltitudeC(g.height / g.separation, c.l1, static_cast<std::int16_t>(g.type));
  c.l2 = (g.separation + g.height) * (g.separation + g.height);
  const double r = g.height / g.separation;
  c.l3 = g.type == 21 ? 1.0 : std::pow(4.0 * r * r + 1.0, 1.5);
  return c;
}

// The relative permeability the export derives from a first in-phase reading.
inline double exportPermeability(const Geometry& g, float inPhase) {
  double chi = 0.0;
  suscep(static_cast<double>(inPhase), g.height, g.separation, chi, static_cast<std::int16_t>(g.type));
  if (chi < static_cast<double>(1e-10f)) chi = static_cast<double>(1e-10f);
  return chi + 1.0;
}

// The conductivity (S/m) the export computes for a check's readings from the grid z.
inline double exportConductivity(const GeneratedSet& s, const Geometry& g, const CheckConductivity& w,
                                 const std::vector<double>& z) {
  const LookupConstants c = lookupConstants(g);
  const double frequency = kCheckFrequency;
  double sigma = 0.0;
  TLOOKUPS(&w.inPhase, &w.quadrature, &frequency, 1, c.l1, c.l2, c.l3, kAxis, kAxis, s.x.data(), s.y.data(), z.data(),
           exportPermeability(g, w.inPhase), &sigma);
  return sigma;
}

struct Sensitivity {
  Node node;
  double dSigma;  // d conductivity / d z at the node
};

// The nodes a check's lookup interpolates, found by probing every node through the
// export's own interpolation (it is linear in the grid).
inline std::vector<Sensitivity> checkSensitivities(const GeneratedSet& s, const Geometry& g,
                                                   const CheckConductivity& w) {
  const LookupConstants c = lookupConstants(g);
  const double x = std::clamp(static_cast<double>(w.inPhase) * c.l3, s.x.front(), s.x.back());
  const double y = std::clamp(static_cast<double>(w.quadrature) * c.l3, s.y.front(), s.y.back());
  const double scale = c.l1 / (kCheckFrequency * exportPermeability(g, w.inPhase) * c.l2);
  std::vector<double> unit(kGridSize, 0.0);
  std::vector<Sensitivity> out;
  for (int j = 0; j < kAxis; ++j) {
    for (int k = 0; k < kAxis; ++k) {
      const std::size_t at = gridIndex({j, k});
      unit[at] = 1.0;
      double weight = 0.0;
      QIP2(kAxis, kAxis, s.x.data(), s.y.data(), unit.data(), x, y, weight);
      unit[at] = 0.0;
      if (weight != 0.0) out.push_back({{j, k}, weight * scale});
    }
  }
  return out;
}

// Solves a small dense system a x = b by Gaussian elimination with partial pivoting.
inline std::vector<double> solveDense(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r) {
      if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
    }
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (std::size_t r = col + 1; r < n; ++r) {
      const double f = a[r][col] / a[col][col];
      for (std::size_t c = col; c < n; ++c) a[r][c] -= f * a[col][c];
      b[r] -= f * b[col];
    }
  }
  std::vector<double> x(n, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    double sum = b[i];
    for (std::size_t c = i + 1; c < n; ++c) sum -= a[i][c] * x[c];
    x[i] = sum / a[i][i];
  }
  return x;
}

// Generates a table set: the model at every node asked for (and at every node the checks
// interpolate), the fixed nodes set, then the calibration. wanted holds
// one flag per grid node; an empty vector asks for all of them. Nodes not asked for are NaN.
inline std::optional<GeneratedSet> generateSet(const SetDefinition& d, std::vector<bool> wanted,
                                               const ColumnRunner& run = runSerially) {
  GeneratedSet s;
  s.x = inPhaseAxis(d);
  s.y = quadratureAxis(d);
  if (wanted.empty()) wanted.assign(kGridSize, true);
  std::vector<std::vector<Sensitivity>> stencils;
  for (const CheckConductivity& w : d.checks) {
    stencils.push_back(checkSensitivities(s, d.geometry, w));
    for (const Sensitivity& n : stencils.back()) wanted[gridIndex(n.node)] = true;
  }

  // The model, column by column: a column shares one susceptibility and so one scan curve.
  const HalfSpaceModel model(d.geometry);
  const LookupConstants c = lookupConstants(d.geometry);
  s.nodes.assign(kGridSize, NodeModel{});
  s.computed.assign(kGridSize, 0);
  std::vector<int> columns;
  for (int k = 0; k < kAxis; ++k) {
    for (int j = 0; j < kAxis; ++j) {
      if (wanted[gridIndex({j, k})]) {
        columns.push_back(k);
        break;
      }
    }
  }
  run(columns, [&](int k) {
    const double inPhase = s.x[static_cast<std::size_t>(k)] / c.l3;
    const ScanCurve curve = scanCurve(model, nodeSusceptibility(d.geometry, inPhase));
    for (int j = 0; j < kAxis; ++j) {
      const std::size_t at = gridIndex({j, k});
      if (!wanted[at]) continue;
      s.nodes[at] = modelNode(model, curve, inPhase, s.y[static_cast<std::size_t>(j)] / c.l3);
      s.computed[at] = 1;
    }
  });
  s.z.assign(kGridSize, std::nan(""));
  for (std::size_t i = 0; i < kGridSize; ++i) {
    if (s.computed[i] != 0) s.z[i] = s.nodes[i].z;
  }
  for (const CheckConductivity& w : d.checks)
    s.checks.push_back({exportConductivity(s, d.geometry, w, s.z) * 1000.0, 0, 0});

  for (const ReferenceValue& r : d.fixedNodes) s.z[gridIndex(r.node)] = r.z;

  // Each calibration node must belong to its own check's stencil only, and must not
  // be a reference value.
  const std::size_t n = d.checks.size();
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  std::vector<double> b(n, 0.0);
  for (std::size_t w = 0; w < n; ++w) {
    const Node node = d.checks[w].calibrationNode;
    for (const ReferenceValue& r : d.fixedNodes) {
      if (r.node == node) return std::nullopt;
    }
    for (std::size_t other = 0; other < n; ++other) {
      for (const Sensitivity& sens : stencils[other]) {
        if (sens.node == node && other != w) return std::nullopt;
      }
    }
  }
  for (std::size_t w = 0; w < n; ++w) {
    const double sigma = exportConductivity(s, d.geometry, d.checks[w], s.z);
    s.checks[w].fixedMilli = sigma * 1000.0;
    b[w] = d.checks[w].conductivityMilli / 1000.0 - sigma;
    for (std::size_t u = 0; u < n; ++u) {
      for (const Sensitivity& sens : stencils[w]) {
        if (sens.node == d.checks[u].calibrationNode) a[w][u] = sens.dSigma;
      }
    }
  }
  for (std::size_t w = 0; w < n; ++w) {
    if (a[w][w] == 0.0) return std::nullopt;
  }
  const std::vector<double> delta = solveDense(a, b);
  for (std::size_t w = 0; w < n; ++w) {
    const std::size_t at = gridIndex(d.checks[w].calibrationNode);
    s.calibration.push_back({d.checks[w].calibrationNode, s.z[at], s.z[at] + delta[w]});
    s.z[at] += delta[w];
  }
  for (std::size_t w = 0; w < n; ++w) {
    s.checks[w].finalMilli = exportConductivity(s, d.geometry, d.checks[w], s.z) * 1000.0;
  }
  return s;
}

}  // namespace pelto::tacgen
