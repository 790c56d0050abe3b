#include "text/NumberText.h"

#include "text/NumberTextInternal.h"
#include "text/Wide.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace pelto::text {
namespace {

using detail::Form;
using detail::Style;

constexpr int kDoubleDigits = 15;
constexpr int kFloatDigits = 7;

bool fits(const FormatArg& arg, const Form& form) { return detail::fits(arg.kind(), form); }

// A decimal with a few significant digits: value = 0.d0d1d2... * 10^(exp + 1).
struct Decimal {
  std::array<char, 32> digits{};  // ASCII, most significant first
  int count = 0;                  // significant digits held; 0 is the value zero
  int exp = 0;                    // power of ten of digits[0]
  bool negative = false;
};

using detail::Wide;

constexpr int kMaxPow5 = 27;  // 5^27 < 2^63, and 2^53 * 5^27 < 2^116

constexpr std::array<std::uint64_t, kMaxPow5 + 1> kPow5 = [] {
  std::array<std::uint64_t, kMaxPow5 + 1> t{};
  t[0] = 1;
  for (std::size_t i = 1; i < t.size(); ++i) {
    t[i] = t[i - 1] * 5;
  }
  return t;
}();

// 10^0 .. 10^19, every power of ten in 64 bits.
constexpr std::array<std::uint64_t, 20> kPow10 = [] {
  std::array<std::uint64_t, 20> t{};
  t[0] = 1;
  for (std::size_t i = 1; i < t.size(); ++i) {
    t[i] = t[i - 1] * 10;
  }
  return t;
}();

// Exact nearest sig-digit decimal of a normal a > 0 without going through text: with
// a = m * 2^e2, n = round(a * 10^k) = round(m * 5^k * 2^(k + e2)) in 128-bit integers.
// Ties go to even as with std::to_chars, so both paths agree. Covers about
// 1e-13 <= a < 10^sig (nearly every measured value); false elsewhere.
bool reduceExact(double a, int sig, std::uint64_t& digits, int& exp10) {
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  if (field == 0) {
    return false;
  }
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e2 = field - 1075;
  // floor(log10(2^(e2 + 52))): the true exponent is this or one more.
  int e = ((e2 + 52) * 78913) >> 18;
  const std::uint64_t low = kPow10[static_cast<std::size_t>(sig - 1)];
  const std::uint64_t high = kPow10[static_cast<std::size_t>(sig)];
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int k = sig - 1 - e;
    if (k < 0 || k > kMaxPow5) {
      return false;
    }
    const Wide p = Wide{m} * kPow5[static_cast<std::size_t>(k)];
    const int shift = k + e2;
    Wide q = 0;
    bool up = false;
    if (shift >= 0) {
      if (shift > 10) {  // a * 10^k would be far beyond 10^sig
        return false;
      }
      q = p << shift;
    } else {
      const int r = -shift;
      if (r > 120) {
        return false;
      }
      q = p >> r;
      const Wide rem = p & ((Wide{1} << r) - 1);
      const Wide half = Wide{1} << (r - 1);
      up = rem > half || (rem == half && (q & 1) != 0);
    }
    if (q >= high) {
      ++e;
      continue;
    }
    if (q < low) {
      --e;
      continue;
    }
    auto n = static_cast<std::uint64_t>(q) + (up ? 1U : 0U);
    if (n == high) {
      n = low;
      ++e;
    }
    digits = n;
    exp10 = e;
    return true;
  }
  return false;
}

// --- Exact reduction by binade ----------------------------------------------------
// Within one binade [2^j, 2^(j+1)) the decimal exponent floor(log10 a) is one of two
// values, e0 or e0 + 1, and which one is a comparison of the mantissa with a threshold.
// Tabled for the binades of the fast routes, the exponent is known at once and the
// reduction needs neither a guess nor a second attempt. Same value, same ties-to-even
// rounding, so the same digits as reduceExact.
struct Binade {
  std::uint64_t threshold = 0;  // least mantissa (hidden bit set) reaching 10^(e0 + 1)
  int e0 = 0;
};

// Doubles from about 3e-15 to 1.1e15 (binary exponents -48 .. 49), floats from about
// 1.8e-12 to 8.4e6 (-39 .. 22), in one table: doubles first.
constexpr int kDoubleBinadeFirst = 975;
constexpr int kDoubleBinadeCount = 98;
constexpr int kFloatBinadeFirst = 88;
constexpr int kFloatBinadeCount = 62;

// Fills binades of exponent fields first .. first + count - 1 for `bits`-bit mantissas:
// the value is m * 2^(field - bias) with 2^(bits - 1) <= m < 2^bits.
template <std::size_t N>
constexpr void fillBinades(std::array<Binade, N>& t, std::size_t at, int first, int count, int bias, int bits) {
  const Wide limit = Wide{1} << bits;  // beyond every mantissa: e0 throughout
  for (int i = 0; i < count; ++i) {
    const int e2 = first + i - bias;                 // negative over the tabled fields
    const int e0 = ((e2 + bits - 1) * 78913) >> 18;  // floor(log10(2^(e2 + bits - 1)))
    const int j = e0 + 1;
    Wide power = 1;
    for (int x = 0; x < (j < 0 ? -j : j); ++x) {
      power *= 10;
    }
    // m * 2^e2 >= 10^j: m >= 10^j * 2^-e2, or m >= 2^-e2 / 10^-j rounded up.
    const Wide threshold = j >= 0 ? power << -e2 : ((Wide{1} << -e2) + power - 1) / power;
    t[at + static_cast<std::size_t>(i)] = {static_cast<std::uint64_t>(threshold < limit ? threshold : limit), e0};
  }
}

