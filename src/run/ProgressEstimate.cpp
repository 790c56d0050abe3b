#include "run/ProgressEstimate.h"

#include <algorithm>
#include <cstdint>

namespace pelto {

bool ProgressEstimate::tick(std::int64_t utcSecond, std::uint64_t written, std::uint64_t total,
                            text::LineBuffer& text) {
  if (utcSecond == second_) return false;
  second_ = utcSecond;
  ++changes_;
  if (written == 0 || total == 0) return false;

  remaining_ -= 1;
  // 64-bit products: a long survey must not wrap the percentage or the estimate.
  const std::uint64_t percent = written * 100 / total;
  const std::uint64_t left = total > written ? total - written : 0;
  const auto estimate = static_cast<std::int64_t>(std::min<std::uint64_t>(left * changes_ / written, INT32_MAX));
  remaining_ = std::max(remaining_, estimate);
  if (static_cast<double>(estimate) < 0.9 * static_cast<double>(remaining_)) remaining_ = estimate;

  const std::int64_t t = remaining_;
  const std::int64_t hours = t / 3600;
  const std::int64_t minutes = t / 60;
  const std::int64_t minuteOfHour = minutes - 60 * hours;
  const std::int64_t seconds = t - 60 * minutes;
  text.clear();
  if (hours > 0)
    text.format("Exporting {0}%  {1}:{2,2:00}:{3,2:00} Remaining", percent, hours, minuteOfHour, seconds);
  else
    text.format("Exporting {0}%  {1,2:00}:{2,2:00} Remaining", percent, minuteOfHour, seconds);
  return true;
}

}  // namespace pelto
