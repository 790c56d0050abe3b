#include "quality/SurveyQuality.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "bitmath/BitMath.h"
#include "records/InstrumentTime.h"

namespace pelto::quality {

namespace {

// The standard deviation of normal noise is this many times its median absolute deviation.
constexpr double kMadToSigma = 1.4826;

using Window = std::array<float, 2 * kSpikeHalfWindow + 1>;

// A sorting network of seven values, as far as it puts the median in the middle.
constexpr std::array<std::array<std::size_t, 2>, 16> kMedianNetwork{{{0, 6},
                                                                     {2, 3},
                                                                     {4, 5},
                                                                     {0, 2},
                                                                     {1, 4},
                                                                     {3, 6},
                                                                     {0, 1},
                                                                     {2, 5},
                                                                     {3, 4},
                                                                     {1, 2},
                                                                     {4, 6},
                                                                     {2, 3},
                                                                     {4, 5},
                                                                     {1, 2},
                                                                     {3, 4},
                                                                     {5, 6}}};

// The median of the first n values, which it reorders; seven values go through a sorting
// network (the full window, the common case).
float medianOf(Window& v, std::size_t n) {
  if (n == v.size()) {
    const auto order = [&v](std::size_t a, std::size_t b) {
      const float lo = std::min(v[a], v[b]);
      v[b] = std::max(v[a], v[b]);
      v[a] = lo;
    };
    for (const auto& [a, b] : kMedianNetwork) order(a, b);
    return v[kSpikeHalfWindow];
  }
  std::sort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  return n % 2 == 1 ? v[n / 2] : 0.5f * (v[n / 2 - 1] + v[n / 2]);
}
// A block of the full window's lanes, each row's (SurveyQuality::fullWindowSpikes).
constexpr std::size_t kBlock = 8;
using LaneBlock = std::array<float, kBlock>;
using WindowBlocks = std::array<LaneBlock, 2 * kSpikeHalfWindow + 1>;

// Step kStep of the sorting network over every lane of the blocks, through values of its own
// that no store to the other block can change: whole blocks go through vector operations.
template <std::size_t kStep>
inline void orderBlocks(WindowBlocks& v) {
  constexpr std::size_t a = kMedianNetwork[kStep][0];
  constexpr std::size_t b = kMedianNetwork[kStep][1];
  const LaneBlock x = v[a];
  const LaneBlock y = v[b];
  LaneBlock lo;
  LaneBlock hi;
  for (std::size_t k = 0; k < kBlock; ++k) {
    lo[k] = std::min(x[k], y[k]);
    hi[k] = std::max(x[k], y[k]);
  }
  v[a] = lo;
  v[b] = hi;
}

// The network unrolled, so the blocks stay in registers: each lane's median in the middle row.
template <std::size_t... kStep>
inline void orderBlocks(WindowBlocks& v, std::index_sequence<kStep...>) {
  (orderBlocks<kStep>(v), ...);
}
inline void blockMedians(WindowBlocks& v) { orderBlocks(v, std::make_index_sequence<kMedianNetwork.size()>{}); }

double metresBetween(const PathPoint& a, const PathPoint& b) { return bitmath::hypot(a.x - b.x, a.y - b.y); }

// Line spacings kept before they are thinned.
constexpr std::size_t kSpacingsKept = 1024;
// Vertices of a line whose distance from the line before counts at least: fewer say nothing.
constexpr std::size_t kSpacingMinimumVertices = 3;
// Neighbouring paths closer than this retrace one track: they say nothing of the spacing.
constexpr double kSameTrack = 0.1;  // m

// The median of values, which it reorders; NaN when there are none.
double medianOf(std::vector<double>& v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), middle, v.end());
  if (v.size() % 2 == 1) return *middle;
  return 0.5 * (*middle + *std::max_element(v.begin(), middle));
}

