#pragma once
// Apparent conductivity and susceptibility per frequency. The set-up is process-wide: it is
// replaced by the next frequency table and otherwise survives from one run to the next.

#include <cstdint>

namespace pelto {

// Number of frequencies for which conductivity and susceptibility are computed.
extern std::int32_t TAC_NFreq;

// Computes per-frequency conductivity (S/m) and susceptibility (SI) for the TAC_NFreq
// readings starting at inPhase and quad, with their weighted totals.
void TAC_Compute(const float* inPhase, const float* quad, double* conductivity, double* susceptibility,
                 double& conductivityTotal, double& susceptibilityTotal);

}  // namespace pelto
