// The grids: the gridding against a search of every sample, and a simulated survey's maps
// read back with GDAL as a GIS reads them: coordinate system, NoData, overviews, no value far
// from a sample, the values at the samples, spikes left out; and what is refused.

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gis/GridWriter.h"
#include "gis/Gridding.h"
#include "quality/SurveyQuality.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "run/ExportRun.h"
#include "support/TestSupport.h"

namespace pelto::gis {
namespace {

namespace fs = std::filesystem;

// The inverse-distance-squared mean of the nearest kNeighbours within radius, by looking at
// every sample: what the binned search must give.
float everySampleMean(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<float>& vs,
                      double cx, double cy, double radius) {
  std::vector<std::pair<double, float>> near;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double d2 = (xs[i] - cx) * (xs[i] - cx) + (ys[i] - cy) * (ys[i] - cy);
    if (d2 <= radius * radius && !std::isnan(vs[i])) near.emplace_back(d2, vs[i]);
  }
  if (near.empty()) return kNoValue;
  std::sort(near.begin(), near.end());
  near.resize(std::min(near.size(), kNeighbours));
  double w = 0.0, sum = 0.0;
  for (const auto& [d2, v] : near) {
    w += 1.0 / (d2 + 1e-6);
    sum += v / (d2 + 1e-6);
  }
  return static_cast<float>(sum / w);
}

// Scattered samples far from the origin (UTM-sized), some without a value, with radii below,
// at and above the cell: every cell as the search of every sample gives it, none left out at
// a bin's edge.
TEST(Gridding, BinnedSearchFindsWhatEverySampleGives) {
  struct Case {
    double cell, radius;
  };
  for (const Case c : {Case{0.5, 0.3}, Case{0.5, 2.0}, Case{1.0, 1.0}, Case{0.25, 3.7}}) {
    SCOPED_TRACE(testing::Message() << "cell " << c.cell << " radius " << c.radius);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> along(0.0, 30.0);
    GridSamples samples(2);
    std::vector<double> xs, ys;
    std::vector<float> a, b;
    for (int i = 0; i < 600; ++i) {
      const double x = 500000.0 + along(random);
      const double y = 6700000.0 + along(random) / 2.0;
      const std::array<float, 2> v{static_cast<float>(x - 500000.0), i % 5 == 0 ? kNoValue : static_cast<float>(i)};
      samples.add(x, y, v.data());
      // The reference takes the positions as the grid keeps them.
      xs.push_back(samples.originX() + samples.x().back());
      ys.push_back(samples.originY() + samples.y().back());
      a.push_back(v[0]);
      b.push_back(v[1]);
    }
    const GridFrame frame = gridFrame(samples, c.cell, c.radius);
    ASSERT_LE(frame.west, *std::min_element(xs.begin(), xs.end()) - c.radius);
    ASSERT_GE(frame.north, *std::max_element(ys.begin(), ys.end()) + c.radius);
    EXPECT_EQ(std::fmod(frame.west, c.cell), 0.0);
    const std::vector<std::vector<float>> grids = gridChannels(samples, frame, GridOptions{.radius = c.radius});
    std::size_t valued = 0, mismatches = 0;
    for (std::size_t row = 0; row < frame.rows; ++row) {
      for (std::size_t column = 0; column < frame.columns; ++column) {
        const double cx = frame.west + (static_cast<double>(column) + 0.5) * c.cell;
        const double cy = frame.north - (static_cast<double>(row) + 0.5) * c.cell;
        for (std::size_t ch = 0; ch < 2; ++ch) {
          const float want = everySampleMean(xs, ys, ch == 0 ? a : b, cx, cy, c.radius);
          const float got = grids[ch][row * frame.columns + column];
          if (std::isnan(want) != std::isnan(got) ||
              (!std::isnan(want) && std::abs(want - got) > 1e-3f * std::max(1.0f, std::abs(want))))
            ++mismatches;
          if (!std::isnan(got)) ++valued;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(valued, 0u);
  }
}

struct Closer {
  void operator()(GDALDataset* d) const { GDALClose(GDALDataset::ToHandle(d)); }
};
using Dataset = std::unique_ptr<GDALDataset, Closer>;

// A grid as GDAL reads it back.
struct ReadGrid {
  std::string authority;
  bool hasNoData = false;
  double noData = 0.0;
  int overviews = 0;
  std::string layout;
  double transform[6]{};
  int columns = 0, rows = 0;
  std::vector<float> cells;

  // The cell that holds (x, y); NaN outside the grid or where it has no value.
  float at(double x, double y) const {
    const double column = std::floor((x - transform[0]) / transform[1]);
    const double row = std::floor((y - transform[3]) / transform[5]);
    if (column < 0 || row < 0 || column >= columns || row >= rows) return std::nanf("");
    const float v =
        cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column)];
    return v == static_cast<float>(noData) ? std::nanf("") : v;
  }
};

ReadGrid readGrid(const std::string& path) {
  GDALAllRegister();
  ReadGrid g;
  const Dataset d(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!d) return g;
  if (const OGRSpatialReference* srs = d->GetSpatialRef()) {
    const char* name = srs->GetAuthorityName(nullptr);
    const char* code = srs->GetAuthorityCode(nullptr);
    g.authority = name != nullptr && code != nullptr ? std::string(name) + ":" + code : "local";
  }
  d->GetGeoTransform(g.transform);
  GDALRasterBand* band = d->GetRasterBand(1);
  int has = 0;
  g.noData = band->GetNoDataValue(&has);
  g.hasNoData = has != 0;
  g.overviews = band->GetOverviewCount();
  const char* layout = d->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE");
  g.layout = layout != nullptr ? layout : "";
  g.columns = d->GetRasterXSize();
  g.rows = d->GetRasterYSize();
  g.cells.resize(static_cast<std::size_t>(g.columns) * static_cast<std::size_t>(g.rows));
  EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, g.columns, g.rows, g.cells.data(), g.columns, g.rows, GDT_Float32, 0, 0),
            CE_None);
  return g;
}

