// The command-line exporter: flags, refused configurations, outputs and exit statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gis/GeoPackageModule.h"
#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "support/Fixtures.h"
#include "support/System.h"
#include "support/TestSupport.h"

namespace pelto::cli {
namespace {

class CommandLineTest : public ::testing::Test {
protected:
  test::TempDir dir;
  std::string settingsFile;
  std::ostringstream out, err;
  Environment env;

  void SetUp() override {
    settingsFile = dir.file("settings.conf");
    env.openSavedSettings = [file = settingsFile] { return std::make_unique<ui::IniSettingsStore>(file); };
    env.geoPackageModules = {dir.file("absent.so"), PELTO_GIS_MODULE_FILE};
  }

  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return runExporter(args, out, err, env);
  }
  std::string recording(const sim::RecordingWriter& rec, const std::string& name = "survey.vnb") {
    const std::string path = dir.file(name);
    EXPECT_TRUE(rec.save(path));
    return path;
  }
};

TEST_F(CommandLineTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", "a.vnb"},
      {"a.vnb", "--survey"},
      {"--survey", "gps", "a.vnb"},
      {"--latlong=yes", "a.vnb"},
      {"--exclude-em", "--no-inversion", "a.vnb"},
      {"--magnetic", "--no-inversion", "a.vnb"},
      {"--conductivity-method", "half-space", "a.vnb"},
      {"--conductivity", "--conductivity-method", "tables", "a.vnb"},
      {"--grid", "a.vnb"},
      {"--grid", "0,5", "a.vnb"},
      {"--grid", "0", "a.vnb"},
      {"--grid-channels", "q_1500hz_ppm", "a.vnb"},
      {"--grid", "1", "--grid-blank", "-2", "a.vnb"},
      {"--grid", "1", "--grid-channels", "q_1500hz_ppm,,x", "a.vnb"},
      {"--out-dir", "", "a.vnb"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(run(args), kExitUsage) << ::testing::PrintToString(args);
    EXPECT_FALSE(err.str().empty());
  }
  EXPECT_EQ(run({"--help"}), kExitComplete);
  // Every number has its unit, and every file its name.
  for (const char* needle : {"--saved-settings",
                             "--line-length METRES",
                             "--coil-sep METRES",
                             "SECONDS seconds",
                             "ohm metres",
                             "NAME_gem+inv.csv",
                             "NAME_rinv.csv",
                             "NAME_gps.csv",
                             "NAME_dbg.csv",
                             "--start independent|previous",
                             "--exclude-em",
                             "--no-star",
                             "--info-line",
                             "--jobs N",
                             "--gpkg | --no-gpkg",
                             "NAME.gpkg",
                             "--magnetic | --no-magnetic",
                             "--report | --no-report",
                             "NAME_report.html",
                             "--conductivity-method instrument|half-space",
                             "--grid CELL_METRES",
                             "--grid-channels LIST",
                             "--grid-blank METRES",
                             "NAME_<channel>.tif",
                             "--out-dir DIR"})
    EXPECT_NE(out.str().find(needle), std::string::npos) << needle;
  EXPECT_EQ(run({"--version"}), kExitComplete);
  EXPECT_EQ(out.str(), "pelto-export 1.30\n");
}

TEST_F(CommandLineTest, RefusedConfigurationsNameTheirFields) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--survey", "dead-reckoning", "--line-length", "0"},
       "Invalid Configuration: line length (--line-length 0): must be above 0\n"},
      {{"--survey", "dead-reckoning", "--line-spacing", "x", "--y-start", "?"},
       "pelto-export: option --line-spacing takes a number with a point and no grouping, not 'x'\n"},
      {{"--line-length", "1,5"},
       "pelto-export: option --line-length takes a number with a point and no grouping, not '1,5'\n"},
      {{"--coil-height", "0"}, "Invalid Configuration: coil height (--coil-height 0): must be above 0\n"},
      {{"--coil-sep", "-1"}, "Invalid Configuration: coil separation (--coil-sep -1): must be above 0\n"},
      {{"--conductivity", "--no-inversion", "--coil-height", "-0.5"},
       "Invalid Configuration: coil height (--coil-height -0.5): must be above 0\n"},
      {{"--survey", "dead-reckoning", "--line-length", "-10", "--line-spacing", "-1"},
       "Invalid Configuration: line length (--line-length -10): must be above 0; "
       "line spacing (--line-spacing -1): must be above 0\n"},
      {{"--survey", "dead-reckoning", "--latlong"},
       "pelto-export: --latlong cannot be used with --survey dead-reckoning\n"},
      {{"--geology-filter", "abc"},
       "Invalid Configuration: geology window (--geology-filter abc): not a whole number\n"},
      {{"--layers", "11"},
       "Invalid Inversion Configuration: layer count (--layers 11): must be a whole number from 1 to 10\n"},
      {{"--init-resist", "10,x,20"},
       "Invalid Inversion Configuration: initial resistivities (--init-resist 10,x,20): 'x' is not a number\n"},
      {{"--layers", "4", "--init-resist", "1,2,3"},
       "Invalid Inversion Configuration: initial resistivities (--init-resist 1,2,3): 4 values needed, 3 given\n"},
      {{"--init-resist", "10,-5,10"},
       "Invalid Inversion Configuration: initial resistivities (--init-resist 10,-5,10): each must be above 0, "
       "not -5\n"},
      {{"--init-thick", "2,0"},
       "Invalid Inversion Configuration: initial thicknesses (--init-thick 2,0): each must be above 0, not 0\n"},
      {{"--weight-thick", "1,-1"},
       "Invalid Inversion Configuration: thickness weights (--weight-thick 1,-1): each must be 0 or above, not -1\n"},
      {{"--noise", "1"}, "Invalid Inversion Configuration: noise model (--noise 1): 2 values needed, 1 given\n"},
      {{"--noise", "1,2,3"},
       "Invalid Inversion Configuration: noise model (--noise 1,2,3): 2 values needed, 3 given\n"},
      {{"--noise", "1,x"}, "Invalid Inversion Configuration: noise model (--noise 1,x): 'x' is not a number\n"},
      {{"--noise", "-1,1"},
       "Invalid Inversion Configuration: noise model (--noise -1,1): each must be 0 or above, not -1\n"},
      {{"--noise", "0,0"}, "Invalid Inversion Configuration: noise model (--noise 0,0): one of them must be above 0\n"},
      {{"--lateral-weight", "-1"},
       "Invalid Inversion Configuration: lateral weight (--lateral-weight -1): must be 0 or above\n"},
      {{"--lateral-weight", "1,5"},
       "Invalid Inversion Configuration: lateral weight (--lateral-weight 1,5): not a number with a point\n"},
      {{"--lateral", "--no-inversion"}, "pelto-export: --lateral needs --inversion\n"},
      {{"--lateral", "--magnetic"}, "pelto-export: --lateral fits no susceptibility: leave out --magnetic\n"},
      {{"--jobs", "0"}, "pelto-export: --jobs takes a whole number from 1 to 1024, not '0'\n"},
      {{"--jobs", "2.5"}, "pelto-export: --jobs takes a whole number from 1 to 1024, not '2.5'\n"},
      {{"--jobs", "-3"}, "pelto-export: --jobs takes a whole number from 1 to 1024, not '-3'\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(dir.file("never-read.vnb"));
    EXPECT_EQ(run(args), kExitUsage);
    EXPECT_EQ(err.str(), c.message);
    EXPECT_TRUE(out.str().empty());
  }
  // Not checked when the survey or the outputs do not use them, once they are numbers.
  EXPECT_EQ(run({"--line-length", "0", "--no-inversion", dir.file("missing.vnb")}), kExitUnusableRecording);
  EXPECT_EQ(run({"--no-inversion", "--layers", "0", "--coil-height", "0", dir.file("missing.vnb")}),
            kExitUnusableRecording);
}

