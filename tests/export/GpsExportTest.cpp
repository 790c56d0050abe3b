// A GPS survey written with the recording writer and exported through the command line in
// every GPS output form: the sample rows against the test's own spreading of the samples
// between the fixes it wrote, rows skipped or starred, and the GPS file byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "run/ExportRun.h"
#include "pelto-export/CommandLine.h"
#include "positioning/CGPS.h"
#include "recording/Nmea.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"
#include "text/NumberText.h"

namespace pelto {
namespace {

constexpr std::uint32_t kStart = 342000000;       // instrument clock 09:30:00.0
constexpr int kSeconds = 47;                      // one GGA sentence a second
constexpr double kUtcStart = 14 * 3600 + 5 * 60;  // the receiver's clock: 14:05:00

std::uint32_t timeOfDay(std::uint32_t ticks) {
  const std::uint32_t s = ticks / 10000;
  return (s / 3600 % 24) * 10000 + (s / 60 % 60) * 100 + s % 60;
}

double number(std::string_view field) {
  double v = 0.0;
  std::from_chars(field.data(), field.data() + field.size(), v);
  return v;
}

double degrees(std::string_view field) {
  const std::size_t point = std::min(field.find('.'), field.size());
  if (point < 2) return number(field) / 60.0;
  return number(field.substr(0, point - 2)) + number(field.substr(point - 2)) / 60.0;
}

// One second of the receiver. Quality -1 stands for a sentence with a wrong checksum.
struct Second {
  const char* talker;
  int quality;
  bool position;  // false: empty position and altitude fields
};

Second receiver(int s) {
  if (s < 2) return {"GP", 0, false};  // start-up
  if (s < 5) return {"GP", 1, true};
  if (s < 12) return {"GN", 2, true};
  if (s == 15) return {"GN", -1, true};
  if (s < 24) return {"GN", 0, s % 2 == 0};  // 13 s outage, no samples after 16.9 s
  if (s < 28) return {"GP", s == 26 ? 1 : 2, true};
  if (s < 41) return {"GN", 0, s % 3 != 0};  // outage while samples arrive
  return {"GN", s == 44 ? 1 : 2, true};
}

struct Fix {
  std::uint32_t time = 0;  // of the packet carrying the last checksum digit
  double latitude = 0.0, longitude = 0.0, altitude = 0.0;
  double easting = 0.0, northing = 0.0;
  int quality = 0;
};

struct Sample {
  std::uint32_t time = 0;
  std::uint8_t line = 0;
  float i1 = 0, q1 = 0, i2 = 0, q2 = 0;
  double x = 0, y = 0, latitude = 0, longitude = 0;
  int stat = 0;
  float altitude = 0.0f;
};

// The recording, the GPS file it must give, and the samples as the rules place them.
struct Survey {
  sim::RecordingWriter recording;
  sim::RecordingWriter withoutGps;
  std::string gpsFile;
  std::vector<Sample> samples;
  std::size_t gpsPackets = 0;
  std::uint32_t firstGoodUtc = 0;  // hhmmss of the first accepted fix of quality 2 or better
};

struct Item {
  std::uint32_t time;
  sim::Bytes bytes;
  int sample = -1;  // index into samples
  int fix = -1;     // index into the fixes this packet completes
};

Survey buildSurvey() {
  Survey out;
  std::vector<Item> items;
  std::vector<std::pair<std::string, bool>> sentences;  // text, accepted
  std::vector<Fix> fixes;

  for (int s = 0; s < kSeconds; ++s) {
    const Second r = receiver(s);
    sim::GgaFix g{.talker = r.talker,
                  .utcSeconds = kUtcStart + s,
                  .latitude = 60.25 + 2.0e-5 * s + 3.0e-6 * std::sin(s),
                  .longitude = 25.05 + 3.0e-5 * s,
                  .quality = std::max(r.quality, 0),
                  .satellites = r.position ? 7 + s % 5 : 0,
                  .hdop = 0.8 + 0.1 * (s % 4),
                  .altitude = -3.0 + 0.37 * s,
                  .geoid = 18.3,
                  .minuteDecimals = 5};
    sim::GgaFields f = sim::ggaFields(g);
    if (s == 3) f.altitude = "0.0";
    if (!r.position) f.latitude = f.ns = f.longitude = f.ew = f.altitude = "";
    const bool valid = r.quality >= 0;
    std::string text = sim::ggaSentence(f, {.checksum = valid ? sim::NmeaChecksum::Correct : sim::NmeaChecksum::Wrong});
    const std::string gga = text.substr(0, text.size() - 2);
    sentences.emplace_back(gga, valid);
    if (s % 5 == 0) {  // another sentence in the same packet, abandoned at the next '$'
      const std::string gsa = sim::nmeaSentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
      text += gsa;
      sentences.emplace_back(gsa.substr(0, gsa.size() - 2), false);
    }

    const std::uint32_t sent = kStart + static_cast<std::uint32_t>(s) * 10000 + 500;
    std::uint32_t last = sent;
    if (s % 3 == 1) {  // split, with a sample between the parts
      const std::size_t cut = 1 + static_cast<std::size_t>(s * 7) % (gga.size() - 1);
      last = sent + 700;
      items.push_back({sent, sim::gpsPacket(sent, std::string_view(text).substr(0, cut))});
      items.push_back({last, sim::gpsPacket(last, std::string_view(text).substr(cut))});
    } else {
      items.push_back({sent, sim::gpsPacket(sent, text)});
    }
    if (!valid) continue;
    Fix fix;
    fix.time = last;
    fix.latitude = degrees(f.latitude) * (f.ns == "N" ? 1.0 : -1.0);
    fix.longitude = degrees(f.longitude) * (f.ew == "E" ? 1.0 : -1.0);
    fix.altitude = number(f.altitude);
    fix.quality = r.position ? r.quality : static_cast<int>(number(f.satellites));  // fields shift when empty
    items.back().fix = static_cast<int>(fixes.size());
    fixes.push_back(fix);
    if (out.firstGoodUtc == 0 && fix.quality >= 2) out.firstGoodUtc = static_cast<std::uint32_t>(number(f.time));
  }

  // Line 1 from 2 s to 16.9 s, line 2 from 26 s to 46.4 s (after the last fix), ten a second.
  for (const auto& [line, from, count] : {std::tuple{1, 2, 150}, std::tuple{2, 26, 205}}) {
    for (int j = 0; j < count; ++j) {
      Sample smp;
      smp.time = kStart + static_cast<std::uint32_t>(from * 10000 + j * 1000);
      smp.line = static_cast<std::uint8_t>(line);
      smp.i1 = 10.0f + 0.5f * static_cast<float>(j);
      smp.q1 = -3.0f + 0.25f * static_cast<float>(j);
      smp.i2 = 100.0f - static_cast<float>(j);
      smp.q2 = 0.125f * static_cast<float>(j % 7);
      const sim::EmSample packet{.time = smp.time,
                                 .powerLine = 0.25f,
                                 .status = 3,
                                 .line = smp.line,
                                 .readings = {{smp.i1, smp.q1}, {smp.i2, smp.q2}}};
      items.push_back({smp.time, sim::samplePacket(packet), static_cast<int>(out.samples.size())});
      out.samples.push_back(smp);
    }
  }
  // Packets of equal time keep the order they were made in.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.time < b.time; });

  // The zone comes from the first fix of quality 2 with a position, as the first pass finds it.
  CGPS utm;
  utm.Initialize(17, 0, 'N');
  for (Fix& f : fixes) {
    if (f.quality < 2 || f.latitude == 0.0 || f.longitude == 0.0) continue;
    utm.ConvertLatLongToUTM(f.latitude, f.longitude, f.northing, f.easting, static_cast<std::int8_t>(f.quality));
    break;
  }

  // Stream order: samples are held after a usable fix and spread by count at the next one.
  const Fix none{};
  const Fix* prior = &none;
  bool synced = false;
  std::vector<std::size_t> held;
  const auto apart = [](std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) > 100000u; };
  const sim::FrequencyTable table{.baseFrequency = 15, .harmonics = {18, 822}};
  out.recording.packet(sim::frequencyPacket(table));
  out.withoutGps.packet(sim::frequencyPacket(table));
  std::string stream;
  std::vector<std::uint32_t> charTime;
  for (const Item& item : items) {
    if (item.sample >= 0) {
      const auto i = static_cast<std::size_t>(item.sample);
      if (i == 0 || out.samples[i].line != out.samples[i - 1].line) {
        out.recording.packet(sim::linePacket(out.samples[i].line));
        out.withoutGps.packet(sim::linePacket(out.samples[i].line));
      }
      out.recording.packet(item.bytes);
      out.withoutGps.packet(item.bytes);
      if (apart(out.samples[i].time, prior->time)) {
        synced = false;
        held.clear();
      } else if (synced) {
        held.push_back(i);
      }
      continue;
    }
    out.recording.packet(item.bytes);
    ++out.gpsPackets;
    const std::size_t n = item.bytes[15];
    stream.append(reinterpret_cast<const char*>(item.bytes.data() + 16), n);
    charTime.insert(charTime.end(), n, item.time);
    if (item.fix < 0) continue;
    Fix& f = fixes[static_cast<std::size_t>(item.fix)];
    if (f.quality < 1 ||
        !utm.ConvertLatLongToUTM(f.latitude, f.longitude, f.northing, f.easting, static_cast<std::int8_t>(f.quality)))
      continue;
    if (synced) {
      std::size_t first = 0;
      while (first < held.size() && apart(out.samples[held[first]].time, f.time)) ++first;
      const auto n2 = static_cast<double>(held.size() - first);
      const double dE = (f.easting - prior->easting) / n2, dN = (f.northing - prior->northing) / n2;
      const double dLat = (f.latitude - prior->latitude) / n2, dLon = (f.longitude - prior->longitude) / n2;
      const auto dAlt = static_cast<float>(static_cast<float>(f.altitude - prior->altitude) / n2);
      for (std::size_t k = first; k < held.size(); ++k) {
        Sample& smp = out.samples[held[k]];
        const auto kk = static_cast<double>(k - first);
        smp.x = prior->easting + kk * dE;
        smp.y = prior->northing + kk * dN;
        smp.latitude = prior->latitude + kk * dLat;
        smp.longitude = prior->longitude + kk * dLon;
        smp.stat = std::min(prior->quality, f.quality);
        if (prior->altitude != 0.0 && f.altitude != 0.0)
          smp.altitude = static_cast<float>(static_cast<double>(static_cast<float>(kk)) * dAlt + prior->altitude);
      }
    }
    synced = true;
    held.clear();
    prior = &f;
  }

