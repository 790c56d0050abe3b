// Survey quality: each flag from what the row says or from its neighbours, the walking speed
// over the last second, the line summaries with their paths and tracks, the order and lag of
// the rows, and a simulated survey with a GPS gap, a jumping fix and damage through a real run,
// where the run's quality stage judges the rows for a sink that reads their quality.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quality/SurveyQuality.h"
#include "records/InstrumentTime.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "run/ExportRun.h"
#include "support/TestSupport.h"

namespace pelto::quality {
namespace {

// What the quality lets go, or, as a sink of a run, what its quality stage does.
class Collector final : public QualityReceiver, public RowSink {
public:
  void row(SampleRow& r) override { write(r); }
  void line(const LineSummary& l) override { lines.push_back(l); }
  void begin(const RunFacts&) override {}
  void write(const SampleRow& r) override {
    rows.push_back(r);
    qualities.push_back(r.quality);
  }
  bool readsQuality() const override { return true; }
  bool finish() override { return true; }

  std::vector<SampleRow> rows;
  std::vector<RowQuality> qualities;
  std::vector<LineSummary> lines;
};

constexpr std::uint32_t kStart = 340000000;   // 09:26:40 in ticks
constexpr std::uint32_t kStep = 1000;         // 10 samples a second
constexpr std::uint32_t kLineStarts = 52000;  // ticks from one line's start to the next
constexpr double kSpacing = 0.125;            // m between samples: 1.25 m/s, exact in binary
constexpr double kSpeed = kSpacing * 10.0;

// A placed sample of a walk east at 1.25 m/s, with readings that vary a little from sample to
// sample (a quiet instrument) so that the window has a spread: a small in-phase reading of
// 0.3 ppm and larger ones of 200 and 300 ppm.
SampleRow walkRow(std::uint8_t line, std::uint32_t k) {
  SampleRow r;
  r.line = line;
  r.sampleNumber = k + 1;
  r.mdTime = kStart + kLineStarts * (line - 1u) + k * kStep;
  r.x = 500000.0 + kSpacing * k;
  r.y = 6680000.0 + 2.0 * line;
  r.latitude = 60.25;
  r.longitude = 25.05;
  r.gpsQuality = 2;
  r.fixGap = kTicksPerSecond;
  r.offset = 1000 + 100u * (600u * line + k);
  r.raw.count = 3;
  for (std::size_t f = 0; f < 3; ++f) {
    const float wobble = static_cast<float>(std::sin(1.7 * k + static_cast<double>(f)));
    r.raw.inPhase[f] = f == 0 ? 0.3f + 0.005f * wobble : 100.0f * static_cast<float>(f + 1) + 0.05f * wobble;
    r.raw.quad[f] = 300.0f * static_cast<float>(f + 1) - 0.05f * wobble;
  }
  r.inPhase = r.raw.inPhase;
  r.quad = r.raw.quad;
  return r;
}

struct Feed {
  Collector out;
  SurveyQuality quality{out};
  explicit Feed(bool gpsSurvey = true) {
    RunFacts facts;
    facts.gpsSurvey = gpsSurvey;
    quality.begin(facts);
  }
  void walk(std::uint8_t line, std::uint32_t rows, const std::function<void(std::uint32_t, SampleRow&)>& change = {}) {
    for (std::uint32_t k = 0; k < rows; ++k) {
      SampleRow r = walkRow(line, k);
      if (change) change(k, r);
      quality.write(r);
    }
  }
  std::uint32_t flags(std::size_t i) const { return out.qualities.at(i).flags; }
};

// Rows whose flags hold the bit.
std::vector<std::size_t> flagged(const Collector& c, std::uint32_t bit) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < c.qualities.size(); ++i)
    if ((c.qualities[i].flags & bit) != 0) out.push_back(i);
  return out;
}

