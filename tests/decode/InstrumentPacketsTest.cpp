// Instrument information, frequency tables, sample records and the sentence number readers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/EmEngine.h"
#include "support/EngineOutputs.h"
#include "records/InstrumentTime.h"
#include "decode/NumberReaders.h"
#include "recording/PacketBuilder.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

using sim::Bytes;

using test::windowWith;

// Packets made by the recording builders go straight into the engine's handlers, and the checks
// read the public state each handler leaves behind. Several tests send a second or third packet to
// the same engine, so the order of calls matters: the later packet shows which old values are
// replaced, cleared or kept. The sample tests share a fixture that sends both sample layouts into
// one ring. The last tests call the time and number helpers directly, without an engine.
TEST(InfoPacket, TextFieldsEndAtZeroOrAtTheirWidth) {
  Settings settings;
  EmEngine engine{settings};
  engine.consolePacket(windowWith(sim::infoPacket({"ABCDEFGHIJKL", "PELTO2", std::string(24, 'f')})).data());
  EXPECT_EQ(engine.DSPCOM_Serial, "ABCDEFGHIJKL");
  EXPECT_EQ(engine.DSPCOM_DevName, "PELTO2");
  EXPECT_EQ(engine.DSPCOM_FWVersion, std::string(24, 'f'));
  EXPECT_TRUE(engine.ConsoleInfo);

  // The same engine is used again, so the empty serial must overwrite the twelve letters stored
  // before.
  engine.consolePacket(windowWith(sim::infoPacket({"", "X", "1.0"})).data());
  EXPECT_EQ(engine.DSPCOM_Serial, "");
  EXPECT_EQ(engine.DSPCOM_DevName, "X");
  EXPECT_TRUE(engine.ConsoleInfo);
}

TEST(FrequencyTable, CurrentLayoutStoresAndRejectsAbove25) {
  Settings settings;
  EmEngine engine{settings};
  engine.freqPacket(
      windowWith(sim::frequencyPacket({.baseFrequency = 15, .harmonics = {100, 2000, 7}, .steppingMode = 1})).data());
  // A reference, so the checks after each later packet see the current table.
  const FrequencyStructure& d = engine.FreqDescriptor;
  EXPECT_EQ(d.NumFreq, 3);
  EXPECT_EQ(d.BaseFreq, 15);
  EXPECT_EQ(d.SteppingMode, 1);
  EXPECT_EQ(d.Harmonics[1], 2000);

  // One more than the limit of 25. The different base frequency would reveal a packet stored in
  // part.
  std::vector<std::uint16_t> many(26, 9);
  engine.freqPacket(windowWith(sim::frequencyPacket({.baseFrequency = 30, .harmonics = many})).data());
  EXPECT_EQ(d.NumFreq, 3);
  EXPECT_EQ(d.BaseFreq, 15);

  engine.freqPacket(windowWith(sim::frequencyPacket({.baseFrequency = 20, .harmonics = {}})).data());
  EXPECT_EQ(d.NumFreq, 0);
  EXPECT_EQ(d.Harmonics[0], 100);  // entries beyond the count keep their values
}

TEST(FrequencyTable, LegacyLayoutCopiesItsEntriesOnly) {
  Settings settings;
  EmEngine engine{settings};
  // Leaves a third harmonic of 3 and stepping mode 1 behind, so the legacy packet shows what it
  // keeps and what it resets.
  engine.freqPacket(windowWith(sim::frequencyPacket({.harmonics = {1, 2, 3}, .steppingMode = 1})).data());
  engine.freqPacketDepricated(
      windowWith(sim::legacyFrequencyPacket({.baseFrequency = 40, .harmonics = {50, 60}, .count = 3})).data());
  const FrequencyStructure& d = engine.FreqDescriptor;
  EXPECT_EQ(d.NumFreq, 3);
  EXPECT_EQ(d.NumEntries, 2);
  EXPECT_EQ(d.BaseFreq, 40);
  EXPECT_EQ(d.SteppingMode, 0);
  EXPECT_EQ(d.Harmonics[0], 50);
  EXPECT_EQ(d.Harmonics[1], 60);
  EXPECT_EQ(d.Harmonics[2], 3);

  // More than 25 frequencies or entries: ignored whole.
  engine.freqPacketDepricated(windowWith(sim::legacyFrequencyPacket({.harmonics = {1}, .count = 26})).data());
  // The count of 2 is acceptable here, so only the 26 entries can cause the rejection.
  engine.freqPacketDepricated(
      windowWith(sim::legacyFrequencyPacket({.harmonics = {1}, .count = 2, .entries = 26})).data());
  EXPECT_EQ(d.NumFreq, 3);
  EXPECT_EQ(d.NumEntries, 2);
}

