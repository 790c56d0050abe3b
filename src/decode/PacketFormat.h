#pragma once
// Packet frame of a recording: sync 0x47, length (whole packet), code at byte 3,
// checksum at bytes 6-7 (0 = none), body from byte 8. Multi-byte fields little-endian.

#include <array>
#include <cstdint>
#include <cstring>

namespace pelto {

inline constexpr std::size_t kWindowSize = 256;
inline constexpr std::size_t kSentenceBufferSize = 200;
inline constexpr std::size_t kLineCount = 200;
inline constexpr std::uint8_t kSyncByte = 0x47;
inline constexpr std::size_t kHeaderSize = 8;

using PacketWindow = std::array<std::uint8_t, kWindowSize>;
using SentenceBuffer = std::array<std::uint8_t, kSentenceBufferSize>;
using LineLengthTable = std::array<std::uint32_t, kLineCount>;

enum PacketCode : std::uint8_t {
  DSPCOM_LINE_CODE = 0x05,
  DSPCOM_FID_CODE = 0x06,
  DSPCOM_HW_CODE = 0x14,
  DSPCOM_OPER_CODE = 0x16,
  DSPCOM_EMBASE_CODE = 0x18,
  DSPCOM_FREQS_CODE_OLD = 0x1A,
  DSPCOM_NEM_DATA = 0x20,
  DSPCOM_RT_DATA = 0x22,
  DSPCOM_VERSION_DATA = 0x35,
  DSPCOM_FREQS_CODE = 0x38,
  DSPCOM_CORRS_CODE = 0x40,
  DSPCOM_NEM_TAC_DATA = 0x50,
  kSilentCode = 0x51,  // consumed without a listing entry
};

// Little-endian field readers; the packet always lies inside the 256-byte window,
// so offsets up to 255 are safe.
inline std::uint16_t readU16(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
inline std::uint32_t readU32(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
         (static_cast<std::uint32_t>(p[at + 2]) << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
}
inline std::int32_t readI32(const std::uint8_t* p, std::size_t at) { return static_cast<std::int32_t>(readU32(p, at)); }
inline float readF32(const std::uint8_t* p, std::size_t at) {
  const std::uint32_t bits = readU32(p, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace pelto
