#pragma once
// Per-sample layered inversion: the inputs of the inversion library, prepared once per export
// from the inversion settings and the recording's frequency table, and the per-sample call.
//
// An InversionState belongs to one worker of one export run. The arrays are allocated by
// SetupInversion; ReleaseInversion frees the model, weight and reading arrays, while daFREQ
// and COILGEO stay until the next set-up replaces them.

#include <cstdint>
#include <vector>

#include "inversion/LineInversion.h"

#include "records/Records.h"
#include "ui/Settings.h"

namespace pelto {

struct InversionState {
  // Coil orientation code: 21 horizontal coil (vertical dipole), 22 vertical coil.
  std::int32_t NPELTO = 21;
  // Frequencies handed to the library: always 4.
  std::int32_t NFREQ = 4;
  // Number of layers; 0 while nothing is set up.
  std::int32_t NLAY = 0;
  std::vector<double> daFREQ;   // [n] frequencies, Hz; the first NFREQ are filled
  std::vector<double> COILGEO;  // [5] separation, 0.035, 0.35, height, 1.0
  std::vector<double> PARM;     // [4 L] model: resistivities, permeabilities (1.0), 1.0, thicknesses and the height
  std::vector<double> PARW;     // [4 L] parameter weights, 0 holds fixed; top permeability 1.0 with FitSusceptibility
  std::vector<double> PPMR;     // [n] in-phase readings of the sample, ppm
  std::vector<double> PPMQ;     // [n] quadrature readings, ppm
  std::vector<double> DATAW;    // [2 n] data weights, in-phase and quadrature interleaved
  std::vector<double> DWR;      // [n] in-phase data weights, 1.0
  std::vector<double> DWQ;      // [n] quadrature data weights, 1.0
  double ERRPER = 0.0;          // fit error of the last inversion, percent
  std::int32_t IREP = 0;        // steps the last inversion took
  std::int32_t IOUT = 0;        // iteration limit passed to the library; 0: its own budget
  LineScratch line;             // for the assessment of each fit
};

// Prepares every input for one export; numFrequencies is the count the recording declared.
// With a layer count outside 1..10 nothing is set up and no sample is inverted.
void SetupInversion(InversionState& inv, const FrequencyStructure& table, std::int32_t numFrequencies,
                    const Inv_Data& settings);
// Loads the starting model, conditions the current readings, builds DATAW and resets
// ERRPER, IREP and IOUT.
void InitializeInversion(InversionState& inv, const Inv_Data& settings);
// Frees PARM, PARW, PPMR, PPMQ, DATAW, DWR and DWQ.
void ReleaseInversion(InversionState& inv);

// Result model of the last inversion: resistivities from index 0, relative permeabilities from
// NLAY, thicknesses from NLAY * 3.
const double* InversionModel(const InversionState& inv);
// Fit error of the last inversion, percent: the root-mean-square misfit, each reading's
// relative to sqrt(reading^2 + (10 ppm)^2).
inline double InversionFitError(const InversionState& inv) { return inv.ERRPER; }

enum class InversionOutcome : std::uint8_t {
  NotInverted,  // the sample does not qualify, or no inversion is set up
  Refused,      // the library gave no model (a starting model or geometry it cannot fit from)
  Fitted,       // InversionModel and InversionFitError hold the result
};

// Inverts one sample.
InversionOutcome InvertSample(InversionState& inv, const SampleReadings& sample, std::int32_t numFrequencies,
                              const Inv_Data& model);

// The measures of the last inversion's model (after Fitted) on the readings it was fitted to,
// against the noise model of settings. All NaN when the library cannot assess it.
FitMeasures AssessFit(InversionState& inv, const SampleReadings& sample, const Inv_Data& settings);

}  // namespace pelto

namespace pelto {

// Readings only a magnetic ground gives: at the lowest of the inversion's frequencies a
// conductive ground of any layering gives an in-phase of one sign and susceptibility one of the
// other (its static response), the sign taken from the forward model for the run's coils.
struct MagneticRule {
  bool usable = false;
  std::size_t lowest = 0;     // the reading of the lowest frequency
  double magneticSign = 0.0;  // +1 or -1: the in-phase's sign over a magnetic, resistive ground
};
MagneticRule magneticRule(const InversionState& inv, const Inv_Data& settings);
inline bool showsMagneticGround(const MagneticRule& rule, const SampleReadings& sample) {
  return rule.usable &&
         rule.lowest<sample.count&& static_cast<double>(sample.inPhase[rule.lowest]) * rule.magneticSign> 0.0;
}
// Frees or holds the top layer's permeability for the samples inverted next.
// Held, it is 1 again: a sample chained to a magnetic one is no more magnetic for that.
inline void fitTopSusceptibility(InversionState& inv, bool on) {
  const auto top = static_cast<std::size_t>(inv.NLAY);
  if (inv.NLAY <= 0 || inv.PARW.size() <= top || inv.PARM.size() <= top) return;
  inv.PARW[top] = on ? 1.0 : 0.0;
  if (!on) inv.PARM[top] = 1.0;
}

}  // namespace pelto