// A path with at most kSpacingVertices vertices, spread evenly over it, its ends kept.
std::vector<PathPoint> thinnedPath(const std::vector<PathPoint>& path) {
  if (path.size() <= kSpacingVertices) return path;
  std::vector<PathPoint> out;
  out.reserve(kSpacingVertices);
  const std::size_t last = path.size() - 1;
  for (std::size_t i = 0; i < kSpacingVertices; ++i) out.push_back(path[i * last / (kSpacingVertices - 1)]);
  return out;
}

// The median distance of from's vertices from the path to, counting only the vertices whose
// nearest point on it lies between its ends: a vertex beyond them, where one line is longer
// than the other, is no measure of how far apart they are. Square roots only, so the metres
// are the same on every system.
std::optional<double> medianSeparation(const std::vector<PathPoint>& from, const std::vector<PathPoint>& to) {
  if (to.size() < 2) return std::nullopt;
  std::vector<double> distances;
  distances.reserve(from.size());
  for (const PathPoint& p : from) {
    double nearest = std::numeric_limits<double>::infinity();
    bool atAnEnd = false;
    for (std::size_t i = 0; i + 1 < to.size(); ++i) {
      const double dx = to[i + 1].x - to[i].x;
      const double dy = to[i + 1].y - to[i].y;
      const double squared = dx * dx + dy * dy;
      const double t =
          squared > 0.0 ? std::clamp(((p.x - to[i].x) * dx + (p.y - to[i].y) * dy) / squared, 0.0, 1.0) : 0.0;
      const double ex = to[i].x + t * dx - p.x;
      const double ey = to[i].y + t * dy - p.y;
      const double d = ex * ex + ey * ey;
      if (d < nearest) {
        nearest = d;
        atAnEnd = (i == 0 && t == 0.0) || (i + 2 == to.size() && t == 1.0);
      }
    }
    if (!atAnEnd) distances.push_back(std::sqrt(nearest));
  }
  if (distances.size() < kSpacingMinimumVertices) return std::nullopt;
  return medianOf(distances);
}

PathPoint pointOf(const SampleRow& row) { return {row.x, row.y, row.latitude, row.longitude}; }

TrackPoint trackPointOf(const GPSData& fix) {
  return {fix.Easting, fix.Northing, fix.Latitude, fix.Longitude, fix.mdTime};
}

}  // namespace

void SurveyQuality::begin(const RunFacts& facts) {
  limits_ = facts.qualityLimits;
  gpsSurvey_ = facts.gpsSurvey;
  magneticByReadings_ = facts.inversion && facts.model.FitSusceptibility == kMagneticAuto;
  // Rows go into the window as far as the run fills them: its slots start as default rows.
  window_ = RowWindow{};
  copy_ = rowspans::RunRowCopy(facts);
  sent_ = 0;
  damage_.clear();
  speedMarks_.clear();
  line_.reset();
  ending_.clear();
  fixes_.clear();
  previousPath_.clear();
  spacings_.clear();
  spacingPairs_ = 0;
  spacingStride_ = 1;
}

