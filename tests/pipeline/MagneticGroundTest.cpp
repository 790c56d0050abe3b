// A magnetic ground through the whole export: simulated surveys over a half-space of 100 ohm m
// and 1e-3 SI (the simulator's default noise), the rows kept in memory. With the top layer's
// susceptibility fitted the ground comes back; without it the resistivities are biased, by the
// amounts given here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "run/ExportRun.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

constexpr double kResistivity = 100.0;    // ohm m
constexpr double kSusceptibility = 1e-3;  // SI

class RowKeeper final : public RowSink {
public:
  void begin(const RunFacts&) override {}
  void write(const SampleRow& row) override { rows.push_back(row); }
  bool finish() override { return true; }
  std::vector<SampleRow> rows;
};

class MagneticGround : public ::testing::TestWithParam<nlinv::Coil> {
protected:
  bool horizontal() const { return GetParam() == nlinv::Coil::HorizontalCoplanar; }

  // A line of 40 samples over the half-space.
  std::string survey(double chi) {
    nlinv::Earth halfSpace;
    halfSpace.layers = 1;
    halfSpace.resistivity[0] = kResistivity;
    halfSpace.permeability[0] = 1.0 + chi;
    const std::string path = dir_.file(chi > 0.0 ? "magnetic.vnb" : "plain.vnb");
    const sim::SimulationOptions options{
        .seed = 7, .lines = 1, .samplesPerLine = 40, .coil = {GetParam(), 1.66, 1.0}, .ground = {halfSpace, {}}};
    EXPECT_TRUE(sim::saveBytes(path, sim::simulateRecording(options).bytes));
    return path;
  }

  // The inverted rows of an export with the coil of the survey.
  std::vector<SampleRow> invertedRows(const std::string& recording, std::int32_t layers, bool magnetic) {
    Settings settings;
    applySurveyType(settings, kGpsExportAll);
    settings.InversionData.HorizontalCoil = horizontal() ? 1 : 0;
    settings.InversionData.NumLayers = layers;
    settings.InversionData.FitSusceptibility = magnetic ? 1 : 0;
    test::RecordingObserver observer;
    test::MemorySinkFactory files;
    RowKeeper keeper;
    RunObservers extra;
    extra.rows = {&keeper};
    EXPECT_EQ(BeginExport(recording, settings, observer, files, extra).outcome, ExportOutcome::Complete);
    std::vector<SampleRow> rows;
    for (const SampleRow& r : keeper.rows)
      if (r.inverted) rows.push_back(r);
    EXPECT_GT(rows.size(), 30u);
    return rows;
  }

  template <typename F>
  static double median(const std::vector<SampleRow>& rows, F value) {
    std::vector<double> v;
    for (const SampleRow& r : rows) v.push_back(value(r));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  test::TempDir dir_;
};

// One layer: every row within 2 % in resistivity and susceptibility (measured 0.2 %). The
// default three layers: each layer's median resistivity within 2 % (the middle layer, which
// four frequencies of one geometry hardly resolve, scatters from row to row by up to a factor
// 1.8 with the noise), the readings fitted to the noise, and the top layer's susceptibility
// 1.2 (horizontal coils) or 1.08 (vertical) times the half-space's, as it takes on the
// response of the layers below. A ground that is not magnetic keeps its permeability at 1.
TEST_P(MagneticGround, ComesBackWithTheTopLayersSusceptibilityFitted) {
  const std::string magnetic = survey(kSusceptibility);
  for (const SampleRow& r : invertedRows(magnetic, 1, true)) {
    EXPECT_TRUE(r.susceptibilityFitted);
    EXPECT_NEAR(r.resistivity[0] / kResistivity, 1.0, 0.02) << r.sampleNumber;
    EXPECT_NEAR((r.permeability[0] - 1.0) / kSusceptibility, 1.0, 0.02) << r.sampleNumber;
    EXPECT_LT(r.fitError, 0.5) << r.sampleNumber;
  }

  const std::vector<SampleRow> layered = invertedRows(magnetic, 3, true);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(median(layered, [i](const SampleRow& r) { return r.resistivity[i]; }) / kResistivity, 1.0, 0.02) << i;
  for (const SampleRow& r : layered) {
    EXPECT_LT(r.fitError, 0.5) << r.sampleNumber;
    const double share = (r.permeability[0] - 1.0) / kSusceptibility;
    EXPECT_GT(share, horizontal() ? 1.15 : 1.04) << r.sampleNumber;
    EXPECT_LT(share, horizontal() ? 1.25 : 1.12) << r.sampleNumber;
    EXPECT_EQ(r.permeability[1], 1.0);
    EXPECT_EQ(r.permeability[2], 1.0);
  }

  for (const SampleRow& r : invertedRows(survey(0.0), 1, true)) {
    EXPECT_LT(r.permeability[0] - 1.0, 1e-6) << r.sampleNumber;
    EXPECT_NEAR(r.resistivity[0] / kResistivity, 1.0, 0.02) << r.sampleNumber;
  }
}

// The same survey with the permeability held at 1: the fit error is 70 to 80 % in every row,
// and the top layer's resistivity (the median of the rows) comes out as given, far from the
// truth with three layers, which turn the in-phase the ground's magnetism gives into a
// conductive top over resistive layers.
TEST_P(MagneticGround, WithoutItTheResistivitiesAreBiased) {
  const std::string magnetic = survey(kSusceptibility);
  struct Case {
    std::int32_t layers;
    double topResistivity;  // over the truth's, for the horizontal coils and the vertical
    double fitError;        // percent, the same
  };
  const Case cases[] = {{1, horizontal() ? 1.26 : 1.07, horizontal() ? 78.4 : 73.4},
                        {3, horizontal() ? 0.032 : 0.16, horizontal() ? 70.7 : 70.6}};
  for (const Case& c : cases) {
    const std::vector<SampleRow> rows = invertedRows(magnetic, c.layers, false);
    const double top = median(rows, [](const SampleRow& r) { return r.resistivity[0]; }) / kResistivity;
    EXPECT_NEAR(top, c.topResistivity, 0.05 * c.topResistivity) << c.layers;
    for (const SampleRow& r : rows) {
      EXPECT_FALSE(r.susceptibilityFitted);
      EXPECT_EQ(r.permeability[0], 1.0);
      EXPECT_NEAR(r.fitError, c.fitError, 1.0) << c.layers << " layers, sample " << r.sampleNumber;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Coils, MagneticGround,
                         ::testing::Values(nlinv::Coil::HorizontalCoplanar, nlinv::Coil::VerticalCoplanar),
                         [](const ::testing::TestParamInfo<nlinv::Coil>& c) {
                           return c.param == nlinv::Coil::HorizontalCoplanar ? "Horizontal" : "Vertical";
                         });

}  // namespace
}  // namespace pelto
