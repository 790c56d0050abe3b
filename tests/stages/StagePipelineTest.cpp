// The pipeline's stages: a stage that holds a whole line passes every row on once, in release
// order, after the line's last row reached it; what is held when a run stops early still goes
// out, once, in order; a stage is one row of a table, and a run has the stages it needs.

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/RowPipeline.h"
#include "stages/Stage.h"
#include "stages/StageTable.h"
#include "ui/Settings.h"

namespace pelto::stages {
namespace {

// Holds every row of a line and lets them go when the line ends.
class HoldLine final : public Stage {
public:
  Window window() const override { return {0, 0, true}; }
  void push(SampleRow& row, Emit&) override { held_.push_back(row); }
  void flush(Boundary, Emit& emit) override {
    for (SampleRow& row : held_) emit.row(row);
    held_.clear();
  }

private:
  std::vector<SampleRow> held_;
};

// What the stage after it sees: each row's line and number, with how many rows the pipeline
// had been given by then.
struct Seen {
  std::uint8_t line;
  std::uint32_t sampleNumber;
  std::size_t given;
  bool inverted;
};
struct Log {
  std::size_t given = 0;
  std::vector<Seen> seen;
};
Log* gLog = nullptr;  // the test's, set for the length of one test

class Recorder final : public Stage {
public:
  void push(SampleRow& row, Emit& emit) override {
    gLog->seen.push_back({row.line, row.sampleNumber, gLog->given, row.inverted || row.inversionRefused});
    emit.row(row);
  }
};

bool always(const RunFacts&, const SinkNeeds&) { return true; }
std::unique_ptr<Stage> makeHoldLine(const StageContext&) { return std::make_unique<HoldLine>(); }
std::unique_ptr<Stage> makeRecorder(const StageContext&) { return std::make_unique<Recorder>(); }

class RowCollector final : public RowSink {
public:
  void begin(const RunFacts&) override {}
  void write(const SampleRow& row) override { rows.push_back({row.line, row.sampleNumber}); }
  bool finish() override { return true; }
  std::vector<std::pair<std::uint8_t, std::uint32_t>> rows;
};

// A recording's facts with five frequencies, and the inversion on when asked.
RunFacts factsWith(bool inversion) {
  RunFacts facts;
  facts.frequencyCount = 5;
  facts.frequencies.NumFreq = 5;
  facts.frequencies.BaseFreq = 15;
  for (std::size_t k = 0; k < 5; ++k) facts.frequencies.Harmonics[k] = static_cast<std::uint16_t>(100 + 200 * k);
  facts.inversion = inversion;
  facts.model = Settings{}.InversionData;
  facts.model.Independent = 1;
  return facts;
}

// Rows of lines of the given lengths, with readings a layered ground could give.
std::vector<SampleRow> linesOf(const std::vector<std::uint32_t>& lengths) {
  std::vector<SampleRow> rows;
  for (std::size_t l = 0; l < lengths.size(); ++l) {
    for (std::uint32_t k = 1; k <= lengths[l]; ++k) {
      SampleRow r;
      r.line = static_cast<std::uint8_t>(l + 1);
      r.sampleNumber = k;
      r.raw.count = 5;
      for (std::size_t f = 0; f < 5; ++f) {
        r.raw.inPhase[f] = static_cast<float>(200.0 + 40.0 * static_cast<double>(f) + std::fmod(k * 7.0, 3.0));
        r.raw.quad[f] = static_cast<float>(900.0 + 300.0 * static_cast<double>(f));
      }
      rows.push_back(r);
    }
  }
  return rows;
}

class StagePipeline : public ::testing::Test {
protected:
  void SetUp() override { gLog = &log; }
  void TearDown() override { gLog = nullptr; }

  // Feeds the first count rows (all when count is past the end), then finishes.
  void run(RowPipeline& pipeline, const RunFacts& facts, const std::vector<SampleRow>& rows, std::size_t count) {
    pipeline.addSink(sink);
    pipeline.beginSinks(facts);
    pipeline.beginStages(facts);
    for (std::size_t i = 0; i < std::min(count, rows.size()); ++i) {
      SampleRow row = rows[i];
      ++log.given;
      pipeline.receive(row);
    }
    ASSERT_TRUE(pipeline.finish(nullptr));
  }