// Members are built in the order declared: the engine needs the settings, the output files need
// the engine and sinks, and the pass outputs come from those files.
class SampleStore : public ::testing::Test {
protected:
  Settings settings;
  EmEngine engine{settings};
  LineLengthTable lines{};
  io::MemorySink csv, gps, debug;
  test::EngineOutputs files{engine, csv, gps};
  PassOutputs out = files.outputs(&debug);

  std::int8_t plain(const sim::EmSample& s) {
    return engine.EMPacket(windowWith(sim::samplePacket(s)).data(), out, lines);
  }
  // Uses the same engine and line lengths as the plain layout, so samples of both kinds follow
  // each other in one ring.
  std::int8_t totals(const sim::EmSample& s) {
    return engine.NewTacPacket(windowWith(sim::totalsSamplePacket(s, {.checksum = sim::ChecksumMode::None})).data(),
                               out, lines);
  }
};

TEST_F(SampleStore, CopiesFieldsAndClearsUnusedFrequencies) {
  // Fills readings 2 to 4 of the slot, which the two-reading sample must then set to zero.
  std::vector<sim::Reading> five(5, {7.0f, 8.0f});
  ASSERT_EQ(plain({.time = 10, .aux = 3, .powerLine = 1.5f, .status = 9, .line = 2, .readings = five}), 5);
  // Rewinding the ring makes the next sample land in slot 0 again.
  engine.ListEnd = 0;
  ASSERT_EQ(totals({.time = 20,
                    .line = 2,
                    .readings = {{1.0f, -2.0f}, {3.0f, 4.0f}},
                    .conductivity = 0.25f,
                    .susceptibility = -0.5f}),
            2);
  const NEMStreamStructure& r = (*engine.EMStream)[0];
  EXPECT_EQ(r.mdTime, 20u);
  EXPECT_EQ(r.NumFreq, 2);
  EXPECT_EQ(r.Quad[0], -2.0f);
  EXPECT_EQ(r.InPhase[2], 0.0f);
  EXPECT_EQ(r.Quad[4], 0.0f);
  EXPECT_EQ(r.ECondTotal, 0.25f);
  EXPECT_EQ(r.MSuscTotal, -0.5f);
  EXPECT_EQ(engine.ListEnd, 1);
  EXPECT_EQ(engine.CurLine, 2u);

  // A plain sample in the same slot has no totals, not the previous sample's.
  engine.ListEnd = 0;
  ASSERT_EQ(plain({.time = 30, .line = 2, .readings = five}), 5);
  EXPECT_EQ(r.ECondTotal, 0.0f);
  EXPECT_EQ(r.MSuscTotal, 0.0f);
}

TEST_F(SampleStore, RejectedSamplesDoNotMoveTheRing) {
  // A count of 26 returns 25 yet stores nothing, so the ring position and current line show the
  // rejection, not the return value.
  EXPECT_EQ(plain({.time = 1, .line = 5, .readings = {{1, 1}}, .count = 26}), 25);
  EXPECT_EQ(totals({.time = 1, .line = 5, .readings = {}, .count = 0}), 0);
  EXPECT_EQ(engine.ListEnd, 0);
  EXPECT_EQ(engine.CurLine, 0u);
  EXPECT_EQ(plain({.time = 2, .line = 5, .readings = {{1, 1}}}), 1);
  EXPECT_EQ(engine.ListEnd, 1);
  EXPECT_EQ((*engine.EMStream)[0].mdTime, 2u);
}

