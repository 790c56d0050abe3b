// pelto-inversion-grid: the inversion judged on a fixed grid of true models and timed per
// sample, as the exporter runs it.
//
//   pelto-inversion-grid [--repeats N] [--cases] [--grid-only | --survey-only] [--magnetic]
//
// Grid (tests/nlinversion/InversionGrid.h): every truth x both coils x noise-free, 1 % and 2 %
// (each plus 1 ppm; four noise draws per truth and level), inverted from the exporter's default
// 3-layer start and, for 1- and 2-layer truths, also from a start with the truth's layer count
// and the same values. Per group it prints the share of noise-free fits whose reported fit error
// is below 0.1 % and the largest such error, the share whose misfit to the readings (each relative to
// sqrt(reading^2 + (1 ppm)^2), the same yardstick whatever the solver reports) is below 0.1 %,
// the share of resolved parameters within 10 % of the truth per noise level, and the median
// and 95th percentile of iterations and of the time per sample.
//
// Resolved: a parameter of the truth whose logarithm the grid's 1 % plus 1 ppm noise leaves
// uncertain by less than 0.05 (linearised at the truth). A 3-layer fit of a 1- or 2-layer truth
// is compared on its top and bottom resistivities with the truth's, where those are resolved.
//
// Survey: the simulator's default survey (4 lines of 200 samples over the demo ground, its
// default noise, 5 frequencies) through the exporter's own inversion step with its default
// settings (3 layers, independent starts, the first 4 frequencies); with --magnetic the top
// layer's susceptibility is fitted too (over the magnetic zone and everywhere else).
//
// Each sample is inverted N times (default 3) and its time is the fastest run, which leaves out
// the interruptions of a shared machine; run it on one core, e.g. under taskset -c 2.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inversion/Inversion.h"
#include "nlinversion/InversionGrid.h"
#include "records/Records.h"
#include "recording/Noise.h"
#include "recording/Simulator.h"
#include "ui/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace grid = nlinv::grid;

struct Sample {
  double micros = 0.0;
  int iterations = 0;
};