TEST_F(CommandLineTest, ExportsEachRecordingAndPrintsStatisticsAndOutcome) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  rec.packet(sim::samplePacket({.time = 1, .line = 1, .readings = {{1, 2}}}));
  const std::string first = recording(rec, "one.vnb");
  const std::string second = recording(rec, "two.vnb");
  EXPECT_EQ(run({"--survey", "dead-reckoning", first, second}), kExitComplete);
  // Several recordings: every line says which one it is about.
  EXPECT_EQ(out.str(),
            "one.vnb: Time:0:00-0:00,1 Samples, 0 GPS\none.vnb: Export Complete\n"
            "two.vnb: Time:0:00-0:00,1 Samples, 0 GPS\ntwo.vnb: Export Complete\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("one_rem+inv.csv")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("two_gps.csv")));
  // Warnings name their recording; the files written and their rows follow, on the error stream.
  const std::string warning = "Inversion needs at least 4 frequencies; not inverted\n";
  EXPECT_EQ(err.str(), "one.vnb: " + warning + dir.file("one_rem+inv.csv") + ": 1 rows\n" + dir.file("one_gps.csv") +
                           ": 0 rows\none.vnb: 1 samples counted, 1 rows written, 1 not inverted\ntwo.vnb: " + warning +
                           dir.file("two_rem+inv.csv") + ": 1 rows\n" + dir.file("two_gps.csv") +
                           ": 0 rows\ntwo.vnb: 1 samples counted, 1 rows written, 1 not inverted\n");

  // --quiet hides only the progress display; one recording has no name before its lines.
  EXPECT_EQ(run({"--quiet", "--no-inversion", first}), kExitComplete);
  EXPECT_EQ(out.str(), "Time:0:00-0:00,1 Samples, 0 GPS\nExport Complete\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("one_gem.csv")));
}

// --gpkg writes NAME.gpkg beside the CSV files and lists it with its rows where the GeoPackage
// module is built; without it the flag, and a stored choice for it, are refused (see below).
// (tests/gis reads the file back.)
TEST_F(CommandLineTest, GeoPackageOnRequest) {
  if (std::string(PELTO_GIS_MODULE_FILE).empty()) GTEST_SKIP() << "built without GDAL: no GeoPackage module";
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  for (std::uint32_t t = 1; t <= 3; ++t)
    rec.packet(sim::samplePacket({.time = t * 1000, .line = 1, .readings = {{1, 2}}}));
  const std::string path = recording(rec);
  ASSERT_TRUE(test::writeFile(settingsFile, "[General]\nGeoPackage=1\n"));
  const std::vector<std::vector<std::string>> asks{{"--gpkg"}, {"--saved-settings"}, {"--no-gpkg", "--gpkg"}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.front());
    std::filesystem::remove(dir.file("survey.gpkg"));
    std::vector<std::string> args{"--survey", "dead-reckoning", "--no-inversion"};
    args.insert(args.end(), ask.begin(), ask.end());
    args.push_back(path);
    EXPECT_EQ(run(args), kExitComplete) << err.str();
    EXPECT_NE(err.str().find(dir.file("survey.gpkg") + ": 3 rows\n"), std::string::npos) << err.str();
    EXPECT_TRUE(std::filesystem::exists(dir.file("survey.gpkg")));
  }
  // The last word is --no-gpkg's: no GeoPackage.
  std::filesystem::remove(dir.file("survey.gpkg"));
  EXPECT_EQ(run({"--saved-settings", "--gpkg", "--no-gpkg", "--survey", "dead-reckoning", "--no-inversion", path}),
            kExitComplete);
  EXPECT_FALSE(std::filesystem::exists(dir.file("survey.gpkg")));
}

