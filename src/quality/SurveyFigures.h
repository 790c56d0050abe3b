#pragma once
// The figures of a whole survey as a value: what SurveyStatistics gathers, what the report
// shows and what a view draws. Distributions keep a thinned sample, the map one point per
// cell, each line a bounded profile, so a copy costs the same for any recording's size.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quality/SurveyQuality.h"
#include "records/Records.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"

namespace pelto::quality {

// A streaming distribution: exact count, minimum, maximum and mean, and quantiles from a
// thinned sample: every value while it fits, then every second, fourth, ... value, so the
// sample stays spread over the whole stream.
class Distribution {
public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  Distribution() = default;
  explicit Distribution(std::size_t capacity) : capacity_(capacity) {}

  // Inline: every channel of every row comes here; only a value on the stride leaves it.
  void add(double value) {
    if (!std::isfinite(value)) return;
    if (count_ == 0) {
      min_ = max_ = value;
    } else {
      min_ = std::min(min_, value);
      max_ = std::max(max_, value);
    }
    sum_ += value;
    // The stride is a power of two.
    if ((count_ & (stride_ - 1)) == 0) keep(value);
    ++count_;
  }

  std::uint64_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  double min() const { return min_; }
  double max() const { return max_; }
  double mean() const { return count_ > 0 ? sum_ / static_cast<double>(count_) : nan(); }
  // The q-quantile (0..1) of the sample, linear between order statistics; NaN when empty.
  // Exact while every value is kept.
  double quantile(double q) const;
  double median() const { return quantile(0.5); }
  // Counts of the sample in bins equal parts of [lo, hi), values outside in the end bins.
  std::vector<std::uint64_t> histogram(std::size_t bins, double lo, double hi) const;
  // The values kept, in the order they came.
  const std::vector<float>& sample() const { return kept_; }

private:
  static double nan() { return std::numeric_limits<double>::quiet_NaN(); }
  // Keeps a value on the stride, thinning the sample first when it is full.
  void keep(double value);

  std::size_t capacity_ = kDefaultCapacity;
  std::uint64_t count_ = 0;
  double min_ = nan();
  double max_ = nan();
  double sum_ = 0.0;
  std::uint64_t stride_ = 1;  // one value kept in every stride_
  std::vector<float> kept_;
};

// What a channel holds.
enum class ChannelKind : std::uint8_t {
  InPhase,         // ppm, one per frequency
  Quadrature,      // ppm, one per frequency
  Conductivity,    // mS/m, one per conductivity frequency
  Susceptibility,  // 1e-3 SI, one per conductivity frequency
  Resistivity,     // ohm m, one per inverted layer
  Thickness,       // m, one per layer boundary
  FitError,        // percent
};

struct ChannelId {
  ChannelKind kind = ChannelKind::Quadrature;
  int index = 0;  // the frequency or layer
  friend bool operator==(const ChannelId&, const ChannelId&) = default;
};

// The value of a channel in a row; NaN when the row has none.
double channelValue(const SampleRow& row, const ChannelId& channel);
// The seconds of an instrument time (MapPoint::mdTime, Place::mdTime).
double instrumentSeconds(std::uint32_t mdTime);

struct ChannelFigures {
  ChannelId id;
  std::string name;  // "Quadrature 1234 Hz", "Resistivity layer 1"
  std::string unit;  // "ppm", "mS/m", ...
  Distribution values;
  // Rows whose reading stands off the running median (SurveyQuality's spike test); in-phase
  // and quadrature only.
  std::uint64_t spikes = 0;
};

// How the map may colour its points: by one of the channels picked for the map, by the GPS
// quality that placed the row, or by the walking speed.
inline constexpr std::size_t kMapChannels = 6;

// One point of the map: the first row that fell into its cell.
struct MapPoint {
  double x = 0.0;  // map metres: grid, UTM, or the local projection of latitude and longitude
  double y = 0.0;
  std::uint64_t row = 0;  // 0-based among the rows written
  std::uint32_t mdTime = 0;
  std::uint32_t sampleNumber = 0;
  std::uint32_t flags = 0;
  std::uint8_t line = 0;
  std::uint8_t gpsQuality = 0;
  float speed = std::numeric_limits<float>::quiet_NaN();  // m/s
  std::array<float, kMapChannels> values{};               // in the order of SurveyFigures::mapChannels
};

// Where something happened along the survey.
struct Place {
  std::uint32_t mdTime = 0;
  std::uint8_t line = 0;
  bool placed = false;  // x and y hold a map position
  double x = 0.0;
  double y = 0.0;
};

// A stretch of time: without usable GPS fixes, between two rows of a line, or walked too fast.
struct Stretch {
  Place start;
  double seconds = 0.0;
  double peak = 0.0;  // the fastest speed of a fast stretch, m/s
};

struct DamageFigures {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One profile sample of a line: distance along it and the readings as written.
struct ProfileSample {
  float along = 0.0f;  // m
  std::uint64_t row = 0;
  std::array<float, kMaxFrequencies> inPhase{};
  std::array<float, kMaxFrequencies> quad{};
  bool inverted = false;
  std::array<float, kMaxLayers> resistivity{};
  std::array<float, kMaxLayers - 1> thickness{};
  float fitError = 0.0f;
  // The model's depth of investigation (m below the ground) and the standard deviation of each
  // layer's log10 resistivity; NaN where the run did not measure them.
  float doi = std::numeric_limits<float>::quiet_NaN();
  std::array<float, kMaxLayers> resistivitySd = nanLayers();

