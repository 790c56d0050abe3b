// The outputs table: what --help and the manual say of the outputs is the table's, and an output
// added to the table by its file and its row is a flag, a stored choice and a file of the run.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "outputs/OutputTable.h"
#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"

namespace pelto::test {
outputs::OutputRow rowListOutput();  // tests/outputs/RowListOutput.cpp
}

namespace pelto::cli {
namespace {

// --help's lines of the outputs, as they were written by hand before the table gave them.
TEST(OutputTable, HelpSaysWhatItAlwaysSaid) {
  const std::string flags = outputs::helpFlagLines(outputs::programOutputs());
  EXPECT_EQ(flags,
            "  --debug              also write the packet-by-packet debug listing\n"
            "  --gpkg | --no-gpkg   also write NAME.gpkg, the survey as a GeoPackage for GIS: the samples as\n"
            "                       points with typed fields and quality flags, the GPS fixes, a track and a\n"
            "                       summary per line, in the survey's coordinate system (default off; needs\n"
            "                       the GeoPackage module, packaged apart with the GDAL library it writes\n"
            "                       with)\n"
            "  --grid CELL_METRES   also write NAME_<channel>.tif, a map of each channel as a Cloud-Optimized\n"
            "                       GeoTIFF in the survey's coordinate system, cells CELL_METRES wide (a point,\n"
            "                       no grouping), no value farther from a sample than the blanking distance;\n"
            "                       --grid-channels LIST the GeoPackage's field names of the channels (default:\n"
            "                       quadrature and in-phase of the lowest and highest frequency, the\n"
            "                       conductivity total, each layer's resistivity); --grid-blank METRES the\n"
            "                       blanking distance (default twice the measured line spacing). Needs the\n"
            "                       GeoPackage module\n"
            "  --report | --no-report   also write NAME_report.html, a one-page survey report to open in any\n"
            "                       browser: the recording's facts, the quality table, maps, profiles, the\n"
            "                       inversion's sections and histograms (default off; needs the report\n"
            "                       module, packaged apart with the Qt libraries it draws with)\n");
  const std::string files = outputs::helpFileLines(outputs::programOutputs());
  EXPECT_EQ(files,
            "  NAME_gem.csv, NAME_rem.csv           samples (g: GPS survey, r: dead reckoning)\n"
            "  NAME_gem+inv.csv, NAME_rem+inv.csv   samples with the inversion\n"
            "  NAME_ginv.csv, NAME_rinv.csv         the inversion without the readings (--exclude-em)\n"
            "  NAME_gps.csv                         every GPS sentence with its instrument time\n"
            "  NAME_dbg.csv                         the debug listing (--debug)\n"
            "  NAME.gpkg                            the GeoPackage (--gpkg)\n"
            "  NAME_<channel>.tif                   a map of each channel (--grid)\n"
            "  NAME_report.html                     the survey report (--report)\n");
  const std::string usage = usageText();
  EXPECT_NE(usage.find("                       ';File:...', or none, which also writes the columns unpadded\n" + flags +
                       "\n"),
            std::string::npos);
  EXPECT_NE(usage.find("Files written next to each recording NAME.vnb:\n" + files + "Each is written as"),
            std::string::npos);
}

// The manual's table of files is the table's: a file added to the table and not to the manual,
// or the other way round, fails here.
TEST(OutputTable, TheManualListsTheTablesFiles) {
  const std::string manual = test::readFile(std::string(PELTO_SOURCE_DIR) + "/docs/pelto-export.md");
  const std::size_t section = manual.find("\n## Files\n");
  ASSERT_NE(section, std::string::npos);
  const std::size_t start = manual.find("| file | when |", section);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = manual.find("\n\n", start);
  EXPECT_EQ(manual.substr(start, end + 1 - start), outputs::manualFileTable(outputs::programOutputs()));
}

// Every flag means one output and no other option, and every choice the window offers is stored.
TEST(OutputTable, FlagsAndKeysAreEachOnce) {
  std::set<std::string_view> flags, keys;
  for (const outputs::OutputRow& row : outputs::programOutputs()) {
    SCOPED_TRACE(row.name);
    for (std::string_view flag : {row.flag, row.offFlag}) {
      if (flag.empty()) continue;
      EXPECT_TRUE(flags.insert(flag).second) << flag;
      // A flag the parser knows before the table would shadow the output's.
      std::ostringstream out, err;
      runExporter({std::string(flag), "--help"}, out, err, Environment{.outputTable = {}});
      EXPECT_NE(err.str().find("unknown option " + std::string(flag)), std::string::npos) << flag;
    }
    if (!row.storedKey.empty()) {
      EXPECT_TRUE(keys.insert(row.storedKey).second) << row.storedKey;
    }
    EXPECT_TRUE(row.menuText.empty() || !row.storedKey.empty());
    // The run's own files are chosen in the settings or always written.
    EXPECT_TRUE(row.make != nullptr || (row.storedKey.empty() && row.offFlag.empty()));
  }
}

class AddedOutputTest : public ::testing::Test {
protected:
  test::TempDir dir;
  std::string settingsFile = dir.file("settings.conf");
  std::ostringstream out, err;
  Environment env;

