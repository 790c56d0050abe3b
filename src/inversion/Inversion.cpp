/*
 * Inverts samples one at a time through INV_NLAYER, whose arguments all live in an InversionState.
 * SetupInversion must come first: it sizes the arrays and loads the starting model. InvertSample
 * then copies in a sample's readings and calls the library, which works on the model in PARM. With
 * Independent set, each sample starts afresh; otherwise the model left in PARM is the next start.
 * AssessFit and magneticRule stand beside that path: they read the same state but compute with the
 * nlinv classes.
 */
#include "inversion/Inversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "inversion/LineFit.h"
#include "nlinversion/ForwardModel.h"
#include "nlinversion/LateralInverter.h"
#include "nlinversion/NLinversion.h"

namespace pelto {

namespace {

constexpr std::int32_t kLibraryFrequencies = 4;
// IOUT of every fresh start: 0 leaves the iteration limit to the library's own budget.
constexpr std::int32_t kFreshStartIterations = 0;
// Readings closer to 0 than this go to the library as 0.1 after a fresh start, so that no
// relative misfit divides by almost nothing.
constexpr double kSmallReading = 0.01;
constexpr double kConditionedReading = 0.1;

const double kNoModel[1] = {0.0};

// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
void release(std::vector<double>& v) { std::vector<double>().swap(v); }

// Frequencies the per-frequency arrays can take: a recording with fewer than NFREQ
// frequencies has shorter arrays, and nothing reads or writes past them.
std::size_t frequencySlots(const InversionState& inv) {
  return std::min(static_cast<std::size_t>(std::max(inv.NFREQ, 0)), inv.PPMR.size());
}

// NLAY alone does not tell: ReleaseInversion empties PARM and PARW but leaves NLAY as it was, so
// the sizes are compared too.
bool isSetUp(const InversionState& inv) {
  return inv.NLAY >= 1 && inv.PARM.size() == static_cast<std::size_t>(4 * inv.NLAY) &&
         inv.PARW.size() == inv.PARM.size();
}

}  // namespace

void SetupInversion(InversionState& inv, const FrequencyStructure& table, std::int32_t numFrequencies,
                    const Inv_Data& settings) {
  ReleaseInversion(inv);
  release(inv.daFREQ);
  release(inv.COILGEO);
  const std::int32_t layers = settings.NumLayers;
  if (layers < 1 || layers > kMaxLayers) {
    // With 0 layers isSetUp is false, so InvertSample answers NotInverted before it touches the
    // empty arrays.
    inv.NLAY = 0;
    return;
  }
  const auto n = static_cast<std::size_t>(std::max(numFrequencies, 0));
  const auto L = static_cast<std::size_t>(layers);
  inv.daFREQ.assign(n, 0.0);
  inv.PPMR.assign(n, 0.0);
  inv.PPMQ.assign(n, 0.0);
  inv.DWR.assign(n, 0.0);
  inv.DWQ.assign(n, 0.0);
  inv.DATAW.assign(2 * n, 0.0);
  // Four blocks of L entries. With L = 3, resistivities take 0-2, permeabilities 3-5, the block of
  // ones 6-8, thicknesses 9-10 and the coil height 11.
  inv.PARM.assign(4 * L, 0.0);
  inv.PARW.assign(4 * L, 0.0);
  inv.COILGEO = {settings.CoilSep, 0.035, 0.35, settings.CoilHeight, 1.0};

  inv.NPELTO = coilCode(settings);
  inv.NFREQ = kLibraryFrequencies;
  inv.NLAY = layers;

  // A recording of 3 frequencies gives 3 slots although NFREQ is 4; the table's own size caps the
  // count as well. Entries of daFREQ past the slots stay 0.
  const std::size_t slots = std::min(frequencySlots(inv), table.Harmonics.size());
  for (std::size_t k = 0; k < slots; ++k) inv.daFREQ[k] = static_cast<double>(frequencyHz(table, k));
  for (std::size_t i = 0; i < L; ++i) {
    inv.PARW[i] = settings.WeighResist[i];
    inv.PARW[L + i] = i == 0 && settings.FitSusceptibility == kMagneticAlways ? 1.0 : 0.0;
    inv.PARW[2 * L + i] = 0.0;
    // The last entry of this block is the height, not a thickness; weight 0 keeps it fixed.
    inv.PARW[3 * L + i] = i + 1 < L ? settings.WeighThick[i] : 0.0;
  }
  for (std::size_t k = 0; k < frequencySlots(inv); ++k) {
    inv.DWR[k] = 1.0;
    inv.DWQ[k] = 1.0;
  }
  // Has to come last: it copies COILGEO[3] into PARM, and DWR and DWQ into DATAW.
  InitializeInversion(inv, settings);
}

void InitializeInversion(InversionState& inv, const Inv_Data& settings) {
  if (isSetUp(inv)) {
    const auto L = static_cast<std::size_t>(inv.NLAY);
    for (std::size_t i = 0; i < L; ++i) {
      inv.PARM[i] = settings.InitResist[i];
      // Not magnetic: a free permeability then starts from the readings' own susceptibility.
      inv.PARM[L + i] = 1.0;
      inv.PARM[2 * L + i] = 1.0;
      inv.PARM[3 * L + i] = i + 1 < L ? settings.InitThick[i] : inv.COILGEO[3];
    }
  }
  for (std::size_t k = 0; k < frequencySlots(inv); ++k) {
    // 0.004 becomes 0.1, while 0.02 stays. During set-up the readings are still 0, so they all
    // turn into 0.1 until InvertSample overwrites them.
    if (std::abs(inv.PPMR[k]) < kSmallReading) inv.PPMR[k] = kConditionedReading;
    if (std::abs(inv.PPMQ[k]) < kSmallReading) inv.PPMQ[k] = kConditionedReading;
    inv.DATAW[2 * k] = inv.DWR[k];
    inv.DATAW[2 * k + 1] = inv.DWQ[k];
  }
  inv.ERRPER = 0.0;
  inv.IREP = 0;
  inv.IOUT = kFreshStartIterations;
}

void ReleaseInversion(InversionState& inv) {
  release(inv.PARM);
  release(inv.PARW);
  release(inv.PPMR);
  release(inv.PPMQ);
  release(inv.DATAW);
  release(inv.DWR);
  release(inv.DWQ);
}

// Before a set-up or after a release the result is a single 0, so only index 0 may be read.
// Otherwise it points into PARM itself, and the next InvertSample can change what it shows.
const double* InversionModel(const InversionState& inv) { return inv.PARM.empty() ? kNoModel : inv.PARM.data(); }

InversionOutcome InvertSample(InversionState& inv, const SampleReadings& sample, std::int32_t numFrequencies,
                              const Inv_Data& model) {
  if (!isSetUp(inv)) return InversionOutcome::NotInverted;
  bool valid = sample.count == numFrequencies;
  const std::size_t slots = frequencySlots(inv);
  if (slots < static_cast<std::size_t>(inv.NFREQ)) valid = false;  // the recording has fewer than four
  for (std::size_t k = 0; k < slots; ++k) {
    inv.PPMR[k] = static_cast<double>(sample.inPhase[k]);
    inv.PPMQ[k] = static_cast<double>(sample.quad[k]);
    // Exactly 0 has to be caught here, before InitializeInversion turns it into 0.1 and hides it.
    if (inv.PPMR[k] == 0.0 || inv.PPMQ[k] == 0.0) valid = false;
  }
  // Runs for a disqualified sample too, so the previous sample's model, error and step count do
  // not linger. Without Independent, small readings are not conditioned either.
  if (model.Independent != 0) InitializeInversion(inv, model);
  if (!valid) return InversionOutcome::NotInverted;
  INV_NLAYER(&inv.NPELTO, &inv.NFREQ, inv.daFREQ.data(), inv.COILGEO.data(), &inv.NLAY, inv.PARM.data(),
             inv.PARW.data(), inv.PPMR.data(), inv.PPMQ.data(), inv.DATAW.data(), &inv.ERRPER, &inv.IREP, &inv.IOUT);
  // A refusal leaves the starting model in PARM and says so with a negative fit error and
  // step count; that model is no result.
  if (inv.IREP < 0 || !(inv.ERRPER >= 0.0)) return InversionOutcome::Refused;
  // The negated comparison above also sends a NaN fit error to Refused.
  return InversionOutcome::Fitted;
}

}  // namespace pelto