// --grid writes a map per channel beside the CSV files and lists each with its cells that hold
// a value (tests/gis reads them back).
TEST_F(CommandLineTest, GridsOnRequest) {
  if (std::string(PELTO_GIS_MODULE_FILE).empty()) GTEST_SKIP() << "built without GDAL: no GeoPackage module";
  sim::SimulationOptions options;
  options.lines = 2;
  options.samplesPerLine = 40;
  options.frequencies = 4;
  options.damage = false;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(sim::saveBytes(path, sim::simulateRecording(options).bytes));
  EXPECT_EQ(run({"--no-inversion", "--grid=0.5", "--grid-channels", "q_30000hz_ppm,qsum_ppm", path}), kExitComplete)
      << err.str();
  EXPECT_NE(out.str().find("Grid: " + dir.file("survey_q_30000hz_ppm.tif") +
                           "\nGrid: " + dir.file("survey_qsum_ppm.tif") + "\n"),
            std::string::npos)
      << out.str();
  for (const char* file : {"survey_q_30000hz_ppm.tif", "survey_qsum_ppm.tif"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(std::filesystem::exists(dir.file(file)));
    EXPECT_NE(err.str().find(dir.file(file) + ": "), std::string::npos) << err.str();
  }
  // A channel this export lacks stops it with status 4, naming the channel and those it has.
  EXPECT_EQ(run({"--no-inversion", "--grid", "0.5", "--grid-channels", "econd_1500hz_ms_m", path}), kExitOutputFailure);
  EXPECT_NE(err.str().find("no grid channel econd_1500hz_ms_m in this export; its channels are "), std::string::npos)
      << err.str();
}

// Without a GeoPackage module of this release --gpkg, and a stored choice for it, are refused
// with status 2 before anything is written, saying why and what to leave out; --no-gpkg after
// them takes them back, in any installation.
TEST_F(CommandLineTest, WithoutTheGeoPackageModuleTheFlagIsRefused) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  rec.packet(sim::samplePacket({.time = 1000, .line = 1, .readings = {{1, 2}}}));
  const std::string path = recording(rec);
  ASSERT_TRUE(test::writeFile(dir.file("broken.so"), "not a module"));
  ASSERT_TRUE(test::writeFile(settingsFile, "[General]\nGeoPackage=1\n"));
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> modules;
    std::string says;
    std::string alsoSays = {};
  };
  const std::string module = std::string("(the GeoPackage module ") + gis::kGeoPackageModuleFile;
  std::vector<Case> cases{
      {"none installed", {}, module + " is not installed)"},
      {"missing where looked for", {dir.file("absent.so")}, module + " is not installed)"},
      {"a file that is no module", {dir.file("absent.so"), dir.file("broken.so")}, module + " cannot be used: "},
  };
  if (!std::string(PELTO_GIS_OTHER_RELEASE_MODULE_FILE).empty())
    cases.push_back({"a module of another release",
                     {PELTO_GIS_OTHER_RELEASE_MODULE_FILE},
                     module + " cannot be used: the GeoPackage module is of version 0.0)"});
  // Refused by its layout before any other entry is called; the first file that loads says why.
  if (!std::string(PELTO_OTHER_LAYOUT_MODULE_FILE).empty())
    cases.push_back({"a module of another build",
                     {PELTO_OTHER_LAYOUT_MODULE_FILE},
                     module + " cannot be used: the GeoPackage module is of another build: its layout fingerprint is ",
                     ", the program's " + test::hex64(gis::kGeoPackageLayout) + ")"});
  // The grids come from the same module, and are refused in the same words.
  const struct {
    std::vector<std::string> flags;
    std::string advice;
  } asks[] = {
      {{"--gpkg"}, "); leave out --gpkg\n"},
      {{"--saved-settings"}, "); the stored settings ask for a GeoPackage: add --no-gpkg\n"},
      {{"--grid", "1"}, "); leave out --grid\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.geoPackageModules = c.modules;
    for (const auto& ask : asks) {
      SCOPED_TRACE(ask.flags.front());
      std::vector<std::string> args{"--survey", "dead-reckoning", "--no-inversion"};
      args.insert(args.end(), ask.flags.begin(), ask.flags.end());
      args.push_back(path);
      EXPECT_EQ(run(args), kExitUsage);
      // One line: what is missing and why, then what to do.
      const std::string said = err.str();
      EXPECT_TRUE(said.starts_with("pelto-export: this installation has no GeoPackage support " + c.says)) << said;
      EXPECT_NE(said.find(c.alsoSays), std::string::npos) << said;
      EXPECT_TRUE(said.ends_with(ask.advice)) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_TRUE(out.str().empty()) << out.str();
      EXPECT_FALSE(std::filesystem::exists(dir.file("survey_rem.csv")));
      if (ask.flags.front() == "--grid") continue;
      args.insert(args.end() - 1, "--no-gpkg");
      EXPECT_EQ(run(args), kExitComplete) << err.str();
      EXPECT_FALSE(std::filesystem::exists(dir.file("survey.gpkg")));
      std::filesystem::remove(dir.file("survey_rem.csv"));
      std::filesystem::remove(dir.file("survey_gps.csv"));
    }
  }
}

