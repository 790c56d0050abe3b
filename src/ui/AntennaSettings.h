#pragma once
// Where the GPS antenna is carried and how late its fixes reach the instrument: the settings
// that correct the samples' positions, and what the survey itself tells of the latency.
// Sign conventions in positioning/AntennaCorrection.h.

#include <cstdint>

namespace pelto {

struct AntennaSettings {
  double latency = 0.0;         // s
  double along = 0.0;           // m
  double across = 0.0;          // m
  double headingSeconds = 1.0;  // the heading's window; not positive (or not finite): 1 s
  // With nothing to correct, place by time all the same rather than as the engine does.
  bool byTime = false;

  bool placesByTime() const { return byTime || latency != 0.0 || along != 0.0 || across != 0.0; }
};

// The latency estimated from lines walked both ways (positioning/LatencyEstimate.h).
struct LatencyFinding {
  bool sought = false;       // the run estimated it
  bool estimated = false;    // it had line pairs to rest on; otherwise latency 0 and a warning
  bool used = false;         // the positions were placed with it (a latency of "auto")
  double latency = 0.0;      // s
  double uncertainty = 0.0;  // s, one standard error; NaN when the pairs cannot show it
  std::uint32_t pairs = 0;
};

}  // namespace pelto
