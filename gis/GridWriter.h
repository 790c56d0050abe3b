#pragma once
// The survey's maps: one Cloud-Optimized GeoTIFF per channel, NAME_<channel>.tif, float32
// with a NoData value and overviews, in the survey's coordinate system (its UTM zone, as the
// GeoPackage's samples and fixes are, also when the sample file gives latitude and longitude;
// a dead-reckoning grid in an undefined Cartesian system of metres).
//
// A channel is a field of the GeoPackage's samples layer, by its name (q_1500hz_ppm,
// econd_total_ms_m, r_layer01_ohm_m). The default: the quadrature and in-phase of the lowest
// and the highest frequency, the apparent conductivity total when the run computes it, and
// each layer's resistivity when it inverts. The writer keeps each placed row's position and
// its channels' values (see gis/Gridding.h), leaving out a value its row's quality flags make
// doubtful: a reading that spikes, a frequency's conductivity and susceptibility when one of
// its readings does, a total when any reading does, and the inversion's values of a poor fit
// or a spiking row. At the end of the run it grids them (gis/Gridding.h) with a search radius
// and blanking distance of twice the line spacing the quality stage measured (the
// dead-reckoning grid's spacing; four cells when there is none), or the distance asked for.
//
// The files are written as the others are: each under a temporary name made new at the start
// (io::File::createTemporary), filled from GDAL's image in memory, and renamed by publish().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gis/GeoPackageModule.h"

namespace pelto::gis {

// The most cells the grids of one run may have together, and what a request for more says.
inline constexpr std::size_t kMaxGridCells = std::size_t{1} << 27;

// The channels of a --grid-channels list: its names in order, each once; an empty name is an
// error, which the second of the pair says ("" when there is none).
std::pair<std::vector<std::string>, std::string> gridChannelList(const std::string& list);

class GridWriter final : public GridSink {
public:
  explicit GridWriter(const GridRequest& request);
  ~GridWriter() override;
  GridWriter(const GridWriter&) = delete;
  GridWriter& operator=(const GridWriter&) = delete;

  // Chooses the channels and makes every grid's temporary; an unknown channel or a file that
  // cannot be made fails at once.
  void begin(const RunFacts& facts) override;
  void ending(const RunEnd& end) override;
  void write(const SampleRow& row) override;
  bool readsQuality() const override { return true; }
  void survey(const SurveyMeasures& measures) override;
  // Grids the samples and writes every file's bytes.
  bool finish() override;
  bool failed() const override;
  std::string reportName() const override;
  std::string failureReason() const override;
  std::string outputPath() const override;
  std::uint64_t outputRows() const override;
  // Each grid asked for (after finish: each written) with its cells that hold a value.
  std::vector<std::pair<std::string, std::uint64_t>> outputFiles() const override;
  bool publish() override;
  std::size_t removedTemporaries() const override;

  // The blanking distance the grids were made with, m (after finish).
  double blankingDistance() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelto::gis
