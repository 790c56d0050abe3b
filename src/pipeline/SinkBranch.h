#pragma once
// Sinks that read what only later stages make, with those stages, as one sink of the run's
// pipeline: when every sink that reads the quality runs apart, the run hands them the rows
// through one branch on their thread (row/AsyncSink.h), whose own pipeline runs the stages the
// run's does not (the quality) and then those sinks. Each sink sees the events it would see
// after the run's stages, so its output is the same; the run's thread is spared the judging.
//
// The branch is no output of its own: the run asks each of its sinks for its status, its file
// and its failure directly, as of any sink apart.

#include <memory>
#include <string>
#include <vector>

#include "pipeline/RowPipeline.h"
#include "row/Handoff.h"
#include "row/RowSpans.h"
#include "row/RowSink.h"
#include "stages/StageTable.h"
#include "tac/Conductivity.h"

namespace pelto {

class SinkBranch final : public RowSink, public FixSink, public DamageSink {
public:
  // upstream: what the run's own pipeline makes its stages for.
  explicit SinkBranch(const stages::SinkNeeds& upstream);

  // A sink, with its fix and damage sinks (either may be null); it must outlive this.
  void add(RowSink& rows, FixSink* fixes, DamageSink* damage);

  void begin(const RunFacts& facts) override;
  void write(const SampleRow& row) override;
  void take(SampleRow& row) override { pipeline_.receive(row); }
  void eventsStart() override;
  void eventsEnd() override;
  void ending(const RunEnd& end) override;
  bool finish() override;
  bool failed() const override;
  bool readsFitMeasures() const override;
  // The first failing sink's name.
  std::string reportName() const override { return failedName_; }

  void sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) override {
    pipeline_.sentence(mdTime, text, isFix);
  }
  void fix(const GPSData& fix) override { pipeline_.fix(fix); }
  void damaged(std::uint64_t offset, std::uint64_t length) override { pipeline_.damaged(offset, length); }

  const std::vector<RowSink*>& sinks() const { return sinks_; }
  std::vector<std::string> stageNames() const { return pipeline_.stageNames(); }

private:
  TacSetup tac_;  // none of its stages computes conductivity: the run's pipeline did
  RowPipeline pipeline_;
  // On cache lines of its own: the run's thread asks the sinks whether they failed for every
  // packet, while the branch's thread writes the pipeline's counts for every row.
  alignas(kCacheLines) std::vector<RowSink*> sinks_;
  alignas(kCacheLines) SampleRow row_;  // the row being passed on, the branch's own to complete
  rowspans::RunRowCopy copy_;           // into row_
  std::string failedName_;
};

}  // namespace pelto
