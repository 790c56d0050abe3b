// The run's one quality pass: its listeners see what a SurveyQuality of their own would give,
// rows, lines, fixes and damage in the same order; statistics fed by a shared stage gather the
// figures of statistics alone; listeners and stages that go before the run ends leave cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quality/QualityStage.h"
#include "quality/SurveyQuality.h"
#include "quality/SurveyStatistics.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "run/ExportRun.h"
#include "support/TestSupport.h"

namespace pelto::quality {
namespace {

// Every event a listener sees, as text, so two streams compare at once and a difference shows
// where it is.
std::string rowText(const SampleRow& r, const RowQuality& q) {
  return "row " + std::to_string(r.sampleNumber) + " t" + std::to_string(r.mdTime) + " flags " +
         std::to_string(q.flags) + " speed " + (q.speed ? std::to_string(*q.speed) : "-") + " along " +
         std::to_string(q.along) + " spikes " + std::to_string(q.spikeChannels);
}
std::string lineText(const LineSummary& l) {
  return "line " + std::to_string(l.line) + " samples " + std::to_string(l.samples) + " flagged " +
         std::to_string(l.flagged) + " length " + std::to_string(l.length) + " path " + std::to_string(l.path.size()) +
         " track " + std::to_string(l.track.size());
}
std::string fixText(const GPSData& f) { return "fix t" + std::to_string(f.mdTime); }
std::string damageText(std::uint64_t offset, std::uint64_t length) {
  return "damage " + std::to_string(offset) + "+" + std::to_string(length);
}

class EventLog final : public QualityListener {
public:
  ~EventLog() override { leaveStage(); }
  void start(const RunFacts&) override { events.assign(1, "start"); }
  void row(const SampleRow& r, const RowQuality& q) override { events.push_back(rowText(r, q)); }
  void line(const LineSummary& l) override { events.push_back(lineText(l)); }
  void onFix(const GPSData& f) override { events.push_back(fixText(f)); }
  void onDamage(std::uint64_t offset, std::uint64_t length) override { events.push_back(damageText(offset, length)); }
  void end() override { events.push_back("end"); }
  std::vector<std::string> events;
};

// A SurveyQuality of its own fed by the run on its thread: what each listener must see.
class LoneQuality final : public RowSink, public FixSink, public DamageSink, private QualityReceiver {
public:
  void begin(const RunFacts& facts) override {
    events.assign(1, "start");
    quality.begin(facts);
  }
  void write(const SampleRow& r) override { quality.write(r); }
  bool finish() override {
    quality.finish();
    events.push_back("end");
    return true;
  }
  void sentence(std::uint32_t, std::span<const std::uint8_t>, bool) override {}
  void fix(const GPSData& f) override {
    quality.fix(f);
    events.push_back(fixText(f));
  }
  void damaged(std::uint64_t offset, std::uint64_t length) override {
    quality.damaged(offset, length);
    events.push_back(damageText(offset, length));
  }
  std::vector<std::string> events;

private:
  void row(const SampleRow& r, const RowQuality& q) override { events.push_back(rowText(r, q)); }
  void line(const LineSummary& l) override { events.push_back(lineText(l)); }
  SurveyQuality quality{*this};
};

class QualityStageRun : public ::testing::Test {
protected:
  test::TempDir dir;
  test::RecordingObserver observer;
  test::MemorySinkFactory files;