constexpr std::array<Binade, kDoubleBinadeCount + kFloatBinadeCount> kBinades = [] {
  std::array<Binade, kDoubleBinadeCount + kFloatBinadeCount> t{};
  fillBinades(t, 0, kDoubleBinadeFirst, kDoubleBinadeCount, 1075, 53);
  fillBinades(t, kDoubleBinadeCount, kFloatBinadeFirst, kFloatBinadeCount, 150, 24);
  return t;
}();

constexpr const Binade& doubleBinade(int field) {
  return kBinades[static_cast<std::size_t>(field - kDoubleBinadeFirst)];
}
constexpr const Binade& floatBinade(int field) {
  return kBinades[static_cast<std::size_t>(kDoubleBinadeCount + field - kFloatBinadeFirst)];
}
static_assert(doubleBinade(1026).e0 == 0 &&  // [8, 16): 10 splits it
              doubleBinade(1026).threshold == (std::uint64_t{5} << 50));
static_assert(doubleBinade(1023).threshold == (std::uint64_t{1} << 53));  // [1, 2): never 10
static_assert(floatBinade(133).e0 == 1 &&                                 // [64, 128): 100 splits it
              floatBinade(133).threshold == (std::uint64_t{25} << 19));

// The 15-digit reduction of a double a > 0 in the tabled binades; false elsewhere.
[[gnu::always_inline]] inline bool reduceDoubleFast(double a, std::uint64_t& digits, int& exp10) {
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const auto field = static_cast<int>(bits >> 52);
  if (field < kDoubleBinadeFirst || field >= kDoubleBinadeFirst + kDoubleBinadeCount) {
    return false;
  }
  const Binade& binade = doubleBinade(field);
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  int e = binade.e0 + (m >= binade.threshold ? 1 : 0);
  const int k = kDoubleDigits - 1 - e;
  if (k < 0 || k > kMaxPow5) {
    return false;
  }
  // a * 10^k = m * 5^k / 2^r lies in [10^14, 10^15), so r >= 3; below 10^-13, r < 70.
  const Wide p = Wide{m} * kPow5[static_cast<std::size_t>(k)];
  const int r = 1075 - field - k;
  const auto lo = static_cast<std::uint64_t>(p);
  const auto hi = static_cast<std::uint64_t>(p >> 64);
  std::uint64_t q = 0;
  bool up = false;
  if (r < 64) {
    q = (hi << (64 - r)) | (lo >> r);
    const std::uint64_t rem = lo & ((std::uint64_t{1} << r) - 1);
    const std::uint64_t half = std::uint64_t{1} << (r - 1);
    up = rem > half || (rem == half && (q & 1) != 0);
  } else {
    q = static_cast<std::uint64_t>(p >> r);
    const Wide rem = p & ((Wide{1} << r) - 1);
    const Wide half = Wide{1} << (r - 1);
    up = rem > half || (rem == half && (q & 1) != 0);
  }
  std::uint64_t n = q + (up ? 1U : 0U);
  if (n == kPow10[kDoubleDigits]) {
    n = kPow10[kDoubleDigits - 1];
    ++e;
  }
  digits = n;
  exp10 = e;
  return true;
}

// The 7-digit reduction of a float a > 0 in the tabled binades, in 64-bit integers: m <
// 2^24 and 5^k < 2^40 for k <= 17, so m * 5^k stays below 2^64.
constexpr int kMaxFloatPow5 = 17;

[[gnu::always_inline]] inline bool reduceFloatFast(float a, std::uint64_t& digits, int& exp10) {
  const auto bits = std::bit_cast<std::uint32_t>(a);
  const auto field = static_cast<int>(bits >> 23);
  if (field < kFloatBinadeFirst || field >= kFloatBinadeFirst + kFloatBinadeCount) {
    return false;
  }
  const Binade& binade = floatBinade(field);
  const std::uint64_t m = (bits & 0x7FFFFF) | 0x800000;
  int e = binade.e0 + (m >= binade.threshold ? 1 : 0);
  const int k = kFloatDigits - 1 - e;
  if (k < 0 || k > kMaxFloatPow5) {
    return false;
  }
  // a * 10^k = m * 5^k / 2^r lies in [10^6, 10^7) and the binary exponent is negative, so
  // 1 <= r <= 62.
  const std::uint64_t p = m * kPow5[static_cast<std::size_t>(k)];
  const int r = 150 - field - k;
  const std::uint64_t q = p >> r;
  const std::uint64_t rem = p & ((std::uint64_t{1} << r) - 1);
  const std::uint64_t half = std::uint64_t{1} << (r - 1);
  std::uint64_t n = q + (rem > half || (rem == half && (q & 1) != 0) ? 1U : 0U);
  if (n == kPow10[kFloatDigits]) {
    n = kPow10[kFloatDigits - 1];
    ++e;
  }
  digits = n;
  exp10 = e;
  return true;
}

