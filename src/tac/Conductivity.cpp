#include "tac/Conductivity.h"

#include <limits>

namespace pelto {

std::int32_t TAC_NFreq = 0;

void TAC_Compute(const float* /*inPhase*/, const float* /*quad*/, double* /*conductivity*/,
                 double* /*susceptibility*/, double& conductivityTotal, double& susceptibilityTotal) {
  // Without a frequency set-up there is no number to give: the totals are not a number.
  conductivityTotal = std::numeric_limits<double>::quiet_NaN();
  susceptibilityTotal = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace pelto
