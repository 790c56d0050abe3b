#pragma once
// The row value: one released sample with every field of its row as a number. The ring's
// release step fills the sample's own fields; the pipeline's stages add conductivity,
// susceptibility, the inversion result and the quality. Only the sample-file writer turns it
// into text.

#include <array>
#include <cstdint>
#include <limits>

#include "records/Records.h"
#include "row/RowQuality.h"
#include "ui/Settings.h"

namespace pelto {

struct SampleRow {
  static constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();
  template <std::size_t N>
  static constexpr std::array<double, N> notMeasured() {
    std::array<double, N> a{};
    for (double& v : a) v = kNotMeasured;
    return a;
  }

  // Filled when the ring releases the sample.
  std::uint8_t line = 0;
  std::uint32_t sampleNumber = 0;  // from 1 on each line
  double x = 0.0;                  // easting or grid X, m
  double y = 0.0;                  // northing or grid Y, m
  double latitude = 0.0;
  double longitude = 0.0;
  // A GPS survey's sample that no fix placed (no easting or no fix quality).
  bool positionMissing = false;
  // A GPS survey's sample with no altitude from a fix good enough to trust.
  bool altitudeMissing = false;
  std::int32_t mark = 0;
  std::uint16_t status = 0;
  std::uint8_t gpsQuality = 0;
  float altitude = 0.0f;  // m
  std::uint32_t mdTime = 0;
  float powerLine = 0.0f;  // as sent; the file shows ten times this, in nT
  float hdop = 0.0f;
  std::uint8_t satellites = 0;
  std::uint32_t fixDistance = 0;  // ticks to the nearer of the two fixes that placed it
  std::uint32_t fixGap = 0;       // ticks between the two fixes that placed it
  std::uint64_t offset = 0;       // byte offset of the sample's packet in the recording
  SampleReadings raw;
  // The readings as written: raw, or less the running medians when the geology filter is on.
  std::array<float, kMaxFrequencies> inPhase{};
  std::array<float, kMaxFrequencies> quad{};
  float quadSum = 0.0f;                        // sum of the absolute quadrature readings as written
  float instrumentConductivityTotal = 0.0f;    // S/m, from the instrument's own totals
  float instrumentSusceptibilityTotal = 0.0f;  // SI

  // Filled by the drift stage when a drift correction is on: raw less the drift; count 0
  // otherwise.
  SampleReadings corrected;

  // Filled by the conductivity and inversion stages.
  bool conductivityComputed = false;
  // Readings of the row that no half-space gives (the half-space method): their conductivity
  // and susceptibility are not a number.
  std::uint8_t conductivityUnsolved = 0;
  std::int32_t conductivityCount = 0;
  std::array<double, kMaxFrequencies> conductivity{};    // S/m
  std::array<double, kMaxFrequencies> susceptibility{};  // SI
  double conductivityTotal = 0.0;
  double susceptibilityTotal = 0.0;
  bool inverted = false;
  // The inversion ran on the sample, but the library gave no model: not inverted, and flagged.
  bool inversionRefused = false;
  std::int32_t layers = 0;
  std::array<double, kMaxLayers> resistivity{};    // Ohm.m
  std::array<double, kMaxLayers - 1> thickness{};  // m
  std::array<double, kMaxLayers> permeability{};   // relative; 1 where not fitted
  // The top layer's permeability was fitted (FitSusceptibility): its susceptibility, SI, is
  // permeability[0] - 1.
  bool susceptibilityFitted = false;
  double fitError = 0.0;        // percent
  std::int32_t iterations = 0;  // iterations the inversion took
  // Of the model the inversion gave, against the run's noise model (Inv_Data's); NaN where no
  // sink asked for them (or none could be had).
  double chiSquared = kNotMeasured;  // chi^2 / N of its readings
  double doiM = kNotMeasured;        // depth of investigation, m below the ground
  // Linearised standard deviation of log10 of each layer's resistivity and thickness.
  std::array<double, kMaxLayers> resistivitySdLog10 = notMeasured<kMaxLayers>();
  std::array<double, kMaxLayers - 1> thicknessSdLog10 = notMeasured<kMaxLayers - 1>();

  // Filled by the quality stage, when a sink reads it.
  RowQuality quality;
};

// The readings conductivity and the inversion work from: the instrument's, less the drift when
// a correction is on.
inline const SampleReadings& readingsToCompute(const SampleRow& row) {
  return row.corrected.count != 0 ? row.corrected : row.raw;
}

}  // namespace pelto
