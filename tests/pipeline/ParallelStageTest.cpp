// The inversion on worker threads: the files are those of a run on one thread, whatever the
// number of workers; an abort with the workers busy still writes every row released before
// it, in order; runs side by side, each with its workers, stay apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/RowPipeline.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "run/ExportRun.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

struct Exported {
  ExportResult result;
  std::string files;  // every file's path and text, in creation order
};

Exported exportWith(const std::string& recording, const Settings& settings, unsigned workers,
                    int cancelAfterPolls = -1) {
  test::RecordingObserver observer;
  observer.cancelAfterPolls = cancelAfterPolls;
  test::MemorySinkFactory sinks;
  RunObservers resources;
  resources.inversionWorkers = workers;
  Exported out;
  out.result = BeginExport(recording, settings, observer, sinks, resources);
  for (const std::string& path : out.result.files) out.files += path + "\n" + sinks.text(path) + "\n";
  return out;
}

struct Case {
  const char* name;
  sim::SimulationOptions recording;
  int surveyType;
  bool geologyFilter;
  bool conductivity;
  bool horizontalCoil;
  bool magnetic = false;  // the top layer's susceptibility fitted
  TacMethod conductivityMethod = TacMethod::Instrument;
};

// Damaged stretches and the varied GPS (gaps, changing quality) are on in every recording.
const Case kCases[] = {
    {"GpsAllGeologyFilterHorizontalCoil",
     {.seed = 21, .lines = 2, .samplesPerLine = 260},
     kGpsExportAll,
     true,
     true,
     true},
    {"GpsLockedVerticalCoil",
     {.seed = 22, .lines = 2, .samplesPerLine = 260, .coil = {nlinv::Coil::VerticalCoplanar, 1.66, 1.0}},
     kGpsLocked,
     false,
     true,
     false},
    {"DeadReckoningGeologyFilter", {.seed = 23, .lines = 3, .samplesPerLine = 170}, kDeadReckoning, true, false, true},
    // The default ground's magnetic zone lies under both lines.
    {"GpsAllMagneticVerticalCoil",
     {.seed = 24, .lines = 2, .samplesPerLine = 260, .coil = {nlinv::Coil::VerticalCoplanar, 1.66, 1.0}},
     kGpsExportAll,
     false,
     false,
     false,
     true},
    // The workers read the run's half-space table.
    {"DeadReckoningHalfSpaceConductivity",
     {.seed = 25, .lines = 2, .samplesPerLine = 260},
     kDeadReckoning,
     false,
     true,
     true,
     false,
     TacMethod::HalfSpace},
};

class ParallelStage : public ::testing::TestWithParam<Case> {
protected:
  std::string save(const sim::SimulationOptions& options, const std::string& name = "survey.vnb") {
    const std::string path = dir.file(name);
    EXPECT_TRUE(sim::saveBytes(path, sim::simulateRecording(options).bytes));
    return path;
  }
  static Settings settingsOf(const Case& c) {
    Settings s;
    applySurveyType(s, c.surveyType);
    s.FilterGeology = c.geologyFilter;
    s.GeologyFilterSize = 4;
    s.OutputConductivity = c.conductivity;
    s.ConductivityMethod = c.conductivityMethod;
    s.InversionData.HorizontalCoil = c.horizontalCoil ? 1 : 0;
    s.InversionData.FitSusceptibility = c.magnetic ? 1 : 0;
    return s;
  }

  test::TempDir dir;
};

TEST_P(ParallelStage, FilesAreTheSameForAnyNumberOfWorkers) {
  const Case& c = GetParam();
  const std::string recording = save(c.recording);
  const Settings settings = settingsOf(c);
  const Exported serial = exportWith(recording, settings, 1);
  ASSERT_EQ(serial.result.outcome, ExportOutcome::Complete);
  ASSERT_GT(serial.result.rowsWritten, RowPipeline::kRowsInFlightPerWorker * 7) << "more than 7 workers hold";
  for (const unsigned workers : {2u, 7u}) {
    const Exported parallel = exportWith(recording, settings, workers);
    EXPECT_EQ(parallel.result.outcome, ExportOutcome::Complete) << workers;
    EXPECT_EQ(parallel.result.rowsWritten, serial.result.rowsWritten) << workers;
    EXPECT_EQ(parallel.files, serial.files) << workers << " workers";
  }
  if (c.magnetic) {
    Settings plain = settings;
    plain.InversionData.FitSusceptibility = 0;
    EXPECT_NE(exportWith(recording, plain, 1).files, serial.files) << "the option reaches the inversion";
  }
}

