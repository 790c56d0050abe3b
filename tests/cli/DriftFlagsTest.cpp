// pelto-export --drift and --level-lines: what each value reads as and is stored as, the
// refusals naming the flag, and a correction that finds nothing to correct by writing the
// export as it always was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExporterFlags.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "support/TestSupport.h"
#include "ui/DriftSettings.h"

namespace pelto::cli {
namespace {

class DriftFlags : public ExporterFlags {};

TEST_F(DriftFlags, ValuesReadAsTheyAreStored) {
  const struct {
    const char* text;
    DriftMethod method;
    bool byPlace;
    std::int32_t mark;
    double radius;
  } cases[] = {
      {"none", DriftMethod::None, false, 900, 0.0},
      {"crossover", DriftMethod::Crossover, false, 900, 0.0},
      {"base:900", DriftMethod::Base, false, 900, 0.0},
      {"base:12", DriftMethod::Base, false, 12, 0.0},
      {"base:-3.5,3,1.25", DriftMethod::Base, true, 900, 1.25},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.Drift.levelLines = true;
    ASSERT_FALSE(ui::parseDrift(c.text, settings.Drift)) << c.text;
    EXPECT_EQ(settings.Drift.method, c.method) << c.text;
    EXPECT_EQ(settings.Drift.byPlace, c.byPlace) << c.text;
    EXPECT_EQ(settings.Drift.mark, c.mark) << c.text;
    EXPECT_EQ(settings.Drift.radius, c.radius) << c.text;
    EXPECT_EQ(ui::driftText(settings.Drift), c.text);

    ui::MemorySettingsStore store;
    ui::storeDriftSettings(store, settings);
    Settings restored;
    EXPECT_FALSE(ui::restoreDriftSettings(store, restored));
    EXPECT_EQ(ui::driftText(restored.Drift), c.text);
    EXPECT_TRUE(restored.Drift.levelLines);
  }
  Settings plain;
  ASSERT_FALSE(ui::parseDrift("base", plain.Drift));
  EXPECT_EQ(ui::driftText(plain.Drift), "base:900");

  ui::MemorySettingsStore bad;
  bad.write(ui::kDriftKey, "sideways");
  bad.write(ui::kLevelLinesKey, "yes");
  Settings restored;
  const auto why = ui::restoreDriftSettings(bad, restored);
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("Drift=sideways"), std::string::npos) << *why;
  EXPECT_NE(why->find("LevelLines=yes"), std::string::npos) << *why;
  EXPECT_FALSE(restored.Drift.on());
}

TEST_F(DriftFlags, RefusedValuesNameTheFlag) {
  for (const char* value : {"x", "base:", "base:a", "base:1,2", "base:1,2,x", "base:1,2,3,4", "crossovers"}) {
    std::string said;
    EXPECT_EQ(run({"--drift", value, dir.file("absent.vnb")}, said), kExitUsage) << value;
    EXPECT_NE(said.find(std::string("--drift takes base, base:MARK, base:X,Y,RADIUS, crossover or none, not '") +
                        value + "'"),
              std::string::npos)
        << said;
  }
  std::string said;
  EXPECT_EQ(run({"--drift", "base:0,0,0", dir.file("absent.vnb")}, said), kExitUsage);
  EXPECT_NE(said.find("--drift base:X,Y,RADIUS needs a radius above 0, not '0'"), std::string::npos) << said;
}

// A survey without a base, whose lines never cross: each correction asked for says why it is
// not made, and the files are today's.
TEST_F(DriftFlags, NothingToCorrectFromWritesTheExportAsItWas) {
  const sim::Bytes bytes = sim::simulateRecording({.seed = 5, .lines = 2, .samplesPerLine = 200}).bytes;
  for (const char* name : {"plain", "asked"}) ASSERT_TRUE(sim::saveBytes(dir.file(std::string(name) + ".vnb"), bytes));
  std::string said;
  ASSERT_EQ(run({"--quiet", dir.file("plain.vnb")}, said), 0) << said;
  ASSERT_EQ(run({"--quiet", "--drift", "base", dir.file("asked.vnb")}, said), 0) << said;
  EXPECT_NE(said.find("The drift is not corrected: no two returns to the base were found"), std::string::npos) << said;
  EXPECT_EQ(test::readFile(dir.file("asked_gem.csv")), test::readFile(dir.file("plain_gem.csv")));
  ASSERT_EQ(run({"--quiet", "--drift", "crossover", dir.file("asked.vnb")}, said), 0) << said;
  EXPECT_NE(said.find("The drift is not corrected: no lines cross"), std::string::npos) << said;
  EXPECT_EQ(test::readFile(dir.file("asked_gem.csv")), test::readFile(dir.file("plain_gem.csv")));
}

// The geology filter's running medians take the drift off the readings as written already: with
// the filter those stay as they were, and only the info line says the drift was taken off (for
// the computations).
TEST_F(DriftFlags, TheGeologyFilterKeepsItsReadings) {
  sim::SimulationOptions o{.seed = 23, .lines = 8, .samplesPerLine = 300, .damage = false};
  o.tieLines = 2;
  o.driftPpmPerHour = {2.0};
  o.lineOffsetPpm = 0.5;
  const sim::Bytes bytes = sim::simulateRecording(o).bytes;
  for (const char* name : {"filtered", "corrected"})
    ASSERT_TRUE(sim::saveBytes(dir.file(std::string(name) + ".vnb"), bytes));
  std::string said;
  ASSERT_EQ(run({"--quiet", "--no-inversion", "--geology-filter", "20", dir.file("filtered.vnb")}, said), 0) << said;
  ASSERT_EQ(
      run({"--quiet", "--no-inversion", "--geology-filter", "20", "--drift", "crossover", dir.file("corrected.vnb")},
          said),
      0)
      << said;
  std::vector<std::string> filtered = test::textLines(test::readFile(dir.file("filtered_gem.csv")));
  std::vector<std::string> corrected = test::textLines(test::readFile(dir.file("corrected_gem.csv")));
  ASSERT_GT(filtered.size(), 2u);
  ASSERT_EQ(corrected.size(), filtered.size());
  EXPECT_TRUE(corrected[0].ends_with(",GeoFilter,Drift:crossover")) << corrected[0];
  for (std::size_t i = 1; i < filtered.size(); ++i) ASSERT_EQ(corrected[i], filtered[i]) << "line " << i + 1;
}

}  // namespace
}  // namespace pelto::cli