  // GPS file: a fix row per accepted sentence, an abandoned row per other sentence once the
  // next '$' arrives; the line end after an accepted sentence is dropped, after others kept.
  std::size_t at = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const auto& [text, accepted] = sentences[i];
    at = stream.find(text, at);
    EXPECT_NE(at, std::string::npos) << text;
    char head[64];
    if (accepted) {
      std::snprintf(head, sizeof head, "%13.1f, %12.4f, ", charTime[at + text.size() - 1] / 10.0,
                    static_cast<double>(timeOfDay(charTime[at + text.size() - 1])));
      out.gpsFile += head + text + "\r\n";
    } else if (i + 1 < sentences.size()) {
      const std::uint32_t next = charTime[at + text.size() + 2];
      std::snprintf(head, sizeof head, "%13.1f, %12.4f,    ", next / 10.0, static_cast<double>(timeOfDay(next)));
      out.gpsFile += head + text + "  \r\n";
    }
    at += text.size();
  }
  return out;
}

// Equal texts; otherwise the first differing line of each.
void expectSameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return;
  const std::size_t n = std::min(actual.size(), expected.size());
  std::size_t at = 0;
  while (at < n && actual[at] == expected[at]) ++at;
  const std::size_t line = at == 0 ? 0 : expected.rfind('\n', at - 1) + 1;
  ADD_FAILURE() << "texts differ at byte " << at << " (sizes " << actual.size() << " and " << expected.size()
                << ")\nexpected: " << expected.substr(line, 240) << "\nactual:   " << actual.substr(line, 240);
}

