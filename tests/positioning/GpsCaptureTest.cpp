// GPS sentence capture: assembly across packets, the GGA test and its checksum, the
// positional parse, the GPS file rows, and the first pass's zone and start time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/EmEngine.h"
#include "support/EngineOutputs.h"
#include "io/TextSink.h"
#include "recording/Nmea.h"
#include "recording/PacketBuilder.h"

namespace pelto {
namespace {

using sim::NmeaChecksum;

// The packet at the start of the 256-byte window, followed by the stream bytes after it.
PacketWindow windowWith(const sim::Bytes& packet, std::string_view following = {}) {
  // Zero-filled, so window bytes past the packet and the following stream read as 0. Both copies
  // stop at the window's size, and whatever does not fit is dropped.
  PacketWindow w{};
  const std::size_t n = std::min(packet.size(), w.size());
  std::copy_n(packet.begin(), n, w.begin());
  for (std::size_t i = 0; i < following.size() && n + i < w.size(); ++i)
    w[n + i] = static_cast<std::uint8_t>(following[i]);
  return w;
}

// "$body*HH" without a line end.
std::string sentence(std::string_view body, NmeaChecksum checksum = NmeaChecksum::Correct) {
  return sim::nmeaSentence(body, {.checksum = checksum, .lineEnd = false});
}

// "$GPGGA,<utc>,6015.0000,N,02503.0000,E,<quality>,08,0.9,12.5,M,18.3,M,," with its checksum.
std::string gga(std::string_view utc, int quality = 1, std::string_view latitude = "6015.0000",
                std::string_view longitude = "02503.0000") {
  // The default position is 60 + 15/60 = 60.25 N and 25 + 3/60 = 25.05 E, which the zone 35 check
  // of the first pass relies on.
  return sentence("GPGGA," + std::string(utc) + "," + std::string(latitude) + ",N," + std::string(longitude) + ",E," +
                  std::to_string(quality) + ",08,0.9,12.5,M,18.3,M,,");
}

// Both passes work on the same engine, buffer and converter. What one packet leaves in the buffer
// is continued by the next call, so a test can cut a sentence anywhere and must allow for what
// earlier packets left pending.
class Capture : public ::testing::Test {
protected:
  Capture() {
    engine.clearEngine();
    engine.OutputInversion = false;
    engine.OutputConductivity = false;
    utm.Initialize(17, 0, 'N');
  }

  // Pass 2, through the dispatcher.
  void dispatch(const sim::Bytes& packet, std::string_view following = {}) {
    // The dispatcher must return the packet's own second byte. A failed ASSERT leaves only this
    // helper, so the test body still runs on.
    ASSERT_EQ(engine.FindPacket(windowWith(packet, following), buffer, lines, files.outputs(), utm), packet[1]);
  }
  void gps(std::uint32_t time, std::string_view characters) { dispatch(sim::gpsPacket(time, characters)); }
  // Pass 1, through its dispatcher.
  void lock(std::uint32_t time, std::string_view characters) {
    const sim::Bytes packet = sim::gpsPacket(time, characters);
    ASSERT_EQ(engine.PreRunPacket(windowWith(packet), buffer, lines, utm), packet[1]);
  }