INSTANTIATE_TEST_SUITE_P(Surveys, ParallelStage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Aborted while the workers hold rows: the files are those of the same abort on one thread
// (every row released before it, in release order, and the samples still held then), and
// the count the run gives is the count in the file.
TEST(ParallelStageAbort, WritesWhatARunOnOneThreadWrites) {
  test::TempDir dir;
  const std::string recording = dir.file("survey.vnb");
  ASSERT_TRUE(sim::saveBytes(recording, sim::simulateRecording({.seed = 5, .lines = 3, .samplesPerLine = 300}).bytes));
  Settings settings;
  applySurveyType(settings, kGpsExportAll);
  settings.UI_CommentSymbol = kInfoNone;
  const Exported whole = exportWith(recording, settings, 1);
  ASSERT_EQ(whole.result.outcome, ExportOutcome::Complete);

  // Polled once per packet: about two thirds of the way through the recording.
  constexpr int kPolls = 650;
  const Exported serial = exportWith(recording, settings, 1, kPolls);
  const Exported parallel = exportWith(recording, settings, 7, kPolls);
  ASSERT_EQ(parallel.result.outcome, ExportOutcome::Aborted);
  EXPECT_EQ(parallel.files, serial.files);
  EXPECT_GT(parallel.result.rowsWritten, RowPipeline::kRowsInFlightPerWorker * 7) << "more than the workers hold";
  EXPECT_LT(parallel.result.rowsWritten, whole.result.rowsWritten);
  // The sample file: its path, the headings, the rows, and the empty line after the text.
  const std::vector<std::string> part = test::textLines(parallel.files);
  const auto gpsFile = std::find(part.begin(), part.end(), parallel.result.files.at(1));
  EXPECT_EQ(static_cast<std::uint64_t>(gpsFile - part.begin()) - 3, parallel.result.rowsWritten);
}

// Two runs side by side in one process, each inverting on its own workers, give the files of
// a lone run on one thread.
TEST(ParallelStageSideBySide, RunsWithWorkersStayApart) {
  test::TempDir dir;
  const std::string a = dir.file("a.vnb");
  const std::string b = dir.file("b.vnb");
  ASSERT_TRUE(sim::saveBytes(a, sim::simulateRecording({.seed = 31, .lines = 2, .samplesPerLine = 150}).bytes));
  ASSERT_TRUE(sim::saveBytes(
      b, sim::simulateRecording(
             {.seed = 32, .lines = 2, .samplesPerLine = 150, .coil = {nlinv::Coil::VerticalCoplanar, 1.66, 1.0}})
             .bytes));
  Settings first;
  applySurveyType(first, kGpsExportAll);
  first.OutputConductivity = true;
  Settings second;
  applySurveyType(second, kDeadReckoning);
  second.InversionData.HorizontalCoil = 0;
  second.InversionData.NumLayers = 2;

  const std::array<std::string, 2> lone{exportWith(a, first, 1).files, exportWith(b, second, 1).files};
  std::array<std::string, 2> together;
  {
    std::jthread one([&] { together[0] = exportWith(a, first, 3).files; });
    std::jthread two([&] { together[1] = exportWith(b, second, 3).files; });
  }
  EXPECT_EQ(together, lone);
}

// Rows go to workers only where the order of computing cannot matter.
TEST(ParallelStagePlan, OnlyIndependentInversionsUseWorkers) {
  TacSetup tac;
  const auto threadsFor = [&](bool inversion, std::uint8_t independent) {
    RowPipeline pipeline(tac, 4);
    RunFacts facts;
    facts.inversion = inversion;
    facts.frequencyCount = 5;
    facts.frequencies.NumFreq = 5;
    facts.frequencies.BaseFreq = 15;
    for (std::size_t k = 0; k < 5; ++k) facts.frequencies.Harmonics[k] = static_cast<std::uint16_t>(100 + 200 * k);
    facts.model = Settings{}.InversionData;
    facts.model.Independent = independent;
    pipeline.beginStages(facts);
    return pipeline.computeThreads();
  };
  EXPECT_EQ(threadsFor(true, 1), 4u);
  EXPECT_EQ(threadsFor(true, 0), 0u) << "start from previous chains the samples";
  EXPECT_EQ(threadsFor(false, 1), 0u) << "conductivity alone stays on the run's thread";
}

}  // namespace
}  // namespace pelto
