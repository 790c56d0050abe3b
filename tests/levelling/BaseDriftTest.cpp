// Base drift: the readings at the base give back the drift the simulator put in, and the
// smoothing spline spans its two limits (the interpolating spline and the least-squares line).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "levelling/BaseDrift.h"
#include "levelling/SurveyRows.h"
#include "recording/Simulator.h"

namespace pelto::levelling {
namespace {

using test::SurveyRow;

constexpr double kTicksPerHour = 3.6e7;
constexpr double kFirstSample = sim::kSimStartTime + 20000.0;

sim::SimulationOptions baseSurvey() { return test::baseDaySurvey(); }

struct Case {
  const char* name;
  BaseSelection selection;
  BaseDriftSettings settings;
};

TEST(BaseDrift, TheDriftAtTheBaseIsTheSimulatedOne) {
  const sim::SimulationOptions o = baseSurvey();
  const std::vector<SurveyRow> rows = test::surveyRows(o, sim::simulateRecording(o));
  const Case cases[] = {
      {"by the mark, linear", {.by = BaseSelection::By::Mark, .mark = o.baseMark}, {}},
      {"within 1 m, linear", {.by = BaseSelection::By::Place, .x = -3.0, .y = 3.0, .radius = 1.0}, {}},
      {"by the mark, spline",
       {.by = BaseSelection::By::Mark, .mark = o.baseMark},
       {.method = BaseDriftSettings::Method::Spline, .stiffness = 0.01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseSelector selector(c.selection);
    BaseDriftBuilder builder(c.settings);
    std::size_t taken = 0;
    for (const SurveyRow& r : rows) {
      if (!selector.atBase(r.time, r.point.x, r.point.y, r.mark)) continue;
      EXPECT_TRUE(r.point.atBase);
      ++taken;
      builder.add(r.time, r.values);
    }
    const std::optional<BaseDrift> drift = builder.finish();
    ASSERT_TRUE(drift);
    ASSERT_GE(drift->returns().size(), 5u);  // the start, every 20 minutes, the end
    EXPECT_EQ(taken, 50 * drift->returns().size());
    // The drift is counted from the first return; so is the simulated one here.
    const double firstReturn = drift->returns().front().time;
    const double hoursSurveyed = (rows.back().time - kFirstSample) / kTicksPerHour;
    ASSERT_GT(hoursSurveyed, 1.0);
    double worst = 0.0;
    for (const SurveyRow& r : rows)
      for (int ch = 0; ch < 10; ++ch) {
        const double truth = 2.0 * (r.time - firstReturn) / kTicksPerHour;
        worst = std::max(worst, std::abs(drift->at(ch, r.time) - truth));
      }
    EXPECT_LE(worst, 0.1);
  }
}

// Levels of one channel at irregular times, with a drift that is not a straight line.
BaseDrift fitted(const std::vector<double>& hours, const std::vector<double>& levels, BaseDriftSettings settings) {
  BaseDriftBuilder builder(settings);
  for (std::size_t i = 0; i < hours.size(); ++i)
    for (int k = 0; k < 3; ++k) {  // three readings a return, the middle one the level
      ChannelValues v;
      v.count = 2;
      v[0] = levels[i] + (k - 1) * 0.5;
      v[1] = -levels[i];
      builder.add(hours[i] * kTicksPerHour + k * 1000.0, v);
    }
  return *builder.finish();
}

TEST(BaseDrift, TheSplineRunsFromThroughTheReturnsToTheirStraightLine) {
  const std::vector<double> hours = {0.0, 0.3, 0.7, 1.0, 1.6, 2.0};
  const std::vector<double> levels = {0.0, 0.4, 1.5, 1.4, 2.9, 3.1};
  const auto at = [](const BaseDrift& d, double h) { return d.at(0, h * kTicksPerHour + 1000.0); };

  // Stiffness 0: through every level (relative to the first), and smooth between them,
  // unlike the straight pieces.
  const BaseDrift through = fitted(hours, levels, {.method = BaseDriftSettings::Method::Spline, .stiffness = 0.0});
  const BaseDrift linear = fitted(hours, levels, {});
  for (std::size_t i = 0; i < hours.size(); ++i) {
    EXPECT_NEAR(at(through, hours[i]), levels[i], 1e-9);
    EXPECT_NEAR(at(linear, hours[i]), levels[i], 1e-9);
    EXPECT_NEAR(through.at(1, hours[i] * kTicksPerHour + 1000.0), -levels[i], 1e-9);
  }
  EXPECT_NEAR(at(linear, 0.5), 0.4 + (0.5 - 0.3) / 0.4 * 1.1, 1e-9);
  EXPECT_GT(std::abs(at(through, 0.5) - at(linear, 0.5)), 0.01);
  // The slopes either side of a return agree for the spline.
  const double e = 1e-4;
  EXPECT_NEAR((at(through, 0.7) - at(through, 0.7 - e)) / e, (at(through, 0.7 + e) - at(through, 0.7)) / e, 1e-2);

  // Very stiff: the least-squares straight line, computed here, less its value at the first.
  double st = 0, sy = 0, stt = 0, sty = 0;
  const auto n = static_cast<double>(hours.size());
  for (std::size_t i = 0; i < hours.size(); ++i) {
    st += hours[i];
    sy += levels[i];
    stt += hours[i] * hours[i];
    sty += hours[i] * levels[i];
  }
  const double slope = (n * sty - st * sy) / (n * stt - st * st);
  const BaseDrift stiff = fitted(hours, levels, {.method = BaseDriftSettings::Method::Spline, .stiffness = 1e9});
  for (const double h : {0.0, 0.5, 1.3, 2.0}) EXPECT_NEAR(at(stiff, h), slope * h, 1e-3) << h;
  // Flat outside the returns.
  EXPECT_EQ(stiff.at(0, -1e6), stiff.at(0, 0.0));
  EXPECT_EQ(linear.at(0, 3.0 * kTicksPerHour), linear.at(0, 2.0 * kTicksPerHour + 1000.0));
}

}  // namespace
}  // namespace pelto::levelling
