// The layered inversion of each row, with the run's starting model.
//
// With more than one worker and every sample inverted from the same starting model, the rows go
// to worker threads (ComputeWorkers): the run hands each row over and goes on decoding, and the
// stage passes each on, in release order, as soon as it and every row before it are inverted.
// Each worker has its own inversion state, so the rows are the same as on one thread. "Start
// from previous" chains each sample to the one before and stays on the run's thread.
//
// When a sink reads them, after each fit and without changing it, the model is assessed
// against the run's noise model on the readings it was fitted to: chi^2/N, the linearised
// standard deviations and the depth of investigation (AssessFit).

#include <memory>

#include "inversion/Inversion.h"
#include "stages/ComputeWorkers.h"
#include "stages/RowMeasures.h"
#include "stages/Stage.h"
#include "stages/StageTable.h"

namespace pelto::stages {
namespace {

class InversionStage final : public Stage {
public:
  InversionStage(unsigned workers, bool measures) : workers_(workers), measures_(measures) {}

  void begin(const RunFacts& facts) override {
    pool_.reset();
    frequencyCount_ = facts.frequencyCount;
    model_ = facts.model;
    SetupInversion(inversion_, facts.frequencies, facts.frequencyCount, facts.model);
    magnetic_ = magneticRule(inversion_, facts.model);
    // Only independent samples may be inverted out of order.
    if (workers_ > 1 && facts.model.Independent != 0) {
      pool_ = std::make_unique<ComputeWorkers>(
          workers_, inversion_, kRowsInFlightPerWorker * workers_,
          [this](SampleRow& row, InversionState& inversion) { invert(row, inversion); });
    }
  }

  void push(SampleRow& row, Emit& emit) override {
    if (!pool_) {
      invert(row, inversion_);
      emit.row(row);
      return;
    }
    while (pool_->full()) {
      emit.row(*pool_->front(true));
      pool_->popFront();
    }
    pool_->submit(row);
    passInverted(emit, false);
  }

  // Rows in flight are no line's business: they go out at the end of the run only.
  void flush(Boundary boundary, Emit& emit) override {
    if (boundary == Boundary::Run && pool_) passInverted(emit, true);
  }

  unsigned threads() const override { return pool_ ? workers_ : 0; }

private:
  // The inverted rows at the head of the workers' ring; with wait, every row in it.
  void passInverted(Emit& emit, bool wait) {
    while (SampleRow* row = pool_->front(wait)) {
      emit.row(*row);
      pool_->popFront();
    }
  }

  void invert(SampleRow& row, InversionState& inversion) const {
    row.inverted = false;
    row.inversionRefused = false;
    row.layers = 0;
    row.iterations = 0;
    row.susceptibilityFitted = false;
    setMeasures(row, FitMeasures{});
    const SampleReadings& readings = readingsToCompute(row);
    // "Where the readings show it": a sample no ground without susceptibility can give is fitted
    // with the top layer's free; the others exactly as without.
    const bool magnetic = model_.FitSusceptibility == kMagneticAlways ||
                          (model_.FitSusceptibility == kMagneticAuto && showsMagneticGround(magnetic_, readings));
    if (model_.FitSusceptibility == kMagneticAuto) fitTopSusceptibility(inversion, magnetic);
    const InversionOutcome outcome = InvertSample(inversion, readings, frequencyCount_, model_);
    row.inversionRefused = outcome == InversionOutcome::Refused;
    if (outcome != InversionOutcome::Fitted) return;
    const std::int32_t layers = model_.NumLayers;
    const double* model = InversionModel(inversion);
    const std::int32_t thicknessStart = inversion.NLAY * 3;
    row.inverted = true;
    row.layers = layers;
    row.susceptibilityFitted = magnetic;
    for (std::int32_t k = 0; k < layers; ++k) {
      row.resistivity[static_cast<std::size_t>(k)] = model[k];
      row.permeability[static_cast<std::size_t>(k)] = model[inversion.NLAY + k];
    }
    for (std::int32_t k = 0; k < layers - 1; ++k)
      row.thickness[static_cast<std::size_t>(k)] = model[thicknessStart + k];
    row.fitError = InversionFitError(inversion);
    row.iterations = inversion.IREP;
    if (measures_) setMeasures(row, AssessFit(inversion, readings, model_));
  }

  unsigned workers_;
  bool measures_;  // a sink reads the fits' measures
  MagneticRule magnetic_;
  std::int32_t frequencyCount_ = 0;
  Inv_Data model_{};
  InversionState inversion_;
  std::unique_ptr<ComputeWorkers> pool_;  // last: stops before the state above goes
};

}  // namespace

bool inversionOn(const RunFacts& facts, const SinkNeeds&) { return facts.inversion && facts.model.Lateral == 0; }

std::unique_ptr<Stage> makeInversionStage(const StageContext& context) {
  return std::make_unique<InversionStage>(context.workers, context.needs.fitMeasures);
}

}  // namespace pelto::stages
