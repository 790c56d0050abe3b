// Conductivity and susceptibility through the command-line exporter: the set-up from the
// recording's frequency table, the readings of each sample, the columns of the sample file.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"
#include "tac/Conductivity.h"

namespace pelto {
namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  return fields;
}

struct Table {
  bool legacy = false;
  std::uint8_t base = 250;
  std::vector<std::uint16_t> harmonics;
};

class ConductivityExport : public ::testing::Test {
protected:
  // Exports a dead-reckoning recording of one line in the compact layout and returns the
  // sample file's lines without their CR LF, header first. No table: no frequency packet.
  std::vector<std::string> exportRows(const std::optional<Table>& table,
                                      const std::vector<std::vector<sim::Reading>>& samples,
                                      std::vector<std::string> flags = {}, std::ostringstream* errors = nullptr) {
    sim::RecordingWriter rec;
    if (table) {
      const sim::FrequencyTable t{.baseFrequency = table->base, .harmonics = table->harmonics};
      rec.packet(table->legacy ? sim::legacyFrequencyPacket(t) : sim::frequencyPacket(t));
    }
    rec.packet(sim::linePacket(1));
    std::uint32_t time = 10;
    for (const auto& readings : samples) {
      rec.packet(sim::samplePacket({.time = time, .line = 1, .readings = readings}));
      time += 10;
    }
    const std::string path = dir.file("survey.vnb");
    EXPECT_TRUE(rec.save(path));
    std::vector<std::string> args{"--survey",       "dead-reckoning", "--no-inversion",
                                  "--conductivity", "--info-line",    "none"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(path);
    std::ostringstream out, err;
    EXPECT_EQ(cli::runExporter(args, out, err, cli::Environment{}), cli::kExitComplete) << err.str();
    if (errors != nullptr) *errors << err.str();
    std::vector<std::string> lines;
    std::istringstream csv(test::readFile(dir.file("survey_rem.csv")));
    for (std::string line; std::getline(csv, line);) {
      EXPECT_TRUE(line.ends_with('\r'));
      line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // The last n fields of a line.
  static std::vector<std::string> tail(const std::string& line, std::size_t n) {
    const std::vector<std::string> f = split(line);
    return {f.end() - static_cast<std::ptrdiff_t>(std::min(n, f.size())), f.end()};
  }

  test::TempDir dir;
};

const std::vector<std::vector<sim::Reading>> kWorked = {{{0.0f, 100.0f}}, {{-50.0f, 100.0f}}, {{200.0f, 1000.0f}}};

TEST_F(ConductivityExport, WorkedReadingsAtTenKilohertz) {
  struct Case {
    const char* coil;
    const char* rows[3][4];  // conductivity, total, susceptibility, total
  };
  const Case cases[] = {
      {"horizontal",
       {{"2.989180", "2.9892", "0.000000", "0.0000"},
        {"2.969838", "2.9698", "0.494592", "0.4946"},
        {"32.434800", "32.4348", "-1.975925", "-1.9759"}}},
      {"vertical",
       {{"5.310728", "5.3107", "0.000000", "0.0000"},
        {"5.269227", "5.2692", "0.383933", "0.3839"},
        {"58.231389", "58.2314", "-1.534258", "-1.5343"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coil);
    for (bool legacy : {false, true}) {
      const std::vector<std::string> lines =
          exportRows(Table{.legacy = legacy, .base = 250, .harmonics = {40}}, kWorked, {"--coil", c.coil});
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_TRUE(lines[0].ends_with(",Econd_10000Hz(mS/m),ECondTotal(mS/m),MSusc_10000Hz(1/1000),MSuscTotal(1/1000)"))
          << lines[0];
      for (std::size_t r = 0; r < 3; ++r) {
        const std::vector<std::string> block = tail(lines[r + 1], 4);
        EXPECT_EQ(block, (std::vector<std::string>{c.rows[r][0], c.rows[r][1], c.rows[r][2], c.rows[r][3]}))
            << lines[r + 1];
      }
    }
  }
}

TEST_F(ConductivityExport, SamplesWithMoreFrequenciesGiveTheirLastOnes) {
  // The table has one frequency; each sample carries two others in front of it.
  std::vector<std::vector<sim::Reading>> samples;
  for (const auto& worked : kWorked) samples.push_back({{5000.0f, 1.0f}, {-700.0f, 3.0f}, worked[0]});
  const std::vector<std::string> lines = exportRows(Table{.harmonics = {40}}, samples);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(tail(lines[1], 4), (std::vector<std::string>{"2.989180", "2.9892", "0.000000", "0.0000"}));
  EXPECT_EQ(tail(lines[2], 4), (std::vector<std::string>{"2.969838", "2.9698", "0.494592", "0.4946"}));
  EXPECT_EQ(tail(lines[3], 4), (std::vector<std::string>{"32.434800", "32.4348", "-1.975925", "-1.9759"}));
}

TEST_F(ConductivityExport, SamplesWithFewerFrequenciesHaveNoBlock) {
  // Two set-up frequencies, 5 and 10 kHz; the first sample has only one reading. (The
  // header's reading columns follow the last sample.)
  const std::vector<std::string> lines =
      exportRows(Table{.harmonics = {20, 40}}, {{{0.0f, 100.0f}}, {{1.0f, 50.0f}, {0.0f, 100.0f}}});
  ASSERT_EQ(lines.size(), 3u);
  const std::size_t headings = split(lines[0]).size();
  const std::size_t full = split(lines[2]).size();
  EXPECT_EQ(full, headings);
  EXPECT_EQ(tail(lines[2], 6)[1], "2.989180");
  // One reading pair fewer and no conductivity block (2 + 1 + 2 + 1 columns).
  EXPECT_EQ(split(lines[1]).size(), full - 2 - 6);
}

// The half-space method in the same columns: readings no half-space gives write NaN, and
// standard error says once how many there were.
TEST_F(ConductivityExport, HalfSpaceMethodSaysOnceWhatNoHalfSpaceGives) {
  // 20 ohm m at 4 kHz (outside the totals' range) and 10 kHz, by the forward model; then two
  // readings of negative quadrature.
  const std::vector<sim::Reading> ground{{44.3904533f, 642.838298f}, {161.037181f, 1536.40153f}};
  const std::vector<std::vector<sim::Reading>> samples{
      ground, {{ground[0].inPhase, -3.0f}, ground[1]}, ground, {ground[0], {ground[1].inPhase, -1.0f}}};
  std::vector<std::string> flags{"--conductivity-method", "half-space"};
  const std::vector<std::string> instrument = exportRows(Table{.harmonics = {16, 40}}, samples);
  std::ostringstream err;
  const std::vector<std::string> lines = exportRows(Table{.harmonics = {16, 40}}, samples, flags, &err);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], instrument[0]);
  // The warning, then the summary.
  const std::string warning =
      "No half-space gives the in-phase and quadrature of 2 readings; their conductivity and susceptibility are "
      "NaN\n";
  EXPECT_TRUE(err.str().starts_with(warning)) << err.str();
  EXPECT_EQ(err.str().find("half-space", warning.size()), std::string::npos) << err.str();
  // Conductivity at 4 and 10 kHz, the total (10 kHz alone), susceptibility likewise: NaN where
  // no half-space gives the reading, else the ground's 50 mS/m and no susceptibility.
  const bool nan[][6] = {{false, false, false, false, false, false},
                         {true, false, false, true, false, false},
                         {false, false, false, false, false, false},
                         {false, true, true, false, true, true}};
  for (std::size_t row = 0; row < 4; ++row) {
    const std::vector<std::string> block = tail(lines[row + 1], 6);
    for (std::size_t k = 0; k < 6; ++k) {
      if (nan[row][k]) {
        EXPECT_EQ(block[k], "NaN") << lines[row + 1];
      } else {
        EXPECT_NEAR(std::stod(block[k]), k < 3 ? 50.0 : 0.0, 1e-5) << lines[row + 1];
      }
    }
  }
}

// Two recordings joined: five frequencies on line 1, then a table of three for line 2. The
// rows stay as written, the statistics and a warning say so, and the samples of the first
// table get no conductivity rather than one computed on the second table's frequencies.
TEST(ConductivityExportJoined, ChangedFrequencyTableIsSaidAndNotComputedOn) {
  test::TempDir dir;
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.baseFrequency = 250, .harmonics = {4, 8, 16, 32, 64}}));
  rec.packet(sim::linePacket(1));
  const std::vector<sim::Reading> five(5, {10.0f, 100.0f});
  const std::vector<sim::Reading> three(3, {10.0f, 100.0f});
  for (std::uint32_t t = 10; t <= 30; t += 10) rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = five}));
  rec.packet(sim::frequencyPacket({.baseFrequency = 250, .harmonics = {8, 16, 32}}));
  rec.packet(sim::linePacket(2));
  for (std::uint32_t t = 40; t <= 60; t += 10) rec.packet(sim::samplePacket({.time = t, .line = 2, .readings = three}));
  const std::string path = dir.file("joined.vnb");
  ASSERT_TRUE(rec.save(path));
  std::ostringstream out, err;
  ASSERT_EQ(
      cli::runExporter({"--survey", "dead-reckoning", "--no-inversion", "--conductivity", "--info-line", "none", path},
                       out, err, cli::Environment{}),
      cli::kExitComplete);
  EXPECT_EQ(out.str(), "Time:0:00-0:00,6 Samples, 0 GPS, Frequency Table Changed\nExport Complete\n");
  EXPECT_TRUE(err.str().starts_with("Frequency table changed at line 2; the header names the last table\n"))
      << err.str();

  std::istringstream csv(test::readFile(dir.file("joined_rem.csv")));
  std::string line;
  std::getline(csv, line);
  EXPECT_NE(line.find(",Econd_2000Hz(mS/m),Econd_4000Hz(mS/m),Econd_8000Hz(mS/m),ECondTotal"), std::string::npos);
  for (int row = 0; std::getline(csv, line); ++row) {
    line.pop_back();
    const std::vector<std::string> f = split(line);
    const std::vector<std::string> block(f.end() - 8, f.end());
    for (const std::string& v : block) EXPECT_EQ(v == "NaN", row < 3) << "row " << row << ": " << line;
  }
}