  // The simulator's demo: four lines, drop-outs of GPS quality, damaged stretches.
  std::string demo() {
    const std::string path = dir.file("survey.vnb");
    EXPECT_TRUE(sim::saveBytes(path, sim::simulateRecording({}).bytes));
    return path;
  }
  void run(const std::string& recording, const RunObservers& outputs) {
    Settings settings;
    applySurveyType(settings, kGpsExportAll);
    settings.OutputInversion = false;
    ASSERT_EQ(BeginExport(recording, settings, observer, files, outputs).outcome, ExportOutcome::Complete);
  }
};

TEST_F(QualityStageRun, EveryListenerSeesOnePassInTheOrderOfALoneOne) {
  const std::string recording = demo();
  LoneQuality lone;
  run(recording, {{&lone}, {&lone}, {&lone}});
  const auto has = [&](const char* kind) {
    return std::any_of(lone.events.begin(), lone.events.end(),
                       [&](const std::string& e) { return e.rfind(kind, 0) == 0; });
  };
  ASSERT_TRUE(has("row ") && has("line ") && has("fix ") && has("damage "));

  QualityStage stage;
  EventLog first, second;
  stage.add(first);
  stage.add(second);
  const std::uint64_t passes = SurveyQuality::passesBegun();
  RunObservers outputs;
  outputs.addOutput(stage);
  run(recording, outputs);
  EXPECT_EQ(SurveyQuality::passesBegun() - passes, 1u);
  EXPECT_EQ(first.events, lone.events);
  EXPECT_EQ(second.events, lone.events);
  const auto rows = std::count_if(lone.events.begin(), lone.events.end(),
                                  [](const std::string& e) { return e.rfind("row ", 0) == 0; });
  EXPECT_EQ(stage.rowsJudged(), static_cast<std::uint64_t>(rows));

  // Again: a stage serves run after run.
  run(recording, outputs);
  EXPECT_EQ(first.events, lone.events);
}

// Statistics alone get only the fields the quality judges by; beside a listener that reads
// whole rows they get whole rows. Either way, shared or not, the figures are the same to the
// last channel value, with conductivity and a fitted model in the rows.
TEST_F(QualityStageRun, SharedStatisticsGatherTheFiguresOfStatisticsAlone) {
  const std::string recording = demo();
  Settings settings;
  applySurveyType(settings, kGpsExportAll);
  settings.OutputConductivity = true;
  const auto exportWith = [&](const RunObservers& outputs) {
    ASSERT_EQ(BeginExport(recording, settings, observer, files, outputs).outcome, ExportOutcome::Complete);
  };
  SurveyStatistics alone;
  exportWith({{&alone}, {&alone}, {&alone}});
  ASSERT_GT(alone.figures().invertedRows, 0u);
  ASSERT_NE(alone.figures().channel({ChannelKind::Conductivity, 0}), nullptr);

  for (const bool besideWholeRows : {false, true}) {
    SCOPED_TRACE(besideWholeRows ? "beside a listener of whole rows" : "statistics only");
    QualityStage stage;
    SurveyStatistics shared(stage);
    SurveyStatistics other(stage);
    EventLog log;
    if (besideWholeRows) stage.add(log);
    const std::uint64_t passes = SurveyQuality::passesBegun();
    RunObservers outputs;
    outputs.addOutput(shared);  // the outputs before the stage: its finish comes from theirs
    outputs.addOutput(other);
    outputs.addOutput(stage);
    exportWith(outputs);
    EXPECT_EQ(SurveyQuality::passesBegun() - passes, 1u);

    for (const SurveyStatistics* s : {&shared, &other}) {
      const SurveyFigures& a = alone.figures();
      const SurveyFigures& b = s->figures();
      EXPECT_EQ(b.rows, a.rows);
      EXPECT_EQ(b.placedRows, a.placedRows);
      EXPECT_EQ(b.flaggedRows, a.flaggedRows);
      EXPECT_EQ(b.invertedRows, a.invertedRows);
      EXPECT_EQ(b.poorFitRows, a.poorFitRows);
      EXPECT_EQ(b.distance, a.distance);
      EXPECT_EQ(b.coveredCells, a.coveredCells);
      EXPECT_EQ(b.fastRows, a.fastRows);
      EXPECT_EQ(b.speed.median(), a.speed.median());
      EXPECT_EQ(b.fixes, a.fixes);
      EXPECT_EQ(b.rowFixes, a.rowFixes);
      EXPECT_EQ(b.dropOutCount, a.dropOutCount);
      EXPECT_EQ(b.unusableFixes.size(), a.unusableFixes.size());
      EXPECT_EQ(b.damageCount, a.damageCount);
      EXPECT_EQ(b.damagePlaces.size(), a.damagePlaces.size());
      ASSERT_EQ(b.channels.size(), a.channels.size());
      for (std::size_t c = 0; c < a.channels.size(); ++c) {
        SCOPED_TRACE(a.channels[c].name);
        EXPECT_EQ(b.channels[c].values.sample(), a.channels[c].values.sample());
        EXPECT_EQ(b.channels[c].spikes, a.channels[c].spikes);
      }
      ASSERT_EQ(b.map.size(), a.map.size());
      for (std::size_t i = 0; i < a.map.size(); ++i) EXPECT_EQ(b.map[i].values, a.map[i].values) << i;
      ASSERT_EQ(b.lines.size(), a.lines.size());
      for (std::size_t i = 0; i < a.lines.size(); ++i) {
        EXPECT_EQ(lineText(b.lines[i].summary), lineText(a.lines[i].summary)) << i;
        EXPECT_EQ(b.lines[i].fast, a.lines[i].fast) << i;
        ASSERT_EQ(b.lines[i].profile.size(), a.lines[i].profile.size()) << i;
        for (std::size_t k = 0; k < a.lines[i].profile.size(); ++k) {
          EXPECT_EQ(b.lines[i].profile[k].quad, a.lines[i].profile[k].quad);
          EXPECT_EQ(b.lines[i].profile[k].resistivity, a.lines[i].profile[k].resistivity);
        }
      }
    }
  }
}

// A slow run (an inverting one) fills a batch in seconds: its rows still reach the listeners
// a tenth of a second or so after they were written, long before the run ends.
TEST(QualityStage, ASlowRunsRowsReachTheListenersBeforeItEnds) {
  class Counter final : public QualityListener {
  public:
    ~Counter() override { leaveStage(); }
    void start(const RunFacts&) override {}
    void row(const SampleRow&, const RowQuality&) override { rows.fetch_add(1); }
    void line(const LineSummary&) override {}
    std::atomic<std::uint64_t> rows{0};
  } counter;
  QualityStage stage;
  stage.add(counter);
  stage.begin(RunFacts{});
  SampleRow row;
  row.line = 1;
  std::uint32_t written = 0;
  const auto writeRows = [&](std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k, ++written) {
      row.sampleNumber = written + 1;
      row.mdTime = 1000 * written;
      stage.write(row);
    }
  };
  writeRows(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(QualityStage::kBatchMilliseconds + 20));
  writeRows(1000);  // far fewer bytes than a batch holds
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (counter.rows.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(counter.rows.load(), 0u);
  EXPECT_TRUE(stage.finish());
  EXPECT_EQ(counter.rows.load(), written);
}

// A listener that goes, or a stage stopped, in the middle of a run: the stage's thread stops
// before anything it calls is gone, and what remains is destroyed in either order.
TEST(QualityStage, ListenersAndStagesThatGoMidRunLeaveCleanly) {
  const struct {
    const char* name;
    bool listenerFirst;  // the listener goes before the stage
    bool stop;           // the stage is stopped before either goes
  } cases[] = {
      {"listener goes first", true, false},
      {"stage goes first", false, false},
      {"stopped, listener goes first", true, true},
      {"stopped, stage goes first", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stage = std::make_unique<QualityStage>();
    auto listener = std::make_unique<EventLog>();
    stage->add(*listener);
    RunFacts facts;
    stage->begin(facts);
    SampleRow row;
    // Rows of more than 64 bytes each: three batches and more.
    for (std::uint32_t k = 0; k < 3 * QualityStage::kBatchBytes / 64; ++k) {
      row.sampleNumber = k + 1;
      row.mdTime = 1000 * k;
      row.line = 1;
      stage->write(row);
    }
    if (c.stop) {
      stage->stop();
      EXPECT_FALSE(listener->events.empty());
      EXPECT_NE(listener->events.back(), "end");
      EXPECT_TRUE(stage->finish());  // nothing is left to finish
    }
    if (c.listenerFirst) {
      listener.reset();
      stage.reset();
    } else {
      stage.reset();
      listener.reset();
    }
  }
}

}  // namespace
}  // namespace pelto::quality
