#pragma once
// The tests a captured NMEA sentence passes before it is parsed as a GGA fix, and the
// coordinate conversion of its fields.

#include <cmath>
#include <cstdint>

#include "decode/NumberReaders.h"
#include "decode/PacketFormat.h"

namespace pelto::gga {

// A sentence shorter than this is never tested as GGA.
inline constexpr std::int32_t kShortestGga = 21;

// dddmm.mmmm to decimal degrees.
inline double toDegrees(double v) {
  const double d = std::floor(v / 100.0);
  return (v - 100.0 * d) / 60.0 + d;
}

// "$xxGGA," at the start and '*' three characters before the end (end: characters held).
inline bool isCandidate(const SentenceBuffer& b, std::int32_t end) {
  const auto at = [&](std::int32_t i) { return b[static_cast<std::size_t>(i)]; };
  return end >= kShortestGga && at(end - 3) == '*' && at(0) == '$' && at(3) == 'G' && at(4) == 'G' && at(5) == 'A' &&
         at(6) == ',';
}

// The exclusive-or of the characters between '$' and '*' equals the two hex digits after '*'.
inline bool checksumMatches(const SentenceBuffer& b, std::int32_t end) {
  std::uint8_t sum = 0;
  for (std::int32_t i = 1; i <= end - 4; ++i) sum ^= b[static_cast<std::size_t>(i)];
  const int position = end - 2;
  return strToHex(b.data(), end, position) == sum;
}

}  // namespace pelto::gga