  // Splits at CR LF pairs only, so a lone CR or LF stays inside its row. Text after the last pair
  // comes back with a prefix, so a missing row end fails a comparison instead of vanishing.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    const std::string& t = txt.text();
    for (std::size_t at = 0; at < t.size();) {
      const std::size_t end = t.find("\r\n", at);
      if (end == std::string::npos) {
        out.push_back("unterminated:" + t.substr(at));
        break;
      }
      out.push_back(t.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
  // The sentences of the fix rows: a fix row has its sentence right after "{13}, {12}, ".
  std::vector<std::string> fixRows() const {
    // The columns before the sentence take 13 + 2 + 12 + 2 = 29 characters. An abandoned sentence
    // is indented three more and has its '$' at 32, so testing index 29 tells the two kinds of row
    // apart.
    std::vector<std::string> out;
    for (const std::string& r : rows())
      if (r.size() > 29 && r[29] == '$') out.push_back(r.substr(29));
    return out;
  }

  // Declaration order matters: members are built from top to bottom, the engine takes settings,
  // and files takes the engine and both sinks.
  Settings settings;
  EmEngine engine{settings};
  SentenceBuffer buffer{};
  LineLengthTable lines{};
  CGPS utm;
  io::MemorySink csv, txt;
  test::EngineOutputs files{engine, csv, txt};
};

TEST_F(Capture, SplitSentenceIsParsedOnceWithTheTimeOfThePacketEndingIt) {
  const std::string s = sentence("GPGGA,123519.00,4916.45,N,12311.12,W,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
  // Index of the second checksum digit, as CR and LF are the last two characters. The second GPS
  // packet ends just before it, so the sentence is one character short of acceptance when
  // fixRows() is found empty.
  const std::size_t lastDigit = s.size() - 3;
  gps(1000, s.substr(0, 10));
  dispatch(sim::linePacket(3));
  dispatch(sim::samplePacket({.time = 1500, .line = 3, .readings = {{1.0f, 2.0f}}}));
  gps(2000, s.substr(10, lastDigit - 10));
  dispatch(sim::fiducialPacket(7));
  EXPECT_TRUE(fixRows().empty());
  gps(3000, s.substr(lastDigit));
  gps(4000, "$GPRMC");  // the line end after an accepted sentence is dropped, not abandoned

  EXPECT_EQ(engine.latest.mdTime, 3000u);
  EXPECT_DOUBLE_EQ(engine.latest.UTCTime, 123519.0);
  // Ticks are tenths in the first column: 3000 gives 300.0. The second column is a time of day in
  // whole seconds of 10000 ticks, so it is still 0.
  EXPECT_EQ(rows(), std::vector<std::string>{"        300.0,       0.0000, " + s.substr(0, s.size() - 2)});
}

// Latitude and longitude are signed degrees, while ns and ew are the raw characters taken from the
// sentence. Numeric fields left empty are expected as 0.
struct ParseCase {
  const char* name;
  std::string body;  // between '$' and '*'
  double utc, latitude, longitude;
  char ns, ew;
  int quality, satellites;
  double hdop, altitude;
  char altitudeUnits;
  double geoid;
  char geoidUnits;
  double dgpsAge;
  int dgpsStation;
};

TEST_F(Capture, AcceptedSentenceIsParsedPositionally) {
  // 4916.45 means 49 degrees and 16.45 minutes. Quality 300 is 256 + 44 and is kept as 44; 200
  // satellites become 200 - 256 = -56, as the byte is signed. The character after an indicator is
  // skipped whatever it is, so in the "no fix" case the longitude ends at the last comma before
  // the '0', and that '0' lands in ew.
  const ParseCase cases[] = {
      {"west", "GPGGA,123519.00,4916.45,N,12311.12,W,1,08,0.9,545.4,M,46.9,M,,", 123519.0, 49.0 + 16.45 / 60.0,
       -(123.0 + 11.12 / 60.0), 'N', 'W', 1, 8, 0.9, 545.4, 'M', 46.9, 'M', 0.0, 0},
      {"GN talker, south, negative altitude",
       "GNGGA,093005.50,3747.0873,S,17518.8938,E,2,12,1.17,-16.7,M,-1.8,M,6.6,0133", 93005.5, -(37.0 + 47.0873 / 60.0),
       175.0 + 18.8938 / 60.0, 'S', 'E', 2, 12, 1.17, -16.7, 'M', -1.8, 'M', 6.6, 133},
      {"lower-case indicators count as S and W", "GPGGA,000001,6015.0000,n,02503.0000,e,1,05,2.0,0.0,M,,M,,", 1.0,
       -60.25, -25.05, 'n', 'e', 1, 5, 2.0, 0.0, 'M', 0.0, 'M', 0.0, 0},
      {"counts keep their low 8 bits", "GPGGA,000002,6015.0000,N,02503.0000,E,300,200,2.0,3.5,M,,M,,", 2.0, 60.25,
       25.05, 'N', 'E', 44, -56, 2.0, 3.5, 'M', 0.0, 'M', 0.0, 0},
      // An empty indicator puts its comma in the indicator and eats the first longitude digit.
      {"empty indicator shifts the fields", "GPGGA,120000,4916.45,,12311.12,E,1,08,0.9,545.4,M,,M,,", 120000.0,
       -(49.0 + 16.45 / 60.0), 23.0 + 11.12 / 60.0, ',', 'E', 1, 8, 0.9, 545.4, 'M', 0.0, 'M', 0.0, 0},
      // The shift runs on: the units take the commas, and the checksum ends the fields.
      {"no fix", "GPGGA,,,,,,0,,,,M,,M,,", 0.0, 0.0, 0.0, ',', '0', 0, 0, 0.0, 0.0, ',', 0.0, ',', 0.0, 0},
      {"units other than metres, a station at the end",
       "GPGGA,000003,6015.0000,N,02503.0000,E,2,09,1.0,41.0,F,60.1,F,12,1023", 3.0, 60.25, 25.05, 'N', 'E', 2, 9, 1.0,
       41.0, 'F', 60.1, 'F', 12.0, 1023},
  };
  // One engine serves all cases, so the time rises with each. A sentence that was not accepted
  // would leave the previous case's mdTime behind and show up at once.
  std::uint32_t time = 100;
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    gps(time, sentence(c.body) + "\r\n");
    const GPSData& f = engine.latest;
    EXPECT_EQ(f.mdTime, time);
    EXPECT_DOUBLE_EQ(f.UTCTime, c.utc);
    EXPECT_NEAR(f.Latitude, c.latitude, 1e-12);
    EXPECT_NEAR(f.Longitude, c.longitude, 1e-12);
    EXPECT_EQ(f.NSIndicator, c.ns);
    EXPECT_EQ(f.EWIndicator, c.ew);
    EXPECT_EQ(f.FixQuality, c.quality);
    EXPECT_EQ(f.NumSatellites, c.satellites);
    EXPECT_NEAR(f.HDOP, c.hdop, 1e-12);
    EXPECT_NEAR(f.Altitude, c.altitude, 1e-12);
    EXPECT_EQ(f.AltitudeUnits, c.altitudeUnits);
    EXPECT_NEAR(f.GeoidSeparation, c.geoid, 1e-12);
    EXPECT_EQ(f.GeoidUnits, c.geoidUnits);
    EXPECT_NEAR(f.DGPSAge, c.dgpsAge, 1e-12);
    EXPECT_EQ(f.DGPSStation, c.dgpsStation);
    time += 100;
  }
  // One row for each case: nothing was rejected, and nothing was written twice.
  EXPECT_EQ(fixRows().size(), std::size(cases));
}

TEST_F(Capture, RejectedSentenceIsNotParsedAndIsAbandonedAtTheNextDollar) {
  const std::string body = "GPGGA,123519.00,4916.45,N,12311.12,W,1,08,0.9,548.4,M,46.9,M,,";
  ASSERT_NE(sentence(body, NmeaChecksum::LowerCase), sentence(body));  // the checksum has a letter
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"wrong checksum", sentence(body, NmeaChecksum::Wrong)},
      {"lower-case checksum", sentence(body, NmeaChecksum::LowerCase)},
      {"no checksum", sentence(body, NmeaChecksum::Omitted)},
      {"not GGA", sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")},
      {"GGB", sentence("GPGGB,123519.00,4916.45,N,12311.12,W,1,08,0.9,545.4,M,46.9,M,,")},
      {"20 characters", sentence("GPGGA,1234567890")},
  };
  std::uint32_t time = 10000;
  std::size_t expectedRows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gps(time, c.text + "\r\n");
    // A rejected sentence stays in the buffer until this '$' pushes it out as a row. The '$'
    // itself is then pending, but it is too short to give a row when the next case begins, so the
    // count rises by exactly one.
    gps(time + 10, "$");
    ++expectedRows;
    const std::vector<std::string> r = rows();
    ASSERT_EQ(r.size(), expectedRows);
    // Index 28 is just past the second comma. Four spaces follow, then the text, then two spaces
    // that stand for its CR and LF.
    EXPECT_EQ(r.back().substr(28), "    " + c.text + "  ");
    time += 10000;
  }
  EXPECT_EQ(sentence("GPGGA,1234567890").size(), 20u);
  EXPECT_EQ(engine.latest.mdTime, 0u);
  EXPECT_TRUE(fixRows().empty());

