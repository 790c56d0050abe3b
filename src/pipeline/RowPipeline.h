#pragma once
// The ordered row pipeline after the release step: the run's stages (stages/StageTable.h) in
// order, then every row sink in turn, in release order, all on the run's thread.
//
// A row goes through each stage, which may hold it and pass on earlier rows; what the last
// stage passes on goes to the sinks with the lines' summaries and the survey's measures the
// stages made. Fixes and damaged stretches go to every stage, then to the sinks. A stage whose
// window ends at lines is flushed where each line ends, every stage at the end of the run.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "row/RowSink.h"
#include "row/SampleRow.h"
#include "stages/ComputeWorkers.h"
#include "stages/Stage.h"
#include "stages/StageTable.h"
#include "tac/Conductivity.h"

namespace pelto {

class RowPipeline final : public RowReceiver, public FixSink, public DamageSink {
public:
  static constexpr std::size_t kRowsInFlightPerWorker = stages::kRowsInFlightPerWorker;

  // tac: the run's conductivity set-up; it must outlive the pipeline. workers: threads the
  // stages may use, 1 for none beside the run's own. table: the stages a run may have.
  explicit RowPipeline(const TacSetup& tac, unsigned workers = 1,
                       std::span<const stages::StageEntry> table = stages::stageTable())
      : tac_(tac), workers_(workers), table_(table) {}
  ~RowPipeline() override;
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // The run's drift correction for the drift stage; it must outlive the pipeline.
  void setDrift(const levelling::DriftCorrection* drift) { drift_ = drift; }
  void addSink(RowSink& sink) { sinks_.push_back(&sink); }
  // Sinks of the fixes and the damage after the stages, in the order added.
  void addFixSink(FixSink& sink) { fixSinks_.push_back(&sink); }
  void addDamageSink(DamageSink& sink) { damageSinks_.push_back(&sink); }
  // Hands the facts to every sink (the sample file writes its header here).
  void beginSinks(const RunFacts& facts);
  // Makes the stages the run has, from the facts and what the sinks read, and begins them.
  void beginStages(const RunFacts& facts);
  // For a pipeline after another one, which makes its stages for upstream: only the stages that
  // one leaves off (see pipeline/SinkBranch.h).
  void runAfter(const stages::SinkNeeds& upstream) { upstream_ = upstream; }
  void receive(SampleRow& row) override;
  void sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) override;
  void fix(const GPSData& fix) override;
  void damaged(std::uint64_t offset, std::uint64_t length) override;
  // Every row and event the stages still hold goes to the sinks; once a run, before ending().
  void flushStages();
  // Tells every sink how the run ended; before finish.
  void ending(const RunEnd& end);
  // Flushes the stages, then finishes every sink; false, with the first failing sink's name,
  // when output was lost.
  bool finish(std::string* failedName);

  // Readings of the rows written that no half-space gives (the half-space method).
  std::uint64_t unsolvedReadings() const { return unsolvedReadings_; }
  // Threads the stages compute rows on; 0 when every row is computed on the run's thread.
  unsigned computeThreads() const;
  // The names of the run's stages, in order.
  std::vector<std::string> stageNames() const;

private:
  // Passes a stage's output on to the stage after it, or to the sinks after the last.
  class Link final : public stages::Emit {
  public:
    Link(RowPipeline& pipeline, std::size_t next) : pipeline_(pipeline), next_(next) {}
    void row(SampleRow& row) override { pipeline_.deliver(next_, row); }
    void line(const LineSummary& line) override;
    void survey(const SurveyMeasures& measures) override;

  private:
    RowPipeline& pipeline_;
    std::size_t next_;
  };
  struct RunStage {
    const char* name;
    std::unique_ptr<stages::Stage> stage;
    bool endsAtLines = false;
    std::optional<std::uint8_t> line;  // of the last row it took
  };

  void deliver(std::size_t index, SampleRow& row);
  void write(const SampleRow& row);

  const TacSetup& tac_;
  unsigned workers_;
  std::span<const stages::StageEntry> table_;
  const levelling::DriftCorrection* drift_ = nullptr;
  std::optional<stages::SinkNeeds> upstream_;
  std::vector<RowSink*> sinks_;
  std::vector<FixSink*> fixSinks_;
  std::vector<DamageSink*> damageSinks_;
  std::uint64_t unsolvedReadings_ = 0;
  bool flushed_ = true;
  std::vector<RunStage> stages_;
  std::vector<Link> links_;  // links_[i] passes into stage i, links_[stages_.size()] to the sinks
};

}  // namespace pelto
