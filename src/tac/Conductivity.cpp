#include "tac/Conductivity.h"

#include <algorithm>
#include <cmath>

#include "bitmath/BitMath.h"
#include <cstddef>
#include <limits>

#include "records/Records.h"
#include "tac/ResponseTables.h"

namespace pelto {

namespace {

constexpr double kPpm = 1000000.0;
// Lower bounds of the susceptibility (SI) and the conductivity (S/m): 1e-10 and 1e-8 rounded to
// single precision.
constexpr double kMinSusceptibility = static_cast<double>(1e-10f);
constexpr double kMinConductivity = static_cast<double>(1e-8f);
static_assert(kMinSusceptibility == 1.000000013351432e-10);
static_assert(kMinConductivity == 9.99999993922529e-09);

constexpr double kLowFrequency = 5000.0;    // Hz: below this a frequency leaves the totals
constexpr double kHighFrequency = 65000.0;  // Hz: from this on as well

// Centre index (1 .. n-2) of the three points used around u, and their Lagrange weights.
struct Stencil {
  int centre;
  double w0, w1, w2;
};

Stencil stencil(int n, const double* axis, double u) {
  int centre = n - 2;
  for (int i = 1; i < n - 1; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (u <= axis[ui]) {
      // At equal distance the upper point is the centre.
      centre = (i > 1 && u - axis[ui - 1] < axis[ui] - u) ? i - 1 : i;
      break;
    }
  }
  const auto c = static_cast<std::size_t>(centre);
  const double a = axis[c - 1];
  const double b = axis[c];
  const double d = axis[c + 1];
  return {centre, (u - b) * (u - d) / ((a - d) * (a - b)), (u - a) * (u - d) / ((b - d) * (b - a)),
          (u - a) * (u - b) / ((d - b) * (d - a))};
}

// The totals: means over the weighting range with weights 1 / log10(f), whichever method.
void weightedTotals(const TacSetup& tac, int n, const double* conductivity, const double* susceptibility,
                    double& conductivityTotal, double& susceptibilityTotal) {
  double ec = 0.0;
  double ms = 0.0;
  for (int i = tac.TAC_WeightStartIx; i <= tac.TAC_WeightEndIx && i < n; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    ec += conductivity[ui] / tac.TAC_freqlog[ui];
    ms += susceptibility[ui] / tac.TAC_freqlog[ui];
  }
  conductivityTotal = ec / tac.TAC_WeightFreqSum;
  susceptibilityTotal = ms / tac.TAC_WeightFreqSum;
}

std::int32_t halfSpaceCompute(const TacSetup& tac, const float* inPhase, const float* quad, double* conductivity,
                              double* susceptibility, double& conductivityTotal, double& susceptibilityTotal) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const int n = std::clamp<std::int32_t>(tac.TAC_NFreq, 0, kTacMaxFrequencies);
  std::int32_t unsolved = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    HalfSpaceGround ground;
    if (tac.halfSpace.solve(static_cast<double>(inPhase[i]), static_cast<double>(quad[i]), ground)) {
      conductivity[i] = ground.conductivityTimesFrequency / tac.TAC_freq[i];
      susceptibility[i] = ground.susceptibility;
    } else {
      conductivity[i] = nan;
      susceptibility[i] = nan;
      ++unsolved;
    }
  }
  weightedTotals(tac, n, conductivity, susceptibility, conductivityTotal, susceptibilityTotal);
  return unsolved;
}

}  // namespace

void QIP2(std::int16_t N, std::int16_t M, const double* X, const double* Y, const double* Z, double U, double V,
          double& F) {
  const Stencil sx = stencil(N, X, U);
  const auto cx = static_cast<std::size_t>(sx.centre);
  if (M <= 1) {
    F = sx.w0 * Z[cx - 1] + sx.w1 * Z[cx] + sx.w2 * Z[cx + 1];
    return;
  }
  const Stencil sy = stencil(M, Y, V);
  const auto cy = static_cast<std::size_t>(sy.centre);
  // Rows run along X: a row holds N values.
  const auto rowLength = static_cast<std::size_t>(N);
  const double wx[3] = {sx.w0, sx.w1, sx.w2};
  const double wy[3] = {sy.w0, sy.w1, sy.w2};
  double f = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t j = 0; j < 3; ++j) {
      f += wx[k] * wy[j] * Z[(cy - 1 + j) * rowLength + (cx - 1 + k)];
    }
  }
  F = f;
}

void AltitudeC(double ha, double& c, std::int16_t type) {
  const std::array<double, kTacHeightPoints>& factors = type == 21 ? y21 : y22;
  QIP2(static_cast<std::int16_t>(kTacHeightPoints), 1, x21.data(), x21.data(), factors.data(), ha, 0.0, c);
}

void suscep(double ppmr, double h, double s, double& suscp, std::int16_t type) {
  const double r = (h / s) * (h / s);
  // q^2.5 and q^1.5 through sqrt, which every system rounds alike (pow does not).
  const double q = 4.0 * r + 1.0, q15 = q * std::sqrt(q);
  const double g = type == 21 ? (8.0 * r - 1.0) / (q * q15) : 1.0 / q15;
  const double chi = (-2.0 * ppmr) / (g * kPpm + ppmr);
  // A zero reading gives -0.0 here; the susceptibility is plain zero.
  suscp = chi == 0.0 ? 0.0 : chi;
}

