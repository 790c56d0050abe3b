// Drift correction through a whole export: simulated surveys with the simulator's own drift
// and line offsets, exported with and without them, the sample files read back. What the
// correction leaves is the corrected file less the file of the same survey without drift.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "levelling/SurveyRows.h"
#include "run/ExportRun.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

struct SampleFile {
  std::string infoLine;
  std::vector<std::string> headings;
  std::vector<std::vector<double>> rows;

  int column(std::string_view heading) const {
    const auto it = std::find(headings.begin(), headings.end(), heading);
    return it == headings.end() ? -1 : static_cast<int>(it - headings.begin());
  }
  // The columns of every in-phase and quadrature reading, in file order.
  std::vector<int> readings() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < headings.size(); ++i)
      if ((headings[i].starts_with("I_") || headings[i].starts_with("Q_")) && headings[i].ends_with("Hz(ppm)"))
        out.push_back(static_cast<int>(i));
    return out;
  }
};

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    std::string cell = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    out.push_back(cell);
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

SampleFile readSampleFile(const std::string& text) {
  const std::vector<std::string> lines = test::textLines(text);
  SampleFile f;
  if (lines.size() < 2) return f;
  f.infoLine = lines[0];
  f.headings = cells(lines[1]);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<double> row;
    for (const std::string& c : cells(lines[i])) row.push_back(c.empty() || c == "*" ? NAN : std::stod(c));
    f.rows.push_back(row);
  }
  return f;
}

class DriftExport : public ::testing::Test {
protected:
  test::TempDir dir;

  SampleFile exportOf(const sim::SimulationOptions& options, const DriftSettings& drift, const char* name,
                      bool inversion = false) {
    const std::string path = dir.file(std::string(name) + ".vnb");
    EXPECT_TRUE(sim::saveBytes(path, sim::simulateRecording(options).bytes));
    Settings settings;
    settings.OutputInversion = inversion;
    settings.OutputConductivity = true;
    settings.ConductivityMethod = TacMethod::HalfSpace;
    settings.Drift = drift;
    test::RecordingObserver observer;
    test::MemorySinkFactory files;
    const ExportResult result = BeginExport(path, settings, observer, files, {});
    EXPECT_EQ(result.outcome, ExportOutcome::Complete);
    return readSampleFile(files.text(inversion ? "_gem+inv.csv" : "_gem.csv"));
  }
};

// Per line and reading column, the mean of what the file has beyond the truth.
std::map<int, std::vector<double>> lineErrors(const SampleFile& f, const SampleFile& truth) {
  const int line = f.column("Line");
  std::map<int, std::vector<double>> sums;
  std::map<int, int> counts;
  for (std::size_t r = 0; r < f.rows.size(); ++r) {
    const int l = static_cast<int>(f.rows[r][static_cast<std::size_t>(line)]);
    std::vector<double>& s = sums[l];
    s.resize(f.readings().size());
    std::size_t k = 0;
    for (const int c : f.readings()) {
      s[k++] += f.rows[r][static_cast<std::size_t>(c)] - truth.rows[r][static_cast<std::size_t>(c)];
    }
    ++counts[l];
  }
  for (auto& [l, s] : sums)
    for (double& v : s) v /= counts[l];
  return sums;
}

// RMS over every survey line and tie line that cross of the two lines' difference of errors:
// what their crossover differs by beyond the ground.
std::vector<double> crossoverRms(const std::map<int, std::vector<double>>& errors, int surveyLines) {
  std::vector<double> sum;
  int pairs = 0;
  for (const auto& [a, ea] : errors) {
    if (a > surveyLines) continue;
    for (const auto& [b, eb] : errors) {
      if (b <= surveyLines) continue;
      sum.resize(ea.size());
      for (std::size_t c = 0; c < ea.size(); ++c) sum[c] += (ea[c] - eb[c]) * (ea[c] - eb[c]);
      ++pairs;
    }
  }
  for (double& s : sum) s = std::sqrt(s / pairs);
  return sum;
}

