// Layered-earth forward model and per-sample inversion. Targets: one forward model (3 layers,
// 4 frequencies) within 10 us, one inversion from the default starting model within 0.3 ms.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "nlinversion/ForwardModel.h"
#include "nlinversion/NLinversion.h"

namespace {

const std::array<double, 4> kFrequencies{1005.0, 4005.0, 15000.0, 45000.0};

nlinv::Earth threeLayers() {
  nlinv::Earth e;
  e.layers = 3;
  e.resistivity = {50.0, 5.0, 100.0};
  e.thickness = {1.0, 2.0};
  return e;
}

nlinv::Coil coilOf(const benchmark::State& state) {
  return state.range(0) == 21 ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar;
}

void BM_ForwardThreeLayersFourFrequencies(benchmark::State& state) {
  nlinv::ForwardModel fm({coilOf(state), 1.66, 1.0});
  nlinv::Earth e = threeLayers();
  std::array<nlinv::Response, 4> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(fm.responses(e, kFrequencies, out));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.counters["filter_points"] = fm.filterPoints();
}
BENCHMARK(BM_ForwardThreeLayersFourFrequencies)->Arg(21)->Arg(22);

void BM_ForwardWithDerivatives(benchmark::State& state) {
  nlinv::ForwardModel fm({coilOf(state), 1.66, 1.0});
  const nlinv::Earth e = threeLayers();
  std::array<nlinv::Response, 4> out{};
  std::array<nlinv::ResponseDerivatives, 4> d{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(fm.responses(e, kFrequencies, out, d));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ForwardWithDerivatives)->Arg(21)->Arg(22);

// The reverse pass alone, after a call without derivatives: what a kept step of the inversion
// adds to the forward model it already paid for; the second argument 1 adds the
// permeabilities' derivatives.
void BM_DerivativesOfTheLastCall(benchmark::State& state) {
  nlinv::ForwardModel fm({coilOf(state), 1.66, 1.0});
  const nlinv::Earth e = threeLayers();
  const bool permeability = state.range(1) != 0;
  std::array<nlinv::Response, 4> out{};
  std::array<nlinv::ResponseDerivatives, 4> d{};
  fm.responses(e, kFrequencies, out);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fm.derivatives(d, permeability));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DerivativesOfTheLastCall)->Args({21, 0})->Args({22, 0})->Args({21, 1})->Args({22, 1});

// One sample through the entry point, starting every time from the default model (3 layers,
// 10 ohm m, 2 m) with the exporter's iteration limit (IOUT 0: the library's own budget). The
// second argument 1 frees the top layer's permeability and makes the ground's top layer
// magnetic (1e-3 SI).
void BM_InversionFromDefaultModel(benchmark::State& state) {
  const std::int32_t coil = static_cast<std::int32_t>(state.range(0));
  const bool magnetic = state.range(1) != 0;
  const std::int32_t nfreq = 4, layers = 3;
  nlinv::ForwardModel fm({coilOf(state), 1.66, 1.0});
  std::array<nlinv::Response, 4> r{};
  nlinv::Earth truth = threeLayers();
  if (magnetic) truth.permeability[0] = 1.001;
  fm.responses(truth, kFrequencies, r);
  std::array<double, 4> inPhase{}, quad{};
  for (std::size_t k = 0; k < 4; ++k) {
    inPhase[k] = r[k].inPhase;
    quad[k] = r[k].quadrature;
  }
  const std::array<double, 5> coilGeometry{1.66, 0.035, 0.35, 1.0, 1.0};
  const std::array<double, 12> start{10, 10, 10, 1, 1, 1, 1, 1, 1, 2, 2, 1.0};
  const std::array<double, 12> weights{1, 1, 1, magnetic ? 1.0 : 0.0, 0, 0, 0, 0, 0, 1, 1, 0};
  const std::array<double, 8> dataWeights{1, 1, 1, 1, 1, 1, 1, 1};
  std::array<double, 12> parm{};
  double fitError = 0.0;
  std::int32_t irep = 0, iout = 0;
  std::int64_t iterations = 0;
  for (auto _ : state) {
    parm = start;
    iout = 0;
    INV_NLAYER(&coil, &nfreq, kFrequencies.data(), coilGeometry.data(), &layers, parm.data(), weights.data(),
               inPhase.data(), quad.data(), dataWeights.data(), &fitError, &irep, &iout);
    iterations += irep;
    benchmark::DoNotOptimize(parm);
  }
  state.counters["iterations"] =
      benchmark::Counter(static_cast<double>(iterations), benchmark::Counter::kAvgIterations);
  state.counters["fit_error_percent"] = fitError;
}
BENCHMARK(BM_InversionFromDefaultModel)
    ->Args({21, 0})
    ->Args({22, 0})
    ->Args({21, 1})
    ->Args({22, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
