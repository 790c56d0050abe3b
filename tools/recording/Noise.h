#pragma once
// Deterministic pseudo-random source (SplitMix64) for simulated readings and damage. Pure
// integer arithmetic, so a seed gives the same stream on every platform and build.

#include <cstdint>

namespace pelto::sim {

class NoiseSource {
public:
  explicit NoiseSource(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1), 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform integer in [0, bound); bound 0 gives 0.
  std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

  // Approximately normal with mean 0 and standard deviation 1 (sum of 12 uniforms).
  double normal() {
    double sum = 0.0;
    for (int i = 0; i < 12; ++i) sum += uniform();
    return sum - 6.0;
  }

private:
  std::uint64_t state_;
};

}  // namespace pelto::sim