// The rows as the grids see them, and the survey's measures.
class RowCollector final : public RowSink, public FixSink, public DamageSink {
public:
  void begin(const RunFacts&) override {}
  void write(const SampleRow& row) override { rows.push_back(row); }
  bool readsQuality() const override { return true; }
  void survey(const SurveyMeasures& m) override { measures = m; }
  bool finish() override { return true; }
  void sentence(std::uint32_t, std::span<const std::uint8_t>, bool) override {}
  void damaged(std::uint64_t, std::uint64_t) override {}

  std::vector<SampleRow> rows;
  SurveyMeasures measures;
};

class GridTest : public ::testing::Test {
protected:
  test::TempDir dir;
  test::RecordingObserver observer;

  // A GPS survey of 4 frequencies without damage.
  static sim::SimulationOptions survey(std::uint32_t lines, std::uint32_t samplesPerLine) {
    sim::SimulationOptions options;
    options.lines = lines;
    options.samplesPerLine = samplesPerLine;
    options.frequencies = 4;
    options.damage = false;
    return options;
  }
  std::string save(const sim::SimulationOptions& options) {
    const std::string path = dir.file("survey.vnb");
    EXPECT_TRUE(sim::saveBytes(path, sim::simulateRecording(options).bytes));
    return path;
  }
  ExportResult exportGrids(const std::string& recording, const Settings& settings, GridWriter& writer) {
    RunObservers outputs;
    outputs.addOutput(collector);
    outputs.addOutput(writer);
    return BeginExport(recording, settings, observer, outputs);
  }
  std::vector<std::string> files(std::string_view ending) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().ends_with(ending)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  RowCollector collector;
};

