// Packet framing, checksum and the pass-1 dispatcher.

#include <gtest/gtest.h>

#include "decode/EmEngine.h"
#include "support/EngineOutputs.h"
#include "recording/PacketBuilder.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

using sim::Bytes;
using sim::ChecksumMode;

using test::windowWith;

// Feeds single packets to the pass-1 dispatcher. The engine, the sentence buffer and the line
// table persist between calls, so a test can build up a sequence and then look at the totals.
class Pass1 : public ::testing::Test {
protected:
  Settings settings;
  // Members are initialised in the order they are declared, so settings has to stay above the
  // engine that is built from it.
  EmEngine engine{settings};
  SentenceBuffer sentence{};
  LineLengthTable lines{};
  CGPS utm;

  // Returns how far to step: the packet's length when it was accepted, 0 when the window doesn't
  // start with a valid packet.
  std::int32_t dispatch(const Bytes& bytes) { return engine.PreRunPacket(windowWith(bytes), sentence, lines, utm); }
};

TEST(CheckSum, AcceptsZeroWordValidSumAndRejectsWrongSum) {
  Bytes none = sim::unknownPacket(0x07, 9, {.checksum = ChecksumMode::None});
  Bytes valid = sim::unknownPacket(0x07, 9, {.checksum = ChecksumMode::Valid});
  Bytes wrong = sim::unknownPacket(0x07, 9, {.checksum = ChecksumMode::Wrong});
  // 0 means accepted and anything else is a mismatch, the reverse of a boolean test.
  EXPECT_EQ(CheckSum(none.data()), 0);
  EXPECT_EQ(CheckSum(valid.data()), 0);
  EXPECT_NE(CheckSum(wrong.data()), 0);

  // A zero checksum word is accepted whatever the contents.
  none[10] ^= 0xFF;
  EXPECT_EQ(CheckSum(none.data()), 0);
  // With a valid word, any covered change is caught.
  valid[10] ^= 0x01;
  EXPECT_NE(CheckSum(valid.data()), 0);
}

TEST(CheckSum, OddLengthLeavesLastByteUncovered) {
  // Eight header bytes and five of payload make 13, which holds six whole two-byte words. Bytes 0
  // to 11 are covered and byte 12 is not, so the same change is caught in one and passes in the
  // other.
  Bytes packet = sim::unknownPacket(0x07, 5);  // length 13
  ASSERT_EQ(packet[1], 13);
  ASSERT_EQ(CheckSum(packet.data()), 0);
  packet[12] ^= 0x5A;
  EXPECT_EQ(CheckSum(packet.data()), 0);
  packet[11] ^= 0x5A;
  EXPECT_NE(CheckSum(packet.data()), 0);
}

TEST(ShiftBuffer, MovesTailToFrontAndIgnoresFullWidth) {
  PacketWindow w{};
  // Each byte holds its own index, so a value shows where it came from: after a shift by 10,
  // position 245 holds 255, the last byte moved.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint8_t>(i);
  shiftBuffer(w, 256);
  EXPECT_EQ(w[0], 0);
  shiftBuffer(w, 10);
  EXPECT_EQ(w[0], 10);
  EXPECT_EQ(w[245], 255);
  EXPECT_EQ(w[246], 246);  // the tail keeps its old bytes until the next refill
}

TEST_F(Pass1, NonSyncByteYieldsZeroWithoutStateChange) {
  Bytes packet = sim::samplePacket({.time = 5, .line = 3, .readings = {{1, 2}}});
  // The rest of the packet is a valid sample, so the sync byte alone must cause the refusal. No
  // error is counted yet; that waits for the next valid packet.
  packet[0] = 0x48;
  EXPECT_EQ(dispatch(packet), 0);
  EXPECT_EQ(engine.PreSampleCount, 0u);
  EXPECT_EQ(engine.errorCount, 0);
}

TEST_F(Pass1, WrongChecksumIsRejectedAndDamageIsCountedOnNextValidPacket) {
  EXPECT_EQ(dispatch(sim::headerOnlyPacket(0x14, {.checksum = ChecksumMode::Wrong})), 0);
  // The dispatcher doesn't step through the recording itself, so the test sets the bytes skipped.
  // The next valid packet turns them into one error, however many there were, and resets the
  // count.
  engine.skippedBytes = 3;
  EXPECT_EQ(dispatch(sim::headerOnlyPacket(0x14)), 8);
  EXPECT_EQ(engine.errorCount, 1);
  EXPECT_EQ(engine.skippedBytes, 0);
}