  static std::array<float, kMaxLayers> nanLayers() {
    std::array<float, kMaxLayers> a;
    a.fill(std::numeric_limits<float>::quiet_NaN());
    return a;
  }
};

struct LineFigures {
  LineSummary summary;          // without its path and track (the map holds the geometry)
  bool complete = false;        // its summary has come
  std::uint64_t firstRow = 0;   // 0-based among the rows written
  std::uint64_t spikes = 0;     // rows with a reading spike
  std::uint64_t fast = 0;       // rows above the speed limit
  std::uint64_t gpsGapped = 0;  // rows placed across a GPS drop-out
  std::uint64_t damaged = 0;    // rows after a damaged stretch
  std::uint64_t poorFits = 0;
  // At most kProfileSamples, spread evenly over the line's rows.
  std::vector<ProfileSample> profile;
};

struct StatisticsLimits {
  double timeGapSeconds = 3.0;  // rows of one line further apart than this are a gap
  double dropOutSeconds = 3.0;  // usable fixes further apart than this are a drop-out
  std::size_t listed = 200;     // places of each kind listed; the counts go on
  std::size_t mapPoints = 1 << 16;
  std::size_t profileSamples = 256;  // per line
  std::size_t profiledLines = 256;   // lines beyond these have a summary only
};

// Fix qualities by their GGA code: 0 none, 1 plain GPS, 2 differential, 4 RTK fixed, 5 RTK
// float; the rest together.
enum FixClass : std::size_t { kFixNone, kFixPlain, kFixDgps, kFixRtkFixed, kFixRtkFloat, kFixOther, kFixClasses };
FixClass fixClassOf(int quality);
const char* fixClassName(FixClass c);

struct SurveyFigures {
  RunFacts facts;
  Limits qualityLimits;
  StatisticsLimits limits;
  bool gpsSurvey = true;
  bool projected = false;  // the map is a local projection of latitude and longitude
  double originLatitude = 0.0;
  double originLongitude = 0.0;

  std::uint64_t rows = 0;
  std::uint64_t placedRows = 0;
  std::uint64_t flaggedRows = 0;
  std::optional<std::uint32_t> firstTime;  // instrument time of the first and last row
  std::uint32_t lastTime = 0;
  Distribution sampleInterval;  // s between rows of a line
  double distance = 0.0;        // m along every line's placed samples
  // m: how far apart the lines lie. A dead-reckoning survey's grid says; a GPS survey's is
  // measured between neighbouring lines (SurveyQuality::lineSpacing), once the run has ended,
  // and none when no pair of lines measured it.
  std::optional<double> lineSpacing;
  std::uint64_t lineSpacingPairs = 0;  // of a GPS survey, the pairs of lines that measured it
  // m: the side of the cells that count as covered, the line spacing (1 m when a GPS survey's
  // is not known). Until a GPS survey's run has ended they are finer cells, from which the
  // covered ones are found once its spacing is.
  double coverCell = 0.0;
  std::uint64_t coveredCells = 0;

  Distribution speed;          // m/s, rows with a speed
  double speedLimit = 0.0;     // m/s: the survey quality's (Limits::walkingSpeed)
  std::uint64_t fastRows = 0;  // rows with kFastWalk
  std::vector<Stretch> fastStretches;
  std::uint64_t fastStretchCount = 0;

  std::array<std::uint64_t, kFixClasses> fixes{};     // GGA fixes by class
  std::array<std::uint64_t, kFixClasses> rowFixes{};  // rows by the class of the fixes that placed them
  Distribution hdop;                                  // of the usable fixes
  Distribution satellites;
  std::vector<Stretch> dropOuts;
  std::uint64_t dropOutCount = 0;
  // Where the GGA fixes without a usable position came (quality 0 or no position): at the
  // first row from their time on.
  std::vector<Place> unusableFixes;
  std::vector<Stretch> timeGaps;
  std::uint64_t timeGapCount = 0;

  std::vector<DamageFigures> damage;
  std::uint64_t damageCount = 0;
  std::uint64_t damagedBytes = 0;
  std::vector<Place> damagePlaces;  // the rows after a damaged stretch

  std::vector<ChannelFigures> channels;
  std::uint64_t invertedRows = 0;
  std::uint64_t poorFitRows = 0;      // inverted with a fit error above the limit
  std::uint64_t withinNoiseRows = 0;  // inverted with chi^2/N at most 1 against the noise model
  std::uint64_t refusedRows = 0;      // not inverted: the library gave no model
  bool aborted = false;               // the export was aborted, after samplesReached samples
  std::uint32_t samplesReached = 0;

  std::vector<LineFigures> lines;

  std::vector<ChannelId> mapChannels;  // what MapPoint::values hold
  double mapCell = 0.0;                // m: the side of the map's cells
  std::vector<MapPoint> map;
  std::optional<std::array<double, 4>> extent;  // of every placed row: min x, min y, max x, max y

  double durationSeconds() const;
  // Samples a second: the reciprocal of the median interval; 0 when unknown.
  double sampleRate() const;
  double coveredArea() const { return static_cast<double>(coveredCells) * coverCell * coverCell; }
  std::uint64_t notInverted() const { return facts.inversion ? rows - invertedRows : 0; }
  const ChannelFigures* channel(const ChannelId& id) const;
  // The map point nearest (x, y), none on an empty map.
  const MapPoint* nearestPoint(double x, double y) const;
  // Frequency f in Hz from the run's table.
  double frequencyHz(int f) const;
  // Frequencies of the lowest and highest number, by table index.
  int lowestFrequency() const;
  int highestFrequency() const;
};

}  // namespace pelto::quality
