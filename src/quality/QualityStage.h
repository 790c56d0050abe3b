#pragma once
// The run's one quality pass, shared by every output that shows its figures (the GeoPackage,
// the survey statistics): a sink of the run's rows, fixes and damage that runs one
// SurveyQuality and hands what it finds to each of its listeners.
//
// The run's thread only copies its events into batches: the quality is judged, and the
// listeners called, on a thread of the stage's own, so the listeners' work keeps off the run's
// thread too. A listener sees, in the order they happen there: each row as the quality lets it
// go (kSpikeHalfWindow rows late), each line's summary, and each fix and damaged stretch as
// soon as the quality has taken it in.
//
// An output that shares the stage puts itself in with add() and still goes into the run as a
// sink for its status and its file; the stage goes into the run once, wherever in its lists.
// The output's finish() calls the stage's (which runs once a run), so it sees every row.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "quality/Handoff.h"
#include "quality/SurveyQuality.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"

namespace pelto::quality {

class QualityStage;

class QualityListener : public QualityReceiver {
public:
  ~QualityListener() override { leaveStage(); }

  // On the run's thread, before the stage's thread sees the run's first event.
  virtual void start(const RunFacts& facts) = 0;
  // Whether row() reads more of a row than the fields the quality judges by: where it is
  // (line, sampleNumber, x, y, latitude, longitude, positionMissing, gpsQuality, fixGap, mdTime,
  // offset), the readings raw and as written, conductivity and susceptibility, and the model
  // (inverted, layers, resistivity, thickness, fitError). When no listener does, the run's
  // thread hands over only those, a fraction of a whole row; the rest of the row a listener
  // sees is then as a default row has it.
  virtual bool readsWholeRows() const { return true; }
  // The rest on the stage's thread.
  virtual void onFix(const GPSData&) {}
  virtual void onDamage(std::uint64_t, std::uint64_t) {}
  // After the last row and line of the run.
  virtual void end() {}

protected:
  // Leaves the stage it was added to, stopping it when it runs: a listener's destructor calls
  // it first, before the stage's thread could call what is being destroyed.
  void leaveStage();

private:
  friend class QualityStage;
  QualityStage* stage_ = nullptr;
};

class QualityStage final : public RowSink, public FixSink, public DamageSink {
public:
  explicit QualityStage(const Limits& limits = {});
  // Stops the stage's thread without the end of the run.
  ~QualityStage() override;
  QualityStage(const QualityStage&) = delete;
  QualityStage& operator=(const QualityStage&) = delete;

  // Not during a run; a listener leaves when it goes (see QualityListener::leaveStage).
  void add(QualityListener& listener);
  void remove(QualityListener& listener);

  void begin(const RunFacts& facts) override;
  void write(const SampleRow& row) override;
  // Once a run: the last rows and lines go out and every listener's end() has returned.
  bool finish() override;

  void sentence(std::uint32_t, std::span<const std::uint8_t>, bool) override {}
  void fix(const GPSData& fix) override;
  void damaged(std::uint64_t offset, std::uint64_t length) override;

  // Ends the stage's thread at once, without the end of the run: what is left is dropped and no
  // listener is called again until the next begin(). Any number of times.
  void stop();

  const Limits& limits() const { return quality_.limits(); }
  // Rows the quality has judged this run; the stage's thread's until finish() or stop().
  std::uint64_t rowsJudged() const { return judged_; }
  // A GPS survey's measured line spacing (SurveyQuality::lineSpacing) and the pairs of lines
  // that measured it; the stage's thread's like rowsJudged(), final in a listener's end().
  std::optional<double> lineSpacing() const { return quality_.lineSpacing(); }
  std::uint64_t lineSpacingPairs() const { return quality_.lineSpacingPairs(); }

  // Bytes of events a batch gathers before the stage's thread takes it...
  static constexpr std::size_t kBatchBytes = std::size_t{512} << 10;
  // ... or, on a slow run, once its first event is this old, so a view of the rows keeps up.
  static constexpr int kBatchMilliseconds = 100;

private:
  // What the run hands the stage's thread, in the order it came: each event a kind byte and
  // its bytes. A row goes over packed: whole without the readings of frequencies it does not
  // have nor the computing stage's arrays it did not fill (a fifth of a row for a plain
  // export), or only its judged fields when no listener reads more.
  // Bytes appended without being zeroed first, as a vector's resize would.
  class Bytes {
  public:
    // Room for up to n more bytes; commit() says how many were written.
    std::byte* room(std::size_t n);
    void commit(std::size_t n) { size_ += n; }
    const std::byte* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

  private:
    std::unique_ptr<std::byte[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };
  enum class Kind : std::uint8_t { WholeRow, JudgedRow, Fix, Damage };
  struct Batch {
    Bytes events;
    std::uint32_t count = 0;  // events in it
    void clear() {
      events.clear();
      count = 0;
    }
  };
  void packWhole(const SampleRow& row, Bytes& to) const;
  void packJudged(const SampleRow& row, Bytes& to) const;
  std::size_t readingsOf(const SampleRow& row) const;
  std::size_t conductivitiesOf(const SampleRow& row) const;
  // The row at at into unpacked_; at moves past it.
  void unpackWhole(const std::byte* from, std::size_t& at);
  void unpackJudged(const std::byte* from, std::size_t& at);
  void added(Batch& batch);

  // Fans the quality's results out.
  class Fan final : public QualityReceiver {
  public:
    explicit Fan(QualityStage& stage) : stage_(stage) {}
    void row(const SampleRow& row, const RowQuality& quality) override;
    void line(const LineSummary& line) override;

  private:
    QualityStage& stage_;
  };

  void run();

  // The run's thread writes what it hands over while the stage's thread works: their members
  // lie on cache lines of their own, or every row would pull a line from the other's core.
  std::vector<QualityListener*> listeners_;
  // Readings and conductivities a row carries at least: what the run's facts declare.
  std::size_t frequencies_ = 0;
  std::size_t conductivities_ = 0;
  bool judgedOnly_ = false;                             // no listener reads whole rows
  bool running_ = false;                                // between begin() and finish() or stop()
  std::chrono::steady_clock::time_point batchStarted_;  // of the batch being filled
  std::unique_ptr<Handoff<Batch>> toThread_;            // a run's, closed when it ends
  std::atomic<bool> abandoned_{false};                  // the thread skips what is left

  // The stage's thread's: the quality, the row unpacked, and how far its arrays hold values of
  // an earlier row, which a judged row with fewer of them clears.
  alignas(kCacheLines) Fan fan_;
  SurveyQuality quality_;
  std::uint64_t judged_ = 0;
  SampleRow unpacked_;
  std::size_t heldReadings_ = 0;
  std::size_t heldConductivities_ = 0;
  std::size_t heldLayers_ = 0;
  alignas(kCacheLines) std::thread thread_;
};

}  // namespace pelto::quality