// A change is samples taken under two tables; tables that replace one another before the
// first sample, a table sent again unchanged, or samples before any table are none.
struct TableStep {
  enum Kind : std::uint8_t { Current, Legacy, Samples } kind;
  std::vector<std::uint16_t> harmonics;  // a table's; for samples, their frequency count's size
};
struct TableHistory {
  const char* name;
  std::vector<TableStep> steps;
  bool changed;
};

class FrequencyTableHistory : public ::testing::TestWithParam<TableHistory> {};

TEST_P(FrequencyTableHistory, ChangeIsSaidOnlyForSamplesUnderTwoTables) {
  test::TempDir dir;
  sim::RecordingWriter rec;
  rec.packet(sim::linePacket(1));
  std::uint32_t time = 10;
  for (const TableStep& step : GetParam().steps) {
    const sim::FrequencyTable table{.baseFrequency = 250, .harmonics = step.harmonics};
    if (step.kind == TableStep::Current) rec.packet(sim::frequencyPacket(table));
    if (step.kind == TableStep::Legacy) rec.packet(sim::legacyFrequencyPacket(table));
    if (step.kind != TableStep::Samples) continue;
    const std::vector<sim::Reading> readings(step.harmonics.size(), {10.0f, 100.0f});
    for (int k = 0; k < 2; ++k, time += 10)
      rec.packet(sim::samplePacket({.time = time, .line = 1, .readings = readings}));
  }
  const std::string path = dir.file("tables.vnb");
  ASSERT_TRUE(rec.save(path));
  std::ostringstream out, err;
  ASSERT_EQ(
      cli::runExporter({"--survey", "dead-reckoning", "--no-inversion", "--conductivity", "--info-line", "none", path},
                       out, err, cli::Environment{}),
      cli::kExitComplete);
  const bool changed = GetParam().changed;
  EXPECT_EQ(out.str().find(", Frequency Table Changed") != std::string::npos, changed) << out.str();
  EXPECT_EQ(err.str().find("Frequency table changed") != std::string::npos, changed) << err.str();
  EXPECT_EQ(test::readFile(dir.file("tables_rem.csv")).find("NaN") != std::string::npos, changed);
}

