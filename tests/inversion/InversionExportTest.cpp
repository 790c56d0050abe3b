// Exports with inversion on, end to end: recordings whose readings come from known layered
// grounds, written with the recording writer and exported through the command line; the
// inversion columns must give the ground back in the formats of the sample rows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "nlinversion/ForwardModel.h"
#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/System.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

// 15 Hz base frequency: 1005, 4005, 15000 and 45000 Hz.
const std::vector<std::uint16_t> kHarmonics{67, 267, 1000, 3000};
// Each entry is the harmonic at the same index times the 15 Hz base, as in 267 x 15 = 4005. The
// two lists must change together: recordings are written from the harmonics, while the readings in
// them are modelled at these frequencies.
const std::vector<double> kFrequencies{1005.0, 4005.0, 15000.0, 45000.0};

// Padding stays in the fields, so callers can check column widths. An empty field between two
// commas is kept, but one after a final comma is lost: "a,,b" gives three fields and "a,b," gives
// two.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, ',');) out.push_back(f);
  return out;
}

// Rows of the sample file (after the info line and the headings), CR LF removed.
std::vector<std::vector<std::string>> rowsOf(const std::string& text, bool infoLine,
                                             std::vector<std::string>& headings) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  int line = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    // Text after the last CR LF is dropped, so a row without its line end shows up as a missing
    // row.
    if (end == std::string::npos) break;
    const std::string l = text.substr(at, end - at);
    at = end + 2;
    if (line++ < (infoLine ? 1 : 0)) continue;
    // The caller must pass headings in empty. If it were already filled, the heading line would be
    // returned as the first data row.
    if (headings.empty()) {
      headings = split(l);
      continue;
    }
    rows.push_back(split(l));
  }
  return rows;
}

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  // Strips spaces only, and a field of nothing but spaces becomes empty. For "  ab " the first
  // kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
  return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Runs each test once per coil orientation, true meaning horizontal. The same parameter picks the
// geometry that models the readings and the coil option given to the export. If the two disagreed,
// the inversion would be fitting readings of another instrument.
class InversionExport : public ::testing::TestWithParam<bool> {
protected:
  bool horizontal() const { return GetParam(); }
  nlinv::Geometry geometry() const {
    // The export is told only the coil, so the two numbers here have to agree with what it uses by
    // itself.
    return {horizontal() ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar, 1.66, 1.0};
  }

  // Readings of the ground at the four frequencies, as the instrument stores them.
  std::vector<sim::Reading> readingsOf(const nlinv::Earth& earth) const {
    nlinv::ForwardModel fm(geometry());
    std::vector<nlinv::Response> r(kFrequencies.size());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(fm.responses(earth, kFrequencies, r));
    std::vector<sim::Reading> out;
    // Narrowing to float rounds the readings, so the ground can come back only within a tolerance,
    // not exactly.
    for (const auto& x : r) out.push_back({static_cast<float>(x.inPhase), static_cast<float>(x.quadrature)});
    return out;
  }

  // A dead-reckoning recording of one line with a sample per reading set.
  std::string record(const std::vector<std::vector<sim::Reading>>& samples) {
    sim::RecordingWriter rec;
    rec.packet(sim::infoPacket({"SN7", "PELTO2", "FW1"}));
    rec.packet(sim::frequencyPacket({.baseFrequency = 15, .harmonics = kHarmonics}));
    rec.packet(sim::linePacket(1));
    std::uint32_t time = 10;
    for (const auto& readings : samples) {
      rec.packet(sim::samplePacket({.time = time, .line = 1, .readings = readings}));
      time += 10;
    }
    // The name fixes the output name that exportWith reads. Exporting twice in one test reuses
    // that file, so each result is read into a string before the next run.
    const std::string path = dir_.file("survey.vnb");
    EXPECT_TRUE(rec.save(path));
    return path;
  }

  std::string exportWith(std::vector<std::string> args, const std::string& path) {
    // The common options go in front of the test's own and the recording's path goes last. The
    // vector is taken by value, so the caller's list is untouched.
    args.insert(args.begin(), {"--survey", "dead-reckoning", "--coil", horizontal() ? "horizontal" : "vertical"});
    args.push_back(path);
    std::ostringstream out, err;
    cli::Environment env;
    EXPECT_EQ(cli::runExporter(args, out, err, env), cli::kExitComplete) << err.str();
    return test::readFile(dir_.file("survey_rem+inv.csv"));
  }

