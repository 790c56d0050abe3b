// A dead-reckoning export through the command line, compared byte for byte with the sample
// file that the values written into the recording must give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>
#include <string>

#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"
#include "text/NumberText.h"

namespace pelto {
namespace {

struct WrittenSample {
  bool totals;
  std::uint32_t time;
  std::uint8_t line;
  std::uint16_t status;
  float powerLine;
  float i1, q1, i2, q2;
  float conductivity, susceptibility;
  double x, y;  // where the grid puts it
  std::int32_t mark;
  int sampleNumber;
};

std::string expectedRow(const WrittenSample& s, bool aligned) {
  text::LineBuffer b;
  const auto q = static_cast<float>(static_cast<double>(std::abs(s.q1)) + std::abs(s.q2));
  if (aligned) {
    b.format("{0,2},{1,5},{2,12:F2},{3,12:F2},{4,5},{5,5},{6,5},{7,9:F2},", s.line, s.sampleNumber, s.x, s.y, s.mark,
             s.status, 0, 0.0f);
    b.format("{0,13:F1},{1,17:F4},{2,10:F1}", s.time / 10.0, 0u, s.powerLine * 10.0);
    b.format(",{0,15:E5},{1,15:E5},{2,15:E5},{3,15:E5},{4,14:E5}", s.i1, s.q1, s.i2, s.q2, q);
    b.format(",{0,16:F4},{1,11:F4}\r\n", s.conductivity * 1000.0, s.susceptibility * 1000.0);
  } else {
    b.format("{0},{1},{2:F2},{3:F2},{4},{5},{6},{7:F2},", s.line, s.sampleNumber, s.x, s.y, s.mark, s.status, 0, 0.0f);
    b.format("{0:F1},{1:F4},{2:F1}", s.time / 10.0, 0u, s.powerLine * 10.0);
    b.format(",{0:E5},{1:E5},{2:E5},{3:E5},{4:E5}", s.i1, s.q1, s.i2, s.q2, q);
    b.format(",{0:F4},{1:F4}\r\n", s.conductivity * 1000.0, s.susceptibility * 1000.0);
  }
  return std::string(b.view());
}

class DeadReckoningExport : public ::testing::TestWithParam<bool> {};

TEST_P(DeadReckoningExport, SampleFileIsByteExact) {
  const bool aligned = GetParam();
  // Line 1 in the plain layout (0 to the line length), line 2 with totals (0 to 2/3 of it,
  // walked back), a fiducial mark before line 2. Times under 0.1 s keep the time of day 0.
  const WrittenSample samples[] = {
      {false, 10, 1, 3, 0.25f, -123.456f, 12.5f, 0.001f, -7.0f, 0, 0, 0.0, 0.0, 0, 1},
      {false, 20, 1, 3, 0.5f, 1e-5f, -0.004f, 3.0f, 4.0f, 0, 0, 5.0, 0.0, 0, 2},
      {false, 30, 1, 3, 1.0f, 98765.4f, 1.0f, -1.0f, 0.5f, 0, 0, 10.0, 0.0, 0, 3},
      {true, 40, 2, 7, 2.0f, 1.0f, 2.0f, 3.0f, 4.0f, 0.0125f, -0.0005f, 10.0, -1.0, 5, 1},
      {true, 50, 2, 7, 2.0f, 5.0f, 6.0f, 7.0f, 8.0f, 0.02f, 0.001f, 10.0 - 10.0 / 3.0, -1.0, 5, 2},
      {true, 60, 2, 7, 2.0f, 9.0f, 10.0f, 11.0f, 12.0f, 0.5f, 0.25f, 10.0 - 20.0 / 3.0, -1.0, 5, 3},
  };
  sim::RecordingWriter rec;
  rec.packet(sim::infoPacket({"SN42", "PELTO2", "FW7"}));
  rec.packet(sim::frequencyPacket({.baseFrequency = 15, .harmonics = {18, 822}}));  // 270 Hz, 12330 Hz
  rec.packet(sim::linePacket(1));
  for (const WrittenSample& s : samples) {
    if (s.line == 2 && s.sampleNumber == 1) rec.packet(sim::fiducialPacket(5));
    const sim::EmSample packet{.time = s.time,
                               .powerLine = s.powerLine,
                               .status = s.status,
                               .line = s.line,
                               .readings = {{s.i1, s.q1}, {s.i2, s.q2}},
                               .conductivity = s.conductivity,
                               .susceptibility = s.susceptibility};
    rec.packet(s.totals ? sim::totalsSamplePacket(packet) : sim::samplePacket(packet));
  }
  test::TempDir dir;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));

  std::ostringstream out, err;
  cli::Environment env;
  std::vector<std::string> args{"--survey", "dead-reckoning", "--no-inversion", path};
  if (!aligned) args.insert(args.begin(), {"--info-line", "none"});
  ASSERT_EQ(cli::runExporter(args, out, err, env), cli::kExitComplete) << err.str();

