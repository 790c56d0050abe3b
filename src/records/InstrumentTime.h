#pragma once
// Instrument time: unsigned 32-bit ticks of 0.1 ms (10 000 per second).

#include <cstdint>

namespace pelto {

inline constexpr std::uint32_t kTicksPerSecond = 10000;

// Time of day as the whole number hhmmss.
constexpr std::uint32_t toTime(std::uint32_t ticks) {
  const std::uint32_t s = ticks / kTicksPerSecond;
  const std::uint32_t m = s / 60;
  return ((s / 3600) % 24) * 10000 + (m % 60) * 100 + (s - 60 * m);
}

// True when the two times lie more than 10 seconds apart.
constexpr bool mdTimeCompare(std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) > 100000u; }

}  // namespace pelto
