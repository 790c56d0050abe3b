#pragma once
// Locale-independent number text for every output file.
//
// Placeholders understood by LineBuffer::format, in a format text given with the
// arguments or in a text::Format parsed once:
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
// A format literal given with its arguments is checked at compile time against their
// types, and is a build error where a placeholder is malformed, has an unknown form,
// names a missing argument or has a form that does not fit its argument (hex of a
// floating value). Braces are never escaped, so such a literal holds no literal '{':
//   line.format("{0,13:F1},{1:X}", seconds, flags);
// Functions that pass a literal on take it as text::FormatString<Args...>.
//
// A text known only at run time goes in as text::runtime(text), and a text::Format is
// read alike; Format::accepts<Args...>() checks a constant one where wanted. In those
// a placeholder at fault is written literally: its '{' is copied and the text after it
// read on ("{{0}}" writes '{', argument 0, '}').
//   line.format(text::runtime(loaded), value);
//   static_assert(kPair.accepts<float, float>());

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace pelto::text {

namespace detail {

// The integer types taken as numbers; char and bool are not (a character is no number).
template <class T>
concept SignedInteger =
    std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>;
template <class T>
concept UnsignedInteger =
    std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>;

}  // namespace detail

// One formatting argument; a tagged value, cheap to copy (24 bytes), never owns memory.
class FormatArg {
public:
  enum class Kind : std::uint8_t { Signed, Unsigned, Float, Double, Text };

  template <detail::SignedInteger T>
  constexpr FormatArg(T v) : kind_(Kind::Signed), i_(v) {}
  template <detail::UnsignedInteger T>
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
  constexpr std::string_view asText() const { return kind_ == Kind::Text ? s_ : std::string_view(); }

private:
  Kind kind_;
  union {
    std::int64_t i_;
    std::uint64_t u_;
    float f_;
    double d_;
    std::string_view s_;
  };
};

// Longest text one number can produce (a huge double at F with many decimals).
inline constexpr std::size_t kMaxNumberChars = 400;

// Formats one argument by a placeholder's form (the part after ':' without the braces,
// empty for plain) into out, which must hold kMaxNumberChars. Returns characters written:
// 0 when the form does not apply; text longer than kMaxNumberChars is cut there.
// Padding to a width is the caller's job (LineBuffer::format does it).
std::size_t formatValue(char* out, const FormatArg& arg, std::string_view form);

// Placeholder parsing, shared by the run-time and the pre-parsed formats so that both
// read every format text alike.
namespace detail {

// Keeps every result inside kMaxNumberChars: the largest double has 309 integer digits.
inline constexpr int kMaxFormDigits = 80;
static_assert(1 + 309 + 1 + kMaxFormDigits <= static_cast<int>(kMaxNumberChars));

enum class Style : std::uint8_t { Plain, Zeros, Fixed, Scientific, Hex };

// Most decimals the fast floating routes take: 10^19 is the last power of ten in 64 bits.
inline constexpr int kFastMaxDecimals = 19;

struct Form {
  Style style = Style::Plain;
  bool lower = false;
  bool fastFloating = false;  // F or E within kFastMaxDecimals
  int digits = 0;             // decimals for Fixed/Scientific, minimum digits for Zeros/Hex
};

// Reads a form (the part after ':', empty for plain); false when it is none of the above.
constexpr bool parseForm(std::string_view s, Form& form) {
  form = Form{};
  if (s.empty()) {
    return true;
  }
  const char c = s.front();
  if (c == '0') {
    if (s.size() > static_cast<std::size_t>(kMaxFormDigits) || s.find_first_not_of('0') != std::string_view::npos) {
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
    form.fastFloating = form.style != Style::Hex;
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
  form.digits = form.style == Style::Hex ? (value < 1 ? 1 : value) : value;
  form.fastFloating = form.style != Style::Hex && form.digits <= kFastMaxDecimals;
  return true;
}

struct Placeholder {
  std::size_t index = 0;
  std::size_t width = 0;
  std::string_view form;
  std::size_t length = 0;  // characters from '{' to '}' inclusive
};

// Reads "{index[,width][:form]}" at the start of s (s[0] is '{'). A placeholder read
// here holds no other '{', so writing it literally equals reading on after its brace.
constexpr bool parsePlaceholder(std::string_view s, Placeholder& ph) {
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

// False for a form that cannot show an argument of this kind: hex of a floating value.
constexpr bool fits(FormatArg::Kind kind, const Form& form) {
  return !(form.style == Style::Hex && (kind == FormatArg::Kind::Float || kind == FormatArg::Kind::Double));
}

// The kind FormatArg's constructors give an argument of type T; no kind (a build error)
// for a type they do not take.
template <class T>
consteval FormatArg::Kind argKind() {
  using U = std::remove_cvref_t<T>;
  if constexpr (SignedInteger<U>) {
    return FormatArg::Kind::Signed;
  } else if constexpr (UnsignedInteger<U>) {
    return FormatArg::Kind::Unsigned;
  } else if constexpr (std::is_same_v<U, float>) {
    return FormatArg::Kind::Float;
  } else if constexpr (std::is_same_v<U, double>) {
    return FormatArg::Kind::Double;
  } else {
    static_assert(std::is_convertible_v<const U&, std::string_view>, "not a formatting argument");
    return FormatArg::Kind::Text;
  }
}

// What a format text gets wrong for arguments of the given kinds; the first fault found.
enum class FormatFault : std::uint8_t {
  None,
  MalformedPlaceholder,  // a '{' that starts no "{index[,width][:form]}"
  UnknownForm,
  IndexBeyondArguments,
  FormDoesNotFit,  // hex of a floating argument
};

// Reads text as LineBuffer::format does, but finds fault with every placeholder it
// would write literally.
constexpr FormatFault findFault(std::string_view text, const FormatArg::Kind* kinds, std::size_t count) {
  std::size_t pos = 0;
  while ((pos = text.find('{', pos)) != std::string_view::npos) {
    Placeholder ph;
    Form form;
    if (!parsePlaceholder(text.substr(pos), ph)) {
      return FormatFault::MalformedPlaceholder;
    }
    if (!parseForm(ph.form, form)) {
      return FormatFault::UnknownForm;
    }
    if (ph.index >= count) {
      return FormatFault::IndexBeyondArguments;
    }
    if (!fits(kinds[ph.index], form)) {
      return FormatFault::FormDoesNotFit;
    }
    pos += ph.length;
  }
  return FormatFault::None;
}

template <class... Args>
constexpr FormatFault findFault(std::string_view text) {
  constexpr std::array<FormatArg::Kind, sizeof...(Args)> kinds{argKind<Args>()...};
  return findFault(text, kinds.data(), kinds.size());
}

// Not constexpr: a checked format text calls the one naming its fault, so the build stops
// there with that name in the message.
inline void formatTextHasAMalformedPlaceholder() {}
inline void formatTextHasAnUnknownForm() {}
inline void formatTextNamesAMissingArgument() {}
inline void formatTextAsksHexOfAFloatingArgument() {}

// Fields up to kShortField wide take a fast route in place, which needs kFastFieldRoom
// characters of room (the padding, the longest fast number and some slack).
inline constexpr std::size_t kShortField = 32;
inline constexpr std::size_t kFastFieldRoom = 142;

// A placeholder of a pre-parsed format: where it stands in the text and what it asks.
struct Field {
  std::uint32_t start = 0;   // offset of its '{'
  std::uint32_t length = 0;  // '{' to '}' inclusive
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  Form form;
};

}  // namespace detail

// True when form (the part after ':', empty for plain) is one of the forms above
// and fits the argument's kind.
constexpr bool formApplies(const FormatArg& arg, std::string_view form) {
  detail::Form parsed;
  return detail::parseForm(form, parsed) && detail::fits(arg.kind(), parsed);
}

// A format text parsed once, for lines written many times: LineBuffer::format then
// only checks each placeholder against its argument (missing, or hex of a floating
// value: written literally as in the run-time form). The text is kept by view, so it
// must outlive the Format; a string literal does. A text with more than kMaxFields
// placeholders is simply read at run time, with the same result.
//   constexpr text::Format kPair(",{0,15:E5},{1,15:E5}");
class Format {
public:
  static constexpr std::size_t kMaxFields = 12;

  constexpr explicit Format(std::string_view text) : text_(text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
      parsed_ = false;
      return;
    }
    std::size_t literalChars = text.size();
    bool shortFields = true;
    std::size_t pos = 0;
    while ((pos = text.find('{', pos)) != std::string_view::npos) {
      detail::Placeholder ph;
      detail::Form form;
      if (!detail::parsePlaceholder(text.substr(pos), ph) || !detail::parseForm(ph.form, form)) {
        ++pos;  // a literal brace
        continue;
      }
      if (count_ == kMaxFields) {
        parsed_ = false;
        return;
      }
      fields_[count_++] =
          detail::Field{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(ph.length),
                        static_cast<std::uint32_t>(ph.index), static_cast<std::uint32_t>(ph.width), form};
      literalChars -= ph.length;
      shortFields = shortFields && ph.width <= detail::kShortField;
      pos += ph.length;
    }
    fastRoom_ = shortFields ? literalChars + count_ * detail::kFastFieldRoom : std::numeric_limits<std::size_t>::max();
  }

  constexpr std::string_view text() const { return text_; }
  // False when the text has more placeholders than a Format holds.
  constexpr bool parsed() const { return parsed_; }
  constexpr std::size_t fieldCount() const { return count_; }
  constexpr const detail::Field* fields() const { return fields_.data(); }
  // Room in which the whole text goes in by fast routes without further checks, whatever
  // the numbers; the largest size_t when a field is too wide for that.
  constexpr std::size_t fastRoom() const { return fastRoom_; }
  // True when arguments of these types fill every placeholder and every '{' starts one,
  // so nothing is written literally; for a constant:
  //   static_assert(kPair.accepts<float, float>());
  template <class... Args>
  constexpr bool accepts() const {
    return detail::findFault<Args...>(text_) == detail::FormatFault::None;
  }

private:
  std::string_view text_;
  std::array<detail::Field, kMaxFields> fields_{};
  std::size_t count_ = 0;
  std::size_t fastRoom_ = 0;
  bool parsed_ = true;
};

// A format text checked at compile time against the types of the arguments given with
// it (a build error where it would write a placeholder literally). Taken by
// LineBuffer::format, and by any function that passes a format text on to it:
//   template <class... Args> void note(text::FormatString<Args...> fmt, const Args&... args);
template <class... Args>
class CheckedFormat {
public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval CheckedFormat(const S& text) : text_(text) {
    switch (detail::findFault<Args...>(text_)) {
      case detail::FormatFault::None:
        break;
      case detail::FormatFault::MalformedPlaceholder:
        detail::formatTextHasAMalformedPlaceholder();
        break;
      case detail::FormatFault::UnknownForm:
        detail::formatTextHasAnUnknownForm();
        break;
      case detail::FormatFault::IndexBeyondArguments:
        detail::formatTextNamesAMissingArgument();
        break;
      case detail::FormatFault::FormDoesNotFit:
        detail::formatTextAsksHexOfAFloatingArgument();
        break;
    }
  }

  constexpr std::string_view text() const { return text_; }

private:
  std::string_view text_;
};

// The argument types are taken from the arguments alone, not from the format text.
template <class... Args>
using FormatString = CheckedFormat<std::type_identity_t<Args>...>;

// A format text known only at run time; what it gets wrong is written literally.
struct RuntimeFormat {
  std::string_view text;
};
constexpr RuntimeFormat runtime(std::string_view text) { return {text}; }

// A line of output under construction in a fixed buffer: no allocation per number.
class LineBuffer {
public:
  static constexpr std::size_t kCapacity = 16384;

  void clear() {
    size_ = 0;
    overflowed_ = false;
  }
  std::string_view view() const { return {data_.data(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // True when text was dropped because the capacity was reached.
  bool overflowed() const { return overflowed_; }

  void append(std::string_view s);
  void append(char c);
  void appendLineEnd() { append(std::string_view("\r\n", 2)); }

  template <class... Args>
  void format(FormatString<Args...> fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    formatList(fmt.text(), list.data(), list.size());
  }
  template <class... Args>
  void format(RuntimeFormat fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    formatList(fmt.text, list.data(), list.size());
  }
  template <class... Args>
  void format(const Format& fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    formatList(fmt, list.data(), list.size());
  }
  void formatList(std::string_view fmt, const FormatArg* args, std::size_t count);
  void formatList(const Format& fmt, const FormatArg* args, std::size_t count);

private:
  void appendPadded(std::string_view text, std::size_t width);
  // append for the short literals between placeholders (mostly one comma).
  void appendLiteral(std::string_view s) {
    if (s.size() == 1 && size_ < kCapacity) {
      data_[size_++] = s.front();
    } else if (!s.empty()) {
      append(s);
    }
  }
  // Writes one placeholder's argument, whose form fits it, right-aligned in width.
  void appendField(const FormatArg& arg, const detail::Form& form, std::size_t width);
  // formatList of a pre-parsed format from field `first` on, text read from pos, each
  // part checked against the capacity.
  void formatChecked(const Format& fmt, std::size_t first, std::size_t pos, const FormatArg* args, std::size_t count);

  std::array<char, kCapacity> data_{};
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace pelto::text
