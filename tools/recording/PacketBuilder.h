#pragma once
// Builds instrument packets byte by byte for tests, fixtures and the simulator: the 8-byte
// frame (sync, length, code, checksum) around a body, plus one helper per body layout the
// decoders know. Every knob a damage test needs is exposed: forced length byte, missing or
// wrong checksum, a frequency-count byte that disagrees with the data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelto::sim {

using Bytes = std::vector<std::uint8_t>;

enum class ChecksumMode {
  Valid,  // complement of the folded ones'-complement sum; may come out as 0 ("no checksum")
  None,   // 0: accepted without verification
  Wrong,  // non-zero and failing verification
};

struct PacketOptions {
  std::uint8_t byte2 = 0;   // not interpreted by the reader
  std::uint16_t word4 = 0;  // bytes 4-5, not interpreted by the reader
  ChecksumMode checksum = ChecksumMode::Valid;
  // Length byte to store instead of the real size (0, odd, too short, too long...). The
  // checksum covers floor(length byte / 2) words; words beyond the built bytes count as 0.
  std::optional<std::uint8_t> lengthByte;
};

// Folded 16-bit ones'-complement sum of the first wordCount little-endian words of bytes;
// bytes past the end count as 0.
std::uint16_t foldedSum(std::span<const std::uint8_t> bytes, std::size_t wordCount);

// Rewrites bytes 6-7 of a framed packet for the mode, using the length byte already stored
// at byte 1. With a length byte below 8 the checksum word is not covered: Valid then stores 0
// (the only value that passes), and Wrong fails unless the covered header words happen to
// sum to 0xFFFF. Wrong otherwise always fails, is never 0 and contains no 0x47 byte.
void sealChecksum(std::span<std::uint8_t> packet, ChecksumMode mode);

// Header plus body. The real size must not exceed 255 unless lengthByte is forced.
Bytes buildPacket(std::uint8_t code, std::span<const std::uint8_t> body, const PacketOptions& options = {});

// Little-endian writers into a body or packet under construction.
void putU16(Bytes& out, std::size_t at, std::uint16_t value);
void putU32(Bytes& out, std::size_t at, std::uint32_t value);
void putI32(Bytes& out, std::size_t at, std::int32_t value);
void putF32(Bytes& out, std::size_t at, float value);

// --- Layouts -------------------------------------------------------------------------------

// 0x05, length 16: bytes 8-11 zero, line number at 12-15.
Bytes linePacket(std::uint32_t line, const PacketOptions& options = {});
// 0x06, length 12: signed mark at 8-11.
Bytes fiducialPacket(std::int32_t mark, const PacketOptions& options = {});
// Frame only, length 8: for 0x14, 0x16, 0x18, 0x40 (or any code).
Bytes headerOnlyPacket(std::uint8_t code, const PacketOptions& options = {});
// A code the reader does not know (default 0x7F), with bodySize bytes 0, 1, 2, ...
Bytes unknownPacket(std::uint8_t code = 0x7F, std::size_t bodySize = 4, const PacketOptions& options = {});

// 0x35, length 56. Each text is cut to its field (12, 12, 24 bytes) and zero-padded; a text
// of exactly the field width is stored without a terminator.
struct InstrumentInfo {
  std::string serial;
  std::string deviceName;
  std::string firmware;
};
Bytes infoPacket(const InstrumentInfo& info, const PacketOptions& options = {});

struct FrequencyTable {
  std::uint8_t baseFrequency = 15;       // Hz
  std::vector<std::uint16_t> harmonics;  // one per frequency; written in full
  std::uint8_t steppingMode = 0;         // current layout only; 1 = stepping
  std::optional<std::uint8_t> count;     // frequency-count byte; default harmonics.size()
  std::optional<std::uint8_t> entries;   // entries byte; default harmonics.size()
};
// 0x38, length 16 + 2n: count 8, base 9, stepping 10, entries 11, harmonics from 16.
Bytes frequencyPacket(const FrequencyTable& table, const PacketOptions& options = {});
// 0x1A, length 12 + 2n: count 9, base 10, entries 11, harmonics from 12.
Bytes legacyFrequencyPacket(const FrequencyTable& table, const PacketOptions& options = {});

struct Reading {
  float inPhase = 0.0f;     // ppm
  float quadrature = 0.0f;  // ppm
};

struct EmSample {
  std::uint32_t time = 0;  // ticks of 0.1 ms
  std::uint32_t aux = 0;
  float powerLine = 0.0f;
  std::uint16_t status = 0;
  std::uint8_t line = 0;
  std::vector<Reading> readings;
  std::optional<std::uint8_t> count;  // F byte; default readings.size() (e.g. 0 or 26 to test rejection)
  float conductivity = 0.0f;          // S/m, totals layout only
  float susceptibility = 0.0f;        // totals layout only
};
// 0x20, length 24 + 8n: time 8, aux 12, power line 16, status 20, line 22, F 23, readings 24.
Bytes samplePacket(const EmSample& sample, const PacketOptions& options = {});
// 0x50, length 32 + 8n: time 8, aux 12, conductivity 16, susceptibility 20, power line 24,
// status 28, line 30, F 31, readings 32.
Bytes totalsSamplePacket(const EmSample& sample, const PacketOptions& options = {});

// 0x22, length 16 + n: time 8, bytes 12-14 zero, character count 15, characters from 16.
// count overrides the count byte (e.g. to claim more characters than the packet holds).
Bytes gpsPacket(std::uint32_t time, std::string_view characters, const PacketOptions& options = {},
                std::optional<std::uint8_t> count = std::nullopt);
// Splits a character stream into GPS packets of at most maxChars characters (1..239), all
// stamped with the same time.
std::vector<Bytes> gpsPackets(std::uint32_t time, std::string_view characters, std::size_t maxChars,
                              const PacketOptions& options = {});

// --- Damage --------------------------------------------------------------------------------

// Deterministic noise of the given size from seed. With avoidSync no byte is 0x47, so a
// reader skipping through it cannot lock on inside it.
Bytes noiseBytes(std::size_t count, std::uint64_t seed, bool avoidSync = true);

}  // namespace pelto::sim
