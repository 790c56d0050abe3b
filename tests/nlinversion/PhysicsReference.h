#pragma once
// Independent references for the layered-earth forward model: the closed-form half-space on
// the ground, a slow quadrature of the Hankel integrals, McNeill's low-induction cumulative
// response, and the resolution analysis (singular values of the weighted Jacobian) that the
// inversion tests judge recovered parameters by.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "nlinversion/ForwardModel.h"

namespace nlinv::test {

using Complex = std::complex<double>;

// Secondary field in ppm for a uniform ground of resistivity rho with both coils on it
// (h = 0), time factor exp(+i w t), gamma = sqrt(i w mu0 / rho), x = gamma s:
//   horizontal coplanar: 2/x^2 (9 - (9 + 9x + 4x^2 + x^3) e^-x) - 1
//   vertical coplanar:   2 (1 - 3/x^2 + (3 + 3x + x^2) e^-x / x^2) - 1
// (Wait 1982, Geo-electromagnetism; McNeill 1980, Technical Note TN-6).
inline Complex closedFormOnGround(Coil coil, double separation, double frequency, double rho) {
  const Complex x = std::sqrt(Complex(0.0, 2.0 * std::numbers::pi * frequency * kMu0 / rho)) * separation;
  const Complex e = std::exp(-x);
  const Complex x2 = x * x;
  if (coil == Coil::HorizontalCoplanar) return (2.0 / x2 * (9.0 - (9.0 + 9.0 * x + 4.0 * x2 + x2 * x) * e) - 1.0) * 1e6;
  return (2.0 * (1.0 - 3.0 / x2 + (3.0 + 3.0 * x + x2) * e / x2) - 1.0) * 1e6;
}

// TE reflection coefficient by the tanh form of the admittance recursion, with std::complex.
inline Complex reflection(const Earth& earth, double lambda, double omega) {
  const auto n = static_cast<std::size_t>(earth.layers);
  auto u = [&](std::size_t i) {
    return std::sqrt(Complex(lambda * lambda, omega * kMu0 * earth.permeability[i] / earth.resistivity[i]));
  };
  Complex yHat = u(n - 1) / earth.permeability[n - 1];
  for (std::size_t i = n - 1; i-- > 0;) {
    const Complex ui = u(i);
    const Complex y = ui / earth.permeability[i];
    const Complex t = std::tanh(ui * earth.thickness[i]);
    yHat = y * (yHat + y * t) / (y + yHat * t);
  }
  return (lambda - yHat) / (lambda + yHat);
}

// Gauss-Legendre nodes and weights on [-1, 1].
inline void gaussLegendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(static_cast<std::size_t>(n), 0.0);
  w.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
    double dp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-16) break;
    }
    x[static_cast<std::size_t>(i)] = z;
    w[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

// The Hankel integrals of the model by composite 24-point Gauss-Legendre quadrature on
// [0, 45/h], with J0/J1 from std::cyl_bessel_j: panels that halve towards 0 resolve the
// kernel's step near l = sqrt(w mu0 sigma), about 6 panels per Bessel period elsewhere.
inline Complex quadratureResponse(const Geometry& g, const Earth& earth, double frequency) {
  static std::vector<double> x, w;
  if (x.empty()) gaussLegendre(24, x, w);
  const double omega = 2.0 * std::numbers::pi * frequency;
  const double s = g.separation, h = g.height;
  const double top = 45.0 / h;
  const int panels = std::max(60, static_cast<int>(top * s / (2.0 * std::numbers::pi) * 6.0));
  const double width = top / panels;
  double alphaMin = 1e300;
  for (int i = 0; i < earth.layers; ++i)
    alphaMin = std::min(alphaMin, omega * kMu0 * earth.permeability[static_cast<std::size_t>(i)] /
                                      earth.resistivity[static_cast<std::size_t>(i)]);
  std::vector<double> edges{0.0};
  for (double e = 1e-4 * std::min(std::sqrt(alphaMin), 1.0 / s); e < width; e *= 2.0) edges.push_back(e);
  for (int p = 1; p <= panels; ++p) edges.push_back(p * width);
  const bool j0 = g.coil == Coil::HorizontalCoplanar;
  Complex sum = 0.0;
  for (std::size_t p = 0; p + 1 < edges.size(); ++p) {
    const double a = edges[p], d = edges[p + 1] - a;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double l = a + d * (x[i] + 1.0) / 2.0;
      const double kernel = j0 ? l * l * std::cyl_bessel_j(0.0, l * s) : l * std::cyl_bessel_j(1.0, l * s);
      sum += reflection(earth, l, omega) * kernel * std::exp(-2.0 * l * h) * (w[i] * d / 2.0);
    }
  }
  return -(j0 ? s * s * s : s * s) * sum * 1e6;
}

