#include "quality/QualityStage.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace pelto::quality {

namespace {

constexpr std::size_t kReadings = offsetof(SampleRow, raw) + offsetof(SampleReadings, inPhase);
constexpr std::size_t kAfterReadings = offsetof(SampleRow, quadSum);
constexpr std::size_t kConductivity = offsetof(SampleRow, conductivity);
constexpr std::size_t kAfterConductivity = offsetof(SampleRow, conductivityTotal);
constexpr std::size_t kModel = offsetof(SampleRow, resistivity);
constexpr std::size_t kAfterModel = offsetof(SampleRow, susceptibilityFitted);
static_assert(std::is_trivially_copyable_v<SampleRow> && std::is_standard_layout_v<SampleRow>);
static_assert(offsetof(SampleRow, raw) + offsetof(SampleReadings, count) < kReadings &&
              offsetof(SampleRow, quad) < kAfterReadings && offsetof(SampleRow, conductivityComputed) < kConductivity &&
              offsetof(SampleRow, susceptibility) < kAfterConductivity && offsetof(SampleRow, inverted) < kModel &&
              offsetof(SampleRow, permeability) < kAfterModel);

// The reading arrays of a row, in the order they are packed.
template <class Row>
auto readingArrays(Row& r) {
  return std::array{r.raw.inPhase.data(), r.raw.quad.data(), r.inPhase.data(), r.quad.data()};
}

}  // namespace

std::size_t QualityStage::readingsOf(const SampleRow& row) const {
  return std::min<std::size_t>(std::max<std::size_t>(row.raw.count, frequencies_), kMaxFrequencies);
}

std::size_t QualityStage::conductivitiesOf(const SampleRow& row) const {
  return std::max(static_cast<std::size_t>(std::clamp(row.conductivityCount, 0, kMaxFrequencies)), conductivities_);
}

