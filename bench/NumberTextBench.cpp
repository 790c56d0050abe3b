// Cost of one number through LineBuffer::format, from a format text and from a pre-parsed
// text::Format; each iteration writes one number (RowStart two), so the time per
// iteration is the time per number.

#include "text/NumberText.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using pelto::text::Format;
using pelto::text::LineBuffer;
using pelto::text::runtime;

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

// Fmt: a format text read on every call (the route of checked literals too) or a
// pre-parsed text::Format.
template <class T, class Fmt>
void formatEach(benchmark::State& state, const Fmt& fmt) {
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

void BM_DoubleF2(benchmark::State& state) { formatEach<double>(state, runtime("{0:F2}")); }
void BM_DoubleE5(benchmark::State& state) { formatEach<double>(state, runtime("{0:E5}")); }
void BM_FloatE5(benchmark::State& state) { formatEach<float>(state, runtime("{0,15:E5}")); }
void BM_DoubleF4Width(benchmark::State& state) { formatEach<double>(state, runtime("{0,16:F4}")); }

constexpr Format kDoubleF2("{0:F2}");
constexpr Format kDoubleE5("{0:E5}");
constexpr Format kFloatE5("{0,15:E5}");
constexpr Format kDoubleF4Width("{0,16:F4}");
constexpr Format kUnsignedF4("{0,17:F4}");
constexpr Format kRowStart("{0,2},{1,5},");

void BM_ParsedDoubleF2(benchmark::State& state) { formatEach<double>(state, kDoubleF2); }
void BM_ParsedDoubleE5(benchmark::State& state) { formatEach<double>(state, kDoubleE5); }
void BM_ParsedFloatE5(benchmark::State& state) { formatEach<float>(state, kFloatE5); }
void BM_ParsedDoubleF4Width(benchmark::State& state) { formatEach<double>(state, kDoubleF4Width); }

template <class Fmt>
void unsignedF4(benchmark::State& state, const Fmt& fmt) {
  const auto buf = std::make_unique<LineBuffer>();
  std::uint32_t v = 123456;
  for (auto _ : state) {
    buf->clear();
    buf->format(fmt, v);
    benchmark::DoNotOptimize(buf->view().data());
    v = v * 1664525U + 1013904223U;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnsignedF4(benchmark::State& state) { unsignedF4(state, runtime("{0,17:F4}")); }
void BM_ParsedUnsignedF4(benchmark::State& state) { unsignedF4(state, kUnsignedF4); }

// Two small integers and their literals, as at the start of every row: two numbers per
// iteration.
void BM_ParsedRowStart(benchmark::State& state) {
  const auto buf = std::make_unique<LineBuffer>();
  std::uint32_t sample = 1;
  for (auto _ : state) {
    buf->clear();
    buf->format(kRowStart, std::uint16_t{3}, sample);
    benchmark::DoNotOptimize(buf->view().data());
    sample = sample == 99999 ? 1 : sample + 1;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_DoubleF2);
BENCHMARK(BM_DoubleE5);
BENCHMARK(BM_FloatE5);
BENCHMARK(BM_DoubleF4Width);
BENCHMARK(BM_UnsignedF4);
BENCHMARK(BM_ParsedDoubleF2);
BENCHMARK(BM_ParsedDoubleE5);
BENCHMARK(BM_ParsedFloatE5);
BENCHMARK(BM_ParsedDoubleF4Width);
BENCHMARK(BM_ParsedUnsignedF4);
BENCHMARK(BM_ParsedRowStart);

}  // namespace
