/*
 * Fits the samples of a line jointly, window by window, on several threads. The constructor turns
 * the settings into one starting model and decides once whether the set-up is usable. For each
 * line, invert filters the samples, plans windows over those that remain and lets the workers
 * claim them. The buffers in Impl are reused from line to line and shared by the workers, so calls
 * of invert on one object must not overlap. The small conversion functions also serve the
 * per-sample inversion.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "inversion/LineInversion.h"
#include "inversion/LineFit.h"
#include "nlinversion/ForwardModel.h"
#include "nlinversion/Inverter.h"
#include "nlinversion/LateralInverter.h"

namespace pelto {

// The header only declares LateralInverter, so the members that create or destroy one are defined
// here, where the type is complete.
LineScratch::LineScratch() : inverter_(std::make_unique<nlinv::LateralInverter>()) {}
LineScratch::~LineScratch() = default;
LineScratch::LineScratch(const LineScratch&) : LineScratch() {}
// Nothing is taken from the source; the object keeps the inverter it has. This keeps
// InversionState copyable although a unique_ptr is not.
LineScratch& LineScratch::operator=(const LineScratch&) { return *this; }
// A moved-from LineScratch holds a null pointer, so inverter() must not be called on it.
LineScratch::LineScratch(LineScratch&&) noexcept = default;
LineScratch& LineScratch::operator=(LineScratch&&) noexcept = default;

nlinv::Geometry lineGeometry(const Inv_Data& settings) {
  nlinv::Geometry g;
  g.coil = settings.HorizontalCoil != 0 ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar;
  g.separation = settings.CoilSep;
  g.height = settings.CoilHeight;
  return g;
}

nlinv::NoiseModel lineNoise(const Inv_Data& settings) { return {settings.NoisePercent, settings.NoiseFloorPpm}; }

void measuresOf(const nlinv::SampleFit& fit, std::size_t layers, FitMeasures& out) {
  // Clearing first leaves NaN past the model's last layer, whatever an earlier fit had put there.
  // With 3 layers, 3 resistivity and 2 thickness deviations are set.
  out = FitMeasures{};
  out.chiSquared = fit.chiSquared;
  out.doiM = fit.doiM;
  for (std::size_t k = 0; k < std::min<std::size_t>(layers, kMaxModelLayers); ++k) {
    out.resistivitySdLog10[k] = fit.sdLog10Resistivity[k];
    if (k + 1 < layers) out.thicknessSdLog10[k] = fit.sdLog10Thickness[k];
  }
}

namespace {

// The fit error of the independent inversion (Inverter.h): each reading's misfit relative to
// sqrt(d^2 + f^2), f = kNoiseFloorPpm, the root-mean-square over the readings, percent.
double fitErrorPercent(nlinv::ForwardModel& forward, const nlinv::Geometry& geometry,
                       std::span<const double> frequencies, std::span<const nlinv::Response> readings,
                       const nlinv::Earth& model) {
  std::array<nlinv::Response, nlinv::kMaxFrequencies> response{};
  const std::span<nlinv::Response> f(response.data(), frequencies.size());
  // NaN marks a model without a computable response; 0 would read as a perfect fit.
  if (!forward.setGeometry(geometry) || !forward.responses(model, frequencies, f)) return std::nan("");
  double sum = 0.0;
  std::size_t used = 0;
  for (std::size_t k = 0; k < frequencies.size(); ++k) {
    const double d[2] = {readings[k].inPhase, readings[k].quadrature};
    const double m[2] = {f[k].inPhase, f[k].quadrature};
    for (int c = 0; c < 2; ++c) {
      // A NaN reading passes the zero test in invert; without this check it would make the whole
      // sum NaN.
      if (!std::isfinite(d[c])) continue;
      // With a floor of 10 ppm, a reading of 1 against a response of 3 gives about -0.2 instead of
      // -2.
      const double e = (d[c] - m[c]) / std::sqrt(d[c] * d[c] + nlinv::kNoiseFloorPpm * nlinv::kNoiseFloorPpm);
      sum += e * e;
      ++used;
    }
  }
  return used > 0 ? 100.0 * std::sqrt(sum / static_cast<double>(used)) : std::nan("");
}

}  // namespace

struct LineInversion::Impl {
  std::vector<double> frequencies;
  std::int32_t frequencyCount = 0;
  nlinv::Geometry geometry;
  nlinv::Earth start;
  nlinv::LateralSettings settings;
  bool usable = false;
  // Indexed by worker number, as forwards is, so that no two threads share a solver.
  std::vector<nlinv::LateralInverter> inverters;  // one per worker
  std::vector<nlinv::ForwardModel> forwards;
  // Of the line being inverted.
  std::vector<nlinv::Response> readings;
  // Each refers to frequencies and to a stretch of readings by span, so neither may be reallocated
  // while these are in use.
  std::vector<nlinv::LineSample> samples;
  std::vector<std::size_t> taken;  // line index of each sample solved
  std::vector<nlinv::SampleFit> fits;
};

LineInversion::LineInversion(const FrequencyStructure& table, std::int32_t frequencyCount, const Inv_Data& settings,
                             unsigned workers, bool depthOfInvestigation)
    : impl_(std::make_unique<Impl>()), workers_(std::max(workers, 1u)) {
  Impl& m = *impl_;
  const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(frequencyCount, 0, kMaxFrequencies));
  for (std::size_t k = 0; k < n && k < table.Harmonics.size(); ++k)
    m.frequencies.push_back(static_cast<double>(frequencyHz(table, k)));
  m.frequencyCount = frequencyCount;
  m.geometry = lineGeometry(settings);
  m.start.layers = settings.NumLayers;
  // Clamped only to keep the loop inside the arrays; start.layers holds the number as given, and
  // usable turns false when it is out of range.
  const auto layers = static_cast<std::size_t>(std::clamp(settings.NumLayers, 0, nlinv::kMaxLayers));
  for (std::size_t k = 0; k < layers; ++k) {
    m.start.resistivity[k] = settings.InitResist[k];
    m.start.permeability[k] = 1.0;
    if (k + 1 < layers) m.start.thickness[k] = settings.InitThick[k];
  }
  m.settings.noise = lineNoise(settings);
  m.settings.lateralWeight = settings.LateralWeight;
  m.settings.depthOfInvestigation = depthOfInvestigation;
  // A count above kMaxFrequencies or the table's size leaves fewer entries than declared. The
  // comparison then makes the whole set-up unusable instead of fitting some of the frequencies.
  m.usable = !m.frequencies.empty() && static_cast<std::int32_t>(m.frequencies.size()) == frequencyCount &&
             settings.NumLayers >= 1 && settings.NumLayers <= nlinv::kMaxLayers && nlinv::isUsable(m.start) &&
             nlinv::isUsable(m.geometry) && nlinv::isUsable(m.settings.noise) &&
             std::isfinite(m.settings.lateralWeight) && m.settings.lateralWeight >= 0.0;
  m.inverters.resize(workers_);
  m.forwards.resize(workers_);
}

LineInversion::~LineInversion() = default;

// invert plans over the samples it accepts, so a line with samples left out can get another number
// than its full length gives.
std::size_t LineInversion::windowCount(std::size_t n) { return nlinv::planWindows(n).size(); }

void LineInversion::invert(std::span<const Sample> line, std::span<LineModel> out) {
  Impl& m = *impl_;
  // Cleared before the checks, so that an early return leaves no models of a previous line.
  for (std::size_t i = 0; i < line.size() && i < out.size(); ++i) out[i] = LineModel{};
  if (!m.usable || out.size() < line.size()) return;
  const std::size_t nf = m.frequencies.size();
  // Sized for the whole line at once: growing it later would invalidate the spans already stored.
  m.readings.assign(line.size() * nf, {});
  m.samples.clear();
  m.taken.clear();
  for (std::size_t i = 0; i < line.size(); ++i) {
    const SampleReadings* r = line[i].readings;
    bool ok = r != nullptr && r->count == m.frequencyCount;
    for (std::size_t k = 0; ok && k < nf; ++k) ok = r->inPhase[k] != 0.0f && r->quad[k] != 0.0f;
    if (!ok) continue;
    // Accepted samples are packed without gaps: with 4 frequencies and sample 1 left out, sample 2
    // starts at index 4.
    nlinv::Response* at = &m.readings[m.samples.size() * nf];
    for (std::size_t k = 0; k < nf; ++k) at[k] = {static_cast<double>(r->inPhase[k]), static_cast<double>(r->quad[k])};
    m.samples.push_back({m.geometry, m.frequencies, std::span<const nlinv::Response>(at, nf), line[i].distanceToNext});
    m.taken.push_back(i);
  }
  // A sample left out ties its neighbours across the distance it spanned.
  for (std::size_t j = 0; j + 1 < m.taken.size(); ++j) {
    // With distances 2, 3, 4 and the middle sample left out, taken is 0, 2 and the first sample
    // gets 2 + 3 = 5.
    double d = 0.0;
    for (std::size_t i = m.taken[j]; i < m.taken[j + 1]; ++i) d += line[i].distanceToNext;
    m.samples[j].distanceToNext = d;
  }
  if (m.samples.empty()) return;

  const std::vector<nlinv::Window> plan = nlinv::planWindows(m.samples.size());
  m.fits.assign(m.samples.size(), {});
  std::atomic<std::size_t> next{0};
  auto work = [&](std::size_t worker) {
    // The atomic counter hands each window to exactly one worker, whichever is free.
    for (std::size_t w; (w = next.fetch_add(1)) < plan.size();) {
      nlinv::LineReport report;
      const bool ok = m.inverters[worker].solveWindow(m.samples, plan[w], m.start, m.settings, m.fits, report);
      // The samples this window was to deliver stay as cleared above, with fitted false; the other
      // windows go on.
      if (!ok) continue;
      // Only the keep range is copied out. Workers write to out without a lock, which relies on
      // the plan putting no sample in two keep ranges.
      for (std::size_t j = plan[w].keepBegin; j < plan[w].keepEnd; ++j) {
        const nlinv::SampleFit& fit = m.fits[j];
        LineModel& o = out[m.taken[j]];
        o.fitted = true;
        const auto layers = static_cast<std::size_t>(fit.model.layers);
        for (std::size_t k = 0; k < layers; ++k) {
          o.resistivity[k] = fit.model.resistivity[k];
          o.permeability[k] = fit.model.permeability[k];
          if (k + 1 < layers) o.thickness[k] = fit.model.thickness[k];
        }
        o.fitError = fitErrorPercent(m.forwards[worker], m.geometry, m.frequencies, m.samples[j].readings, fit.model);
        o.iterations = report.iterations;
        measuresOf(fit, layers, o.measures);
      }
    }
  };
  // 8 workers and 3 windows give 3 threads, the calling one included.
  const std::size_t threads = std::min<std::size_t>(workers_, plan.size());
  if (threads <= 1) {
    work(0);
    return;
  }
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  // The caller is worker 0. Leaving the scope joins the jthreads, so out is complete on return;
  // pool is declared after the locals that work refers to and is therefore destroyed before them.
  work(0);
}

}  // namespace pelto
