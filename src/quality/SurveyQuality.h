#pragma once
// Quality figures of a survey, the rules of the run's quality stage (stages/QualityStage.cpp):
// per row the walking speed over the last second, the distance along its line, the flag bits
// and the spiking readings (the row's quality fields), per survey line a summary with the path
// of its samples and the track of its fixes, and the survey's measured line spacing. Fed by the
// run's rows, fixes and damage events; what it finds goes to a QualityReceiver.
//
// A reading spike is judged against the samples on both sides of it, so each row leaves
// kSpikeHalfWindow rows late (or when its line ends); rows keep their order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "records/Records.h"
#include "row/RowEvents.h"
#include "row/RowSpans.h"
#include "row/RowQuality.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"

namespace pelto::quality {

// Bits of a row's flags. A flag marks a row; no row is left out for it.
enum Flag : std::uint32_t {
  kNoPosition = 1u << 0,        // a GPS survey's sample that no fix placed
  kLongGpsGap = 1u << 1,        // placed between two fixes further apart than Limits::gpsGapSeconds
  kFastWalk = 1u << 2,          // walking speed over the last second above Limits::walkingSpeed
  kReadingSpike = 1u << 3,      // a reading far off the median of the samples around it
  kPoorFit = 1u << 4,           // inverted with a fit error above Limits::fitErrorPercent, or refused by the library
  kAfterDamage = 1u << 5,       // a damaged stretch of the recording lies between it and the row before
  kMagneticReadings = 1u << 6,  // its readings only a magnetic ground gives: fitted with a free susceptibility
};
inline constexpr std::uint32_t kAllFlags = (1u << 7) - 1;

using Limits = pelto::QualityLimits;

// Samples on each side of a row that judge its readings: the median is taken over the row
// and up to this many neighbours on each side on its line.
inline constexpr std::size_t kSpikeHalfWindow = 3;
// A window needs this many samples (the row included) before it judges anything.
inline constexpr std::size_t kSpikeMinimumWindow = 5;
// Metres between the vertices kept of a line's sample path.
inline constexpr double kPathSpacing = 0.5;
// A GPS survey's line spacing is measured on at most this many vertices of each line's path.
inline constexpr std::size_t kSpacingVertices = 256;

using RowQuality = pelto::RowQuality;

// The line summaries the quality makes travel beside the rows (row/RowEvents.h).
using PathPoint = pelto::PathPoint;
using TrackPoint = pelto::TrackPoint;
using LineSummary = pelto::LineSummary;

class QualityReceiver {
public:
  virtual ~QualityReceiver() = default;
  // Every row, in the order written, with its quality fields filled: the quality's own copy,
  // which the receiver may complete further but whose raw readings it leaves, as they still
  // judge the rows after it.
  virtual void row(SampleRow& row) = 0;
  // Every line once its rows are out and the fix after its end has come (or the run ended).
  virtual void line(const LineSummary& line) = 0;
};

// A fix a track may pass through: quality 1 or better with a position.
inline bool isUsableFix(const GPSData& fix) {
  return fix.FixQuality >= 1 && fix.Latitude != 0.0 && fix.Longitude != 0.0;
}

class SurveyQuality final {
public:
  // out must outlive this.
  explicit SurveyQuality(QualityReceiver& out) : out_(out) {}

  // Judges with the facts' quality limits.
  void begin(const RunFacts& facts);
  void write(const SampleRow& row);
  // The line's rows still held go out; nothing when no line is open.
  void endLine();
  // The rows still held and the lines still open go out.
  void finish();

  void fix(const GPSData& fix);
  void damaged(std::uint64_t offset, std::uint64_t length);

  const Limits& limits() const { return limits_; }