// Nearest decimal of sig significant digits to v (finite), trailing zeros dropped.
Decimal reduce(double v, int sig) {
  Decimal d;
  d.negative = std::signbit(v);
  if (v == 0.0) {
    return d;
  }
  const double a = std::fabs(v);
  int n = 0;
  std::uint64_t digits = 0;
  if (reduceExact(a, sig, digits, d.exp)) {
    std::to_chars(d.digits.data(), d.digits.data() + d.digits.size(), digits);
    n = sig;
  } else {
    // "d.ddd...e+XX"; the binary value is exact, so this is its correctly rounded decimal.
    std::array<char, 48> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, sig - 1);
    const char* p = buf.data();
    d.digits[0] = *p++;
    n = 1;
    if (*p == '.') {
      ++p;
      while (*p != 'e') {
        d.digits[static_cast<std::size_t>(n++)] = *p++;
      }
    }
    ++p;  // 'e'
    const bool expNegative = *p == '-';
    ++p;
    int e = 0;
    for (; p < r.ptr; ++p) {
      e = e * 10 + (*p - '0');
    }
    d.exp = expNegative ? -e : e;
  }
  while (n > 1 && d.digits[static_cast<std::size_t>(n - 1)] == '0') {
    --n;
  }
  d.count = n;
  return d;
}

Decimal fromInteger(std::uint64_t magnitude, bool negative) {
  Decimal d;
  d.negative = negative;
  if (magnitude == 0) {
    return d;
  }
  const auto r = std::to_chars(d.digits.data(), d.digits.data() + d.digits.size(), magnitude);
  d.count = static_cast<int>(r.ptr - d.digits.data());
  d.exp = d.count - 1;
  return d;
}

// Keeps the first `keep` significant digits, rounding half away from zero.
void roundTo(Decimal& d, int keep) {
  if (keep >= d.count) {
    return;
  }
  if (keep < 0) {
    d.count = 0;
    return;
  }
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.count = keep;
  if (!up) {
    return;
  }
  int i = keep - 1;
  while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
    --i;
  }
  if (i < 0) {
    // 9.99 -> 10.0: the carry runs off the front.
    d.digits[0] = '1';
    d.count = 1;
    d.exp += 1;
  } else {
    ++d.digits[static_cast<std::size_t>(i)];
    d.count = i + 1;
  }
}

char digitAt(const Decimal& d, int index) {
  return index >= 0 && index < d.count ? d.digits[static_cast<std::size_t>(index)] : '0';
}

char* writeZeros(char* p, int n) {
  for (int i = 0; i < n; ++i) {
    *p++ = '0';
  }
  return p;
}

char* writeText(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Fixed point of a decimal already rounded to `decimals`.
char* writeFixed(char* p, const Decimal& d, int decimals) {
  if (d.count > 0 && d.negative) {
    *p++ = '-';
  }
  if (d.count == 0 || d.exp < 0) {
    *p++ = '0';
  } else {
    for (int i = 0; i <= d.exp; ++i) {
      *p++ = digitAt(d, i);
    }
  }
  if (decimals > 0) {
    *p++ = '.';
    if (d.count == 0) {
      return writeZeros(p, decimals);
    }
    for (int j = 1; j <= decimals; ++j) {
      *p++ = digitAt(d, d.exp + j);
    }
  }
  return p;
}

// Integer of a decimal already rounded to units, at least minDigits long.
char* writeInteger(char* p, const Decimal& d, int minDigits) {
  if (d.count > 0 && d.negative) {
    *p++ = '-';
  }
  const int len = d.count == 0 ? 1 : d.exp + 1;
  p = writeZeros(p, minDigits - len);
  if (d.count == 0) {
    *p++ = '0';
    return p;
  }
  for (int i = 0; i < len; ++i) {
    *p++ = digitAt(d, i);
  }
  return p;
}

char* writeExponent(char* p, char letter, int exp, int minDigits) {
  *p++ = letter;
  *p++ = exp < 0 ? '-' : '+';
  const int magnitude = exp < 0 ? -exp : exp;
  std::array<char, 8> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude);
  const int len = static_cast<int>(r.ptr - buf.data());
  p = writeZeros(p, minDigits - len);
  return writeText(p, {buf.data(), static_cast<std::size_t>(len)});
}

// d.ddd E+XXX of a decimal already rounded to decimals + 1 digits.
char* writeScientific(char* p, const Decimal& d, int decimals, bool lower) {
  if (d.count > 0 && d.negative) {
    *p++ = '-';
  }
  *p++ = d.count == 0 ? '0' : d.digits[0];
  if (decimals > 0) {
    *p++ = '.';
    for (int j = 1; j <= decimals; ++j) {
      *p++ = digitAt(d, j);
    }
  }
  return writeExponent(p, lower ? 'e' : 'E', d.count == 0 ? 0 : d.exp, 3);
}

