#include "gis/Gridding.h"

#include <algorithm>
#include <array>

namespace pelto::gis {

namespace {

// Added to every squared distance, m^2: a sample within about a millimetre of a cell's centre
// outweighs any other, without a division by zero.
constexpr double kNearlyThere = 1e-6;

// The nearest samples of one channel seen so far: at most kNeighbours, with the farthest known
// so that a nearer one replaces it.
struct Nearest {
  std::array<float, kNeighbours> distance2{};
  std::array<float, kNeighbours> value{};
  std::size_t count = 0;
  std::size_t farthest = 0;

  void offer(float d2, float v) {
    if (count < kNeighbours) {
      distance2[count] = d2;
      value[count] = v;
      if (count == 0 || d2 > distance2[farthest]) farthest = count;
      ++count;
      return;
    }
    if (d2 >= distance2[farthest]) return;
    distance2[farthest] = d2;
    value[farthest] = v;
    for (std::size_t i = 0; i < kNeighbours; ++i)
      if (distance2[i] > distance2[farthest]) farthest = i;
  }

  float mean() const {
    if (count == 0) return kNoValue;
    double weights = 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      const double w = 1.0 / (static_cast<double>(distance2[i]) + kNearlyThere);
      weights += w;
      sum += w * static_cast<double>(value[i]);
    }
    return static_cast<float>(sum / weights);
  }
};

// A whole bin index of a position, held inside 0 .. count - 1.
std::size_t binOf(double at, double side, std::size_t count) {
  const double k = std::floor(at / side);
  if (!(k > 0.0)) return 0;
  return std::min(static_cast<std::size_t>(k), count - 1);
}

}  // namespace

void GridSamples::add(double x, double y, const float* values) {
  if (x_.empty()) {
    originX_ = x;
    originY_ = y;
  }
  x_.push_back(static_cast<float>(x - originX_));
  y_.push_back(static_cast<float>(y - originY_));
  for (std::size_t c = 0; c < values_.size(); ++c) values_[c].push_back(values[c]);
}

GridFrame gridFrame(const GridSamples& samples, double cell, double radius) {
  GridFrame frame;
  frame.cell = cell;
  if (samples.size() == 0) return frame;
  const auto [minX, maxX] = std::minmax_element(samples.x().begin(), samples.x().end());
  const auto [minY, maxY] = std::minmax_element(samples.y().begin(), samples.y().end());
  const double west = std::floor((samples.originX() + *minX - radius) / cell);
  const double east = std::ceil((samples.originX() + *maxX + radius) / cell);
  const double south = std::floor((samples.originY() + *minY - radius) / cell);
  const double north = std::ceil((samples.originY() + *maxY + radius) / cell);
  frame.west = west * cell;
  frame.north = north * cell;
  frame.columns = static_cast<std::size_t>(std::max(1.0, east - west));
  frame.rows = static_cast<std::size_t>(std::max(1.0, north - south));
  return frame;
}

