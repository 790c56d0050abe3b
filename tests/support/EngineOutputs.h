#pragma once
// For tests that drive an engine directly: the row pipeline with the sample-file writer and
// the GPS file writer, writing into the given text sinks as a run would (without the
// header).

#include <memory>

#include "csv/GpsFile.h"
#include "csv/SampleFile.h"
#include "decode/EmEngine.h"
#include "pipeline/RowPipeline.h"

namespace pelto::test {

class EngineOutputs {
public:
  // The engine and both sinks must outlive this.
  EngineOutputs(EmEngine& engine, io::TextSink& csv, io::TextSink& gps)
      : engine_(engine), sampleFile_(csv), gpsFile_(gps), pipeline_(engine.tac) {
    pipeline_.addSink(sampleFile_);
  }

  // Takes the engine's options and facts as they are now. The first use does it by itself.
  void start() {
    const RunFacts facts = engine_.runFacts(CGPS{}, "test.vnb");
    sampleFile_.startRows(facts);
    pipeline_.beginStages(facts);
    started_ = true;
  }
  PassOutputs outputs(io::TextSink* debug = nullptr) { return {rows(), &gpsFile_, debug}; }
  RowReceiver* rows() {
    if (!started_) start();
    return &pipeline_;
  }

private:
  EmEngine& engine_;
  csv::SampleFileWriter sampleFile_;
  csv::GpsFileWriter gpsFile_;
  RowPipeline pipeline_;
  bool started_ = false;
};

}  // namespace pelto::test