// The general form of a reduced decimal: shortest digits, scientific for an exponent
// of -5 or less or of precision or more (0.0001 stays, 0.00001 is 1E-05).
char* writeGeneral(char* p, const Decimal& d, int precision) {
  if (d.count == 0) {
    *p++ = '0';
    return p;
  }
  if (d.negative) {
    *p++ = '-';
  }
  if (d.exp <= -5 || d.exp >= precision) {
    *p++ = d.digits[0];
    if (d.count > 1) {
      *p++ = '.';
      p = writeText(p, {d.digits.data() + 1, static_cast<std::size_t>(d.count - 1)});
    }
    return writeExponent(p, 'E', d.exp, 2);
  }
  if (d.exp < 0) {
    *p++ = '0';
    *p++ = '.';
    p = writeZeros(p, -d.exp - 1);
    return writeText(p, {d.digits.data(), static_cast<std::size_t>(d.count)});
  }
  for (int i = 0; i <= d.exp; ++i) {
    *p++ = digitAt(d, i);
  }
  if (d.count > d.exp + 1) {
    *p++ = '.';
    p = writeText(p, {d.digits.data() + d.exp + 1, static_cast<std::size_t>(d.count - d.exp - 1)});
  }
  return p;
}

// Decimal forms shared by integers and reduced floating values.
char* writeDecimal(char* p, Decimal d, const Form& form, int generalPrecision) {
  switch (form.style) {
    case Style::Plain:
      return writeGeneral(p, d, generalPrecision);
    case Style::Zeros:
      roundTo(d, d.exp + 1);
      return writeInteger(p, d, form.digits);
    case Style::Fixed:
      roundTo(d, d.exp + 1 + form.digits);
      return writeFixed(p, d, form.digits);
    case Style::Scientific:
      roundTo(d, form.digits + 1);
      return writeScientific(p, d, form.digits, form.lower);
    case Style::Hex:
      break;
  }
  return p;
}

char* writeHex(char* p, std::uint64_t v, const Form& form) {
  std::array<char, 16> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, 16);
  const int len = static_cast<int>(r.ptr - buf.data());
  p = writeZeros(p, form.digits - len);
  for (int i = 0; i < len; ++i) {
    const char c = buf[static_cast<std::size_t>(i)];
    *p++ = (!form.lower && c >= 'a') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return p;
}

// --- Fast routes ------------------------------------------------------------------
// The common forms written straight from 64-bit integers, without the digit-array
// Decimal: plain, zero-padded and fixed-point integers, and fixed-point and scientific
// floating values that the exact reduction covers. Each gives exactly the text of the
// general route for what it accepts. A number is first prepared, which fixes its length,
// so that LineBuffer can write it in place behind its padding.

// The fast writers store whole 8-byte words and may write up to this many bytes past the
// end of their text.
constexpr std::size_t kFastSlack = 8;
// Longest fast text: an integer at F80 (sign, 20 digits, point, 80 zeros).
constexpr std::size_t kFastMaxChars = 1 + 20 + 1 + detail::kMaxFormDigits;
static_assert(kFastMaxChars + kFastSlack <= kMaxNumberChars);

// Stores the 8 bytes of x, lowest first, so the text reads in order on every machine.
[[gnu::always_inline]] inline void store8(char* p, std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &x, 8);
  } else {
    for (int i = 0; i < 8; ++i) {
      p[i] = static_cast<char>((x >> (8 * i)) & 0xFF);
    }
  }
}

constexpr std::uint64_t kAsciiZeros = 0x3030303030303030;

constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The 8 decimal digits of v < 10^8 as ASCII, the most significant in the lowest byte:
// split into halves of 4 digits in 32-bit lanes, then 2 in 16-bit lanes, then 1 per byte,
// dividing every lane at once by multiplying (v * 10486 >> 20 is v / 100 for v < 10^4,
// v * 103 >> 10 is v / 10 for v < 100; no lane carries into the next).
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint64_t v) {
  const std::uint64_t halves = v / 10000 | (v % 10000) << 32;
  const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007F;
  const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000F;
  return (tens | (pairs - tens * 10) << 8) + kAsciiZeros;
}

// fourDigits is eightDigits for v < 10^4, in the lowest 4 bytes.
[[gnu::always_inline]] inline std::uint64_t fourDigits(std::uint64_t v) {
  const std::uint64_t hundreds = v * 10486 >> 20;
  const std::uint64_t pairs = hundreds | (v - hundreds * 100) << 16;
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F;
  return (tens | (pairs - tens * 10) << 8) + 0x30303030;
}

// The n (1..8) digits of v < 10^n as ASCII in the lowest n bytes, by as few steps as
// the length allows.
[[gnu::always_inline]] inline std::uint64_t digitWord(std::uint64_t v, int n) {
  if (n <= 2) {
    const auto pair = static_cast<std::size_t>(v) * 2;
    const std::uint64_t two = static_cast<unsigned char>(kDigitPairs[pair]) |
                              std::uint64_t{static_cast<unsigned char>(kDigitPairs[pair + 1])} << 8;
    return two >> (8 * (2 - n));
  }
  if (n <= 4) {
    return fourDigits(v) >> (8 * (4 - n));
  }
  return eightDigits(v) >> (8 * (8 - n));
}