// A batch run says line by line which recording did what, and every failure goes to the error
// stream with its path and reason, --quiet or not. Exported side by side (--jobs 3), the
// recordings say the same in the same order, and write the same files.
TEST_F(CommandLineTest, BatchRunsNameEachRecording) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  rec.packet(sim::samplePacket({.time = 1, .line = 1, .readings = {{1, 2}}}));
  const std::string good = recording(rec, "a.vnb");
  const std::string empty = recording(sim::RecordingWriter{}, "empty.vnb");
  const std::string missing = dir.file("missing.vnb");
  std::string firstErr, firstFile;
  for (const char* jobs : {"1", "3"}) {
    EXPECT_EQ(run({"--quiet", "--jobs", jobs, "--survey", "dead-reckoning", good, missing, empty}),
              kExitUnusableRecording);
    EXPECT_EQ(out.str(),
              "a.vnb: Time:0:00-0:00,1 Samples, 0 GPS\na.vnb: Export Complete\n"
              "missing.vnb: Cannot Open File.\n"
              "empty.vnb: 0 Samples, 0 GPS\nempty.vnb: No Frequency Information Found\n");
    // The outcome as the window shows it, then the reason as a sentence of its own.
    EXPECT_NE(err.str().find("pelto-export: " + missing + ": Cannot Open File. No such file or directory\n"),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("pelto-export: " + empty + ": No Frequency Information Found: empty file\n"),
              std::string::npos)
        << err.str();
    if (firstErr.empty()) {
      firstErr = err.str();
      firstFile = test::readFile(dir.file("a_rem+inv.csv"));
    } else {
      EXPECT_EQ(err.str(), firstErr);
      EXPECT_EQ(test::readFile(dir.file("a_rem+inv.csv")), firstFile);
    }
  }
}

TEST_F(CommandLineTest, ExitStatusTellsWhatFailed) {
  EXPECT_EQ(run({dir.file("missing.vnb")}), kExitUnusableRecording);
  EXPECT_EQ(out.str(), "Cannot Open File.\n");

  const std::string empty = recording(sim::RecordingWriter{});
  EXPECT_EQ(run({empty}), kExitUnusableRecording);
  EXPECT_EQ(out.str(), "0 Samples, 0 GPS\nNo Frequency Information Found\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("survey_gem+inv.csv")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("survey_gem+inv.csv.partial")));

  std::atomic<bool> cancel{true};
  env.cancel = &cancel;
  EXPECT_EQ(run({"--no-inversion", empty}), kExitAborted);
  EXPECT_EQ(out.str(), "0 Samples, 0 GPS\nExport Aborted\n");
}

// --out-dir puts every output of every recording into one folder, so a recording on a
// read-only card exports; a folder that cannot take them stops the run with status 4 naming
// it, and nothing is left anywhere; two recordings of one name would give the same files.
TEST_F(CommandLineTest, OutputFolderTakesEveryOutput) {
  namespace fs = std::filesystem;
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  for (std::uint32_t t = 1; t <= 3; ++t)
    rec.packet(sim::samplePacket({.time = t * 1000, .line = 1, .readings = {{1, 2}}}));
  fs::create_directories(dir.path() / "card");
  fs::create_directories(dir.path() / "out");
  const std::string path = recording(rec, "card/survey.vnb");
  const std::string second = recording(rec, "card/other.vnb");
  const bool gpkg = !std::string(PELTO_GIS_MODULE_FILE).empty();
  const auto listing = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path() / "card", readOnly);
  std::vector<std::string> args{"--survey", "dead-reckoning", "--no-inversion", "--out-dir", dir.file("out"), path,
                                second};
  if (gpkg) args.insert(args.begin(), "--gpkg");
  EXPECT_EQ(run(args), kExitComplete) << err.str();
  std::vector<std::string> expected{"other_gps.csv", "other_rem.csv", "survey_gps.csv", "survey_rem.csv"};
  if (gpkg)
    expected = {"other.gpkg", "other_gps.csv", "other_rem.csv", "survey.gpkg", "survey_gps.csv", "survey_rem.csv"};
  EXPECT_EQ(listing(dir.path() / "out"), expected);
  EXPECT_EQ(listing(dir.path() / "card"), (std::vector<std::string>{"other.vnb", "survey.vnb"}));
  EXPECT_NE(err.str().find((dir.path() / "out" / "survey_rem.csv").string() + ": 3 rows\n"), std::string::npos)
      << err.str();

  fs::create_directories(dir.path() / "locked");
  ASSERT_TRUE(test::writeFile(dir.file("plain"), "x"));
  fs::permissions(dir.path() / "locked", readOnly);
  struct Case {
    const char* what;
    std::string folder;
    const char* reason;
  };
  std::vector<Case> cases{{"missing", dir.file("absent"), "No such file or directory"},
                          {"a file", dir.file("plain"), "Not a directory"}};
#ifndef _WIN32
  // A folder's read-only attribute does not keep files out of it on Windows: mode bits only.
  cases.push_back({"read-only", dir.file("locked"), "Permission denied"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> failing{"--survey", "dead-reckoning", "--no-inversion", "--out-dir", c.folder, path};
    if (gpkg) failing.insert(failing.begin(), "--gpkg");
    EXPECT_EQ(run(failing), kExitOutputFailure);
    EXPECT_EQ(err.str(), "pelto-export: " + c.folder + ": Cannot write to folder " + c.folder + ": " + c.reason + "\n");
    EXPECT_EQ(listing(dir.path() / "card"), (std::vector<std::string>{"other.vnb", "survey.vnb"}));
    if (c.folder == dir.file("locked")) {
      EXPECT_TRUE(listing(dir.path() / "locked").empty());
    }
  }
  fs::permissions(dir.path() / "card", fs::perms::owner_all);
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);

  fs::create_directories(dir.path() / "day2");
  const std::string twin = recording(rec, "day2/survey.vnb");
  EXPECT_EQ(run({"--out-dir", dir.file("out"), path, twin}), kExitUsage);
  EXPECT_EQ(err.str(), "pelto-export: --out-dir " + dir.file("out") + ": " + path + " and " + twin +
                           " would write the same files\n");

  // The window's stored folder serves --saved-settings; --out-dir wins over it.
  fs::create_directories(dir.path() / "stored");
  {
    ui::IniSettingsStore store(settingsFile);  // which escapes a path's backslashes as the window's does
    store.write(ui::kOutputFolderKey, dir.file("stored"));
    ASSERT_TRUE(store.commit());
  }
  EXPECT_EQ(run({"--saved-settings", "--survey", "dead-reckoning", "--no-inversion", path}), kExitComplete)
      << err.str();
  EXPECT_EQ(err.str().find("no settings stored"), std::string::npos) << err.str();
  EXPECT_EQ(listing(dir.path() / "stored"), (std::vector<std::string>{"survey_gps.csv", "survey_rem.csv"}));
  EXPECT_EQ(
      run({"--saved-settings", "--survey", "dead-reckoning", "--no-inversion", "--out-dir", dir.file("day2"), path}),
      kExitComplete)
      << err.str();
  EXPECT_EQ(listing(dir.path() / "stored").size(), 2u);
  EXPECT_EQ(run({"--saved-settings", path, twin}), kExitUsage);
  EXPECT_NE(err.str().find("the stored output folder " + dir.file("stored")), std::string::npos) << err.str();
}

