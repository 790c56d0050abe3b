// The grids beyond the export: 1 000 000 samples of a GPS survey (100 lines of 10 000 samples,
// 0.1 m apart along them, 2 m between lines), 4 channels, 0.5 m cells, blanked at twice the
// line spacing. The rows into the writer, the gridding and the four Cloud-Optimized GeoTIFFs,
// on the calling thread; the gridding alone; and the export benchmark's recording (5 lines of
// 200 000 samples, laid out 0.1 m apart on lines 2 m apart) exported without and with its
// default grids. Built where GDAL is.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "gis/GridWriter.h"
#include "gis/Gridding.h"
#include "run/ExportRun.h"

namespace {

using pelto::bench::benchFolder;

constexpr std::size_t kLines = 100;
constexpr double kAlong = 0.1;
constexpr double kAcross = 2.0;

// Row i of the survey: lines walked east and west in turn, readings that vary smoothly over the
// ground and wobble a little from sample to sample.
pelto::SampleRow surveyRow(std::size_t i, std::size_t perLine) {
  pelto::SampleRow r;
  const std::size_t line = i / perLine;
  const std::size_t k = i % perLine;
  r.line = static_cast<std::uint8_t>(1 + line);
  r.sampleNumber = static_cast<std::uint32_t>(1 + k);
  const double along = kAlong * static_cast<double>(line % 2 == 0 ? k : perLine - 1 - k);
  r.x = 392000.0 + along;
  r.y = 6680000.0 - kAcross * static_cast<double>(line);
  r.gpsQuality = 2;
  pelto::bench::wobblyReadings(r, i, 4);
  const auto ground = static_cast<float>(20.0 * std::sin(r.x / 37.0) * std::cos(r.y / 23.0));
  for (std::size_t f = 0; f < 4; ++f) r.quad[f] += ground;
  return r;
}

pelto::RunFacts surveyFacts(const std::string& base) {
  pelto::RunFacts f;
  f.recordingName = "bench.vnb";
  f.outputBase = base;
  f.gpsSurvey = true;
  f.utmZoneSet = true;
  f.utmZone = 35;
  f.utmHemisphere = 'N';
  f.inversion = false;
  f.frequencyCount = 4;
  f.frequencies.NumFreq = 4;
  f.frequencies.BaseFreq = 15;
  f.frequencies.Harmonics = {100, 211, 447, 946};
  return f;
}

// The writer as the run uses it: every row, the survey's measured spacing, the end, the files'
// final names. Removing the files afterwards is not timed.
void BM_GridsBeyondTheExport(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t perLine = n / kLines;
  std::vector<pelto::SampleRow> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) rows.push_back(surveyRow(i, perLine));
  const pelto::RunFacts facts = surveyFacts((benchFolder() / "grids").string());
  std::uint64_t cells = 0;
  for (auto _ : state) {
    auto writer = std::make_unique<pelto::gis::GridWriter>(pelto::gis::GridRequest{.cellMetres = 0.5});
    writer->begin(facts);
    for (const pelto::SampleRow& r : rows) writer->write(r);
    writer->survey(pelto::SurveyMeasures{.lineSpacing = kAcross});
    if (!writer->finish() || !writer->publish())
      state.SkipWithError(("grids failed: " + writer->failureReason()).c_str());
    state.PauseTiming();
    cells = 0;
    for (const auto& [path, count] : writer->outputFiles()) {
      cells += count;
      std::filesystem::remove(path);
    }
    writer.reset();
    state.ResumeTiming();
  }
  state.counters["grids"] = 4;
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_GridsBeyondTheExport)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The gridding alone, of the same samples.
void BM_GriddingAlone(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t perLine = n / kLines;
  pelto::gis::GridSamples samples(4);
  for (std::size_t i = 0; i < n; ++i) {
    const pelto::SampleRow r = surveyRow(i, perLine);
    const float values[4] = {r.quad[0], r.inPhase[0], r.quad[3], r.inPhase[3]};
    samples.add(r.x, r.y, values);
  }
  const pelto::gis::GridFrame frame = pelto::gis::gridFrame(samples, 0.5, 2.0 * kAcross);
  for (auto _ : state) {
    const auto grids = pelto::gis::gridChannels(samples, frame, pelto::gis::GridOptions{.radius = 2.0 * kAcross});
    benchmark::DoNotOptimize(grids.data());
  }
  state.counters["cells"] = static_cast<double>(frame.cells());
}
BENCHMARK(BM_GriddingAlone)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export benchmark's recording as a dead-reckoning survey of 20 km lines 2 m apart, so its
// samples lie 0.1 m apart as a walked survey's do.
void exportWithGrids(benchmark::State& state, bool grids) {
  const pelto::bench::Recording& r = pelto::bench::exportRecording();
  pelto::Settings settings;
  pelto::applySurveyType(settings, pelto::kDeadReckoning);
  settings.OutputInversion = false;
  settings.LineData.LineLength = 20000.0;
  settings.LineData.LineSpacing = kAcross;
  pelto::bench::SilentObserver observer;
  for (auto _ : state) {
    pelto::RunObservers outputs;
    pelto::gis::GridWriter writer(pelto::gis::GridRequest{.cellMetres = 0.5});
    if (grids) outputs.addOutput(writer);
    const pelto::ExportResult result = pelto::BeginExport(r.path, settings, observer, outputs);
    if (result.outcome != pelto::ExportOutcome::Complete) state.SkipWithError("export failed");
    pelto::bench::removeBetweenRuns(state, result);
  }
}
void BM_ExportWithoutGrids(benchmark::State& state) { exportWithGrids(state, false); }
void BM_ExportWithGrids(benchmark::State& state) { exportWithGrids(state, true); }
BENCHMARK(BM_ExportWithoutGrids)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportWithGrids)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
