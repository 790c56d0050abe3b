// The inputs of the inversion library prepared for one export, the per-sample step and the
// lifecycle of the process-wide arrays.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decode/EmEngine.h"
#include "inversion/Inversion.h"
#include "nlinversion/ForwardModel.h"
#include "ui/Settings.h"

namespace pelto {
namespace {

// 15 Hz base: 1005, 4005, 15000, 45000, 60000 and 75000 Hz.
FrequencyStructure table(int count) {
  FrequencyStructure t{};
  t.BaseFreq = 15;
  const std::uint16_t harmonics[6] = {67, 267, 1000, 3000, 4000, 5000};
  t.NumFreq = static_cast<std::uint8_t>(count);
  t.NumEntries = t.NumFreq;
  for (int k = 0; k < count && k < 6; ++k) t.Harmonics[static_cast<std::size_t>(k)] = harmonics[k];
  return t;
}

class InversionSetup : public ::testing::Test {
protected:
  void TearDown() override { ReleaseInversion(); }

  // A sample whose first four readings come from a model; further frequencies get readings too.
  NEMStreamStructure sampleOver(const nlinv::Earth& earth, int count, bool horizontal = true) const {
    NEMStreamStructure r{};
    r.NumFreq = static_cast<std::uint8_t>(count);
    nlinv::ForwardModel fm({horizontal ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar, 1.66, 1.0});
    const double f[6] = {1005.0, 4005.0, 15000.0, 45000.0, 60000.0, 75000.0};
    std::array<nlinv::Response, 6> out{};
    EXPECT_TRUE(fm.responses(earth, f, out));
    for (int k = 0; k < count; ++k) {
      r.InPhase[static_cast<std::size_t>(k)] = static_cast<float>(out[static_cast<std::size_t>(k % 6)].inPhase);
      r.Quad[static_cast<std::size_t>(k)] = static_cast<float>(out[static_cast<std::size_t>(k % 6)].quadrature);
    }
    return r;
  }

  static nlinv::Earth twoLayers() {
    nlinv::Earth e;
    e.layers = 2;
    e.resistivity[0] = 30.0;
    e.resistivity[1] = 3.0;
    e.thickness[0] = 1.5;
    return e;
  }

