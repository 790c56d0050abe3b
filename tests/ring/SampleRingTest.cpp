// The sample ring end to end through the sample decoders: dead-reckoning placement, the
// geology windows, the final flush and the overflow of a ring that a window or a GPS wait
// fills beyond its 4000 records.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "decode/EmEngine.h"
#include "support/EngineOutputs.h"
#include "recording/PacketBuilder.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

using test::windowWith;

// Drives one engine packet by packet and reads back its ring and its CSV text. The member order
// matters: `files` refers to the engine and both sinks, so it is declared last and destroyed
// first.
class RingFixture : public ::testing::Test {
protected:
  Settings settings;
  std::unique_ptr<EmEngine> engine;
  // Samples per line number, handed to the decoder with each packet. A test sets the entry of a
  // line before sending that line's samples.
  LineLengthTable lines{};
  io::MemorySink csv, gps;
  std::unique_ptr<test::EngineOutputs> files;

  void SetUp() override { settings.UI_CommentSymbol = kInfoNone; }

  // Creates the engine once the settings are final.
  EmEngine& start(bool gpsSurvey, std::int32_t geologySeconds = 0) {
    // The options go into `settings` and again into the engine's own fields, so a new option that
    // the engine mirrors has to be set in both places.
    settings.UI_GPSSurvey = gpsSurvey;
    settings.UI_ExportAll = true;
    settings.OutputInversion = false;
    settings.FilterGeology = geologySeconds != 0;
    settings.GeologyFilterSize = geologySeconds;
    engine = std::make_unique<EmEngine>(settings);
    engine->GPSSurvey = gpsSurvey;
    engine->ExportAll = true;
    engine->StarBlankGPS = true;
    engine->OutputInversion = false;
    engine->OutputConductivity = false;
    engine->FilterGeology = settings.FilterGeology;
    // Half the window in ticks of 0.1 ms, halved as an integer first: 20 s gives 10 * 10000 =
    // 100000, and 1 s gives 0.
    engine->GeologyFilterSize = (geologySeconds / 2) * 10000;
    engine->clearEngine();
    engine->num_frequencies = 1;
    // The outputs read the engine's options at their first use, so every option has to be in place
    // before the first packet is sent.
    files = std::make_unique<test::EngineOutputs>(*engine, csv, gps);
    return *engine;
  }

  // Sends one sample through the plain layout, with the same reading for both components. The
  // temporary window lives until the call returns.
  void plain(std::uint32_t time, std::uint8_t line, float reading = 1.0f) {
    engine->EMPacket(
        windowWith(sim::samplePacket({.time = time, .line = line, .readings = {{reading, reading}}})).data(),
        files->outputs(), lines);
  }
  // The same kind of sample through the totals decoder, with fixed readings because its callers
  // check positions only.
  void totals(std::uint32_t time, std::uint8_t line) {
    engine->NewTacPacket(windowWith(sim::totalsSamplePacket({.time = time, .line = line, .readings = {{1, 1}}})).data(),
                         files->outputs(), lines);
  }
  // `ListEnd` is the slot after the last record. Adding `kRingSize - 1` steps back without going
  // negative: 0 becomes 3999. The slot stays readable after its row has been written.
  const NEMStreamStructure& newest() const {
    return (*engine->EMStream)[static_cast<std::size_t>((engine->ListEnd + kRingSize - 1) % kRingSize)];
  }
  // Ends the run: the rollup flag makes the output pass release records whose window is still
  // incomplete. The flag stays set afterwards.
  void flush() {
    engine->FilterGeologyRollup = true;
    engine->OutputEMPackets(files->rows());
  }
  // The time column (ms) of every row written, in order (compact layout).
  std::vector<double> writtenTimes() const {
    std::vector<double> times;
    std::istringstream rows(csv.text());
    for (std::string row; std::getline(rows, row);) {
      std::istringstream fields(row);
      std::string field;
      // Leaves the ninth field in `field`. A row whose ninth field is not a number makes `stod`
      // throw and fails the test.
      for (int i = 0; i < 9 && std::getline(fields, field, ','); ++i) {
      }
      times.push_back(std::stod(field));
    }
    return times;
  }
};

struct GridCase {
  // In the cases below, corners 1 and 3 turn x negative, and corners 2 and 3 turn y positive.
  std::int32_t corner;
  bool horizontal;
  bool bidirectional;
  // Selects the decoder, and with it the step: 11 samples over length 10 are 10 / 10 apart in the
  // plain layout but 10 / 11 in the totals layout, so sample 10 ends at 100 / 11.
  bool totalsLayout;
  int line;    // 0: first line (number 1), 1: second line (number 2)
  int sample;  // 0..10
  double x, y;
};

