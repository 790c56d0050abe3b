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
// The integrals use composite Gauss-Legendre quadrature on [0, 45/h]: exp(-2lh) makes the
// truncation error about exp(-90), and 60 panels of 24 nodes give about 120 nodes per period
// of the Bessel oscillation. A digital filter would be faster but is only good to about 1e-6
// relative, which is the size of the smallest table readings.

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
  static constexpr int kPanels = 60;
  static constexpr int kNodesPerPanel = 24;
  static constexpr double kUpperLimitTimesHeight = 45.0;

  explicit HalfSpaceModel(const Geometry& g) : geometry_(g) {
    const GaussRule rule = gaussLegendre(kNodesPerPanel);
    const double upper = kUpperLimitTimesHeight / g.height;
    const double width = upper / kPanels;
    lambda_.reserve(static_cast<std::size_t>(kPanels * kNodesPerPanel));
    kernel_.reserve(lambda_.capacity());
    for (int p = 0; p < kPanels; ++p) {
      const double mid = (p + 0.5) * width;
      for (std::size_t n = 0; n < rule.x.size(); ++n) {
        const double l = mid + 0.5 * width * rule.x[n];
        const double w = 0.5 * width * rule.w[n];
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