void SurveyQuality::write(const SampleRow& row) {
  if (line_ && line_->summary.line != row.line) endLine();
  // The fixes the rows have passed are of no further use but the newest of them.
  while (fixes_.size() >= 2 && fixes_[1].mdTime <= row.mdTime) fixes_.pop_front();
  if (!line_) {
    // Assigned, not emplaced: clang finds the nested type not default-constructible through optional.
    line_ = OpenLine{};
    line_->summary.line = row.line;
    line_->summary.startTime = row.mdTime;
    for (const GPSData& f : fixes_) line_->summary.track.push_back(trackPointOf(f));
    speedMarks_.clear();
  }

  RowQuality q;  // into the row as it goes into the window
  const bool placed = !row.positionMissing;
  if (row.positionMissing) q.flags |= kNoPosition;
  if (gpsSurvey_ && placed && row.fixGap > limits_.gpsGapSeconds * kTicksPerSecond) q.flags |= kLongGpsGap;
  if (row.inversionRefused || (row.inverted && row.fitError > limits_.fitErrorPercent)) q.flags |= kPoorFit;
  if (magneticByReadings_ && row.susceptibilityFitted) q.flags |= kMagneticReadings;
  // Every stretch before this row's packet that no earlier row had behind it.
  bool damaged = false;
  while (!damage_.empty() && damage_.front() < row.offset) {
    damage_.pop_front();
    damaged = true;
  }
  if (damaged) q.flags |= kAfterDamage;

  if (placed) {
    // The distance walked up to here, and the speed over the newest mark at least a second old
    // (or the line's first placed sample when the line is younger than a second).
    const PathPoint here = pointOf(row);
    const double along = speedMarks_.empty() ? 0.0 : speedMarks_.back().distance + metresBetween(lastArrived_, here);
    if (!speedMarks_.empty() && row.mdTime < speedMarks_.back().time) speedMarks_.clear();  // the clock went back
    while (speedMarks_.size() >= 2 && row.mdTime - speedMarks_[1].time >= kTicksPerSecond) speedMarks_.pop_front();
    if (!speedMarks_.empty() && row.mdTime > speedMarks_.front().time) {
      const double seconds = static_cast<double>(row.mdTime - speedMarks_.front().time) / kTicksPerSecond;
      q.speed = (along - speedMarks_.front().distance) / seconds;
      if (*q.speed > limits_.walkingSpeed) q.flags |= kFastWalk;
    }
    speedMarks_.push_back({row.mdTime, along});
    lastArrived_ = here;
    q.along = along;
  } else if (!speedMarks_.empty()) {
    q.along = speedMarks_.back().distance;
  }
  SampleRow& held = window_.push_back();
  copy_.copy(row, held);
  held.quality = q;
  window_.layOutNewest();
  while (window_.size() - sent_ > kSpikeHalfWindow) release();
}

std::uint64_t SurveyQuality::spikeChannels(std::size_t index) const {
  const std::size_t lo = index >= kSpikeHalfWindow ? index - kSpikeHalfWindow : 0;
  const std::size_t hi = std::min(window_.size(), index + kSpikeHalfWindow + 1);
  const SampleReadings& own = window_[index].raw;
  const std::size_t count = std::min<std::size_t>(own.count, kMaxFrequencies);
  // Only samples of the same frequency table speak for each other.
  std::array<const SampleReadings*, 2 * kSpikeHalfWindow + 1> peers{};
  std::size_t n = 0;
  for (std::size_t i = lo; i < hi; ++i)
    if (window_[i].raw.count == own.count) peers[n++] = &window_[i].raw;
  if (n < kSpikeMinimumWindow) return 0;
  if (n == 2 * kSpikeHalfWindow + 1) return fullWindowSpikes(lo, count);

  const auto spike = [&](float value, auto&& reading) {
    Window v{};
    for (std::size_t i = 0; i < n; ++i) v[i] = reading(*peers[i]);
    const float median = medianOf(v, n);
    const double deviation = std::fabs(static_cast<double>(value) - median);
    const double floor = std::max(limits_.spikeFloorPpm, limits_.spikeFloorShare * std::fabs(median));
    if (!(deviation > floor)) return false;
    for (std::size_t i = 0; i < n; ++i) v[i] = std::fabs(v[i] - median);
    const double spread = kMadToSigma * medianOf(v, n);
    return deviation > limits_.spikeDeviations * spread;
  };
  std::uint64_t bits = 0;
  for (std::size_t f = 0; f < count; ++f) {
    if (spike(own.inPhase[f], [f](const SampleReadings& r) { return r.inPhase[f]; })) bits |= 1ull << (2 * f);
    if (spike(own.quad[f], [f](const SampleReadings& r) { return r.quad[f]; })) bits |= 1ull << (2 * f + 1);
  }
  return bits;
}

void SurveyQuality::RowWindow::layOutNewest() {
  const std::size_t newest = slot(size_ - 1);
  const SampleReadings& r = slots_[newest].raw;
  const std::size_t count = std::min<std::size_t>(r.count, kMaxFrequencies);
  float* lanes = lanes_[newest].data();
  // Whole arrays, copies of a size known here: the quadratures after the in-phase readings
  // the row carries, over those it does not.
  static_assert(2 * kMaxFrequencies <= kLanes);
  std::memcpy(lanes, r.inPhase.data(), sizeof(r.inPhase));
  std::memcpy(lanes + count, r.quad.data(), sizeof(r.quad));
}

