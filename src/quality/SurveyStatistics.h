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
// The run's thread only queues what it is fed: the figures are gathered on a thread of the
// statistics' own, in batches, so an export takes hardly longer for them. snapshot() may be
// called from any thread meanwhile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quality/SurveyFigures.h"
#include "quality/SurveyQuality.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"

namespace pelto::quality {

class SurveyStatistics final : public RowSink, public FixSink, public DamageSink, private QualityReceiver {
public:
  explicit SurveyStatistics(const Limits& qualityLimits = {}, const StatisticsLimits& limits = {});
  ~SurveyStatistics() override;
  SurveyStatistics(const SurveyStatistics&) = delete;
  SurveyStatistics& operator=(const SurveyStatistics&) = delete;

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

  // Events queued before they are handed to the statistics' thread together.
  static constexpr std::size_t kBatch = 2048;

private:
  // An event as queued: a row's fields that the figures read, its readings in the batch's
  // numbers (only as many as it has), a fix by its place in the batch's fixes, or a damaged
  // stretch. A row goes over in a fraction of its size.
  enum class Kind : std::uint8_t { Row, Fix, Damage };
  struct Event {
    Kind kind = Kind::Row;
    std::uint8_t line = 0;
    std::uint8_t gpsQuality = 0;
    std::uint8_t readings = 0;  // raw.count
    bool positionMissing = false;
    bool asRecorded = false;  // the readings as written are the raw ones: only those go over
    bool conductivityComputed = false;
    bool inverted = false;
    std::int8_t conductivityCount = 0;
    std::int8_t layers = 0;
    std::uint32_t sampleNumber = 0;
    std::uint32_t mdTime = 0;
    std::uint32_t fixGap = 0;
    std::uint32_t at = 0;      // first of its floats, or its fix
    std::uint32_t atWide = 0;  // first of its doubles
    std::uint64_t offset = 0;  // of its packet, or of the damaged stretch
    std::uint64_t length = 0;  // of the damaged stretch
    double x = 0.0, y = 0.0, latitude = 0.0, longitude = 0.0, fitError = 0.0;
  };
  struct Batch {
    std::vector<Event> events;
    std::vector<float> numbers;
    std::vector<double> wide;
    std::vector<GPSData> fixes;
    void clear();
  };
  void queue(const Event& event);
  // The row an event stands for, into the statistics' thread's own row.
  void unpack(const Batch& batch, const Event& event);

  // Hands the events queued so far to the thread, waiting while it is busy with the batch before.
  void handOver();
  // Waits until the thread has gathered everything handed to it.
  void drain();
  void run();
  void gather(const Batch& batch, const Event& event);
  void gatherFix(const GPSData& fix);
  void gatherDamage(std::uint64_t offset, std::uint64_t length);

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

  Batch queued_;  // the run's thread's

  // Between the run's thread and the statistics' thread.
  std::mutex handMutex_;
  std::condition_variable handed_;
  std::condition_variable taken_;
  Batch handedOver_;
  bool handedAny_ = false;
  bool busy_ = false;  // a batch is handed over or being gathered
  bool stop_ = false;

  mutable std::mutex mutex_;  // the figures and everything that gathers them
  SampleRow unpacked_;
  SurveyQuality quality_;
  SurveyFigures figures_;
  std::array<std::size_t, kMapChannels> mapSlots_{};  // index into figures_.channels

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

  std::thread thread_;  // last: starts when the rest is ready
};

}  // namespace pelto::quality