  // One character more and the sentence is tested.
  const std::string shortest = sentence("GPGGA,12345678901");
  ASSERT_EQ(shortest.size(), 21u);
  // Sent without a line end: the last checksum digit alone completes the sentence.
  gps(time, shortest);
  EXPECT_EQ(engine.latest.mdTime, time);
  EXPECT_DOUBLE_EQ(engine.latest.UTCTime, 12345678901.0);
}

TEST_F(Capture, EachSentenceOfAPacketIsJudgedByItsOwnChecksum) {
  const std::string first = gga("093000.00");
  const std::string second = gga("093001.00", 2);
  const std::string broken =
      sentence("GPGGA,093002.00,6015.0000,N,02503.0000,E,1,08,0.9,12.5,M,18.3,M,,", NmeaChecksum::Wrong);
  gps(500, first + "\r\n" + second + "\r\n");
  EXPECT_EQ(fixRows(), (std::vector<std::string>{first, second}));
  EXPECT_DOUBLE_EQ(engine.latest.UTCTime, 93001.0);
  EXPECT_EQ(engine.latest.FixQuality, 2);

  // The good sentence sets the fix back to 93000, and the broken one after it must leave that fix
  // alone.
  gps(600, first + "\r\n" + broken + "\r\n");
  EXPECT_DOUBLE_EQ(engine.latest.UTCTime, 93000.0);
  EXPECT_EQ(engine.latest.mdTime, 600u);
  // The broken sentence is written only now, so its row carries this packet's time, 700 ticks or
  // 70.0, and not the 600 it arrived with.
  gps(700, "$");
  EXPECT_EQ(fixRows(), (std::vector<std::string>{first, second, first}));
  EXPECT_EQ(rows().back(), "         70.0,       0.0000,    " + broken + "  ");
}

TEST_F(Capture, GpsFileRowsAreByteExact) {
  const std::string fix = gga("093000.00");
  gps(123456789, "xy\r\n" + fix + "\r\n$GPRMC,abc");  // characters before a '$' are dropped
  gps(123460000, "*00\r\n$GP\r$GPZ\r$");              // "$GP " has 4 characters: no row
  gps(5, "\xB5\x62\x01\x07\xFF\r\n");                 // bytes above 0x7F become UTF-8
  gps(6, "$\x80\x81\x82\x83$GPGGA,09300");            // the trailing partial sentence is never written
  // 123456789 ticks are 12345 whole seconds, or 3 h 25 min 45 s, written as 32545. The $GPRMC row
  // has the time of the second packet, whose '$' ended it. Byte B5 becomes C2 B5 and FF becomes C3
  // BF. The bytes sent at time 5 continue the '$' left pending before them and are written at time
  // 6.
  const std::string expected = "   12345678.9,   32545.0000, " + fix +
                               "\r\n"
                               "   12346000.0,   32546.0000,    $GPRMC,abc*00  \r\n"
                               "   12346000.0,   32546.0000,    $GPZ \r\n"
                               "          0.6,       0.0000,    $\xC2\xB5\x62\x01\x07\xC3\xBF  \r\n"
                               "          0.6,       0.0000,    $\xC2\x80\xC2\x81\xC2\x82\xC2\x83\r\n";
  EXPECT_EQ(txt.text(), expected);
}

TEST_F(Capture, FullBufferIsDroppedWithoutARow) {
  // With its '$' this makes 200 characters, which fills the buffer and is dropped. The next one
  // has 199 and is the longest that still gets a row.
  gps(1, "$" + std::string(199, 'x'));
  gps(1, "$" + std::string(198, 'y'));
  gps(2, "$");
  const std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].substr(32), "$" + std::string(198, 'y'));
}