// Exactly n (1..20) digits of v < 10^n, zero-padded.
[[gnu::always_inline]] inline char* writeDigits(char* p, std::uint64_t v, int n) {
  constexpr std::uint64_t k1e8 = 100000000;
  if (n <= 8) {
    store8(p, digitWord(v, n));
  } else if (n <= 16) {
    const std::uint64_t high = v / k1e8;
    store8(p, digitWord(high, n - 8));
    store8(p + n - 8, eightDigits(v - high * k1e8));
  } else {
    const std::uint64_t high = v / (k1e8 * k1e8);
    const std::uint64_t rest = v - high * (k1e8 * k1e8);
    const std::uint64_t middle = rest / k1e8;
    store8(p, digitWord(high, n - 16));
    store8(p + n - 16, eightDigits(middle));
    store8(p + n - 8, eightDigits(rest - middle * k1e8));
  }
  return p + n;
}

[[gnu::always_inline]] inline char* writeZerosFast(char* p, int n) {
  for (int i = 0; i < n; i += 8) {
    store8(p + i, kAsciiZeros);
  }
  return p + (n > 0 ? n : 0);
}

// Decimal digits of v, 1 for 0.
[[gnu::always_inline]] inline int digitCount(std::uint64_t v) {
  const std::uint64_t nonZero = v | 1;
  const int guess = (static_cast<int>(std::bit_width(nonZero)) * 1233) >> 12;  // 1233 / 4096 ~ log10(2)
  return guess + (nonZero >= kPow10[static_cast<std::size_t>(guess)] ? 1 : 0);
}

// n / 10^k by one multiplication, exact for n < 2^51 (every reduced value, < 10^15, plus
// half a unit): with m = ceil(2^(64+s) / 10^k) the error of n * m / 2^(64+s) stays below
// 1 / 10^k as long as n * 10^k <= 2^(64+s), which s = ceil(log2 10^k) - 13 (at least 0)
// gives, while m still fits in 64 bits.
struct Reciprocal {
  std::uint64_t multiplier = 0;
  int shift = 0;
};

constexpr std::array<Reciprocal, kPow10.size()> kPow10Reciprocals = [] {
  std::array<Reciprocal, kPow10.size()> t{};
  for (std::size_t k = 1; k < t.size(); ++k) {
    const std::uint64_t d = kPow10[k];
    const int log2Ceil = static_cast<int>(std::bit_width(d - 1));
    const int shift = log2Ceil > 13 ? log2Ceil - 13 : 0;
    t[k] = {static_cast<std::uint64_t>((Wide{1} << (64 + shift)) / d + 1), shift};
  }
  return t;
}();

constexpr std::uint64_t kMaxDividend = std::uint64_t{1} << 51;
static_assert(kPow10[15] + kPow10[15] / 2 < kMaxDividend);

// n / 10^k for n < 2^51 and 1 <= k <= 19.
[[gnu::always_inline]] inline std::uint64_t divPow10(std::uint64_t n, int k) {
  const Reciprocal& r = kPow10Reciprocals[static_cast<std::size_t>(k)];
  return static_cast<std::uint64_t>((Wide{n} * r.multiplier) >> 64) >> r.shift;
}

// n / 10^drop rounded half up, for n < 10^15: the digit string of n cut before its last
// drop digits, plus one when the first digit cut is 5 or more. drop may pass all of n's
// digits: from 16 on even half a unit is beyond n.
[[gnu::always_inline]] inline std::uint64_t roundOff(std::uint64_t n, int drop) {
  if (drop <= 0) {
    return n;
  }
  if (drop > kDoubleDigits) {
    return 0;
  }
  return divPow10(n + kPow10[static_cast<std::size_t>(drop)] / 2, drop);
}

// A number a fast route has prepared: [-] zeros integer [. zeros] for integers, [-] digits
// with a point for fixed floating values, [-] d.ddd zeros E±exp for scientific.
struct FastNumber {
  std::uint64_t lead = 0;  // the integer; the value in units of its last decimal (fixed
                           // floating); or the significant digits (scientific)
  int leadDigits = 1;      // digits before the point
  int fractionDigits = 0;  // decimals written from lead (fixed floating)
  int zerosBefore = 0;     // zero padding before the lead (00 forms)
  int zerosAfter = 0;      // zeros after the point (integers at F) or the significant digits
  int exp = 0;
  int length = 0;
  bool negative = false;
  bool point = false;
  bool scientific = false;
  bool lower = false;
};

[[gnu::always_inline]] inline void prepareInteger(std::uint64_t magnitude, bool negative, const Form& form,
                                                  FastNumber& f) {
  f.lead = magnitude;
  f.leadDigits = digitCount(magnitude);
  f.negative = negative;
  if (form.style == Style::Zeros && form.digits > f.leadDigits) {
    f.zerosBefore = form.digits - f.leadDigits;
  }
  if (form.style == Style::Fixed && form.digits > 0) {
    f.point = true;
    f.zerosAfter = form.digits;
  }
  f.length = (negative ? 1 : 0) + f.zerosBefore + f.leadDigits + (f.point ? 1 + f.zerosAfter : 0);
}

