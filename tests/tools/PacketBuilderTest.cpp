// Packet builder: checksum modes checked against the reference verdict, and every layout
// read back with the decoder's little-endian readers at its documented offsets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "decode/PacketFormat.h"
#include "recording/PacketBuilder.h"
#include "tools/FrameCheck.h"

namespace pelto::sim {
namespace {

using test::referenceCheckSum;

// Builds packets and checks them from outside: frame and checksum with referenceCheckSum, which
// shares no code with the builder, and each field with the little-endian readers at fixed offsets.
// The checksum tests come first because the layout tests rely on a packet being sealed when it is
// returned. A stored checksum of zero means that the packet carries none and is accepted, so tests
// that care about the difference look at the stored word as well as at the verdict.
std::uint16_t storedChecksum(const Bytes& p) { return readU16(p.data(), 6); }

// The factor 37 is odd, so 256 consecutive indices would give 256 different bytes; a shifted or
// dropped body byte therefore shows. The first two are 0xA5 and 0x80.
Bytes patternBody(std::size_t n) {
  Bytes body(n);
  for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>(0xA5u ^ (i * 37u));
  return body;
}

TEST(PacketChecksum, EveryModeHoldsForEveryBodySize) {
  // 247 body bytes and the 8 header bytes make 255, the most the length byte can state.
  for (std::size_t n = 0; n <= 247; ++n) {
    SCOPED_TRACE("body size " + std::to_string(n));
    const Bytes body = patternBody(n);
    const Bytes valid = buildPacket(0x33, body);
    ASSERT_EQ(valid.size(), 8 + n);
    EXPECT_EQ(std::size_t{valid[1]}, 8 + n);
    EXPECT_EQ(referenceCheckSum(valid), 0);

    const Bytes none = buildPacket(0x33, body, {.checksum = ChecksumMode::None});
    EXPECT_EQ(storedChecksum(none), 0);

    const Bytes wrong = buildPacket(0x33, body, {.checksum = ChecksumMode::Wrong});
    EXPECT_NE(referenceCheckSum(wrong), 0);
    // Zero would be read as a packet without a checksum and accepted, so a wrong checksum must not
    // be zero.
    EXPECT_NE(storedChecksum(wrong), 0);
    // A reader that rejects the packet goes on byte by byte; a sync byte inside the checksum would
    // offer it another packet start.
    EXPECT_NE(wrong[6], kSyncByte);
    EXPECT_NE(wrong[7], kSyncByte);
    EXPECT_TRUE(std::equal(valid.begin() + 8, valid.end(), wrong.begin() + 8));
  }
}

TEST(PacketChecksum, ComputedZeroLeavesPacketMarkedWithoutChecksum) {
  // Choose a body word that brings the other words' sum to 0xFFFF, so the complement is 0.
  const Bytes probe = buildPacket(0x33, Bytes{0, 0}, {.checksum = ChecksumMode::None});
  // The probe is 10 bytes long, so five words are summed, with the body word and the checksum word
  // both zero. If the rest folded to 0x3D47, the fill would be 0xC2B8, and together they give
  // 0xFFFF.
  const auto fill = static_cast<std::uint16_t>(0xFFFF - foldedSum(probe, probe[1] / 2));
  const Bytes p =
      buildPacket(0x33, Bytes{static_cast<std::uint8_t>(fill & 0xFF), static_cast<std::uint8_t>(fill >> 8)});
  EXPECT_EQ(storedChecksum(p), 0);
  EXPECT_EQ(referenceCheckSum(p), 0);
}

TEST(PacketChecksum, OddLengthLeavesLastByteUncovered) {
  Bytes p = buildPacket(0x33, patternBody(9));
  // 17 / 2 gives 8 whole words, bytes 0 to 15, which leaves byte 16 outside the sum.
  ASSERT_EQ(p[1], 17);
  p[16] ^= 0xFF;  // the uncovered last byte
  EXPECT_EQ(referenceCheckSum(p), 0);
  p[15] ^= 0x01;  // the last covered byte
  EXPECT_NE(referenceCheckSum(p), 0);
}

TEST(PacketChecksum, ForcedLengthByteDrivesCoverage) {
  struct Case {
    std::uint8_t length;
    std::size_t body;
  };
  // 0 and 7 leave the checksum word uncovered; 9 is odd; 12 is shorter than the body; 200
  // claims bytes the packet does not hold (they count as zero).
  for (const Case c : {Case{0, 4}, Case{7, 4}, Case{9, 4}, Case{12, 20}, Case{200, 8}}) {
    SCOPED_TRACE("length byte " + std::to_string(c.length));
    const Bytes body = patternBody(c.body);
    const Bytes valid = buildPacket(0x33, body, {.lengthByte = c.length});
    EXPECT_EQ(valid[1], c.length);
    EXPECT_EQ(valid.size(), 8 + c.body);
    EXPECT_EQ(referenceCheckSum(valid), 0);
    // With length 7 three words are summed, bytes 0 to 5. The checksum at bytes 6 and 7 cannot
    // influence that sum, so the packet has to pass by the zero that marks it as having none.
    if (c.length < 8) {
      EXPECT_EQ(storedChecksum(valid), 0);
    }
    // Even where the sum does not reach the checksum word, a wrong one must be rejected; a nonzero
    // word that leaves the covered sum unbalanced does that.
    const Bytes wrong = buildPacket(0x33, body, {.checksum = ChecksumMode::Wrong, .lengthByte = c.length});
    EXPECT_NE(referenceCheckSum(wrong), 0);
  }
  // A body byte beyond a short length byte is not covered.
  Bytes shortLength = buildPacket(0x33, patternBody(20), {.lengthByte = 12});
  // Length 12 covers six words, bytes 0 to 11, so byte 12 is the first one outside.
  shortLength[12] ^= 0xFF;
  EXPECT_EQ(referenceCheckSum(shortLength), 0);
}

TEST(PacketChecksum, SealAfterPatchingRestoresValidity) {
  Bytes p = samplePacket({.line = 3, .readings = {{1.0f, 2.0f}}});
  // The count byte was 1 for the single reading. It lies inside the covered words, so the checksum
  // stored by samplePacket no longer fits.
  p[23] = 26;  // patch F after building
  EXPECT_NE(referenceCheckSum(p), 0);
  // Sealing has to be the last step: a later change to a covered byte would make the checksum
  // stale again.
  sealChecksum(p, ChecksumMode::Valid);
  EXPECT_EQ(referenceCheckSum(p), 0);
}

TEST(PacketFrame, HeaderFieldsAsGiven) {
  const Bytes p = buildPacket(0x7E, patternBody(3), {.byte2 = 0xC3, .word4 = 0xBEEF});
  EXPECT_EQ(p[0], kSyncByte);
  EXPECT_EQ(p[1], 11);
  EXPECT_EQ(p[2], 0xC3);
  EXPECT_EQ(p[3], 0x7E);
  EXPECT_EQ(readU16(p.data(), 4), 0xBEEF);
  EXPECT_EQ(referenceCheckSum(p), 0);
}

TEST(PacketLayouts, CodesAndLengths) {
  struct Case {
    const char* name;
    Bytes packet;
    std::uint8_t code;
    std::size_t length;
  };
  const std::vector<Reading> three{{1, 2}, {3, 4}, {5, 6}};
  // The lengths follow from the layouts. Three readings of 8 bytes give 24 + 24 = 48 in the plain
  // sample and 32 + 24 = 56 with totals; the info texts give 8 + 12 + 12 + 24 = 56; two harmonics
  // of 2 bytes give 16 + 4 = 20 in the current table and 12 + 4 = 16 in the old one.
  const Case cases[] = {
      {"line", linePacket(7), DSPCOM_LINE_CODE, 16},
      {"fiducial", fiducialPacket(-2), DSPCOM_FID_CODE, 12},
      {"hw", headerOnlyPacket(DSPCOM_HW_CODE), DSPCOM_HW_CODE, 8},
      {"oper", headerOnlyPacket(DSPCOM_OPER_CODE), DSPCOM_OPER_CODE, 8},
      {"embase", headerOnlyPacket(DSPCOM_EMBASE_CODE), DSPCOM_EMBASE_CODE, 8},
      {"corrs", headerOnlyPacket(DSPCOM_CORRS_CODE), DSPCOM_CORRS_CODE, 8},
      {"unknown", unknownPacket(), 0x7F, 12},
      {"info", infoPacket({"S", "D", "F"}), DSPCOM_VERSION_DATA, 56},
      {"freqs", frequencyPacket({.harmonics = {100, 2000}}), DSPCOM_FREQS_CODE, 20},
      {"freqs old", legacyFrequencyPacket({.harmonics = {100, 2000}}), DSPCOM_FREQS_CODE_OLD, 16},
      {"sample", samplePacket({.readings = three}), DSPCOM_NEM_DATA, 48},
      {"sample 25", samplePacket({.readings = std::vector<Reading>(25)}), DSPCOM_NEM_DATA, 224},
      {"totals", totalsSamplePacket({.readings = three}), DSPCOM_NEM_TAC_DATA, 56},
      {"totals 25", totalsSamplePacket({.readings = std::vector<Reading>(25)}), DSPCOM_NEM_TAC_DATA, 232},
      {"gps", gpsPacket(1, "$GP"), DSPCOM_RT_DATA, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.packet.size(), c.length);
    EXPECT_EQ(std::size_t{c.packet[1]}, c.length);
    EXPECT_EQ(c.packet[3], c.code);
    EXPECT_EQ(referenceCheckSum(c.packet), 0);
  }
}

TEST(PacketLayouts, LineAndFiducialFields) {
  const Bytes line = linePacket(0xA1B2C3D4);
  EXPECT_EQ(readU32(line.data(), 8), 0u);
  EXPECT_EQ(readU32(line.data(), 12), 0xA1B2C3D4u);
  EXPECT_EQ(readI32(fiducialPacket(-123456).data(), 8), -123456);
}

TEST(PacketLayouts, InfoTextsTerminatedOrFull) {
  // The width bounds the search for the terminator, so a full field is not read on into its
  // neighbour.
  const auto text = [](const Bytes& p, std::size_t at, std::size_t width) {
    const auto* b = reinterpret_cast<const char*>(p.data() + at);
    return std::string(b, strnlen(b, width));
  };
  const Bytes shortTexts = infoPacket({"SN42", "PELTO", "1.2.3"});
  EXPECT_EQ(text(shortTexts, 8, 12), "SN42");
  EXPECT_EQ(text(shortTexts, 20, 12), "PELTO");
  EXPECT_EQ(text(shortTexts, 32, 24), "1.2.3");

  // Full-width fields carry no terminator; longer texts are cut to the field.
  const Bytes full = infoPacket({"ABCDEFGHIJKL", "MNOPQRSTUVWXYZ", std::string(30, 'f')});
  EXPECT_EQ(text(full, 8, 12), "ABCDEFGHIJKL");
  // The second text starts directly after the twelfth character of the first, with no terminator
  // between them.
  EXPECT_EQ(full[20], 'M');
  EXPECT_EQ(text(full, 20, 12), "MNOPQRSTUVWX");
  EXPECT_EQ(text(full, 32, 24), std::string(24, 'f'));

  // An empty text still has to write its terminator, here at the first byte of the field.
  EXPECT_EQ(infoPacket({"", "D", ""})[8], 0);
}

TEST(PacketLayouts, FrequencyTables) {
  // The current table has the count at byte 8 and the base frequency at byte 9, then four zero
  // bytes before the harmonics at 16. The old table has them at bytes 9 and 10, with harmonics
  // from 12.
  const Bytes current = frequencyPacket({.baseFrequency = 15, .harmonics = {100, 400, 2000}, .steppingMode = 1});
  EXPECT_EQ(current[8], 3);
  EXPECT_EQ(current[9], 15);
  EXPECT_EQ(current[10], 1);
  EXPECT_EQ(current[11], 3);
  EXPECT_EQ(readU32(current.data(), 12), 0u);
  EXPECT_EQ(readU16(current.data(), 16), 100);
  EXPECT_EQ(readU16(current.data(), 18), 400);
  EXPECT_EQ(readU16(current.data(), 20), 2000);

  const Bytes legacy = legacyFrequencyPacket({.baseFrequency = 30, .harmonics = {50, 1000}, .count = 3});
  EXPECT_EQ(legacy.size(), 16u);
  EXPECT_EQ(legacy[9], 3);  // count disagrees with the two entries
  EXPECT_EQ(legacy[10], 30);
  EXPECT_EQ(legacy[11], 2);
  EXPECT_EQ(readU16(legacy.data(), 12), 50);
  EXPECT_EQ(readU16(legacy.data(), 14), 1000);

  // Both count bytes can be forced past the harmonics really given, which makes tables that
  // contradict themselves for decoder tests.
  EXPECT_EQ(frequencyPacket({.harmonics = {1}, .count = 26})[8], 26);
  EXPECT_EQ(legacyFrequencyPacket({.harmonics = {1}, .entries = 26})[11], 26);
}

TEST(PacketLayouts, SampleFieldsInBothLayouts) {
  // Each field gets its own value, and the integers have unequal bytes, so swapped fields or a
  // wrong byte order cannot pass.
  const EmSample s{.time = 606457557,
                   .aux = 0x01020304,
                   .powerLine = 0.25f,
                   .status = 0xABCD,
                   .line = 201,
                   .readings = {{1.5f, -2.5f}, {100.0f, 2000.0f}},
                   .conductivity = 0.031f,
                   .susceptibility = 4.5e-4f};
  // The totals layout inserts two floats at bytes 16 and 20, which moves every later field by 8
  // bytes.
  struct Case {
    Bytes packet;
    std::size_t powerAt, statusAt, lineAt, readingsAt;
  };
  for (const Case& c : {Case{samplePacket(s), 16, 20, 22, 24}, Case{totalsSamplePacket(s), 24, 28, 30, 32}}) {
    SCOPED_TRACE(static_cast<int>(c.packet[3]));
    const std::uint8_t* p = c.packet.data();
    EXPECT_EQ(c.packet.size(), c.readingsAt + 16);
    EXPECT_EQ(readU32(p, 8), 606457557u);
    EXPECT_EQ(readU32(p, 12), 0x01020304u);
    EXPECT_EQ(readF32(p, c.powerAt), 0.25f);
    EXPECT_EQ(readU16(p, c.statusAt), 0xABCD);
    EXPECT_EQ(p[c.lineAt], 201);
    EXPECT_EQ(p[c.lineAt + 1], 2);
    EXPECT_EQ(readF32(p, c.readingsAt), 1.5f);
    EXPECT_EQ(readF32(p, c.readingsAt + 4), -2.5f);
    EXPECT_EQ(readF32(p, c.readingsAt + 8), 100.0f);
    EXPECT_EQ(readF32(p, c.readingsAt + 12), 2000.0f);
  }
  const Bytes totals = totalsSamplePacket(s);
  EXPECT_EQ(readF32(totals.data(), 16), 0.031f);
  EXPECT_EQ(readF32(totals.data(), 20), 4.5e-4f);
}

TEST(PacketLayouts, SampleCountByteMayDisagree) {
  for (const std::uint8_t f : {std::uint8_t{0}, std::uint8_t{26}}) {
    const Bytes plain = samplePacket({.readings = {{1, 2}}, .count = f});
    // The packet size follows the readings given and not the count byte: 24 + 8 = 32 for one
    // reading and 32 + 26 * 8 = 240 for 26, whichever count is written.
    const Bytes totals = totalsSamplePacket({.readings = std::vector<Reading>(26), .count = f});
    EXPECT_EQ(plain[23], f);
    EXPECT_EQ(plain.size(), 32u);
    EXPECT_EQ(totals[31], f);
    EXPECT_EQ(totals.size(), 240u);
    EXPECT_EQ(referenceCheckSum(plain), 0);
    EXPECT_EQ(referenceCheckSum(totals), 0);
  }
}

TEST(PacketLayouts, GpsPacketsCarryCharactersAndTime) {
  const Bytes p = gpsPacket(0x11223344, "$GPGGA,1");
  EXPECT_EQ(readU32(p.data(), 8), 0x11223344u);
  EXPECT_EQ(p[12] | p[13] | p[14], 0);
  EXPECT_EQ(p[15], 8);
  EXPECT_EQ(std::string(p.begin() + 16, p.end()), "$GPGGA,1");

  // Byte 15 claims 200 characters while the packet ends after two, at 16 + 2 = 18 bytes.
  const Bytes overclaim = gpsPacket(1, "ab", {}, 200);
  EXPECT_EQ(overclaim[15], 200);
  EXPECT_EQ(overclaim.size(), 18u);

  const std::string stream(500, 'x');
  // The requested 1000 characters per packet are cut to 255 - 16 = 239, so 500 characters go out
  // as 239, 239 and 22.
  const std::vector<Bytes> parts = gpsPackets(7, stream, 1000);
  ASSERT_EQ(parts.size(), 3u);  // at most 239 characters fit in one packet
  std::string joined;
  for (const Bytes& part : parts) {
    EXPECT_EQ(readU32(part.data(), 8), 7u);
    EXPECT_LE(part.size(), 255u);
    EXPECT_EQ(referenceCheckSum(part), 0);
    joined.append(part.begin() + 16, part.end());
  }
  EXPECT_EQ(joined, stream);
  EXPECT_EQ(gpsPackets(7, "abcdefg", 3).size(), 3u);
}

TEST(DamageBytes, NoiseIsDeterministicAndCanAvoidSync) {
  const Bytes a = noiseBytes(5000, 9);
  EXPECT_EQ(a, noiseBytes(5000, 9));
  EXPECT_NE(a, noiseBytes(5000, 10));
  // By default the noise leaves out the sync byte, so that no packet can seem to start inside it.
  EXPECT_EQ(std::count(a.begin(), a.end(), kSyncByte), 0);
  const Bytes withSync = noiseBytes(5000, 9, false);
  EXPECT_GT(std::count(withSync.begin(), withSync.end(), kSyncByte), 0);
}

}  // namespace
}  // namespace pelto::sim