// The window full, every reading at once: the same sorting network as medianOf's, each of its
// steps over a block of readings side by side, which the compiler turns into vector
// operations. Each reading's medians are those of medianOf, bit for bit; what was a spike is
// one. Lanes past the readings are worked too, and left out of the bits.
std::uint64_t SurveyQuality::fullWindowSpikes(std::size_t first, std::size_t count) const {
  constexpr std::size_t kRows = 2 * kSpikeHalfWindow + 1;
  static_assert(kBlock == kLaneBlock);
  using Block = LaneBlock;
  const std::size_t lanes = 2 * count;
  const double floorPpm = limits_.spikeFloorPpm;
  const double floorShare = limits_.spikeFloorShare;
  std::uint64_t bits = 0;
  for (std::size_t from = 0; from < lanes; from += kBlock) {
    alignas(32) WindowBlocks v;
    for (std::size_t i = 0; i < kRows; ++i)
      std::memcpy(v[i].data(), window_.lanes(first + i).data() + from, sizeof(Block));
    const Block own = v[kSpikeHalfWindow];
    blockMedians(v);
    const Block median = v[kSpikeHalfWindow];
    const std::size_t real = std::min(kBlock, lanes - from);
    // Loops of one operation each, over every lane, so each goes through vector operations.
    std::array<double, kBlock> deviation;
    std::array<double, kBlock> floor;
    std::array<unsigned, kBlock> over;
    for (std::size_t k = 0; k < kBlock; ++k) deviation[k] = std::fabs(static_cast<double>(own[k]) - median[k]);
    for (std::size_t k = 0; k < kBlock; ++k) floor[k] = std::max(floorPpm, floorShare * std::fabs(median[k]));
    for (std::size_t k = 0; k < kBlock; ++k) over[k] = deviation[k] > floor[k] ? 1u << k : 0u;
    unsigned candidates = 0;
    for (std::size_t k = 0; k < kBlock; ++k) candidates |= over[k];
    candidates &= (1u << real) - 1;
    if (candidates == 0) continue;
    for (std::size_t i = 0; i < kRows; ++i)
      for (std::size_t k = 0; k < kBlock; ++k) v[i][k] = std::fabs(v[i][k] - median[k]);
    blockMedians(v);
    for (std::size_t k = 0; k < real; ++k) {
      if ((candidates >> k & 1u) == 0) continue;
      const double spread = kMadToSigma * v[kSpikeHalfWindow][k];
      // Lane l is frequency l's in-phase (bit 2l), or frequency l - count's quadrature.
      const std::size_t lane = from + k;
      const std::size_t bit = lane < count ? 2 * lane : 2 * (lane - count) + 1;
      if (deviation[k] > limits_.spikeDeviations * spread) bits |= 1ull << bit;
    }
  }
  return bits;
}

void SurveyQuality::release() {
  SampleRow& row = window_[sent_];
  RowQuality& quality = row.quality;
  quality.spikeChannels = spikeChannels(sent_);
  if (quality.spikeChannels != 0) quality.flags |= kReadingSpike;
  // What the line's summary needs of the row, before the receiver may change it.
  const std::uint32_t flags = quality.flags;
  const std::optional<double> speed = quality.speed;
  const PathPoint here = pointOf(row);
  const bool placed = !row.positionMissing;
  const std::uint8_t gpsQuality = row.gpsQuality;
  const std::uint32_t mdTime = row.mdTime;
  out_.row(row);

  OpenLine& line = *line_;
  LineSummary& s = line.summary;
  ++s.samples;
  s.endTime = mdTime;
  if (flags != 0) ++s.flagged;
  if (gpsQuality == 4 || gpsQuality == 5) ++line.fixQualities[0];
  if (gpsQuality == 2) ++line.fixQualities[1];
  if (gpsQuality == 1) ++line.fixQualities[2];
  if (speed) s.maxSpeed = std::max(s.maxSpeed.value_or(*speed), *speed);
  if (placed) {
    if (!line.placedSeen) {
      line.placedSeen = true;
      line.firstPlacedTime = mdTime;
      s.path.push_back(here);
      line.lastKept = here;
    } else {
      s.length += metresBetween(line.lastPlaced, here);
      if (metresBetween(line.lastKept, here) >= kPathSpacing) {
        s.path.push_back(here);
        line.lastKept = here;
      }
    }
    ++s.placed;
    line.lastPlaced = here;
    line.lastPlacedTime = mdTime;
  }

  ++sent_;
  while (sent_ > kSpikeHalfWindow) {
    window_.pop_front();
    --sent_;
  }
}

