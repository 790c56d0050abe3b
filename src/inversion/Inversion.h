#pragma once
// Per-sample layered inversion: the inputs of the inversion library, prepared once per export
// from the inversion settings and the recording's frequency table, and the per-sample call.
//
// The variables below are process-wide and belong to the export worker thread. The arrays
// are allocated by SetupInversion; ReleaseInversion (run when the export's engine goes away)
// frees the model, weight and reading arrays, while daFREQ and COILGEO stay until the next
// set-up replaces them.

#include <cstdint>
#include <vector>

namespace pelto {

struct NEMStreamStructure;
struct FrequencyStructure;
struct Inv_Data;

// Coil orientation code: 21 horizontal coil (vertical dipole), 22 vertical coil.
extern std::int32_t NPELTO;
// Frequencies handed to the library: always 4.
extern std::int32_t NFREQ;
// Number of layers.
extern std::int32_t NLAY;
extern std::vector<double> daFREQ;   // [n] frequencies, Hz; the first NFREQ are filled
extern std::vector<double> COILGEO;  // [5] separation, 0.035, 0.35, height, 1.0
extern std::vector<double> PARM;     // [4 L] model: resistivities, 1.0, 1.0, thicknesses and the height
extern std::vector<double> PARW;     // [4 L] parameter weights; 0 holds a parameter fixed
extern std::vector<double> PPMR;     // [n] in-phase readings of the sample, ppm
extern std::vector<double> PPMQ;     // [n] quadrature readings, ppm
extern std::vector<double> DATAW;    // [2 n] data weights, in-phase and quadrature interleaved
extern std::vector<double> DWR;      // [n] in-phase data weights, 1.0
extern std::vector<double> DWQ;      // [n] quadrature data weights, 1.0
extern double ERRPER;                // fit error of the last inversion, percent
extern std::int32_t IREP;
extern std::int32_t IOUT;

// Prepares every input for one export; numFrequencies is the count the recording declared.
// With a layer count outside 1..10 nothing is set up and no sample is inverted.
void SetupInversion(const FrequencyStructure& table, std::int32_t numFrequencies, const Inv_Data& settings);
// Loads the starting model, conditions the current readings, builds DATAW and resets
// ERRPER, IREP and IOUT.
void InitializeInversion(const Inv_Data& settings);
// Frees PARM, PARW, PPMR, PPMQ, DATAW, DWR and DWQ.
void ReleaseInversion();

// Result model of the last inversion: resistivities from index 0, thicknesses from NLAY * 3.
const double* InversionModel();
std::int32_t InversionLayerCount();
// Root-mean-square relative misfit of the last inversion, percent.
double InversionFitError();

// Inverts one sample; false when the sample does not qualify or no inversion is set up.
bool InvertSample(const NEMStreamStructure& sample, std::int32_t numFrequencies, const Inv_Data& model);

}  // namespace pelto
