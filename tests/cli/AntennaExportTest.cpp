// pelto-export --antenna-offset and --gps-latency on simulated carries: the sample file's
// positions are the sensor's, a strip crossing the lines is mapped straight, "auto" finds the
// latency, and an export that corrects nothing writes the bytes it always wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../positioning/SimulatedSurvey.h"
#include "ExporterFlags.h"
#include "pelto-export/CommandLine.h"
#include "report/ReportModule.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "support/TestSupport.h"

namespace pelto::cli {
namespace {

// A row of the sample file: where it was placed and its highest frequency's quadrature.
struct PlacedRow {
  std::uint32_t slot = 0;  // the sample's number in the survey
  bool placed = false;
  double x = 0.0, y = 0.0;
  double quad = 0.0;
};

std::vector<std::string> columnsOf(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) {
    field.erase(0, field.find_first_not_of(' '));
    field.erase(field.find_last_not_of(" \r") + 1);
    out.push_back(field);
  }
  return out;
}

// Every row lives (gps-all), so a row's line and sample number give its place in the survey.
std::vector<PlacedRow> readRows(const std::string& csv, std::uint32_t samplesPerLine) {
  const std::vector<std::string> lines = test::textLines(csv);
  const std::vector<std::string> heading = columnsOf(lines.at(1));
  std::size_t lastQuad = 0;
  for (std::size_t i = 0; i < heading.size(); ++i)
    if (heading[i].rfind("Q_", 0) == 0) lastQuad = i;
  std::vector<PlacedRow> rows;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::vector<std::string> c = columnsOf(lines[i]);
    if (c.size() < heading.size()) continue;
    PlacedRow r;
    r.slot = static_cast<std::uint32_t>((std::stoul(c[0]) - 1) * samplesPerLine + std::stoul(c[1]) - 1);
    r.placed = c[2] != "*";
    if (r.placed) {
      r.x = std::stod(c[2]);
      r.y = std::stod(c[3]);
    }
    r.quad = std::stod(c[lastQuad]);
    rows.push_back(r);
  }
  return rows;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Carry {
  const char* name;
  double latency;  // s, in all: what the exporter is told
};

void PrintTo(const Carry& c, std::ostream* os) { *os << c.name; }

class AntennaExport : public testing::TestWithParam<Carry> {
protected:
  test::TempDir dir;
  Environment env;

