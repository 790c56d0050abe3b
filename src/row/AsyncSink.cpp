#include "row/AsyncSink.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <cstring>

namespace pelto {

void AsyncSink::Batch::clear() {
  kinds.clear();
  rowBytes = 0;
  lines.clear();
  surveys.clear();
  sentences.clear();
  text.clear();
  fixes.clear();
  damage.clear();
}

AsyncSink::AsyncSink(RowSink& rows, FixSink* fixes, DamageSink* damage) : rows_(rows), fixes_(fixes), damage_(damage) {}

AsyncSink::~AsyncSink() { stop(); }

void AsyncSink::begin(const RunFacts& facts) {
  stop();
  abandoned_.store(false);
  bounds_ = rowspans::Bounds::of(facts);
  unpacked_ = SampleRow{};
  packer_ = rowspans::Packer{};
  unpacker_ = rowspans::Unpacker{};
  rows_.begin(facts);
  toThread_ = std::make_unique<Handoff<Batch>>();
  running_ = true;
  thread_ = std::thread([this] {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "sink");
#endif
    toThread_->serve([this](const Batch& batch) {
      if (!abandoned_.load()) serve(batch);
    });
  });
}

void AsyncSink::serve(const Batch& batch) {
  std::size_t row = 0, line = 0, survey = 0, sentence = 0, text = 0, fix = 0, damage = 0;
  rows_.eventsStart();
  for (const Kind kind : batch.kinds) {
    switch (kind) {
      case Kind::Row:
        // The row is unpacked over in full (outside its arrays) for the next one.
        row += unpacker_.unpack(batch.rows.get() + row, bounds_, unpacked_);
        rows_.take(unpacked_);
        break;
      case Kind::Line:
        rows_.line(batch.lines[line++]);
        break;
      case Kind::Survey:
        rows_.survey(batch.surveys[survey++]);
        break;
      case Kind::Sentence: {
        const Sentence& s = batch.sentences[sentence++];
        fixes_->sentence(s.mdTime, std::span(batch.text).subspan(text, s.length), s.isFix);
        text += s.length;
        break;
      }
      case Kind::Fix:
        fixes_->fix(batch.fixes[fix++]);
        break;
      case Kind::Damage: {
        const Damage& d = batch.damage[damage++];
        damage_->damaged(d.offset, d.length);
        break;
      }
    }
  }
  rows_.eventsEnd();
}

// Hands the batch over when it is full, or, checked every few events, when it has waited long
// enough for a view of the rows.
void AsyncSink::added(Batch& batch) {
  constexpr std::size_t kClockEvery = 256;
  const std::size_t events = batch.kinds.size();
  if (events == 1) {
    batchStarted_ = std::chrono::steady_clock::now();
  } else if (batch.rowBytes >= kBatchBytes ||
             (events % kClockEvery == 0 &&
              std::chrono::steady_clock::now() - batchStarted_ >= std::chrono::milliseconds(kBatchMilliseconds))) {
    toThread_->handOver();
  }
}

void AsyncSink::write(const SampleRow& row) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  if (batch.rowBytes + rowspans::kMostPacked > batch.rowCapacity) {
    const std::size_t capacity = std::max(2 * batch.rowCapacity, kBatchBytes + rowspans::kMostPacked);
    auto grown = std::make_unique_for_overwrite<std::byte[]>(capacity);
    if (batch.rowBytes > 0) std::memcpy(grown.get(), batch.rows.get(), batch.rowBytes);
    batch.rows = std::move(grown);
    batch.rowCapacity = capacity;
  }
  batch.rowBytes += packer_.pack(row, bounds_, batch.rows.get() + batch.rowBytes);
  batch.kinds.push_back(Kind::Row);
  added(batch);
}

void AsyncSink::line(const LineSummary& line) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  batch.lines.push_back(line);
  batch.kinds.push_back(Kind::Line);
  added(batch);
}

void AsyncSink::survey(const SurveyMeasures& measures) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  batch.surveys.push_back(measures);
  batch.kinds.push_back(Kind::Survey);
  added(batch);
}

void AsyncSink::sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) {
  if (!running_ || fixes_ == nullptr) return;
  Batch& batch = toThread_->filling();
  batch.sentences.push_back({mdTime, static_cast<std::uint32_t>(text.size()), isFix});
  batch.text.insert(batch.text.end(), text.begin(), text.end());
  batch.kinds.push_back(Kind::Sentence);
  added(batch);
}

void AsyncSink::fix(const GPSData& fix) {
  if (!running_ || fixes_ == nullptr) return;
  Batch& batch = toThread_->filling();
  batch.fixes.push_back(fix);
  batch.kinds.push_back(Kind::Fix);
  added(batch);
}

void AsyncSink::damaged(std::uint64_t offset, std::uint64_t length) {
  if (!running_ || damage_ == nullptr) return;
  Batch& batch = toThread_->filling();
  batch.damage.push_back({offset, length});
  batch.kinds.push_back(Kind::Damage);
  added(batch);
}

void AsyncSink::ending(const RunEnd& end) {
  if (running_) {
    if (!toThread_->filling().kinds.empty()) toThread_->handOver();
    toThread_->waitUntilServed();
  }
  rows_.ending(end);
}

bool AsyncSink::finish() {
  if (running_) {
    running_ = false;
    if (!toThread_->filling().kinds.empty()) toThread_->handOver();
    toThread_->close();
    thread_.join();
  }
  return rows_.finish();
}

void AsyncSink::stop() {
  running_ = false;
  if (!thread_.joinable()) return;
  abandoned_.store(true);
  toThread_->close();
  thread_.join();
}

}  // namespace pelto
