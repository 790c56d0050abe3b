#pragma once
// Locale-independent number text for every output file.
//
// Placeholders understood by LineBuffer::format:
//   {n}      argument n written plainly (integers in decimal, text as is)
//   {n:00}   at least two digits, zero-padded
//   {n:Fd}   fixed point with d decimals
//   {n:Ed}   scientific: one digit, point, d decimals, 'E', sign, >= 3 exponent digits
//   {n:X}    upper-case hexadecimal
//   {n,w...} any of the above right-aligned in at least w characters (never cut)
// Every other character is literal.
//
// Floating values are first reduced to their nearest decimal of 15 significant
// digits (7 for float), then that decimal is rounded half away from zero to the
// digits shown. A result that rounds to zero carries no minus sign. NaN prints
// "NaN", infinities "Infinity" and "-Infinity". Integers are never reduced: they
// keep all their digits, and a fixed-point format appends zero decimals.
//
// Arguments are stored by kind only, not by width, so {n:X} of a negative signed
// value writes its 32-bit two's complement (-5 -> FFFFFFFB); below the 32-bit range
// the 64-bit one. Text arguments are written as is whatever the form.
//
// F and E take up to 80 decimals (F alone means F2, E alone E6); 00.., 0.. and X take
// up to 80 minimum digits (X3 -> at least three hex digits); f is F, and e and x give
// lower-case letters.
//
// A placeholder that is malformed, names a missing argument, has an unknown form or
// a form that does not fit its argument (hex of a floating value) is written
// literally: its '{' is copied and the text after it read on, so braces are never
// escaped ("{{0}}" writes '{', argument 0, '}').

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace pelto::text {

// One formatting argument; a tagged value, cheap to copy, never owns memory.
class FormatArg {
public:
  enum class Kind : std::uint8_t { Signed, Unsigned, Float, Double, Text };

  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> &&
             !std::is_same_v<T, bool>)
  constexpr FormatArg(T v) : kind_(Kind::Signed), i_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, char> &&
             !std::is_same_v<T, bool>)
  constexpr FormatArg(T v) : kind_(Kind::Unsigned), u_(v) {}
  constexpr FormatArg(float v) : kind_(Kind::Float), f_(v) {}
  constexpr FormatArg(double v) : kind_(Kind::Double), d_(v) {}
  constexpr FormatArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
  constexpr FormatArg(const char* v) : kind_(Kind::Text), s_(v) {}

  constexpr Kind kind() const { return kind_; }
  constexpr std::int64_t asSigned() const { return i_; }
  constexpr std::uint64_t asUnsigned() const { return u_; }
  constexpr float asFloat() const { return f_; }
  constexpr double asDouble() const { return d_; }
  constexpr std::string_view asText() const { return s_; }

private:
  Kind kind_;
  union {
    std::int64_t i_;
    std::uint64_t u_;
    float f_;
    double d_;
  };
  std::string_view s_{};
};

// Longest text one number can produce (a huge double at F with many decimals).
inline constexpr std::size_t kMaxNumberChars = 400;

// True when form (the part after ':', empty for plain) is one of the forms above
// and fits the argument's kind.
bool formApplies(const FormatArg& arg, std::string_view form);

// Formats one argument by a placeholder's form (the part after ':' without the braces,
// empty for plain) into out, which must hold kMaxNumberChars. Returns characters written:
// 0 when the form does not apply; text longer than kMaxNumberChars is cut there.
// Padding to a width is the caller's job (LineBuffer::format does it).
std::size_t formatValue(char* out, const FormatArg& arg, std::string_view form);

// A line of output under construction in a fixed buffer: no allocation per number.
class LineBuffer {
public:
  static constexpr std::size_t kCapacity = 16384;

  void clear() { size_ = 0; overflowed_ = false; }
  std::string_view view() const { return {data_.data(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // True when text was dropped because the capacity was reached.
  bool overflowed() const { return overflowed_; }

  void append(std::string_view s);
  void append(char c);
  void appendLineEnd() { append(std::string_view("\r\n", 2)); }

  template <class... Args>
  void format(std::string_view fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    formatList(fmt, list.data(), list.size());
  }
  void formatList(std::string_view fmt, const FormatArg* args, std::size_t count);

private:
  std::array<char, kCapacity> data_{};
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace pelto::text
