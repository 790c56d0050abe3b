#pragma once
// The ordered row pipeline after the release step: the computing stage (conductivity and
// susceptibility from the run's set-up, then the layered inversion with this pipeline's own
// inversion state) and then every row sink in turn, in release order.
//
// With more than one worker and every sample inverted from the same starting model, the
// computing stage runs on worker threads: the run hands each released row over and goes on
// decoding, the workers compute the rows in flight, and the sinks get each row, in release
// order, on the run's thread as soon as it and every row before it are computed. Each worker
// has its own inversion state, so the rows are the same as on one thread. "Start from
// previous" chains each sample to the one before and stays on the run's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inversion/Inversion.h"
#include "pipeline/ComputeWorkers.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"
#include "tac/Conductivity.h"

namespace pelto {

class RowPipeline final : public RowReceiver {
public:
  // Rows in flight per worker: enough that no worker waits while one slow row holds up the
  // oldest, few enough that an abort waits for a few tens of milliseconds of inversion.
  static constexpr std::size_t kRowsInFlightPerWorker = 64;

  // tac: the run's conductivity set-up; it must outlive the pipeline. workers: threads the
  // inversion may use, 1 for none beside the run's own.
  explicit RowPipeline(const TacSetup& tac, unsigned workers = 1) : tac_(tac), workers_(workers) {}
  ~RowPipeline() override;

  void addSink(RowSink& sink) { sinks_.push_back(&sink); }
  // Hands the facts to every sink (the sample file writes its header here).
  void beginSinks(const RunFacts& facts);
  // Prepares the computing stage; the inversion is set up when the run asks for it.
  void beginStages(const RunFacts& facts);
  void receive(SampleRow& row) override;
  // Writes every row still being computed, then finishes every sink; false, with the first
  // failing sink's name, when output was lost.
  bool finish(std::string* failedName);
  // Tells every sink how the run ended; before finish.
  void ending(const RunEnd& end);

  // Readings of the rows written that no half-space gives (the half-space method).
  std::uint64_t unsolvedReadings() const { return unsolvedReadings_; }

  // Threads computing rows; 0 when the rows are computed on the run's thread.
  unsigned computeThreads() const { return pool_ ? workers_ : 0; }

private:
  void compute(SampleRow& row, InversionState& inversion) const;
  void write(const SampleRow& row);
  // Writes the computed rows at the head of the workers' ring; with wait, every row in it.
  void writeComputed(bool wait);

  const TacSetup& tac_;
  unsigned workers_;
  RunFacts facts_;
  InversionState inversion_;
  std::vector<RowSink*> sinks_;
  std::uint64_t unsolvedReadings_ = 0;
  std::vector<SampleRow> filling_;        // released rows waiting for the next hand-over
  std::vector<SampleRow> inFlight_;       // rows the workers are computing
  std::unique_ptr<ComputeWorkers> pool_;  // last: stops before the batches go
};

}  // namespace pelto