  // A GPS survey's line spacing so far, m: the median of what each pair of neighbouring lines
  // measured, itself the median distance of one line's path from the path of the line before.
  // None until a pair has measured one, and always none in a dead-reckoning survey, whose grid
  // says how far apart its lines are.
  std::optional<double> lineSpacing() const;
  // The pairs of neighbouring lines that measured it.
  std::uint64_t lineSpacingPairs() const { return spacingPairs_; }

private:
  struct SpeedMark {
    std::uint32_t time;
    double distance;  // m along the line up to this sample
  };
  struct OpenLine {
    LineSummary summary;
    std::array<std::uint64_t, 3> fixQualities{};  // rows placed with RTK, differential, plain fixes
    bool placedSeen = false;
    std::uint32_t firstPlacedTime = 0;
    std::uint32_t lastPlacedTime = 0;
    PathPoint lastPlaced;
    PathPoint lastKept;
  };

  // Judges and sends the oldest row not yet sent.
  void release();
  // The spike bits of a row's readings (see RowQuality::spikeChannels).
  std::uint64_t spikeChannels(std::size_t index) const;
  // The same for a full window, from its first row on, all of count readings.
  std::uint64_t fullWindowSpikes(std::size_t first, std::size_t count) const;
  // Measures the spacing between a GPS survey's line that ended and the one before it.
  void measureSpacing(const std::vector<PathPoint>& path);
  // Sends the lines whose track has reached past their end.
  void sendEndedLines();

  QualityReceiver& out_;
  Limits limits_;
  bool gpsSurvey_ = true;
  bool magneticByReadings_ = false;  // the inversion frees the susceptibility where the readings show it

  // Lanes of the full window's spike test: a row's readings side by side, in blocks that
  // vector operations take whole.
  static constexpr std::size_t kLaneBlock = 8;
  static constexpr std::size_t kLanes = (2 * kMaxFrequencies + kLaneBlock - 1) / kLaneBlock * kLaneBlock;
  using Lanes = std::array<float, kLanes>;

  // The rows of the window, oldest first, in place: at most kSpikeHalfWindow sent, as many
  // waiting and the newest. A ring, as a row goes through it with every sample written. Each
  // row's readings are laid out in lanes once, as it comes, for every window it is in.
  class RowWindow {
  public:
    std::size_t size() const { return size_; }
    SampleRow& operator[](std::size_t i) { return slots_[slot(i)]; }
    const SampleRow& operator[](std::size_t i) const { return slots_[slot(i)]; }
    // Row i's readings, its count of in-phase ones first, then as many quadratures; the lanes
    // after them hold the rest of its quadratures or what an earlier row left.
    const Lanes& lanes(std::size_t i) const { return lanes_[slot(i)]; }
    // The newest row, for the caller to fill, then to lay out.
    SampleRow& push_back() { return slots_[slot(size_++)]; }
    void layOutNewest();
    void pop_front() {
      first_ = (first_ + 1) % slots_.size();
      --size_;
    }
    void clear() { first_ = size_ = 0; }

  private:
    std::size_t slot(std::size_t i) const { return (first_ + i) % slots_.size(); }
    std::array<SampleRow, 2 * kSpikeHalfWindow + 2> slots_{};
    alignas(64) std::array<Lanes, 2 * kSpikeHalfWindow + 2> lanes_{};
    std::size_t first_ = 0;
    std::size_t size_ = 0;
  };
  // Rows of the current line not yet sent, and the ones before them still in the window.
  RowWindow window_;
  rowspans::RunRowCopy copy_;         // into the window
  std::size_t sent_ = 0;              // rows at the front of window_ already sent
  std::deque<std::uint64_t> damage_;  // offsets of stretches not yet behind a row
  // The line's placed samples of the last second and the one before, as they arrive.
  std::deque<SpeedMark> speedMarks_;
  PathPoint lastArrived_;
  std::optional<OpenLine> line_;
  std::deque<OpenLine> ending_;  // lines whose rows are out, waiting for the fix after them
  // Usable fixes from the newest one at or before the latest row on.
  std::deque<GPSData> fixes_;
  // The line spacing: the last line's path with at most kSpacingVertices vertices, and what
  // the pairs of lines measured, every pair while they fit, then every second, fourth, ... one,
  // so what is kept stays spread over the whole survey.
  std::vector<PathPoint> previousPath_;
  std::vector<double> spacings_;
  std::uint64_t spacingPairs_ = 0;
  std::uint64_t spacingStride_ = 1;
};

}  // namespace pelto::quality