TEST_F(Pass1, CountsSamplesPerLineAndKeepsLineForZeroFrequencySample) {
  dispatch(sim::samplePacket({.time = 100, .line = 4, .readings = {{1, 2}, {3, 4}}}));
  dispatch(sim::totalsSamplePacket({.time = 200, .line = 4, .readings = {{1, 2}}}));
  dispatch(sim::samplePacket({.time = 300, .line = 9, .readings = {}, .count = 0}));
  dispatch(sim::samplePacket({.time = 400, .line = 250, .readings = {{1, 2}, {3, 4}, {5, 6}}}));
  dispatch(sim::samplePacket({.time = 500, .line = 6, .readings = {{1, 2}}, .count = 26}));

  EXPECT_EQ(engine.PreSampleCount, 5u);
  EXPECT_EQ(lines[4], 3u);  // the F = 0 sample stays on line 4
  EXPECT_EQ(lines[9], 0u);
  EXPECT_EQ(lines[6], 1u);  // more than 25 frequencies still count in pass 1
  EXPECT_EQ(engine.CurLine, 6u);
  EXPECT_EQ(engine.num_frequencies, 26);
  EXPECT_EQ(engine.first_mdtime, 100u);
  EXPECT_EQ(engine.last_mdtime, 500u);
  EXPECT_EQ(engine.LastTime, 500u);
}

// Both values differ from the engine's initial zeros, so decoding either packet in this pass would
// show.
TEST_F(Pass1, LineAndMarkPacketsChangeNothing) {
  dispatch(sim::linePacket(17));
  dispatch(sim::fiducialPacket(-4));
  EXPECT_EQ(engine.CurLine, 0u);
  EXPECT_EQ(engine.Mark, 0);
}

TEST_F(Pass1, GpsPacketsAreCounted) {
  // Two pieces of a sentence count as two: packets are counted, not complete sentences.
  dispatch(sim::gpsPacket(10, "$GPGGA"));
  dispatch(sim::gpsPacket(20, ",123"));
  EXPECT_EQ(engine.GPSSamples, 2);
}

TEST(Pass2, FrequencyAndInformationPacketsAreNotDecodedAgain) {
  Settings settings;
  EmEngine engine{settings};
  SentenceBuffer sentence{};
  LineLengthTable lines{};
  CGPS utm;
  io::MemorySink csv, gps;
  test::EngineOutputs files{engine, csv, gps};
  engine.FindPacket(windowWith(sim::frequencyPacket({.harmonics = {100, 200}})), sentence, lines, files.outputs(), utm);
  engine.FindPacket(windowWith(sim::infoPacket({"SN", "DEV", "FW"})), sentence, lines, files.outputs(), utm);
  // A new engine went straight to pass 2, so these fields keep their initial values. Frequencies
  // and instrument details have to be collected in pass 1, before FindPacket is used.
  EXPECT_EQ(engine.FreqDescriptor.NumFreq, 0);
  EXPECT_FALSE(engine.ConsoleInfo);
}

TEST(EngineState, FreshEngineAndClear) {
  Settings settings;
  EmEngine engine{settings};
  EXPECT_EQ(engine.GPSSynced, -1);
  EXPECT_EQ(engine.priorLine, -1);
  EXPECT_EQ(engine.SampleCount, 1u);
  EXPECT_EQ(engine.GeologyFilterSize, 1800);
  EXPECT_EQ(engine.FreqDescriptor.NumFreq, 0);
  EXPECT_EQ(engine.PPMR_top[0], kNoRecord);
  for (const NEMStreamStructure& r : *engine.EMStream) {
    // ASSERT stops at the first bad record, so a broken initialisation doesn't print a failure for
    // each one.
    ASSERT_EQ(r.mdTime, 0u);
    ASSERT_EQ(r.NumFreq, 0);
    ASSERT_EQ(r.InPhase[24], 0.0f);
  }

  engine.num_frequencies = 4;
  engine.FirstLine = 3;
  engine.ListEnd = 17;
  engine.errorCount = 5;
  engine.SampleCount = 9;
  engine.latest.mdTime = 77;
  engine.prior.mdTime = 66;
  // This is a partial reset: counters return to their starting values, SampleCount to 1 and not 0,
  // while the frequency count, FirstLine and ListEnd survive. Code that needs those cleared as
  // well must not rely on it.
  engine.clearEngine();
  EXPECT_EQ(engine.num_frequencies, 4);
  EXPECT_EQ(engine.FirstLine, 3u);
  EXPECT_EQ(engine.ListEnd, 17);
  EXPECT_EQ(engine.errorCount, 0);
  EXPECT_EQ(engine.SampleCount, 1u);
  EXPECT_EQ(engine.prior.mdTime, 77u);  // the fix cycle copies the newest fix
}

}  // namespace
}  // namespace pelto
