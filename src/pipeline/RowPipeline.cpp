#include "pipeline/RowPipeline.h"

#include <algorithm>
#include <limits>

namespace pelto {

void RowPipeline::beginSinks(const RunFacts& facts) {
  facts_ = facts;
  for (RowSink* sink : sinks_) sink->begin(facts);
}

RowPipeline::~RowPipeline() = default;

void RowPipeline::beginStages(const RunFacts& facts) {
  facts_ = facts;
  if (!facts.inversion) return;
  SetupInversion(inversion_, facts.frequencies, facts.frequencyCount, facts.model);
  // Only independent samples may be computed out of order; conductivity alone is too cheap
  // to be worth a hand-over.
  if (workers_ > 1 && facts.model.Independent != 0) {
    pool_ = std::make_unique<ComputeWorkers>(
        workers_, inversion_, kRowsInFlightPerWorker * workers_,
        [this](SampleRow& row, InversionState& inversion) { compute(row, inversion); });
  }
}

void RowPipeline::compute(SampleRow& row, InversionState& inversion) const {
  row.conductivityComputed = false;
  row.conductivityUnsolved = 0;
  row.conductivityCount = 0;
  if (facts_.conductivity && facts_.frequencyTableChanged && row.raw.count != tac_.TAC_NFreq) {
    // The set-up is the recording's last table; a sample of another count was taken with
    // another table, and has no number here rather than one on the wrong frequencies.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    row.conductivityComputed = true;
    row.conductivityCount = std::clamp<std::int32_t>(tac_.TAC_NFreq, 0, kMaxFrequencies);
    std::fill(row.conductivity.begin(), row.conductivity.end(), nan);
    std::fill(row.susceptibility.begin(), row.susceptibility.end(), nan);
    row.conductivityTotal = nan;
    row.susceptibilityTotal = nan;
  } else if (facts_.conductivity) {
    // The set-up covers the last TAC_NFreq frequencies of the sample; a sample with fewer
    // frequencies than that gets none.
    const std::int32_t off = static_cast<std::int32_t>(row.raw.count) - tac_.TAC_NFreq;
    if (off >= 0 && off <= kMaxFrequencies - 1) {
      const auto first = static_cast<std::size_t>(off);
      const std::int32_t unsolved =
          TAC_Compute(tac_, &row.raw.inPhase[first], &row.raw.quad[first], row.conductivity.data(),
                      row.susceptibility.data(), row.conductivityTotal, row.susceptibilityTotal);
      row.conductivityUnsolved = static_cast<std::uint8_t>(std::clamp(unsolved, 0, kMaxFrequencies));
      row.conductivityComputed = true;
      row.conductivityCount = std::min<std::int32_t>(tac_.TAC_NFreq, kMaxFrequencies);
    }
  }

  row.inverted = false;
  row.inversionRefused = false;
  row.layers = 0;
  row.iterations = 0;
  row.susceptibilityFitted = false;
  const InversionOutcome outcome = facts_.inversion
                                       ? InvertSample(inversion, row.raw, facts_.frequencyCount, facts_.model)
                                       : InversionOutcome::NotInverted;
  row.inversionRefused = outcome == InversionOutcome::Refused;
  if (outcome == InversionOutcome::Fitted) {
    const std::int32_t layers = facts_.model.NumLayers;
    const double* model = InversionModel(inversion);
    const std::int32_t thicknessStart = inversion.NLAY * 3;
    row.inverted = true;
    row.layers = layers;
    row.susceptibilityFitted = facts_.model.FitSusceptibility != 0;
    for (std::int32_t k = 0; k < layers; ++k) {
      row.resistivity[static_cast<std::size_t>(k)] = model[k];
      row.permeability[static_cast<std::size_t>(k)] = model[inversion.NLAY + k];
    }
    for (std::int32_t k = 0; k < layers - 1; ++k)
      row.thickness[static_cast<std::size_t>(k)] = model[thicknessStart + k];
    row.fitError = InversionFitError(inversion);
    row.iterations = inversion.IREP;
  }
}

void RowPipeline::write(const SampleRow& row) {
  unsolvedReadings_ += row.conductivityUnsolved;
  for (RowSink* sink : sinks_) sink->write(row);
}

void RowPipeline::receive(SampleRow& row) {
  if (!pool_) {
    compute(row, inversion_);
    write(row);
    return;
  }
  while (pool_->full()) {
    write(*pool_->front(true));
    pool_->popFront();
  }
  pool_->submit(row);
  writeComputed(false);
}

void RowPipeline::writeComputed(bool wait) {
  while (const SampleRow* row = pool_->front(wait)) {
    write(*row);
    pool_->popFront();
  }
}

void RowPipeline::ending(const RunEnd& end) {
  for (RowSink* sink : sinks_) sink->ending(end);
}

bool RowPipeline::finish(std::string* failedName) {
  if (pool_) writeComputed(true);
  bool ok = true;
  for (RowSink* sink : sinks_) {
    if (!sink->finish() && ok) {
      ok = false;
      if (failedName != nullptr) *failedName = sink->reportName();
    }
  }
  return ok;
}

}  // namespace pelto