TEST_F(RingFixture, DeadReckoningPlacesSamplesOnTheGrid) {
  // Two lines of 11 samples, line length 10, spacing 2.
  const GridCase cases[] = {
      {0, true, true, false, 0, 0, 0.0, 0.0},        {0, true, true, false, 0, 10, 10.0, 0.0},
      {0, true, true, false, 0, 4, 4.0, 0.0},        {0, true, true, false, 1, 0, 10.0, -2.0},
      {0, true, true, false, 1, 10, 0.0, -2.0},      {0, true, true, true, 0, 10, 100.0 / 11.0, 0.0},
      {0, true, true, true, 0, 1, 10.0 / 11.0, 0.0}, {0, true, false, false, 0, 0, 10.0, 0.0},
      {0, true, false, false, 1, 10, 0.0, -2.0},     {0, true, false, false, 1, 0, 10.0, -2.0},
      {1, true, true, false, 1, 3, -7.0, -2.0},      {2, true, true, false, 1, 3, 7.0, 2.0},
      {3, true, true, false, 1, 3, -7.0, 2.0},       {3, false, true, false, 0, 0, 0.0, 0.0},
      {3, false, true, false, 0, 10, 0.0, 10.0},     {3, false, true, false, 1, 0, -1.0, 10.0},
      {3, false, true, false, 1, 10, -1.0, 0.0},     {0, false, true, false, 1, 2, 1.0, -8.0},
      {1, false, true, false, 1, 2, -1.0, -8.0},     {2, false, true, false, 1, 2, 1.0, 8.0},
  };
  // A bidirectional second line runs back: for corner 1, sample 3 lies at -(10 - 3) = -7. The line
  // geometry is set before `start`, which builds a fresh engine from the settings for each case.
  for (const GridCase& c : cases) {
    settings.LineData.LineLength = 10.0;
    settings.LineData.LineSpacing = 2.0;
    settings.LineData.StartCorner = c.corner;
    settings.LineData.Horizontal = c.horizontal ? 1 : 0;
    settings.LineData.Bidirectional = c.bidirectional ? 1 : 0;
    start(false);
    lines = {};
    lines[1] = 11;
    lines[2] = 11;
    engine->FirstLine = 1;
    double x = 0.0, y = 0.0;
    for (int line = 0; line <= c.line; ++line) {
      for (int k = 0; k < 11; ++k) {
        // Time keeps rising across the line change: the first sample of the second line gets 1000
        // + 100 * 11 = 2100.
        const auto time = static_cast<std::uint32_t>(1000 + 100 * (11 * line + k));
        if (c.totalsLayout)
          totals(time, static_cast<std::uint8_t>(line + 1));
        else
          plain(time, static_cast<std::uint8_t>(line + 1));
        // The position has to be taken now, while the wanted sample is still the newest record.
        if (line == c.line && k == c.sample) {
          x = newest().X;
          y = newest().Y;
        }
      }
    }
    EXPECT_NEAR(x, c.x, 1e-12) << "corner " << c.corner << " line " << c.line << " sample " << c.sample;
    EXPECT_NEAR(y, c.y, 1e-12) << "corner " << c.corner << " line " << c.line << " sample " << c.sample;
  }
}

TEST_F(RingFixture, DeadReckoningEdgeCases) {
  settings.LineData.XStart = 100.0;
  settings.LineData.YStart = -50.0;
  start(false);
  lines[1] = 1;
  lines[250 % kLineCount] = 0;
  engine->FirstLine = 1;
  plain(10, 1);  // a line of one sample sits at its start (and the start point is added)
  EXPECT_EQ(newest().X, 100.0);
  EXPECT_EQ(newest().Y, -50.0);
  // Read before the next packet, because the line change resets the depth.
  const std::uint32_t depth = engine->LineDepth;
  plain(20, 250);  // no line counter: no position, depth unchanged (and reset by the line change)
  EXPECT_EQ(newest().X, 0.0);
  EXPECT_EQ(newest().Y, 0.0);
  EXPECT_EQ(engine->LineDepth, 0u);
  EXPECT_EQ(depth, 1u);
  EXPECT_EQ(engine->cur_entries, 2);  // both released at once
}

TEST_F(RingFixture, IndexArithmeticWrapsAround) {
  EmEngine& e = start(false);
  EXPECT_EQ(e.ListSize(10, 15), 5);
  // Past the end of the ring the count wraps: 5 - 3990 + 4000 = 15.
  EXPECT_EQ(e.ListSize(3990, 5), 15);
  (*e.EMStream)[3999].mdTime = 500;
  (*e.EMStream)[0].mdTime = 200;
  // First time minus second, with slot -1 meaning slot 3999: 500 - 200 = 300.
  EXPECT_EQ(e.ListTimeSeparation(-1, 0), 300);
  EXPECT_EQ(e.ListTimeSeparation(0, -1), -300);
  (*e.EMStream)[1].mdTime = 5;
  (*e.EMStream)[2].mdTime = 0xFFFFFFF0u;
  EXPECT_EQ(e.ListTimeSeparation(1, 2), 21);  // 32-bit wrap: later by 21 ticks
}