struct Form {
  const char* name;
  std::vector<std::string> args;
  bool exportAll, star, latLong;
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

std::string expectedRows(const Survey& survey, const Form& form) {
  const auto b = std::make_unique<text::LineBuffer>();
  std::string out;
  int priorLine = -1;
  int count = 0;
  for (const Sample& s : survey.samples) {
    const bool noPosition = s.x == 0.0 || s.stat == 0;
    if (!form.exportAll && noPosition) continue;
    count = s.line == priorLine ? count + 1 : 1;
    priorLine = s.line;
    b->clear();
    b->format("{0,2},{1,5},", s.line, count);
    if (form.star && noPosition) {
      b->append("*           ,*           ,");
    } else if (form.latLong) {
      b->format("{0,14:F8},{1,14:F8},", s.latitude, s.longitude);
    } else {
      b->format("{0,12:F2},{1,12:F2},", s.x, s.y);
    }
    b->format("{0,5},{1,5},{2,5},", 0, 3, s.stat);
    if (form.star && s.stat <= 1 && s.altitude == 0.0f) {
      b->append("*        ,");
    } else {
      b->format("{0,9:F2},", s.altitude);
    }
    b->format("{0,13:F1},{1,17:F4},{2,10:F1}", s.time / 10.0, timeOfDay(s.time), 2.5);
    const auto sum = static_cast<float>(static_cast<double>(std::abs(s.q1)) + std::abs(s.q2));
    b->format(",{0,15:E5},{1,15:E5},{2,15:E5},{3,15:E5},{4,14:E5}", s.i1, s.q1, s.i2, s.q2, sum);
    b->format(",{0,16:F4},{1,11:F4}\r\n", 0.0, 0.0);
    out += b->view();
  }
  return out;
}

const Survey& survey() {
  static const Survey s = buildSurvey();
  return s;
}

// The info line and the rows of a sample file; the heading line between them is not checked here.
std::pair<std::string, std::string> infoAndRows(const std::string& file) {
  const std::size_t info = file.find("\r\n");
  const std::size_t headings = info == std::string::npos ? std::string::npos : file.find("\r\n", info + 2);
  if (headings == std::string::npos) return {file, ""};
  return {file.substr(0, info + 2), file.substr(headings + 2)};
}

int exportSurvey(const sim::RecordingWriter& recording, const test::TempDir& dir, std::vector<std::string> args) {
  const std::string path = dir.file("survey.vnb");
  if (!recording.save(path)) return -1;
  args.push_back("--no-inversion");
  args.push_back("--summary");  // nothing on the error stream but trouble
  args.push_back(path);
  std::ostringstream out, err;
  const int status = cli::runExporter(args, out, err, cli::Environment{});
  EXPECT_EQ(err.str(), "");
  return status;
}

class GpsExport : public ::testing::TestWithParam<Form> {};

TEST_P(GpsExport, RowsFollowTheFixesAndTheGpsFileListsEverySentence) {
  const Form& form = GetParam();
  const Survey& s = survey();
  test::TempDir dir;
  ASSERT_EQ(exportSurvey(s.recording, dir, form.args), cli::kExitComplete);

  const auto [info, rows] = infoAndRows(test::readFile(dir.file("survey_gem.csv")));
  // The start from the receiver's clock, the end from the instrument's.
  char span[32];
  std::snprintf(span, sizeof span, "Time:%u:%02u-9:30,", s.firstGoodUtc / 10000, s.firstGoodUtc / 100 % 100);
  std::string expectedInfo = "#File:survey.vnb,Exporter:1.30," + std::string(span) + std::to_string(s.samples.size()) +
                             " Samples, " + std::to_string(s.gpsPackets) + " GPS";
  if (!form.latLong) expectedInfo += ",UTMZone:35N";
  EXPECT_EQ(info, expectedInfo + "\r\n");
  const std::string expected = expectedRows(s, form);
  if (form.star) {
    EXPECT_NE(expected.find(",*        ,"), std::string::npos);  // the survey holds a starred altitude
  }
  expectSameText(rows, expected);
  expectSameText(test::readFile(dir.file("survey_gps.csv")), s.gpsFile);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GpsExport,
    ::testing::Values(Form{"Locked", {"--survey", "gps-locked"}, false, true, false},
                      Form{"All", {"--survey", "gps-all"}, true, true, false},
                      Form{"AllNoStar", {"--survey", "gps-all", "--no-star"}, true, false, false},
                      Form{"LockedLatLong", {"--survey", "gps-locked", "--latlong"}, false, true, true},
                      Form{"AllLatLong", {"--survey", "gps-all", "--latlong"}, true, true, true}),
    [](const ::testing::TestParamInfo<Form>& f) { return std::string(f.param.name); });

TEST(GpsExportModel, SurveyHoldsTheCasesItIsMeantTo) {
  const Survey& s = survey();
  std::size_t placed = 0, unplaced = 0, qualityOne = 0, noAltitude = 0;
  for (const Sample& smp : s.samples) {
    (smp.stat == 0 ? unplaced : placed) += 1;
    if (smp.stat == 1) ++qualityOne;
    if (smp.stat != 0 && smp.altitude == 0.0f) ++noAltitude;
  }
  // Line 1: 90 placed up to the 13 s outage, 30 of the 59 held over it skipped, 29 placed.
  // Line 2: 62 placed; 140 released unplaced by the second outage and 3 left after the last fix.
  EXPECT_EQ(placed, 181u);
  EXPECT_EQ(unplaced, 174u);
  EXPECT_EQ(qualityOne, 60u);  // stretches 2-3-4-5, 25-26-27 and 43-44-45
  EXPECT_EQ(noAltitude, 40u);  // around the fixes of 3 s and 8 s, whose altitude reads 0.0
  EXPECT_EQ(s.firstGoodUtc, 140505u);
  EXPECT_NE(s.gpsFile.find("$GNGGA"), std::string::npos);
  EXPECT_NE(s.gpsFile.find("$GPGGA"), std::string::npos);
  EXPECT_NE(s.gpsFile.find("    $GPGSA"), std::string::npos);
}

TEST(GpsExportDeadReckoning, FixesPlaceNothingButTheGpsFileIsWritten) {
  const Survey& s = survey();
  test::TempDir withGps, withoutGps;
  ASSERT_EQ(exportSurvey(s.recording, withGps, {"--survey", "dead-reckoning"}), cli::kExitComplete);
  ASSERT_EQ(exportSurvey(s.withoutGps, withoutGps, {"--survey", "dead-reckoning"}), cli::kExitComplete);
  auto [info, rows] = infoAndRows(test::readFile(withGps.file("survey_rem.csv")));
  auto [plainInfo, plainRows] = infoAndRows(test::readFile(withoutGps.file("survey_rem.csv")));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows, plainRows);
  const std::string gpsCount = " " + std::to_string(s.gpsPackets) + " GPS";
  ASSERT_NE(plainInfo.find(" 0 GPS"), std::string::npos);
  EXPECT_EQ(info, plainInfo.replace(plainInfo.find(" 0 GPS"), 6, gpsCount));
  expectSameText(test::readFile(withGps.file("survey_gps.csv")), s.gpsFile);
}

