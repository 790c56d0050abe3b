#include "inversion/Inversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "decode/EmEngine.h"
#include "nlinversion/NLinversion.h"
#include "ui/Settings.h"

namespace pelto {

std::int32_t NPELTO = 21;
std::int32_t NFREQ = 4;
std::int32_t NLAY = 0;
std::vector<double> daFREQ;
std::vector<double> COILGEO;
std::vector<double> PARM;
std::vector<double> PARW;
std::vector<double> PPMR;
std::vector<double> PPMQ;
std::vector<double> DATAW;
std::vector<double> DWR;
std::vector<double> DWQ;
double ERRPER = 0.0;
std::int32_t IREP = 0;
std::int32_t IOUT = -15;

namespace {

constexpr std::int32_t kLibraryFrequencies = 4;
constexpr std::int32_t kFreshStartIterations = -15;
// Readings closer to 0 than this go to the library as 0.1 after a fresh start, so that no
// relative misfit divides by almost nothing.
constexpr double kSmallReading = 0.01;
constexpr double kConditionedReading = 0.1;

const double kNoModel[1] = {0.0};

void release(std::vector<double>& v) { std::vector<double>().swap(v); }

// Frequencies the per-frequency arrays can take: a recording with fewer than NFREQ
// frequencies has shorter arrays, and nothing reads or writes past them.
std::size_t frequencySlots() {
  return std::min(static_cast<std::size_t>(std::max(NFREQ, 0)), PPMR.size());
}

bool isSetUp() {
  return NLAY >= 1 && PARM.size() == static_cast<std::size_t>(4 * NLAY) && PARW.size() == PARM.size();
}

}  // namespace

void SetupInversion(const FrequencyStructure& table, std::int32_t numFrequencies, const Inv_Data& settings) {
  ReleaseInversion();
  release(daFREQ);
  release(COILGEO);
  const std::int32_t layers = settings.NumLayers;
  if (layers < 1 || layers > kMaxLayers) {
    NLAY = 0;
    return;
  }
  const auto n = static_cast<std::size_t>(std::max(numFrequencies, 0));
  const auto L = static_cast<std::size_t>(layers);
  daFREQ.assign(n, 0.0);
  PPMR.assign(n, 0.0);
  PPMQ.assign(n, 0.0);
  DWR.assign(n, 0.0);
  DWQ.assign(n, 0.0);
  DATAW.assign(2 * n, 0.0);
  PARM.assign(4 * L, 0.0);
  PARW.assign(4 * L, 0.0);
  COILGEO = {settings.CoilSep, 0.035, 0.35, settings.CoilHeight, 1.0};

  NPELTO = settings.HorizontalCoil == 1 ? 21 : 22;
  NFREQ = kLibraryFrequencies;
  NLAY = layers;

  const std::size_t slots = std::min(frequencySlots(), table.Harmonics.size());
  for (std::size_t k = 0; k < slots; ++k)
    daFREQ[k] = static_cast<double>(static_cast<std::int32_t>(table.Harmonics[k]) * table.BaseFreq);
  for (std::size_t i = 0; i < L; ++i) {
    PARW[i] = settings.WeighResist[i];
    PARW[L + i] = 0.0;
    PARW[2 * L + i] = 0.0;
    PARW[3 * L + i] = i + 1 < L ? settings.WeighThick[i] : 0.0;
  }
  for (std::size_t k = 0; k < frequencySlots(); ++k) {
    DWR[k] = 1.0;
    DWQ[k] = 1.0;
  }
  InitializeInversion(settings);
}

void InitializeInversion(const Inv_Data& settings) {
  if (isSetUp()) {
    const auto L = static_cast<std::size_t>(NLAY);
    for (std::size_t i = 0; i < L; ++i) {
      PARM[i] = settings.InitResist[i];
      PARM[L + i] = 1.0;
      PARM[2 * L + i] = 1.0;
      PARM[3 * L + i] = i + 1 < L ? settings.InitThick[i] : COILGEO[3];
    }
  }
  for (std::size_t k = 0; k < frequencySlots(); ++k) {
    if (std::abs(PPMR[k]) < kSmallReading) PPMR[k] = kConditionedReading;
    if (std::abs(PPMQ[k]) < kSmallReading) PPMQ[k] = kConditionedReading;
    DATAW[2 * k] = DWR[k];
    DATAW[2 * k + 1] = DWQ[k];
  }
  ERRPER = 0.0;
  IREP = 0;
  IOUT = kFreshStartIterations;
}

void ReleaseInversion() {
  release(PARM);
  release(PARW);
  release(PPMR);
  release(PPMQ);
  release(DATAW);
  release(DWR);
  release(DWQ);
}

const double* InversionModel() { return PARM.empty() ? kNoModel : PARM.data(); }
std::int32_t InversionLayerCount() { return NLAY; }
double InversionFitError() { return ERRPER; }

bool InvertSample(const NEMStreamStructure& sample, std::int32_t numFrequencies, const Inv_Data& model) {
  if (!isSetUp()) return false;
  bool valid = sample.NumFreq == numFrequencies;
  const std::size_t slots = frequencySlots();
  if (slots < static_cast<std::size_t>(NFREQ)) valid = false;  // the recording has fewer than four
  for (std::size_t k = 0; k < slots; ++k) {
    PPMR[k] = static_cast<double>(sample.InPhase[k]);
    PPMQ[k] = static_cast<double>(sample.Quad[k]);
    if (PPMR[k] == 0.0 || PPMQ[k] == 0.0) valid = false;
  }
  if (model.Independent != 0) InitializeInversion(model);
  if (!valid) return false;
  INV_NLAYER(&NPELTO, &NFREQ, daFREQ.data(), COILGEO.data(), &NLAY, PARM.data(), PARW.data(), PPMR.data(),
             PPMQ.data(), DATAW.data(), &ERRPER, &IREP, &IOUT);
  return true;
}

}  // namespace pelto