TEST_F(RingFixture, FilterOffWritesEachSampleAtOnce) {
  start(false);
  lines[1] = 3;
  engine->FirstLine = 1;
  for (std::uint32_t k = 0; k < 3; ++k) {
    plain(100 * k, 1);
    // `cur_entries` counts rows written, not records held, so it grows with each packet here.
    EXPECT_EQ(engine->cur_entries, static_cast<std::int32_t>(k + 1));
  }
  EXPECT_EQ(engine->ListStart, engine->ListEnd);
}

TEST_F(RingFixture, TwentySecondWindowWritesARecordTenSecondsLater) {
  start(false, 20);
  ASSERT_EQ(engine->GeologyFilterSize, 100000);
  lines[1] = 100;
  engine->FirstLine = 1;
  for (std::uint32_t s = 0; s < 10; ++s) plain(s * 10000, 1);
  EXPECT_EQ(engine->cur_entries, 0);
  // One tick short of the 100000 that the first record waits for.
  plain(99999, 1);
  EXPECT_EQ(engine->cur_entries, 0);
  plain(100000, 1);  // the first sample 10 s after the first one releases it
  EXPECT_EQ(engine->cur_entries, 1);
  flush();
  // Ten samples in the loop and two after it; the flush writes the eleven still held.
  EXPECT_EQ(engine->cur_entries, 12);
  EXPECT_EQ(writtenTimes().size(), 12u);
}

TEST_F(RingFixture, ShortWindowLeavesOnlyTheWrittenRecordInTheLists) {
  // The filter is on, but half of 1 s rounds down to 0. A record left behind in the median lists
  // would shift the next median, and 9 would no longer come out as 0.
  start(false, 1);  // W = 0
  lines[1] = 4;
  engine->FirstLine = 1;
  const float readings[] = {5.0f, 9.0f, -3.0f, 7.0f};
  std::uint32_t t = 0;
  for (float v : readings) plain(t += 1000, 1, v);
  EXPECT_EQ(engine->cur_entries, 4);
  // Every filtered reading is the record minus itself.
  std::istringstream rows(csv.text());
  for (std::string row; std::getline(rows, row);)
    EXPECT_NE(row.find(",0.00000E+000,0.00000E+000,"), std::string::npos) << row;
}

TEST_F(RingFixture, TimeGoingBackwardsHoldsOlderRecordsUntilTheEnd) {
  start(false, 20);
  lines[1] = 100;
  engine->FirstLine = 1;
  // These span only 40000 ticks, and after the jump the difference to the first record is negative
  // (20000 - 100000), so no record reaches the 100000 needed for release.
  for (std::uint32_t s = 0; s < 5; ++s) plain(100000 + s * 10000, 1);
  for (std::uint32_t s = 0; s < 5; ++s) plain(20000 + s * 10000, 1);  // the clock jumped back
  EXPECT_EQ(engine->cur_entries, 0);
  flush();
  const std::vector<double> times = writtenTimes();
  ASSERT_EQ(times.size(), 10u);
  EXPECT_EQ(times.front(), 10000.0);
  EXPECT_EQ(times[5], 2000.0);  // slot order, not time order
}

TEST_F(RingFixture, LongWindowOverflowWritesEverySampleOnceInOrder) {
  start(false, 2000);  // 1000 s on each side: far more than 4000 samples fall inside
  lines[1] = 10000;
  engine->FirstLine = 1;
  // The last sample comes 9999000 ticks after the first, short of the 10000000 on each side, so
  // before the flush only a full ring can force rows out.
  for (std::uint32_t k = 0; k < 10000; ++k) plain(1000 * k, 1);
  flush();
  const std::vector<double> times = writtenTimes();
  ASSERT_EQ(times.size(), 10000u);
  for (std::size_t k = 0; k < times.size(); ++k) ASSERT_EQ(times[k], 100.0 * static_cast<double>(k)) << k;
}

TEST_F(RingFixture, GpsWaitOverflowWritesEverySampleOnceInOrder) {
  start(true);
  engine->prior.mdTime = 0;
  engine->GPSSynced = 0;  // tied to a fix: samples wait for the next one
  // No GPS packet follows, so the wait never ends by itself. With 9000 samples and 4000 slots, at
  // least 5000 rows must be out before the flush.
  for (std::uint32_t k = 0; k < 9000; ++k) plain(5 + k, 1);
  EXPECT_GT(engine->cur_entries, 4000);  // released early instead of overwritten
  flush();
  const std::vector<double> times = writtenTimes();
  ASSERT_EQ(times.size(), 9000u);
  for (std::size_t k = 0; k < times.size(); ++k) ASSERT_EQ(times[k], (5.0 + static_cast<double>(k)) / 10.0) << k;
}

}  // namespace
}  // namespace pelto