  void SetUp() override {
    env.openSavedSettings = [file = settingsFile] { return std::make_unique<ui::IniSettingsStore>(file); };
    env.outputTable.push_back(test::rowListOutput());
  }
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return runExporter(args, out, err, env);
  }
};

// The row is all it takes: --help lists the flags and the file, the flags choose it over the
// stored choice (the last word wins), and the run writes and lists its file.
TEST_F(AddedOutputTest, IsAFlagAStoredChoiceAndAFileOfTheRun) {
  ASSERT_EQ(run({"--help"}), kExitComplete);
  EXPECT_NE(out.str().find("  --report | --no-report   also write NAME_report.html"), std::string::npos);
  EXPECT_NE(out.str().find("module, packaged apart with the Qt libraries it draws with)\n"
                           "  --row-list | --no-row-list   also write NAME_rows.txt, the line and sample of every "
                           "row\n\nDead-reckoning grid"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("  NAME_report.html                     the survey report (--report)\n"
                           "  NAME_rows.txt                        the rows' lines and samples (--row-list)\n"),
            std::string::npos)
      << out.str();

  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  for (std::uint32_t t = 1; t <= 3; ++t)
    rec.packet(sim::samplePacket({.time = t * 1000, .line = 1, .readings = {{1, 2}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  const std::string rows = dir.file("survey_rows.txt");
  ASSERT_TRUE(test::writeFile(settingsFile, "[General]\nRowList=1\n"));
  const struct {
    std::vector<std::string> flags;
    bool written;
  } cases[] = {
      {{}, false},
      {{"--row-list"}, true},
      {{"--row-list", "--no-row-list"}, false},
      {{"--saved-settings"}, true},
      {{"--saved-settings", "--no-row-list"}, false},
      {{"--saved-settings", "--no-row-list", "--row-list"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::filesystem::remove(rows);
    std::vector<std::string> args{"--survey", "dead-reckoning", "--no-inversion"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(path);
    ASSERT_EQ(run(args), kExitComplete) << err.str();
    EXPECT_EQ(std::filesystem::exists(rows), c.written);
    EXPECT_EQ(err.str().find(rows + ": 3 rows\n") != std::string::npos, c.written) << err.str();
    // A store that holds nothing but the added output's choice still holds settings.
    EXPECT_EQ(err.str().find("no settings stored"), std::string::npos) << err.str();
    if (c.written) {
      EXPECT_EQ(test::readFile(rows), "1 1\n1 2\n1 3\n");
    }
  }
  EXPECT_EQ(run({"--row-list=yes", path}), kExitUsage);
  EXPECT_TRUE(err.str().starts_with("pelto-export: option --row-list takes no value\n")) << err.str();
  // Not in the table, it is no flag.
  env.outputTable.pop_back();
  EXPECT_EQ(run({"--row-list", path}), kExitUsage);
  EXPECT_TRUE(err.str().starts_with("pelto-export: unknown option --row-list\n")) << err.str();
}

// An output whose factory cannot make its sinks ends that recording's export before it starts,
// with status 4 and the reason, and writes nothing of it.
TEST_F(AddedOutputTest, AnOutputThatCannotBeMadeEndsTheExport) {
  env.outputTable.back().make = [](const outputs::OutputContext&, outputs::RunOutputs&, std::string& why) {
    why = "no room";
    return false;
  };
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  rec.packet(sim::samplePacket({.time = 1000, .line = 1, .readings = {{1, 2}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  EXPECT_EQ(run({"--survey", "dead-reckoning", "--no-inversion", "--row-list", path}), kExitOutputFailure);
  EXPECT_EQ(err.str(), "pelto-export: " + path + ": the row list writer could not be made: no room\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("survey_rem.csv")));
}

}  // namespace
}  // namespace pelto::cli