TEST_F(SampleStore, PlaceholderTimeIsReplacedOnlyInTotalsLayout) {
  // The fixture has already built the engine, so its own flag is set too.
  settings.Packet_Debug = true;
  engine.Packet_Debug = true;
  plain({.time = 606457557, .readings = {{1, 1}}});
  totals({.time = 606457557, .readings = {{1, 1}}});
  EXPECT_EQ((*engine.EMStream)[0].mdTime, 606457557u);
  EXPECT_EQ((*engine.EMStream)[1].mdTime, 123456u);
  // Only the totals sample writes a debug line. Its replaced time of 123456 ticks prints as
  // 12345.6 ms and as 12 seconds past midnight.
  EXPECT_EQ(debug.text(), "* { 47 28  0 50  0  0  0  0  }  40:DSPCOM_NEM_TAC_DATA:       12345.6,      12.0000\r\n");
}

TEST_F(SampleStore, SynchronisationIsLostBeyondTenSecondsOfThePriorFix) {
  // Ticks are 0.1 ms: the first sample is 3 s after this fix and keeps the state, the second is 12
  // s after it and loses it.
  engine.prior.mdTime = 1'000'000;
  engine.GPSSynced = 0;
  plain({.time = 1'030'000, .readings = {{1, 1}}});
  EXPECT_EQ(engine.GPSSynced, 0);
  plain({.time = 1'120'000, .readings = {{1, 1}}});
  EXPECT_EQ(engine.GPSSynced, -1);

  // One tick from the fix, so distance in time cannot be the cause; without a GPS survey the state
  // still drops to -1.
  engine.GPSSynced = 4;
  engine.GPSSurvey = false;
  plain({.time = 1'000'001, .readings = {{1, 1}}});
  EXPECT_EQ(engine.GPSSynced, -1);
}

TEST(InstrumentTime, TimeOfDayAndTenSecondTest) {
  EXPECT_EQ(toTime(0), 0u);
  // 12345 whole seconds are 3 h 25 min 45 s, written as the digits 032545.
  EXPECT_EQ(toTime(123456789), 32545u);
  EXPECT_EQ(toTime(24u * 3600u * 10000u + 10000u), 1u);  // wraps at midnight
  // Exactly 100000 ticks is still within the limit; 100001 is beyond it, whichever time comes
  // first.
  EXPECT_FALSE(mdTimeCompare(5, 100005));
  EXPECT_TRUE(mdTimeCompare(100006, 5));
}

struct ReaderCase {
  const char* text;
  double value;
  int advance;
};

TEST(NumberReaders, StrToDouble) {
  // The minus sign is dropped, and a second point starts the tenths again: 1 + 0.2 + 0.3 gives
  // 1.5. The advance includes the comma, so the N stays unread.
  const ReaderCase cases[] = {
      {"123.45,", 123.45, 7}, {"-12.5,", 12.5, 6}, {",", 0.0, 1}, {"1.2.3,", 1.5, 6}, {"4916.45,N", 4916.45, 8},
  };
  for (const ReaderCase& c : cases) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(c.text);
    int position = 0;
    EXPECT_DOUBLE_EQ(strToDouble(text, static_cast<int>(std::strlen(c.text)), position), c.value) << c.text;
    EXPECT_EQ(position, c.advance) << c.text;
  }
}

TEST(NumberReaders, StrToNumAndStrToHex) {
  const auto* text = reinterpret_cast<const std::uint8_t*>("08,-3,4F4f-5");
  int position = 0;
  EXPECT_EQ(strToNum(text, 12, position), 8);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(strToNum(text, 12, position), 3);
  EXPECT_EQ(position, 6);
  // Reads two digits and leaves the position alone, unlike strToNum, so the caller must move on
  // itself.
  EXPECT_EQ(strToHex(text, 12, position), 0x4F);
  EXPECT_EQ(position, 6);
  position = 8;
  EXPECT_EQ(strToHex(text, 12, position), 64);  // lower-case letters count as 0
  position = 10;
  // The minus counts as a zero high digit, which leaves 5.
  EXPECT_EQ(strToHex(text, 12, position), 5);
}

TEST(NumberReaders, StopAtTheBufferEnd) {
  const auto* text = reinterpret_cast<const std::uint8_t*>("12345");
  int position = 0;
  // The length of 3 hides the last two digits, and with no comma to pass the position stops at the
  // length.
  EXPECT_EQ(strToNum(text, 3, position), 123);
  EXPECT_EQ(position, 3);
  position = 2;
  // The 3 is the high digit; the low one lies beyond the length and counts as 0, giving 48.
  EXPECT_EQ(strToHex(text, 3, position), 3 * 16);
}

}  // namespace
}  // namespace pelto