  test::TempDir dir_;
};

// One digit, four decimals and a signed three-digit exponent, so 40 is written 4.0000E+001. The
// anchors refuse padding, which is why aligned fields are trimmed first and compact ones are
// matched as they are.
const std::regex kE4("^-?[0-9]\\.[0-9]{4}E[+-][0-9]{3}$");

TEST_P(InversionExport, OneLayerInversionGivesTheHalfSpaceResistivity) {
  nlinv::Earth half;
  half.resistivity[0] = 40.0;
  const std::string path = record(std::vector<std::vector<sim::Reading>>(3, readingsOf(half)));
  const std::string text = exportWith({"--layers", "1"}, path);
  std::vector<std::string> headings;
  const auto rows = rowsOf(text, true, headings);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_GE(headings.size(), 2u);
  // With one layer there is no thickness column, so the resistivity stands directly before the fit
  // error.
  EXPECT_EQ(trim(headings[headings.size() - 2]), "R_Layer01(Ohm.m)");
  EXPECT_EQ(trim(headings.back()), "FitError(%)");
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), headings.size());
    const std::string& rho = row[row.size() - 2];
    const std::string& fit = row.back();
    EXPECT_EQ(rho.size(), 16u) << rho;  // aligned layout: ",{0,16:E4}"
    EXPECT_EQ(fit.size(), 14u) << fit;  // ",{0,14:E4}"
    EXPECT_TRUE(std::regex_match(trim(rho), kE4)) << rho;
    EXPECT_TRUE(std::regex_match(trim(fit), kE4)) << fit;
    // std::stod skips the leading padding. The tolerance of 0.4 is 1 % of 40.
    EXPECT_NEAR(std::stod(rho), 40.0, 0.4);
    EXPECT_LT(std::stod(fit), 0.01);
  }
}

// Two layers, from the default starting model, in both start modes: the written model
// reproduces the readings within 1 % and the fit error is below 1 %.
TEST_P(InversionExport, TwoLayerInversionReproducesTheReadings) {
  nlinv::Earth truth;
  truth.layers = 2;
  truth.resistivity[0] = 30.0;
  truth.resistivity[1] = 3.0;
  truth.thickness[0] = 1.5;
  // The middle sample's ground differs from the one on either side, so a start carried over from
  // the row before is not already the answer.
  nlinv::Earth neighbour = truth;
  neighbour.resistivity[1] = 3.3;
  neighbour.thickness[0] = 1.4;
  const std::vector<std::vector<sim::Reading>> samples{readingsOf(truth), readingsOf(neighbour), readingsOf(truth)};
  const std::string path = record(samples);
  for (const char* start : {"independent", "previous"}) {
    const std::string text = exportWith({"--info-line", "none", "--layers", "2", "--start", start}, path);
    std::vector<std::string> headings;
    const auto rows = rowsOf(text, false, headings);
    ASSERT_EQ(rows.size(), samples.size());
    const std::size_t n = headings.size();
    // Guards the unsigned n - 4 below, which would wrap round with fewer than four columns.
    ASSERT_GE(n, 4u);
    EXPECT_EQ(headings[n - 4], "R_Layer01(Ohm.m)");
    EXPECT_EQ(headings[n - 3], "R_Layer02(Ohm.m)");
    EXPECT_EQ(headings[n - 2], "T_Layer01(m)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      ASSERT_EQ(row.size(), n);
      for (std::size_t c = n - 4; c < n; ++c) EXPECT_TRUE(std::regex_match(row[c], kE4)) << row[c];  // compact
      // The written model is judged by the readings it produces, not by its distance from the true
      // layers, so it may differ from them as long as the response agrees.
      nlinv::Earth fitted;
      fitted.layers = 2;
      fitted.resistivity[0] = std::stod(row[n - 4]);
      fitted.resistivity[1] = std::stod(row[n - 3]);
      fitted.thickness[0] = std::stod(row[n - 2]);
      EXPECT_LT(std::stod(row[n - 1]), 1.0) << start << " row " << i;
      nlinv::ForwardModel fm(geometry());
      std::vector<nlinv::Response> r(kFrequencies.size());
      ASSERT_TRUE(fm.responses(fitted, kFrequencies, r));
      for (std::size_t k = 0; k < kFrequencies.size(); ++k) {
        const sim::Reading& d = samples[i][k];
        // A ratio makes the tolerance relative and also catches a wrong sign. It needs recorded
        // readings that are not zero.
        EXPECT_NEAR(r[k].inPhase / d.inPhase, 1.0, 0.01) << start << " row " << i << " frequency " << k;
        EXPECT_NEAR(r[k].quadrature / d.quadrature, 1.0, 0.01) << start << " row " << i << " frequency " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Coils, InversionExport, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& c) { return c.param ? "Horizontal" : "Vertical"; });

// The installed program, with the inversion library bound at start-up: a sample with a zero
// reading gets the placeholder, the others the model, in the compact layout.
// Three frequencies cannot be inverted: every row keeps the header's columns, each inversion
// column starred, and the command line says why.
TEST(InversionExportFewFrequencies, EveryInversionColumnIsStarredAndTheReasonGiven) {
  test::TempDir dir;
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.baseFrequency = 15, .harmonics = {67, 267, 1000}}));
  rec.packet(sim::linePacket(1));
  for (std::uint32_t t = 10; t <= 30; t += 10)
    rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}, {3, 4}, {5, 6}}}));
  const std::string path = dir.file("f3.vnb");
  ASSERT_TRUE(rec.save(path));
  std::ostringstream out, err;
  // No layer count is given, so the six inversion columns checked below come from the export's
  // default of three layers. Being unable to invert still counts as a complete export.
  ASSERT_EQ(cli::runExporter({"--survey", "dead-reckoning", "--info-line", "none", path}, out, err, cli::Environment{}),
            cli::kExitComplete);
  EXPECT_TRUE(err.str().starts_with("Inversion needs at least 4 frequencies; not inverted\n")) << err.str();
  std::vector<std::string> headings;
  const auto rows = rowsOf(test::readFile(dir.file("f3_rem+inv.csv")), false, headings);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(headings.size(), 11u + 7u + 2u + 6u);  // ... 3 resistivities, 2 thicknesses, the fit error
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), headings.size());
    // With 26 columns this covers indexes 20 to 25.
    for (std::size_t k = headings.size() - 6; k < row.size(); ++k) EXPECT_EQ(row[k], "*") << headings[k];
  }
}

