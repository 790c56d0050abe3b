#pragma once
// Digital linear filters for Hankel transforms:
//   integral_0^inf K(l) J_n(l r) dl = (1/r) sum_j K(base_j / r) weight_j
// The coefficient tables are published data (see data/), compiled in at build time.

#include <cstddef>
#include <span>

namespace nlinv::detail {

struct FilterPoint {
  double base;
  double weight;
};

// Largest filter of the library; sizes the per-point scratch.
inline constexpr std::size_t kMaxFilterPoints = 140;

// Guptasarma & Singh (1997): 120-point J0 and 140-point J1 filters.
extern const std::span<const FilterPoint> kHankelJ0;
extern const std::span<const FilterPoint> kHankelJ1;

}  // namespace nlinv::detail
