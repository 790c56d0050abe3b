// NMEA text: checksum against known sentences, checksum variants, and the fix formatter
// reproducing a real receiver's GGA line, including rounding carries.

#include <gtest/gtest.h>

#include <string>

#include "recording/Nmea.h"

namespace pelto::sim {
namespace {

// Compares the NMEA text functions with sentences known in advance, from the bare checksum up to a
// complete fix given in numbers. The body constants leave out the dollar sign and the star,
// because the checksum covers just what lies between them and nmeaSentence adds both. The GGA
// tests then go from ready-made field texts to a GgaFix, where ggaFields turns numbers into fields
// and ggaSentence joins them. The last test holds the rounding edges on which the fixed field
// widths depend.
constexpr const char* kTextbookBody = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

TEST(NmeaChecksum, KnownSentences) {
  EXPECT_EQ(nmeaChecksum(kTextbookBody), 0x47);
  EXPECT_EQ(nmeaSentence(kTextbookBody), std::string("$") + kTextbookBody + "*47\r\n");

  const GgaFields fields{.time = "123519",
                         .latitude = "4807.038",
                         .ns = "N",
                         .longitude = "01131.000",
                         .ew = "E",
                         .quality = "1",
                         .satellites = "08",
                         .hdop = "0.9",
                         .altitude = "545.4",
                         .geoid = "46.9"};
  EXPECT_EQ(ggaSentence(fields), std::string("$") + kTextbookBody + "*47\r\n");
}

TEST(NmeaChecksum, Variants) {
  // A real receiver line whose checksum has a letter, so lower case differs.
  const std::string body = "GPGGA,030719.000,3747.0873,S,17518.8938,E,1,08,1.1,59.9,M,23.7,M,,0000";
  struct Case {
    SentenceOptions options;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "$" + body + "*7D\r\n"},
      {{.checksum = NmeaChecksum::LowerCase}, "$" + body + "*7d\r\n"},
      {{.checksum = NmeaChecksum::Omitted}, "$" + body + "\r\n"},
      {{.lineEnd = false}, "$" + body + "*7D"},
  };
  for (const Case& c : cases) EXPECT_EQ(nmeaSentence(body, c.options), c.expected);

  // The wrong value must still look like a checksum, so the sentence keeps its six extra
  // characters: dollar sign, star, two digits, CR and LF.
  const std::string wrong = nmeaSentence(body, {.checksum = NmeaChecksum::Wrong});
  ASSERT_EQ(wrong.size(), body.size() + 6);
  const std::string digits = wrong.substr(body.size() + 2, 2);
  EXPECT_NE(digits, "7D");
  EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(NmeaGga, FixReproducesReceiverLine) {
  GgaFix fix;
  fix.utcSeconds = 3 * 3600 + 7 * 60 + 19;
  fix.timeDecimals = 3;
  // The sign becomes the hemisphere letter, so -(37 + 47.0873 / 60) is written as 3747.0873 and S.
  fix.latitude = -(37.0 + 47.0873 / 60.0);
  fix.longitude = 175.0 + 18.8938 / 60.0;
  fix.quality = 1;
  fix.satellites = 8;
  fix.hdop = 1.1;
  fix.altitude = 59.9;
  fix.geoid = 23.7;
  fix.dgpsStation = "0000";
  EXPECT_EQ(ggaSentence(fix), "$GPGGA,030719.000,3747.0873,S,17518.8938,E,1,08,1.1,59.9,M,23.7,M,,0000*7D\r\n");

  fix.talker = "GN";
  fix.longitude = -fix.longitude;
  const GgaFields f = ggaFields(fix);
  EXPECT_EQ(f.talker, "GN");
  EXPECT_EQ(f.ew, "W");
  EXPECT_EQ(ggaSentence(fix).substr(0, 7), "$GNGGA,");
}

TEST(NmeaGga, RoundingCarriesAndWraps) {
  // 0.9999999 degrees are 59.999994 minutes, which round to 60.0000 and have to carry into the
  // degrees.
  EXPECT_EQ(formatDegreesMinutes(12.9999999, 2, 4), "1300.0000");
  EXPECT_EQ(formatDegreesMinutes(-1.5, 3, 4), "00130.0000");
  EXPECT_EQ(formatDegreesMinutes(49.27416667, 2, 2), "4916.45");
  EXPECT_EQ(formatDegreesMinutes(7.25, 3, 0), "00715");

  const auto timeField = [](double seconds, int decimals) {
    GgaFix fix;
    fix.utcSeconds = seconds;
    fix.timeDecimals = decimals;
    return ggaFields(fix).time;
  };
  EXPECT_EQ(timeField(9 * 3600 + 30 * 60 + 5.5, 2), "093005.50");
  EXPECT_EQ(timeField(9 * 3600 + 30 * 60 + 59.999, 2), "093100.00");
  // Rounding gives 86400 s, one past the last second of the day, so the time wraps to midnight.
  EXPECT_EQ(timeField(86399.9999, 2), "000000.00");
  EXPECT_EQ(timeField(45296, 0), "123456");

  EXPECT_EQ(formatFixed(545.4, 1), "545.4");
  // -1.25 is exact in binary, so this fixes that a tie rounds away from zero.
  EXPECT_EQ(formatFixed(-1.25, 1), "-1.3");
  // A value that rounds to zero must lose its minus sign.
  EXPECT_EQ(formatFixed(-0.04, 1), "0.0");
  EXPECT_EQ(formatFixed(3.0, 0), "3");
  EXPECT_EQ(ggaFields(GgaFix{.satellites = 12, .altitude = -12.34}).altitude, "-12.3");
}

}  // namespace
}  // namespace pelto::sim