TEST(InversionExportProcess, ProgramBindsTheLibraryAndMarksSamplesNotInverted) {
  test::TempDir dir;
  // Neither this model nor the command line below names a coil, so the defaults of both have to
  // describe the same instrument.
  nlinv::ForwardModel fm;
  nlinv::Earth half;
  half.resistivity[0] = 25.0;
  std::vector<nlinv::Response> r(kFrequencies.size());
  ASSERT_TRUE(fm.responses(half, kFrequencies, r));
  std::vector<sim::Reading> readings;
  for (const auto& x : r) readings.push_back({static_cast<float>(x.inPhase), static_cast<float>(x.quadrature)});
  std::vector<sim::Reading> zero = readings;
  // Only the in-phase value at 15000 Hz is cleared. One zero among the eight values is enough to
  // leave the whole sample without a model.
  zero[2].inPhase = 0.0f;
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.baseFrequency = 15, .harmonics = kHarmonics}));
  rec.packet(sim::linePacket(1));
  rec.packet(sim::samplePacket({.time = 10, .line = 1, .readings = readings}));
  rec.packet(sim::samplePacket({.time = 20, .line = 1, .readings = zero}));
  const std::string path = dir.file("one.vnb");
  ASSERT_TRUE(rec.save(path));
  // Runs as a separate process, unlike the tests above that call the exporter directly, so the
  // exit status and the written file are what can be checked.
  ASSERT_EQ(test::runProgram(PELTO_EXPORT_EXE,
                             {"--quiet", "--survey", "dead-reckoning", "--info-line", "none", "--layers", "1", path})
                .status,
            0);
  std::vector<std::string> headings;
  const auto rows = rowsOf(test::readFile(dir.file("one_rem+inv.csv")), false, headings);
  // The sample that is not inverted still gets its row, so rows stay matched to samples.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(std::stod(rows[0][rows[0].size() - 2]), 25.0, 0.25);
  EXPECT_EQ(rows[1][rows[1].size() - 2], "*");
  EXPECT_EQ(rows[1].back(), "*");
}

}  // namespace
}  // namespace pelto
