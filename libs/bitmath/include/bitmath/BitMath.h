#pragma once
// Elementary functions built from IEEE basic operations only (+ - * / and sqrt, which every
// system rounds correctly), so that a result has the same bits on every machine, operating
// system and C library. The C libraries' exp, log, sin and the rest are not correctly rounded
// and differ in the last bit now and then (glibc's and MinGW's do), and such a bit can reach a
// printed digit. Whatever reaches an output file goes through these.
//
// The code must be compiled without contraction (-ffp-contract=off: a fused multiply-add
// rounds once where the algorithms expect two roundings), without -ffast-math and with
// double arithmetic evaluated in double (no x87); the bitmath target sets the first, the
// checks below stop the others.
//
// Accuracy, in units in the last place of the exact result: the bound, and in brackets the
// largest error seen against the long double functions over 200000 arguments per range
// (tests/bitmath/BitMathTest.cpp checks the bounds):
//   exp    < 1 ulp (0.85)    whole domain; inf above 709.78, 0 below -745.13
//   log    < 1 ulp (0.79)    x > 0; log(0) = -inf, NaN for x < 0
//   log1p  < 1 ulp (0.71)    x > -1
//   log10  < 2 ulp (1.76)    x > 0; exact at the powers of ten 1e0 ... 1e22
//   sin    < 1 ulp (0.77), cos < 1 ulp (0.76), tan < 2.5 ulp (2.18)
//                            |x| <= 1647099 (2^20 pi/2); NaN beyond, where the reduction
//                            by pi/2 would need more than its 151 bits of pi
//   hypot  < 1.5 ulp (1.14)  every x, y; inf when either is infinite, even with a NaN
// The polynomials and reduction constants are the classic minimax ones of the freely
// distributable fdlibm (Sun Microsystems, 1993).

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__FAST_MATH__)
#error "bitmath needs IEEE arithmetic: build without -ffast-math"
#endif
static_assert(FLT_EVAL_METHOD == 0, "bitmath needs double arithmetic evaluated in double (SSE2, not x87)");
static_assert(std::numeric_limits<double>::is_iec559);

