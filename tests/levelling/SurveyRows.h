#pragma once
// The samples of a simulated recording without damage, read straight from its packets (the
// frame rules of tools/FrameCheck.h, not the exporter's decoder) and placed where the simulator
// says they were taken: time, line byte, the fiducial mark just before it if any, channels.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "levelling/Channels.h"
#include "recording/Simulator.h"
#include "tools/FrameCheck.h"

namespace pelto::test {

struct SurveyRow {
  std::uint32_t time = 0;
  std::uint8_t line = 0;
  std::optional<std::int32_t> mark;
  levelling::ChannelValues values;
  sim::SurveyPoint point;
};

inline std::uint32_t u32At(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
         static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

inline float f32At(std::span<const std::uint8_t> p, std::size_t at) {
  const std::uint32_t bits = u32At(p, at);
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Options must have damage off.
inline std::vector<SurveyRow> surveyRows(const sim::SimulationOptions& options, const sim::Simulation& simulation) {
  const std::vector<sim::SurveyPoint> points = sim::samplePoints(options);
  const std::span<const std::uint8_t> bytes(simulation.bytes);
  std::vector<SurveyRow> rows;
  std::optional<std::int32_t> mark;
  for (const std::size_t at : scanRecording(bytes).offsets) {
    const auto p = bytes.subspan(at);
    const std::uint8_t code = p[3];
    if (code == 0x06) mark = static_cast<std::int32_t>(u32At(p, 8));
    if (code != 0x20 && code != 0x50) continue;
    const std::size_t lineAt = code == 0x20 ? 22 : 30;
    const std::size_t readingsAt = code == 0x20 ? 24 : 32;
    SurveyRow row;
    row.time = u32At(p, 8);
    row.line = p[lineAt];
    row.mark = mark;
    mark.reset();
    const int count = p[lineAt + 1];
    row.values.count = 2 * count;
    for (int i = 0; i < count; ++i) {
      row.values[i] = f32At(p, readingsAt + 8 * static_cast<std::size_t>(i));
      row.values[count + i] = f32At(p, readingsAt + 8 * static_cast<std::size_t>(i) + 4);
    }
    row.point = points.at(u32At(p, 12));
    rows.push_back(row);
  }
  return rows;
}

// The largest departure of a profile's values from their median: an anomaly's amplitude.
inline double peakFromMedian(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  double peak = 0.0;
  for (const double x : values) peak = std::max(peak, std::abs(x - median));
  return peak;
}

// 30 lines of 60 m, 2 m apart (some 35 minutes), and 4 tie lines across them, with a slightly
// conductive lens between the tie lines: about 5 ppm on the quadrature at the top frequency, on
// line 16. The instrument is quieter than the simulator's default (0.01 % rather than 0.1 %,
// which at the top frequency's 1000 ppm of quadrature is 1 ppm, more than the drift), so that
// what the crossovers show is mostly drift.
inline sim::SimulationOptions crossedDaySurvey() {
  sim::SimulationOptions o;
  o.seed = 5;
  o.lines = 30;
  o.samplesPerLine = 600;
  o.damage = false;
  o.layout = sim::SampleLayout::Plain;
  o.tieLines = 4;
  o.noisePercent = 0.01;
  o.ground.bodies = {sim::GroundBody{.x = 30.0, .y = -31.0, .radius = 5.0, .layer = 0, .resistivity = 196.0}};
  return o;
}

// 36 lines of 100 m (some 65 minutes) with a base return every 20 minutes, drifting 2 ppm/h
// in every channel, each line with its own offset (which the base never sees). The instrument
// is quieter than the default (0.01 %, not 0.1 % of the top frequency's 1300 ppm quadrature):
// the median of a return's 50 readings carries about a fifth of a reading's noise.
inline sim::SimulationOptions baseDaySurvey() {
  sim::SimulationOptions o;
  o.seed = 8;
  o.lines = 36;
  o.samplesPerLine = 1000;
  o.damage = false;
  o.layout = sim::SampleLayout::Plain;
  o.baseEveryMinutes = 20.0;
  o.driftPpmPerHour = {2.0};
  o.lineOffsetPpm = 0.5;
  o.noisePercent = 0.01;
  return o;
}

}  // namespace pelto::test
