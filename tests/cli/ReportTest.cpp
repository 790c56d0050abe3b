// pelto-export --report: the page beside the CSV files, one line saying where it went, the
// same page for exports one by one and side by side; an installation without the report
// module refuses the flag; a report that cannot be written ends the run like any output.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pelto-export/CommandLine.h"
#include "report/ReportModule.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "support/TestSupport.h"
#include "ui/SettingsStore.h"

namespace pelto::cli {
namespace {

class ReportTest : public ::testing::Test {
protected:
  test::TempDir dir;
  std::ostringstream out, err;
  Environment env;

  void SetUp() override {
    env.openSavedSettings = [file = dir.file("settings.conf")] { return std::make_unique<ui::IniSettingsStore>(file); };
    env.reportModules = {dir.file("absent.so"), PELTO_REPORT_MODULE_FILE};
  }
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return runExporter(args, out, err, env);
  }
  // The demo survey (four lines, GPS with drop-outs of quality, damage), saved as name.
  std::string demo(const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(sim::saveBytes(path, sim::simulateRecording({}).bytes));
    return path;
  }
  static bool built() { return std::string(PELTO_REPORT_MODULE_FILE).size() > 0; }
};

// The page's sections and pictures by their ids.
std::vector<std::string> idsOf(const std::string& html) {
  std::vector<std::string> ids;
  const std::regex id(R"re(id="([a-z0-9-]+)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back((*it)[1]);
  return ids;
}

TEST_F(ReportTest, WritesOneSelfContainedPageBesideTheFiles) {
  if (!built()) GTEST_SKIP() << "built without Qt Gui/Svg: no report module";
  const struct {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> ids;     // in this order
    std::vector<std::string> absent;  // ids the page does not have
    bool gps;                         // the GPS figures are there
    // The line spacing: a GPS survey's as its tracks measure it, whatever the grid's setting.
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
  } cases[] = {
      {"GPS survey with the inversion and conductivity",
       {"--survey", "gps-locked", "--line-spacing", "0.25", "--conductivity"},
       {"facts", "quality", "channels", "lines", "maps", "map-channel-0", "map-gps-quality", "map-speed", "profiles",
        "profile-line-1", "profile-line-4", "sections", "section-line-1", "section-line-4", "histograms"},
       {},
       true,
       {"<tr><th>Line spacing</th><td>1.98 m, the median distance between neighbouring lines' tracks (3 pairs)</td>",
        "(cells of 1.98 m holding a sample)", ", limit 3.00 m/s: ",
        "5 frequencies, by the instrument's response tables and height factor (instrument method)</td>",
        " within the noise (\u03c7\u00b2/N \u2264 1 against 1.0 % and 1.0 ppm)"},
       {"cells of 0.25 m"}},
      // The recording has GPS fixes, but none placed a row: no figure of them would mean anything.
      {"dead reckoning, no inversion, conductivity of the half-space method",
       {"--survey", "dead-reckoning", "--line-length", "20", "--line-spacing", "2", "--no-inversion", "--conductivity",
        "--conductivity-method", "half-space"},
       {"facts", "quality", "maps", "map-speed", "profiles", "profile-line-4", "histograms"},
       {"map-gps-quality", "sections", "section-line-1"},
       false,
       {"20.00 m long, 2.00 m apart", "(cells of 2.00 m holding a sample)",
        "5 frequencies, each the uniform half-space that gives its in-phase and quadrature (half-space method)</td>"},
       {"Line spacing", "within the noise"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = demo("demo.vnb");
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"--quiet", "--report", path});
    ASSERT_EQ(run(args), kExitComplete) << err.str();
    const std::string page = dir.file("demo_report.html");
    // The statistics line, then where the report went, then the outcome.
    const std::vector<std::string> lines = test::textLines(out.str());
    ASSERT_EQ(lines.size(), 3u) << out.str();
    EXPECT_EQ(lines[1], "Report: " + page);
    EXPECT_EQ(lines[2], "Export Complete");
    EXPECT_NE(err.str().find(page + ": "), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(page + ".partial"));

    const std::string html = test::readFile(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\r\n<html lang=\"en\">", 0), 0u);
    EXPECT_EQ(html.substr(html.size() - 9), "</html>\r\n");
    // Every line ends with CR LF, the pictures' too.
    EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), std::count(html.begin(), html.end(), '\r'));
    for (std::size_t at = html.find('\n'); at != std::string::npos; at = html.find('\n', at + 1))
      ASSERT_EQ(html[at - 1], '\r') << at;
    EXPECT_LT(html.size(), 5u << 20);
    // Nothing to fetch and nothing to run: no script, no link, no source or style from outside.
    for (const char* outside : {"<script", "<link", "src=\"http", "href=\"http", "url(http", "url(//", "@import"})
      EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    const std::vector<std::string> ids = idsOf(html);
    std::size_t at = 0;
    for (const std::string& id : c.ids) {
      const auto found = std::find(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.end(), id);
      ASSERT_NE(found, ids.end()) << id << " missing or out of order";
      at = static_cast<std::size_t>(found - ids.begin());
    }
    for (const std::string& id : c.absent) EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    for (const char* gps : {"<h3>GPS quality</h3>", "<th>HDOP</th>", "<th>Satellites</th>", "<th>GPS drop-outs</th>",
                            "<th>RTK</th>", "<th>DGPS</th>", "<th>Across drop-outs</th>", "GPS drop-outs;"})
      EXPECT_EQ(html.find(gps) != std::string::npos, c.gps) << gps;
    // Ids are the page's own, each once, and every reference inside a picture finds its target.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an id twice";
    const std::regex reference(R"re(url\(#([a-z0-9-]+)\))re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), (*it)[1].str())) << (*it)[1];
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find("Survey report: demo.vnb"), std::string::npos);
    for (const std::string& text : c.says) EXPECT_NE(html.find(text), std::string::npos) << text;
    for (const std::string& text : c.saysNot) EXPECT_EQ(html.find(text), std::string::npos) << text;
  }
}