std::byte* QualityStage::Bytes::room(std::size_t n) {
  if (size_ + n > capacity_) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + n);
    auto grown = std::make_unique_for_overwrite<std::byte[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

namespace {

// Appends to bytes reserved beforehand.
class Writer {
public:
  explicit Writer(std::byte* at) : start_(at), at_(at) {}
  void put(const void* begin, std::size_t bytes) {
    std::memcpy(at_, begin, bytes);
    at_ += bytes;
  }
  template <class T>
  void put(const T& value) {
    put(&value, sizeof value);
  }
  std::size_t written() const { return static_cast<std::size_t>(at_ - start_); }

private:
  std::byte* start_;
  std::byte* at_;
};

class Reader {
public:
  Reader(const std::byte* from, std::size_t& at) : from_(from), at_(at) {}
  void take(void* begin, std::size_t bytes) {
    std::memcpy(begin, from_ + at_, bytes);
    at_ += bytes;
  }
  template <class T>
  void take(T& value) {
    take(&value, sizeof value);
  }

private:
  const std::byte* from_;
  std::size_t& at_;
};

// The scalars of a row's judged fields, together.
struct JudgedHead {
  double x;
  double y;
  double latitude;
  double longitude;
  double fitError;
  std::uint64_t offset;
  std::uint32_t sampleNumber;
  std::uint32_t mdTime;
  std::uint32_t fixGap;
  std::int32_t conductivityCount;
  std::int32_t layers;
  std::uint8_t line;
  std::uint8_t gpsQuality;
  std::uint8_t readings;  // raw.count
  std::uint8_t bits;      // of the flags below
};
constexpr std::uint8_t kPositionMissing = 1;
constexpr std::uint8_t kConductivityComputed = 2;
constexpr std::uint8_t kInverted = 4;
constexpr std::uint8_t kAsRecorded = 8;  // the readings as written are the raw ones: they go over once
constexpr std::uint8_t kInversionRefused = 16;

std::size_t layersOf(const SampleRow& row) { return static_cast<std::size_t>(std::clamp(row.layers, 0, kMaxLayers)); }

}  // namespace

void QualityStage::packWhole(const SampleRow& row, Bytes& to) const {
  const auto* from = reinterpret_cast<const std::byte*>(&row);
  Writer w(to.room(1 + sizeof(SampleRow)));
  w.put(Kind::WholeRow);
  const std::size_t n = readingsOf(row);
  w.put(from, kReadings);
  for (const float* a : readingArrays(row)) w.put(a, n * sizeof(float));
  w.put(from + kAfterReadings, kConductivity - kAfterReadings);
  if (row.conductivityComputed) {
    const std::size_t c = conductivitiesOf(row);
    w.put(row.conductivity.data(), c * sizeof(double));
    w.put(row.susceptibility.data(), c * sizeof(double));
  }
  w.put(from + kAfterConductivity, kModel - kAfterConductivity);
  if (row.inverted) w.put(from + kModel, kAfterModel - kModel);
  w.put(from + kAfterModel, sizeof(SampleRow) - kAfterModel);
  to.commit(w.written());
}

void QualityStage::packJudged(const SampleRow& row, Bytes& to) const {
  const std::size_t n = readingsOf(row);
  const std::size_t readingBytes = n * sizeof(float);
  const bool asRecorded = std::memcmp(row.raw.inPhase.data(), row.inPhase.data(), readingBytes) == 0 &&
                          std::memcmp(row.raw.quad.data(), row.quad.data(), readingBytes) == 0;
  const JudgedHead head{row.x,
                        row.y,
                        row.latitude,
                        row.longitude,
                        row.fitError,
                        row.offset,
                        row.sampleNumber,
                        row.mdTime,
                        row.fixGap,
                        row.conductivityCount,
                        row.layers,
                        row.line,
                        row.gpsQuality,
                        row.raw.count,
                        static_cast<std::uint8_t>((row.positionMissing ? kPositionMissing : 0) |
                                                  (row.conductivityComputed ? kConductivityComputed : 0) |
                                                  (row.inverted ? kInverted : 0) | (asRecorded ? kAsRecorded : 0) |
                                                  (row.inversionRefused ? kInversionRefused : 0))};
  Writer w(to.room(1 + sizeof head + sizeof(SampleRow)));
  w.put(Kind::JudgedRow);
  w.put(head);
  w.put(row.raw.inPhase.data(), readingBytes);
  w.put(row.raw.quad.data(), readingBytes);
  if (!asRecorded) {
    w.put(row.inPhase.data(), readingBytes);
    w.put(row.quad.data(), readingBytes);
  }
  if (row.conductivityComputed) {
    const std::size_t c = conductivitiesOf(row);
    w.put(row.conductivity.data(), c * sizeof(double));
    w.put(row.susceptibility.data(), c * sizeof(double));
  }
  if (row.inverted) {
    const std::size_t layers = layersOf(row);
    w.put(row.resistivity.data(), layers * sizeof(double));
    w.put(row.thickness.data(), (layers > 0 ? layers - 1 : 0) * sizeof(double));
  }
  to.commit(w.written());
}

void QualityStage::unpackWhole(const std::byte* from, std::size_t& at) {
  SampleRow& row = unpacked_;
  auto* to = reinterpret_cast<std::byte*>(&row);
  Reader r(from, at);
  r.take(to, kReadings);
  const std::size_t n = readingsOf(row);
  for (float* a : readingArrays(row)) {
    r.take(a, n * sizeof(float));
    std::fill(a + n, a + kMaxFrequencies, 0.0f);
  }
  r.take(to + kAfterReadings, kConductivity - kAfterReadings);
  const std::size_t c = row.conductivityComputed ? conductivitiesOf(row) : 0;
  for (double* a : {row.conductivity.data(), row.susceptibility.data()}) {
    r.take(a, c * sizeof(double));
    std::fill(a + c, a + kMaxFrequencies, 0.0);
  }
  r.take(to + kAfterConductivity, kModel - kAfterConductivity);
  if (row.inverted) {
    r.take(to + kModel, kAfterModel - kModel);
  } else {
    row.resistivity = {};
    row.thickness = {};
    row.permeability = {};
  }
  r.take(to + kAfterModel, sizeof(SampleRow) - kAfterModel);
}

void QualityStage::unpackJudged(const std::byte* from, std::size_t& at) {
  SampleRow& row = unpacked_;
  Reader r(from, at);
  JudgedHead head;
  r.take(head);
  row.x = head.x;
  row.y = head.y;
  row.latitude = head.latitude;
  row.longitude = head.longitude;
  row.fitError = head.fitError;
  row.offset = head.offset;
  row.sampleNumber = head.sampleNumber;
  row.mdTime = head.mdTime;
  row.fixGap = head.fixGap;
  row.conductivityCount = head.conductivityCount;
  row.layers = head.layers;
  row.line = head.line;
  row.gpsQuality = head.gpsQuality;
  row.raw.count = head.readings;
  row.positionMissing = (head.bits & kPositionMissing) != 0;
  row.conductivityComputed = (head.bits & kConductivityComputed) != 0;
  row.inverted = (head.bits & kInverted) != 0;
  row.inversionRefused = (head.bits & kInversionRefused) != 0;

  // Past this row's counts the arrays hold an earlier row's values as far as held says.
  const auto clearPast = [](auto& array, std::size_t count, std::size_t held) {
    if (held > count) std::fill(array.begin() + count, array.begin() + held, 0);
  };
  const std::size_t n = readingsOf(row);
  const std::size_t readingBytes = n * sizeof(float);
  r.take(row.raw.inPhase.data(), readingBytes);
  r.take(row.raw.quad.data(), readingBytes);
  if ((head.bits & kAsRecorded) != 0) {
    std::memcpy(row.inPhase.data(), row.raw.inPhase.data(), readingBytes);
    std::memcpy(row.quad.data(), row.raw.quad.data(), readingBytes);
  } else {
    r.take(row.inPhase.data(), readingBytes);
    r.take(row.quad.data(), readingBytes);
  }
  for (auto* a : {&row.raw.inPhase, &row.raw.quad, &row.inPhase, &row.quad}) clearPast(*a, n, heldReadings_);
  heldReadings_ = n;

  const std::size_t c = row.conductivityComputed ? conductivitiesOf(row) : 0;
  r.take(row.conductivity.data(), c * sizeof(double));
  r.take(row.susceptibility.data(), c * sizeof(double));
  clearPast(row.conductivity, c, heldConductivities_);
  clearPast(row.susceptibility, c, heldConductivities_);
  heldConductivities_ = c;

  const std::size_t layers = row.inverted ? layersOf(row) : 0;
  const std::size_t thicknesses = layers > 0 ? layers - 1 : 0;
  r.take(row.resistivity.data(), layers * sizeof(double));
  r.take(row.thickness.data(), thicknesses * sizeof(double));
  clearPast(row.resistivity, layers, heldLayers_);
  clearPast(row.thickness, thicknesses, heldLayers_ > 0 ? heldLayers_ - 1 : 0);
  heldLayers_ = layers;
}

void QualityStage::Fan::row(const SampleRow& row, const RowQuality& quality) {
  ++stage_.judged_;
  for (QualityListener* l : stage_.listeners_) l->row(row, quality);
}

void QualityStage::Fan::line(const LineSummary& line) {
  for (QualityListener* l : stage_.listeners_) l->line(line);
}

QualityStage::QualityStage(const Limits& limits) : fan_(*this), quality_(fan_, limits) {}

void QualityListener::leaveStage() {
  if (stage_ != nullptr) stage_->remove(*this);
}

QualityStage::~QualityStage() {
  stop();
  for (QualityListener* l : listeners_) l->stage_ = nullptr;
}

void QualityStage::add(QualityListener& listener) {
  if (listener.stage_ == this) return;
  listener.leaveStage();
  listener.stage_ = this;
  listeners_.push_back(&listener);
}

void QualityStage::remove(QualityListener& listener) {
  if (listener.stage_ != this) return;
  stop();
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
  listener.stage_ = nullptr;
}

void QualityStage::begin(const RunFacts& facts) {
  stop();
  abandoned_.store(false);
  judged_ = 0;
  frequencies_ = static_cast<std::size_t>(std::clamp(facts.frequencyCount, 0, kMaxFrequencies));
  conductivities_ = static_cast<std::size_t>(std::clamp(facts.tacFrequencies, 0, kMaxFrequencies));
  judgedOnly_ =
      std::none_of(listeners_.begin(), listeners_.end(), [](const QualityListener* l) { return l->readsWholeRows(); });
  unpacked_ = SampleRow{};
  heldReadings_ = 0;
  heldConductivities_ = 0;
  heldLayers_ = 0;
  quality_.begin(facts);
  for (QualityListener* l : listeners_) l->start(facts);
  toThread_ = std::make_unique<Handoff<Batch>>();
  running_ = true;
  thread_ = std::thread([this] {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "quality");
#endif
    run();
  });
}