  std::string expected;
  if (aligned) {
    expected =
        "#File:survey.vnb,Exporter:1.30,Time:0:00-0:00,6 Samples, 0 GPS,sn:SN42,fw:FW7\r\n"
        "Line ,Sample,X         ,Y          ,Mark,Status,GPSStat,GPSalt(m),Time(ms) ,Time(hhmmss.sss) ,PowerLn(nT)"
        ",I_270Hz(ppm)   ,Q_270Hz(ppm)   ,I_12330Hz(ppm) ,Q_12330Hz(ppm) ,QSum(ppm)     "
        ",ECondTotal(mS/m),MSuscTotal(1/1000) \r\n";
  } else {
    expected =
        "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt(m),Time(ms),Time(hhmmss.sss),PowerLn(nT)"
        ",I_270Hz(ppm),Q_270Hz(ppm),I_12330Hz(ppm),Q_12330Hz(ppm),QSum(ppm),ECondTotal(mS/m),MSuscTotal(1/1000)\r\n";
  }
  for (const WrittenSample& s : samples) expected += expectedRow(s, aligned);
  EXPECT_EQ(test::readFile(dir.file("survey_rem.csv")), expected);
}

// Samples without totals after the ring has gone round once: every one has totals 0, none
// carries the totals of the sample that held its slot before.
TEST(DeadReckoningTotals, PlainSamplesAfterAWrappedRingHaveNoTotals) {
  sim::RecordingWriter rec;
  rec.packet(sim::linePacket(1));
  std::uint32_t time = 10;
  for (int i = 0; i < 5000; ++i, time += 10)
    rec.packet(sim::totalsSamplePacket(
        {.time = time, .line = 1, .readings = {{1, 2}}, .conductivity = 0.5f, .susceptibility = 0.25f}));
  rec.packet(sim::linePacket(2));
  for (int i = 0; i < 5000; ++i, time += 10)
    rec.packet(sim::samplePacket({.time = time, .line = 2, .readings = {{1, 2}}}));
  test::TempDir dir;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  std::ostringstream out, err;
  ASSERT_EQ(cli::runExporter({"--survey", "dead-reckoning", "--no-inversion", "--info-line", "none", path}, out, err,
                             cli::Environment{}),
            cli::kExitComplete)
      << err.str();

  std::istringstream rows(test::readFile(dir.file("survey_rem.csv")));
  std::string row;
  std::getline(rows, row);  // headings
  int first = 0, second = 0;
  while (std::getline(rows, row)) {
    const bool lineTwo = row.starts_with("2,");
    (lineTwo ? second : first) += 1;
    EXPECT_TRUE(row.ends_with(lineTwo ? ",0.0000,0.0000\r" : ",500.0000,250.0000\r")) << row;
  }
  EXPECT_EQ(first, 5000);
  EXPECT_EQ(second, 5000);
}

// The geology filter end to end, against a median worked out apart from the engine: samples
// 0.1 s apart and a 20 s filter give each sample the window of the 100 samples on either side
// (fewer at the ends, so even counts occur), and the row is the reading less the lower median
// of its window. The readings fall steadily, so every new one joins the lower list.
TEST(GeologyFilterExport, RowsAreTheReadingsLessTheirWindowsMedian) {
  constexpr int kSamples = 400;
  constexpr int kHalf = 100;
  const auto inPhase = [](int k) { return static_cast<float>(1000 - k); };
  const auto quad = [](int k) { return static_cast<float>(2000 - 2 * k); };
  sim::RecordingWriter rec;
  rec.packet(sim::linePacket(1));
  for (int k = 0; k < kSamples; ++k)
    rec.packet(sim::samplePacket(
        {.time = 10000 + 1000 * static_cast<std::uint32_t>(k), .line = 1, .readings = {{inPhase(k), quad(k)}}}));
  test::TempDir dir;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  std::ostringstream out, err;
  ASSERT_EQ(cli::runExporter(
                {"--survey", "dead-reckoning", "--no-inversion", "--info-line", "none", "--geology-filter", "20", path},
                out, err, cli::Environment{}),
            cli::kExitComplete)
      << err.str();

  std::istringstream rows(test::readFile(dir.file("survey_rem.csv")));
  std::string row;
  std::getline(rows, row);  // headings
  int k = 0;
  int evenWindows = 0;
  for (; std::getline(rows, row); ++k) {
    const int first = std::max(0, k - kHalf);
    const int last = std::min(kSamples - 1, k + kHalf);
    std::vector<float> is, qs;
    for (int j = first; j <= last; ++j) {
      is.push_back(inPhase(j));
      qs.push_back(quad(j));
    }
    std::sort(is.begin(), is.end());
    std::sort(qs.begin(), qs.end());
    const std::size_t median = (is.size() - 1) / 2;
    if (is.size() % 2 == 0) ++evenWindows;
    const auto i = static_cast<float>(static_cast<double>(inPhase(k)) - static_cast<double>(is[median]));
    const auto q = static_cast<float>(static_cast<double>(quad(k)) - static_cast<double>(qs[median]));
    text::LineBuffer expected;
    expected.format(",{0:E5},{1:E5},{2:E5},", i, q, static_cast<float>(std::abs(static_cast<double>(q))));
    EXPECT_NE(row.find(expected.view()), std::string::npos) << "sample " << k << ": " << row;
  }
  EXPECT_EQ(k, kSamples);
  EXPECT_EQ(evenWindows, 100);  // 50 at each end
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeadReckoningExport, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& layout) {
                           return layout.param ? "Aligned" : "Compact";
                         });

}  // namespace
}  // namespace pelto
