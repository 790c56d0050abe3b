// Cost of TAC_Compute for one sample row, for 4 and 25 frequencies and both coil types, and by
// the half-space method for the instrument's five frequencies. The per_frequency counter is the
// time per iteration divided by the frequency count.

#include "tac/Conductivity.h"
#include "tac/HalfSpace.h"

#include "nlinversion/ForwardModel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kSamples = 64;

struct Sample {
  std::array<float, 25> inPhase;
  std::array<float, 25> quad;
};

// Readings over the working range of the instrument: in-phase of both signs, quadrature
// from a few ppm to several thousand.
std::vector<Sample> samples() {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<float> inPhase(-3000.0f, 3000.0f);
  std::uniform_real_distribution<float> logQuad(0.0f, 4.0f);
  std::vector<Sample> out(kSamples);
  for (Sample& s : out) {
    for (std::size_t i = 0; i < 25; ++i) {
      s.inPhase[i] = inPhase(rng);
      s.quad[i] = std::pow(10.0f, logQuad(rng));
    }
  }
  return out;
}

// TAC_Compute over the samples in turn, with its cost per frequency as a counter.
void timeCompute(benchmark::State& state, const pelto::TacSetup& tac, const std::vector<Sample>& data,
                 std::size_t frequencies) {
  std::array<double, 25> cond{};
  std::array<double, 25> susc{};
  double condTotal = 0.0;
  double suscTotal = 0.0;
  std::size_t k = 0;
  for (auto _ : state) {
    const Sample& s = data[k];
    k = (k + 1) % kSamples;
    pelto::TAC_Compute(tac, s.inPhase.data(), s.quad.data(), cond.data(), susc.data(), condTotal, suscTotal);
    benchmark::DoNotOptimize(cond.data());
    benchmark::DoNotOptimize(condTotal);
    benchmark::DoNotOptimize(suscTotal);
    benchmark::ClobberMemory();
  }
  state.counters["per_frequency"] = benchmark::Counter(
      static_cast<double>(frequencies), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TacCompute(benchmark::State& state) {
  const auto n = static_cast<std::uint16_t>(state.range(0));
  pelto::Inv_Data coil;
  coil.HorizontalCoil = state.range(1) == 21 ? 1 : 0;
  std::vector<std::uint16_t> harmonics(n);
  for (std::size_t i = 0; i < n; ++i) harmonics[i] = static_cast<std::uint16_t>(20 + 60 * i);  // 300 Hz on
  pelto::TacSetup tac;
  pelto::TAC_Setup(tac, n, harmonics.data(), 15, coil);
  const std::vector<Sample> data = samples();
  timeCompute(state, tac, data, n);
}

BENCHMARK(BM_TacCompute)->ArgNames({"frequencies", "type"})->ArgsProduct({{4, 25}, {21, 22}});

// The half-space method on readings of half-spaces of 1 to 1000 mS/m, up to 1e-3 SI, with the
// coils at 1 m: 1500 to 30000 Hz.
void BM_TacComputeHalfSpace(benchmark::State& state) {
  constexpr std::array<std::uint16_t, 5> harmonics{100, 211, 447, 946, 2000};
  pelto::Inv_Data coil;
  coil.HorizontalCoil = state.range(0) == 21 ? 1 : 0;
  pelto::TacSetup tac;
  pelto::TAC_Setup(tac, harmonics.size(), harmonics.data(), 15, coil, pelto::TacMethod::HalfSpace);
  nlinv::ForwardModel model(
      {coil.HorizontalCoil != 0 ? nlinv::Coil::HorizontalCoplanar : nlinv::Coil::VerticalCoplanar, 1.66, 1.0});
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> logSigma(-3.0, 0.0);
  std::uniform_real_distribution<double> logChi(-6.0, -3.0);
  std::vector<Sample> data(kSamples);
  for (Sample& s : data) {
    nlinv::Earth earth;
    earth.layers = 1;
    earth.resistivity[0] = std::pow(10.0, -logSigma(rng));
    earth.permeability[0] = 1.0 + std::pow(10.0, logChi(rng));
    std::array<double, 5> hz{};
    for (std::size_t i = 0; i < hz.size(); ++i) hz[i] = 15.0 * harmonics[i];
    std::array<nlinv::Response, 5> r{};
    model.responses(earth, hz, r);
    for (std::size_t i = 0; i < hz.size(); ++i) {
      s.inPhase[i] = static_cast<float>(r[i].inPhase);
      s.quad[i] = static_cast<float>(r[i].quadrature);
    }
  }
  timeCompute(state, tac, data, harmonics.size());
}

BENCHMARK(BM_TacComputeHalfSpace)->ArgName("type")->Arg(21)->Arg(22);

// The half-space method's table for the coils at 1 m, built once per run.
void BM_HalfSpaceTableBuild(benchmark::State& state) {
  const auto type = static_cast<std::int16_t>(state.range(0));
  for (auto _ : state) {
    pelto::HalfSpaceTable table;
    benchmark::DoNotOptimize(table.build(type, 1.66, 1.0));
  }
}

BENCHMARK(BM_HalfSpaceTableBuild)->ArgName("type")->Arg(21)->Arg(22)->Unit(benchmark::kMillisecond);

}  // namespace
