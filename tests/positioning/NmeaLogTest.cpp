// Real receiver logs as the character stream of GPS packets, split at varied places with
// sample packets between them: every GGA sentence whose checksum holds is parsed to the
// values the log holds, and the GPS file lists the accepted and the abandoned sentences
// byte for byte, through the engine and through a whole export.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "decode/EmEngine.h"
#include "support/EngineOutputs.h"
#include "run/ExportRun.h"
#include "io/TextSink.h"
#include "recording/Noise.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

constexpr std::size_t kBufferLimit = 200;  // a sentence this long is dropped unwritten
constexpr std::size_t kShortestTested = 21;

std::string logDirectory() { return std::string(PELTO_TEST_DATA_DIR) + "/nmea"; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "$ttGGA,...*HH" with HH the upper-case XOR of the characters between '$' and '*'.
bool checksumHolds(std::string_view s) {
  if (s.size() < 4 || s[s.size() - 3] != '*') return false;
  const int hi = hexValue(s[s.size() - 2]);
  const int lo = hexValue(s[s.size() - 1]);
  if (hi < 0 || lo < 0) return false;
  unsigned x = 0;
  for (const char c : s.substr(1, s.size() - 4)) x ^= static_cast<unsigned char>(c);
  return x == static_cast<unsigned>(hi * 16 + lo);
}

bool isGgaHead(std::string_view s) { return s.size() >= 7 && s[0] == '$' && s.substr(3, 4) == "GGA,"; }

// One stretch of the stream from a '$' up to the next '$' (or the end).
struct Segment {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t accepted = 0;  // length of the GGA sentence taken from its start; 0: none
};

// Line ends read as spaces; the stream is cut at every '$'. A segment yields the first
// prefix that is a GGA sentence of 21 to 200 characters with a holding checksum.
std::vector<Segment> segmentsOf(std::string_view stream) {
  std::vector<Segment> out;
  std::size_t at = stream.find('$');
  while (at != std::string_view::npos) {
    Segment s;
    s.begin = at;
    at = stream.find('$', at + 1);
    s.end = at == std::string_view::npos ? stream.size() : at;
    const std::string_view text = stream.substr(s.begin, s.end - s.begin);
    for (std::size_t n = kShortestTested; n <= std::min(text.size(), kBufferLimit); ++n) {
      if (isGgaHead(text) && checksumHolds(text.substr(0, n))) {
        s.accepted = n;
        break;
      }
    }
    out.push_back(s);
  }
  return out;
}

// The valid GGA sentences as a plain search of the log finds them.
std::vector<std::string> validGgaIn(std::string_view log) {
  std::vector<std::string> out;
  for (std::size_t p = log.find("GGA,"); p != std::string_view::npos; p = log.find("GGA,", p + 1)) {
    if (p < 3 || log[p - 3] != '$') continue;
    const std::size_t star = log.find('*', p);
    if (star == std::string_view::npos || star + 3 > log.size()) continue;
    const std::string_view s = log.substr(p - 3, star + 3 - (p - 3));
    if (checksumHolds(s)) out.emplace_back(s);
  }
  return out;
}

std::uint32_t timeOfDay(std::uint32_t ticks) {
  const std::uint32_t s = ticks / 10000;
  return (s / 3600 % 24) * 10000 + (s / 60 % 60) * 100 + s % 60;
}

std::string gpsRow(std::uint32_t ticks, bool fix, std::string_view text) {
  char head[64];
  std::snprintf(head, sizeof head, "%13.1f, %12.4f,%s", ticks / 10.0, static_cast<double>(timeOfDay(ticks)),
                fix ? " " : "    ");
  std::string row = head;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      row += ch;
    } else {
      row += static_cast<char>(0xC0 | (c >> 6));
      row += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return row + "\r\n";
}

double number(std::string_view field) {
  double v = 0.0;
  std::from_chars(field.data(), field.data() + field.size(), v);
  return v;
}

// ddmm.mmmm (or dddmm.mmmm) as degrees.
double degrees(std::string_view field) {
  const std::size_t point = std::min(field.find('.'), field.size());
  if (point < 2) return number(field) / 60.0;
  return number(field.substr(0, point - 2)) + number(field.substr(point - 2)) / 60.0;
}

std::vector<std::string_view> fieldsOf(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t comma = s.find(',', at);
    out.push_back(s.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return out;
    at = comma + 1;
  }
}

void expectParsedAsLogged(const GPSData& f, std::string_view sentence) {
  SCOPED_TRACE(std::string(sentence));
  const std::vector<std::string_view> v = fieldsOf(sentence);
  ASSERT_GE(v.size(), 10u);
  EXPECT_NEAR(f.UTCTime, number(v[1]), 1e-6);
  // With an indicator missing the fields are read by position; only the time is sure.
  if (v[3].size() != 1 || v[5].size() != 1) return;
  EXPECT_NEAR(f.Latitude, degrees(v[2]) * (v[3] == "N" ? 1.0 : -1.0), 1e-9);
  EXPECT_NEAR(f.Longitude, degrees(v[4]) * (v[5] == "E" ? 1.0 : -1.0), 1e-9);
  EXPECT_EQ(f.NSIndicator, v[3][0]);
  EXPECT_EQ(f.EWIndicator, v[5][0]);
  EXPECT_EQ(f.FixQuality, static_cast<int>(number(v[6])));
  EXPECT_EQ(f.NumSatellites, static_cast<int>(number(v[7])));
  EXPECT_NEAR(f.HDOP, number(v[8]), 1e-9);
  EXPECT_NEAR(f.Altitude, number(v[9]), 1e-9);  // with its sign
}

// FNV-1a: the split of each log depends on its name only.
std::uint64_t seedOf(std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return h;
}

// Equal texts; otherwise the first differing line of each, not megabytes of diff.
void expectSameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return;
  const std::size_t n = std::min(actual.size(), expected.size());
  std::size_t at = 0;
  while (at < n && actual[at] == expected[at]) ++at;
  const std::size_t line = at == 0 ? 0 : expected.rfind('\n', at - 1) + 1;
  ADD_FAILURE() << "texts differ at byte " << at << " (sizes " << actual.size() << " and " << expected.size()
                << ")\nexpected: " << expected.substr(line, 160) << "\nactual:   " << actual.substr(line, 160);
}

struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint32_t time = 0;
};

// Packet sizes from a single character to a full packet. A packet never completes two
// accepted sentences, so the engine's newest fix can be compared after every packet.
std::vector<Piece> splitStream(std::size_t size, const std::vector<std::size_t>& lastDigits, std::uint64_t seed) {
  sim::NoiseSource noise(seed);
  std::vector<Piece> out;
  auto digit = lastDigits.begin();
  for (std::size_t at = 0; at < size;) {
    const std::uint64_t kind = noise.below(10);
    const std::size_t n = kind == 0  ? 1 + noise.below(4)
                          : kind < 7 ? 10 + noise.below(80)
                          : kind < 9 ? 90 + noise.below(150)
                                     : 239;
    std::size_t end = std::min(at + n, size);
    while (digit != lastDigits.end() && *digit < at) ++digit;
    if (digit != lastDigits.end() && digit + 1 != lastDigits.end() && *(digit + 1) < end) end = *digit + 1;
    out.push_back({at, end, 360000000u + 700u * static_cast<std::uint32_t>(out.size())});
    at = end;
  }
  return out;
}

class NmeaLog : public ::testing::TestWithParam<const char*> {};

TEST_P(NmeaLog, GgaSentencesAreParsedAndEveryOtherSentenceIsListed) {
  // The logs are part of the repository: under CI a missing one is a failure, never a skip.
  if (!std::filesystem::is_directory(logDirectory())) {
    if (std::getenv("CI") != nullptr) FAIL() << "no receiver logs at " << logDirectory();
    GTEST_SKIP() << "no receiver logs at " << logDirectory();
  }
  const std::string raw = test::readFile(logDirectory() + "/" + GetParam());
  ASSERT_FALSE(raw.empty()) << GetParam();
  std::string stream = raw;
  std::replace(stream.begin(), stream.end(), '\r', ' ');
  std::replace(stream.begin(), stream.end(), '\n', ' ');

  const std::vector<Segment> segments = segmentsOf(stream);
  std::vector<std::string> accepted;
  std::vector<std::size_t> lastDigits;
  for (const Segment& s : segments) {
    if (s.accepted == 0) continue;
    accepted.push_back(stream.substr(s.begin, s.accepted));
    lastDigits.push_back(s.begin + s.accepted - 1);
  }
  ASSERT_FALSE(accepted.empty());
  const std::vector<std::string> inLog = validGgaIn(raw);
  EXPECT_TRUE(accepted == inLog) << accepted.size() << " accepted, " << inLog.size() << " valid in the log";

  const std::vector<Piece> pieces = splitStream(raw.size(), lastDigits, seedOf(GetParam()));
  const auto pieceOf = [&](std::size_t index) {
    return std::prev(std::upper_bound(pieces.begin(), pieces.end(), index,
                                      [](std::size_t i, const Piece& p) { return i < p.begin; }));
  };
  std::string expected;
  for (const Segment& s : segments) {
    const std::string_view text = std::string_view(stream).substr(s.begin, s.end - s.begin);
    if (s.accepted != 0) {
      expected += gpsRow(pieceOf(s.begin + s.accepted - 1)->time, true, text.substr(0, s.accepted));
    } else if (s.end < stream.size() && text.size() > 4 && text.size() < kBufferLimit) {
      expected += gpsRow(pieceOf(s.end)->time, false, text);
    }
  }

  // The recording: GPS packets with a sample after every third one.
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {18}}));
  rec.packet(sim::linePacket(1));
  std::vector<sim::Bytes> packets;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    packets.push_back(sim::gpsPacket(p.time, std::string_view(raw).substr(p.begin, p.end - p.begin)));
    if (i % 3 == 2) packets.push_back(sim::samplePacket({.time = p.time + 350, .line = 1, .readings = {{1.0f, 2.0f}}}));
  }
  for (const sim::Bytes& p : packets) rec.packet(p);

  // Through the engine, checking the newest fix after every packet.
  {
    Settings settings;
    EmEngine engine{settings};
    engine.clearEngine();
    engine.OutputInversion = false;
    engine.OutputConductivity = false;
    CGPS utm;
    utm.Initialize(17, 0, 'N');
    SentenceBuffer buffer{};
    LineLengthTable lines{};
    io::MemorySink csv, txt;
    test::EngineOutputs files{engine, csv, txt};
    auto digit = lastDigits.begin();
    std::size_t piece = 0;
    std::size_t checked = 0;
    for (const sim::Bytes& p : packets) {
      PacketWindow w{};
      std::copy(p.begin(), p.end(), w.begin());
      ASSERT_EQ(engine.FindPacket(w, buffer, lines, files.outputs(), utm), p[1]);
      if (p[3] != DSPCOM_RT_DATA) continue;
      const Piece& at = pieces[piece++];
      if (digit != lastDigits.end() && *digit < at.end) {
        EXPECT_EQ(engine.latest.mdTime, at.time);
        expectParsedAsLogged(engine.latest, accepted[checked++]);
        ++digit;
      }
    }
    EXPECT_EQ(checked, accepted.size());
    expectSameText(txt.text(), expected);
  }

  // Through a whole export.
  test::TempDir dir;
  const std::string path = dir.file("log.vnb");
  ASSERT_TRUE(rec.save(path));
  Settings settings;
  settings.OutputInversion = false;
  settings.OutputConductivity = false;
  test::RecordingObserver observer;
  test::MemorySinkFactory sinks;
  const ExportResult result = BeginExport(path, settings, observer, sinks);
  ASSERT_EQ(result.outcome, ExportOutcome::Complete) << result.finalText;
  EXPECT_NE(result.statistics.find(std::to_string(pieces.size()) + " GPS"), std::string::npos) << result.statistics;
  expectSameText(sinks.text("log_gps.csv"), expected);
}

INSTANTIATE_TEST_SUITE_P(ReceiverLogs, NmeaLog,
                         ::testing::Values("bu353s4.nmea", "haicom-305N.nmea", "hemi.nmea", "nmea-rtk.nmea",
                                           "quectel-l76k-nmea.nmea", "sirfstarv-nmea.nmea", "skytraq-dgps.nmea",
                                           "ublox-zed-f9p-mixed-binary.log"),
                         [](const ::testing::TestParamInfo<const char*>& log) {
                           std::string name;
                           for (const char* c = log.param; *c != '\0' && *c != '.'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace pelto
