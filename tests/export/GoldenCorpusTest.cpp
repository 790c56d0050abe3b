// The golden corpus: committed recordings (bytes, never regenerated) and the files each export
// must give, case by case in tests/golden/<case>/ (the flags in `args`, the expected files,
// standard output and error and the exit status in `expected/`). Everything is compared byte
// for byte, except the inversion's numbers: the solver iterates in floating point, so its
// resistivities, thicknesses and fit errors are compared to a relative 1e-6 (a changed
// iteration count or model shows far beyond that). scripts/update-golden.sh rewrites the
// expected files after a deliberate change, for review as a diff.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelto-export/CommandLine.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(PELTO_SOURCE_DIR) / "tests" / "golden";

std::vector<std::string> cases() {
  std::vector<std::string> names;
  if (fs::is_directory(kCorpus))
    for (const fs::directory_entry& e : fs::directory_iterator(kCorpus))
      if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(by, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size())
    s.replace(at, what.size(), with);
}

bool inversionHeading(std::string heading) {
  heading.erase(0, heading.find_first_not_of(' '));
  return heading.starts_with("R_Layer") || heading.starts_with("T_Layer") || heading.starts_with("FitError");
}

// A sample file with inversion columns: every field alike but the inversion's numbers, which
// must agree to a relative 1e-6.
void expectSampleFile(const std::string& name, const std::string& actual, const std::string& expected) {
  const std::vector<std::string> a = split(actual, '\n');
  const std::vector<std::string> e = split(expected, '\n');
  ASSERT_EQ(a.size(), e.size()) << name;
  std::vector<std::string> headings;
  for (std::size_t line = 0; line < e.size(); ++line) {
    if (e[line].find("Line") != std::string::npos && e[line].find("Sample") != std::string::npos) {
      headings = split(e[line], ',');
      EXPECT_EQ(a[line], e[line]) << name << " headings";
      continue;
    }
    const std::vector<std::string> af = split(a[line], ',');
    const std::vector<std::string> ef = split(e[line], ',');
    ASSERT_EQ(af.size(), ef.size()) << name << " line " << line + 1;
    for (std::size_t k = 0; k < ef.size(); ++k) {
      const bool inversion =
          k < headings.size() && inversionHeading(headings[k]) && ef[k].find('*') == std::string::npos;
      if (!inversion) {
        EXPECT_EQ(af[k], ef[k]) << name << " line " << line + 1 << " field " << k + 1;
        continue;
      }
      const double x = std::stod(af[k]);
      const double y = std::stod(ef[k]);
      EXPECT_LE(std::abs(x - y), 1e-6 * std::abs(y)) << name << " line " << line + 1 << " field " << k + 1;
    }
  }
}

class GoldenCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCorpus, ExportGivesTheExpectedFiles) {
  const fs::path dir = kCorpus / GetParam();
  test::TempDir work;
  const std::string recording = work.file("recording.vnb");
  fs::copy_file(dir / "recording.vnb", recording);
  std::vector<std::string> args{"--summary"};
  std::istringstream flags(test::readFile((dir / "args").string()));
  for (std::string flag; std::getline(flags, flag);)
    if (!flag.empty()) args.push_back(flag);
  args.push_back(recording);
  std::ostringstream out, err;
  const int status = cli::runExporter(args, out, err, cli::Environment{});

  std::string stdoutText = out.str();
  std::string stderrText = err.str();
  // The corpus names files without the folder they were written in.
  const std::string prefix = work.file("");
  replaceAll(stdoutText, prefix, "");
  replaceAll(stderrText, prefix, "");
  const fs::path expected = dir / "expected";
  const std::string expectedStatus = test::readFile((expected / "status.txt").string());
  EXPECT_EQ(std::to_string(status) + "\n", expectedStatus);
  EXPECT_EQ(stdoutText, test::readFile((expected / "stdout.txt").string()));
  EXPECT_EQ(stderrText, test::readFile((expected / "stderr.txt").string()));

  std::size_t files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(expected)) {
    const std::string name = e.path().filename().string();
    if (name == "status.txt" || name == "stdout.txt" || name == "stderr.txt") continue;
    ++files;
    const std::string actual = test::readFile(work.file(name));
    const std::string wanted = test::readFile(e.path().string());
    if (name.ends_with("inv.csv")) {
      expectSampleFile(name, actual, wanted);
    } else {
      EXPECT_TRUE(actual == wanted) << name << " differs from its golden copy";
    }
  }
  // An export writes at least the sample and the GPS file; a refused configuration writes none.
  if (expectedStatus == std::to_string(cli::kExitUsage) + "\n") {
    EXPECT_EQ(files, 0u);
  } else {
    EXPECT_GE(files, 2u);
  }
  // Nothing written that the corpus does not expect.
  for (const fs::directory_entry& e : fs::directory_iterator(work.path())) {
    const std::string name = e.path().filename().string();
    if (name == "recording.vnb") continue;
    EXPECT_TRUE(fs::exists(expected / name)) << name << " is not in the corpus";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCorpus, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<std::string>& c) {
                           std::string name = c.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST(GoldenCorpusFiles, AreThere) { EXPECT_GE(cases().size(), 8u) << "no golden corpus at " << kCorpus; }

}  // namespace
}  // namespace pelto