// One file of a GPS-locked export of rec (inversion off), kept in memory; rec is saved under
// the file's prefix.
std::string exportedText(const sim::RecordingWriter& rec, const std::string& file) {
  test::TempDir dir;
  const std::string path = dir.file(file.substr(0, file.find('_')) + ".vnb");
  EXPECT_TRUE(rec.save(path));
  Settings settings;
  settings.OutputInversion = false;
  test::RecordingObserver observer;
  test::MemorySinkFactory sinks;
  EXPECT_EQ(BeginExport(path, settings, observer, sinks).outcome, ExportOutcome::Complete);
  return sinks.text(file);
}

// A receiver without differential corrections (quality 1 only) near Sydney: the zone comes
// from its first fix, not from the placeholder; a fix of quality 2 anywhere still decides.
TEST(GpsExportZone, PlainFixesLearnTheZoneWhenNoBetterFixComes) {
  const auto exportWith = [](int laterQuality) {
    sim::RecordingWriter rec;
    rec.packet(sim::frequencyPacket({.harmonics = {18}}));
    rec.packet(sim::linePacket(1));
    std::uint32_t t = 10000;
    for (int k = 0; k < 4; ++k, t += 10000) {
      const double longitude = k < 2 ? 151.2093 : 145.0 + 0.0001 * k;  // later fixes one zone west
      const int quality = k < 2 ? 1 : laterQuality;
      rec.packet(sim::gpsPacket(
          t, sim::ggaSentence(
                 {.utcSeconds = 3600.0 + k, .latitude = -33.8688, .longitude = longitude, .quality = quality})));
      for (std::uint32_t s = 1; s <= 4; ++s)
        rec.packet(sim::samplePacket({.time = t + 2000 * s, .line = 1, .readings = {{1.0f, 2.0f}}}));
    }
    return exportedText(rec, "z_gem.csv");
  };
  const std::string plain = exportWith(1);
  EXPECT_NE(plain.find(",UTMZone:56S\r\n"), std::string::npos) << plain.substr(0, 120);
  std::istringstream rows(infoAndRows(plain).second);
  int placed = 0;
  for (std::string row; std::getline(rows, row); ++placed) {
    const double easting = std::stod(row.substr(row.find(',', 3) + 1));
    EXPECT_GT(easting, -500000.0) << row;  // on zone 17 they would be some 44,000 km east
    EXPECT_LT(easting, 1000000.0) << row;
  }
  EXPECT_GT(placed, 4);
  EXPECT_NE(exportWith(2).find(",UTMZone:55S\r\n"), std::string::npos);
}