// The largest departure of a column from its line's median on one line.
double anomaly(const SampleFile& f, int column, int line) {
  std::vector<double> v;
  for (const std::vector<double>& r : f.rows)
    if (static_cast<int>(r[static_cast<std::size_t>(f.column("Line"))]) == line)
      v.push_back(r[static_cast<std::size_t>(column)]);
  return test::peakFromMedian(v);
}

TEST_F(DriftExport, CrossoversTakeTheDriftAndLineOffsetsOffAndTheAnomalyStays) {
  const sim::SimulationOptions clean = test::crossedDaySurvey();
  sim::SimulationOptions drifted = clean;
  drifted.driftPpmPerHour = {2.0};
  drifted.lineOffsetPpm = 0.5;
  const SampleFile truth = exportOf(clean, {}, "clean");
  const SampleFile raw = exportOf(drifted, {}, "drifted");
  const SampleFile corrected = exportOf(drifted, {.method = DriftMethod::Crossover}, "corrected");
  ASSERT_EQ(corrected.rows.size(), truth.rows.size());
  ASSERT_EQ(raw.rows.size(), truth.rows.size());
  EXPECT_TRUE(corrected.infoLine.ends_with(",Drift:crossover")) << corrected.infoLine;
  EXPECT_EQ(raw.infoLine.find("Drift"), std::string::npos);

  const std::vector<double> before = crossoverRms(lineErrors(raw, truth), 30);
  const std::vector<double> after = crossoverRms(lineErrors(corrected, truth), 30);
  ASSERT_EQ(before.size(), 10u);
  for (std::size_t c = 0; c < before.size(); ++c) {
    EXPECT_GT(before[c], 0.3) << corrected.headings[static_cast<std::size_t>(corrected.readings()[c])];
    EXPECT_LE(after[c], 0.2 * before[c]) << corrected.headings[static_cast<std::size_t>(corrected.readings()[c])]
                                         << ": " << before[c] << " -> " << after[c];
  }
  // The conductivity is computed from the corrected readings: what each line's differs from the
  // survey's without drift (the crossovers leave a level common to every line) is nearly the
  // same on every line.
  const int line = corrected.column("Line");
  for (std::size_t i = 0; i < corrected.headings.size(); ++i) {
    if (!corrected.headings[i].starts_with("Econd_")) continue;
    const auto spread = [&](const SampleFile& f) {
      std::map<int, std::pair<double, int>> lines;
      for (std::size_t r = 0; r < f.rows.size(); ++r) {
        auto& [sum, n] = lines[static_cast<int>(f.rows[r][static_cast<std::size_t>(line)])];
        sum += f.rows[r][i] - truth.rows[r][i];
        ++n;
      }
      double mean = 0.0, square = 0.0;
      for (const auto& [l, e] : lines) mean += e.first / e.second / static_cast<double>(lines.size());
      for (const auto& [l, e] : lines) square += std::pow(e.first / e.second - mean, 2);
      return std::sqrt(square / static_cast<double>(lines.size()));
    };
    EXPECT_LT(spread(corrected), 0.2 * spread(raw)) << corrected.headings[i];
  }
  // The lens on line 16, on every reading it shows on above the noise.
  for (const int c : corrected.readings()) {
    const double a = anomaly(truth, c, 16);
    if (a < 1.0) continue;
    EXPECT_GE(anomaly(corrected, c, 16), 0.95 * a) << corrected.headings[static_cast<std::size_t>(c)];
    EXPECT_LE(anomaly(corrected, c, 16), 1.05 * a) << corrected.headings[static_cast<std::size_t>(c)];
  }
}

