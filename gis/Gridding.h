#pragma once
// Gridding of scattered samples onto square cells, without GDAL: the grids' method, apart from
// the files they are written to, so that it can be tested and timed on its own.
//
// Method: each cell centre takes the inverse-distance-squared mean of the nearest kNeighbours
// samples of its channel within the search radius; a cell with no sample of its channel within
// the radius has no value. The radius is also the blanking distance: no cell with a value lies
// farther than it from a sample. A sample at a cell's very centre gives that cell its value.
// The neighbours are found through square bins of the radius's side, the samples sorted by
// bin, so each cell looks at the samples of the 3 x 3 bins around it only.
//
// Memory: per sample its position (two floats, metres from the first sample's position) and
// one float per channel, 8 + 4 x channels bytes (24 MB for 10^6 samples of 4 channels), twice
// while the samples are sorted into their bins; per grid one float per cell.
//
// Only sums, products, quotients and comparisons: the same bits on every system.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace pelto::gis {

// The samples of one run: positions and each channel's value, NaN where a sample gives none.
class GridSamples {
public:
  explicit GridSamples(std::size_t channels) : values_(channels) {}

  std::size_t channels() const { return values_.size(); }
  std::size_t size() const { return x_.size(); }
  // Adds a sample at easting or grid x and northing or grid y, metres; values has one entry
  // per channel. The first sample's position becomes the origin the others are kept from.
  void add(double x, double y, const float* values);

  double originX() const { return originX_; }
  double originY() const { return originY_; }
  const std::vector<float>& x() const { return x_; }
  const std::vector<float>& y() const { return y_; }
  const std::vector<float>& values(std::size_t channel) const { return values_[channel]; }

private:
  double originX_ = 0.0;
  double originY_ = 0.0;
  std::vector<float> x_, y_;
  std::vector<std::vector<float>> values_;
};

// Where the cells lie: the west edge of the first column and the north edge of the first row,
// in the samples' coordinates, the cell's side, and the counts. Rows run north to south.
struct GridFrame {
  double west = 0.0;
  double north = 0.0;
  double cell = 1.0;
  std::size_t columns = 0;
  std::size_t rows = 0;
  std::size_t cells() const { return columns * rows; }
};

// The frame of samples for cell side cell: every sample's position and the radius around it,
// the edges on whole multiples of the cell so that grids of the same cell side line up.
GridFrame gridFrame(const GridSamples& samples, double cell, double radius);

// The value a cell without one holds.
inline constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

struct GridOptions {
  double radius = 1.0;  // m: the search radius and the blanking distance
};

inline constexpr std::size_t kNeighbours = 16;

// Every channel's grid in frame, row by row from the north: grids[channel][row * columns +
// column], kNoValue where a cell has none. Runs on the calling thread.
std::vector<std::vector<float>> gridChannels(const GridSamples& samples, const GridFrame& frame,
                                             const GridOptions& options);

}  // namespace pelto::gis
