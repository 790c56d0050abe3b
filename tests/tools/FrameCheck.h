#pragma once
// Reference framing for the writer tests, written from the frame rules and independent of
// the writer: the checksum verdict and a reader-style scan of a whole recording.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace pelto::test {

// 0 when the packet passes: checksum word 0, or the folded ones'-complement sum of the
// first floor(length byte / 2) little-endian words is 0xFFFF. Bytes past the span count as 0.
inline std::uint16_t referenceCheckSum(std::span<const std::uint8_t> p) {
  const auto at = [&](std::size_t i) -> std::uint32_t { return i < p.size() ? p[i] : 0u; };
  if ((at(6) | (at(7) << 8)) == 0) return 0;
  std::uint32_t sum = 0;
  for (std::size_t w = 0; w < at(1) / 2; ++w) sum += at(2 * w) | (at(2 * w + 1) << 8);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

struct ScanResult {
  std::map<std::uint8_t, std::size_t> codes;  // valid packets per code
  std::vector<std::size_t> offsets;           // where the valid packets start
  std::size_t packets = 0;
  std::size_t stretches = 0;  // damaged runs ended by a valid packet
  std::size_t skippedBytes = 0;
  std::vector<std::size_t> samplesPerLine = std::vector<std::size_t>(256, 0);  // by line byte
  std::string gpsText;                                                         // GPS characters in stream order
};

// Walks the recording as the reader does: a valid packet moves on by its length byte,
// anything else by one byte.
inline ScanResult scanRecording(std::span<const std::uint8_t> d) {
  ScanResult r;
  std::size_t skipped = 0;
  for (std::size_t at = 0; at < d.size();) {
    const auto rest = d.subspan(at);
    if (d[at] != 0x47 || referenceCheckSum(rest) != 0) {
      ++skipped;
      ++r.skippedBytes;
      ++at;
      continue;
    }
    if (skipped != 0) ++r.stretches;
    skipped = 0;
    ++r.packets;
    r.offsets.push_back(at);
    const std::uint8_t code = rest[3];
    ++r.codes[code];
    if (code == 0x20) ++r.samplesPerLine[rest[22]];
    if (code == 0x50) ++r.samplesPerLine[rest[30]];
    if (code == 0x22) {
      const std::size_t room = rest[1] > 16 ? rest[1] - 16u : 0u;
      const std::size_t n = std::min<std::size_t>(rest[15], room);
      r.gpsText.append(reinterpret_cast<const char*>(rest.data() + 16), n);
    }
    at += rest[1] == 0 ? std::size_t{1} : std::size_t{rest[1]};
  }
  return r;
}

}  // namespace pelto::test