  Log log;
  RowCollector sink;
  TacSetup tac;
};

// Each row reaches the stage after the holding one once, in release order, only after its
// line's last row was given (the next line's first, or the end of the run).
TEST_F(StagePipeline, AStageAfterALineWindowSeesEachRowOnceAfterItsWholeLine) {
  const std::vector<SampleRow> rows = linesOf({5, 1, 4, 3});
  const StageEntry table[] = {{"hold-line", always, makeHoldLine}, {"recorder", always, makeRecorder}};
  RowPipeline pipeline(tac, 1, table);
  run(pipeline, factsWith(false), rows, rows.size());

  ASSERT_EQ(log.seen.size(), rows.size());
  std::size_t lineEnd = 0;  // rows given up to the last of the current line
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.seen[i].line, rows[i].line);
    EXPECT_EQ(log.seen[i].sampleNumber, rows[i].sampleNumber);
    if (i == 0 || rows[i].line != rows[i - 1].line) {
      lineEnd = i;
      while (lineEnd + 1 < rows.size() && rows[lineEnd + 1].line == rows[i].line) ++lineEnd;
    }
    // The next line's first row frees the line; the last line waits for the end.
    const std::size_t freedBy = lineEnd + 1 < rows.size() ? lineEnd + 2 : rows.size();
    EXPECT_EQ(log.seen[i].given, freedBy);
  }
  EXPECT_EQ(sink.rows.size(), rows.size());
  EXPECT_EQ(pipeline.stageNames(), (std::vector<std::string>{"hold-line", "recorder"}));
}

// A run that stops half-way, with rows held by a line window and rows in flight on the
// inversion's workers: every row given goes out once, in order, inverted; a pipeline that
// goes without finishing stops its workers and is gone.
TEST_F(StagePipeline, ARunStoppedPartWayDrainsWhatItHeld) {
  const std::vector<SampleRow> rows = linesOf({150, 300});
  const auto entries = stageTable();
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [](const StageEntry& e) { return std::string_view(e.name) == "inversion"; });
  ASSERT_NE(found, entries.end());
  const StageEntry inversion = *found;
  const StageEntry table[] = {inversion, {"hold-line", always, makeHoldLine}, {"recorder", always, makeRecorder}};
  for (const std::size_t stop : {std::size_t{1}, std::size_t{149}, std::size_t{151}, std::size_t{377}}) {
    SCOPED_TRACE(stop);
    log = {};
    sink.rows.clear();
    RowPipeline pipeline(tac, 4, table);
    run(pipeline, factsWith(true), rows, stop);
    EXPECT_EQ(pipeline.computeThreads(), 4u);
    ASSERT_EQ(log.seen.size(), stop);
    for (std::size_t i = 0; i < stop; ++i) {
      EXPECT_EQ(log.seen[i].sampleNumber, rows[i].sampleNumber) << i;
      EXPECT_EQ(log.seen[i].line, rows[i].line) << i;
      EXPECT_TRUE(log.seen[i].inverted) << i;
    }
    EXPECT_EQ(sink.rows.size(), stop);
  }

  RowPipeline abandoned(tac, 4, table);
  const RunFacts facts = factsWith(true);
  abandoned.beginStages(facts);
  for (std::size_t i = 0; i < 200; ++i) {
    SampleRow row = rows[i];
    abandoned.receive(row);
  }
  // Its destructor joins the workers with rows still in flight.
}

// A stage is one row of a table: the run has it in the table's order, and the standard table
// gives a run only the stages its options and its sinks need.
TEST_F(StagePipeline, TheTableMakesTheRunsStages) {
  std::vector<StageEntry> table(stageTable().begin(), stageTable().end());
  table.push_back({"recorder", always, makeRecorder});
  RowPipeline withOne(tac, 1, table);
  const std::vector<SampleRow> rows = linesOf({3});
  run(withOne, factsWith(false), rows, rows.size());
  EXPECT_EQ(withOne.stageNames(), std::vector<std::string>{"recorder"});
  EXPECT_EQ(log.seen.size(), rows.size());

  const auto namesFor = [&](bool conductivity, bool inversion) {
    RowPipeline pipeline(tac);
    RunFacts facts = factsWith(inversion);
    facts.conductivity = conductivity;
    pipeline.beginStages(facts);
    return pipeline.stageNames();
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(namesFor(false, false), Names{}) << "a plain export passes its rows straight to the sinks";
  EXPECT_EQ(namesFor(true, false), Names{"conductivity"});
  EXPECT_EQ(namesFor(true, true), (Names{"conductivity", "inversion"}));
}

}  // namespace
}  // namespace pelto::stages