// Floating values at F and E. The value |v| = n * 10^(e - sig + 1), n of sig digits (0 for
// zero), comes from the exact reduction; the second rounding (half away from zero, on the
// magnitude) is then done on n itself. False when the digits shown would pass 10^15 (more
// than 15 significant digits).
[[gnu::always_inline]] inline bool prepareReduced(std::uint64_t n, int e, int sig, bool negative, const Form& form,
                                                  FastNumber& f) {
  const int decimals = form.digits;
  if (form.style == Style::Fixed) {
    // The value in units of 10^-decimals: n shifted by sig - 1 - e - decimals digits.
    const int drop = sig - 1 - e - decimals;
    std::uint64_t scaled = 0;
    if (drop < 0) {
      if (drop < sig - kDoubleDigits) {  // keeps scaled below 10^15
        return false;
      }
      scaled = n * kPow10[static_cast<std::size_t>(-drop)];
    } else {
      scaled = roundOff(n, drop);
    }
    // Integer digits and decimals are split only when written.
    const int all = digitCount(scaled);
    f.lead = scaled;
    f.leadDigits = all > decimals ? all - decimals : 1;
    f.fractionDigits = decimals;
    f.point = decimals > 0;
    f.negative = negative && scaled != 0;
    f.length = (f.negative ? 1 : 0) + f.leadDigits + (f.point ? 1 + decimals : 0);
    return true;
  }

  // Scientific: decimals + 1 significant digits.
  const int keep = decimals + 1;
  f.scientific = true;
  f.lower = form.lower;
  f.point = decimals > 0;
  f.lead = n;
  f.leadDigits = sig;
  if (n == 0) {
    f.leadDigits = 1;  // 0.00E+000, unsigned
  } else {
    if (keep < sig) {
      f.lead = roundOff(n, sig - keep);
      f.leadDigits = keep;
      if (f.lead == kPow10[static_cast<std::size_t>(keep)]) {  // 9.99 -> 10.0: one more power of ten
        f.lead = kPow10[static_cast<std::size_t>(keep - 1)];
        ++e;
      }
    }
    f.negative = negative;
  }
  f.zerosAfter = keep - f.leadDigits;
  f.exp = e;
  f.length = (f.negative ? 1 : 0) + 1 + (f.point ? 1 + decimals : 0) + 5;  // E, sign, 3 digits: |e| < 20
  return true;
}

[[gnu::always_inline]] inline bool prepareFast(const FormatArg& arg, const Form& form, FastNumber& f) {
  const bool decimalInteger = form.style != Style::Scientific && form.style != Style::Hex;
  switch (arg.kind()) {
    case FormatArg::Kind::Signed: {
      if (!decimalInteger) {
        return false;
      }
      const std::int64_t v = arg.asSigned();
      const std::uint64_t magnitude =
          v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      prepareInteger(magnitude, v < 0, form, f);
      return true;
    }
    case FormatArg::Kind::Unsigned:
      if (!decimalInteger) {
        return false;
      }
      prepareInteger(arg.asUnsigned(), false, form, f);
      return true;
    case FormatArg::Kind::Float: {
      const float v = arg.asFloat();
      std::uint64_t n = 0;
      int e = 0;
      if (!form.fastFloating || !std::isfinite(v) || (v != 0.0f && !reduceFloatFast(std::fabs(v), n, e))) {
        return false;
      }
      return prepareReduced(n, e, kFloatDigits, std::signbit(v), form, f);
    }
    case FormatArg::Kind::Double: {
      const double v = arg.asDouble();
      std::uint64_t n = 0;
      int e = 0;
      if (!form.fastFloating || !std::isfinite(v) || (v != 0.0 && !reduceDoubleFast(std::fabs(v), n, e))) {
        return false;
      }
      return prepareReduced(n, e, kDoubleDigits, std::signbit(v), form, f);
    }
    case FormatArg::Kind::Text:
      break;
  }
  return false;
}

