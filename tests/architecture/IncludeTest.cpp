// The modules' includes run one way: each module of the core names the modules it may use,
// and no file includes another module's header beyond those. The drawing in
// docs/architecture.md shows the same table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace pelto {
namespace {

namespace fs = std::filesystem;

// Module -> modules it may include (its own always). The engine is one class whose
// operations are spread over decode/, ring/ and positioning/, so those three see each other.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"text", {}},
    {"records", {}},
    {"io", {}},
    {"ui", {"text", "io"}},
    {"tac", {"records", "ui", "bitmath", "nlinversion"}},
    {"inversion", {"records", "ui", "nlinversion"}},
    {"row", {"records", "ui"}},
    {"decode", {"records", "row", "tac", "io", "text", "ui", "ring", "positioning"}},
    {"ring", {"records", "row", "tac", "io", "text", "ui", "decode", "positioning"}},
    {"positioning", {"records", "row", "tac", "io", "text", "ui", "decode", "ring", "bitmath"}},
    {"csv", {"records", "row", "io", "text", "ui"}},
    {"stages", {"records", "row", "tac", "inversion", "ui", "quality", "positioning", "levelling"}},
    {"pipeline", {"records", "row", "tac", "ui", "stages"}},
    {"quality", {"records", "row", "ui", "bitmath"}},
    {"levelling", {"records", "bitmath"}},
    {"run",
     {"records", "row", "tac", "inversion", "io", "text", "ui", "decode", "ring", "positioning", "csv", "pipeline",
      "levelling"}},
};

TEST(Architecture, IncludesRunOneWay) {
  const fs::path src = fs::path(PELTO_SOURCE_DIR) / "src";
  const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z0-9_-]+)/)re");
  std::size_t files = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string module = fs::relative(e.path(), src).begin()->string();
    const auto allowed = kAllowed.find(module);
    ASSERT_NE(allowed, kAllowed.end()) << "module " << module << " is missing from the table";
    ++files;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string used = m[1];
      EXPECT_TRUE(used == module || allowed->second.contains(used))
          << fs::relative(e.path(), src).string() << ":" << n << " includes " << used << "/";
    }
  }
  EXPECT_GT(files, 40u);
}

// The core builds without GDAL and without a GUI toolkit: no file of src/ includes their
// headers; only the GeoPackage module (gis/) includes GDAL's. The outputs table, which both
// front ends read, includes neither.
TEST(Architecture, TheCoreNeedsNeitherGdalNorQt) {
  const std::regex foreign(R"re(^\s*#\s*include\s*<(gdal|ogr|cpl_|Q[A-Z])[^>]*>)re");
  std::size_t files = 0;
  for (const char* folder : {"src", "gis", "apps/outputs"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(PELTO_SOURCE_DIR) / folder)) {
      if (!e.is_regular_file()) continue;
      ++files;
      std::ifstream in(e.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, foreign)) continue;
        const bool qt = m[1].str().front() == 'Q';
        const bool gdalInGis = std::string(folder) == "gis" && !qt;
        EXPECT_TRUE(gdalInGis) << e.path().string() << ":" << n << " includes <" << m[1] << "...>";
      }
    }
  }
  EXPECT_GT(files, 40u);
}

// Calls use(file, line number, module, header) for every include of a module's header
// ("module/header") in the files under folder.
void forEachModuleInclude(
    const fs::path& folder,
    const std::function<void(const fs::path&, int, const std::string&, const std::string&)>& use) {
  const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z0-9_-]+)/([A-Za-z0-9_.-]+))re");
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (std::regex_search(line, m, include)) use(e.path(), n, m[1], m[2]);
    }
  }
}

// The output modules beside the core are outputs like the CSV files: the GeoPackage and the
// survey's pictures and report see the records, the row value and its sinks, the survey
// quality and its figures, the settings model and the number text, never the engine or the run;
// what they compute for the files they write comes from bitmath.
// Of the sample file the GeoPackage sees only the column table, whose entries name its fields too;
// it holds and checks its file through the system's files as the CSV files do, and computes what
// it writes with bitmath, as every output does.
TEST(Architecture, OutputModulesSeeOnlyRowsAndQuality) {
  for (const std::string module : {"gis", "report"}) {
    const std::set<std::string> allowed = {module, "records", "row", "quality", "ui", "text", "bitmath"};
    forEachModuleInclude(fs::path(PELTO_SOURCE_DIR) / module, [&](const fs::path& file, int n, const std::string& used,
                                                                  const std::string& header) {
      const bool columnTable = module == "gis" && used == "csv" && header == "ColumnTable.h";
      const bool files = module == "gis" && used == "io";
      const bool math = module == "gis" && used == "bitmath";
      EXPECT_TRUE(allowed.contains(used) || columnTable || files || math)
          << module << "/" << file.filename().string() << ":" << n << " includes " << used << "/" << header;
    });
  }
}

// The front ends reach the core through the run and the settings model only, write the
// GeoPackage through its module, and gather the survey's figures through the survey quality,
// in a sink of rows, for the report module and the view. Their outputs come from the outputs
// table, which sees neither front end but the command line's report sink, and no GeoPackage
// writer but through the seam's sink.
TEST(Architecture, FrontEndsUseTheRunAndTheSettings) {
  const fs::path apps = fs::path(PELTO_SOURCE_DIR) / "apps";
  const std::set<std::string> allowed = {"run", "ui",     "io",           "text",           "gis",    "quality",
                                         "row", "report", "pelto-export", "pelto-exporter", "outputs"};
  forEachModuleInclude(apps, [&](const fs::path& file, int n, const std::string& used, const std::string& header) {
    const std::string folder = fs::relative(file, apps).begin()->string();
    EXPECT_TRUE(allowed.contains(used)) << fs::relative(file, apps).string() << ":" << n << " includes " << used;
    if (folder != "outputs") return;
    const bool frontEnd = used == "pelto-exporter" || (used == "pelto-export" && header != "ReportOutput.h");
    EXPECT_FALSE(frontEnd || (used == "gis" && header != "GeoPackageModule.h"))
        << "outputs/" << file.filename().string() << ":" << n << " includes " << used << "/" << header;
  });
}

}  // namespace
}  // namespace pelto
