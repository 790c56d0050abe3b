#include "quality/QualityStage.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace pelto::quality {

void QualityStage::Batch::clear() {
  order.clear();
  rowCount = 0;
  fixes.clear();
  damage.clear();
}

// A row as the batch keeps it: without the computing stage's arrays the row did not fill
// (conductivity and susceptibility per frequency without conductivity, the model without an
// inversion), which nobody reads then. That halves what the run's thread moves for a plain
// export.
void QualityStage::Batch::add(const SampleRow& row) {
  static_assert(std::is_trivially_copyable_v<SampleRow> && std::is_standard_layout_v<SampleRow>);
  constexpr std::size_t kConductivity = offsetof(SampleRow, conductivity);
  constexpr std::size_t kConductivityEnd = offsetof(SampleRow, conductivityTotal);
  constexpr std::size_t kModel = offsetof(SampleRow, resistivity);
  constexpr std::size_t kModelEnd = offsetof(SampleRow, susceptibilityFitted);
  static_assert(kConductivity < kConductivityEnd && kConductivityEnd < kModel && kModel < kModelEnd);
  static_assert(offsetof(SampleRow, susceptibility) < kConductivityEnd &&
                offsetof(SampleRow, conductivityComputed) < kConductivity && offsetof(SampleRow, inverted) < kModel &&
                offsetof(SampleRow, thickness) < kModelEnd && offsetof(SampleRow, permeability) < kModelEnd);
  if (rowCount == rows.size()) rows.emplace_back();
  auto* to = reinterpret_cast<std::byte*>(&rows[rowCount++]);
  const auto* from = reinterpret_cast<const std::byte*>(&row);
  const auto copy = [&](std::size_t begin, std::size_t end) { std::memcpy(to + begin, from + begin, end - begin); };
  copy(0, kConductivity);
  if (row.conductivityComputed) copy(kConductivity, kConductivityEnd);
  copy(kConductivityEnd, kModel);
  if (row.inverted) copy(kModel, kModelEnd);
  copy(kModelEnd, sizeof(SampleRow));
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
    std::size_t row = 0;
    std::size_t fix = 0;
    std::size_t damage = 0;
    for (const Batch::Kind kind : batch.order) {
      switch (kind) {
        case Batch::Kind::Row:
          quality_.write(batch.rows[row++]);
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
  batch.add(row);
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
