#pragma once
// The figures of a whole survey for its report and its view: time span, sample rate, distance,
// area, speed, GPS quality, gaps and drop-outs, damage, every channel's distribution and spikes,
// the inversion's fit, one summary per line, and decimated geometry to draw from. Fed by the
// run's rows, fixes and damage events like any sink; the per-row speed, flags, the line
// summaries and the line spacing come from the run's quality stage, never computed here.
//
// Memory stays bounded whatever the recording's size: distributions keep a thinned sample,
// the map keeps at most one point per cell of a grid that coarsens as the survey grows, and a
// line keeps a bounded number of profile samples.
//
// A slow sink: the run gives it a thread of its own (RunObservers::addOutputApart), and
// snapshot() may be called from any thread meanwhile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quality/SurveyFigures.h"
#include "quality/SurveyQuality.h"
#include "row/Handoff.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"

namespace pelto::quality {

class SurveyStatistics final : public RowSink, public FixSink, public DamageSink {
public:
  explicit SurveyStatistics(const StatisticsLimits& limits = {});
  SurveyStatistics(const SurveyStatistics&) = delete;
  SurveyStatistics& operator=(const SurveyStatistics&) = delete;

  void begin(const RunFacts& facts) override;
  void write(const SampleRow& row) override;
  bool readsQuality() const override { return true; }
  void line(const LineSummary& line) override;
  void survey(const SurveyMeasures& measures) override;
  bool finish() override;
  void ending(const RunEnd& end) override;
  // The lock is taken once for a batch of events, not for each.
  void eventsStart() override;
  void eventsEnd() override;

  void sentence(std::uint32_t, std::span<const std::uint8_t>, bool) override {}
  void fix(const GPSData& fix) override;
  void damaged(std::uint64_t offset, std::uint64_t length) override;

  // A copy of the figures so far; any thread.
  SurveyFigures snapshot() const;
  // The figures, once finish() has returned.
  const SurveyFigures& figures() const { return figures_; }

private:
  // Map metres of a row, or of a fix.
  std::array<double, 2> mapPosition(double x, double y, double latitude, double longitude);
  void addMapPoint(const SampleRow& row, const RowQuality& quality, double x, double y);
  void coarsenMap();
  void cover(double x, double y);
  // The covered cells at a side coarser than the cells gathered (a GPS survey's spacing).
  void settleCover(double side);
  void addProfile(LineFigures& line, const SampleRow& row, const RowQuality& quality);
  void endStretch();
  // A row's time and line at the last placed position up to it.
  Place placeOf(std::uint32_t mdTime, std::uint8_t line) const;

  // On cache lines of their own: the sink's thread writes them for every row, and what lies
  // beside the statistics (an output's status the run asks for every packet) must not share
  // a line with them.
  alignas(kCacheLines) mutable std::mutex mutex_;  // the figures and everything that gathers them
  bool eventsHeld_ = false;                        // eventsStart() holds mutex_, on the events' thread
  // The lock for an event, unless eventsStart() holds it already.
  class EventLock {
  public:
    explicit EventLock(const SurveyStatistics& s) : mutex_(s.eventsHeld_ ? nullptr : &s.mutex_) {
      if (mutex_ != nullptr) mutex_->lock();
    }
    ~EventLock() {
      if (mutex_ != nullptr) mutex_->unlock();
    }
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;

  private:
    std::mutex* mutex_;
  };
  SurveyFigures figures_;
  std::array<std::size_t, kMapChannels> mapSlots_{};  // index into figures_.channels
  std::size_t readingChannels_ = 0;                   // the first of figures_.channels: in-phase, quadrature, ...

  // A set of grid cells by key, open addressing in one array: a look-up for nearly every row
  // costs no allocation.
  class CellSet {
  public:
    // True when the key was not in the set.
    bool insert(std::uint64_t key);
    std::size_t size() const { return size_; }
    void clear();
    template <class F>
    void forEach(F&& f) const {
      for (const std::uint64_t k : slots_)
        if (k != kEmpty) f(k);
      if (hasEmptyKey_) f(kEmpty);
    }

  private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    void grow();
    std::vector<std::uint64_t> slots_;  // a power of two of them
    unsigned shift_ = 64;               // 64 less the bits of an index into slots_
    std::size_t size_ = 0;
    bool hasEmptyKey_ = false;  // the key that marks an empty slot is in the set
  };

  // Grid cells of the map and of the covered area, and the last one each row fell into: rows
  // come in cells' runs, so most rows need no look-up.
  CellSet mapCells_;
  CellSet coverCells_;
  std::optional<std::uint64_t> lastMapCell_;
  std::optional<std::uint64_t> lastCoverCell_;
  bool originSet_ = false;
  std::optional<GPSData> lastUsableFix_;
  std::deque<std::uint32_t> unplacedFixes_;  // times of unusable fixes that no row has reached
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
  SurveyMeasures measures_;    // the quality stage's, at the end of the run
};

}  // namespace pelto::quality