// A GPS survey of six lines with spiking readings: the default maps, each in the survey's UTM
// zone with NoData and overviews; no cell with a value farther than the blanking distance
// (twice the measured spacing) from a sample of its channel; at the samples the grid within 1 %
// of the channel's range (median); the spikes left out, so no cell reaches one.
TEST_F(GridTest, SimulatedSurveyMapsEveryChannel) {
  sim::SimulationOptions options = survey(6, 400);
  options.spikeFraction = 0.002;
  options.spikeSigmas = 3000.0;
  const std::string recording = save(options);
  Settings settings;
  settings.OutputConductivity = true;
  settings.OutputInversion = false;
  GridWriter writer(GridRequest{.cellMetres = 0.5});
  const ExportResult result = exportGrids(recording, settings, writer);
  ASSERT_EQ(result.outcome, ExportOutcome::Complete) << result.finalText << " " << result.failureReason;
  EXPECT_EQ(files(".tif"), (std::vector<std::string>{"survey_econd_total_ms_m.tif", "survey_i_1500hz_ppm.tif",
                                                     "survey_i_30000hz_ppm.tif", "survey_q_1500hz_ppm.tif",
                                                     "survey_q_30000hz_ppm.tif"}));
  EXPECT_TRUE(files(".partial").empty());
  ASSERT_TRUE(collector.measures.lineSpacing.has_value());
  const double blank = 2.0 * *collector.measures.lineSpacing;
  EXPECT_NEAR(blank, 2.0 * sim::kSimLineSpacing, 0.3);
  EXPECT_DOUBLE_EQ(writer.blankingDistance(), blank);

  const std::vector<double> hz = sim::simulatedFrequencies(options.frequencies);
  const std::size_t low = static_cast<std::size_t>(std::min_element(hz.begin(), hz.end()) - hz.begin());
  const std::size_t high = static_cast<std::size_t>(std::max_element(hz.begin(), hz.end()) - hz.begin());
  struct Channel {
    const char* file;
    std::function<double(const SampleRow&)> value;
    std::function<bool(const SampleRow&)> spiked;
  };
  const auto spikeOf = [](std::size_t bit) {
    return [bit](const SampleRow& r) { return (r.quality.spikeChannels >> bit & 1u) != 0; };
  };
  const std::vector<Channel> channels{
      {"survey_q_1500hz_ppm.tif", [&](const SampleRow& r) { return r.quad[low]; }, spikeOf(2 * low + 1)},
      {"survey_i_1500hz_ppm.tif", [&](const SampleRow& r) { return r.inPhase[low]; }, spikeOf(2 * low)},
      {"survey_q_30000hz_ppm.tif", [&](const SampleRow& r) { return r.quad[high]; }, spikeOf(2 * high + 1)},
      {"survey_i_30000hz_ppm.tif", [&](const SampleRow& r) { return r.inPhase[high]; }, spikeOf(2 * high)},
      {"survey_econd_total_ms_m.tif", [](const SampleRow& r) { return r.conductivityTotal * 1000.0; },
       [](const SampleRow& r) { return r.quality.spikeChannels != 0; }},
  };
  std::size_t spikesSeen = 0;
  for (const Channel& c : channels) {
    SCOPED_TRACE(c.file);
    const ReadGrid grid = readGrid(dir.file(c.file));
    EXPECT_EQ(grid.authority, "EPSG:32635");
    EXPECT_TRUE(grid.hasNoData);
    EXPECT_GE(grid.overviews, 1);
    EXPECT_EQ(grid.layout, "COG");
    EXPECT_DOUBLE_EQ(grid.transform[1], 0.5);
    EXPECT_DOUBLE_EQ(grid.transform[5], -0.5);

    std::vector<std::pair<double, double>> kept;  // positions of the samples the channel keeps
    double lowest = INFINITY, highest = -INFINITY;
    std::vector<double> spikes;
    for (const SampleRow& r : collector.rows) {
      if (r.positionMissing) continue;
      if (c.spiked(r)) {
        spikes.push_back(c.value(r));
        continue;
      }
      kept.emplace_back(r.x, r.y);
      lowest = std::min(lowest, c.value(r));
      highest = std::max(highest, c.value(r));
    }
    ASSERT_GT(kept.size(), 2000u);
    const double range = highest - lowest;
    ASSERT_GT(range, 0.0);

    // Every cell with a value: near a kept sample, and within their values' range, which the
    // spikes lie far outside.
    std::size_t valued = 0, far = 0, outside = 0;
    for (int row = 0; row < grid.rows; ++row) {
      for (int column = 0; column < grid.columns; ++column) {
        const double cx = grid.transform[0] + (column + 0.5) * grid.transform[1];
        const double cy = grid.transform[3] + (row + 0.5) * grid.transform[5];
        const float v = grid.at(cx, cy);
        if (std::isnan(v)) continue;
        ++valued;
        double nearest = INFINITY;
        for (const auto& [x, y] : kept) nearest = std::min(nearest, std::hypot(x - cx, y - cy));
        if (nearest > blank + 1e-3) ++far;
        if (v < lowest - 1e-3 * range || v > highest + 1e-3 * range) ++outside;
      }
    }
    EXPECT_GT(valued, 1000u);
    EXPECT_EQ(far, 0u);
    EXPECT_EQ(outside, 0u);
    for (const double s : spikes)
      if (s < lowest || s > highest) ++spikesSeen;

    // At the samples.
    std::vector<double> misfit;
    for (const SampleRow& r : collector.rows) {
      if (r.positionMissing || c.spiked(r)) continue;
      const float v = grid.at(r.x, r.y);
      ASSERT_FALSE(std::isnan(v)) << r.x << " " << r.y;
      misfit.push_back(std::abs(v - c.value(r)) / range);
    }
    std::nth_element(misfit.begin(), misfit.begin() + static_cast<std::ptrdiff_t>(misfit.size() / 2), misfit.end());
    EXPECT_LE(misfit[misfit.size() / 2], 0.01);
  }
  // The survey's spikes did spike, beyond every value the maps kept.
  EXPECT_GT(spikesSeen, 0u);
}

