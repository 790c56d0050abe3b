#pragma once
// Two batches between a producing thread and the thread that works them off: the producer
// fills one while the worker has the other, and waits only when it has filled its own before
// the worker is done with the one before.

#include <condition_variable>
#include <mutex>
#include <utility>

namespace pelto::gis {

template <class Batch>
class Handoff {
public:
  // The producer's batch.
  Batch& filling() { return filling_; }

  // Gives the filled batch to the worker (waiting for it to finish the one before) and starts
  // an empty one.
  void handOver() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !busy_; });
      std::swap(filling_, working_);
      busy_ = true;
    }
    changed_.notify_all();
    filling_.clear();
  }

  // No batch comes after the ones handed over; serve() returns once they are done.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // The worker's loop: work(batch) for each batch handed over, until close().
  template <class Work>
  void serve(Work&& work) {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return busy_ || closed_; });
        if (!busy_) return;
      }
      work(working_);
      {
        const std::lock_guard lock(mutex_);
        working_.clear();
        busy_ = false;
      }
      changed_.notify_all();
    }
  }

private:
  Batch filling_;
  Batch working_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;  // working_ holds a batch the worker has not finished
  bool closed_ = false;
};

}  // namespace pelto::gis
