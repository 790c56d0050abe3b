#pragma once
// Apparent conductivity and susceptibility per frequency: by the instrument's method (its
// response tables, a height factor and the closed-form susceptibility) or as the homogeneous
// half-space that gives each frequency's in-phase and quadrature (tac/HalfSpace.h). The set-up
// belongs to one export run; nothing here is process-wide.

#include <array>
#include <cstdint>
#include <span>

#include "tac/HalfSpace.h"
#include "ui/Settings.h"

namespace pelto {

inline constexpr int kTacMaxFrequencies = 25;
inline constexpr std::int16_t kTacGridSize = 41;  // points along each axis of a table set

// The set-up for one frequency table and coil geometry. Each run owns one; only TAC_Setup
// writes it, the computation and the writers read it.
struct TacSetup {
  // Number of frequencies for which conductivity and susceptibility are computed; 0 before
  // any set-up.
  std::int32_t TAC_NFreq = 0;
  std::array<double, kTacMaxFrequencies> TAC_freq{};     // Hz, in frequency-table order
  std::array<double, kTacMaxFrequencies> TAC_freqlog{};  // log10 of each frequency
  std::int16_t TAC_PeltoType = 0;                        // 21 horizontal coil, 22 vertical; 0 before any set-up
  double TAC_Separadius = 0.0;                           // coil separation s, m
  double TAC_Height = 0.0;                               // coil height h, m
  double TAC_L1 = 0.0;                                   // height correction
  double TAC_L2 = 0.0;                                   // (s + h)^2, m^2
  double TAC_L3 = 0.0;                                   // reading scale before the table lookup
  std::int16_t TAC_WeightStartIx = 0;                    // weighting range of the totals, inclusive
  std::int16_t TAC_WeightEndIx = 0;
  double TAC_WeightFreqSum = 0.0;  // sum of 1 / log10(f) over the range
  // The table set in use (empty before any set-up): in-phase axis, quadrature axis, and the
  // response grid with the quadrature index as the row.
  std::span<const double> TAC_xtbl;
  std::span<const double> TAC_ytbl;
  std::span<const double> TAC_ztbl;

  TacMethod method = TacMethod::Instrument;
  // The half-space method's table for the coil geometry, built by the first set-up that needs it.
  HalfSpaceTable halfSpace;
};

// Prepares the computation for a frequency table: frequency i is pHarms[i] * fb Hz (nFreq at
// most 25). The coil orientation, separation and height come from coil. The half-space method
// builds its table here, once for a geometry (about 10 ms). Result 0.
std::int32_t TAC_Setup(TacSetup& tac, std::uint16_t nFreq, const std::uint16_t* pHarms, std::uint16_t fb,
                       const Inv_Data& coil, TacMethod method = TacMethod::Instrument);

// Conductivity (S/m) and susceptibility (SI) for the tac.TAC_NFreq readings (ppm) starting at
// inPhase and quad, and their weighted totals. The outputs hold 25 values. Without a
// frequency set-up the totals are not a number. With the half-space method a reading that no
// half-space of its table gives has neither (not a number), nor then have the totals if it is
// one of theirs. Result: the number of such readings (0 with the instrument method). Allocates
// nothing.
std::int32_t TAC_Compute(const TacSetup& tac, const float* inPhase, const float* quad, double* conductivity,
                         double* susceptibility, double& conductivityTotal, double& susceptibilityTotal);

// Height correction for the ratio ha = h / s and geometry type 21 or 22, into c. Outside the
// tabulated ratios the parabola through the outermost three points extrapolates.
void AltitudeC(double ha, double& c, std::int16_t type);

// Quadratic interpolation through the three grid points nearest U along X (N points) and,
// when M > 1, the three nearest V along Y (M points); Z holds M rows of N values. Outside
// the axes the outermost three points extrapolate.
void QIP2(std::int16_t N, std::int16_t M, const double* X, const double* Y, const double* Z, double U, double V,
          double& F);

// Apparent susceptibility from the in-phase reading ppmr (ppm) for coil height h and
// separation s, into suscp.
void suscep(double ppmr, double h, double s, double& suscp, std::int16_t type);

// Conductivity (S/m) of NF frequencies from the table set X (M points), Y (N points), Z,
// the readings scaled by factor and clamped to the axes; never below 1e-8 S/m.
void TLOOKUPS(const float* INPH, const float* QUAD, const double* FREQ, std::int16_t NF, double heightCorrection,
              double squaredLength, double factor, std::int16_t M, std::int16_t N, const double* X, const double* Y,
              const double* Z, double MUR, double* COND);

}  // namespace pelto