std::vector<std::vector<float>> gridChannels(const GridSamples& samples, const GridFrame& frame,
                                             const GridOptions& options) {
  const std::size_t channels = samples.channels();
  std::vector<std::vector<float>> grids(channels, std::vector<float>(frame.cells(), kNoValue));
  const std::size_t n = samples.size();
  if (n == 0 || frame.cells() == 0 || !(options.radius > 0.0)) return grids;

  // The samples by bin, row by row of bins from the south, in the frame's own coordinates. A
  // bin is a quarter of the radius, never smaller than a cell, so there are no more bins than
  // cells.
  const double radius = options.radius;
  const double side = std::max(radius / 4.0, frame.cell);
  const double west = frame.west - samples.originX();
  const double south = frame.north - static_cast<double>(frame.rows) * frame.cell - samples.originY();
  const double width = static_cast<double>(frame.columns) * frame.cell;
  const double height = static_cast<double>(frame.rows) * frame.cell;
  const std::size_t binColumns = static_cast<std::size_t>(std::ceil(width / side)) + 1;
  const std::size_t binRows = static_cast<std::size_t>(std::ceil(height / side)) + 1;
  std::vector<std::uint32_t> binOfSample(n);
  std::vector<std::uint32_t> start(binColumns * binRows + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t bin =
        binOf(samples.y()[i] - south, side, binRows) * binColumns + binOf(samples.x()[i] - west, side, binColumns);
    binOfSample[i] = static_cast<std::uint32_t>(bin);
    ++start[bin + 1];
  }
  for (std::size_t b = 0; b + 1 < start.size(); ++b) start[b + 1] += start[b];
  std::vector<float> xs(n), ys(n), vs(n * channels);
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t at = next[binOfSample[i]]++;
      xs[at] = static_cast<float>(samples.x()[i] - west);
      ys[at] = static_cast<float>(samples.y()[i] - south);
      for (std::size_t c = 0; c < channels; ++c) vs[at * channels + c] = samples.values(c)[i];
    }
  }

  const auto radius2 = static_cast<float>(radius * radius);
  // Rings of bins around a cell's bin, nearest first: ring r lies at least (r - 1) bins from
  // the cell, so once every channel holds its nearest samples and those are nearer than the
  // next ring, or the ring lies beyond the radius, the search ends.
  const auto rings = static_cast<std::ptrdiff_t>(std::ceil(radius / side)) + 1;
  std::vector<Nearest> nearest(channels);
  const auto scan = [&](std::size_t first, std::size_t last, float fx, float fy) {
    // Bins next to each other in a row of bins hold their samples one after the other.
    for (std::uint32_t i = start[first]; i < start[last + 1]; ++i) {
      const float dx = xs[i] - fx;
      const float dy = ys[i] - fy;
      const float d2 = dx * dx + dy * dy;
      if (d2 > radius2) continue;
      for (std::size_t c = 0; c < channels; ++c) {
        const float v = vs[i * channels + c];
        if (!std::isnan(v)) nearest[c].offer(d2, v);
      }
    }
  };
  const auto settled = [&](double reach) {
    const auto reach2 = static_cast<float>(reach * reach);
    for (const Nearest& near : nearest)
      if (near.count < kNeighbours || near.distance2[near.farthest] > reach2) return false;
    return true;
  };
  const auto binColumnsSigned = static_cast<std::ptrdiff_t>(binColumns);
  const auto binRowsSigned = static_cast<std::ptrdiff_t>(binRows);
  for (std::size_t row = 0; row < frame.rows; ++row) {
    const double cy = height - (static_cast<double>(row) + 0.5) * frame.cell;
    const auto by = static_cast<std::ptrdiff_t>(binOf(cy, side, binRows));
    const auto fy = static_cast<float>(cy);
    for (std::size_t column = 0; column < frame.columns; ++column) {
      const double cx = (static_cast<double>(column) + 0.5) * frame.cell;
      const auto bx = static_cast<std::ptrdiff_t>(binOf(cx, side, binColumns));
      const auto fx = static_cast<float>(cx);
      for (Nearest& near : nearest) near.count = 0;
      for (std::ptrdiff_t ring = 0; ring <= rings; ++ring) {
        const double reach = static_cast<double>(ring - 1) * side;
        if (ring > 1 && (reach > radius || settled(reach))) break;
        const std::ptrdiff_t left = std::max<std::ptrdiff_t>(bx - ring, 0);
        const std::ptrdiff_t right = std::min<std::ptrdiff_t>(bx + ring, binColumnsSigned - 1);
        for (std::ptrdiff_t r = std::max<std::ptrdiff_t>(by - ring, 0);
             r <= std::min<std::ptrdiff_t>(by + ring, binRowsSigned - 1); ++r) {
          const auto base = static_cast<std::size_t>(r * binColumnsSigned);
          if (r == by - ring || r == by + ring) {
            scan(base + static_cast<std::size_t>(left), base + static_cast<std::size_t>(right), fx, fy);
            continue;
          }
          if (bx - ring >= 0)
            scan(base + static_cast<std::size_t>(bx - ring), base + static_cast<std::size_t>(bx - ring), fx, fy);
          if (ring > 0 && bx + ring < binColumnsSigned)
            scan(base + static_cast<std::size_t>(bx + ring), base + static_cast<std::size_t>(bx + ring), fx, fy);
        }
      }
      const std::size_t cell = row * frame.columns + column;
      for (std::size_t c = 0; c < channels; ++c) grids[c][cell] = nearest[c].mean();
    }
  }
  return grids;
}

}  // namespace pelto::gis
