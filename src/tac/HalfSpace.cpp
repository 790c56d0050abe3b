#include "tac/HalfSpace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>

#include "bitmath/BitMath.h"
#include "nlinversion/ForwardModel.h"

namespace pelto {

namespace {

// Node spacings: 24 per decade of B^2 and 12 per factor 2 of mu keep every solved ground's
// response within 1e-6 of the reading (of |I| + Q; within 1e-7 below B^2 = 0.01), below what
// a single-precision reading resolves. 16 per decade left 5e-6 near the fold of horizontal
// coils on the ground, 8 per octave 1.4e-7 in the static in-phase.
constexpr int kNodesPerDecade = 24;
constexpr int kNodesPerOctave = 12;
// The cross derivative's step in ln mu: its error (step^2 / 6 of the third derivative) and
// rounding (1e-16 / step) both stay below 1e-9 relative.
constexpr double kCrossStep = 1e-3;
// Past its peak, the quadrature of a permeability may fall to this share of the peak before
// the table ends there.
constexpr double kQuadratureFloorShare = 0.2;
// Newton's method: the largest step (in x, in m) and when a step is small enough to be the
// last (after it the error is of the order of its square).
constexpr double kMaxStepX = 1.0;
constexpr double kMaxStepM = 0.25;
constexpr double kLastStepX = 1e-7;
constexpr double kLastStepM = 1e-9;
constexpr int kMaxIterations = 24;
constexpr int kMaxPinnedSteps = 5;
constexpr double kPinMargin = 1e-6;
constexpr double kBoundSlack = 1e-8;

// Cubic Hermite basis on [0, 1] and its derivative: the value at 0 and 1, the slope at 0 and 1.
struct Hermite {
  double v0, v1, s0, s1;
  double dv0, dv1, ds0, ds1;
};

inline Hermite hermite(double u) {
  const double u2 = u * u, u3 = u2 * u;
  return {2.0 * u3 - 3.0 * u2 + 1.0, 3.0 * u2 - 2.0 * u3, u3 - 2.0 * u2 + u,        u3 - u2,
          6.0 * u2 - 6.0 * u,        6.0 * u - 6.0 * u2,  3.0 * u2 - 4.0 * u + 1.0, 3.0 * u2 - 2.0 * u};
}

struct Along {
  double v, dv;
};

// One component along x at a node row: value and slope at the row's two nodes.
inline Along along(const Hermite& h, double f0, double f1, double s0, double s1) {
  return {f0 * h.v0 + f1 * h.v1 + s0 * h.s0 + s1 * h.s1, f0 * h.dv0 + f1 * h.dv1 + s0 * h.ds0 + s1 * h.ds1};
}

}  // namespace

bool HalfSpaceTable::build(std::int16_t type, double separation, double height) {
  nodes_.clear();
  rising_.clear();
  type_ = type;
  separation_ = separation;
  height_ = height;
  nlinv::Geometry geometry;
  geometry.coil = type == 21 ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar;
  geometry.separation = separation;
  geometry.height = height;
  nlinv::ForwardModel model(geometry);
  if ((type != 21 && type != 22) || !model.usable()) return false;

  scale_ = 1.0 / (std::numbers::pi * nlinv::kMu0 * separation * separation);
  const double ln10 = bitmath::log(10.0), ln2 = bitmath::log(2.0);
  dx_ = ln10 / kNodesPerDecade;
  xLow_ = bitmath::log(kMinInduction);
  const int maxNodesX = static_cast<int>((bitmath::log(kMaxInduction) - xLow_) / dx_ + 0.5) + 1;
  dm_ = ln2 / kNodesPerOctave;
  invDx_ = 1.0 / dx_;
  invDm_ = 1.0 / dm_;
  nm_ = 2 * kNodesPerOctave + 1;
  mZero_ = kNodesPerOctave;
  mLow_ = -ln2;
  mHigh_ = ln2;

  nodes_.reserve(static_cast<std::size_t>(maxNodesX * nm_));
  std::vector<double> peak(static_cast<std::size_t>(nm_), 0.0);
  // The Jacobian's determinant along each m row: where it first changes sign the map from
  // ground to reading folds over, and beyond the fold a second ground gives the readings of the
  // first. Each row ends there.
  std::vector<double> lastDet(static_cast<std::size_t>(nm_), 0.0);
  foldX_.assign(static_cast<std::size_t>(nm_), std::numeric_limits<double>::infinity());
  bool risingEnded = false;
  int nx = 0;
  for (int j = 0; j < maxNodesX; ++j) {
    const double x = xLow_ + j * dx_;
    // Any split of sigma f between conductivity and frequency gives the same response; the
    // square root keeps both far inside what the model takes for every separation.
    const double sigmaF = bitmath::exp(x) * scale_;
    const double frequency = std::sqrt(sigmaF);
    const std::array<double, 1> f{frequency};
    std::array<Node, 2 * kNodesPerOctave + 1> column{};
    bool ends = false;
    for (int k = 0; k < nm_; ++k) {
      const double m = (k - mZero_) * dm_;
      nlinv::Earth earth;
      earth.layers = 1;
      earth.resistivity[0] = frequency / sigmaF;
      std::array<nlinv::Response, 1> r{};
      std::array<nlinv::ResponseDerivatives, 1> d{};
      std::array<nlinv::Response, 1> rUp{}, rDown{};
      std::array<nlinv::ResponseDerivatives, 1> dUp{}, dDown{};
      earth.permeability[0] = bitmath::exp(m);
      bool ok = model.responses(earth, f, r, d, true);
      earth.permeability[0] = bitmath::exp(m + kCrossStep);
      ok = ok && model.responses(earth, f, rUp, dUp);
      earth.permeability[0] = bitmath::exp(m - kCrossStep);
      ok = ok && model.responses(earth, f, rDown, dDown);
      if (!ok) {
        nodes_.clear();
        return false;
      }
      // The model's derivatives are by ln rho: d/dx = -d/d ln rho.
      const double q = r[0].quadrature;
      const double ix = -d[0].resistivity[0].inPhase, qx = -d[0].resistivity[0].quadrature;
      const double im = d[0].permeability[0].inPhase, qm = d[0].permeability[0].quadrature;
      const double ixm = -(dUp[0].resistivity[0].inPhase - dDown[0].resistivity[0].inPhase) / (2.0 * kCrossStep);
      const double qxm = -(dUp[0].resistivity[0].quadrature - dDown[0].resistivity[0].quadrature) / (2.0 * kCrossStep);
      auto& peakQ = peak[static_cast<std::size_t>(k)];
      peakQ = std::max(peakQ, q);
      if (!(q > kQuadratureFloorShare * peakQ)) {
        ends = true;
        break;
      }
      column[static_cast<std::size_t>(k)] = {
          r[0].inPhase,    ix * dx_,     im * dm_,     ixm * dx_ * dm_,
          bitmath::log(q), qx / q * dx_, qm / q * dm_, (qxm / q - qx * qm / (q * q)) * dx_ * dm_};
    }
    if (ends) break;
    for (std::size_t k = 0; k < static_cast<std::size_t>(nm_); ++k) {
      const Node& n = column[k];
      const double det = n.ix * n.lm - n.im * n.lx;
      double& before = lastDet[k];
      if (std::isinf(foldX_[k]) && before != 0.0 && (det > 0.0) != (before > 0.0))
        foldX_[k] = x - dx_ * det / (det - before);
      if (det != 0.0) before = det;
    }
    nodes_.insert(nodes_.end(), column.begin(), column.end());
    ++nx;
    const double l0 = column[static_cast<std::size_t>(mZero_)].l;
    if (!risingEnded && (rising_.empty() || l0 > rising_.back()))
      rising_.push_back(l0);
    else
      risingEnded = true;
  }
  nx_ = nx;
  if (nx_ < 2) {
    nodes_.clear();
    rising_.clear();
    return false;
  }
  xHigh_ = xLow_ + (nx_ - 1) * dx_;
  // The in-phase of a non-conducting ground is -G tanh(m / 2) 1e6: its slope at mu = 1 gives G 1e6.
  staticGain_ = -2.0 * nodes_[static_cast<std::size_t>(mZero_)].im / dm_;
  for (double& fold : foldX_) fold = std::min(fold, xHigh_);
  startLimit_ = limitX(0.0) - 0.5 * dx_;
  return true;
}

bool HalfSpaceTable::builtFor(std::int16_t type, double separation, double height) const {
  return built() && type == type_ && separation == separation_ && height == height_;
}

double HalfSpaceTable::maxInduction() const { return built() ? bitmath::exp(xHigh_) : 0.0; }

double HalfSpaceTable::maxInduction(double susceptibility) const {
  if (!built()) return 0.0;
  const double m = bitmath::log(1.0 + std::clamp(susceptibility, kMinSusceptibility, kMaxSusceptibility));
  return bitmath::exp(limitX(m));
}

double HalfSpaceTable::limitX(double m) const {
  const double v = (m - mLow_) * invDm_;
  const int k = std::clamp(static_cast<int>(v), 0, nm_ - 2);
  const double t = std::clamp(v - k, 0.0, 1.0);
  const auto ku = static_cast<std::size_t>(k);
  return foldX_[ku] + t * (foldX_[ku + 1] - foldX_[ku]);
}

HalfSpaceTable::Sample HalfSpaceTable::evaluate(double x, double m) const {
  // Below the table the quadrature grows as sigma f and the in-phase is the static one (to
  // within 0.3 B of the lowest node's, 3e-8): ln Q continues with slope 1, I stays.
  const double below = x < xLow_ ? x - xLow_ : 0.0;
  const double xc = x < xLow_ ? xLow_ : x;
  const double u = (xc - xLow_) * invDx_, v = (m - mLow_) * invDm_;
  const int j = std::clamp(static_cast<int>(u), 0, nx_ - 2);
  const int k = std::clamp(static_cast<int>(v), 0, nm_ - 2);
  const double s = u - j, t = v - k;
  const Hermite hs = hermite(s), ht = hermite(t);
  const auto at = [this](int jj, int kk) -> const Node& { return nodes_[static_cast<std::size_t>(jj * nm_ + kk)]; };
  const Node& n00 = at(j, k);
  const Node& n10 = at(j + 1, k);
  const Node& n01 = at(j, k + 1);
  const Node& n11 = at(j + 1, k + 1);

  // Along x at both m rows: the value and its m slope, each with its x derivative; then along m.
  const Along i0 = along(hs, n00.i, n10.i, n00.ix, n10.ix), i1 = along(hs, n01.i, n11.i, n01.ix, n11.ix);
  const Along im0 = along(hs, n00.im, n10.im, n00.ixm, n10.ixm), im1 = along(hs, n01.im, n11.im, n01.ixm, n11.ixm);
  const Along l0 = along(hs, n00.l, n10.l, n00.lx, n10.lx), l1 = along(hs, n01.l, n11.l, n01.lx, n11.lx);
  const Along lm0 = along(hs, n00.lm, n10.lm, n00.lxm, n10.lxm), lm1 = along(hs, n01.lm, n11.lm, n01.lxm, n11.lxm);

  Sample e;
  e.i = i0.v * ht.v0 + i1.v * ht.v1 + im0.v * ht.s0 + im1.v * ht.s1;
  e.ix = (i0.dv * ht.v0 + i1.dv * ht.v1 + im0.dv * ht.s0 + im1.dv * ht.s1) * invDx_;
  e.im = (i0.v * ht.dv0 + i1.v * ht.dv1 + im0.v * ht.ds0 + im1.v * ht.ds1) * invDm_;
  e.l = l0.v * ht.v0 + l1.v * ht.v1 + lm0.v * ht.s0 + lm1.v * ht.s1;
  e.lx = (l0.dv * ht.v0 + l1.dv * ht.v1 + lm0.dv * ht.s0 + lm1.dv * ht.s1) * invDx_;
  e.lm = (l0.v * ht.dv0 + l1.v * ht.dv1 + lm0.v * ht.ds0 + lm1.v * ht.ds1) * invDm_;
  if (below < 0.0) {
    e.l += below;
    e.ix = 0.0;
    e.lx = 1.0;
  }
  return e;
}

bool HalfSpaceTable::solveStatic(double inPhase, HalfSpaceGround& ground) const {
  // A ground that does not conduct: the in-phase is the static response of its permeability.
  double m = 0.0;
  for (int iter = 0; iter < kMaxIterations; ++iter) {
    const Sample e = evaluate(xLow_, m);
    if (!(e.im != 0.0)) return false;
    double dm = (inPhase - e.i) / e.im;
    const bool last = std::abs(dm) <= kLastStepM;
    dm = std::clamp(dm, -kMaxStepM, kMaxStepM);
    m += dm;
    if (last) {
      if (!(m >= mLow_ - kBoundSlack && m <= mHigh_ + kBoundSlack)) return false;
      m = std::clamp(m, mLow_, mHigh_);
      ground.conductivityTimesFrequency = 0.0;
      ground.susceptibility = bitmath::exp(m) - 1.0;
      return true;
    }
    m = std::clamp(m, mLow_, mHigh_);
  }
  return false;
}

bool HalfSpaceTable::newton(double x, double m, double inPhase, double lnQuadrature, HalfSpaceGround& ground) const {
  int pinned = 0;
  for (int iter = 0; iter < kMaxIterations; ++iter) {
    const Sample e = evaluate(x, m);
    const double ri = e.i - inPhase, rl = e.l - lnQuadrature;
    const double det = e.ix * e.lm - e.im * e.lx;
    if (!(std::abs(det) > 0.0) || !std::isfinite(det)) return false;
    double dx = (e.im * rl - e.lm * ri) / det;
    double dm = (e.lx * ri - e.ix * rl) / det;
    const bool last = std::abs(dx) <= kLastStepX && std::abs(dm) <= kLastStepM;
    double shrink = 1.0;
    if (std::abs(dx) > kMaxStepX) shrink = kMaxStepX / std::abs(dx);
    if (std::abs(dm) * shrink > kMaxStepM) shrink = kMaxStepM / std::abs(dm);
    x += dx * shrink;
    m += dm * shrink;
    if (last) {
      // The root must lie inside the table and before its fold: beyond it another ground, or
      // none, gives the pair. Rounding may step a root on a bound just across it.
      if (!(m >= mLow_ - kBoundSlack && m <= mHigh_ + kBoundSlack)) return false;
      m = std::clamp(m, mLow_, mHigh_);
      if (!(x <= limitX(m) + kBoundSlack)) return false;
      ground.conductivityTimesFrequency = bitmath::exp(x) * scale_;
      ground.susceptibility = bitmath::exp(m) - 1.0;
      return true;
    }
    // Steps that keep leaving the table over a bound look for a root beyond it (those that
    // close in on a root on the bound overshoot it by less and less).
    const bool beyond = m < mLow_ - kPinMargin || m > mHigh_ + kPinMargin || x > xHigh_ + kPinMargin;
    pinned = beyond ? pinned + 1 : 0;
    if (pinned == kMaxPinnedSteps) return false;
    m = std::clamp(m, mLow_, mHigh_);
    x = std::min(x, xHigh_);
  }
  return false;
}

bool HalfSpaceTable::solve(double inPhase, double quadrature, HalfSpaceGround& ground) const {
  if (!built() || !std::isfinite(inPhase) || !std::isfinite(quadrature) || quadrature < 0.0) return false;
  if (quadrature == 0.0) return solveStatic(inPhase, ground);
  const double l = bitmath::log(quadrature);

  // Start at mu = 1, where the quadrature of that permeability on its rising side is the
  // reading's (ln Q grows as x below the table, and nearly so on it: the first guess of the
  // node is seldom more than one off).
  const double first = rising_.front();
  const auto last = static_cast<std::ptrdiff_t>(rising_.size()) - 1;
  double x;
  if (l <= first) {
    x = xLow_ + (l - first);
  } else if (l >= rising_.back()) {
    x = xLow_ + static_cast<double>(last) * dx_;
  } else {
    std::ptrdiff_t j = std::clamp(static_cast<std::ptrdiff_t>((l - first) * invDx_), std::ptrdiff_t{0}, last - 1);
    while (j + 1 < last && rising_[static_cast<std::size_t>(j + 1)] <= l) ++j;
    while (j > 0 && rising_[static_cast<std::size_t>(j)] > l) --j;
    const double lo = rising_[static_cast<std::size_t>(j)], hi = rising_[static_cast<std::size_t>(j + 1)];
    x = xLow_ + (static_cast<double>(j) + (l - lo) / (hi - lo)) * dx_;
  }
  // Starting beyond the fold would lead to the ground on its far side.
  if (newton(std::min(x, startLimit_), 0.0, inPhase, l, ground)) return true;
  // Strongly magnetic grounds near the fold can lead the first steps from mu = 1 across it;
  // the permeability whose static response is the in-phase starts on the right side.
  const double y = -inPhase / staticGain_;
  if (std::abs(y) < 1.0) {
    const double m = std::clamp(bitmath::log((1.0 + y) / (1.0 - y)), mLow_, mHigh_);
    if (m != 0.0 && newton(std::min(x, limitX(m) - 0.5 * dx_), m, inPhase, l, ground)) return true;
  }
  // Past the peak of the quadrature (where the table has no fold before it) the same
  // quadrature comes again, from a more conductive ground.
  const auto peak = static_cast<int>(rising_.size()) - 1;
  for (int j = peak; j + 1 < nx_; ++j) {
    const double hi = nodes_[static_cast<std::size_t>(j * nm_ + mZero_)].l;
    const double lo = nodes_[static_cast<std::size_t>((j + 1) * nm_ + mZero_)].l;
    if (l <= hi && l > lo) {
      x = xLow_ + (j + (hi - l) / (hi - lo)) * dx_;
      return x < startLimit_ && newton(x, 0.0, inPhase, l, ground);
    }
  }
  return false;
}

}  // namespace pelto
