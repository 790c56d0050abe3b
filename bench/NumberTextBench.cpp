// Cost of one number through LineBuffer::format; each iteration writes one number,
// so the time per iteration is the time per number.

#include "text/NumberText.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using pelto::text::LineBuffer;

// A spread like the sample rows: in-phase/quadrature ppm, conductivities, positions,
// times in ms and altitudes, with both signs and mixed magnitudes.
std::vector<double> realisticValues() {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> ppm(-5000.0, 5000.0);
  std::uniform_real_distribution<double> cond(0.0001, 0.2);
  std::uniform_real_distribution<double> grid(300000.0, 7000000.0);
  std::uniform_real_distribution<double> ms(0.0, 86400000.0);
  std::uniform_real_distribution<double> alt(-50.0, 3000.0);
  std::vector<double> values;
  values.reserve(1000);
  for (int i = 0; i < 200; ++i) {
    values.push_back(ppm(rng));
    values.push_back(cond(rng));
    values.push_back(grid(rng));
    values.push_back(ms(rng));
    values.push_back(alt(rng));
  }
  values.front() = -1234.5678;
  values[1] = 0.0123456;
  return values;
}

template <class T>
void formatEach(benchmark::State& state, std::string_view fmt) {
  const std::vector<double> source = realisticValues();
  std::vector<T> values(source.begin(), source.end());
  const auto buf = std::make_unique<LineBuffer>();
  std::size_t i = 0;
  for (auto _ : state) {
    buf->clear();
    buf->format(fmt, values[i]);
    benchmark::DoNotOptimize(buf->view().data());
    i = i + 1 == values.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DoubleF2(benchmark::State& state) { formatEach<double>(state, "{0:F2}"); }
void BM_DoubleE5(benchmark::State& state) { formatEach<double>(state, "{0:E5}"); }
void BM_FloatE5(benchmark::State& state) { formatEach<float>(state, "{0,15:E5}"); }
void BM_DoubleF4Width(benchmark::State& state) { formatEach<double>(state, "{0,16:F4}"); }

void BM_UnsignedF4(benchmark::State& state) {
  const auto buf = std::make_unique<LineBuffer>();
  std::uint32_t v = 123456;
  for (auto _ : state) {
    buf->clear();
    buf->format("{0,17:F4}", v);
    benchmark::DoNotOptimize(buf->view().data());
    v = v * 1664525U + 1013904223U;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DoubleF2);
BENCHMARK(BM_DoubleE5);
BENCHMARK(BM_FloatE5);
BENCHMARK(BM_DoubleF4Width);
BENCHMARK(BM_UnsignedF4);

}  // namespace