// A file that gives nothing to export keeps its status and says why on the error stream.
TEST_F(CommandLineTest, ARecordingWithNothingToExportSaysWhy) {
  sim::RecordingWriter noSamples;
  noSamples.packet(sim::frequencyPacket({.harmonics = {100}})).packet(sim::linePacket(1));
  const std::string text = "line 1\r\nline 2\r\n";
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "empty file"},
      {"text", {text.begin(), text.end()}, "no packets found: not a recording?"},
      {"noise", sim::noiseBytes(5000, 3, false), "no packets found: not a recording?"},
      {"packets but no samples", noSamples.bytes(), "no EM samples in the recording"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("nothing.vnb");
    ASSERT_TRUE(sim::saveBytes(path, c.bytes));
    EXPECT_EQ(run({path}), kExitUnusableRecording);
    EXPECT_TRUE(out.str().ends_with("\nNo Frequency Information Found\n")) << out.str();
    EXPECT_EQ(err.str(), "pelto-export: " + path + ": No Frequency Information Found: " + c.reason + "\n");
    // Without the inversion there is nothing to refuse, but the reason is still said.
    EXPECT_EQ(run({"--no-inversion", "--survey", "dead-reckoning", path}), kExitComplete);
    const bool packets = c.bytes == noSamples.bytes();
    EXPECT_EQ(err.str().find(std::string("Nothing to export: ") + c.reason + "\n") == 0, !packets) << err.str();
  }
}

// A recording cut inside a packet exports what it holds, and says where it ends; bytes that
// merely follow the last packet are damage, not a cut.
TEST_F(CommandLineTest, ARecordingThatEndsInsideAPacketIsSaid) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  for (std::uint32_t t = 1; t <= 5; ++t) rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  const std::vector<std::uint8_t> whole = rec.bytes();
  const std::size_t lastPacket = sim::samplePacket({.readings = {{1, 2}}}).size();
  const std::vector<std::uint8_t> noise = sim::noiseBytes(20, 5);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string warning;  // empty: none
  } cases[] = {
      {"whole", whole, ""},
      {"cut inside the last packet",
       {whole.begin(), whole.end() - 10},
       "The recording ends inside a packet at offset " + std::to_string(whole.size() - lastPacket) + "; its last " +
           std::to_string(lastPacket - 10) + " bytes are left out\n"},
      {"bytes after the last packet",
       [&] {
         std::vector<std::uint8_t> b = whole;
         b.insert(b.end(), noise.begin(), noise.end());
         return b;
       }(),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("cut.vnb");
    ASSERT_TRUE(sim::saveBytes(path, c.bytes));
    EXPECT_EQ(run({"--no-inversion", "--survey", "dead-reckoning", path}), kExitComplete);
    EXPECT_EQ(out.str().ends_with("Export Complete\n"), true) << out.str();
    const bool warned = err.str().find("ends inside a packet") != std::string::npos;
    EXPECT_EQ(warned, !c.warning.empty()) << err.str();
    if (warned) {
      EXPECT_EQ(err.str().rfind(c.warning, 0), 0u) << err.str();
    }
  }
}