// Two recordings exported side by side draw their pages in turn, in one process that has
// already drawn pages, and give the pages of exports one by one.
TEST_F(ReportTest, SideBySideGivesThePagesOfLoneExports) {
  if (!built()) GTEST_SKIP() << "built without Qt Gui/Svg: no report module";
  const std::string a = demo("a.vnb"), b = demo("b.vnb");
  ASSERT_EQ(run({"--quiet", "--report", a}), kExitComplete) << err.str();
  const std::string alone = test::readFile(dir.file("a_report.html"));
  ASSERT_EQ(run({"--quiet", "--jobs", "2", "--report", a, b}), kExitComplete) << err.str();
  EXPECT_EQ(test::readFile(dir.file("a_report.html")), alone);
  std::string other = test::readFile(dir.file("b_report.html"));
  // The pages differ by their recording's name only.
  for (std::size_t at = 0; (at = other.find("b.vnb", at)) != std::string::npos;) other.replace(at, 5, "a.vnb");
  EXPECT_EQ(other, alone);
  EXPECT_NE(out.str().find("b.vnb: Report: " + dir.file("b_report.html") + "\n"), std::string::npos) << out.str();
}

// Without a usable module --report is refused before anything is written; --no-report after it
// takes it back.
TEST_F(ReportTest, WithoutTheModuleTheFlagIsRefused) {
  ASSERT_TRUE(test::writeFile(dir.file("broken.so"), "not a module"));
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> modules;
    std::string says;
    std::string alsoSays = {};
  };
  std::vector<Case> cases{
      {"none installed", {}, "is not installed)"},
      {"missing where looked for", {dir.file("absent.so")}, "is not installed"},
      {"a file that is no module", {dir.file("absent.so"), dir.file("broken.so")}, "cannot be used: "},
  };
  // Refused by its layout before any other entry is called.
  if (!std::string(PELTO_OTHER_LAYOUT_MODULE_FILE).empty())
    cases.push_back({"a module of another build",
                     {PELTO_OTHER_LAYOUT_MODULE_FILE},
                     "cannot be used: the report module is of another build: its layout fingerprint is ",
                     ", the program's " + test::hex64(report::kReportLayout) + ")"});
  const std::string path = demo("demo.vnb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.reportModules = c.modules;
    EXPECT_EQ(run({"--report", path}), kExitUsage);
    EXPECT_NE(err.str().find("pelto-export: this installation has no report support"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(std::string("the report module ") + report::kReportModuleFile), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(c.alsoSays), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("leave out --report"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(dir.file("demo_gem+inv.csv")));
    EXPECT_EQ(run({"--report", "--no-report", "--no-inversion", path}), kExitComplete) << err.str();
    EXPECT_FALSE(std::filesystem::exists(dir.file("demo_report.html")));
    std::filesystem::remove(dir.file("demo_gem.csv"));
    std::filesystem::remove(dir.file("demo_gps.csv"));
  }
}

// A page that cannot be created or written ends the run with code 104's text and exit status 4,
// and leaves no page under its name.
TEST_F(ReportTest, AReportThatCannotBeWrittenFailsTheRun) {
  if (!built()) GTEST_SKIP() << "built without Qt Gui/Svg: no report module";
  const std::string page = dir.file("demo_report.html");
  const struct {
    const char* name;
    std::function<void()> block;
  } cases[] = {
      {"a folder where the page goes", [&] { std::filesystem::create_directory(page); }},
      {"a device that is full", [&] { std::filesystem::create_symlink("/dev/full", page); }},
  };
  const std::string path = demo("demo.vnb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).find("full") != std::string::npos && !std::filesystem::exists("/dev/full")) continue;
    std::filesystem::remove_all(page);
    c.block();
    EXPECT_EQ(run({"--quiet", "--no-inversion", "--report", path}), kExitOutputFailure);
    EXPECT_NE(out.str().find("Cannot write to file demo_report.html"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("Report: "), std::string::npos) << out.str();
    EXPECT_FALSE(std::filesystem::exists(dir.file("demo_gem.csv")));
    std::filesystem::remove_all(page);
  }
}

// A sample the inversion library gives no model for is not inverted: no fit error of -1 in
// the page's figures.
TEST_F(ReportTest, SamplesTheLibraryCannotInvertCountAsNotInverted) {
  if (!built()) GTEST_SKIP() << "built without Qt Gui/Svg: no report module";
  const std::string path = demo("demo.vnb");
  ASSERT_EQ(run({"--survey", "gps-all", "--coil-height", "1e9", "--quiet", "--report", path}), kExitComplete)
      << err.str();
  EXPECT_NE(err.str().find("The inversion library gave no model for "), std::string::npos) << err.str();
  const std::string html = test::readFile(dir.file("demo_report.html"));
  EXPECT_NE(html.find("0 rows inverted, 100.0 % not inverted; fit error median \u2013 %"), std::string::npos);
  EXPECT_NE(html.find(" rows without a model from the inversion library"), std::string::npos);
  EXPECT_EQ(html.find("-1.00"), std::string::npos);
}

// A crossover correction gives each channel's crossover differences before and after it; without
// one the page has neither the table nor the setting.
TEST_F(ReportTest, TheCrossoverDifferencesBeforeAndAfter) {
  if (!built()) GTEST_SKIP() << "built without Qt Gui/Svg: no report module";
  sim::SimulationOptions o{.seed = 23, .lines = 8, .samplesPerLine = 300, .damage = false};
  o.tieLines = 2;
  o.driftPpmPerHour = {2.0};
  o.lineOffsetPpm = 0.5;
  o.noisePercent = 0.01;
  o.ground.bodies.clear();
  const std::string path = dir.file("drifted.vnb");
  ASSERT_TRUE(sim::saveBytes(path, sim::simulateRecording(o).bytes));
  ASSERT_EQ(run({"--quiet", "--no-inversion", "--report", path}), kExitComplete) << err.str();
  std::string html = test::readFile(dir.file("drifted_report.html"));
  EXPECT_EQ(html.find("Crossover differences"), std::string::npos);
  EXPECT_EQ(html.find("Drift correction"), std::string::npos);

  ASSERT_EQ(run({"--quiet", "--no-inversion", "--report", "--drift", "crossover", path}), kExitComplete) << err.str();
  html = test::readFile(dir.file("drifted_report.html"));
  EXPECT_NE(html.find(">Drift:crossover</td>"), std::string::npos);
  const std::size_t table = html.find("<h3>Crossover differences (");
  ASSERT_NE(table, std::string::npos);
  // Each channel's row: the drift and offsets before, about the noise after.
  const std::regex row(
      R"re(<tr><td[^>]*>(In-phase|Quadrature) [0-9]+ Hz</td><td[^>]*>([0-9.]+)</td><td[^>]*>([0-9.]+)</td></tr>)re");
  const std::string rest = html.substr(table, html.find("</table>", table) - table);
  int rows = 0;
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), row); it != std::sregex_iterator(); ++it, ++rows) {
    const double before = std::stod((*it)[2]), after = std::stod((*it)[3]);
    EXPECT_GT(before, 0.2) << it->str();
    EXPECT_LT(after, 0.2 * before) << it->str();
  }
  EXPECT_EQ(rows, 10) << rest;
}

}  // namespace
}  // namespace pelto::cli
