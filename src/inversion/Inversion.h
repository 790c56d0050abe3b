#pragma once
// Per-sample layered inversion through the outside inversion library.

#include <cstdint>

namespace pelto {

struct NEMStreamStructure;
struct Inv_Data;

// Result model of the last inversion: resistivities from index 0, thicknesses from NLAY * 3.
const double* InversionModel();
std::int32_t InversionLayerCount();
// Root-mean-square relative misfit of the last inversion, percent.
double InversionFitError();

// Inverts one sample; false when the sample does not qualify or no inversion is set up.
bool InvertSample(const NEMStreamStructure& sample, std::int32_t numFrequencies, const Inv_Data& model);

}  // namespace pelto