// Writes f.length characters, and up to kFastSlack more that carry nothing.
[[gnu::always_inline]] inline void writeFast(char* p, const FastNumber& f) {
  if (f.negative) {
    *p++ = '-';
  }
  if (!f.scientific) {
    if (f.fractionDigits == 0) {  // integers, and F0
      p = writeZerosFast(p, f.zerosBefore);
      p = writeDigits(p, f.lead, f.leadDigits);
      if (f.point) {
        *p++ = '.';
        writeZerosFast(p, f.zerosAfter);
      }
      return;
    }
    // lead holds the value in units of the last decimal.
    const int total = f.leadDigits + f.fractionDigits;
    if (total < 8) {
      // All digits in one word, the point put in after the integer ones.
      const std::uint64_t digits = digitWord(f.lead, total);
      const int cut = 8 * f.leadDigits;
      store8(p, (digits & ((std::uint64_t{1} << cut) - 1)) | std::uint64_t{'.'} << cut | (digits >> cut) << (cut + 8));
      return;
    }
    const std::uint64_t whole = divPow10(f.lead, f.fractionDigits);
    p = writeDigits(p, whole, f.leadDigits);
    *p++ = '.';
    writeDigits(p, f.lead - whole * kPow10[static_cast<std::size_t>(f.fractionDigits)], f.fractionDigits);
    return;
  }
  if (!f.point) {
    *p++ = static_cast<char>('0' + f.lead);  // one digit
  } else if (f.leadDigits == 1) {
    *p++ = static_cast<char>('0' + f.lead);
    *p++ = '.';
  } else if (f.leadDigits < 8) {
    // The digits in one word with the point put in after the first.
    const std::uint64_t digits = digitWord(f.lead, f.leadDigits);
    store8(p, (digits & 0xFF) | std::uint64_t{'.'} << 8 | (digits >> 8) << 16);
    p += f.leadDigits + 1;
  } else {
    writeDigits(p + 1, f.lead, f.leadDigits);
    p[0] = p[1];
    p[1] = '.';
    p += f.leadDigits + 1;
  }
  p = writeZerosFast(p, f.zerosAfter);
  // E, sign, 0 and two digits in one word: |exp| < 20 here.
  const auto pair = static_cast<std::size_t>(f.exp < 0 ? -f.exp : f.exp) * 2;
  const std::uint64_t letter = f.lower ? 'e' : 'E';
  const std::uint64_t sign = f.exp < 0 ? '-' : '+';
  const std::uint64_t exponent = letter | sign << 8 | std::uint64_t{'0'} << 16 |
                                 std::uint64_t{static_cast<unsigned char>(kDigitPairs[pair])} << 24 |
                                 std::uint64_t{static_cast<unsigned char>(kDigitPairs[pair + 1])} << 32;
  store8(p, exponent);
}

char* writeFloating(char* p, double v, int sig, const Form& form) {
  if (std::isnan(v)) {
    return writeText(p, "NaN");
  }
  if (std::isinf(v)) {
    return writeText(p, v < 0 ? "-Infinity" : "Infinity");
  }
  return writeDecimal(p, reduce(v, sig), form, sig);
}

// Writes a non-text argument; the form fits it. fast: by a fast route where one applies.
std::size_t writeValue(char* out, const FormatArg& arg, const Form& form, bool fast) {
  if (fast) {
    FastNumber f;
    if (prepareFast(arg, form, f)) {
      writeFast(out, f);
      return static_cast<std::size_t>(f.length);
    }
  }
  char* p = out;
  switch (arg.kind()) {
    case FormatArg::Kind::Signed: {
      const std::int64_t v = arg.asSigned();
      const std::uint64_t magnitude =
          v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      if (form.style == Style::Hex) {
        const bool fits32 = v >= std::numeric_limits<std::int32_t>::min();
        const std::uint64_t bits = v >= 0   ? static_cast<std::uint64_t>(v)
                                   : fits32 ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(v))
                                            : static_cast<std::uint64_t>(v);
        p = writeHex(p, bits, form);
      } else {
        p = writeDecimal(p, fromInteger(magnitude, v < 0), form, std::numeric_limits<int>::max());
      }
      break;
    }
    case FormatArg::Kind::Unsigned:
      if (form.style == Style::Hex) {
        p = writeHex(p, arg.asUnsigned(), form);
      } else {
        p = writeDecimal(p, fromInteger(arg.asUnsigned(), false), form, std::numeric_limits<int>::max());
      }
      break;
    case FormatArg::Kind::Float:
      p = writeFloating(p, static_cast<double>(arg.asFloat()), kFloatDigits, form);
      break;
    case FormatArg::Kind::Double:
      p = writeFloating(p, arg.asDouble(), kDoubleDigits, form);
      break;
    case FormatArg::Kind::Text:
      break;
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t formatValueBy(char* out, const FormatArg& arg, std::string_view form, bool fast) {
  Form parsed;
  if (!detail::parseForm(form, parsed) || !fits(arg, parsed)) {
    return 0;
  }
  if (arg.kind() == FormatArg::Kind::Text) {
    const std::string_view s = arg.asText().substr(0, kMaxNumberChars);
    std::memcpy(out, s.data(), s.size());
    return s.size();
  }
  return writeValue(out, arg, parsed, fast);
}

using detail::kShortField;  // fields up to this wide are padded by one fixed-size fill

}  // namespace

std::size_t formatValue(char* out, const FormatArg& arg, std::string_view form) {
  return formatValueBy(out, arg, form, true);
}

std::size_t formatValueGeneral(char* out, const FormatArg& arg, std::string_view form) {
  return formatValueBy(out, arg, form, false);
}

void LineBuffer::append(std::string_view s) {
  const std::size_t room = kCapacity - size_;
  const std::size_t n = std::min(room, s.size());
  if (n > 0) {
    std::memcpy(data_.data() + size_, s.data(), n);
    size_ += n;
  }
  if (n < s.size()) {
    overflowed_ = true;
  }
}

void LineBuffer::append(char c) {
  if (size_ < kCapacity) {
    data_[size_++] = c;
  } else {
    overflowed_ = true;
  }
}