const std::vector<std::uint16_t> kFive{4, 8, 16, 32, 64};
const std::vector<std::uint16_t> kFiveOther{2, 8, 16, 32, 64};
const std::vector<std::uint16_t> kThree{8, 16, 32};

INSTANTIATE_TEST_SUITE_P(
    Histories, FrequencyTableHistory,
    ::testing::Values(
        TableHistory{"ChangedBetweenSamples",
                     {{TableStep::Current, kFive},
                      {TableStep::Samples, kFive},
                      {TableStep::Current, kThree},
                      {TableStep::Samples, kThree}},
                     true},
        TableHistory{"ShortThenFullBeforeSamples",
                     {{TableStep::Current, kThree}, {TableStep::Current, kFive}, {TableStep::Samples, kFive}},
                     false},
        TableHistory{"OtherHarmonicsBeforeSamples",
                     {{TableStep::Current, kFiveOther}, {TableStep::Current, kFive}, {TableStep::Samples, kFive}},
                     false},
        TableHistory{"LegacyThenCurrentBeforeSamples",
                     {{TableStep::Legacy, kThree}, {TableStep::Current, kFive}, {TableStep::Samples, kFive}},
                     false},
        TableHistory{"SameTableSentAgainBetweenSamples",
                     {{TableStep::Current, kFive},
                      {TableStep::Samples, kFive},
                      {TableStep::Current, kFive},
                      {TableStep::Samples, kFive}},
                     false},
        TableHistory{"SamplesThenFirstTable",
                     {{TableStep::Samples, kFive}, {TableStep::Current, kFive}, {TableStep::Samples, kFive}},
                     false}),
    [](const ::testing::TestParamInfo<TableHistory>& param) { return std::string(param.param.name); });

// Each run has its own set-up: an earlier run in the same process changes nothing.
TEST_F(ConductivityExport, EachRunHasItsOwnSetUp) {
  const std::vector<std::string> vertical = exportRows(Table{.harmonics = {40}}, kWorked, {"--coil", "vertical"});
  const std::vector<std::string> horizontal = exportRows(Table{.harmonics = {40}}, kWorked, {"--coil", "horizontal"});
  EXPECT_NE(vertical, horizontal);
  EXPECT_EQ(exportRows(Table{.harmonics = {40}}, kWorked, {"--coil", "vertical"}), vertical);

  // A recording without frequency packet has no frequencies to compute: the totals are not a
  // number, however the previous run was set up.
  const std::vector<std::string> lines = exportRows(std::nullopt, kWorked, {"--coil", "horizontal"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(",QSum(ppm),ECondTotal(mS/m),MSuscTotal(1/1000)")) << lines[0];
  EXPECT_EQ(tail(lines.back(), 2), (std::vector<std::string>{"NaN", "NaN"}));
}

}  // namespace
}  // namespace pelto