TEST_F(Capture, CharacterCountIsCutToThePacket) {
  // The count claims 200 characters; the bytes after the packet belong to the next one.
  dispatch(sim::gpsPacket(1, "$GPAAA", {}, 200), "BBBB$CCCCCCCC");
  gps(2, "$");
  ASSERT_EQ(rows().size(), 1u);
  // Had the bytes after the packet been read, their '$' would have ended the sentence as
  // "$GPAAABBBB".
  EXPECT_EQ(rows()[0].substr(32), "$GPAAA");
}

TEST_F(Capture, FirstPassLearnsZoneAndStartTimeFromTheFirstGoodFix) {
  lock(100, gga("093000.00", 1) + "\r\n");
  EXPECT_DOUBLE_EQ(engine.latest.UTCTime, 93000.0);
  EXPECT_EQ(engine.first_GPS_time, 0u);
  EXPECT_FALSE(utm.UTMZoneSet);

  // Quality 2 without a latitude: the start time is taken, the zone is not.
  lock(200, gga("093001.50", 2, "0000.0000") + "\r\n");
  // The fraction is cut off, not rounded: 93001.50 gives 93001.
  EXPECT_EQ(engine.first_GPS_time, 93001u);
  EXPECT_FALSE(utm.UTMZoneSet);

  lock(300, gga("093002.00", 2) + "\r\n");
  // The zone comes from this fix, but the start time keeps the value of the earlier good one.
  EXPECT_EQ(engine.first_GPS_time, 93001u);
  EXPECT_TRUE(utm.UTMZoneSet);
  // (25.05 + 180) / 6 is 34.175; its whole part plus one is zone 35.
  EXPECT_EQ(utm.UTMZoneNumber, 35);
  EXPECT_EQ(utm.UTMHemisphere, 'N');

  // Once the zone is known, GPS packets are only counted.
  lock(400, gga("093003.00", 2) + "\r\n");
  EXPECT_DOUBLE_EQ(engine.latest.UTCTime, 93002.0);
  EXPECT_EQ(engine.GPSSamples, 4);
  // The first pass writes no rows, even for sentences it accepts.
  EXPECT_TRUE(txt.text().empty());
}