namespace pelto {

FitMeasures AssessFit(InversionState& inv, const SampleReadings& sample, const Inv_Data& settings) {
  FitMeasures out;
  const auto count = static_cast<std::size_t>(std::max(inv.NFREQ, 0));
  // daFREQ outlives ReleaseInversion, so isSetUp is needed beside the size checks; the last check
  // keeps the loop inside the fixed array.
  if (!isSetUp(inv) || count > inv.daFREQ.size() || count > static_cast<std::size_t>(kMaxFrequencies)) return out;
  std::array<nlinv::Response, kMaxFrequencies> readings{};
  for (std::size_t k = 0; k < count; ++k)
    readings[k] = {static_cast<double>(sample.inPhase[k]), static_cast<double>(sample.quad[k])};
  const nlinv::LineSample s{lineGeometry(settings), std::span<const double>(inv.daFREQ.data(), count),
                            std::span<const nlinv::Response>(readings.data(), count)};
  const auto L = static_cast<std::size_t>(inv.NLAY);
  nlinv::Earth model;
  model.layers = inv.NLAY;
  for (std::size_t k = 0; k < L; ++k) {
    model.resistivity[k] = inv.PARM[k];
    model.permeability[k] = inv.PARM[L + k];
    if (k + 1 < L) model.thickness[k] = inv.PARM[3 * L + k];
  }
  nlinv::LateralSettings assessment;
  assessment.noise = lineNoise(settings);
  assessment.depthOfInvestigation = true;
  nlinv::SampleFit fit;
  // When assess fails, out keeps its NaN defaults.
  if (inv.line.inverter().assess(s, model, assessment, fit)) measuresOf(fit, L, out);
  return out;
}

}  // namespace pelto