  // Six lines of 36 m at 1.2 m/s, the sensor 1.0 m behind and 0.3 m right of the antenna,
  // exact fixes, a conductive strip crossing the lines at a slant.
  sim::SimulationOptions survey() const {
    sim::SimulationOptions o{.seed = 17, .lines = 6, .samplesPerLine = 300, .damage = false};
    o.speed = 1.2;
    o.antenna = {-1.0, 0.3};
    o.gpsLatency = GetParam().latency - sim::kSimReceiverDelay;
    o.gpsNoise = false;
    o.gpsMinuteDecimals = 6;
    o.ground.bodies = {sim::conductiveStrip(14.0, 3.0, 20.0, -13.0, 2.5)};
    return o;
  }
  // Exports a copy of the recording under name with the flags; its sample file and summary.
  std::pair<std::string, std::string> exportWith(const sim::Bytes& bytes, const std::string& name,
                                                 std::vector<std::string> flags) {
    const std::string path = dir.file(name + ".vnb");
    EXPECT_TRUE(sim::saveBytes(path, bytes));
    flags.insert(flags.begin(), {"--no-inversion", "--survey", "gps-all", "--quiet"});
    flags.push_back(path);
    std::ostringstream out, err;
    EXPECT_EQ(runExporter(flags, out, err, env), 0) << err.str();
    return {test::readFile(dir.file(name + "_gem.csv")), err.str() + out.str()};
  }
};

std::string latencyText(double seconds) {
  std::ostringstream s;
  s << seconds;
  return s.str();
}

TEST_P(AntennaExport, SensorPositionsAndAStraightStrip) {
  const sim::SimulationOptions o = survey();
  const sim::Bytes bytes = sim::simulateRecording(o).bytes;
  const test::DecodedSurvey decoded = test::decodeSurvey(bytes);
  const test::SurveyTruth truth(o, decoded.utm);
  const auto corrected = readRows(
      exportWith(bytes, "corrected", {"--antenna-offset", "-1,0.3", "--gps-latency", latencyText(GetParam().latency)})
          .first,
      o.samplesPerLine);
  const auto today = readRows(exportWith(bytes, "today", {}).first, o.samplesPerLine);
  ASSERT_EQ(corrected.size(), o.lines * o.samplesPerLine);
  ASSERT_EQ(today.size(), corrected.size());

  // Within 5 cm RMS and 10 cm at the 95th percentile of the sensor, away from the lines' ends.
  std::vector<double> errors;
  double squares = 0.0;
  for (const PlacedRow& r : corrected) {
    if (truth.nearEnd(r.slot, 2.0)) continue;
    ASSERT_TRUE(r.placed) << r.slot;
    const std::array<double, 2> sensor = truth.utm(truth.sensorLocal(r.slot));
    errors.push_back(std::hypot(r.x - sensor[0], r.y - sensor[1]));
    squares += errors.back() * errors.back();
  }
  ASSERT_GT(errors.size(), 1200u);
  EXPECT_LT(std::sqrt(squares / static_cast<double>(errors.size())), 0.05);
  EXPECT_LT(percentile(errors, 0.95), 0.10);

  // Each line's mapped crossing of the strip (the centroid of the response's upper half) less
  // where the sensor truly crossed its centre line: the teeth between neighbouring lines.
  const std::array<double, 2> start = truth.utm({0.0, 0.0});
  const std::array<double, 2> end = truth.utm({truth.lineLength(), 0.0});
  const double length = std::hypot(end[0] - start[0], end[1] - start[1]);
  const auto along = [&](double e, double n) {
    return ((e - start[0]) * (end[0] - start[0]) + (n - start[1]) * (end[1] - start[1])) / length;
  };
  const auto misfits = [&](const std::vector<PlacedRow>& rows) {
    std::vector<double> out;
    for (std::uint32_t j = 0; j < o.lines; ++j) {
      double lo = INFINITY, hi = -INFINITY, sw = 0.0, swx = 0.0;
      for (const PlacedRow& r : rows)
        if (truth.lineOf(r.slot) == j) lo = std::min(lo, r.quad), hi = std::max(hi, r.quad);
      for (const PlacedRow& r : rows) {
        if (truth.lineOf(r.slot) != j || !r.placed) continue;
        const double w = std::max(0.0, r.quad - 0.5 * (lo + hi));
        sw += w;
        swx += w * along(r.x, r.y);
      }
      const double y = -2.0 * j;
      const std::array<double, 2> at = truth.utm({14.0 + (y - 3.0) / -16.0 * 6.0, y});
      out.push_back(swx / sw - along(at[0], at[1]));
    }
    return out;
  };
  const std::vector<double> before = misfits(today), after = misfits(corrected);
  for (std::uint32_t j = 0; j + 1 < o.lines; ++j) {
    EXPECT_GE(std::abs(before[j + 1] - before[j]), 1.0) << "lines " << j << ", " << j + 1;
    EXPECT_LE(std::abs(after[j + 1] - after[j]), 0.05) << "lines " << j << ", " << j + 1;
  }
}

// With the offset given, "auto" finds the latency within 20 ms and says so in the summary.
TEST_P(AntennaExport, AutoFindsTheLatency) {
  const sim::SimulationOptions o = survey();
  const auto [csv, said] =
      exportWith(sim::simulateRecording(o).bytes, "auto", {"--antenna-offset", "-1,0.3", "--gps-latency", "auto"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      said, m,
      std::regex(
          R"(GPS latency estimated (-?[0-9.]+) s \+- [0-9.]+ s from ([0-9]+) pairs of lines walked both ways; the positions use it)")))
      << said;
  EXPECT_NEAR(std::stod(m[1]), GetParam().latency, 0.02);
  EXPECT_GE(std::stoi(m[2]), 4);
}

// The report states the corrections and the estimate, which it has made whatever latency the
// positions were placed with.
TEST_P(AntennaExport, TheReportShowsTheEstimate) {
  if (std::string(PELTO_REPORT_MODULE_FILE).empty()) GTEST_SKIP() << "built without the report module";
  env.reportModules = {PELTO_REPORT_MODULE_FILE};
  const sim::SimulationOptions o = survey();
  const std::string given = latencyText(GetParam().latency);
  const auto [csv, said] = exportWith(sim::simulateRecording(o).bytes, "report",
                                      {"--report", "--antenna-offset", "-1,0.3", "--gps-latency", given});
  const std::string page = test::readFile(dir.file("report_report.html"));
  EXPECT_NE(
      page.find("placed with a latency of " + std::string(GetParam().latency > 0 ? "0.250" : "-0.150") + " s (given)"),
      std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex(R"(GPS latency estimate</t[dh]>\s*<td>(-?[0-9.]+) s)"))) << said;
  EXPECT_NEAR(std::stod(m[1]), GetParam().latency, 0.02);
  EXPECT_NE(said.find("GPS latency estimated"), std::string::npos) << said;
  EXPECT_EQ(said.find("the positions use it"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Latencies, AntennaExport, testing::Values(Carry{"Late", 0.25}, Carry{"Early", -0.15}),
                         [](const auto& param) { return std::string(param.param.name); });

class AntennaFlags : public ExporterFlags {};

// Nothing to correct is the export as it always was, byte for byte; a survey of one line has no
// pairs to estimate from and says so, placing with 0.
TEST_F(AntennaFlags, NothingToCorrectAndNothingToEstimateFrom) {
  const sim::Bytes bytes = sim::simulateRecording({.seed = 5, .lines = 2, .samplesPerLine = 200}).bytes;
  for (const char* name : {"plain", "zero"}) ASSERT_TRUE(sim::saveBytes(dir.file(std::string(name) + ".vnb"), bytes));
  std::string said;
  ASSERT_EQ(run({"--quiet", dir.file("plain.vnb")}, said), 0) << said;
  ASSERT_EQ(run({"--quiet", "--antenna-offset", "0,0", "--gps-latency", "0", dir.file("zero.vnb")}, said), 0) << said;
  EXPECT_EQ(test::readFile(dir.file("zero_gem.csv")), test::readFile(dir.file("plain_gem.csv")));

  const sim::Bytes oneLine = sim::simulateRecording({.seed = 5, .lines = 1, .samplesPerLine = 200}).bytes;
  ASSERT_TRUE(sim::saveBytes(dir.file("one.vnb"), oneLine));
  std::ostringstream out, err;
  ASSERT_EQ(runExporter({"--quiet", "--gps-latency", "auto", dir.file("one.vnb")}, out, err, env), 0);
  EXPECT_NE(err.str().find("The GPS latency cannot be estimated"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("GPS latency not estimated: no pairs of lines walked both ways; the positions take 0"),
            std::string::npos)
      << err.str();
}

TEST_F(AntennaFlags, RefusedValuesNameTheFlag) {
  const struct {
    std::vector<std::string> flags;
    const char* says;
  } cases[] = {
      {{"--antenna-offset", "1"}, "--antenna-offset 1: 2 values needed: ALONG,ACROSS in metres"},
      {{"--antenna-offset", "1,x"}, "--antenna-offset 1,x: 'x' is not a number"},
      {{"--antenna-offset", "1,0,2"}, "--antenna-offset 1,0,2: 2 values needed"},
      {{"--antenna-offset", "1000,0"}, "each offset must be within 100 m, not 1000"},
      {{"--gps-latency", "soon"}, "--gps-latency takes seconds or auto, not 'soon'"},
      {{"--gps-latency", "60"}, "--gps-latency must be within 10 s, not 60"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.flags;
    args.push_back(dir.file("absent.vnb"));
    std::string said;
    EXPECT_EQ(run(args, said), kExitUsage) << c.says;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace pelto::cli
