#include "text/NumberText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace pelto::text {
namespace {

// Keeps every result inside kMaxNumberChars: the largest double has 309 integer digits.
constexpr int kMaxFormDigits = 80;
static_assert(1 + 309 + 1 + kMaxFormDigits <= static_cast<int>(kMaxNumberChars));

constexpr int kDoubleDigits = 15;
constexpr int kFloatDigits = 7;

enum class Style : std::uint8_t { Plain, Zeros, Fixed, Scientific, Hex };

struct Form {
  Style style = Style::Plain;
  int digits = 0;  // decimals for Fixed/Scientific, minimum digits for Zeros/Hex
  bool lower = false;
};

bool parseForm(std::string_view s, Form& form) {
  form = Form{};
  if (s.empty()) {
    return true;
  }
  const char c = s.front();
  if (c == '0') {
    if (s.size() > static_cast<std::size_t>(kMaxFormDigits) ||
        s.find_first_not_of('0') != std::string_view::npos) {
      return false;
    }
    form.style = Style::Zeros;
    form.digits = static_cast<int>(s.size());
    return true;
  }
  switch (c) {
    case 'F':
    case 'f':
      form.style = Style::Fixed;
      form.digits = 2;
      break;
    case 'E':
    case 'e':
      form.style = Style::Scientific;
      form.digits = 6;
      form.lower = c == 'e';
      break;
    case 'X':
    case 'x':
      form.style = Style::Hex;
      form.digits = 1;
      form.lower = c == 'x';
      break;
    default:
      return false;
  }
  const std::string_view n = s.substr(1);
  if (n.empty()) {
    return true;
  }
  if (n.size() > 2) {
    return false;
  }
  int value = 0;
  for (const char d : n) {
    if (d < '0' || d > '9') {
      return false;
    }
    value = value * 10 + (d - '0');
  }
  if (value > kMaxFormDigits) {
    return false;
  }
  form.digits = form.style == Style::Hex ? std::max(value, 1) : value;
  return true;
}

bool isFloating(const FormatArg& arg) {
  return arg.kind() == FormatArg::Kind::Float || arg.kind() == FormatArg::Kind::Double;
}

bool fits(const FormatArg& arg, const Form& form) {
  return !(form.style == Style::Hex && isFloating(arg));
}

// A decimal with a few significant digits: value = 0.d0d1d2... * 10^(exp + 1).
struct Decimal {
  std::array<char, 32> digits{};  // ASCII, most significant first
  int count = 0;                  // significant digits held; 0 is the value zero
  int exp = 0;                    // power of ten of digits[0]
  bool negative = false;
};

__extension__ typedef unsigned __int128 Wide;

constexpr int kMaxPow5 = 27;  // 5^27 < 2^63, and 2^53 * 5^27 < 2^116

constexpr std::array<std::uint64_t, kMaxPow5 + 1> kPow5 = [] {
  std::array<std::uint64_t, kMaxPow5 + 1> t{};
  t[0] = 1;
  for (std::size_t i = 1; i < t.size(); ++i) {
    t[i] = t[i - 1] * 5;
  }
  return t;
}();

constexpr std::array<std::uint64_t, kDoubleDigits + 1> kPow10 = [] {
  std::array<std::uint64_t, kDoubleDigits + 1> t{};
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
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a,
                                 std::chars_format::scientific, sig - 1);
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

Decimal fromSigned(std::int64_t v) {
  const std::uint64_t magnitude =
      v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return fromInteger(magnitude, v < 0);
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

char* writeFloating(char* p, double v, int sig, const Form& form) {
  if (std::isnan(v)) {
    return writeText(p, "NaN");
  }
  if (std::isinf(v)) {
    return writeText(p, v < 0 ? "-Infinity" : "Infinity");
  }
  return writeDecimal(p, reduce(v, sig), form, sig);
}

// Writes a non-text argument; the form fits it.
std::size_t writeValue(char* out, const FormatArg& arg, const Form& form) {
  char* p = out;
  switch (arg.kind()) {
    case FormatArg::Kind::Signed: {
      const std::int64_t v = arg.asSigned();
      if (form.style == Style::Hex) {
        const bool fits32 = v >= std::numeric_limits<std::int32_t>::min();
        const std::uint64_t bits =
            v >= 0   ? static_cast<std::uint64_t>(v)
            : fits32 ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(v))
                     : static_cast<std::uint64_t>(v);
        p = writeHex(p, bits, form);
      } else {
        p = writeDecimal(p, fromSigned(v), form, std::numeric_limits<int>::max());
      }
      break;
    }
    case FormatArg::Kind::Unsigned:
      if (form.style == Style::Hex) {
        p = writeHex(p, arg.asUnsigned(), form);
      } else {
        p = writeDecimal(p, fromInteger(arg.asUnsigned(), false), form,
                         std::numeric_limits<int>::max());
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

struct Placeholder {
  std::size_t index = 0;
  std::size_t width = 0;
  std::string_view form;
  std::size_t length = 0;  // characters from '{' to '}' inclusive
};

// Reads "{index[,width][:form]}" at the start of s (s[0] is '{').
bool parsePlaceholder(std::string_view s, Placeholder& ph) {
  std::size_t i = 1;
  const auto number = [&](std::size_t maxDigits, std::size_t& value) {
    const std::size_t start = i;
    value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < maxDigits) {
      value = value * 10 + static_cast<std::size_t>(s[i] - '0');
      ++i;
    }
    return i > start && (i >= s.size() || s[i] < '0' || s[i] > '9');
  };
  if (!number(6, ph.index)) {
    return false;
  }
  ph.width = 0;
  if (i < s.size() && s[i] == ',') {
    ++i;
    if (!number(5, ph.width)) {
      return false;
    }
  }
  ph.form = {};
  if (i < s.size() && s[i] == ':') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != '}' && s[i] != '{') {
      ++i;
    }
    ph.form = s.substr(start, i - start);
  }
  if (i >= s.size() || s[i] != '}') {
    return false;
  }
  ph.length = i + 1;
  return true;
}

}  // namespace

