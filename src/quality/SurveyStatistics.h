#pragma once
// The figures of a whole survey for its report and its view: time span, sample rate, distance,
// area, speed, GPS quality, gaps and drop-outs, damage, every channel's distribution and spikes,
// the inversion's fit, one summary per line, and decimated geometry to draw from. Fed by the
// run's rows, fixes and damage events like any sink; the per-row speed, flags and the line
// summaries come from one SurveyQuality, never computed again here.
//
// Memory stays bounded whatever the recording's size: distributions keep a thinned sample,
// the map keeps at most one point per cell of a grid that coarsens as the survey grows, and a
// line keeps a bounded number of profile samples.
//
// The run's thread feeds it; snapshot() may be called from any thread meanwhile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quality/SurveyFigures.h"
#include "quality/SurveyQuality.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"

namespace pelto::quality {

class SurveyStatistics final : public RowSink, public FixSink, public DamageSink, private QualityReceiver {
public:
  explicit SurveyStatistics(const Limits& qualityLimits = {}, const StatisticsLimits& limits = {});

  void begin(const RunFacts& facts) override;
  void write(const SampleRow& row) override;
  bool finish() override;

  void sentence(std::uint32_t, std::span<const std::uint8_t>, bool) override {}
  void fix(const GPSData& fix) override;
  void damaged(std::uint64_t offset, std::uint64_t length) override;

  // A copy of the figures so far; any thread.
  SurveyFigures snapshot() const;
  // The figures, once finish() has returned.
  const SurveyFigures& figures() const { return figures_; }

private:
  void row(const SampleRow& row, const RowQuality& quality) override;
  void line(const LineSummary& line) override;

  // Map metres of a row, or of a fix.
  std::array<double, 2> mapPosition(double x, double y, double latitude, double longitude);
  void addMapPoint(const SampleRow& row, const RowQuality& quality, double x, double y);
  void coarsenMap();
  void cover(double x, double y);
  void addProfile(LineFigures& line, const SampleRow& row, const RowQuality& quality);
  void endStretch();
  // A row's time and line at the last placed position up to it.
  Place placeOf(std::uint32_t mdTime, std::uint8_t line) const;

  mutable std::mutex mutex_;
  SurveyQuality quality_;
  SurveyFigures figures_;
  std::array<std::size_t, kMapChannels> mapSlots_{};  // index into figures_.channels

  // Grid cells of the map and of the covered area.
  std::unordered_map<std::uint64_t, std::uint32_t> mapCells_;
  std::unordered_set<std::uint64_t> coverCells_;
  bool originSet_ = false;
  std::optional<GPSData> lastUsableFix_;
  struct Previous {
    std::uint8_t line = 0;
    std::uint32_t mdTime = 0;
  };
  std::optional<Previous> previous_;  // the row before, on any line
  std::optional<Place> lastPlaced_;
  bool inFast_ = false;
  Stretch fast_;
  std::uint64_t profileStride_ = 1;  // of the current line
  std::uint64_t lineRows_ = 0;
  std::size_t openLines_ = 0;  // lines of figures_.lines whose summary has not come
};

}  // namespace pelto::quality
