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

void QualityStage::Batch::clear() {
  order.clear();
  rows.clear();
  fixes.clear();
  damage.clear();
}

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

void QualityStage::pack(const SampleRow& row, Bytes& to) const {
  const auto* from = reinterpret_cast<const std::byte*>(&row);
  std::byte* const start = to.room(sizeof(SampleRow));
  std::byte* at = start;
  const auto put = [&](const void* begin, std::size_t bytes) {
    std::memcpy(at, begin, bytes);
    at += bytes;
  };
  const std::size_t n = std::min<std::size_t>(std::max<std::size_t>(row.raw.count, frequencies_), kMaxFrequencies);
  put(from, kReadings);
  for (const float* a : readingArrays(row)) put(a, n * sizeof(float));
  put(from + kAfterReadings, kConductivity - kAfterReadings);
  if (row.conductivityComputed) {
    const std::size_t c = conductivitiesOf(row);
    put(row.conductivity.data(), c * sizeof(double));
    put(row.susceptibility.data(), c * sizeof(double));
  }
  put(from + kAfterConductivity, kModel - kAfterConductivity);
  if (row.inverted) put(from + kModel, kAfterModel - kModel);
  put(from + kAfterModel, sizeof(SampleRow) - kAfterModel);
  to.commit(static_cast<std::size_t>(at - start));
}

void QualityStage::unpack(const Bytes& from, std::size_t& at, SampleRow& row) const {
  auto* to = reinterpret_cast<std::byte*>(&row);
  const auto take = [&](void* begin, std::size_t bytes) {
    std::memcpy(begin, from.data() + at, bytes);
    at += bytes;
  };
  take(to, kReadings);
  const std::size_t n = std::min<std::size_t>(std::max<std::size_t>(row.raw.count, frequencies_), kMaxFrequencies);
  for (float* a : readingArrays(row)) {
    take(a, n * sizeof(float));
    std::fill(a + n, a + kMaxFrequencies, 0.0f);
  }
  take(to + kAfterReadings, kConductivity - kAfterReadings);
  const std::size_t c = row.conductivityComputed ? conductivitiesOf(row) : 0;
  for (double* a : {row.conductivity.data(), row.susceptibility.data()}) {
    take(a, c * sizeof(double));
    std::fill(a + c, a + kMaxFrequencies, 0.0);
  }
  take(to + kAfterConductivity, kModel - kAfterConductivity);
  if (row.inverted) {
    take(to + kModel, kAfterModel - kModel);
  } else {
    row.resistivity = {};
    row.thickness = {};
    row.permeability = {};
  }
  take(to + kAfterModel, sizeof(SampleRow) - kAfterModel);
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
    std::size_t row = 0;  // byte of the next row
    std::size_t fix = 0;
    std::size_t damage = 0;
    for (const Batch::Kind kind : batch.order) {
      switch (kind) {
        case Batch::Kind::Row:
          unpack(batch.rows, row, unpacked_);
          quality_.write(unpacked_);
          break;
        case Batch::Kind::Fix:
          quality_.fix(batch.fixes[fix]);
          for (QualityListener* l : listeners_) l->onFix(batch.fixes[fix]);
          ++fix;
          break;
        case Batch::Kind::Damage: {
          const auto [offset, length] = batch.damage[damage++];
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

void QualityStage::handOver() {
  if (toThread_->filling().order.size() >= kBatch) toThread_->handOver();
}

void QualityStage::write(const SampleRow& row) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  batch.order.push_back(Batch::Kind::Row);
  pack(row, batch.rows);
  handOver();
}

void QualityStage::fix(const GPSData& fix) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  batch.order.push_back(Batch::Kind::Fix);
  batch.fixes.push_back(fix);
  handOver();
}

void QualityStage::damaged(std::uint64_t offset, std::uint64_t length) {
  if (!running_) return;
  Batch& batch = toThread_->filling();
  batch.order.push_back(Batch::Kind::Damage);
  batch.damage.emplace_back(offset, length);
  handOver();
}

bool QualityStage::finish() {
  if (!running_) return true;
  running_ = false;
  if (!toThread_->filling().order.empty()) toThread_->handOver();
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