void SurveyQuality::endLine() {
  if (!line_) return;
  while (sent_ < window_.size()) release();
  window_.clear();
  sent_ = 0;
  OpenLine& line = *line_;
  LineSummary& s = line.summary;
  // The path ends at the last placed sample, however close to the vertex before.
  if (line.placedSeen && metresBetween(s.path.back(), line.lastPlaced) > 0.0) s.path.push_back(line.lastPlaced);
  if (s.samples > 0) {
    const double rows = static_cast<double>(s.samples);
    s.rtkShare = static_cast<double>(line.fixQualities[0]) / rows;
    s.dgpsShare = static_cast<double>(line.fixQualities[1]) / rows;
    s.gpsShare = static_cast<double>(line.fixQualities[2]) / rows;
  }
  if (line.placedSeen && line.lastPlacedTime > line.firstPlacedTime)
    s.meanSpeed = s.length / (static_cast<double>(line.lastPlacedTime - line.firstPlacedTime) / kTicksPerSecond);
  if (gpsSurvey_) measureSpacing(s.path);
  ending_.push_back(std::move(line));
  line_.reset();
  sendEndedLines();
}

void SurveyQuality::measureSpacing(const std::vector<PathPoint>& path) {
  // A line without a path of its own leaves the one before as the next line's neighbour.
  if (path.size() < 2) return;
  std::vector<PathPoint> thinned = thinnedPath(path);
  const std::optional<double> spacing = medianSeparation(thinned, previousPath_);
  previousPath_ = std::move(thinned);
  if (!spacing || !(*spacing >= kSameTrack)) return;
  if (spacingPairs_++ % spacingStride_ != 0) return;
  spacings_.push_back(*spacing);
  if (spacings_.size() == kSpacingsKept) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < spacings_.size(); i += 2) spacings_[kept++] = spacings_[i];
    spacings_.resize(kept);
    spacingStride_ *= 2;
  }
}

std::optional<double> SurveyQuality::lineSpacing() const {
  if (spacings_.empty()) return std::nullopt;
  std::vector<double> v = spacings_;
  return medianOf(v);
}

void SurveyQuality::sendEndedLines() {
  // Lines end in time order, so the first one not yet complete holds back the rest.
  while (!ending_.empty()) {
    std::deque<TrackPoint>& track = ending_.front().summary.track;
    const std::uint32_t end = ending_.front().summary.endTime;
    const auto after = std::find_if(track.begin(), track.end(), [end](const TrackPoint& f) { return f.mdTime >= end; });
    if (after == track.end()) return;
    track.erase(after + 1, track.end());
    out_.line(ending_.front().summary);
    ending_.pop_front();
  }
}

void SurveyQuality::fix(const GPSData& f) {
  if (!isUsableFix(f)) return;
  fixes_.push_back(f);
  const TrackPoint point = trackPointOf(f);
  if (line_) line_->summary.track.push_back(point);
  for (OpenLine& line : ending_) line.summary.track.push_back(point);
  sendEndedLines();
}

// The start offset is enough, as write() compares only that with a row's offset.
void SurveyQuality::damaged(std::uint64_t offset, std::uint64_t) { damage_.push_back(offset); }

void SurveyQuality::finish() {
  endLine();
  for (const OpenLine& line : ending_) out_.line(line.summary);
  ending_.clear();
}

}  // namespace pelto::quality