namespace pelto {

MagneticRule magneticRule(const InversionState& inv, const Inv_Data& settings) {
  MagneticRule rule;
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(inv.NFREQ, 0)), inv.daFREQ.size());
  // Unfilled slots hold 0 and are skipped. For 0, 5000, 900 index 1 is taken first, then replaced
  // by 2 because 900 is lower.
  for (std::size_t k = 0; k < count; ++k)
    if (inv.daFREQ[k] > 0.0 && (!rule.usable || inv.daFREQ[k] < inv.daFREQ[rule.lowest])) {
      rule.lowest = k;
      rule.usable = true;
    }
  if (!rule.usable) return rule;
  // A resistive ground of a susceptibility of 0.01 SI: the in-phase is its magnetisation's.
  nlinv::ForwardModel model(lineGeometry(settings));
  nlinv::Earth ground;
  ground.layers = 1;
  ground.resistivity[0] = 1.0e5;
  ground.permeability[0] = 1.01;
  const double frequency[] = {inv.daFREQ[rule.lowest]};
  nlinv::Response response[1];
  // A failed forward run or an in-phase of exactly 0 gives no sign to go by. The rule is then not
  // usable, which showsMagneticGround tests before it looks at magneticSign.
  rule.usable = model.responses(ground, frequency, response) && response[0].inPhase != 0.0;
  rule.magneticSign = response[0].inPhase > 0.0 ? 1.0 : -1.0;
  return rule;
}

}  // namespace pelto