// Low-induction quadrature (ppm) of a layered earth: Q = (w mu0 s^2 / 4) sum_i sigma_i (R(z_i) -
// R(z_{i+1})), z the depth below the coils over s, R = 1/sqrt(4z^2 + 1) for horizontal coplanar
// coils and sqrt(4z^2 + 1) - 2z for vertical coplanar coils (McNeill 1980, TN-6).
inline double lowInductionQuadrature(const Geometry& g, const Earth& earth, double frequency) {
  const double s = g.separation;
  auto R = [&](double depth) {
    if (std::isinf(depth)) return 0.0;
    const double z = depth / s;
    return g.coil == Coil::HorizontalCoplanar ? 1.0 / std::sqrt(4.0 * z * z + 1.0)
                                              : std::sqrt(4.0 * z * z + 1.0) - 2.0 * z;
  };
  double sum = 0.0, top = g.height;
  for (int i = 0; i < earth.layers; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double bottom = i + 1 < earth.layers ? top + earth.thickness[k] : INFINITY;
    sum += (R(top) - R(bottom)) / earth.resistivity[k];
    top = bottom;
  }
  return 2.0 * std::numbers::pi * frequency * kMu0 * s * s / 4.0 * sum * 1e6;
}

// Eigen-decomposition of a symmetric n x n matrix (row-major) by cyclic Jacobi rotations:
// eigenvalues in values, eigenvectors in the columns of vectors.
inline void symmetricEigen(std::vector<double> a, std::size_t n, std::vector<double>& values,
                           std::vector<double>& vectors) {
  vectors.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) vectors[i * n + i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    if (off < 1e-30) break;
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        if (std::abs(a[p * n + q]) < 1e-300) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * a[p * n + q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double vkp = vectors[k * n + p], vkq = vectors[k * n + q];
          vectors[k * n + p] = c * vkp - s * vkq;
          vectors[k * n + q] = s * vkp + c * vkq;
        }
      }
    }
  }
  values.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) values[i] = a[i * n + i];
}

// What the readings of a model can tell about its parameters (the log resistivities of every
// layer, then the log thicknesses): the singular values of the Jacobian of the relative misfit,
// and for each parameter the standard deviation its logarithm would have for a given relative
// noise, sum_i V_pi^2 / s_i^2 (zero singular values count as infinite uncertainty).
struct Resolution {
  std::vector<double> singularValues;  // descending
  std::vector<double> logUncertainty;  // per parameter, for unit relative noise
};

inline Resolution resolve(const Geometry& g, const Earth& earth, std::span<const double> frequencies) {
  ForwardModel fm(g);
  std::vector<Response> out(frequencies.size());
  std::vector<ResponseDerivatives> d(frequencies.size());
  fm.responses(earth, frequencies, out, d);
  const auto layers = static_cast<std::size_t>(earth.layers);
  const std::size_t n = 2 * layers - 1;
  std::vector<double> jac;  // rows of the relative misfit Jacobian
  for (std::size_t k = 0; k < frequencies.size(); ++k) {
    for (int c = 0; c < 2; ++c) {
      const double value = c == 0 ? out[k].inPhase : out[k].quadrature;
      for (std::size_t p = 0; p < n; ++p) {
        const Response& r = p < layers ? d[k].resistivity[p] : d[k].thickness[p - layers];
        jac.push_back((c == 0 ? r.inPhase : r.quadrature) / std::abs(value));
      }
    }
  }
  const std::size_t rows = jac.size() / n;
  std::vector<double> normal(n * n, 0.0);
  for (std::size_t p = 0; p < n; ++p)
    for (std::size_t q = 0; q < n; ++q)
      for (std::size_t r = 0; r < rows; ++r) normal[p * n + q] += jac[r * n + p] * jac[r * n + q];
  std::vector<double> values, vectors;
  symmetricEigen(normal, n, values, vectors);
  Resolution res;
  for (double v : values) res.singularValues.push_back(std::sqrt(std::max(v, 0.0)));
  std::sort(res.singularValues.rbegin(), res.singularValues.rend());
  res.logUncertainty.assign(n, 0.0);
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t i = 0; i < n; ++i) {
      const double v2 = vectors[p * n + i] * vectors[p * n + i];
      if (values[i] > 1e-300)
        res.logUncertainty[p] += v2 / values[i];
      else if (v2 > 1e-12)
        res.logUncertainty[p] = INFINITY;
    }
    res.logUncertainty[p] = std::sqrt(res.logUncertainty[p]);
  }
  return res;
}

}  // namespace nlinv::test
