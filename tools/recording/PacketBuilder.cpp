// Packet framing and body layouts for the recording writer.

#include "recording/PacketBuilder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "decode/PacketFormat.h"
#include "recording/Noise.h"

namespace pelto::sim {

namespace {

// Builds packets in two stages: a layout function fills a zeroed buffer at offsets counted from
// the start of the packet, then frame writes the first 8 bytes and seals the checksum. Sealing
// comes last because the sum covers the header and body bytes and takes its extent from the stored
// length byte. Bytes that a layout leaves alone stay zero, and multi-byte values are stored low
// byte first. The length has a single byte, which limits a packet to 255 bytes unless the caller
// forces another length value.
constexpr std::size_t kMaxPacketSize = 255;
constexpr std::size_t kChecksumAt = 6;
constexpr std::size_t kGpsCharsAt = 16;

std::uint8_t lowByte(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFFu); }

// Text longer than the field is cut. Shorter text leaves the rest of the field as it was, which is
// zero in a blank packet.
void copyText(Bytes& out, std::size_t at, std::size_t width, std::string_view text) {
  const std::size_t n = std::min(width, text.size());
  std::copy_n(text.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Writes a sample's readings and F byte; the offsets are those of the layout.
Bytes sampleBody(const EmSample& s, std::size_t headerEnd, std::size_t lineAt) {
  // Each reading takes 8 bytes, two 32-bit floats. With the 255-byte limit that allows 28 readings
  // after a 24-byte header and 27 after a 32-byte one.
  Bytes p(headerEnd + 8 * s.readings.size(), 0);
  putU32(p, 8, s.time);
  putU32(p, 12, s.aux);
  p[lineAt] = s.line;
  // A forced count changes only this byte; the readings are still written in full, so the two can
  // disagree on purpose.
  p[lineAt + 1] = s.count ? *s.count : static_cast<std::uint8_t>(s.readings.size());
  for (std::size_t i = 0; i < s.readings.size(); ++i) {
    putF32(p, headerEnd + 8 * i, s.readings[i].inPhase);
    putF32(p, headerEnd + 8 * i + 4, s.readings[i].quadrature);
  }
  return p;
}

// Frames bytes already laid out at their packet offsets (bytes 0-7 are overwritten).
Bytes frame(std::uint8_t code, Bytes packet, const PacketOptions& options) {
  // Checked only in builds with assertions on. Without a forced length, a larger size would be
  // stored as its low 8 bits.
  assert(options.lengthByte || packet.size() <= kMaxPacketSize);
  packet[0] = kSyncByte;
  packet[1] = options.lengthByte ? *options.lengthByte : static_cast<std::uint8_t>(packet.size());
  packet[2] = options.byte2;
  packet[3] = code;
  putU16(packet, 4, options.word4);
  sealChecksum(packet, options.checksum);
  return packet;
}

Bytes blank(std::size_t size) { return Bytes(size, 0); }

}  // namespace

std::uint16_t foldedSum(std::span<const std::uint8_t> bytes, std::size_t wordCount) {
  // Carries collect above bit 15 and are folded back in at the end, more than once if needed:
  // 0x1FFFF becomes 0x10000 and then 0x0001. 32 bits are ample for the at most 127 words that
  // sealChecksum asks for.
  std::uint32_t sum = 0;
  for (std::size_t w = 0; w < wordCount; ++w) {
    const std::size_t at = 2 * w;
    const std::uint32_t lo = at < bytes.size() ? bytes[at] : 0u;
    const std::uint32_t hi = at + 1 < bytes.size() ? bytes[at + 1] : 0u;
    sum += lo | (hi << 8);
  }
  while (sum > 0xFFFFu) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

void sealChecksum(std::span<std::uint8_t> packet, ChecksumMode mode) {
  assert(packet.size() >= kHeaderSize);
  // The field may lie inside the summed range, so an old value has to be cleared before summing.
  // This also lets a packet be sealed again after a change.
  packet[kChecksumAt] = 0;
  packet[kChecksumAt + 1] = 0;
  if (mode == ChecksumMode::None) return;

  // An odd length byte leaves its last byte out of the sum: 13 covers 6 words, or 12 bytes.
  const std::size_t words = packet[1] / 2u;
  // The checksum is word 3, so it is covered from 4 words on, which means a length byte of at
  // least 8.
  const bool covered = words > kChecksumAt / 2;
  const std::uint16_t sum = foldedSum(packet, words);
  // Adding the complement brings the sum to 0xFFFF, the value that passes: sum 0x1234 gives
  // 0xEDCB.
  const auto valid = static_cast<std::uint16_t>(~sum);
  std::uint16_t value = 0;
  if (mode == ChecksumMode::Valid) {
    value = covered ? valid : 0;
  } else if (!covered && sum == 0xFFFFu) {
    value = 0x0101;  // the header alone passes: no stored value can make it fail
  } else {
    // Walk away from the valid value until one is non-zero, fails and holds no sync byte.
    for (std::uint32_t k = 1;; ++k) {
      const auto w = static_cast<std::uint16_t>(valid + k);
      // For sum 0x1234 the first try is 0xEDCC: the total 0x10000 folds to 1, not 0xFFFF, so it
      // fails as wanted. One fold is enough because two 16-bit values add up to at most 0x1FFFE.
      // An uncovered checksum does not enter the total.
      const std::uint32_t total = covered ? static_cast<std::uint32_t>(sum) + w : sum;
      const bool fails = ((total & 0xFFFFu) + (total >> 16)) != 0xFFFFu;
      if (w != 0 && fails && lowByte(w) != kSyncByte && (w >> 8) != kSyncByte) {
        value = w;
        break;
      }
    }
  }
  packet[kChecksumAt] = lowByte(value);
  packet[kChecksumAt + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The body starts at packet offset 8, so offsets within it are 8 lower than those used by the
// layout functions.
Bytes buildPacket(std::uint8_t code, std::span<const std::uint8_t> body, const PacketOptions& options) {
  Bytes packet(kHeaderSize + body.size(), 0);
  std::copy(body.begin(), body.end(), packet.begin() + static_cast<std::ptrdiff_t>(kHeaderSize));
  return frame(code, std::move(packet), options);
}

// The put functions do not grow or check the buffer; the caller must have sized it to hold the
// whole value.
void putU16(Bytes& out, std::size_t at, std::uint16_t value) {
  out[at] = lowByte(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = lowByte(value >> (8 * i));
}

void putI32(Bytes& out, std::size_t at, std::int32_t value) { putU32(out, at, static_cast<std::uint32_t>(value)); }

void putF32(Bytes& out, std::size_t at, float value) {
  std::uint32_t bits = 0;
  // Copies the bit pattern of the float; a cast would convert the number instead.
  std::memcpy(&bits, &value, sizeof bits);
  putU32(out, at, bits);
}

Bytes linePacket(std::uint32_t line, const PacketOptions& options) {
  Bytes p = blank(16);
  putU32(p, 12, line);
  return frame(DSPCOM_LINE_CODE, std::move(p), options);
}

Bytes fiducialPacket(std::int32_t mark, const PacketOptions& options) {
  Bytes p = blank(12);
  putI32(p, 8, mark);
  return frame(DSPCOM_FID_CODE, std::move(p), options);
}

Bytes headerOnlyPacket(std::uint8_t code, const PacketOptions& options) {
  return frame(code, blank(kHeaderSize), options);
}

Bytes unknownPacket(std::uint8_t code, std::size_t bodySize, const PacketOptions& options) {
  Bytes p = blank(kHeaderSize + bodySize);
  // The values repeat after 255, and index 71 yields 0x47, the sync byte, so a body longer than 71
  // bytes contains one.
  for (std::size_t i = 0; i < bodySize; ++i) p[kHeaderSize + i] = lowByte(static_cast<std::uint32_t>(i));
  return frame(code, std::move(p), options);
}

Bytes infoPacket(const InstrumentInfo& info, const PacketOptions& options) {
  Bytes p = blank(56);
  copyText(p, 8, 12, info.serial);
  copyText(p, 20, 12, info.deviceName);
  copyText(p, 32, 24, info.firmware);
  return frame(DSPCOM_VERSION_DATA, std::move(p), options);
}

Bytes frequencyPacket(const FrequencyTable& t, const PacketOptions& options) {
  const auto n = static_cast<std::uint8_t>(t.harmonics.size());
  Bytes p = blank(16 + 2 * t.harmonics.size());
  // The count byte and the entries byte can be forced separately, while the packet size always
  // follows the harmonics: 3 of them give 22 bytes.
  p[8] = t.count ? *t.count : n;
  p[9] = t.baseFrequency;
  p[10] = t.steppingMode;
  p[11] = t.entries ? *t.entries : n;
  for (std::size_t i = 0; i < t.harmonics.size(); ++i) putU16(p, 16 + 2 * i, t.harmonics[i]);
  return frame(DSPCOM_FREQS_CODE, std::move(p), options);
}

Bytes legacyFrequencyPacket(const FrequencyTable& t, const PacketOptions& options) {
  const auto n = static_cast<std::uint8_t>(t.harmonics.size());
  // Harmonics start 4 bytes earlier than in the current layout, and the stepping mode is not
  // written.
  Bytes p = blank(12 + 2 * t.harmonics.size());
  p[9] = t.count ? *t.count : n;
  p[10] = t.baseFrequency;
  p[11] = t.entries ? *t.entries : n;
  for (std::size_t i = 0; i < t.harmonics.size(); ++i) putU16(p, 12 + 2 * i, t.harmonics[i]);
  return frame(DSPCOM_FREQS_CODE_OLD, std::move(p), options);
}

Bytes samplePacket(const EmSample& s, const PacketOptions& options) {
  // The line number goes to byte 22 and the F byte right after it; the shared part leaves bytes 16
  // to 21 for the fields below.
  Bytes p = sampleBody(s, 24, 22);
  putF32(p, 16, s.powerLine);
  putU16(p, 20, s.status);
  return frame(DSPCOM_NEM_DATA, std::move(p), options);
}

Bytes totalsSamplePacket(const EmSample& s, const PacketOptions& options) {
  Bytes p = sampleBody(s, 32, 30);
  putF32(p, 16, s.conductivity);
  putF32(p, 20, s.susceptibility);
  putF32(p, 24, s.powerLine);
  putU16(p, 28, s.status);
  return frame(DSPCOM_NEM_TAC_DATA, std::move(p), options);
}

Bytes gpsPacket(std::uint32_t time, std::string_view characters, const PacketOptions& options,
                std::optional<std::uint8_t> count) {
  Bytes p = blank(kGpsCharsAt + characters.size());
  putU32(p, 8, time);
  p[15] = count ? *count : static_cast<std::uint8_t>(characters.size());
  std::copy(characters.begin(), characters.end(), p.begin() + static_cast<std::ptrdiff_t>(kGpsCharsAt));
  return frame(DSPCOM_RT_DATA, std::move(p), options);
}

std::vector<Bytes> gpsPackets(std::uint32_t time, std::string_view characters, std::size_t maxChars,
                              const PacketOptions& options) {
  // The lower bound of 1 keeps the loop advancing when maxChars is 0; the upper bound is 255 - 16
  // = 239.
  const std::size_t step = std::clamp<std::size_t>(maxChars, 1, kMaxPacketSize - kGpsCharsAt);
  std::vector<Bytes> packets;
  // 500 characters at 239 each give packets of 239, 239 and 22. Empty text gives no packet at all.
  for (std::size_t at = 0; at < characters.size(); at += step)
    packets.push_back(gpsPacket(time, characters.substr(at, step), options));
  return packets;
}

Bytes noiseBytes(std::size_t count, std::uint64_t seed, bool avoidSync) {
  NoiseSource noise(seed);
  Bytes out(count);
  for (auto& b : out) {
    do {
      // Takes the top byte of each draw. A rejected sync byte is drawn again, so the output still
      // has exactly count bytes and depends only on the arguments.
      b = static_cast<std::uint8_t>(noise.next() >> 56);
    } while (avoidSync && b == kSyncByte);
  }
  return out;
}

}  // namespace pelto::sim
