#pragma once
// What a sample's model says of itself against the run's noise model (Inv_Data's): chi^2/N of
// its readings, the linearised standard deviation of log10 of each layer's resistivity and
// thickness, and the depth of investigation (nlinversion/LateralInverter.h and
// DepthOfInvestigation.h give the formulas and their accuracy). The independent inversion's
// fit is assessed after it is made, without changing it; the laterally constrained
// inversion's come with its fit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "records/Records.h"
#include "ui/Settings.h"

namespace nlinv {
class LateralInverter;
}

namespace pelto {

inline constexpr int kMaxModelLayers = 10;

struct FitMeasures {
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  double chiSquared = kNone;
  double doiM = kNone;  // m below the ground
  std::array<double, kMaxModelLayers> resistivitySdLog10 = filled();
  std::array<double, kMaxModelLayers - 1> thicknessSdLog10 = filledBoundaries();

private:
  static constexpr std::array<double, kMaxModelLayers> filled() {
    std::array<double, kMaxModelLayers> a{};
    a.fill(kNone);
    return a;
  }
  static constexpr std::array<double, kMaxModelLayers - 1> filledBoundaries() {
    std::array<double, kMaxModelLayers - 1> a{};
    a.fill(kNone);
    return a;
  }
};

// Scratch of the library's line fits (nlinv::LateralInverter): every copy has its own, so that
// each worker's state works on its own.
class LineScratch {
public:
  LineScratch();
  ~LineScratch();
  LineScratch(const LineScratch&);
  LineScratch& operator=(const LineScratch&);
  LineScratch(LineScratch&&) noexcept;
  LineScratch& operator=(LineScratch&&) noexcept;
  nlinv::LateralInverter& inverter() { return *inverter_; }

private:
  std::unique_ptr<nlinv::LateralInverter> inverter_;
};

// The model of a sample of a line, as the row holds it.
struct LineModel {
  bool fitted = false;
  std::array<double, kMaxModelLayers> resistivity{};
  std::array<double, kMaxModelLayers - 1> thickness{};
  std::array<double, kMaxModelLayers> permeability{};
  double fitError = 0.0;        // percent, as the independent inversion's (Inversion.h)
  std::int32_t iterations = 0;  // of the joint fit of the sample's window
  FitMeasures measures;
};

// The laterally constrained inversion of whole lines (nlinv::LateralInverter) on every
// frequency of the recording, from the run's starting model, weighted by its noise model and
// tied by its LateralWeight. A line is cut into overlapping windows (nlinv::planWindows) solved
// on up to `workers` threads; each sample's result comes from one window fixed by the plan, so
// the results are the same for any number of threads.
class LineInversion {
public:
  // depthOfInvestigation: also each sample's (as long again as its share of the fit).
  LineInversion(const FrequencyStructure& table, std::int32_t frequencyCount, const Inv_Data& settings,
                unsigned workers, bool depthOfInvestigation = true);
  ~LineInversion();
  LineInversion(const LineInversion&) = delete;
  LineInversion& operator=(const LineInversion&) = delete;

  // A sample of the line: its readings, and its distance to the line's next sample (m).
  struct Sample {
    const SampleReadings* readings = nullptr;
    double distanceToNext = 1.0;
  };
  // Inverts the samples of one line into out (one per sample). A sample with another count of
  // frequencies than the recording's, or a reading of exactly 0 (no reading), takes no part and
  // is not fitted; so is every sample when the set-up is not usable (layers, geometry, noise).
  void invert(std::span<const Sample> line, std::span<LineModel> out);

  unsigned workers() const { return workers_; }
  // The windows a line of n samples is solved in.
  static std::size_t windowCount(std::size_t n);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned workers_;
};

}  // namespace pelto
