#include "inversion/Inversion.h"

namespace pelto {

namespace {
double gNoModel[1] = {0.0};
}

const double* InversionModel() { return gNoModel; }
std::int32_t InversionLayerCount() { return 0; }
double InversionFitError() { return 0.0; }

bool InvertSample(const NEMStreamStructure& /*sample*/, std::int32_t /*numFrequencies*/, const Inv_Data& /*model*/) {
  // The inversion library is not linked yet: no sample is inverted.
  return false;
}

}  // namespace pelto