void LineBuffer::appendPadded(std::string_view text, std::size_t width) {
  if (width > text.size()) {
    const std::size_t pad = std::min(width - text.size(), kCapacity - size_);
    std::memset(data_.data() + size_, ' ', pad);
    size_ += pad;
    if (pad < width - text.size()) {
      overflowed_ = true;
    }
  }
  append(text);
}

namespace {

// A field by a fast route at out, with the room already checked: the end of the field, or
// nullptr (nothing written) when no fast route takes the argument.
[[gnu::always_inline]] inline char* writeFastField(char* out, const FormatArg& arg, const Form& form,
                                                   std::size_t width) {
  FastNumber f;
  if (!prepareFast(arg, form, f)) {
    return nullptr;
  }
  // Written in place behind its padding; the fill and the digit words may reach past the
  // end of the field, into free space.
  for (std::size_t i = 0; i < kShortField; i += 8) {
    store8(out + i, 0x2020202020202020);  // spaces
  }
  const auto length = static_cast<std::size_t>(f.length);
  const std::size_t pad = width > length ? width - length : 0;
  writeFast(out + pad, f);
  return out + pad + length;
}

}  // namespace

// Room writeFastField needs for one field: the fill, the longest fast number, the slack.
static_assert(detail::kFastFieldRoom == kShortField + kFastMaxChars + kFastSlack);

[[gnu::always_inline]] inline void LineBuffer::appendField(const FormatArg& arg, const Form& form, std::size_t width) {
  if (width <= kShortField && kCapacity - size_ >= detail::kFastFieldRoom) {
    if (char* const end = writeFastField(data_.data() + size_, arg, form, width)) {
      size_ = static_cast<std::size_t>(end - data_.data());
      return;
    }
  }
  if (arg.kind() == FormatArg::Kind::Text) {
    appendPadded(arg.asText(), width);
    return;
  }
  std::array<char, kMaxNumberChars> buf;
  appendPadded({buf.data(), writeValue(buf.data(), arg, form, true)}, width);
}

void LineBuffer::formatList(std::string_view fmt, const FormatArg* args, std::size_t count) {
  while (!fmt.empty()) {
    const std::size_t brace = fmt.find('{');
    if (brace == std::string_view::npos) {
      append(fmt);
      return;
    }
    append(fmt.substr(0, brace));
    fmt.remove_prefix(brace);

    detail::Placeholder ph;
    Form form;
    if (!detail::parsePlaceholder(fmt, ph) || ph.index >= count || !detail::parseForm(ph.form, form) ||
        !fits(args[ph.index], form)) {
      // Not a placeholder: the brace is literal and the rest is read on as text.
      append('{');
      fmt.remove_prefix(1);
      continue;
    }
    fmt.remove_prefix(ph.length);
    appendField(args[ph.index], form, ph.width);
  }
}

void LineBuffer::formatList(const Format& fmt, const FormatArg* args, std::size_t count) {
  if (!fmt.parsed()) {
    formatList(fmt.text(), args, count);
    return;
  }
  if (kCapacity - size_ < fmt.fastRoom()) {
    formatChecked(fmt, 0, 0, args, count);
    return;
  }
  // Room for the whole part whatever its numbers: literals and fast fields go in unchecked,
  // until a field needs the general route (or is written as text), which may take more
  // than its share; the rest is then checked. The fields lie in order inside the text.
  const char* const text = fmt.text().data();
  char* out = data_.data() + size_;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < fmt.fieldCount(); ++i) {
    const detail::Field& field = fmt.fields()[i];
    const std::size_t literal = field.start - pos;
    if (field.index >= count || !fits(args[field.index], field.form)) {
      size_ = static_cast<std::size_t>(out - data_.data());
      formatChecked(fmt, i, pos, args, count);
      return;
    }
    char* const start = out + literal;
    char* const end = writeFastField(start, args[field.index], field.form, field.width);
    if (end == nullptr) {
      size_ = static_cast<std::size_t>(out - data_.data());
      formatChecked(fmt, i, pos, args, count);
      return;
    }
    // The literal before the field, mostly one comma: stored once the field is known to
    // take a fast route, so a field handed to the checked loop starts from its literal.
    if (literal == 1) {
      *out = text[pos];
    } else if (literal > 0) {
      std::memcpy(out, text + pos, literal);
    }
    out = end;
    pos = field.start + field.length;
  }
  size_ = static_cast<std::size_t>(out - data_.data());
  appendLiteral({text + pos, fmt.text().size() - pos});
}

void LineBuffer::formatChecked(const Format& fmt, std::size_t first, std::size_t pos, const FormatArg* args,
                               std::size_t count) {
  const char* const text = fmt.text().data();
  for (std::size_t i = first; i < fmt.fieldCount(); ++i) {
    const detail::Field& field = fmt.fields()[i];
    appendLiteral({text + pos, field.start - pos});
    pos = field.start + field.length;
    if (field.index >= count || !fits(args[field.index], field.form)) {
      append({text + field.start, field.length});  // literal, as at run time
      continue;
    }
    appendField(args[field.index], field.form, field.width);
  }
  appendLiteral({text + pos, fmt.text().size() - pos});
}

}  // namespace pelto::text