TEST(GpsExportPasses, PartialSentenceOfTheFirstPassDoesNotReachTheSecond) {
  const std::string gga = sim::nmeaSentence("GPGGA,093000.00,6015.0000,N,02503.0000,E,1,08,0.9,12.5,M,18.3,M,,");
  const std::size_t cut = 11;  // "$GPGGA,0930"
  const auto exportGps = [&](bool endFirst) {
    sim::RecordingWriter rec;
    rec.packet(sim::frequencyPacket({.harmonics = {18}}));
    if (endFirst) {
      rec.packet(sim::gpsPacket(100, std::string_view(gga).substr(cut)));
    } else {
      rec.packet(sim::gpsPacket(150, std::string_view(gga).substr(0, cut)));
      rec.packet(sim::gpsPacket(160, std::string_view(gga).substr(cut)));
    }
    rec.packet(sim::linePacket(1));
    rec.packet(sim::samplePacket({.time = 200, .line = 1, .readings = {{1.0f, 2.0f}}}));
    if (endFirst) rec.packet(sim::gpsPacket(300, std::string_view(gga).substr(0, cut)));
    return exportedText(rec, "p_gps.csv");
  };
  // In stream order the pieces form one sentence.
  EXPECT_EQ(exportGps(false), "         16.0,       0.0000, " + gga.substr(0, gga.size() - 2) + "\r\n");
  // A recording that ends inside a sentence and starts with its end: nothing reaches the file.
  EXPECT_EQ(exportGps(true), "");
}

}  // namespace
}  // namespace pelto
