// The drift and levelling computations over 1 000 000 samples against a plain export of the
// same recording, in one run: spike flags per channel, crossovers, neighbour ties, base
// returns, both solves, and the corrections applied to every row.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "BenchSupport.h"
#include "levelling/BaseDrift.h"
#include "levelling/Crossovers.h"
#include "levelling/LineDrift.h"
#include "levelling/LineLevelling.h"
#include "levelling/SpikeFlags.h"
#include "levelling/SurveyRows.h"
#include "recording/Simulator.h"
#include "tools/FrameCheck.h"

namespace {

using namespace pelto;

constexpr int kFrequencies = 4;

// One row as a stage would have it: time, line, place, the mark, the readings.
struct Row {
  std::uint32_t time = 0;
  std::uint8_t line = 0;
  bool baseMark = false;
  double x = 0.0, y = 0.0;
  std::array<float, 2 * kFrequencies> values{};
};

struct Survey {
  std::string path;
  std::vector<Row> rows;
};

// 100 lines of 10 000 samples (1 km each), 10 tie lines across them, a base return every hour,
// drift, line offsets and spikes: 1 000 000 and some samples, saved for the export and read
// back into rows by the frame rules.
const Survey& survey() {
  static const Survey s = [] {
    sim::SimulationOptions o;
    o.lines = 100;
    o.samplesPerLine = 10000;
    o.frequencies = kFrequencies;
    o.layout = sim::SampleLayout::Plain;
    o.damage = false;
    o.tieLines = 10;
    o.baseEveryMinutes = 60.0;
    o.driftPpmPerHour = {2.0};
    o.lineOffsetPpm = 0.5;
    o.spikeFraction = 0.01;
    const sim::Simulation simulation = sim::simulateRecording(o);
    Survey out;
    out.path = (bench::benchFolder() / "levelling.vnb").string();
    sim::saveBytes(out.path, simulation.bytes);
    const std::vector<sim::SurveyPoint> points = sim::samplePoints(o);
    const std::span<const std::uint8_t> bytes(simulation.bytes);
    bool marked = false;
    for (const std::size_t at : test::scanRecording(bytes).offsets) {
      const auto p = bytes.subspan(at);
      if (p[3] == 0x06) marked = static_cast<std::int32_t>(test::u32At(p, 8)) == o.baseMark;
      if (p[3] != 0x20) continue;
      Row r;
      r.time = test::u32At(p, 8);
      r.line = p[22];
      r.baseMark = marked;
      marked = false;
      const sim::SurveyPoint& point = points[test::u32At(p, 12)];
      r.x = point.x;
      r.y = point.y;
      for (int i = 0; i < 2 * kFrequencies; ++i)
        r.values[static_cast<std::size_t>(i)] = test::f32At(p, 24 + 4 * static_cast<std::size_t>(i));
      out.rows.push_back(r);
    }
    return out;
  }();
  return s;
}

levelling::ChannelValues channelsOf(const Row& r) {
  levelling::ChannelValues v;
  v.count = 2 * kFrequencies;
  // The packet interleaves each frequency's in-phase and quadrature.
  for (int i = 0; i < kFrequencies; ++i) {
    v[i] = r.values[static_cast<std::size_t>(2 * i)];
    v[kFrequencies + i] = r.values[static_cast<std::size_t>(2 * i + 1)];
  }
  return v;
}

// A plain pass: every row's channels made and summed.
void BM_LevellingPlainPass(benchmark::State& state) {
  const Survey& s = survey();
  for (auto _ : state) {
    double sum = 0.0;
    for (const Row& r : s.rows) {
      const levelling::ChannelValues v = channelsOf(r);
      for (int c = 0; c < v.count; ++c) sum += v[c];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows"] = static_cast<double>(s.rows.size());
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(s.rows.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Everything a drift and levelling pass would do, in two passes over the rows: the first feeds
// the spike filter, the crossovers, the neighbour ties and the base returns; the solves; the
// second takes the drifts off every row. range(0) picks the parts: 1 spikes, 2 crossovers and
// their solve, 4 neighbour ties and theirs, 8 base drift; 15 all.
void BM_LevellingCorrections(benchmark::State& state) {
  const Survey& s = survey();
  const auto parts = state.range(0);
  std::size_t flagged = 0, crossovers = 0;
  for (auto _ : state) {
    levelling::HampelFilter spikes;
    levelling::CrossoverFinder finder;
    levelling::NeighbourTies neighbours;
    levelling::BaseSelector selector({.by = levelling::BaseSelection::By::Mark, .mark = 900});
    levelling::BaseDriftBuilder base;
    std::vector<levelling::SpikeFlag> flags;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      const Row& r = s.rows[i];
      const levelling::ChannelValues v = channelsOf(r);
      const bool newLine = i == 0 || r.line != s.rows[i - 1].line;
      if (parts & 1) {
        if (newLine) spikes.endLine(flags);
        spikes.push(v, flags);
      }
      if (parts & 2) {
        if (newLine) finder.beginLine(r.line);
        finder.add(r.x, r.y, r.time, v);
      }
      if (parts & 4) {
        if (newLine) neighbours.beginLine(r.line);
        neighbours.add(r.x, r.y, r.time, v);
      }
      if ((parts & 8) &&
          selector.atBase(r.time, r.x, r.y, r.baseMark ? std::optional<std::int32_t>(900) : std::nullopt))
        base.add(r.time, v);
    }
    spikes.endLine(flags);
    finder.endLine();
    neighbours.endLine();
    std::optional<levelling::LineDrift> crossing, levelled;
    if (parts & 2) crossing = levelling::solveLineDrift(finder.ties(), finder.spans(), {.order = 1});
    if (parts & 4) levelled = levelling::solveLineDrift(neighbours.ties(), neighbours.spans(), {.order = 0});
    const std::optional<levelling::BaseDrift> baseDrift = (parts & 8) ? base.finish() : std::nullopt;
    double sum = 0.0;
    std::optional<levelling::LineDrift::OfLine> crossingLine, levelledLine;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      const Row& r = s.rows[i];
      if (i == 0 || r.line != s.rows[i - 1].line) {
        if (crossing) crossingLine = crossing->ofLine(r.line);
        if (levelled) levelledLine = levelled->ofLine(r.line);
      }
      levelling::ChannelValues v = channelsOf(r);
      if (baseDrift) baseDrift->correct(r.time, v);
      if (crossingLine) crossingLine->correct(r.time, v);
      if (levelledLine) levelledLine->correct(r.time, v);
      for (int c = 0; c < v.count; ++c) sum += v[c];
    }
    benchmark::DoNotOptimize(sum);
    flagged = flags.size();
    crossovers = finder.crossovers().size();
  }
  state.counters["rows"] = static_cast<double>(s.rows.size());
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(s.rows.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["flagged"] = static_cast<double>(flagged);
  state.counters["crossovers"] = static_cast<double>(crossovers);
}

// The plain export of the same recording (dead reckoning, neither conductivity nor inversion),
// as the export benchmark makes it.
void exportSurvey(benchmark::State& state, SurveyType type, const DriftSettings& drift) {
  const Survey& s = survey();
  Settings settings;
  applySurveyType(settings, type);
  settings.OutputInversion = false;
  settings.OutputConductivity = false;
  settings.Drift = drift;
  bench::SilentObserver observer;
  for (auto _ : state) {
    const ExportResult result = BeginExport(s.path, settings, observer);
    if (result.outcome != ExportOutcome::Complete) state.SkipWithError("export failed");
    bench::removeBetweenRuns(state, result);
  }
  state.counters["rows"] = static_cast<double>(s.rows.size());
}

void BM_LevellingPlainExport(benchmark::State& state) { exportSurvey(state, kDeadReckoning, {}); }

// A GPS export of the same recording (neither conductivity nor inversion) plain (drift:0),
// with --drift crossover (1), --drift base (2) and --drift crossover --level-lines (3): what the
// probing pass, the solve and the drift stage cost a whole export.
void BM_ExportDrift(benchmark::State& state) {
  DriftSettings drift;
  if (state.range(0) == 1 || state.range(0) == 3) drift.method = DriftMethod::Crossover;
  if (state.range(0) == 2) drift.method = DriftMethod::Base;
  drift.levelLines = state.range(0) == 3;
  exportSurvey(state, kGpsExportAll, drift);
}

BENCHMARK(BM_ExportDrift)
    ->ArgName("drift")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_LevellingPlainExport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LevellingPlainPass)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_LevellingCorrections)
    ->ArgName("parts")
    ->Arg(15)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
