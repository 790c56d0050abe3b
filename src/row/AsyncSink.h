#pragma once
// A slow sink on a thread of its own. The run's thread only copies each event (rows, lines, the
// survey's measures, fixes, sentences, damaged stretches) into a batch; the sink's thread hands
// them to the sink, in the order they came, so the sink's work keeps off the run's thread. A
// batch goes over once it is full, or once its first event is kBatchMilliseconds old, so a view
// of the rows keeps up with a slow run.
//
// The sink is begun on the run's thread, so a file it cannot create fails at once; how the run
// ended reaches it once every event before has; finish() waits for the last event, then
// finishes it. Its status, its file and its failure are asked of it directly: a sink that runs
// apart answers those from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "row/Handoff.h"
#include "row/RowEvents.h"
#include "row/RowSpans.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"

namespace pelto {

class AsyncSink final : public RowSink, public FixSink, public DamageSink {
public:
  // The sink as rows, fixes and damage; fixes and damage may be null. They must outlive this.
  AsyncSink(RowSink& rows, FixSink* fixes, DamageSink* damage);
  // Stops the thread without the end of the run: what is left is dropped.
  ~AsyncSink() override;
  AsyncSink(const AsyncSink&) = delete;
  AsyncSink& operator=(const AsyncSink&) = delete;

  void begin(const RunFacts& facts) override;
  void write(const SampleRow& row) override;
  bool readsQuality() const override { return rows_.readsQuality(); }
  bool readsFitMeasures() const override { return rows_.readsFitMeasures(); }
  void line(const LineSummary& line) override;
  void survey(const SurveyMeasures& measures) override;
  void ending(const RunEnd& end) override;
  bool finish() override;
  bool failed() const override { return rows_.failed(); }
  std::string reportName() const override { return rows_.reportName(); }
  std::string failureReason() const override { return rows_.failureReason(); }
  std::string outputPath() const override { return rows_.outputPath(); }
  std::uint64_t outputRows() const override { return rows_.outputRows(); }
  std::vector<std::pair<std::string, std::uint64_t>> outputFiles() const override { return rows_.outputFiles(); }
  bool publish() override { return rows_.publish(); }
  std::size_t removedTemporaries() const override { return rows_.removedTemporaries(); }

  void sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) override;
  void fix(const GPSData& fix) override;
  void damaged(std::uint64_t offset, std::uint64_t length) override;

  // Ends the thread at once, without the end of the run; what is left is dropped.
  void stop();

  // Bytes of rows a batch gathers before the sink's thread takes it...
  static constexpr std::size_t kBatchBytes = std::size_t{512} << 10;
  // ... or, on a slow run, once its first event is this old.
  static constexpr int kBatchMilliseconds = 100;

private:
  enum class Kind : std::uint8_t { Row, Line, Survey, Sentence, Fix, Damage };
  struct Sentence {
    std::uint32_t mdTime;
    std::uint32_t length;  // of its text in Batch::text
    bool isFix;
  };
  struct Damage {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // Events in the order they came, each kind's in a list of its own.
  struct Batch {
    std::vector<Kind> kinds;
    std::unique_ptr<std::byte[]> rows;  // packed (row/RowSpans.h), grown without being zeroed
    std::size_t rowBytes = 0;
    std::size_t rowCapacity = 0;
    std::vector<LineSummary> lines;
    std::vector<SurveyMeasures> surveys;
    std::vector<Sentence> sentences;
    std::vector<std::uint8_t> text;
    std::vector<GPSData> fixes;
    std::vector<Damage> damage;
    void clear();
  };
  void added(Batch& batch);
  void serve(const Batch& batch);

  RowSink& rows_;
  FixSink* fixes_;
  DamageSink* damage_;
  rowspans::Bounds bounds_;  // what a row carries at least of its arrays
  rowspans::Packer packer_;
  bool running_ = false;  // between begin() and finish() or stop()
  std::chrono::steady_clock::time_point batchStarted_;
  std::unique_ptr<Handoff<Batch>> toThread_;  // a run's, closed when it ends
  std::atomic<bool> abandoned_{false};        // the thread skips what is left

  // The sink's thread's, on cache lines of its own: the row unpacked.
  alignas(kCacheLines) SampleRow unpacked_;
  rowspans::Unpacker unpacker_;
  alignas(kCacheLines) std::thread thread_;
};

}  // namespace pelto
