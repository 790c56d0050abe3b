#pragma once
// Response of a homogeneous, magnetically permeable half-space to a two-coil system above it,
// normalised by the free-space primary field at the receiver (same component), in ppm.
//
// Quasi-static, time factor exp(+iwt). With u = sqrt(l^2 + i w mu0 mur sigma) and
// rTE = (mur l - u) / (mur l + u):
//   type 21, horizontal coplanar coils (vertical dipoles):  -s^3 Int rTE l^2 exp(-2lh) J0(ls) dl
//   type 22, vertical coplanar coils (horizontal dipoles):  -s^2 Int rTE l   exp(-2lh) J1(ls) dl
// The response depends on conductivity and frequency only through their product, so the
// model takes sigma*f (S Hz/m).
//
// The integrals use composite Gauss-Legendre quadrature on [0, 45/h]; exp(-2lh) makes the
// truncation error about exp(-90). Above 0.75/h, 59 uniform panels of 24 nodes give about 120
// nodes per period of the Bessel oscillation. Below it rTE changes on the scale of its branch
// point, |l| = sqrt(w mu0 mur sigma) (3e-6 1/m at sigma*f = 1e-6 S Hz/m, the lower end of
// the generator's scan), so [0, 0.75/h] is split into 24 panels of 12 nodes that halve
// towards 0, the first being [0, 0.75/h 2^-23] (9e-8 1/m at h = 1 m): near the branch point
// each panel is about as wide as its distance from it.
//
// Accuracy, at s = 1.66 m, h = 1 m, for sigma*f in [1e-6, 1e16] S Hz/m and chi in [0, 100],
// against a converged quadrature: I and Q within 2e-12 relative (the rounding of the sums);
// a component below 1e-4 |I + iQ| (Q where it changes sign, near sigma*f = 3e8) within
// 1e-15 |I + iQ|. The layered-earth library's digital filter is within 1e-6 relative over the
// tables' range (1e-8 |I + iQ| for a component below 1e-2 of it) and 1.5e-5 relative at the
// smallest low-induction in-phase readings, so it serves as a check, not as the model.

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace pelto::tacgen {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kMu0 = 4.0e-7 * kPi;

// Nodes and weights of the n-point Gauss-Legendre rule on [-1, 1], by Newton's method on P_n.
struct GaussRule {
  std::vector<double> x;
  std::vector<double> w;
};

inline GaussRule gaussLegendre(int n) {
  GaussRule rule;
  rule.x.assign(static_cast<std::size_t>(n), 0.0);
  rule.w.assign(static_cast<std::size_t>(n), 0.0);
  const int half = (n + 1) / 2;
  for (int i = 0; i < half; ++i) {
    double z = std::cos(kPi * (i + 0.75) / (n + 0.5));
    double dp = 0.0;
    for (int iter = 0; iter < 100; ++iter) {
      double p0 = 1.0;
      double p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double step = p1 / dp;
      z -= step;
      if (std::abs(step) < 1e-16) break;
    }
    // Recompute the derivative at the converged node for the weight.
    double p0 = 1.0;
    double p1 = z;
    for (int k = 2; k <= n; ++k) {
      const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
      p0 = p1;
      p1 = p2;
    }
    dp = n * (z * p1 - p0) / (z * z - 1.0);
    const double weight = 2.0 / ((1.0 - z * z) * dp * dp);
    const auto lo = static_cast<std::size_t>(i);
    const auto hi = static_cast<std::size_t>(n - 1 - i);
    rule.x[lo] = -z;
    rule.x[hi] = z;
    rule.w[lo] = weight;
    rule.w[hi] = weight;
  }
  return rule;
}

struct Geometry {
  int type = 21;             // 21: horizontal coil (vertical dipole), 22: vertical coil
  double separation = 1.66;  // s, m
  double height = 1.0;       // h, m
};

// Geometric factor of the static in-phase response: I = -G * rTE(0) * 1e6.
inline double geometricFactor(const Geometry& g) {
  const double r = (g.height / g.separation) * (g.height / g.separation);
  return g.type == 21 ? (8.0 * r - 1.0) / std::pow(4.0 * r + 1.0, 2.5) : 1.0 / std::pow(4.0 * r + 1.0, 1.5);
}

// Scale between physical ppm and the table axes: 1 for type 21, (R/s)^3 for type 22.
inline double axisScale(const Geometry& g) {
  if (g.type == 21) return 1.0;
  const double r = g.height / g.separation;
  return std::pow(4.0 * r * r + 1.0, 1.5);
}

// Response and its derivatives with respect to ln(sigma f) and chi.
struct Response {
  std::complex<double> value;
  std::complex<double> dLnSigmaF;
  std::complex<double> dChi;
};

class HalfSpaceModel {
public:
  static constexpr int kPanels = 60;  // uniform panels on [0, 45/h], the first of them graded
  static constexpr int kNodesPerPanel = 24;
  static constexpr int kGradedPanels = 24;  // halving panels that replace the first uniform one
  static constexpr int kNodesPerGradedPanel = 12;
  static constexpr double kUpperLimitTimesHeight = 45.0;

  explicit HalfSpaceModel(const Geometry& g) : geometry_(g) {
    const double upper = kUpperLimitTimesHeight / g.height;
    const double width = upper / kPanels;
    // Panel edges: 0, width 2^-23, ..., width / 2, then width, 2 width, ..., upper.
    std::vector<double> edges{0.0};
    for (int p = kGradedPanels - 1; p >= 0; --p) edges.push_back(std::ldexp(width, -p));
    for (int p = 2; p <= kPanels; ++p) edges.push_back(p * width);
    const GaussRule graded = gaussLegendre(kNodesPerGradedPanel);
    const GaussRule uniform = gaussLegendre(kNodesPerPanel);
    const std::size_t nodes = static_cast<std::size_t>(kGradedPanels * kNodesPerGradedPanel) +
                              static_cast<std::size_t>((kPanels - 1) * kNodesPerPanel);
    lambda_.reserve(nodes);
    kernel_.reserve(nodes);
    for (std::size_t p = 0; p + 1 < edges.size(); ++p) {
      const GaussRule& rule = p < static_cast<std::size_t>(kGradedPanels) ? graded : uniform;
      const double mid = 0.5 * (edges[p] + edges[p + 1]);
      const double half = 0.5 * (edges[p + 1] - edges[p]);
      for (std::size_t n = 0; n < rule.x.size(); ++n) {
        const double l = mid + half * rule.x[n];
        const double w = half * rule.w[n];
        const double damping = std::exp(-2.0 * l * g.height);
        const double k = g.type == 21 ? w * l * l * damping * std::cyl_bessel_j(0.0, l * g.separation)
                                      : w * l * damping * std::cyl_bessel_j(1.0, l * g.separation);
        lambda_.push_back(l);
        kernel_.push_back(k);
      }
    }
    const double s = g.separation;
    prefactor_ = g.type == 21 ? -s * s * s * 1e6 : -s * s * 1e6;
  }

  const Geometry& geometry() const { return geometry_; }

  // The kernel integral with rTE = 1 (the static geometric integral), times the prefactor.
  double staticIntegral() const {
    double sum = 0.0;
    for (double k : kernel_) sum += k;
    return prefactor_ * sum;
  }

  // I + iQ in ppm for the product sigma*f (S Hz/m) and susceptibility chi (mur = 1 + chi).
  std::complex<double> response(double sigmaF, double chi) const {
    double re = 0.0;
    double im = 0.0;
    const double mur = 1.0 + chi;
    const double a = 2.0 * kPi * kMu0 * mur * sigmaF;
    const double magnetic = chi * (2.0 + chi);
    const std::size_t n = lambda_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const double l = lambda_[i];
      const Terms t = terms(l, a, mur, magnetic);
      re += kernel_[i] * t.r.real();
      im += kernel_[i] * t.r.imag();
    }
    return {prefactor_ * re, prefactor_ * im};
  }

  Response responseWithDerivatives(double sigmaF, double chi) const {
    std::complex<double> sum;
    std::complex<double> dp;
    std::complex<double> dc;
    const double mur = 1.0 + chi;
    const double a = 2.0 * kPi * kMu0 * mur * sigmaF;
    const double magnetic = chi * (2.0 + chi);
    const std::complex<double> ia(0.0, a);
    for (std::size_t i = 0; i < lambda_.size(); ++i) {
      const double l = lambda_[i];
      const Terms t = terms(l, a, mur, magnetic);
      // d rTE / d ln(sigma f) = -i mur l a / (u D^2); d rTE / d chi = l (2 l^2 + i a) / (u D^2).
      const std::complex<double> uD2 = t.u * t.d2;
      sum += kernel_[i] * t.r;
      dp += kernel_[i] * (-mur * l * ia / uD2);
      dc += kernel_[i] * (l * (2.0 * l * l + ia) / uD2);
    }
    return {prefactor_ * sum, prefactor_ * dp, prefactor_ * dc};
  }

private:
  struct Terms {
    std::complex<double> r;  // rTE
    std::complex<double> u;
    std::complex<double> d2;  // (mur l + u)^2
  };

  // rTE written without cancellation: mur l - u = ((mur^2 - 1) l^2 - i a) / (mur l + u).
  static Terms terms(double l, double a, double mur, double magnetic) {
    const double x = l * l;
    const double modulus = std::sqrt(x * x + a * a);
    const double ur = std::sqrt(0.5 * (modulus + x));
    const double ui = a / (2.0 * ur);
    const double dr = mur * l + ur;
    const double d2r = dr * dr - ui * ui;
    const double d2i = 2.0 * dr * ui;
    const double nr = magnetic * x;
    const double ni = -a;
    const double den = d2r * d2r + d2i * d2i;
    const std::complex<double> r((nr * d2r + ni * d2i) / den, (ni * d2r - nr * d2i) / den);
    return {r, {ur, ui}, {d2r, d2i}};
  }

  Geometry geometry_;
  std::vector<double> lambda_;
  std::vector<double> kernel_;
  double prefactor_ = 0.0;
};

}  // namespace pelto::tacgen