  Inv_Data settings;
};

TEST_F(InversionSetup, DefaultSettingsGiveTheDocumentedLayout) {
  SetupInversion(table(4), 4, settings);
  EXPECT_EQ(NPELTO, 21);
  EXPECT_EQ(NFREQ, 4);
  EXPECT_EQ(NLAY, 3);
  EXPECT_EQ(COILGEO, (std::vector<double>{1.66, 0.035, 0.35, 1.0, 1.0}));
  EXPECT_EQ(PARM, (std::vector<double>{10, 10, 10, 1, 1, 1, 1, 1, 1, 2, 2, 1.0}));
  EXPECT_EQ(PARW, (std::vector<double>{1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(daFREQ, (std::vector<double>{1005.0, 4005.0, 15000.0, 45000.0}));
  EXPECT_EQ(DWR, (std::vector<double>(4, 1.0)));
  EXPECT_EQ(DWQ, (std::vector<double>(4, 1.0)));
  EXPECT_EQ(DATAW, (std::vector<double>(8, 1.0)));
  EXPECT_EQ(PPMR.size(), 4u);
  EXPECT_EQ(ERRPER, 0.0);
  EXPECT_EQ(IREP, 0);
  EXPECT_EQ(IOUT, -15);
  EXPECT_EQ(InversionLayerCount(), 3);
}

TEST_F(InversionSetup, OneLayerVerticalCoilAndOtherGeometry) {
  settings.NumLayers = 1;
  settings.HorizontalCoil = 0;
  settings.InitResist[0] = 55.0;
  settings.WeighResist[0] = 2.0;
  settings.CoilSep = 2.0;
  settings.CoilHeight = 0.5;
  SetupInversion(table(4), 4, settings);
  EXPECT_EQ(NPELTO, 22);
  EXPECT_EQ(PARM, (std::vector<double>{55.0, 1.0, 1.0, 0.5}));
  EXPECT_EQ(PARW, (std::vector<double>{2.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(COILGEO, (std::vector<double>{2.0, 0.035, 0.35, 0.5, 1.0}));
}

TEST_F(InversionSetup, InvertsQualifyingSamplesOnly) {
  settings.NumLayers = 2;
  SetupInversion(table(4), 4, settings);
  const NEMStreamStructure good = sampleOver(twoLayers(), 4);
  ASSERT_TRUE(InvertSample(good, 4, settings));
  EXPECT_NEAR(InversionModel()[0], 30.0, 0.3);
  EXPECT_NEAR(InversionModel()[1], 3.0, 0.03);
  EXPECT_NEAR(InversionModel()[2 * 3], 1.5, 0.015);  // thickness from NLAY * 3
  EXPECT_LT(InversionFitError(), 0.01);
  EXPECT_EQ(PPMR[0], static_cast<double>(good.InPhase[0]));

  // A zero reading among the first four, or a frequency count other than the recording's: the
  // library is not called (the model and fit error stay as they are).
  ERRPER = 123.0;
  const std::vector<double> model = PARM;
  NEMStreamStructure zero = good;
  zero.InPhase[2] = 0.0f;
  settings.Independent = 0;
  EXPECT_FALSE(InvertSample(zero, 4, settings));
  NEMStreamStructure zeroQuad = good;
  zeroQuad.Quad[0] = 0.0f;
  EXPECT_FALSE(InvertSample(zeroQuad, 4, settings));
  NEMStreamStructure fewer = good;
  fewer.NumFreq = 3;
  EXPECT_FALSE(InvertSample(fewer, 4, settings));
  EXPECT_EQ(PARM, model);
  EXPECT_EQ(ERRPER, 123.0);
}

TEST_F(InversionSetup, SixFrequenciesHandOnTheFirstFour) {
  settings.NumLayers = 1;
  SetupInversion(table(6), 6, settings);
  EXPECT_EQ(daFREQ, (std::vector<double>{1005.0, 4005.0, 15000.0, 45000.0, 0.0, 0.0}));
  EXPECT_EQ(DATAW, (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  nlinv::Earth half;
  half.resistivity[0] = 40.0;
  NEMStreamStructure r = sampleOver(half, 6);
  r.InPhase[5] = 0.0f;  // beyond the first four: does not matter
  EXPECT_TRUE(InvertSample(r, 6, settings));
  EXPECT_NEAR(InversionModel()[0], 40.0, 0.04);
  EXPECT_EQ(PPMR[4], 0.0);  // only the first four readings are copied
  NEMStreamStructure four = sampleOver(half, 4);
  EXPECT_FALSE(InvertSample(four, 6, settings));
}

TEST_F(InversionSetup, SmallReadingsBecomePointOneOnAFreshStartOnly) {
  SetupInversion(table(4), 4, settings);
  NEMStreamStructure r = sampleOver(twoLayers(), 4);
  r.Quad[1] = 0.004f;
  r.Quad[2] = -0.004f;
  r.InPhase[3] = -0.009f;
  r.InPhase[0] = -0.02f;
  EXPECT_TRUE(InvertSample(r, 4, settings));
  EXPECT_EQ(PPMQ[1], 0.1);
  EXPECT_EQ(PPMQ[2], 0.1);
  EXPECT_EQ(PPMR[3], 0.1);
  EXPECT_EQ(PPMR[0], static_cast<double>(-0.02f));
  EXPECT_TRUE(std::isfinite(ERRPER));

  settings.Independent = 0;  // "Start from Previous": passed on as they are
  EXPECT_TRUE(InvertSample(r, 4, settings));
  EXPECT_EQ(PPMQ[1], static_cast<double>(0.004f));
  EXPECT_EQ(PPMQ[2], static_cast<double>(-0.004f));
}

// "Start from Previous": the second call receives the first call's fitted model (so the same
// readings need fewer iterations); "Start Indepedent" starts every sample from the settings.
TEST_F(InversionSetup, StartModesChainOrRestartTheModel) {
  settings.NumLayers = 2;
  const NEMStreamStructure r = sampleOver(twoLayers(), 4);

  settings.Independent = 1;
  SetupInversion(table(4), 4, settings);
  ASSERT_TRUE(InvertSample(r, 4, settings));
  const int fresh = IREP;
  const std::vector<double> fitted = PARM;
  ASSERT_GT(fresh, 2);
  ASSERT_TRUE(InvertSample(r, 4, settings));
  EXPECT_EQ(IREP, fresh);
  EXPECT_EQ(PARM, fitted);

  settings.Independent = 0;
  SetupInversion(table(4), 4, settings);  // the first sample starts from the set-up's model
  ASSERT_TRUE(InvertSample(r, 4, settings));
  EXPECT_EQ(PARM, fitted);
  ASSERT_TRUE(InvertSample(r, 4, settings));
  EXPECT_LT(IREP, fresh);
  for (std::size_t i = 0; i < PARM.size(); ++i) EXPECT_NEAR(PARM[i], fitted[i], 1e-3 * fitted[i]);

  // A sample that is not inverted leaves the model for the next one.
  NEMStreamStructure zero = r;
  zero.Quad[3] = 0.0f;
  const std::vector<double> kept = PARM;
  EXPECT_FALSE(InvertSample(zero, 4, settings));
  EXPECT_EQ(PARM, kept);
  // With "Start Indepedent" the model is re-initialised even then.
  settings.Independent = 1;
  EXPECT_FALSE(InvertSample(zero, 4, settings));
  EXPECT_EQ(PARM, (std::vector<double>{10, 10, 1, 1, 1, 1, 2, 1.0}));
  EXPECT_EQ(IOUT, -15);
}

// Fewer than four frequencies: the arrays have what the recording declared and the samples
// are not inverted.
TEST_F(InversionSetup, FewerThanFourFrequenciesAreNotInverted) {
  SetupInversion(table(2), 2, settings);
  EXPECT_EQ(daFREQ, (std::vector<double>{1005.0, 4005.0}));
  EXPECT_EQ(PPMR.size(), 2u);
  EXPECT_EQ(DATAW.size(), 4u);
  const NEMStreamStructure r = sampleOver(twoLayers(), 2);
  EXPECT_FALSE(InvertSample(r, 2, settings));
  EXPECT_EQ(PPMR[1], static_cast<double>(r.InPhase[1]));
}

TEST_F(InversionSetup, LayerCountOutsideTheRangeSetsNothingUp) {
  for (std::int32_t layers : {0, 11}) {
    settings.NumLayers = layers;
    SetupInversion(table(4), 4, settings);
    EXPECT_TRUE(PARM.empty());
    EXPECT_FALSE(InvertSample(sampleOver(twoLayers(), 4), 4, settings));
  }
}

// The engine's end releases the model, weight and reading arrays; the frequencies and the coil
// geometry stay until the next set-up.
TEST_F(InversionSetup, TheEnginesEndReleasesTheRunsArrays) {
  SetupInversion(table(4), 4, settings);
  {
    const Settings s;
    EmEngine engine(s);
  }
  for (const std::vector<double>* v : {&PARM, &PARW, &PPMR, &PPMQ, &DATAW, &DWR, &DWQ}) EXPECT_TRUE(v->empty());
  EXPECT_EQ(daFREQ.size(), 4u);
  EXPECT_EQ(COILGEO.size(), 5u);
  EXPECT_FALSE(InvertSample(sampleOver(twoLayers(), 4), 4, settings));
  EXPECT_NE(InversionModel(), nullptr);
}

}  // namespace
}  // namespace pelto
