#pragma once
// The countdown of the time remaining shown during the second pass. It counts down one
// second per second, jumps up at once to a higher fresh estimate, and drops to a fresh
// estimate only when that is more than 10 % below it.

#include <cstdint>

#include "text/NumberText.h"

namespace pelto {

class ProgressEstimate {
public:
  explicit ProgressEstimate(std::int64_t startSecond) : second_(startSecond) {}

  // Called after every step with the current UTC second, the rows written so far and the
  // samples counted in the first pass. Returns true, with the progress text in text, when
  // a new second has begun and there is something to report.
  bool tick(std::int64_t utcSecond, std::uint64_t written, std::uint64_t total, text::LineBuffer& text);

  std::int64_t remainingSeconds() const { return remaining_; }

private:
  std::int64_t second_;
  std::uint64_t changes_ = 0;
  std::int64_t remaining_ = 0;
};

}  // namespace pelto
