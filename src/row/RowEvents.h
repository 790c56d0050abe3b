#pragma once
// What travels beside the rows once a stage has judged them: each survey line's summary after
// its rows, and the survey's own figures at the end of the run. The quality stage makes them
// (see stages/QualityStage.cpp); sinks that show them take them as they take rows.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "records/InstrumentTime.h"
#include "records/Records.h"

namespace pelto {

// A vertex of a line's path: grid or UTM metres and degrees.
struct PathPoint {
  double x = 0.0;
  double y = 0.0;
  double latitude = 0.0;
  double longitude = 0.0;
};

// A fix of a line's track, as much of it as its readers use: its time and both its positions,
// UTM metres as the fix gave them and degrees.
struct TrackPoint {
  double easting = 0.0;
  double northing = 0.0;
  double latitude = 0.0;
  double longitude = 0.0;
  std::uint32_t mdTime = 0;
};

struct LineSummary {
  std::uint8_t line = 0;
  std::uint64_t samples = 0;    // rows written on the line
  std::uint64_t placed = 0;     // of which with a position
  std::uint64_t flagged = 0;    // of which with any flag
  double length = 0.0;          // m along its placed samples
  std::uint32_t startTime = 0;  // instrument time of its first and last row
  std::uint32_t endTime = 0;
  std::optional<double> meanSpeed;  // m/s: length over the time between its first and last placed row
  std::optional<double> maxSpeed;   // m/s: the fastest of its rows
  // Shares of its rows by the fix quality that placed them: RTK (4 fixed, 5 float),
  // differential (2) and plain GPS (1).
  double rtkShare = 0.0;
  double dgpsShare = 0.0;
  double gpsShare = 0.0;
  // Its placed samples, a vertex at least kPathSpacing from the one before, the last always.
  std::vector<PathPoint> path;
  // The usable fixes (quality 1 or better, with a position) from the last one at or before
  // its first row to the first one at or after its last row, in time order. A deque: a long
  // line's track grows by blocks, never copied whole into a larger one.
  std::deque<TrackPoint> track;

  double durationSeconds() const {
    return endTime >= startTime ? static_cast<double>(endTime - startTime) / kTicksPerSecond : 0.0;
  }
};

// The survey's figures that only its end settles.
struct SurveyMeasures {
  // A GPS survey's measured line spacing, m (see quality::SurveyQuality::lineSpacing), and the
  // pairs of neighbouring lines that measured it.
  std::optional<double> lineSpacing;
  std::uint64_t lineSpacingPairs = 0;
};

}  // namespace pelto
