// Whole export runs over generated recordings: samples and bytes per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "BenchSupport.h"
#include "run/ExportRun.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"

namespace {

// Times complete exports of one generated recording and reports throughput as samples and input
// megabytes per second. The first benchmark to run simulates the recording and saves it to the
// temporary folder; later ones reuse that file through function-local statics. Both benchmarks
// share one routine and differ only in the info-line setting they pass. The observer discards
// progress and never asks to cancel, so each run goes to its own end.
class SilentObserver final : public pelto::ExportObserver {
public:
  void report(int, std::string_view) override {}
  bool cancellationPending() override { return false; }
};

struct Recording {
  std::string path;
  std::size_t bytes = 0;
  std::size_t samples = 0;
};

// Removes the recording and its outputs when the benchmark program ends.
struct RecordingFiles {
  std::string path;
  ~RecordingFiles() {
    // Drops the four characters of ".vnb", so "pelto-bench-42.vnb" gives "pelto-bench-42" and then
    // "pelto-bench-42_rem.csv"; the path must end in that extension.
    const std::string base = path.substr(0, path.size() - 4);
    for (const char* suffix : {".vnb", "_rem.csv", "_gps.csv"}) std::remove((base + suffix).c_str());
  }
};

// A survey of 5 lines of 200 000 samples without damage.
pelto::sim::SimulationOptions surveyOptions(std::uint32_t frequencies) {
  pelto::sim::SimulationOptions options;
  options.lines = 5;
  options.samplesPerLine = 200000;
  options.frequencies = frequencies;
  options.layout = pelto::sim::SampleLayout::Plain;
  options.damage = false;
  return options;
}

// The survey saved as NAME-PID.vnb in the temporary folder.
Recording writeSurvey(const pelto::sim::SimulationOptions& options, const std::string& name) {
  const pelto::sim::Simulation sim = pelto::sim::simulateRecording(options);
  Recording r;
  r.path = (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".vnb")).string();
  r.bytes = sim.bytes.size();
  r.samples = sim.summary.samples;
  pelto::sim::saveBytes(r.path, sim.bytes);
  return r;
}

// The dead-reckoning survey with 4 frequencies, written once.
const Recording& deadReckoningRecording() {
  static const Recording recording = writeSurvey(surveyOptions(4), "pelto-bench");
  static const RecordingFiles files{recording.path};
  return recording;
}

void exportDeadReckoning(benchmark::State& state, pelto::InfoLine layout) {
  // Fetched before the timing loop, which keeps simulation and saving out of the measured time.
  const Recording& recording = deadReckoningRecording();
  pelto::Settings settings;
  pelto::applySurveyType(settings, pelto::kDeadReckoning);
  settings.OutputInversion = false;
  settings.OutputConductivity = false;
  settings.UI_CommentSymbol = layout;
  SilentObserver observer;
  for (auto _ : state) {
    const pelto::ExportResult result = pelto::BeginExport(recording.path, settings, observer);
    if (result.outcome != pelto::ExportOutcome::Complete) state.SkipWithError("export failed");
    pelto::bench::removeBetweenRuns(state, result);
  }
  // kIsRate divides by elapsed time: 1,000,000 samples over 10 iterations in 2 s give 5,000,000
  // per second.
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(recording.samples) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Counts the recording's bytes, not the CSV output, in units of 1e6 bytes.
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(recording.bytes) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["samples"] = static_cast<double>(recording.samples);
}

void BM_ExportDeadReckoningAligned(benchmark::State& state) { exportDeadReckoning(state, pelto::kInfoHash); }
void BM_ExportDeadReckoningCompact(benchmark::State& state) { exportDeadReckoning(state, pelto::kInfoNone); }

BENCHMARK(BM_ExportDeadReckoningAligned)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ExportDeadReckoningCompact)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// 1 000 000 samples of the instrument's five frequencies (1.5 to 30 kHz) over the simulated
// survey, written once.
const Recording& conductivityRecording() {
  static const Recording recording = writeSurvey(surveyOptions(5), "pelto-bench-conductivity");
  static const RecordingFiles files{recording.path};
  return recording;
}

// Exports the recording once an iteration; samples a second.
void exportEach(benchmark::State& state, const Recording& recording, const pelto::Settings& settings) {
  SilentObserver observer;
  for (auto _ : state) {
    const pelto::ExportResult result = pelto::BeginExport(recording.path, settings, observer);
    if (result.outcome != pelto::ExportOutcome::Complete) state.SkipWithError("export failed");
    pelto::bench::removeBetweenRuns(state, result);
  }
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(recording.samples) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The export with conductivity and the inversion off, by the instrument method (method:0) and
// the half-space method (method:1): what the solve per frequency costs the whole export.
void BM_ExportConductivity(benchmark::State& state) {
  const Recording& recording = conductivityRecording();
  pelto::Settings settings;
  pelto::applySurveyType(settings, pelto::kDeadReckoning);
  settings.OutputInversion = false;
  settings.OutputConductivity = true;
  settings.ConductivityMethod = state.range(0) == 0 ? pelto::TacMethod::Instrument : pelto::TacMethod::HalfSpace;
  exportEach(state, recording, settings);
}

BENCHMARK(BM_ExportConductivity)
    ->ArgName("method")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// 1 000 000 GPS samples carried 1 m ahead of and 0.3 m left of the sensor, written once.
const Recording& carriedRecording() {
  static const Recording recording = [] {
    pelto::sim::SimulationOptions options = surveyOptions(4);
    options.antenna = {-1.0, 0.3};
    return writeSurvey(options, "pelto-bench-carried");
  }();
  static const RecordingFiles files{recording.path};
  return recording;
}

// A plain GPS export (corrected:0) and the same with the antenna's offset and a latency
// (corrected:1): what placing every sample where the sensor was costs.
void BM_ExportCarried(benchmark::State& state) {
  pelto::Settings settings;
  pelto::applySurveyType(settings, pelto::kGpsExportAll);
  settings.OutputInversion = false;
  if (state.range(0) != 0) settings.Antenna = {.latency = 0.05, .along = -1.0, .across = 0.3};
  exportEach(state, carriedRecording(), settings);
}

BENCHMARK(BM_ExportCarried)
    ->ArgName("corrected")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
