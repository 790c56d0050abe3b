#pragma once
// A fixed set of threads that compute one batch of rows at a time. The caller hands over a
// batch, goes on with its own work (decoding the next batch), and waits for the batch before it
// reads the rows again; rows are handed out one by one, so a slow row holds up no other. Each
// thread owns the state it computes with, so nothing is shared between rows but the read-only
// set-up the compute function refers to.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "inversion/Inversion.h"
#include "row/SampleRow.h"

namespace pelto {

class ComputeWorkers final {
public:
  using Compute = std::function<void(SampleRow& row, InversionState& state)>;

  // count threads, each with its own copy of state.
  ComputeWorkers(unsigned count, const InversionState& state, Compute compute);
  ~ComputeWorkers();
  ComputeWorkers(const ComputeWorkers&) = delete;
  ComputeWorkers& operator=(const ComputeWorkers&) = delete;

  // Starts computing rows[0..count); the rows must stay untouched until wait() returns.
  // Waits for the batch before, if one is still running.
  void start(SampleRow* rows, std::size_t count);
  // Returns once every row of the last batch is computed (at once when none is running).
  void wait();

private:
  void work(std::size_t index);

  Compute compute_;
  std::vector<InversionState> states_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;  // counts the batches started
  bool stopping_ = false;
  unsigned busy_ = 0;  // threads still on the current batch
  SampleRow* rows_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;               // the next row to hand out
  std::vector<std::jthread> threads_;  // last: joined before the state above goes
};

}  // namespace pelto