TEST_F(Capture, FirstPassWithoutAGoodFixCapturesEveryPacket) {
  const struct {
    const char* text;
    double utc;
  } fixes[] = {{"093000.00", 93000.0}, {"093001.00", 93001.0}, {"093002.00", 93002.0}};
  for (const auto& f : fixes) {
    // The packet time is the same in each round, so only the UTC time shows that the new sentence
    // was parsed.
    lock(100, gga(f.text, 1) + "\r\n");
    EXPECT_DOUBLE_EQ(engine.latest.UTCTime, f.utc);
  }
  // Quality 0 is still parsed into the newest fix; it just sets neither zone nor start time.
  lock(400, gga("093003.00", 0) + "\r\n");
  EXPECT_EQ(engine.latest.FixQuality, 0);
  EXPECT_EQ(engine.first_GPS_time, 0u);
  EXPECT_FALSE(utm.UTMZoneSet);

  // A dead-reckoning survey captures nothing in the first pass.
  engine.GPSSurvey = false;
  // Quality 2 with a full position would set both zone and start time if it were captured. The
  // packet still counts as the fifth GPS sample.
  lock(500, gga("093004.00", 2) + "\r\n");
  EXPECT_DOUBLE_EQ(engine.latest.UTCTime, 93003.0);
  EXPECT_EQ(engine.first_GPS_time, 0u);
  EXPECT_EQ(engine.GPSSamples, 5);
}

}  // namespace
}  // namespace pelto