struct Group {
  int noiseFree = 0, reportedBelow = 0, misfitBelow = 0;
  double worstNoiseFree = 0.0;  // largest reported fit error of a noise-free fit, percent
  std::array<int, 3> resolved{}, within{};
  std::vector<Sample> samples;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (at - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

std::pair<double, double> medianAndP95(const std::vector<Sample>& samples, bool time) {
  std::vector<double> v;
  for (const Sample& s : samples) v.push_back(time ? s.micros : static_cast<double>(s.iterations));
  return {percentile(v, 0.5), percentile(v, 0.95)};
}

template <typename F>
double fastestMicros(int repeats, F&& run) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const Clock::time_point t0 = Clock::now();
    run();
    const Clock::time_point t1 = Clock::now();
    best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return best;
}

bool within10(double fit, double truth) { return std::abs(fit / truth - 1.0) <= 0.1; }

// Compares a fit with the truth's resolved parameters; adds to the counts of noise level n.
void judge(const nlinv::Earth& truth, const nlinv::Earth& fit, const std::vector<bool>& resolved, std::size_t n,
           Group& g) {
  if (fit.layers == truth.layers) {
    for (std::size_t p = 0; p < resolved.size(); ++p) {
      if (!resolved[p]) continue;
      ++g.resolved[n];
      if (within10(grid::parameterOf(fit, p), grid::parameterOf(truth, p))) ++g.within[n];
    }
    return;
  }
  const auto bottom = static_cast<std::size_t>(truth.layers - 1);
  const auto fitBottom = static_cast<std::size_t>(fit.layers - 1);
  if (resolved[0]) {
    ++g.resolved[n];
    if (within10(fit.resistivity[0], truth.resistivity[0])) ++g.within[n];
  }
  if (resolved[bottom]) {
    ++g.resolved[n];
    if (within10(fit.resistivity[fitBottom], truth.resistivity[bottom])) ++g.within[n];
  }
}

std::string describe(const nlinv::Earth& e) {
  std::string s;
  for (int i = 0; i < e.layers; ++i) {
    char buf[64];
    const auto k = static_cast<std::size_t>(i);
    std::snprintf(buf, sizeof buf, i + 1 < e.layers ? "%.4g/%.3g " : "%.4g", e.resistivity[k], e.thickness[k]);
    s += buf;
  }
  return s;
}

void printGroup(const char* name, const Group& g) {
  const auto share = [](int a, int b) { return b > 0 ? 100.0 * a / b : 0.0; };
  const auto [itMed, itP95] = medianAndP95(g.samples, false);
  const auto [tMed, tP95] = medianAndP95(g.samples, true);
  std::printf("%-22s %5zu %3d %6.1f %7.3f %6.1f   %5.1f %5.1f %5.1f  (%d/%d/%d)   %4.0f %4.0f   %6.0f %6.0f\n", name,
              g.samples.size(), g.noiseFree, share(g.reportedBelow, g.noiseFree), g.worstNoiseFree,
              share(g.misfitBelow, g.noiseFree), share(g.within[0], g.resolved[0]), share(g.within[1], g.resolved[1]),
              share(g.within[2], g.resolved[2]), g.resolved[0], g.resolved[1], g.resolved[2], itMed, itP95, tMed, tP95);
}

void runGrid(int repeats, bool cases) {
  const std::vector<nlinv::Earth> truths = grid::truths();
  std::map<std::pair<int, int>, Group> groups;  // (truth layers, start layers)
  Group all;                                    // every truth from the default start
  std::uint64_t seed = 1;
  for (const std::int32_t coil : grid::kCoils) {
    for (const nlinv::Earth& truth : truths) {
      const std::vector<bool> resolved = grid::resolvedParameters(coil, truth);
      const grid::Readings clean = grid::readingsOf(coil, truth);
      for (const int start : {truth.layers, grid::kDefaultLayers}) {
        Group& g = groups[{truth.layers, start}];
        for (std::size_t n = 0; n < grid::kNoiseLevels.size(); ++n) {
          const int draws = n == 0 ? 1 : 4;
          for (int draw = 0; draw < draws; ++draw) {
            const grid::Readings readings =
                n == 0 ? clean : grid::readingsOf(coil, truth, grid::kNoiseLevels[n], seed++);
            grid::Fit fit;
            const double us = fastestMicros(repeats, [&] { fit = grid::invert(coil, readings, start); });
            const Sample s{us, fit.iterations};
            g.samples.push_back(s);
            if (start == grid::kDefaultLayers) all.samples.push_back(s);
            if (n == 0) {
              const double misfit = grid::misfitPercent(coil, fit.model, clean);
              for (Group* h : {&g, &all}) {
                if (h == &all && start != grid::kDefaultLayers) continue;
                ++h->noiseFree;
                h->worstNoiseFree = std::max(h->worstNoiseFree, fit.fitErrorPercent);
                if (fit.fitErrorPercent >= 0.0 && fit.fitErrorPercent < 0.1) ++h->reportedBelow;
                if (misfit < 0.1) ++h->misfitBelow;
              }
              if (cases)
                std::printf("case coil %d start %d truth %-28s fit %-40s error %.3g%% misfit %.3g%% it %d %.0f us\n",
                            coil, start, describe(truth).c_str(), describe(fit.model).c_str(), fit.fitErrorPercent,
                            misfit, fit.iterations, us);
            }
            judge(truth, fit.model, resolved, n, g);
            if (start == grid::kDefaultLayers) judge(truth, fit.model, resolved, n, all);
          }
        }
        if (truth.layers == grid::kDefaultLayers) break;  // one start for 3-layer truths
      }
    }
  }
  std::printf(
      "truth / start          fits  nf err<.1 err max mis<.1   within 10%% of resolved at 0/1/2%%    iterations  us "
      "per "
      "sample\n"
      "                                    %%       %%      %%       %%     %%     %%   (resolved counts)   med  p95   "
      "  "
      "med    p95\n");
  for (const auto& [key, g] : groups) {
    char name[64];
    std::snprintf(name, sizeof name, "%d-layer / %d-layer", key.first, key.second);
    printGroup(name, g);
  }
  printGroup("all / default 3-layer", all);
}

// The simulator's default survey through the exporter's inversion step.
void runSurvey(int repeats, bool magnetic) {
  pelto::sim::SimulationOptions options;
  pelto::sim::InstrumentModel instrument(options, pelto::sim::simulatedFrequencies(options.frequencies));
  pelto::sim::NoiseSource noise(options.seed);
  const std::vector<std::uint16_t> harmonics = pelto::sim::simulatedHarmonics(options.frequencies);
  pelto::FrequencyStructure table{};
  table.NumFreq = static_cast<std::uint8_t>(options.frequencies);
  table.NumEntries = table.NumFreq;
  table.BaseFreq = pelto::sim::kSimBaseFrequency;
  std::copy(harmonics.begin(), harmonics.end(), table.Harmonics.begin());
  pelto::Inv_Data settings;
  settings.FitSusceptibility = magnetic ? 1 : 0;
  pelto::InversionState inv;
  pelto::SetupInversion(inv, table, table.NumFreq, settings);

  const double lineLength = (options.samplesPerLine - 1) * pelto::sim::kSimSampleSpacing;
  std::vector<Sample> samples;
  std::vector<double> fitErrors;
  for (std::uint32_t j = 0; j < options.lines; ++j) {
    for (std::uint32_t k = 0; k < options.samplesPerLine; ++k) {
      pelto::sim::SurveyPoint at;
      at.lineIndex = j;
      at.along = k * pelto::sim::kSimSampleSpacing;
      at.x = j % 2 == 0 ? at.along : lineLength - at.along;
      at.y = -pelto::sim::kSimLineSpacing * j;
      const pelto::sim::SimulatedReadings r = instrument.simulateReadings(at, noise);
      pelto::SampleReadings sample;
      sample.count = table.NumFreq;
      for (std::size_t f = 0; f < r.readings.size(); ++f) {
        sample.inPhase[f] = r.readings[f].inPhase;
        sample.quad[f] = r.readings[f].quadrature;
      }
      bool inverted = false;
      const double us = fastestMicros(repeats, [&] {
        inverted = pelto::InvertSample(inv, sample, table.NumFreq, settings) == pelto::InversionOutcome::Fitted;
      });
      if (!inverted) continue;
      samples.push_back({us, inv.IREP});
      fitErrors.push_back(inv.ERRPER);
    }
  }
  const auto [itMed, itP95] = medianAndP95(samples, false);
  const auto [tMed, tP95] = medianAndP95(samples, true);
  std::printf(
      "survey: %zu samples, iterations median %.0f p95 %.0f, fit error median %.3g%% p95 %.3g%%, us per sample "
      "median %.0f p95 %.0f\n",
      samples.size(), itMed, itP95, percentile(fitErrors, 0.5), percentile(fitErrors, 0.95), tMed, tP95);
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 3;
  bool cases = false, grid = true, survey = true, magnetic = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--cases") == 0) {
      cases = true;
    } else if (std::strcmp(argv[i], "--grid-only") == 0) {
      survey = false;
    } else if (std::strcmp(argv[i], "--survey-only") == 0) {
      grid = false;
    } else if (std::strcmp(argv[i], "--magnetic") == 0) {
      magnetic = true;
    } else {
      std::fprintf(stderr,
                   "usage: pelto-inversion-grid [--repeats N] [--cases] [--grid-only | --survey-only] [--magnetic]\n");
      return 2;
    }
  }
  if (grid) runGrid(repeats, cases);
  if (survey) runSurvey(repeats, magnetic);
  return 0;
}
