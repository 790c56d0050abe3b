// The laterally constrained inversion of a run's line (inversion/LineInversion.h): which samples
// take part, and that one left out ties its neighbours across the distance it spanned.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "inversion/LineInversion.h"
#include "nlinversion/ForwardModel.h"
#include "ui/Settings.h"

namespace pelto {
namespace {

// 15 Hz base: 1005, 4005, 15000, 45000 and 60000 Hz.
FrequencyStructure table() {
  FrequencyStructure t{};
  t.BaseFreq = 15;
  const std::uint16_t harmonics[5] = {67, 267, 1000, 3000, 4000};
  t.NumFreq = 5;
  t.NumEntries = 5;
  for (std::size_t k = 0; k < 5; ++k) t.Harmonics[k] = harmonics[k];
  return t;
}

// Noise-free readings of a two-layer ground whose top layer grows along the line.
std::vector<SampleReadings> readingsAlong(std::size_t n) {
  nlinv::ForwardModel fm({nlinv::Coil::HorizontalCoplanar, 1.66, 1.0});
  const double f[5] = {1005.0, 4005.0, 15000.0, 45000.0, 60000.0};
  std::vector<SampleReadings> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    nlinv::Earth e;
    e.layers = 2;
    e.resistivity[0] = 40.0 + 2.0 * static_cast<double>(i);
    e.resistivity[1] = 5.0;
    e.thickness[0] = 1.2;
    std::array<nlinv::Response, 5> r{};
    EXPECT_TRUE(fm.responses(e, f, r));
    out[i].count = 5;
    for (std::size_t k = 0; k < 5; ++k) {
      out[i].inPhase[k] = static_cast<float>(r[k].inPhase);
      out[i].quad[k] = static_cast<float>(r[k].quadrature);
    }
  }
  return out;
}

bool sameModel(const LineModel& a, const LineModel& b) {
  return a.fitted == b.fitted && a.resistivity == b.resistivity && a.thickness == b.thickness &&
         std::memcmp(&a.measures, &b.measures, sizeof a.measures) == 0;
}

TEST(LineInversion, LeavesOutWhatCannotTakePartAndTiesAcrossIt) {
  Inv_Data settings;
  settings.NumLayers = 2;
  const std::vector<SampleReadings> readings = readingsAlong(9);
  std::vector<SampleReadings> damaged = readings;
  damaged[3].count = 4;          // another frequency table
  damaged[6].inPhase[2] = 0.0f;  // no reading
  std::vector<LineInversion::Sample> line(9);
  for (std::size_t i = 0; i < 9; ++i) line[i] = {&damaged[i], 0.5 + 0.1 * static_cast<double>(i)};
  LineInversion inversion(table(), 5, settings, 2);
  std::vector<LineModel> out(9);
  inversion.invert(line, out);
  for (std::size_t i = 0; i < 9; ++i) {
    const bool takesPart = i != 3 && i != 6;
    EXPECT_EQ(out[i].fitted, takesPart) << i;
    if (!takesPart) {
      EXPECT_TRUE(std::isnan(out[i].measures.chiSquared)) << i;
      continue;
    }
    EXPECT_LT(out[i].fitError, 1.0) << i;
    EXPECT_LT(out[i].measures.chiSquared, 1.0) << i;
    EXPECT_GT(out[i].measures.doiM, 0.0) << i;
    EXPECT_GT(out[i].measures.resistivitySdLog10[0], 0.0) << i;
    EXPECT_TRUE(std::isnan(out[i].measures.resistivitySdLog10[2])) << i;  // no third layer
  }
  // The same as the line without them, its neighbours as far apart as the left-out spanned.
  std::vector<LineInversion::Sample> shorter;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i == 3 || i == 6) {
      shorter.back().distanceToNext += line[i].distanceToNext;
      continue;
    }
    shorter.push_back(line[i]);
  }
  std::vector<LineModel> alone(shorter.size());
  inversion.invert(shorter, alone);
  for (std::size_t i = 0, j = 0; i < 9; ++i) {
    if (i == 3 || i == 6) continue;
    EXPECT_TRUE(sameModel(out[i], alone[j++])) << i;
  }
  // A set-up the library cannot use fits nothing.
  settings.NumLayers = 0;
  LineInversion unusable(table(), 5, settings, 1);
  unusable.invert(shorter, alone);
  for (const LineModel& m : alone) EXPECT_FALSE(m.fitted);
}

}  // namespace
}  // namespace pelto