// A GPS-locked export of a recording without fixes writes no rows; the outcome stays, and
// the command line says what to try.
TEST_F(CommandLineTest, NoPlacedSampleIsSaidWithWhatToTry) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  for (std::uint32_t t = 1; t <= 5; ++t) rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  const std::string path = recording(rec);
  EXPECT_EQ(run({"--no-inversion", "--summary", path}), kExitComplete);
  EXPECT_EQ(err.str(),
            "No sample could be placed: no usable GPS fix (try --survey gps-all or --survey dead-reckoning)\n");
  EXPECT_NE(out.str().find("survey.vnb: 5 samples counted, 0 rows written, 5 without a GPS position left out\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(run({"--no-inversion", "--summary", "--survey", "gps-all", path}), kExitComplete);
  EXPECT_EQ(err.str(), "");
}

// A name outside ASCII (and outside any one ANSI code page) reaches the files as typed, in
// the exporter called here and in the program started with it as an argument.
TEST_F(CommandLineTest, RecordingsWithNamesBeyondAsciiExport) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  rec.packet(sim::samplePacket({.time = 1, .line = 1, .readings = {{1, 2}}}));
  const std::string name = "mittaus-\u00e4\u00f6-\u03a9-\u6e2c";
  const std::string path = recording(rec, name + ".vnb");
  EXPECT_EQ(run({"--quiet", "--no-inversion", "--survey", "dead-reckoning", path}), kExitComplete);
  EXPECT_EQ(out.str(), "Time:0:00-0:00,1 Samples, 0 GPS\nExport Complete\n");
  const std::string rows = test::readFile(dir.file(name + "_rem.csv"));
  EXPECT_NE(rows.find("#File:" + name + ".vnb,"), std::string::npos) << rows.substr(0, 80);

  std::filesystem::remove(io::pathFromUtf8(dir.file(name + "_rem.csv")));
  const test::ProgramResult program =
      test::runProgram(PELTO_EXPORT_EXE, {"--quiet", "--no-inversion", "--survey", "dead-reckoning", path});
  EXPECT_EQ(program.status, kExitComplete);
  EXPECT_EQ(program.out, "Time:0:00-0:00,1 Samples, 0 GPS\nExport Complete\n");
  EXPECT_EQ(test::readFile(dir.file(name + "_rem.csv")), rows);
}