TEST_F(DriftExport, TheBaseReturnsLeaveNoDriftAtTheBase) {
  const sim::SimulationOptions drifted = test::baseDaySurvey();
  sim::SimulationOptions clean = drifted;
  clean.driftPpmPerHour.clear();
  clean.lineOffsetPpm = 0.0;
  const SampleFile truth = exportOf(clean, {}, "clean");
  const SampleFile raw = exportOf(drifted, {}, "drifted");
  const SampleFile corrected = exportOf(drifted, {.method = DriftMethod::Base, .mark = clean.baseMark}, "corrected");
  ASSERT_EQ(corrected.rows.size(), truth.rows.size());
  EXPECT_TRUE(corrected.infoLine.ends_with(",Drift:base")) << corrected.infoLine;

  // Each stay at the base: the rows of its 5 s after the base's mark, each reading's median
  // error there, relative to the first stay's.
  const int mark = corrected.column("Mark");
  const int time = corrected.column("Time(ms)");
  std::vector<std::vector<std::vector<double>>> stays;  // stay, reading, errors
  std::vector<double> rawAtLastStay;
  double markedAt = -1e300, lastMark = 0.0;
  for (std::size_t r = 0; r < corrected.rows.size(); ++r) {
    const std::vector<double>& row = corrected.rows[r];
    const double m = row[static_cast<std::size_t>(mark)], t = row[static_cast<std::size_t>(time)];
    if (m == clean.baseMark && lastMark != m) {
      markedAt = t;
      stays.emplace_back(corrected.readings().size());
    }
    lastMark = m;
    if (t - markedAt >= 5000.0 || m != clean.baseMark) continue;
    std::size_t k = 0;
    for (const int c : corrected.readings())
      stays.back()[k++].push_back(row[static_cast<std::size_t>(c)] - truth.rows[r][static_cast<std::size_t>(c)]);
  }
  ASSERT_GE(stays.size(), 4u);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (std::size_t s = 1; s < stays.size(); ++s)
    for (std::size_t c = 0; c < stays[s].size(); ++c)
      EXPECT_NEAR(median(stays[s][c]), median(stays[0][c]), 0.1) << "stay " << s << ", reading " << c;
  // Without the correction the last stay is some 2 ppm off the first.
  const std::map<int, std::vector<double>> rawErrors = lineErrors(raw, truth);
  EXPECT_GT(std::abs(rawErrors.rbegin()->second[0] - rawErrors.begin()->second[0]), 1.0);
}

// The inversion works from the corrected readings too: the same survey's rows inverted from
// readings the crossovers corrected differ from those of the readings as recorded, and lie
// nearer the rows of the survey without drift.
TEST_F(DriftExport, TheInversionWorksFromTheCorrectedReadings) {
  sim::SimulationOptions clean = test::crossedDaySurvey();
  clean.lines = 10;
  clean.samplesPerLine = 200;
  clean.tieLines = 2;
  clean.ground.bodies.clear();
  sim::SimulationOptions drifted = clean;
  drifted.driftPpmPerHour = {2.0};
  drifted.lineOffsetPpm = 0.5;
  const SampleFile truth = exportOf(clean, {}, "clean", true);
  const SampleFile raw = exportOf(drifted, {}, "drifted", true);
  const SampleFile corrected = exportOf(drifted, {.method = DriftMethod::Crossover}, "corrected", true);
  const int top = corrected.column("R_Layer01(Ohm.m)");
  ASSERT_GE(top, 0);
  ASSERT_EQ(corrected.rows.size(), truth.rows.size());
  // Per line, the median of the top layer's log ratio to the survey without drift; their
  // interquartile range over the lines (the crossovers leave a level common to every line, and
  // the last survey lines, crossed by the first tie line within two minutes, keep theirs).
  const int line = corrected.column("Line");
  const auto spread = [&](const SampleFile& f) {
    std::map<int, std::vector<double>> lines;
    for (std::size_t r = 0; r < f.rows.size(); ++r)
      lines[static_cast<int>(f.rows[r][static_cast<std::size_t>(line)])].push_back(
          std::log(f.rows[r][static_cast<std::size_t>(top)] / truth.rows[r][static_cast<std::size_t>(top)]));
    std::vector<double> medians;
    for (auto& [l, v] : lines) {
      std::sort(v.begin(), v.end());
      medians.push_back(v[v.size() / 2]);
    }
    std::sort(medians.begin(), medians.end());
    return medians[medians.size() * 3 / 4] - medians[medians.size() / 4];
  };
  EXPECT_LT(spread(corrected), 0.5 * spread(raw));
}

}  // namespace
}  // namespace pelto
