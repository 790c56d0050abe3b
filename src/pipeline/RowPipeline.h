#pragma once
// The ordered row pipeline after the release step: the computing stage (conductivity and
// susceptibility from the run's set-up, then the layered inversion with this pipeline's own
// inversion state) and then every row sink in turn, in release order.

#include <string>
#include <vector>

#include "inversion/Inversion.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"
#include "tac/Conductivity.h"

namespace pelto {

class RowPipeline final : public RowReceiver {
public:
  // tac: the run's conductivity set-up; it must outlive the pipeline.
  explicit RowPipeline(const TacSetup& tac) : tac_(tac) {}

  void addSink(RowSink& sink) { sinks_.push_back(&sink); }
  // Hands the facts to every sink (the sample file writes its header here).
  void beginSinks(const RunFacts& facts);
  // Prepares the computing stage; the inversion is set up when the run asks for it.
  void beginStages(const RunFacts& facts);
  void receive(SampleRow& row) override;
  // Finishes every sink; false, with the first failing sink's name, when output was lost.
  bool finish(std::string* failedName);

private:
  void compute(SampleRow& row);

  const TacSetup& tac_;
  RunFacts facts_;
  InversionState inversion_;
  std::vector<RowSink*> sinks_;
};

}  // namespace pelto