#ifndef _WIN32
// Names the system allows but a text file cannot hold as they are: a newline would split the
// info line, a byte that is not UTF-8 would spoil the file's UTF-8. The files keep the name
// on disk; their text gets a '?' for the control and the byte's ISO 8859-1 character.
TEST_F(CommandLineTest, RecordingNamesReachTheFilesAsPrintableText) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  rec.packet(sim::samplePacket({.time = 1, .line = 1, .readings = {{1, 2}}}));
  const struct {
    std::string name;
    std::string inText;
  } cases[] = {{"a\nline2,9,9,9", "a?line2,9,9,9"}, {"caf\xE9", "caf\xC3\xA9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inText);
    const std::string path = recording(rec, c.name + ".vnb");
    EXPECT_EQ(run({"--quiet", "--no-inversion", "--survey", "dead-reckoning", path}), kExitComplete);
    const std::vector<std::string> lines = test::textLines(test::readFile(dir.file(c.name + "_rem.csv")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("#File:" + c.inText + ".vnb,Exporter:")) << lines[0];
  }
}
#endif

TEST_F(CommandLineTest, DebugListingOfADamagedRecordingIsByteExact) {
  const std::string path = recording(test::everyCodeRecording());
  EXPECT_EQ(run({"--debug", path}), kExitComplete);
  EXPECT_EQ(out.str(), std::string(test::kEveryCodeStatistics) + "\nExport Complete\n");
  EXPECT_EQ(test::readFile(dir.file("survey_dbg.csv")), test::kEveryCodeListing);
}

TEST_F(CommandLineTest, SavedSettingsAreTheStartingPointForTheFlags) {
  // Dead reckoning (2), conductivity on, inversion off.
  std::ofstream(settingsFile) << "[General]\nConfig=" << (2 | 16 | 128 | 256 | 512 | 1024) << "\n";
  const std::string path = recording(test::everyCodeRecording());
  EXPECT_EQ(run({"--saved-settings", path}), kExitComplete);
  EXPECT_TRUE(std::filesystem::exists(dir.file("survey_rem.csv")));
  EXPECT_EQ(run({"--saved-settings", "--inversion", "--exclude-em", path}), kExitComplete);
  EXPECT_TRUE(std::filesystem::exists(dir.file("survey_rinv.csv")));
  // A stored dead-reckoning survey with latitude/longitude output (4096) exports as the window
  // shows it: grid positions.
  std::ofstream(settingsFile) << "[General]\nConfig=" << (2 | 128 | 256 | 512 | 1024 | 4096) << "\n";
  EXPECT_EQ(run({"--saved-settings", path}), kExitComplete);
  const std::string rows = test::readFile(dir.file("survey_rem.csv"));
  EXPECT_NE(rows.find("Line ,Sample,X         ,Y          ,"), std::string::npos);
  // Without the flag the stored settings are not read.
  EXPECT_EQ(run({path}), kExitComplete);
  EXPECT_TRUE(std::filesystem::exists(dir.file("survey_gem+inv.csv")));
}

// A stored text the form refuses names the settings file, the key and the value as stored; a
// flag given for it takes its place.
TEST_F(CommandLineTest, RefusedStoredSettingsNameTheFileTheKeyAndTheValue) {
  const std::string path = recording(test::everyCodeRecording());
  struct Case {
    const char* stored;
    std::vector<std::string> fix;
    std::string message;
  };
  const Case cases[] = {
      {"InitResist=\"10,-5,10\"",
       {"--init-resist", "10,5,10"},
       "Invalid Inversion Configuration: initial resistivities (InitResist=10,-5,10 in " + settingsFile +
           "): each must be above 0, not -5\n"},
      {"WeighResist=\"1,-1,1\"",
       {"--weight-resist", "1,1,1"},
       "Invalid Inversion Configuration: resistivity weights (WeighResist=1,-1,1 in " + settingsFile +
           "): each must be 0 or above, not -1\n"},
      {"NumLayers=12",
       {"--layers", "2"},
       "Invalid Inversion Configuration: layer count (NumLayers=12 in " + settingsFile +
           "): must be a whole number from 1 to 10\n"},
      {"Height=10,000.0",
       {"--coil-height", "1"},
       "Invalid Configuration: coil height (Height=10,000.0 in " + settingsFile +
           "): not a number (one decimal point or comma, no digit grouping)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(test::writeFile(settingsFile, std::string("[General]\nConfig=1930\n") + c.stored + "\n"));
    EXPECT_EQ(run({"--saved-settings", path}), kExitUsage);
    EXPECT_EQ(err.str(), c.message);
    EXPECT_TRUE(out.str().empty());
    std::vector<std::string> fixed{"--saved-settings"};
    fixed.insert(fixed.end(), c.fix.begin(), c.fix.end());
    fixed.push_back(path);
    EXPECT_EQ(run(fixed), kExitComplete) << err.str();
  }
}

// Asked to start from the stored settings and finding none, the exporter says where it looked,
// once however many recordings follow, and goes on with the built-in settings.
TEST_F(CommandLineTest, SavedSettingsThatAreNotThereAreSaidOnce) {
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  rec.packet(sim::samplePacket({.time = 1, .line = 1, .readings = {{1, 2}}}));
  const std::vector<std::string> args{"--saved-settings", "--no-inversion",          "--survey",
                                      "dead-reckoning",   recording(rec, "one.vnb"), recording(rec, "two.vnb")};
  const std::string warning =
      "pelto-export: --saved-settings: no settings stored in " + settingsFile + "; the built-in settings apply\n";
  for (const char* file : {static_cast<const char*>(nullptr), "", "[Other]\nConfig=1928\n"}) {
    SCOPED_TRACE(file == nullptr ? "no file" : file);
    if (file != nullptr) {
      ASSERT_TRUE(test::writeFile(settingsFile, file));
    }
    EXPECT_EQ(run(args), kExitComplete);
    EXPECT_TRUE(err.str().starts_with(warning)) << err.str();
    EXPECT_EQ(err.str().find(warning, 1), std::string::npos) << err.str();
  }
  ASSERT_TRUE(test::writeFile(settingsFile, "[General]\nConfig=1930\n"));
  EXPECT_EQ(run(args), kExitComplete);
  EXPECT_EQ(err.str().find("--saved-settings"), std::string::npos) << err.str();
  // Without the flag nothing is looked for.
  std::filesystem::remove(settingsFile);
  EXPECT_EQ(run(std::vector<std::string>(args.begin() + 1, args.end())), kExitComplete);
  EXPECT_EQ(err.str().find("settings"), std::string::npos) << err.str();
}

// Over a magnetic ground --magnetic fits what the inversion without it cannot, in the same
// columns; stored settings with the switch on export as --magnetic does, and --no-magnetic
// overrides them.
TEST_F(CommandLineTest, MagneticFlagAndTheStoredSwitchFitTheSusceptibility) {
  nlinv::Earth ground;
  ground.layers = 1;
  ground.resistivity[0] = 100.0;
  ground.permeability[0] = 1.001;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(sim::saveBytes(
      path, sim::simulateRecording({.seed = 3, .lines = 1, .samplesPerLine = 20, .ground = {ground, {}}}).bytes));
  const auto exported = [&](std::vector<std::string> flags) {
    flags.insert(flags.end(), {"--survey", "gps-all", "--info-line", "none", path});
    EXPECT_EQ(run(flags), kExitComplete) << err.str();
    return test::readFile(dir.file("survey_gem+inv.csv"));
  };
  const auto rows = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const auto fitError = [](const std::string& row) { return std::stod(row.substr(row.rfind(',') + 1)); };

  const std::string plain = exported({"--no-magnetic"});
  const std::string magnetic = exported({"--magnetic"});
  // Every reading of a magnetic half-space shows it: "where the readings show it", the default,
  // fits each as "always" does.
  EXPECT_EQ(exported({}), magnetic);
  EXPECT_EQ(exported({"--no-magnetic", "--magnetic", "auto"}), magnetic);
  EXPECT_EQ(exported({"--magnetic=auto", "--no-magnetic"}), plain);
  const std::vector<std::string> a = rows(plain), b = rows(magnetic);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 10u);
  EXPECT_EQ(a[0], b[0]);  // the headings
  for (std::size_t i = 1; i < a.size(); ++i) {
    EXPECT_GT(fitError(a[i]), 50.0) << a[i];
    EXPECT_LT(fitError(b[i]), 1.0) << b[i];
  }

  std::ofstream(settingsFile) << "[General]\nConfig=1928\nFitSusc=1\n";
  EXPECT_EQ(exported({"--saved-settings"}), magnetic);
  EXPECT_EQ(exported({"--saved-settings", "--no-magnetic"}), plain);
}

// A line of 2600 samples 0.1 m apart over the demo's smooth three layers, with 1 % + 1 ppm of
// noise drawn by the simulator: inverted independently, neighbouring samples jump between
// equivalent models; with --lateral each layer's resistivity changes by a few percent at most
// between neighbours, the files are the same on one thread as on four (the line is two
// windows; so are those of a survey of short lines), and the stored switch and weight export as
// the flags do.
TEST_F(CommandLineTest, LateralInversionTiesNeighboursOnAnyThreads) {
  sim::SimulationOptions options{.seed = 11, .lines = 1, .samplesPerLine = 2600, .damage = false};
  options.ground.bodies.clear();
  options.noisePercent = 1.0;
  options.noisePpm = 1.0;
  const std::string path = dir.file("line.vnb");
  ASSERT_TRUE(sim::saveBytes(path, sim::simulateRecording(options).bytes));
  const auto exported = [&](std::vector<std::string> flags) {
    flags.insert(flags.end(), {"--survey", "gps-all", "--info-line", "none", path});
    EXPECT_EQ(run(flags), kExitComplete) << err.str();
    return test::readFile(dir.file("line_gem+inv.csv"));
  };
  // Median relative change between neighbours of each layer's resistivity.
  const auto striping = [](const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> heads;
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t comma = line.find(',', at);
      heads.push_back(line.substr(at, comma == std::string::npos ? comma : comma - at));
      at = comma == std::string::npos ? comma : comma + 1;
    }
    std::vector<std::vector<double>> rho(3);
    while (std::getline(in, line)) {
      std::vector<std::string> cells;
      std::istringstream row(line);
      for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
      for (std::size_t j = 0; j < 3; ++j) {
        const auto k = static_cast<std::size_t>(
            std::find(heads.begin(), heads.end(), "R_Layer0" + std::to_string(j + 1) + "(Ohm.m)") - heads.begin());
        if (k < cells.size()) rho[j].push_back(std::stod(cells[k]));
      }
    }
    std::vector<double> medians;
    for (const std::vector<double>& r : rho) {
      std::vector<double> change;
      for (std::size_t i = 0; i + 1 < r.size(); ++i) change.push_back(std::abs(r[i + 1] / r[i] - 1.0));
      std::nth_element(change.begin(), change.begin() + static_cast<std::ptrdiff_t>(change.size() / 2), change.end());
      medians.push_back(change.empty() ? NAN : change[change.size() / 2]);
    }
    return medians;
  };
  const std::string alone = exported({"--jobs", "4"});
  const std::string tied = exported({"--lateral", "--jobs", "1"});
  EXPECT_EQ(exported({"--lateral", "--jobs", "4"}), tied);
  const std::vector<double> a = striping(alone), t = striping(tied);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_GE(a[j], 0.1) << "layer " << j + 1;
    EXPECT_LE(t[j], 0.05) << "layer " << j + 1;
  }
  std::ofstream(settingsFile) << "[General]\nLateral=1\nLateralWeight=3\nNoise=\"2,1\"\n";
  EXPECT_EQ(exported({"--saved-settings", "--lateral-weight", "1", "--noise", "1,1"}), tied);
  EXPECT_NE(exported({"--saved-settings"}), tied);
  EXPECT_EQ(exported({"--saved-settings", "--no-lateral"}), alone);

  // Lines of one window each go to threads of their own, and out in their order.
  const std::string survey = dir.file("lines.vnb");
  ASSERT_TRUE(sim::saveBytes(survey, sim::simulateRecording({.seed = 5, .lines = 7, .samplesPerLine = 60}).bytes));
  const auto lines = [&](const char* jobs) {
    EXPECT_EQ(run({"--survey", "gps-all", "--lateral", "--jobs", jobs, survey}), kExitComplete) << err.str();
    return test::readFile(dir.file("lines_gem+inv.csv"));
  };
  const std::string one = lines("1");
  EXPECT_EQ(lines("3"), one);
  EXPECT_EQ(lines("16"), one);
}

