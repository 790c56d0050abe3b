#include "pipeline/ComputeWorkers.h"

#include <utility>

namespace pelto {

ComputeWorkers::ComputeWorkers(unsigned count, const InversionState& state, Compute compute)
    : compute_(std::move(compute)), states_(count == 0 ? 1 : count, state) {
  threads_.reserve(states_.size());
  for (std::size_t i = 0; i < states_.size(); ++i) threads_.emplace_back([this, i] { work(i); });
}

ComputeWorkers::~ComputeWorkers() {
  wait();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

void ComputeWorkers::start(SampleRow* rows, std::size_t count) {
  wait();
  if (count == 0) return;
  {
    const std::lock_guard lock(mutex_);
    rows_ = rows;
    count_ = count;
    next_ = 0;
    busy_ = static_cast<unsigned>(threads_.size());
    ++generation_;
  }
  wake_.notify_all();
}

void ComputeWorkers::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
}

void ComputeWorkers::work(std::size_t index) {
  InversionState& state = states_[index];
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    // Rows are handed out under the lock, one at a time: a row costs far more than the lock.
    while (next_ < count_) {
      SampleRow& row = rows_[next_++];
      lock.unlock();
      compute_(row, state);
      lock.lock();
    }
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace pelto
