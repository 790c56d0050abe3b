// The C entry point: unpacks the argument arrays into the C++ interface.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "nlinversion/Inverter.h"
#include "nlinversion/NLinversion.h"

namespace {

using nlinv::kMaxFrequencies;
using nlinv::kMaxLayers;

// Marks the call as failed with -1 in both outputs. Each pointer is tested because the null check
// below calls this when either may itself be null.
void refuse(double* ERRPER, std::int32_t* IREP) {
  if (ERRPER != nullptr) *ERRPER = -1.0;
  if (IREP != nullptr) *IREP = -1;
}

}  // namespace

// Copies the flat arrays into fixed-size structures, runs one inversion and writes the result back
// into PARM. PARM changes only on success; a refused call leaves it as it was.
extern "C" NLINV_API void NLINV_STDCALL INV_NLAYER(const int32_t* NPELTO, const int32_t* NFREQ, const double* FREQ,
                                                   const double* COILGEO, const int32_t* NLAY, double* PARM,
                                                   const double* PARW, const double* PPMR, const double* PPMQ,
                                                   const double* DATAW, double* ERRPER, int32_t* IREP, int32_t* IOUT) {
  if (NPELTO == nullptr || NFREQ == nullptr || FREQ == nullptr || COILGEO == nullptr || NLAY == nullptr ||
      PARM == nullptr || PARW == nullptr || PPMR == nullptr || PPMQ == nullptr || DATAW == nullptr ||
      ERRPER == nullptr || IREP == nullptr || IOUT == nullptr) {
    refuse(ERRPER, IREP);
    return;
  }
  const std::int32_t nf = *NFREQ, layers = *NLAY;
  // Must precede the copying below: the counts index arrays sized by kMaxLayers and
  // kMaxFrequencies.
  if ((*NPELTO != 21 && *NPELTO != 22) || nf < 1 || nf > kMaxFrequencies || layers < 1 || layers > kMaxLayers) {
    refuse(ERRPER, IREP);
    return;
  }
  const auto L = static_cast<std::size_t>(layers);
  const auto n = static_cast<std::size_t>(nf);

  nlinv::Geometry geometry;
  geometry.coil = *NPELTO == 21 ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar;
  geometry.separation = COILGEO[0];
  // PARM holds four blocks of L values. With L = 3, resistivities are at 0-2, permeabilities at
  // 3-5, thicknesses at 9-10 and the height at 11; 6-8 are not touched.
  geometry.height = PARM[3 * L + L - 1];

  nlinv::Earth model;
  nlinv::ParameterWeights weights;
  model.layers = layers;
  for (std::size_t i = 0; i < L; ++i) {
    model.resistivity[i] = PARM[i];
    model.permeability[i] = PARM[L + i];
    weights.resistivity[i] = PARW[i];
    weights.permeability[i] = PARW[L + i];
    if (i + 1 < L) {
      model.thickness[i] = PARM[3 * L + i];
      weights.thickness[i] = PARW[3 * L + i];
    } else {
      // The lowest layer has no thickness; its slot in PARM carries the height, so the matching
      // PARW entry is not read.
      weights.thickness[i] = 0.0;
    }
  }

  std::array<double, kMaxFrequencies> frequencies{};
  std::array<nlinv::Response, kMaxFrequencies> readings{}, dataWeights{};
  for (std::size_t k = 0; k < n; ++k) {
    frequencies[k] = FREQ[k];
    readings[k] = {PPMR[k], PPMQ[k]};
    // Weights are interleaved, unlike the readings: frequency 1 takes entries 2 and 3.
    dataWeights[k] = {DATAW[2 * k], DATAW[2 * k + 1]};
  }
  const nlinv::Sounding sounding{{frequencies.data(), n}, {readings.data(), n}, {dataWeights.data(), n}};
  // A negative IOUT sets the iteration limit, so -5 allows 5, capped at kMaxIterations; zero or
  // above takes the default. Widening to 64 bits first keeps the negation of the smallest int32
  // from overflowing.
  const int iterations =
      *IOUT < 0 ? static_cast<int>(std::min<std::int64_t>(-static_cast<std::int64_t>(*IOUT), nlinv::kMaxIterations))
                : nlinv::kDefaultIterations;

  // Scratch of this call only. A thread-local inverter would save the allocation (which costs
  // nothing measurable beside the fit), but its destructor at thread exit hung MinGW builds at
  // process exit once worker threads had called in.
  nlinv::Inverter inverter;
  nlinv::InversionReport report;
  if (!inverter.invert(geometry, sounding, weights, model, iterations, report)) {
    refuse(ERRPER, IREP);
    return;
  }
  // Held parameters come back as they went in.
  for (std::size_t i = 0; i < L; ++i) {
    PARM[i] = model.resistivity[i];
    PARM[L + i] = model.permeability[i];
    // Stops before the last slot so that the height survives.
    if (i + 1 < L) PARM[3 * L + i] = model.thickness[i];
  }
  *ERRPER = report.fitErrorPercent;
  *IREP = report.iterations;
}