// Over a uniform ground the half-space method gives its conductivity where the instrument's
// method, at 1 m, gives its height factor's 0.64 % more, in the same columns; the stored
// method exports as the flag does, and the flag overrides it.
TEST_F(CommandLineTest, ConductivityMethodFlagAndTheStoredMethod) {
  nlinv::Earth ground;
  ground.layers = 1;
  ground.resistivity[0] = 20.0;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(sim::saveBytes(
      path,
      sim::simulateRecording(
          {.seed = 3, .lines = 1, .samplesPerLine = 20, .ground = {ground, {}}, .noisePercent = 0.0, .noisePpm = 0.0})
          .bytes));
  const auto exported = [&](std::vector<std::string> flags) {
    flags.insert(flags.end(), {"--survey", "gps-all", "--info-line", "none", "--no-inversion", path});
    EXPECT_EQ(run(flags), kExitComplete) << err.str();
    EXPECT_EQ(err.str().find("half-space"), std::string::npos) << err.str();
    return test::readFile(dir.file("survey_gem.csv"));
  };
  // The weighted total conductivity, mS/m, of every row.
  const auto totals = [](const std::string& text) {
    std::vector<double> values;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const std::string before = line.substr(0, line.find("ECondTotal"));
    const auto column = static_cast<std::size_t>(std::count(before.begin(), before.end(), ','));
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      for (std::size_t k = 0; k <= column; ++k) std::getline(fields, field, ',');
      values.push_back(std::stod(field));
    }
    return values;
  };
  const std::string instrument = exported({"--conductivity"});
  const std::string halfSpace = exported({"--conductivity", "--conductivity-method", "half-space"});
  EXPECT_EQ(instrument.substr(0, instrument.find('\n')), halfSpace.substr(0, halfSpace.find('\n')));
  for (const double v : totals(instrument)) EXPECT_NEAR(v, 50.0 * 1.0064, 0.01);
  for (const double v : totals(halfSpace)) EXPECT_NEAR(v, 50.0, 1e-4);
  ASSERT_EQ(totals(halfSpace).size(), 20u);

  std::ofstream(settingsFile) << "[General]\nConfig=1944\nCondMethod=half-space\n";
  EXPECT_EQ(exported({"--saved-settings"}), halfSpace);
  EXPECT_EQ(exported({"--saved-settings", "--conductivity-method", "instrument"}), instrument);
}

}  // namespace
}  // namespace pelto::cli
