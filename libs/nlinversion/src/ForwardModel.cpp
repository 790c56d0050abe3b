#include "nlinversion/ForwardModel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "HankelFilter.h"
#include "bitmath/BitMath.h"

// The per-frequency kernel runs a few hundred complex square roots and exponentials per
// call; with function multi-versioning it also gets an AVX2 build, chosen at load time on
// processors that have it. Wider vectors only: the clone does the same roundings as the plain
// build (no FMA, no contraction), so the results do not depend on the processor.
// Not under ThreadSanitizer: the loader calls the clones' resolver before the sanitizer's
// runtime is up, and the instrumented resolver crashes.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define NLINV_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NLINV_KERNEL_CLONES
#endif

namespace nlinv {

namespace {

using detail::FilterPoint;
using detail::kMaxFilterPoints;

// exp(-40) = 4e-18: below that E_i is taken as 0 (the layer's bottom is out of reach).
constexpr double kExpCut = 40.0;

// Usable input ranges: wide enough for any ground and instrument, narrow enough that no
// intermediate value can overflow.
constexpr double kMinResistivityUsable = 1.0e-8, kMaxResistivityUsable = 1.0e15;
constexpr double kMinPermeabilityUsable = 1.0e-3, kMaxPermeabilityUsable = 1.0e3;
constexpr double kMaxThicknessUsable = 1.0e6;
constexpr double kMaxFrequencyUsable = 1.0e8;
constexpr double kMaxLengthUsable = 1.0e4;

bool inRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// exp(x + iy) for -40 <= x <= 0 and |y| <= 40, as exp(z/64)^64: Taylor polynomials (Estrin
// scheme) of exp, sin and cos on |x/64|, |y/64| <= 0.625, then six complex squarings. Relative
// error below 1e-13; branch-free, so the loops that call it vectorise.
inline void expSmall(double x, double y, double& re, double& im) {
  const double a = x * (1.0 / 64.0), b = y * (1.0 / 64.0);
  const double a2 = a * a, a4 = a2 * a2, a8 = a4 * a4;
  // exp(a) = sum_{k=0..16} a^k / k!
  const double e01 = 1.0 + a, e23 = 0.5 + a * (1.0 / 6.0), e45 = 1.0 / 24.0 + a * (1.0 / 120.0),
               e67 = 1.0 / 720.0 + a * (1.0 / 5040.0), e89 = 1.0 / 40320.0 + a * (1.0 / 362880.0),
               e1011 = 1.0 / 3628800.0 + a * (1.0 / 39916800.0), e1213 = 1.0 / 479001600.0 + a * (1.0 / 6227020800.0),
               e1415 = 1.0 / 87178291200.0 + a * (1.0 / 1307674368000.0);
  const double e03 = e01 + a2 * e23, e47 = e45 + a2 * e67, e811 = e89 + a2 * e1011, e1215 = e1213 + a2 * e1415;
  const double p = (e03 + a4 * e47) + a8 * ((e811 + a4 * e1215) + a8 * (1.0 / 20922789888000.0));
  const double b2 = b * b, b4 = b2 * b2, b8 = b4 * b4;
  // sin(b) = b sum_{k=0..7} (-b^2)^k / (2k+1)!
  const double s01 = 1.0 - b2 * (1.0 / 6.0), s23 = 1.0 / 120.0 - b2 * (1.0 / 5040.0),
               s45 = 1.0 / 362880.0 - b2 * (1.0 / 39916800.0), s67 = 1.0 / 6227020800.0 - b2 * (1.0 / 1307674368000.0);
  const double s = b * ((s01 + b4 * s23) + b8 * (s45 + b4 * s67));
  // cos(b) = sum_{k=0..8} (-b^2)^k / (2k)!
  const double c01 = 1.0 - b2 * 0.5, c23 = 1.0 / 24.0 - b2 * (1.0 / 720.0),
               c45 = 1.0 / 40320.0 - b2 * (1.0 / 3628800.0), c67 = 1.0 / 479001600.0 - b2 * (1.0 / 87178291200.0);
  const double c = (c01 + b4 * c23) + b8 * ((c45 + b4 * c67) + b8 * (1.0 / 20922789888000.0));
  // Six squarings, written out so that the calling loops stay free of control flow.
  const double r1 = p * c, i1 = p * s;
  const double r2 = r1 * r1 - i1 * i1, i2 = 2.0 * r1 * i1;
  const double r3 = r2 * r2 - i2 * i2, i3 = 2.0 * r2 * i2;
  const double r4 = r3 * r3 - i3 * i3, i4 = 2.0 * r3 * i3;
  const double r5 = r4 * r4 - i4 * i4, i5 = 2.0 * r4 * i4;
  const double r6 = r5 * r5 - i5 * i5, i6 = 2.0 * r5 * i5;
  re = r6 * r6 - i6 * i6;
  im = 2.0 * r6 * i6;
}

}  // namespace

// Values at every filter point in use. Layer arrays hold, for layer i: u_i, |u_i|^2, E_i,
// 1/D_i, N_i/D_i and Yhat_i (see the recursion in the header).
struct ForwardModel::Workspace {
  std::size_t points = 0;
  std::array<double, kMaxFilterPoints> lambda{}, lambda2{}, gain{};
  struct Layer {
    std::array<double, kMaxFilterPoints> ur, ui, uu, er, ei, dr, di, qr, qi, yr, yi;
  };
  // 1/(l + Yhat_0) at every point.
  struct Surface {
    std::array<double, kMaxFilterPoints> br, bi;
  };
  // The values of every frequency of the last call, which the reverse pass of derivatives()
  // reads: layer i of frequency k at k * layers + i. Left uninitialised (each call writes what
  // it reads), so that only the memory a call uses is ever touched.
  std::unique_ptr<Layer[]> layer{new Layer[kMaxFrequencies * kMaxLayers]};
  std::unique_ptr<Surface[]> surface{new Surface[kMaxFrequencies]};
  // The derivative of the response with respect to the current Yhat; per-point contributions
  // before they are summed.
  std::array<double, kMaxFilterPoints> ar, ai, cr, ci, tr, ti, mr, mi;
  // The last call: its earth, w mu0 mu_i / rho_i per frequency and layer, its frequency count;
  // 0 frequencies when there is none to take derivatives of.
  Earth earth;
  std::array<std::array<double, kMaxLayers>, kMaxFrequencies> alpha;
  std::size_t frequencies = 0;
};

namespace {

using Workspace = ForwardModel::Workspace;

double sum(const double* v, std::size_t n) {
  double s = 0.0;
  for (std::size_t j = 0; j < n; ++j) s += v[j];
  return s;
}

// Response at frequency number freq of the call, keeping its values for reversePass.
// alpha[i] = w mu0 mu_i / rho_i.
NLINV_KERNEL_CLONES void forwardPass(Workspace& w, std::size_t freq, int layers, const double* alpha, const double* mu,
                                     const double* thickness, Response& out) {
  const std::size_t m = w.points;
  const auto last = static_cast<std::size_t>(layers - 1);
  Workspace::Layer* const layer = w.layer.get() + freq * static_cast<std::size_t>(layers);
  Workspace::Surface& surface = w.surface[freq];

  // u_i = sqrt(l^2 + i alpha_i): with r = |u_i^2|, Re u = sqrt((r + l^2)/2), Im u = alpha/(2 Re u).
  for (std::size_t i = 0; i <= last; ++i) {
    Workspace::Layer& L = layer[i];
    const double a = alpha[i];
    for (std::size_t j = 0; j < m; ++j) {
      const double x = w.lambda2[j];
      const double r = std::sqrt(x * x + a * a);
      const double t = std::sqrt(0.5 * (r + x));
      L.ur[j] = t;
      L.ui[j] = 0.5 * a / t;
      L.uu[j] = r;
    }
  }

  {
    Workspace::Layer& B = layer[last];
    const double inv = 1.0 / mu[last];
    for (std::size_t j = 0; j < m; ++j) {
      B.yr[j] = B.ur[j] * inv;
      B.yi[j] = B.ui[j] * inv;
    }
  }

  for (std::size_t i = last; i-- > 0;) {
    Workspace::Layer& L = layer[i];
    const Workspace::Layer& below = layer[i + 1];
    const double c = -2.0 * thickness[i];
    for (std::size_t j = 0; j < m; ++j) {
      const double x = c * L.ur[j];
      const double keep = x >= -kExpCut ? 1.0 : 0.0;
      double re, im;
      expSmall(std::max(x, -kExpCut), std::clamp(c * L.ui[j], -kExpCut, kExpCut), re, im);
      L.er[j] = keep * re;
      L.ei[j] = keep * im;
    }
    const double inv = 1.0 / mu[i];
    for (std::size_t j = 0; j < m; ++j) {
      const double Yr = L.ur[j] * inv, Yi = L.ui[j] * inv;
      const double Pr = below.yr[j], Pi = below.yi[j];
      const double opr = 1.0 + L.er[j], opi = L.ei[j];
      const double omr = 1.0 - L.er[j], omi = -L.ei[j];
      // N = P (1 + E) + Y (1 - E), D = Y (1 + E) + P (1 - E)
      const double Nr = Pr * opr - Pi * opi + Yr * omr - Yi * omi;
      const double Ni = Pr * opi + Pi * opr + Yr * omi + Yi * omr;
      const double Dr = Yr * opr - Yi * opi + Pr * omr - Pi * omi;
      const double Di = Yr * opi + Yi * opr + Pr * omi + Pi * omr;
      const double n2 = 1.0 / (Dr * Dr + Di * Di);
      const double idr = Dr * n2, idi = -Di * n2;
      const double qr = Nr * idr - Ni * idi, qi = Nr * idi + Ni * idr;
      L.dr[j] = idr;
      L.di[j] = idi;
      L.qr[j] = qr;
      L.qi[j] = qi;
      L.yr[j] = Yr * qr - Yi * qi;
      L.yi[j] = Yr * qi + Yi * qr;
    }
  }

  // rTE = (l - Yhat_0) / (l + Yhat_0), summed with the filter gains.
  const Workspace::Layer& top = layer[0];
  for (std::size_t j = 0; j < m; ++j) {
    const double l = w.lambda[j];
    const double Br = l + top.yr[j], Bi = top.yi[j];
    const double n2 = 1.0 / (Br * Br + Bi * Bi);
    const double ibr = Br * n2, ibi = -Bi * n2;
    const double Ar = l - top.yr[j], Ai = -top.yi[j];
    surface.br[j] = ibr;
    surface.bi[j] = ibi;
    w.cr[j] = w.gain[j] * (Ar * ibr - Ai * ibi);
    w.ci[j] = w.gain[j] * (Ar * ibi + Ai * ibr);
  }
  out.inPhase = sum(w.cr.data(), m);
  out.quadrature = sum(w.ci.data(), m);
}

// Derivatives of the response at frequency number freq, from the values forwardPass kept;
// those with respect to the permeabilities only with kPermeability (they add about a fifth).
template <bool kPermeability>
[[gnu::always_inline]] inline void reverseBody(Workspace& w, std::size_t freq, int layers, const double* alpha,
                                               const double* mu, const double* thickness, ResponseDerivatives* d) {
  const std::size_t m = w.points;
  const auto last = static_cast<std::size_t>(layers - 1);
  const Workspace::Layer* const layer = w.layer.get() + freq * static_cast<std::size_t>(layers);
  const Workspace::Surface& surface = w.surface[freq];

  // Reverse pass: a = d response / d Yhat_i, starting from d rTE / d Yhat_0 = -2 l / (l + Yhat_0)^2.
  for (std::size_t j = 0; j < m; ++j) {
    const double s2r = surface.br[j] * surface.br[j] - surface.bi[j] * surface.bi[j],
                 s2i = 2.0 * surface.br[j] * surface.bi[j];
    const double f = -2.0 * w.lambda[j] * w.gain[j];
    w.ar[j] = f * s2r;
    w.ai[j] = f * s2i;
  }
  for (std::size_t i = 0; i < last; ++i) {
    const Workspace::Layer& L = layer[i];
    const Workspace::Layer& below = layer[i + 1];
    const double inv = 1.0 / mu[i];
    const double t = thickness[i];
    const double half = 0.5 * alpha[i];
    for (std::size_t j = 0; j < m; ++j) {
      const double ur = L.ur[j], ui = L.ui[j];
      const double Yr = ur * inv, Yi = ui * inv;
      const double Pr = below.yr[j], Pi = below.yi[j];
      const double Er = L.er[j], Ei = L.ei[j];
      const double id2r = L.dr[j] * L.dr[j] - L.di[j] * L.di[j], id2i = 2.0 * L.dr[j] * L.di[j];
      // d Yhat_i / d Y = N/D - 4 E Y P / D^2
      const double EYr = Er * Yr - Ei * Yi, EYi = Er * Yi + Ei * Yr;
      const double EYPr = EYr * Pr - EYi * Pi, EYPi = EYr * Pi + EYi * Pr;
      const double gYr = L.qr[j] - 4.0 * (EYPr * id2r - EYPi * id2i);
      const double gYi = L.qi[j] - 4.0 * (EYPr * id2i + EYPi * id2r);
      // d Yhat_i / d E = 2 Y (P^2 - Y^2) / D^2
      const double PYr = Pr * Pr - Pi * Pi - (Yr * Yr - Yi * Yi), PYi = 2.0 * (Pr * Pi - Yr * Yi);
      const double YPYr = Yr * PYr - Yi * PYi, YPYi = Yr * PYi + Yi * PYr;
      const double gEr = 2.0 * (YPYr * id2r - YPYi * id2i), gEi = 2.0 * (YPYr * id2i + YPYi * id2r);
      // d Yhat_i / d Yhat_{i+1} = 4 E Y^2 / D^2
      const double EY2r = EYr * Yr - EYi * Yi, EY2i = EYr * Yi + EYi * Yr;
      const double gPr = 4.0 * (EY2r * id2r - EY2i * id2i), gPi = 4.0 * (EY2r * id2i + EY2i * id2r);
      // d E / d u = -2 t E; d Yhat_i / d u = gY / mu + gE (-2 t E)
      const double gEEr = gEr * Er - gEi * Ei, gEEi = gEr * Ei + gEi * Er;
      const double gur = gYr * inv - 2.0 * t * gEEr, gui = gYi * inv - 2.0 * t * gEEi;
      // d u / d ln rho = -i alpha / (2 u) = -i alpha conj(u) / (2 |u|^2)
      const double k = half / L.uu[j];
      const double dur = -k * ui, dui = -k * ur;
      const double ar = w.ar[j], ai = w.ai[j];
      const double xr = gur * dur - gui * dui, xi = gur * dui + gui * dur;
      w.cr[j] = ar * xr - ai * xi;
      w.ci[j] = ar * xi + ai * xr;
      if constexpr (kPermeability) {
        // d u / d ln mu = -d u / d ln rho and d Y / d ln mu = (d u / d ln mu) / mu - Y, so
        // d Yhat_i / d ln mu = -(d Yhat_i / d ln rho) - gY Y.
        const double gyr = gYr * Yr - gYi * Yi, gyi = gYr * Yi + gYi * Yr;
        w.mr[j] = -w.cr[j] - (ar * gyr - ai * gyi);
        w.mi[j] = -w.ci[j] - (ar * gyi + ai * gyr);
      }
      // d E / d ln t = -2 u t E
      const double uEr = ur * Er - ui * Ei, uEi = ur * Ei + ui * Er;
      const double zr = -2.0 * t * (gEr * uEr - gEi * uEi), zi = -2.0 * t * (gEr * uEi + gEi * uEr);
      w.tr[j] = ar * zr - ai * zi;
      w.ti[j] = ar * zi + ai * zr;
      w.ar[j] = ar * gPr - ai * gPi;
      w.ai[j] = ar * gPi + ai * gPr;
    }
    d->resistivity[i] = {sum(w.cr.data(), m), sum(w.ci.data(), m)};
    d->thickness[i] = {sum(w.tr.data(), m), sum(w.ti.data(), m)};
    if constexpr (kPermeability) d->permeability[i] = {sum(w.mr.data(), m), sum(w.mi.data(), m)};
  }
  {
    const Workspace::Layer& B = layer[last];
    const double inv = 1.0 / mu[last];
    const double half = 0.5 * alpha[last];
    for (std::size_t j = 0; j < m; ++j) {
      const double k = half / B.uu[j] * inv;
      const double dur = -k * B.ui[j], dui = -k * B.ur[j];
      const double ar = w.ar[j], ai = w.ai[j];
      w.cr[j] = ar * dur - ai * dui;
      w.ci[j] = ar * dui + ai * dur;
      if constexpr (kPermeability) {
        // Yhat = Y: d Y / d ln mu = -(d Y / d ln rho) - Y.
        w.mr[j] = -w.cr[j] - (ar * B.yr[j] - ai * B.yi[j]);
        w.mi[j] = -w.ci[j] - (ar * B.yi[j] + ai * B.yr[j]);
      }
    }
    d->resistivity[last] = {sum(w.cr.data(), m), sum(w.ci.data(), m)};
    d->thickness[last] = {};
    if constexpr (kPermeability) d->permeability[last] = {sum(w.mr.data(), m), sum(w.mi.data(), m)};
  }
}

NLINV_KERNEL_CLONES void reversePass(Workspace& w, std::size_t freq, int layers, const double* alpha, const double* mu,
                                     const double* thickness, ResponseDerivatives* d) {
  reverseBody<false>(w, freq, layers, alpha, mu, thickness, d);
}

NLINV_KERNEL_CLONES void reversePassWithPermeability(Workspace& w, std::size_t freq, int layers, const double* alpha,
                                                     const double* mu, const double* thickness,
                                                     ResponseDerivatives* d) {
  reverseBody<true>(w, freq, layers, alpha, mu, thickness, d);
}

void reverse(Workspace& w, std::size_t freq, int layers, const double* alpha, const double* mu, const double* thickness,
             ResponseDerivatives* d, bool permeability) {
  if (permeability)
    reversePassWithPermeability(w, freq, layers, alpha, mu, thickness, d);
  else
    reversePass(w, freq, layers, alpha, mu, thickness, d);
}

}  // namespace

bool isUsable(const Geometry& geometry) {
  return (geometry.coil == Coil::HorizontalCoplanar || geometry.coil == Coil::VerticalCoplanar) &&
         std::isfinite(geometry.separation) && geometry.separation > 0.0 && geometry.separation <= kMaxLengthUsable &&
         inRange(geometry.height, 0.0, kMaxLengthUsable);
}

bool isUsable(const Earth& earth) {
  if (earth.layers < 1 || earth.layers > kMaxLayers) return false;
  const auto n = static_cast<std::size_t>(earth.layers);
  for (std::size_t i = 0; i < n; ++i) {
    if (!inRange(earth.resistivity[i], kMinResistivityUsable, kMaxResistivityUsable)) return false;
    if (!inRange(earth.permeability[i], kMinPermeabilityUsable, kMaxPermeabilityUsable)) return false;
    if (i + 1 < n &&
        !(std::isfinite(earth.thickness[i]) && earth.thickness[i] > 0.0 && earth.thickness[i] <= kMaxThicknessUsable))
      return false;
  }
  return true;
}

ForwardModel::ForwardModel(const Geometry& geometry, double truncationPpm)
    : work_(std::make_unique<Workspace>()),
      truncationPpm_(std::isfinite(truncationPpm) && truncationPpm > 0.0 ? truncationPpm : 0.0) {
  setGeometry(geometry);
}

ForwardModel::~ForwardModel() = default;
ForwardModel::ForwardModel(ForwardModel&&) noexcept = default;
ForwardModel& ForwardModel::operator=(ForwardModel&&) noexcept = default;

bool ForwardModel::setGeometry(const Geometry& geometry) {
  geometry_ = geometry;
  usable_ = work_ != nullptr && isUsable(geometry);
  if (work_ != nullptr) work_->frequencies = 0;
  if (!usable_) return false;

  const bool j0 = geometry.coil == Coil::HorizontalCoplanar;
  const std::span<const FilterPoint> filter = j0 ? detail::kHankelJ0 : detail::kHankelJ1;
  const double s = geometry.separation;
  const double decay = 2.0 * geometry.height / s;
  // With b = l s: response (ppm) = sum_j gain_j rTE(b_j / s), gain_j = -1e6 w_j b_j^n exp(-2 b_j h / s),
  // n = 2 for J0 (s^3 l^2 / s) and 1 for J1 (s^2 l / s).
  std::array<double, kMaxFilterPoints> gain{};
  for (std::size_t j = 0; j < filter.size(); ++j) {
    const double b = filter[j].base;
    gain[j] = -1.0e6 * filter[j].weight * (j0 ? b * b : b) * bitmath::exp(-decay * b);
  }
  // Drop points from either end, the smaller bound first, while the dropped bounds
  // (|rTE| <= 1) add up to no more than the truncation bound.
  std::size_t lo = 0, hi = filter.size();
  double dropped = 0.0;
  while (hi - lo > 1) {
    const double a = std::abs(gain[lo]), b = std::abs(gain[hi - 1]);
    const double next = std::min(a, b);
    if (dropped + next > truncationPpm_) break;
    dropped += next;
    if (a <= b)
      ++lo;
    else
      --hi;
  }
  Workspace& w = *work_;
  w.points = hi - lo;
  for (std::size_t j = lo; j < hi; ++j) {
    const double l = filter[j].base / s;
    w.lambda[j - lo] = l;
    w.lambda2[j - lo] = l * l;
    w.gain[j - lo] = gain[j];
  }
  return true;
}

const Geometry& ForwardModel::geometry() const { return geometry_; }
bool ForwardModel::usable() const { return usable_; }
int ForwardModel::filterPoints() const { return usable_ ? static_cast<int>(work_->points) : 0; }

bool ForwardModel::responses(const Earth& earth, std::span<const double> frequencies, std::span<Response> out) {
  return compute(earth, frequencies, out, nullptr, false);
}

bool ForwardModel::responses(const Earth& earth, std::span<const double> frequencies, std::span<Response> out,
                             std::span<ResponseDerivatives> derivatives, bool permeability) {
  if (derivatives.size() < frequencies.size()) return false;
  return compute(earth, frequencies, out, derivatives.data(), permeability);
}

bool ForwardModel::derivatives(std::span<ResponseDerivatives> out, bool permeability) {
  Workspace& w = *work_;
  if (!usable_ || w.frequencies == 0 || out.size() < w.frequencies) return false;
  for (std::size_t k = 0; k < w.frequencies; ++k)
    reverse(w, k, w.earth.layers, w.alpha[k].data(), w.earth.permeability.data(), w.earth.thickness.data(), &out[k],
            permeability);
  return true;
}

bool ForwardModel::compute(const Earth& earth, std::span<const double> frequencies, std::span<Response> out,
                           ResponseDerivatives* derivatives, bool permeability) {
  if (!usable_ || !isUsable(earth) || frequencies.size() > static_cast<std::size_t>(kMaxFrequencies) ||
      out.size() < frequencies.size())
    return false;
  for (const double f : frequencies)
    if (!(std::isfinite(f) && f > 0.0 && f <= kMaxFrequencyUsable)) return false;

  Workspace& w = *work_;
  w.earth = earth;
  w.frequencies = frequencies.size();
  const auto n = static_cast<std::size_t>(earth.layers);
  std::array<double, kMaxLayers> conductivityTerm{};
  for (std::size_t i = 0; i < n; ++i) conductivityTerm[i] = kMu0 * earth.permeability[i] / earth.resistivity[i];
  for (std::size_t k = 0; k < frequencies.size(); ++k) {
    const double omega = 2.0 * std::numbers::pi * frequencies[k];
    std::array<double, kMaxLayers>& alpha = w.alpha[k];
    for (std::size_t i = 0; i < n; ++i) alpha[i] = omega * conductivityTerm[i];
    forwardPass(w, k, earth.layers, alpha.data(), earth.permeability.data(), earth.thickness.data(), out[k]);
    if (derivatives != nullptr)
      reverse(w, k, earth.layers, alpha.data(), earth.permeability.data(), earth.thickness.data(), derivatives + k,
              permeability);
  }
  return true;
}

}  // namespace nlinv