// A dead-reckoning survey is mapped in an undefined Cartesian system of metres, blanked at
// twice the grid's spacing; the channels asked for are mapped in the order given, and with
// the inversion each layer's resistivity is among the defaults.
TEST_F(GridTest, ChannelsAskedForAndTheDeadReckoningGrid) {
  const std::string recording = save(survey(3, 60));
  Settings settings;
  applySurveyType(settings, kDeadReckoning);
  settings.OutputInversion = false;
  settings.LineData.LineLength = 6.0;
  settings.LineData.LineSpacing = 1.5;
  {
    GridWriter writer(GridRequest{.cellMetres = 0.25, .channels = "qsum_ppm,i_30000hz_ppm"});
    ASSERT_EQ(exportGrids(recording, settings, writer).outcome, ExportOutcome::Complete);
    EXPECT_EQ(files(".tif"), (std::vector<std::string>{"survey_i_30000hz_ppm.tif", "survey_qsum_ppm.tif"}));
    EXPECT_DOUBLE_EQ(writer.blankingDistance(), 3.0);
    const ReadGrid grid = readGrid(dir.file("survey_qsum_ppm.tif"));
    EXPECT_EQ(grid.authority, "local");
    EXPECT_GE(grid.overviews, 1);
    ASSERT_EQ(writer.outputFiles().size(), 2u);
    EXPECT_EQ(writer.outputFiles()[0].first, dir.file("survey_qsum_ppm.tif"));
  }
  for (const std::string& f : files(".tif")) fs::remove(dir.file(f));
  settings.OutputInversion = true;
  GridWriter writer(GridRequest{.cellMetres = 0.5, .blankMetres = 1.0, .channels = nullptr});
  ASSERT_EQ(exportGrids(recording, settings, writer).outcome, ExportOutcome::Complete);
  EXPECT_DOUBLE_EQ(writer.blankingDistance(), 1.0);
  EXPECT_EQ(files(".tif"),
            (std::vector<std::string>{"survey_i_1500hz_ppm.tif", "survey_i_30000hz_ppm.tif", "survey_q_1500hz_ppm.tif",
                                      "survey_q_30000hz_ppm.tif", "survey_r_layer01_ohm_m.tif",
                                      "survey_r_layer02_ohm_m.tif", "survey_r_layer03_ohm_m.tif"}));
}

// An aborted export keeps what it reached; beside an earlier export's grids, which stay as
// they were, its own take their aborted names.
TEST_F(GridTest, AnAbortedExportBesideEarlierGridsNamesItsOwnAside) {
  const std::string recording = save(survey(2, 200));
  Settings settings;
  settings.OutputInversion = false;
  const GridRequest request{.cellMetres = 0.5, .channels = "q_1500hz_ppm"};
  std::uint64_t whole = 0;
  {
    GridWriter writer(request);
    ASSERT_EQ(exportGrids(recording, settings, writer).outcome, ExportOutcome::Complete);
    whole = writer.outputFiles().at(0).second;
  }
  const std::string before = test::readFile(dir.file("survey_q_1500hz_ppm.tif"));
  observer.cancelAfterPolls = 150;
  GridWriter writer(request);
  ASSERT_EQ(exportGrids(recording, settings, writer).outcome, ExportOutcome::Aborted);
  EXPECT_EQ(files(".tif"), (std::vector<std::string>{"survey_q_1500hz_ppm.aborted.tif", "survey_q_1500hz_ppm.tif"}));
  EXPECT_EQ(test::readFile(dir.file("survey_q_1500hz_ppm.tif")), before);
  ASSERT_EQ(writer.outputFiles().size(), 1u);
  EXPECT_EQ(writer.outputFiles()[0].first, dir.file("survey_q_1500hz_ppm.aborted.tif"));
  EXPECT_GT(writer.outputFiles()[0].second, 0u);
  EXPECT_LT(writer.outputFiles()[0].second, whole);
}

// A channel the export has not, and grids too large for memory, fail the run naming them and
// leave no file behind.
TEST_F(GridTest, RefusedChannelsAndSizesLeaveNothing) {
  const std::string recording = save(survey(2, 40));
  Settings settings;
  settings.OutputInversion = false;
  struct Case {
    const char* what;
    GridRequest request;
    const char* reason;
  };
  for (const Case& c : {Case{"unknown channel",
                             {.cellMetres = 1.0, .channels = "q_1500hz_ppm,q_999hz_ppm"},
                             "no grid channel q_999hz_ppm in this export"},
                        Case{"a position", {.cellMetres = 1.0, .channels = "x"}, "no grid channel x in this export"},
                        Case{"too many cells", {.cellMetres = 1e-4}, "cells each; take larger cells"}}) {
    SCOPED_TRACE(c.what);
    {
      GridWriter writer(c.request);
      const ExportResult result = exportGrids(recording, settings, writer);
      EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
      EXPECT_NE(result.failureReason.find(c.reason), std::string::npos) << result.failureReason;
    }
    EXPECT_TRUE(files(".tif").empty());
    EXPECT_TRUE(files(".partial").empty());
    EXPECT_TRUE(files(".csv").empty());
  }
}

}  // namespace
}  // namespace pelto::gis