void TLOOKUPS(const float* INPH, const float* QUAD, const double* FREQ, std::int16_t NF, double heightCorrection,
              double squaredLength, double factor, std::int16_t M, std::int16_t N, const double* X, const double* Y,
              const double* Z, double MUR, double* COND) {
  const auto lastX = static_cast<std::size_t>(M - 1);
  const auto lastY = static_cast<std::size_t>(N - 1);
  for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<std::int16_t>(NF, 0)); ++i) {
    double x = static_cast<double>(INPH[i]) * factor;
    double y = static_cast<double>(QUAD[i]) * factor;
    // The table is never extrapolated (a reading that is not a number stays one).
    if (x < X[0]) x = X[0];
    if (x > X[lastX]) x = X[lastX];
    if (y < Y[0]) y = Y[0];
    if (y > Y[lastY]) y = Y[lastY];
    double z = 0.0;
    QIP2(M, N, X, Y, Z, x, y, z);
    double sigma = (z * heightCorrection) / (FREQ[i] * MUR * squaredLength);
    if (sigma <= kMinConductivity || std::isnan(sigma)) sigma = kMinConductivity;
    COND[i] = sigma;
  }
}

std::int32_t TAC_Setup(TacSetup& tac, std::uint16_t nFreq, const std::uint16_t* pHarms, std::uint16_t fb,
                       const Inv_Data& coil, TacMethod method) {
  const int n = std::min<int>(nFreq, kTacMaxFrequencies);
  tac.TAC_PeltoType = coilCode(coil);
  tac.TAC_Height = coil.CoilHeight;
  tac.TAC_Separadius = coil.CoilSep;
  tac.TAC_NFreq = n;
  int start = 0;
  int end = n - 1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    tac.TAC_freq[i] = static_cast<double>(harmonicHz(pHarms[i], fb));
    tac.TAC_freqlog[i] = bitmath::log10(tac.TAC_freq[i]);
  }

  // The totals weight the frequencies from 5 kHz up to 65 kHz; without one there, the
  // highest frequencies take their place, and the range never comes out empty.
  for (int i = 0; i < n; ++i) {
    const double f = tac.TAC_freq[static_cast<std::size_t>(i)];
    if (f < kLowFrequency) {
      start = i;
    } else if (f < kHighFrequency) {
      end = i;
    }
  }
  if (tac.TAC_freq[static_cast<std::size_t>(start)] < kLowFrequency && start < end) ++start;
  if (start > end) end = start;
  tac.TAC_WeightStartIx = static_cast<std::int16_t>(start);
  tac.TAC_WeightEndIx = static_cast<std::int16_t>(end);
  double sum = 0.0;
  for (int i = start; i <= end && i < n; ++i) sum += 1.0 / tac.TAC_freqlog[static_cast<std::size_t>(i)];
  tac.TAC_WeightFreqSum = sum;

  const double s = coil.CoilSep;
  const double h = coil.CoilHeight;
  tac.TAC_L2 = (s + h) * (s + h);
  const double r = h / s;
  const double q = 4.0 * r * r + 1.0;
  tac.TAC_L3 = tac.TAC_PeltoType == 21 ? 1.0 : q * std::sqrt(q);
  if (tac.TAC_PeltoType == 21) {
    tac.TAC_xtbl = TAC_xtbl21;
    tac.TAC_ytbl = TAC_ytbl21;
    tac.TAC_ztbl = TAC_ztbl21;
  } else {
    tac.TAC_xtbl = TAC_xtbl22;
    tac.TAC_ytbl = TAC_ytbl22;
    tac.TAC_ztbl = TAC_ztbl22;
  }
  AltitudeC(h / s, tac.TAC_L1, tac.TAC_PeltoType);
  tac.method = method;
  // Every frequency table of a run shares the coils: the table is built once.
  if (method == TacMethod::HalfSpace && !tac.halfSpace.builtFor(tac.TAC_PeltoType, s, h))
    tac.halfSpace.build(tac.TAC_PeltoType, s, h);
  return 0;
}

std::int32_t TAC_Compute(const TacSetup& tac, const float* inPhase, const float* quad, double* conductivity,
                         double* susceptibility, double& conductivityTotal, double& susceptibilityTotal) {
  const int n = std::clamp<std::int32_t>(tac.TAC_NFreq, 0, kTacMaxFrequencies);
  if (n == 0 || tac.TAC_ztbl.size() < kTacGridPoints) {
    // No frequency set-up: there is no number to give.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::fill(conductivity, conductivity + n, nan);
    std::fill(susceptibility, susceptibility + n, nan);
    conductivityTotal = nan;
    susceptibilityTotal = nan;
    return 0;
  }
  const auto count = static_cast<std::size_t>(n);
  if (tac.method == TacMethod::HalfSpace)
    return halfSpaceCompute(tac, inPhase, quad, conductivity, susceptibility, conductivityTotal, susceptibilityTotal);
  for (std::size_t i = 0; i < count; ++i) {
    suscep(static_cast<double>(inPhase[i]), tac.TAC_Height, tac.TAC_Separadius, susceptibility[i], tac.TAC_PeltoType);
  }
  // The susceptibility at the first frequency sets the permeability for all of them; a
  // reading that is not a number there fails the comparison and stays one.
  double mu = susceptibility[0];
  if (mu < kMinSusceptibility) mu = kMinSusceptibility;
  const double mur = mu + 1.0;
  TLOOKUPS(inPhase, quad, tac.TAC_freq.data(), static_cast<std::int16_t>(n), tac.TAC_L1, tac.TAC_L2, tac.TAC_L3,
           kTacGridSize, kTacGridSize, tac.TAC_xtbl.data(), tac.TAC_ytbl.data(), tac.TAC_ztbl.data(), mur,
           conductivity);

  weightedTotals(tac, n, conductivity, susceptibility, conductivityTotal, susceptibilityTotal);
  return 0;
}

}  // namespace pelto