void QualityStage::run() {
  toThread_->serve([this](const Batch& batch) {
    if (abandoned_.load()) return;
    const std::byte* events = batch.events.data();
    std::size_t at = 0;
    while (at < batch.events.size()) {
      Kind kind;
      std::memcpy(&kind, events + at, sizeof kind);
      at += sizeof kind;
      switch (kind) {
        case Kind::WholeRow:
        case Kind::JudgedRow:
          if (kind == Kind::WholeRow) {
            unpackWhole(events, at);
          } else {
            unpackJudged(events, at);
          }
          quality_.write(unpacked_);
          break;
        case Kind::Fix: {
          GPSData fix;
          Reader(events, at).take(fix);
          quality_.fix(fix);
          for (QualityListener* l : listeners_) l->onFix(fix);
          break;
        }
        case Kind::Damage: {
          std::uint64_t offset = 0;
          std::uint64_t length = 0;
          Reader r(events, at);
          r.take(offset);
          r.take(length);
          quality_.damaged(offset, length);
          for (QualityListener* l : listeners_) l->onDamage(offset, length);
          break;
        }
      }
    }
  });
  if (abandoned_.load()) return;
  quality_.finish();
  for (QualityListener* l : listeners_) l->end();
}

// Hands the batch over when it is full, or, checked every few events, when it has waited long
// enough for a view of the rows.
void QualityStage::added(Batch& batch) {
  constexpr std::uint32_t kClockEvery = 256;
  if (batch.count++ == 0) {
    batchStarted_ = std::chrono::steady_clock::now();
  } else if (batch.events.size() >= kBatchBytes ||
             (batch.count % kClockEvery == 0 &&
              std::chrono::steady_clock::now() - batchStarted_ >= std::chrono::milliseconds(kBatchMilliseconds))) {
    toThread_->handOver();
  }
}

void QualityStage::write(const SampleRow& row) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  if (judgedOnly_) {
    packJudged(row, batch.events);
  } else {
    packWhole(row, batch.events);
  }
  added(batch);
}

void QualityStage::fix(const GPSData& fix) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  Writer w(batch.events.room(1 + sizeof fix));
  w.put(Kind::Fix);
  w.put(fix);
  batch.events.commit(w.written());
  added(batch);
}

void QualityStage::damaged(std::uint64_t offset, std::uint64_t length) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  Writer w(batch.events.room(1 + sizeof offset + sizeof length));
  w.put(Kind::Damage);
  w.put(offset);
  w.put(length);
  batch.events.commit(w.written());
  added(batch);
}

bool QualityStage::finish() {
  if (!running_) return true;
  running_ = false;
  if (toThread_->filling().count > 0) toThread_->handOver();
  toThread_->close();
  thread_.join();
  return true;
}

void QualityStage::stop() {
  running_ = false;
  if (!thread_.joinable()) return;
  abandoned_.store(true);
  toThread_->close();
  thread_.join();
}

}  // namespace pelto::quality