// What a single row says decides these flags: exactly that row carries the bit.
TEST(SurveyQuality, FlagsFromTheRowItself) {
  const struct {
    const char* name;
    bool gpsSurvey;
    std::function<void(SampleRow&)> change;
    std::uint32_t flags;
  } cases[] = {
      {"no position", true, [](SampleRow& r) { r.positionMissing = true; }, kNoPosition},
      {"fixes 3.5 s apart", true, [](SampleRow& r) { r.fixGap = 35000; }, kLongGpsGap},
      {"fixes 3 s apart", true, [](SampleRow& r) { r.fixGap = 30000; }, 0},
      {"a gap means nothing in dead reckoning", false, [](SampleRow& r) { r.fixGap = 90000; }, 0},
      {"unplaced, so no gap", true,
       [](SampleRow& r) {
         r.positionMissing = true;
         r.fixGap = 90000;
       },
       kNoPosition},
      {"inverted with a fit error of 12 %", true,
       [](SampleRow& r) {
         r.inverted = true;
         r.fitError = 12.0;
       },
       kPoorFit},
      {"inverted with a fit error of 10 %", true,
       [](SampleRow& r) {
         r.inverted = true;
         r.fitError = 10.0;
       },
       0},
      {"a fit error without an inversion", true, [](SampleRow& r) { r.fitError = 50.0; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed run(c.gpsSurvey);
    run.walk(1, 40, [&](std::uint32_t k, SampleRow& r) {
      if (k == 20) c.change(r);
    });
    run.quality.finish();
    ASSERT_EQ(run.out.rows.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(run.flags(i), i == 20 ? c.flags : 0u) << "row " << i;
  }
}

// Each stretch marks the first row whose packet lies after it, whichever way the events
// interleave with the rows; a stretch behind a row that is already out marks the next one.
TEST(SurveyQuality, DamageMarksTheRowAfterIt) {
  Feed run;
  for (std::uint32_t k = 0; k < 30; ++k) {
    const SampleRow r = walkRow(1, k);
    if (k == 5) run.quality.damaged(r.offset - 40, 12);  // just before row 5's packet
    if (k == 12) {
      // Two stretches before row 12's packet, and one after it reported before it arrives
      // (its samples were held for a fix).
      run.quality.damaged(r.offset - 90, 3);
      run.quality.damaged(r.offset - 50, 3);
      run.quality.damaged(r.offset + 20, 3);
    }
    run.quality.write(r);
  }
  run.quality.finish();
  EXPECT_EQ(flagged(run.out, kAfterDamage), (std::vector<std::size_t>{5, 12, 13}));
}

// Speed is the distance along the line over the last second; the first placed sample of a
// line has none, and neither has a sample without a position.
TEST(SurveyQuality, SpeedOverTheLastSecond) {
  Feed run;
  run.walk(1, 40, [](std::uint32_t k, SampleRow& r) {
    if (k == 3) r.positionMissing = true;
  });
  run.walk(2, 5);
  run.quality.finish();
  const std::vector<RowQuality>& q = run.out.qualities;
  ASSERT_EQ(q.size(), 45u);
  EXPECT_FALSE(q[0].speed);
  EXPECT_FALSE(q[3].speed);
  for (const std::size_t i : {1u, 2u, 4u, 9u, 10u, 25u, 39u}) {
    ASSERT_TRUE(q[i].speed) << i;
    EXPECT_NEAR(*q[i].speed, kSpeed, 1e-6) << i;
  }
  EXPECT_FALSE(q[40].speed);  // a new line starts from nothing
  ASSERT_TRUE(q[41].speed);
  EXPECT_NEAR(*q[41].speed, kSpeed, 1e-6);
  EXPECT_TRUE(flagged(run.out, kFastWalk).empty());
}

// A position that jumps 5 m aside for one sample: every sample whose last second spans the
// jump is too fast, those before and after are not.
TEST(SurveyQuality, AJumpingPositionIsTooFastForOneSecond) {
  Feed run;
  run.walk(1, 60, [](std::uint32_t k, SampleRow& r) {
    if (k == 20) r.y += 5.0;
  });
  run.quality.finish();
  std::vector<std::size_t> expected;
  for (std::size_t i = 20; i <= 30; ++i) expected.push_back(i);
  EXPECT_EQ(flagged(run.out, kFastWalk), expected);
  EXPECT_GT(*run.out.qualities[20].speed, 5.0);
  EXPECT_NEAR(*run.out.qualities[31].speed, kSpeed, 1e-6);
}

// A reading far off the median of the samples around it is a spike; a step that stays, a
// small excursion or a row too near its line's start is not.
TEST(SurveyQuality, SpikesAgainstTheMedianOfTheNeighbours) {
  // Frequency 1 reads about 200 ppm in-phase and 600 ppm quadrature, frequency 0 0.3 ppm in-phase.
  const auto spikeAt = [](std::set<std::uint32_t> rows, float by, bool quad = false, std::size_t f = 1) {
    return [rows, by, quad, f](std::uint32_t k, SampleRow& r) {
      if (rows.contains(k)) (quad ? r.raw.quad : r.raw.inPhase)[f] += by;
    };
  };
  const struct {
    const char* name;
    std::function<void(std::uint32_t, SampleRow&)> change;
    std::vector<std::size_t> flagged;
  } cases[] = {
      {"one sample, in-phase", spikeAt({20}, 30.0f), {20}},
      {"one sample, quadrature, downwards", spikeAt({20}, -30.0f, true), {20}},
      {"two samples in a row", spikeAt({20, 21}, 30.0f), {20, 21}},
      {"three samples in a row", spikeAt({20, 21, 22}, 30.0f), {20, 21, 22}},
      {"a step that stays",
       [](std::uint32_t k, SampleRow& r) {
         if (k >= 20) r.raw.inPhase[1] += 30.0f;
       },
       {}},
      {"a small reading, within the 0.5 ppm floor", spikeAt({20}, 0.45f, false, 0), {}},
      {"a small reading, past the 0.5 ppm floor", spikeAt({20}, 0.6f, false, 0), {20}},
      {"within 1 % of the median", spikeAt({20}, 1.9f), {}},
      {"past 1 % of the median", spikeAt({20}, 2.5f), {20}},
      {"the second row of the line has a window of five", spikeAt({1}, 30.0f), {1}},
      {"the first row has only four", spikeAt({0}, 30.0f), {}},
      {"the last rows are judged when the line ends", spikeAt({38}, 30.0f), {38}},
      {"samples of another frequency count are no neighbours",
       [](std::uint32_t k, SampleRow& r) {
         if (k >= 18 && k <= 22 && k != 20) r.raw.count = 2;
         if (k == 20) r.raw.inPhase[1] += 30.0f;
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed run;
    run.walk(1, 40, c.change);
    run.quality.finish();
    EXPECT_EQ(flagged(run.out, kReadingSpike), c.flagged);
  }
}

// Every reading of a row with a full window is judged as the rule says, whichever frequency and
// channel: against a plain reckoning of the median and spread of seven, on noisy readings with
// spikes of every size here and there, for frequency counts that fill the judging's blocks of
// lanes, leave one part-filled, reach the most a row carries, or change along the line (a
// window of fewer frequencies after rows of more).
TEST(SurveyQuality, EveryReadingOfAFullWindowIsJudgedByTheRule) {
  constexpr std::uint32_t kRows = 400;
  const auto most = static_cast<std::size_t>(kMaxFrequencies);
  const struct {
    const char* name;
    std::size_t (*frequencies)(std::uint32_t row);
  } cases[] = {
      {"eight frequencies", [](std::uint32_t) -> std::size_t { return 8; }},
      {"five frequencies", [](std::uint32_t) -> std::size_t { return 5; }},
      {"the most frequencies", [](std::uint32_t) -> std::size_t { return kMaxFrequencies; }},
      {"three frequencies after the most",
       [](std::uint32_t k) -> std::size_t { return k < 150 ? static_cast<std::size_t>(kMaxFrequencies) : 3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SampleRow> written;
    Feed run;
    std::uint32_t noise = 12345;
    const auto next = [&noise] {
      noise = noise * 1664525u + 1013904223u;
      return static_cast<float>(noise >> 8) / static_cast<float>(1u << 24);
    };
    run.walk(1, kRows, [&](std::uint32_t k, SampleRow& r) {
      const std::size_t frequencies = c.frequencies(k);
      r.raw.count = static_cast<std::uint8_t>(frequencies);
      for (std::size_t f = 0; f < most; ++f) {
        r.raw.inPhase[f] = 50.0f * static_cast<float>(f) + 2.0f * next();
        r.raw.quad[f] = 300.0f - 20.0f * static_cast<float>(f) + 2.0f * next();
        if (next() < 0.02f) r.raw.inPhase[f] += 40.0f * next() - 20.0f;
        if (next() < 0.02f) r.raw.quad[f] += 40.0f * next() - 20.0f;
      }
      if (k % 50 == 7) r.raw.quad[frequencies - 1] += 500.0f;
      written.push_back(r);
    });
    run.quality.finish();
    ASSERT_EQ(run.out.rows.size(), kRows);

    const Limits limits;
    const auto medianOfSeven = [](std::array<float, 7> v) {
      std::sort(v.begin(), v.end());
      return v[3];
    };
    std::size_t spikes = 0;
    for (std::uint32_t i = 3; i + 3 < kRows; ++i) {
      const std::size_t frequencies = c.frequencies(i);
      if (c.frequencies(i - 3) != frequencies || c.frequencies(i + 3) != frequencies) continue;
      std::uint64_t expected = 0;
      for (std::size_t channel = 0; channel < 2 * frequencies; ++channel) {
        const auto reading = [&](std::uint32_t row) {
          const SampleReadings& r = written[row].raw;
          return channel % 2 == 0 ? r.inPhase[channel / 2] : r.quad[channel / 2];
        };
        std::array<float, 7> v;
        for (std::uint32_t k = 0; k < 7; ++k) v[k] = reading(i - 3 + k);
        const float median = medianOfSeven(v);
        const double deviation = std::fabs(static_cast<double>(reading(i)) - median);
        if (!(deviation > std::max(limits.spikeFloorPpm, limits.spikeFloorShare * std::fabs(median)))) continue;
        for (float& x : v) x = std::fabs(x - median);
        if (deviation > limits.spikeDeviations * (1.4826 * medianOfSeven(v))) expected |= 1ull << channel;
      }
      EXPECT_EQ(run.out.qualities[i].spikeChannels, expected) << "row " << i;
      spikes += expected != 0 ? 1 : 0;
    }
    EXPECT_GT(spikes, 20u);
  }
}

// Rows leave in the order written, each once, at most kSpikeHalfWindow rows late, and a
// line's rows are all out when the next line starts.
TEST(SurveyQuality, RowsLeaveInOrderAndALittleLate) {
  Feed run;
  for (std::uint32_t k = 0; k < 20; ++k) {
    run.quality.write(walkRow(1, k));
    EXPECT_EQ(run.out.rows.size(), k + 1 > kSpikeHalfWindow ? k + 1 - kSpikeHalfWindow : 0) << k;
  }
  run.quality.write(walkRow(2, 0));
  EXPECT_EQ(run.out.rows.size(), 20u);
  run.quality.finish();
  ASSERT_EQ(run.out.rows.size(), 21u);
  for (std::uint32_t k = 0; k < 20; ++k) EXPECT_EQ(run.out.rows[k].sampleNumber, k + 1);
  EXPECT_EQ(run.out.rows[20].line, 2);
}

GPSData fixAt(std::uint32_t time, double easting, std::int8_t quality = 2) {
  GPSData f{};
  f.mdTime = time;
  f.FixQuality = quality;
  f.Latitude = 60.25;
  f.Longitude = 25.05;
  f.Easting = easting;
  f.Northing = 6680000.0;
  return f;
}

// A line's summary: its counts, length, times, speeds, fix shares, path and track. Fixes come
// once a second as in a GPS survey, each after the rows it placed; line 2 starts within the
// fix interval after line 1's end, so line 1 waits for that fix after its rows are out.
TEST(SurveyQuality, LineSummaries) {
  Feed run;
  std::uint32_t nextFix = kStart - 5000;  // 0.5 s before line 1's first sample
  const auto fixesUntil = [&](std::uint32_t time) {
    for (; nextFix <= time; nextFix += kTicksPerSecond) run.quality.fix(fixAt(nextFix, 0.0));
  };
  const auto line = [&](std::uint8_t number, std::uint32_t rows, auto&& change) {
    for (std::uint32_t k = 0; k < rows; ++k) {
      SampleRow r = walkRow(number, k);
      change(k, r);
      run.quality.write(r);
      if (number == 2 && k == 0) {
        EXPECT_TRUE(run.out.lines.empty());
      }
      fixesUntil(r.mdTime + kStep);
    }
  };
  fixesUntil(kStart - 5000);
  line(1, 50, [](std::uint32_t k, SampleRow& r) {
    if (k >= 40) r.gpsQuality = 4;
    if (k == 45) r.gpsQuality = 1;
  });
  run.quality.fix(fixAt(kStart + 49500, 0.0, 0));  // no fix: never part of a track
  line(2, 21, [](std::uint32_t k, SampleRow& r) {
    if (k >= 5) return;
    r.positionMissing = true;
    r.gpsQuality = 0;
  });
  ASSERT_EQ(run.out.lines.size(), 1u);
  run.quality.finish();
  ASSERT_EQ(run.out.lines.size(), 2u);

  const LineSummary& a = run.out.lines[0];
  EXPECT_EQ(a.line, 1);
  EXPECT_EQ(a.samples, 50u);
  EXPECT_EQ(a.placed, 50u);
  EXPECT_EQ(a.flagged, 0u);
  EXPECT_DOUBLE_EQ(a.length, 49 * kSpacing);
  EXPECT_EQ(a.startTime, kStart);
  EXPECT_EQ(a.endTime, kStart + 49 * kStep);
  EXPECT_NEAR(a.durationSeconds(), 4.9, 1e-12);
  ASSERT_TRUE(a.meanSpeed && a.maxSpeed);
  EXPECT_NEAR(*a.meanSpeed, kSpeed, 1e-9);
  EXPECT_NEAR(*a.maxSpeed, kSpeed, 1e-9);
  EXPECT_NEAR(a.dgpsShare, 0.8, 1e-12);
  EXPECT_NEAR(a.rtkShare, 0.18, 1e-12);
  EXPECT_NEAR(a.gpsShare, 0.02, 1e-12);
  // A vertex every 0.5 m (every fourth sample), then the last sample.
  ASSERT_EQ(a.path.size(), 14u);
  for (std::size_t i = 1; i + 1 < a.path.size(); ++i) EXPECT_DOUBLE_EQ(a.path[i].x - a.path[i - 1].x, 0.5) << i;
  EXPECT_DOUBLE_EQ(a.path.back().x, walkRow(1, 49).x);
  // From the fix 0.5 s before the first sample to the first one after the last.
  std::vector<std::uint32_t> times;
  for (const TrackPoint& f : a.track) times.push_back(f.mdTime - kStart);
  EXPECT_EQ(times, (std::vector<std::uint32_t>{0u - 5000u, 5000, 15000, 25000, 35000, 45000, 55000}));

  const LineSummary& b = run.out.lines[1];
  EXPECT_EQ(b.line, 2);
  EXPECT_EQ(b.samples, 21u);
  EXPECT_EQ(b.placed, 16u);
  EXPECT_EQ(b.flagged, 5u);
  EXPECT_DOUBLE_EQ(b.length, 15 * kSpacing);
  EXPECT_NEAR(b.durationSeconds(), 2.0, 1e-12);
  EXPECT_NEAR(*b.meanSpeed, kSpeed, 1e-9);
  EXPECT_NEAR(b.dgpsShare, 16.0 / 21.0, 1e-12);
  EXPECT_DOUBLE_EQ(b.path.front().x, walkRow(2, 5).x);
  // From the newest fix before its start; the run ended before a fix after its end, so the
  // track ends with the fixes it had.
  times.clear();
  for (const TrackPoint& f : b.track) times.push_back(f.mdTime - kStart);
  EXPECT_EQ(times, (std::vector<std::uint32_t>{45000, 55000, 65000}));
}

// A GPS survey's lines lie as far apart as the median of what each pair of neighbouring lines
// measures between their paths: not where one line reaches beyond the other, not between two
// walks of one track, and in bounded memory however long the lines or many the pairs.
TEST(SurveyQuality, LineSpacingIsMeasuredBetweenNeighbouringLines) {
  struct Walked {
    double y;              // m north of the first line
    double from = 0.0;     // m east where it starts
    double length = 20.0;  // m, walked east on even lines, west on odd ones
  };
  const auto evenlySpaced = [](std::size_t lines, const std::vector<double>& gaps, double length = 20.0) {
    std::vector<Walked> out;
    double y = 0.0;
    for (std::size_t i = 0; i < lines; ++i) {
      out.push_back({y, 0.0, length});
      y += gaps[i % gaps.size()];
    }
    return out;
  };
  const struct {
    const char* name;
    bool gpsSurvey;
    std::vector<Walked> lines;
    std::optional<double> spacing;
    std::uint64_t pairs;
  } cases[] = {
      {"four lines 2 m apart", true, evenlySpaced(4, {2.0}), 2.0, 3},
      {"the middle line reaches 10 m beyond both ends", true, {{0.0}, {2.0, -10.0, 40.0}, {4.0}}, 2.0, 2},
      {"a line walked twice", true, {{0.0}, {0.0}, {2.0}, {4.0}}, 2.0, 2},
      {"lines 400 m long", true, evenlySpaced(3, {2.0}, 400.0), 2.0, 2},
      {"3000 short lines, two gaps in three of 2 m, one of 3 m", true, evenlySpaced(3001, {2.0, 3.0, 2.0}, 2.0), 2.0,
       3000},
      {"one line", true, {{0.0}}, std::nullopt, 0},
      {"dead reckoning", false, evenlySpaced(4, {2.0}), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct : QualityReceiver {
      void row(SampleRow&) override {}
      void line(const LineSummary&) override {}
    } out;
    SurveyQuality quality(out);
    RunFacts facts;
    facts.gpsSurvey = c.gpsSurvey;
    quality.begin(facts);
    std::uint32_t time = kStart;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const Walked& w = c.lines[i];
      const auto samples = static_cast<std::uint32_t>(w.length / kSpacing) + 1;
      for (std::uint32_t k = 0; k < samples; ++k, time += kStep) {
        SampleRow r = walkRow(static_cast<std::uint8_t>(1 + i % 200), 0);
        const double along = kSpacing * k;
        r.x = 500000.0 + w.from + (i % 2 == 0 ? along : w.length - along);
        r.y = 6680000.0 + w.y;
        r.mdTime = time;
        quality.write(r);
      }
      time += 5 * kTicksPerSecond;
    }
    quality.finish();
    EXPECT_EQ(quality.lineSpacingPairs(), c.pairs);
    ASSERT_EQ(quality.lineSpacing().has_value(), c.spacing.has_value());
    if (c.spacing) {
      EXPECT_NEAR(*quality.lineSpacing(), *c.spacing, 1e-6);
    }
  }
}

class SimulatedSurvey : public ::testing::Test {
protected:
  Collector out;
  test::TempDir dir;
  test::RecordingObserver observer;
  test::MemorySinkFactory files;

  // A GPS survey that keeps every sample, without the inversion, unless told otherwise.
  ExportResult run(const sim::SimulationOptions& options, sim::SimulationSummary& summary,
                   Settings settings = gpsExportAll()) {
    const std::string path = dir.file("survey.vnb");
    const sim::Simulation sim = sim::simulateRecording(options);
    summary = sim.summary;
    EXPECT_TRUE(sim::saveBytes(path, sim.bytes));
    const ExportResult result = BeginExport(path, settings, observer, files, {{&out}});
    EXPECT_EQ(std::count(result.stages.begin(), result.stages.end(), "quality"), 1);
    return result;
  }
  static Settings gpsExportAll() {
    Settings settings;
    applySurveyType(settings, kGpsExportAll);
    settings.OutputInversion = false;
    return settings;
  }
};

// A survey with a 6 s GPS gap and a fix 8 m aside: the samples placed across the gap and those
// whose last second spans the jump are flagged. No other sample is too fast but within a
// second of one placed by a plain fix (those scatter by 0.8 m), no reading is a spike, and
// each damaged stretch marks the row after it.
TEST_F(SimulatedSurvey, GapAndJumpAreFlaggedWhereTheyAre) {
  sim::SimulationOptions options{.seed = 31, .lines = 2, .samplesPerLine = 400, .gps = sim::GpsVariety::Plain};
  options.gpsGaps = {{.start = 12.0, .seconds = 6.0}};
  options.gpsJumps = {{.at = 30.0, .east = 0.0, .north = 8.0}};
  sim::SimulationSummary summary;
  ASSERT_EQ(run(options, summary).outcome, ExportOutcome::Complete);
  ASSERT_EQ(out.rows.size(), summary.samples);
  ASSERT_EQ(out.lines.size(), 2u);

  const std::uint32_t firstSample = out.rows.front().mdTime;
  std::size_t inGap = 0, fast = 0;
  double lastPlain = -10.0;  // the last row placed by a plain fix, s
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    const double since = (out.rows[i].mdTime - firstSample) / double{kTicksPerSecond};
    if (i > 0 && out.rows[i].line != out.rows[i - 1].line) lastPlain = -10.0;
    if (out.rows[i].gpsQuality == 1) lastPlain = since;
    SCOPED_TRACE("row " + std::to_string(i) + " at " + std::to_string(since) + " s");
    const std::uint32_t flags = out.qualities[i].flags;
    // The last fix before the gap is the one of second 11, the first after it that of second
    // 18, each reaching the instrument 50 to 120 ms late.
    if (since > 11.2 && since < 18.0) {
      EXPECT_NE(flags & kLongGpsGap, 0u);
      ++inGap;
    } else if (since < 11.0 || since > 18.2) {
      EXPECT_EQ(flags & kLongGpsGap, 0u);
    }
    if ((flags & kFastWalk) != 0) {
      // ... or within a second of a row placed by a plain fix.
      EXPECT_TRUE((since > 29.0 && since < 32.2) || since - lastPlain < 1.05);
      if (since > 29.0 && since < 32.2) ++fast;
    }
    EXPECT_EQ(flags & kReadingSpike, 0u);
    EXPECT_EQ(flags & kPoorFit, 0u);
    EXPECT_EQ((flags & kNoPosition) != 0, out.rows[i].positionMissing);
  }
  EXPECT_GT(inGap, 60u);
  EXPECT_GT(fast, 15u);
  EXPECT_EQ(flagged(out, kAfterDamage).size(), summary.damagedStretches);
  EXPECT_GT(summary.damagedStretches, 2u);
  // The lines hold every sample, are longer than the 39.9 m walked (the fixes scatter, and one
  // jumps) and have a track through the fixes.
  EXPECT_EQ(out.lines[0].samples + out.lines[1].samples, out.rows.size());
  for (const LineSummary& l : out.lines) {
    EXPECT_GT(l.length, 39.9);
    EXPECT_GT(l.track.size(), 30u);
  }
}

// Holding every layer's permeability, the inversion cannot follow the magnetic zone of the
// simulated ground (susceptibility 0.006 around x 5 m, y -2 m, radius 3 m): exactly the rows it
// fits worse than the limit are flagged, and they lie over that zone. Where the readings show
// it (the default) those rows are fitted with a free susceptibility and flagged for that: none
// fits worse than the limit, and every other row is the same as without.
TEST_F(SimulatedSurvey, PoorFitsAreWhereTheModelCannotFollowTheGround) {
  Settings settings;
  applySurveyType(settings, kDeadReckoning);
  settings.LineData.LineLength = 19.9;  // the grid's metres are the survey's: 0.1 m a sample
  settings.InversionData.FitSusceptibility = kMagneticNever;
  sim::SimulationSummary summary;
  ASSERT_EQ(run({.seed = 32, .lines = 1, .samplesPerLine = 200, .damage = false}, summary, settings).outcome,
            ExportOutcome::Complete);
  ASSERT_EQ(out.rows.size(), 200u);
  std::size_t poor = 0;
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    const SampleRow& r = out.rows[i];
    ASSERT_TRUE(r.inverted) << i;
    const bool flaggedPoor = (out.qualities[i].flags & kPoorFit) != 0;
    EXPECT_EQ(flaggedPoor, r.fitError > Limits{}.fitErrorPercent) << i;
    if (!flaggedPoor) continue;
    ++poor;
    // Within the zone's reach on the line y = 0: |x - 5| < sqrt(3^2 - 2^2).
    EXPECT_LT(std::abs(r.x - 5.0), std::sqrt(5.0) + 0.1) << i;
  }
  EXPECT_GT(poor, 20u);
  EXPECT_LT(poor, 50u);

  const std::vector<SampleRow> held = out.rows;
  settings.InversionData.FitSusceptibility = kMagneticAuto;
  out.rows.clear();
  out.qualities.clear();
  out.lines.clear();
  ASSERT_EQ(run({.seed = 32, .lines = 1, .samplesPerLine = 200, .damage = false}, summary, settings).outcome,
            ExportOutcome::Complete);
  ASSERT_EQ(out.rows.size(), held.size());
  std::size_t magnetic = 0;
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    const SampleRow& r = out.rows[i];
    EXPECT_LE(r.fitError, Limits{}.fitErrorPercent) << i;
    EXPECT_EQ((out.qualities[i].flags & kPoorFit) != 0, false) << i;
    const bool flagged = (out.qualities[i].flags & kMagneticReadings) != 0;
    EXPECT_EQ(flagged, r.susceptibilityFitted) << i;
    if (flagged) {
      ++magnetic;
      EXPECT_LT(std::abs(r.x - 5.0), std::sqrt(5.0) + 0.1) << i;
      continue;
    }
    EXPECT_EQ(r.fitError, held[i].fitError) << i;
    EXPECT_EQ(r.resistivity, held[i].resistivity) << i;
    EXPECT_EQ(r.thickness, held[i].thickness) << i;
  }
  EXPECT_GE(magnetic, poor);
}

}  // namespace
}  // namespace pelto::quality
