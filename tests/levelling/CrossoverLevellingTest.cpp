// Crossover levelling on simulated surveys: the drift and the lines' offsets the simulator put
// in come out of the crossovers, a local anomaly stays, and what is left is the noise the
// simulator put in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "levelling/CrossoverNoise.h"
#include "levelling/Crossovers.h"
#include "levelling/LineDrift.h"
#include "levelling/SurveyRows.h"
#include "recording/Simulator.h"

namespace pelto::levelling {
namespace {

using test::SurveyRow;

sim::SimulationOptions daySurvey() { return test::crossedDaySurvey(); }

CrossoverFinder findCrossovers(const std::vector<SurveyRow>& rows) {
  CrossoverFinder finder;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i].line != rows[i - 1].line) finder.beginLine(rows[i].line);
    finder.add(rows[i].point.x, rows[i].point.y, rows[i].time, rows[i].values);
  }
  finder.endLine();
  return finder;
}

// The largest departure of a channel from its line's median on the line through the lens.
double anomaly(const std::vector<SurveyRow>& rows, int channel, std::uint8_t line) {
  std::vector<double> v;
  for (const SurveyRow& r : rows)
    if (r.line == line) v.push_back(r.values[channel]);
  return test::peakFromMedian(v);
}

TEST(CrossoverLevelling, DriftAndLineOffsetsLeaveTheCrossoversAndTheAnomalyStays) {
  const sim::SimulationOptions clean = daySurvey();
  sim::SimulationOptions drifted = clean;
  drifted.driftPpmPerHour = {2.0};
  drifted.lineOffsetPpm = 0.5;
  const std::vector<SurveyRow> rows = test::surveyRows(drifted, sim::simulateRecording(drifted));

  const CrossoverFinder finder = findCrossovers(rows);
  // Every survey line crosses every tie line once, and nothing else crosses.
  ASSERT_EQ(finder.crossovers().size(), 30u * 4u);
  const std::vector<Tie> ties = finder.ties();
  // The survey lines drift along a straight line in time each, the short tie lines by a
  // constant each.
  std::vector<LineSpan> spans = finder.spans();
  for (LineSpan& s : spans) s.order = s.line > 30 ? 0 : 1;
  const std::optional<LineDrift> drift = solveLineDrift(ties, spans, {.order = 1});
  ASSERT_TRUE(drift);
  const TieRms rms = tieRms(ties, *drift);
  for (int c = 0; c < 10; ++c) {
    EXPECT_GT(rms.before[c], 0.3) << "channel " << c;
    EXPECT_LE(rms.after[c], 0.2 * rms.before[c]) << "channel " << c << ": " << rms.before[c] << " -> " << rms.after[c];
  }

  // The lens on line 16 (y -30 m), with the correction against the same survey without drift.
  std::vector<SurveyRow> corrected = rows;
  for (SurveyRow& r : corrected) drift->correct(r.line, r.time, r.values);
  const std::vector<SurveyRow> truth = test::surveyRows(clean, sim::simulateRecording(clean));
  int strongest = 0;
  for (int c = 1; c < 10; ++c)
    if (anomaly(truth, c, 16) > anomaly(truth, strongest, 16)) strongest = c;
  const double amplitude = anomaly(truth, strongest, 16);
  ASSERT_GT(amplitude, 4.0);
  ASSERT_LT(amplitude, 7.0);
  for (int c = 0; c < 10; ++c) {
    const double a = anomaly(truth, c, 16);
    if (a < 1.0) continue;
    EXPECT_GE(anomaly(corrected, c, 16), 0.95 * a) << "channel " << c;
    EXPECT_LE(anomaly(corrected, c, 16), 1.05 * a) << "channel " << c;
  }

  // What is left of the simulated drift and offsets, line by line: one level common to the
  // survey (which no crossover can see) and the noise, which the crossovers' own spread shows
  // (at the top frequency 0.01 % of 1000 ppm, 0.1 ppm a reading).
  for (int c = 0; c < 10; ++c) {
    std::map<std::uint8_t, std::pair<double, int>> left;  // line -> sum of corrected - truth, count
    double sum = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double d = corrected[i].values[c] - truth[i].values[c];
      left[rows[i].line].first += d;
      ++left[rows[i].line].second;
      sum += d;
    }
    const double common = sum / static_cast<double>(rows.size());
    for (const auto& [line, found] : left)
      EXPECT_NEAR(found.first / found.second, common, std::max(0.1, 2.0 * rms.after[c]))
          << "line " << int(line) << " channel " << c;
  }
}

TEST(CrossoverLevelling, WhatTheCrossoversStillDifferByIsTheReadingsNoise) {
  // The simulator's default noise, 0.1 % of the reading with 0.02 ppm: from 0.02 ppm on the
  // quietest channel (0.3 ppm) to 1.3 ppm on the loudest (1300 ppm).
  sim::SimulationOptions o = daySurvey();
  o.noisePercent = 0.1;
  o.driftPpmPerHour = {2.0};
  o.lineOffsetPpm = 0.5;
  const std::vector<SurveyRow> rows = test::surveyRows(o, sim::simulateRecording(o));
  const CrossoverFinder finder = findCrossovers(rows);
  std::vector<LineSpan> spans = finder.spans();
  for (LineSpan& s : spans) s.order = s.line > 30 ? 0 : 1;
  const std::vector<Tie> ties = finder.ties();
  const std::optional<LineDrift> drift = solveLineDrift(ties, spans, {.order = 1});
  ASSERT_TRUE(drift);
  const auto spread = crossoverSpread(finder.crossovers(), &*drift, 2);
  ASSERT_EQ(spread.size(), 10u);
  for (std::size_t c = 0; c < spread.size(); ++c)
    for (const SpreadBin& bin : spread[c]) {
      const double truth = std::hypot(0.001 * bin.reading, 0.02);
      // 60 crossovers a bin: about 10 % scatter; the drift's fit takes a little of it.
      EXPECT_NEAR(bin.spread, truth, 0.3 * truth) << "channel " << c << " at " << bin.reading << " ppm";
    }
  const std::optional<NoiseModel> model = fitNoiseModel(spread);
  ASSERT_TRUE(model);
  EXPECT_NEAR(model->relative, 0.001, 0.0002);
  EXPECT_NEAR(model->absolute, 0.02, 0.006);
}

}  // namespace
}  // namespace pelto::levelling