namespace bitmath {

namespace detail {

inline std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double fromBits(std::uint64_t b) { return std::bit_cast<double>(b); }
// 2^k for -1022 <= k <= 1023.
inline double twoTo(int k) { return fromBits(static_cast<std::uint64_t>(k + 1023) << 52); }
// The biased exponent field.
inline int exponentField(double x) { return static_cast<int>((bitsOf(x) >> 52) & 0x7ff); }

inline constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 to 32 bits: k * kLn2Hi is exact
inline constexpr double kLn2Lo = 1.90821492927058770002e-10;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// log(1 + f) - f for f = m - 1, m in [sqrt(2)/2, sqrt(2)), in the form log() adds up:
// returns hfsq - s (hfsq + R) with s = f / (2 + f) and R the minimax remainder.
inline double log1pTail(double f, double& hfsq) {
  const double s = f / (2.0 + f);
  const double z = s * s, w = z * z;
  const double t1 = w * (3.999999999940941908e-01 + w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
  const double t2 =
      z * (6.666666666666735130e-01 +
           w * (2.857142874366239149e-01 + w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
  hfsq = 0.5 * f * f;
  return s * (hfsq + (t2 + t1));
}

// x = 2^k m with m in [sqrt(2)/2, sqrt(2)), for finite x > 0 (subnormals too).
inline double splitNormalised(double x, int& k) {
  k = 0;
  if (exponentField(x) == 0) {  // subnormal: make it normal first
    x *= 0x1p54;
    k = -54;
  }
  std::uint64_t b = bitsOf(x);
  k += static_cast<int>(b >> 52) - 1023;
  b &= 0x000fffffffffffffULL;
  // Mantissas above sqrt(2) (0x6a09e... is its fraction) are halved, so m - 1 stays small.
  if (b > 0x6a09e667f3bcdULL) {
    b |= 0x3feULL << 52;
    ++k;
  } else {
    b |= 0x3ffULL << 52;
  }
  return fromBits(b);
}

// sin and cos on |x| <= pi/4 of x + y (y the tail of a reduced argument, |y| < ulp(x) / 2).
inline double sinKernel(double x, double y) {
  const double z = x * x, v = z * x;
  const double r =
      8.33333333332248946124e-03 +
      z * (-1.98412698298579493134e-04 +
           z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
  return x - ((z * (0.5 * y - v * r) - y) - v * -1.66666666666666324348e-01);
}
inline double cosKernel(double x, double y) {
  const double z = x * x, w = z * z;
  const double r =
      z * (4.16666666666666019037e-02 + z * (-1.38888888888741095749e-03 + z * 2.48015872894767294178e-05)) +
      w * w * (-2.75573143513906633035e-07 + z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11));
  const double hz = 0.5 * z, u = 1.0 - hz;
  return u + (((1.0 - u) - hz) + (z * r - x * y));
}

// x = n pi/2 + (y0 + y1), |y0 + y1| <= pi/4, for finite |x| <= 2^20 pi/2: pi/2 in three parts
// of 33 bits (each product with n exact), as many parts as the cancellation needs.
inline int reduceByHalfPi(double x, double& y0, double& y1) {
  constexpr double kInvHalfPi = 6.36619772367581382433e-01;
  constexpr double kPart1 = 1.57079632673412561417e+00, kTail1 = 6.07710050650619224932e-11;
  constexpr double kPart2 = 6.07710050630396597660e-11, kTail2 = 2.02226624879595063154e-21;
  constexpr double kPart3 = 2.02226624871116645580e-21, kTail3 = 8.47842766036889956997e-32;
  const double t = x < 0.0 ? -x : x;
  const int n = static_cast<int>(t * kInvHalfPi + 0.5);
  const double fn = n;
  double r = t - fn * kPart1;
  double w = fn * kTail1;
  y0 = r - w;
  const int e = exponentField(t);
  if (e - exponentField(y0) > 16) {  // cancellation: the second part of pi/2 is needed
    double u = r;
    w = fn * kPart2;
    r = u - w;
    w = fn * kTail2 - ((u - r) - w);
    y0 = r - w;
    if (e - exponentField(y0) > 49) {  // and the third
      u = r;
      w = fn * kPart3;
      r = u - w;
      w = fn * kTail3 - ((u - r) - w);
      y0 = r - w;
    }
  }
  y1 = (r - y0) - w;
  if (x < 0.0) {
    y0 = -y0;
    y1 = -y1;
    return -n;
  }
  return n;
}

inline constexpr double kMaxReducible = 1647099.3291652855;  // 2^20 pi/2, just below
inline bool quarterPi(double a) { return a <= 0.7853981633974483; }

}  // namespace detail

inline double exp(double x) {
  using namespace detail;
  if (!(x == x)) return x;
  if (x > 7.09782712893383973096e+02) return kInf;
  if (x < -7.45133219101941108420e+02) return 0.0;
  if (x > -0x1p-28 && x < 0x1p-28) return 1.0 + x;
  // x = k ln 2 + r, |r| <= ln 2 / 2; k rounded to nearest by the 1.5 * 2^52 shifter.
  const double kd = (x * 1.44269504088896338700e+00 + 0x1.8p52) - 0x1.8p52;
  const int k = static_cast<int>(kd);
  const double hi = x - kd * kLn2Hi, lo = kd * kLn2Lo;
  const double r = hi - lo;
  // exp(r) = 1 + r + r c / (2 - c), c = r - r^2 P(r^2) (minimax)
  const double t = r * r;
  const double c =
      r -
      t * (1.66666666666666019037e-01 +
           t * (-2.77777777770155933842e-03 +
                t * (6.61375632143793436117e-05 + t * (-1.65339022054652515390e-06 + t * 4.13813679705723846039e-08))));
  const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  if (k >= -1021) return k <= 1023 ? y * twoTo(k) : y * 2.0 * twoTo(1023);
  return y * twoTo(k + 1000) * twoTo(-1000);  // subnormal result
}

inline double log(double x) {
  using namespace detail;
  if (!(x > 0.0)) return x == 0.0 ? -kInf : kNaN;
  if (x == kInf) return x;
  int k;
  const double f = splitNormalised(x, k) - 1.0;
  const double dk = k;
  double hfsq;
  const double tail = log1pTail(f, hfsq);
  return dk * kLn2Hi - ((hfsq - (tail + dk * kLn2Lo)) - f);
}

inline double log1p(double x) {
  using namespace detail;
  if (!(x > -1.0)) return x == -1.0 ? -kInf : kNaN;
  if (x == kInf) return x;
  if (x > -0x1p-54 && x < 0x1p-54) return x;  // log1p(x) = x to the last bit
  // u = 1 + x rounded, and what the rounding lost (exactly, by two-sum), relative to u: then
  // log1p(x) = log(u) + c to far below an ulp.
  const double u = 1.0 + x, v = u - x;
  const double c = ((1.0 - v) + (x - (u - v))) / u;
  int k;
  const double f = splitNormalised(u, k) - 1.0;
  const double dk = k;
  double hfsq;
  const double tail = log1pTail(f, hfsq);
  return dk * kLn2Hi - ((hfsq - (tail + (dk * kLn2Lo + c))) - f);
}

inline double log10(double x) {
  using namespace detail;
  if (!(x > 0.0)) return x == 0.0 ? -kInf : kNaN;
  if (x == kInf) return x;
  constexpr double kLog10Of2Hi = 3.01029995663611771306e-01, kLog10Of2Lo = 3.69423907715893078616e-13;
  constexpr double kInvLn10 = 4.34294481903251816668e-01;
  // x = 2^n m with m in [1, 2) for x >= 1 and in [1/2, 1) below, so that log10(x) is n log10(2)
  // plus a small correction of the same sign, added last.
  int k = 0;
  if (exponentField(x) == 0) {
    x *= 0x1p54;
    k = -54;
  }
  std::uint64_t b = bitsOf(x);
  k += static_cast<int>(b >> 52) - 1023;
  const int below = k < 0 ? 1 : 0;
  b = (b & 0x000fffffffffffffULL) | (static_cast<std::uint64_t>(0x3ff - below) << 52);
  const double n = k + below;
  const double z = n * kLog10Of2Lo + kInvLn10 * log(fromBits(b));
  return z + n * kLog10Of2Hi;
}

inline double sin(double x) {
  using namespace detail;
  const double a = x < 0.0 ? -x : x;
  if (quarterPi(a)) return a < 0x1p-27 ? x : sinKernel(x, 0.0);
  if (!(a <= kMaxReducible)) return kNaN;
  double y0, y1;
  switch (reduceByHalfPi(x, y0, y1) & 3) {
    case 0:
      return sinKernel(y0, y1);
    case 1:
      return cosKernel(y0, y1);
    case 2:
      return -sinKernel(y0, y1);
    default:
      return -cosKernel(y0, y1);
  }
}

inline double cos(double x) {
  using namespace detail;
  const double a = x < 0.0 ? -x : x;
  if (quarterPi(a)) return cosKernel(x, 0.0);
  if (!(a <= kMaxReducible)) return kNaN;
  double y0, y1;
  switch (reduceByHalfPi(x, y0, y1) & 3) {
    case 0:
      return cosKernel(y0, y1);
    case 1:
      return -sinKernel(y0, y1);
    case 2:
      return -cosKernel(y0, y1);
    default:
      return sinKernel(y0, y1);
  }
}

inline double tan(double x) {
  using namespace detail;
  const double a = x < 0.0 ? -x : x;
  if (a < 0x1p-27) return x;
  double y0 = x, y1 = 0.0;
  int n = 0;
  if (!quarterPi(a)) {
    if (!(a <= kMaxReducible)) return kNaN;
    n = reduceByHalfPi(x, y0, y1);
  }
  const double s = sinKernel(y0, y1), c = cosKernel(y0, y1);
  return (n & 1) == 0 ? s / c : -c / s;
}

inline double hypot(double x, double y) {
  using namespace detail;
  double a = x < 0.0 ? -x : x, b = y < 0.0 ? -y : y;
  if (a == kInf || b == kInf) return kInf;
  if (!(a == a) || !(b == b)) return kNaN;
  if (a < b) {
    const double t = a;
    a = b;
    b = t;
  }
  if (b == 0.0) return a;
  // Scaled by a power of two (exactly) where the squares would overflow or underflow.
  double scale = 1.0;
  if (a > 0x1p500) {
    a *= 0x1p-600;
    b *= 0x1p-600;
    scale = 0x1p600;
  } else if (a < 0x1p-500) {
    a *= 0x1p600;
    b *= 0x1p600;
    scale = 0x1p-600;
  }
  return scale * std::sqrt(a * a + b * b);
}

}  // namespace bitmath
