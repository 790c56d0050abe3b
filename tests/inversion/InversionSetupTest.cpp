// The inputs of the inversion library prepared for one export, the per-sample step and the
// lifecycle of the run's arrays.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
  bool invert(const NEMStreamStructure& r, std::int32_t numFrequencies) {
    return InvertSample(inv, SampleReadings::of(r), numFrequencies, settings) == InversionOutcome::Fitted;
  }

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
  InversionState inv;
};

TEST_F(InversionSetup, DefaultSettingsGiveTheDocumentedLayout) {
  SetupInversion(inv, table(4), 4, settings);
  EXPECT_EQ(inv.NPELTO, 21);
  EXPECT_EQ(inv.NFREQ, 4);
  EXPECT_EQ(inv.NLAY, 3);
  EXPECT_EQ(inv.COILGEO, (std::vector<double>{1.66, 0.035, 0.35, 1.0, 1.0}));
  EXPECT_EQ(inv.PARM, (std::vector<double>{10, 10, 10, 1, 1, 1, 1, 1, 1, 2, 2, 1.0}));
  EXPECT_EQ(inv.PARW, (std::vector<double>{1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(inv.daFREQ, (std::vector<double>{1005.0, 4005.0, 15000.0, 45000.0}));
  EXPECT_EQ(inv.DWR, (std::vector<double>(4, 1.0)));
  EXPECT_EQ(inv.DWQ, (std::vector<double>(4, 1.0)));
  EXPECT_EQ(inv.DATAW, (std::vector<double>(8, 1.0)));
  EXPECT_EQ(inv.PPMR.size(), 4u);
  EXPECT_EQ(inv.ERRPER, 0.0);
  EXPECT_EQ(inv.IREP, 0);
  EXPECT_EQ(inv.IOUT, 0);
}

TEST_F(InversionSetup, OneLayerVerticalCoilAndOtherGeometry) {
  settings.NumLayers = 1;
  settings.HorizontalCoil = 0;
  settings.InitResist[0] = 55.0;
  settings.WeighResist[0] = 2.0;
  settings.CoilSep = 2.0;
  settings.CoilHeight = 0.5;
  SetupInversion(inv, table(4), 4, settings);
  EXPECT_EQ(inv.NPELTO, 22);
  EXPECT_EQ(inv.PARM, (std::vector<double>{55.0, 1.0, 1.0, 0.5}));
  EXPECT_EQ(inv.PARW, (std::vector<double>{2.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(inv.COILGEO, (std::vector<double>{2.0, 0.035, 0.35, 0.5, 1.0}));
}

TEST_F(InversionSetup, InvertsQualifyingSamplesOnly) {
  settings.NumLayers = 2;
  SetupInversion(inv, table(4), 4, settings);
  const NEMStreamStructure good = sampleOver(twoLayers(), 4);
  ASSERT_TRUE(invert(good, 4));
  EXPECT_NEAR(InversionModel(inv)[0], 30.0, 0.3);
  EXPECT_NEAR(InversionModel(inv)[1], 3.0, 0.03);
  EXPECT_NEAR(InversionModel(inv)[2 * 3], 1.5, 0.015);  // thickness from inv.NLAY * 3
  EXPECT_LT(InversionFitError(inv), 0.01);
  EXPECT_EQ(inv.PPMR[0], static_cast<double>(good.InPhase[0]));

  // A zero reading among the first four, or a frequency count other than the recording's: the
  // library is not called (the model and fit error stay as they are).
  inv.ERRPER = 123.0;
  const std::vector<double> model = inv.PARM;
  NEMStreamStructure zero = good;
  zero.InPhase[2] = 0.0f;
  settings.Independent = 0;
  EXPECT_FALSE(invert(zero, 4));
  NEMStreamStructure zeroQuad = good;
  zeroQuad.Quad[0] = 0.0f;
  EXPECT_FALSE(invert(zeroQuad, 4));
  NEMStreamStructure fewer = good;
  fewer.NumFreq = 3;
  EXPECT_FALSE(invert(fewer, 4));
  EXPECT_EQ(inv.PARM, model);
  EXPECT_EQ(inv.ERRPER, 123.0);
}

TEST_F(InversionSetup, SixFrequenciesHandOnTheFirstFour) {
  settings.NumLayers = 1;
  SetupInversion(inv, table(6), 6, settings);
  EXPECT_EQ(inv.daFREQ, (std::vector<double>{1005.0, 4005.0, 15000.0, 45000.0, 0.0, 0.0}));
  EXPECT_EQ(inv.DATAW, (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  nlinv::Earth half;
  half.resistivity[0] = 40.0;
  NEMStreamStructure r = sampleOver(half, 6);
  r.InPhase[5] = 0.0f;  // beyond the first four: does not matter
  EXPECT_TRUE(invert(r, 6));
  EXPECT_NEAR(InversionModel(inv)[0], 40.0, 0.04);
  EXPECT_EQ(inv.PPMR[4], 0.0);  // only the first four readings are copied
  NEMStreamStructure four = sampleOver(half, 4);
  EXPECT_FALSE(invert(four, 6));
}

TEST_F(InversionSetup, SmallReadingsBecomePointOneOnAFreshStartOnly) {
  SetupInversion(inv, table(4), 4, settings);
  NEMStreamStructure r = sampleOver(twoLayers(), 4);
  r.Quad[1] = 0.004f;
  r.Quad[2] = -0.004f;
  r.InPhase[3] = -0.009f;
  r.InPhase[0] = -0.02f;
  EXPECT_TRUE(invert(r, 4));
  EXPECT_EQ(inv.PPMQ[1], 0.1);
  EXPECT_EQ(inv.PPMQ[2], 0.1);
  EXPECT_EQ(inv.PPMR[3], 0.1);
  EXPECT_EQ(inv.PPMR[0], static_cast<double>(-0.02f));
  EXPECT_TRUE(std::isfinite(inv.ERRPER));

  settings.Independent = 0;  // "Start from Previous": passed on as they are
  EXPECT_TRUE(invert(r, 4));
  EXPECT_EQ(inv.PPMQ[1], static_cast<double>(0.004f));
  EXPECT_EQ(inv.PPMQ[2], static_cast<double>(-0.004f));
}

// "Start from Previous": the second call receives the first call's fitted model (so the same
// readings need fewer iterations); "Start Indepedent" starts every sample from the settings.
TEST_F(InversionSetup, StartModesChainOrRestartTheModel) {
  settings.NumLayers = 2;
  const NEMStreamStructure r = sampleOver(twoLayers(), 4);

  settings.Independent = 1;
  SetupInversion(inv, table(4), 4, settings);
  ASSERT_TRUE(invert(r, 4));
  const int fresh = inv.IREP;
  const std::vector<double> fitted = inv.PARM;
  ASSERT_GT(fresh, 2);
  ASSERT_TRUE(invert(r, 4));
  EXPECT_EQ(inv.IREP, fresh);
  EXPECT_EQ(inv.PARM, fitted);

  settings.Independent = 0;
  SetupInversion(inv, table(4), 4, settings);  // the first sample starts from the set-up's model
  ASSERT_TRUE(invert(r, 4));
  EXPECT_EQ(inv.PARM, fitted);
  ASSERT_TRUE(invert(r, 4));
  EXPECT_LT(inv.IREP, fresh);
  for (std::size_t i = 0; i < inv.PARM.size(); ++i) EXPECT_NEAR(inv.PARM[i], fitted[i], 1e-3 * fitted[i]);

  // A sample that is not inverted leaves the model for the next one.
  NEMStreamStructure zero = r;
  zero.Quad[3] = 0.0f;
  const std::vector<double> kept = inv.PARM;
  EXPECT_FALSE(invert(zero, 4));
  EXPECT_EQ(inv.PARM, kept);
  // With "Start Indepedent" the model is re-initialised even then.
  settings.Independent = 1;
  EXPECT_FALSE(invert(zero, 4));
  EXPECT_EQ(inv.PARM, (std::vector<double>{10, 10, 1, 1, 1, 1, 2, 1.0}));
  EXPECT_EQ(inv.IOUT, 0);
}

// With FitSusceptibility the top layer's permeability is freed, every other one held; each
// fresh start is non-magnetic (the library then starts from the readings), a chained one
// starts from the last fit.
TEST_F(InversionSetup, FitSusceptibilityFreesTheTopLayersPermeability) {
  settings.FitSusceptibility = 1;
  SetupInversion(inv, table(4), 4, settings);
  EXPECT_EQ(inv.PARM, (std::vector<double>{10, 10, 10, 1, 1, 1, 1, 1, 1, 2, 2, 1.0}));
  EXPECT_EQ(inv.PARW, (std::vector<double>{1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0}));

  settings.NumLayers = 2;
  nlinv::Earth magnetic = twoLayers();
  magnetic.permeability[0] = 1.004;
  const NEMStreamStructure r = sampleOver(magnetic, 4);
  for (const std::uint8_t independent : {std::uint8_t{1}, std::uint8_t{0}}) {
    settings.Independent = independent;
    SetupInversion(inv, table(4), 4, settings);
    ASSERT_TRUE(invert(r, 4));
    EXPECT_NEAR(InversionModel(inv)[2] - 1.0, 0.004, 4e-5);  // permeabilities from inv.NLAY
    EXPECT_EQ(InversionModel(inv)[3], 1.0);
    EXPECT_NEAR(InversionModel(inv)[0], 30.0, 0.3);
    EXPECT_NEAR(InversionModel(inv)[1], 3.0, 0.03);
    EXPECT_LT(InversionFitError(inv), 0.01);
    const int fresh = inv.IREP;
    ASSERT_TRUE(invert(r, 4));
    if (independent != 0) {
      EXPECT_EQ(inv.IREP, fresh);
    } else {
      EXPECT_LT(inv.IREP, fresh);
    }
  }
  settings.Independent = 1;
  EXPECT_FALSE(invert(NEMStreamStructure{}, 4));
  EXPECT_EQ(inv.PARM, (std::vector<double>{10, 10, 1, 1, 1, 1, 2, 1.0}));
}

// Fewer than four frequencies: the arrays have what the recording declared and the samples
// are not inverted.
TEST_F(InversionSetup, FewerThanFourFrequenciesAreNotInverted) {
  SetupInversion(inv, table(2), 2, settings);
  EXPECT_EQ(inv.daFREQ, (std::vector<double>{1005.0, 4005.0}));
  EXPECT_EQ(inv.PPMR.size(), 2u);
  EXPECT_EQ(inv.DATAW.size(), 4u);
  const NEMStreamStructure r = sampleOver(twoLayers(), 2);
  EXPECT_FALSE(invert(r, 2));
  EXPECT_EQ(inv.PPMR[1], static_cast<double>(r.InPhase[1]));
}

TEST_F(InversionSetup, LayerCountOutsideTheRangeSetsNothingUp) {
  for (std::int32_t layers : {0, 11}) {
    settings.NumLayers = layers;
    SetupInversion(inv, table(4), 4, settings);
    EXPECT_TRUE(inv.PARM.empty());
    EXPECT_FALSE(invert(sampleOver(twoLayers(), 4), 4));
  }
}

// The release frees the model, weight and reading arrays; the frequencies and the coil
// geometry stay until the next set-up.
TEST_F(InversionSetup, ReleaseFreesTheRunsArrays) {
  SetupInversion(inv, table(4), 4, settings);
  ReleaseInversion(inv);
  for (const std::vector<double>* v : {&inv.PARM, &inv.PARW, &inv.PPMR, &inv.PPMQ, &inv.DATAW, &inv.DWR, &inv.DWQ})
    EXPECT_TRUE(v->empty());
  EXPECT_EQ(inv.daFREQ.size(), 4u);
  EXPECT_EQ(inv.COILGEO.size(), 5u);
  EXPECT_FALSE(invert(sampleOver(twoLayers(), 4), 4));
  EXPECT_NE(InversionModel(inv), nullptr);
}

}  // namespace
}  // namespace pelto
