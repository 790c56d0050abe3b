#pragma once
// The unsigned 128-bit integer of the number text's exact reductions: GCC's and Clang's
// unsigned __int128 where the compiler has it, else a pair of 64-bit halves whose products
// come from _umul128 (x64) or __umulh (ARM64) with MSVC, or from 32-bit pieces anywhere.
// Defining PELTO_PORTABLE_WIDE forces the pair with 32-bit pieces, so that path is tested
// on every system (the pelto_text_portable_tests build).

#include <compare>
#include <cstdint>
#include <type_traits>

#if !defined(PELTO_PORTABLE_WIDE) && !defined(__SIZEOF_INT128__) && defined(_MSC_VER) && \
    (defined(_M_X64) || defined(_M_ARM64))
#define PELTO_WIDE_MSVC_INTRINSICS 1
#include <intrin.h>
#endif

namespace pelto::text::detail {

#if !defined(PELTO_PORTABLE_WIDE) && defined(__SIZEOF_INT128__)

__extension__ typedef unsigned __int128 Wide;

#else

// The high 64 bits of a * b; the low 64 go to low.
constexpr std::uint64_t multiplyHigh(std::uint64_t a, std::uint64_t b, std::uint64_t& low) {
#if defined(PELTO_WIDE_MSVC_INTRINSICS)
  if (!std::is_constant_evaluated()) {
#if defined(_M_X64)
    std::uint64_t high = 0;
    low = _umul128(a, b, &high);
    return high;
#else
    low = a * b;
    return __umulh(a, b);
#endif
  }
#endif
  // Four 32 x 32 -> 64-bit products, added up with their carries.
  const std::uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
  const std::uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const std::uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  low = (middle << 32) | (ll & 0xFFFFFFFFu);
  return hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
}

// Two 64-bit halves with the operators of unsigned __int128 that the number text uses; the
// arithmetic wraps modulo 2^128 as the built-in type does.
class Wide {
public:
  constexpr Wide(std::uint64_t low = 0) : high_(0), low_(low) {}  // NOLINT: converts as the built-in type does

  explicit constexpr operator std::uint64_t() const { return low_; }

  friend constexpr Wide operator+(Wide a, Wide b) {
    const std::uint64_t low = a.low_ + b.low_;
    return Wide(a.high_ + b.high_ + (low < a.low_ ? 1u : 0u), low);
  }
  friend constexpr Wide operator-(Wide a, Wide b) {
    return Wide(a.high_ - b.high_ - (a.low_ < b.low_ ? 1u : 0u), a.low_ - b.low_);
  }
  friend constexpr Wide operator*(Wide a, Wide b) {
    std::uint64_t low = 0;
    const std::uint64_t high = multiplyHigh(a.low_, b.low_, low);
    return Wide(high + a.high_ * b.low_ + a.low_ * b.high_, low);
  }
  // Bit by bit: only the tables made when the program compiles divide.
  friend constexpr Wide operator/(Wide a, Wide b) {
    Wide quotient = 0;
    Wide remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
      remainder = (remainder << 1) | ((a >> bit) & 1);
      if (remainder >= b) {
        remainder = remainder - b;
        quotient = quotient | (Wide(1) << bit);
      }
    }
    return quotient;
  }
  friend constexpr Wide operator&(Wide a, Wide b) { return Wide(a.high_ & b.high_, a.low_ & b.low_); }
  friend constexpr Wide operator|(Wide a, Wide b) { return Wide(a.high_ | b.high_, a.low_ | b.low_); }
  // Shifts by 0 to 127 bits, as for the built-in type.
  friend constexpr Wide operator<<(Wide a, int n) {
    if (n == 0) return a;
    if (n >= 64) return Wide(a.low_ << (n - 64), 0);
    return Wide((a.high_ << n) | (a.low_ >> (64 - n)), a.low_ << n);
  }
  friend constexpr Wide operator>>(Wide a, int n) {
    if (n == 0) return a;
    if (n >= 64) return Wide(0, a.high_ >> (n - 64));
    return Wide(a.high_ >> n, (a.low_ >> n) | (a.high_ << (64 - n)));
  }
  constexpr Wide& operator*=(Wide b) { return *this = *this * b; }

  friend constexpr bool operator==(const Wide& a, const Wide& b) = default;
  // The high halves first, so the order is that of the numbers.
  friend constexpr std::strong_ordering operator<=>(const Wide& a, const Wide& b) = default;

private:
  constexpr Wide(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}

  std::uint64_t high_;
  std::uint64_t low_;
};

#endif

}  // namespace pelto::text::detail
