#pragma once
// The homogeneous half-space that gives one frequency's in-phase and quadrature reading, for
// the coil orientation, separation and height of a run.
//
// Over a half-space of conductivity sigma and relative permeability mu the response depends
// on sigma, the frequency f and mu only through x = ln(B^2), B^2 = pi mu0 s^2 sigma f (the
// squared induction number without mu), and m = ln mu: one table in (x, m) per geometry serves
// every frequency. The table holds the in-phase I and ln Q of the library's forward model with
// their derivatives (analytic in x and m, the cross derivative by central differences of the
// analytic ones) at every node, and interpolates them bicubically (Hermite). A reading is
// solved by Newton's method on the interpolated table: ln Q of the reading against ln Q makes
// the problem nearly linear (ln Q = x + c(m) at low induction, I = -G tanh(m/2) 1e6 at zero
// induction), so three or four evaluations reach the root to far below the single-precision
// readings' resolution.
//
// The table spans B^2 from 1e-14 (below it the quadrature is proportional to sigma f and the
// in-phase is the static one, and the table extends linearly) up to 100, or less where the
// quadrature of some permeability falls below a fifth of its peak first (high induction, where
// the ground acts as a conductor and ln Q loses its footing), and susceptibilities from -0.5 to 1
// SI (mu from 1/2 to 2). A reading whose half-space lies outside, or that none can give, has no
// solution.

#include <cstdint>
#include <vector>

namespace pelto {

// One solved half-space.
struct HalfSpaceGround {
  double conductivityTimesFrequency = 0.0;  // sigma f, S Hz / m
  double susceptibility = 0.0;              // mu - 1, SI
};

class HalfSpaceTable {
public:
  // Table range: x = ln B^2 and the susceptibility.
  static constexpr double kMinInduction = 1e-14;  // B^2
  static constexpr double kMaxInduction = 100.0;  // B^2
  static constexpr double kMinSusceptibility = -0.5;
  static constexpr double kMaxSusceptibility = 1.0;

  // Builds the table for geometry type 21 (horizontal coils) or 22 (vertical), separation s > 0
  // and height h >= 0 (m). False, and nothing solved, when the forward model takes no such
  // geometry.
  bool build(std::int16_t type, double separation, double height);
  // Built, and for this geometry.
  bool builtFor(std::int16_t type, double separation, double height) const;
  bool built() const { return !nodes_.empty(); }

  // The half-space of one reading (ppm). False when there is none in the table's range: a
  // reading that is not a number, a negative quadrature, or a pair no ground of the range gives.
  // A zero quadrature is a non-conducting ground. Allocates nothing.
  bool solve(double inPhase, double quadrature, HalfSpaceGround& ground) const;

  // The largest B^2 of this geometry's table (at most kMaxInduction), and the largest a
  // solved ground of this susceptibility may have (before the fold).
  double maxInduction() const;
  double maxInduction(double susceptibility) const;
  // sigma f for B^2 = 1 at this separation: B^2 = sigma f / inductionScale().
  double inductionScale() const { return scale_; }

private:
  // Values and derivatives at one node, the derivatives multiplied by the node spacings, as
  // the cell's Hermite form takes them.
  struct Node {
    double i, ix, im, ixm;  // in-phase, ppm
    double l, lx, lm, lxm;  // ln of the quadrature in ppm
  };
  struct Sample {
    double i, ix, im;  // value and derivatives in x and m
    double l, lx, lm;
  };
  Sample evaluate(double x, double m) const;
  bool solveStatic(double inPhase, HalfSpaceGround& ground) const;
  // Newton's method on the table from (x, m); true with the ground at a root inside the table.
  bool newton(double x, double m, double inPhase, double lnQuadrature, HalfSpaceGround& ground) const;
  // The largest x of a solution of m: before the fold, within the table.
  double limitX(double m) const;

  std::int16_t type_ = 0;
  double separation_ = 0.0;
  double height_ = 0.0;
  double scale_ = 0.0;  // sigma f at B^2 = 1
  int nx_ = 0;          // nodes along x; nm_ along m
  int nm_ = 0;
  double xLow_ = 0.0;
  double xHigh_ = 0.0;  // the last node's x
  double dx_ = 0.0;
  double mLow_ = 0.0;
  double mHigh_ = 0.0;
  double dm_ = 0.0;
  double invDx_ = 0.0;  // 1 / dx_ and 1 / dm_
  double invDm_ = 0.0;
  int mZero_ = 0;               // the node of mu = 1
  double staticGain_ = 0.0;     // G 1e6: the static in-phase is -G tanh(m / 2) 1e6
  std::vector<Node> nodes_;     // node (j, k) of x index j, m index k at j * nm_ + k
  std::vector<double> rising_;  // ln Q at mu = 1 up to its peak, for the start along x
  std::vector<double> foldX_;   // per m node, the x of the first fold (or the table's end)
  double startLimit_ = 0.0;     // the largest x to start from at mu = 1: just before the fold
};

}  // namespace pelto