bool formApplies(const FormatArg& arg, std::string_view form) {
  Form parsed;
  return parseForm(form, parsed) && fits(arg, parsed);
}

std::size_t formatValue(char* out, const FormatArg& arg, std::string_view form) {
  Form parsed;
  if (!parseForm(form, parsed) || !fits(arg, parsed)) {
    return 0;
  }
  if (arg.kind() == FormatArg::Kind::Text) {
    const std::string_view s = arg.asText().substr(0, kMaxNumberChars);
    std::memcpy(out, s.data(), s.size());
    return s.size();
  }
  return writeValue(out, arg, parsed);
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

void LineBuffer::formatList(std::string_view fmt, const FormatArg* args, std::size_t count) {
  while (!fmt.empty()) {
    const std::size_t brace = fmt.find('{');
    if (brace == std::string_view::npos) {
      append(fmt);
      return;
    }
    append(fmt.substr(0, brace));
    fmt.remove_prefix(brace);

    Placeholder ph;
    Form form;
    if (!parsePlaceholder(fmt, ph) || ph.index >= count || !parseForm(ph.form, form) ||
        !fits(args[ph.index], form)) {
      // Not a placeholder: the brace is literal and the rest is read on as text.
      append('{');
      fmt.remove_prefix(1);
      continue;
    }
    fmt.remove_prefix(ph.length);

    const FormatArg& arg = args[ph.index];
    std::array<char, kMaxNumberChars> buf;
    std::string_view text;
    if (arg.kind() == FormatArg::Kind::Text) {
      text = arg.asText();
    } else {
      text = {buf.data(), writeValue(buf.data(), arg, form)};
    }
    if (ph.width > text.size()) {
      const std::size_t pad = std::min(ph.width - text.size(), kCapacity - size_);
      std::memset(data_.data() + size_, ' ', pad);
      size_ += pad;
      if (pad < ph.width - text.size()) {
        overflowed_ = true;
      }
    }
    append(text);
  }
}

}  // namespace pelto::text
