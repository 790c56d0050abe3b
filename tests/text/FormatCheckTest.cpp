// Format texts checked at compile time: the argument kinds they are checked against, the
// fault found in each, and pre-parsed formats checked on request. The texts that must not
// build are in compile-fail/, built by their own tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/NumberText.h"

namespace pelto::text {
namespace {

using detail::FormatFault;
using Kind = FormatArg::Kind;

// The check must see each argument type as FormatArg stores it.
template <class T>
constexpr bool checkedAsStored(const T& v) {
  return detail::argKind<T>() == FormatArg(v).kind();
}
constexpr const char* kPointer = "text";
static_assert(checkedAsStored(static_cast<signed char>(-1)) && checkedAsStored(std::int16_t{-1}) &&
              checkedAsStored(-1) && checkedAsStored(-1L) && checkedAsStored(-1LL));
static_assert(checkedAsStored(std::uint8_t{1}) && checkedAsStored(std::uint16_t{1}) && checkedAsStored(1U) &&
              checkedAsStored(1UL) && checkedAsStored(std::size_t{1}));
static_assert(checkedAsStored(1.5f) && checkedAsStored(1.5));
static_assert(checkedAsStored("text") && checkedAsStored(kPointer) && checkedAsStored(std::string_view("text")));

TEST(FormatCheckTest, FindsTheFaultOfEveryPlaceholderWrittenLiterally) {
  struct Case {
    std::string_view text;
    std::vector<Kind> kinds;
    FormatFault want;
  };
  const Case cases[] = {
      {"{0,13:F1}, {1,12:F4},", {Kind::Double, Kind::Float}, FormatFault::None},
      {"no placeholders } here", {}, FormatFault::None},
      {"{1}-{0}", {Kind::Text, Kind::Signed, Kind::Double}, FormatFault::None},  // unused ones are fine
      {"{00}{0,0:00}", {Kind::Float}, FormatFault::None},
      {"{0:X}{0:x4}", {Kind::Unsigned}, FormatFault::None},
      {"{0:X}", {Kind::Signed}, FormatFault::None},
      {"{0:X}", {Kind::Text}, FormatFault::None},  // text is written as is
      {"{0:X}", {Kind::Double}, FormatFault::FormDoesNotFit},
      {"{0:x2}", {Kind::Float}, FormatFault::FormDoesNotFit},
      {"{0}{1,2:X}", {Kind::Signed, Kind::Double}, FormatFault::FormDoesNotFit},
      {"{0}", {}, FormatFault::IndexBeyondArguments},
      {"{0}{2:F1}", {Kind::Double, Kind::Double}, FormatFault::IndexBeyondArguments},
      {"{0:Q}", {Kind::Signed}, FormatFault::UnknownForm},
      {"{0:F99}", {Kind::Double}, FormatFault::UnknownForm},
      {"{0:F2x}", {Kind::Double}, FormatFault::UnknownForm},
      {"{0:0.00}", {Kind::Double}, FormatFault::UnknownForm},
      {"{0}{1:}", {Kind::Double, Kind::Double}, FormatFault::None},  // empty form is plain
      {"{", {Kind::Signed}, FormatFault::MalformedPlaceholder},
      {"{0", {Kind::Signed}, FormatFault::MalformedPlaceholder},
      {"{x}", {Kind::Signed}, FormatFault::MalformedPlaceholder},
      {"{0,}", {Kind::Signed}, FormatFault::MalformedPlaceholder},
      {"{0, 5}", {Kind::Signed}, FormatFault::MalformedPlaceholder},
      {"{1234567}", {Kind::Signed}, FormatFault::MalformedPlaceholder},
      {"{0:F2{0}", {Kind::Signed}, FormatFault::MalformedPlaceholder},
      {"{{0}}", {Kind::Signed}, FormatFault::MalformedPlaceholder},  // braces are not escaped
      {"{0}, {", {Kind::Signed}, FormatFault::MalformedPlaceholder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(detail::findFault(c.text, c.kinds.data(), c.kinds.size())), static_cast<int>(c.want))
        << c.text;
  }
}

TEST(FormatCheckTest, PreParsedFormatsAreCheckedOnRequest) {
  constexpr Format kPair(",{0,15:E5},{1,15:E5}");
  static_assert(kPair.accepts<float, float>() && kPair.accepts<double, std::int32_t, std::string_view>());
  static_assert(!kPair.accepts<float>() && !kPair.accepts<>());
  constexpr Format kHex("{0,2:X} ");
  static_assert(kHex.accepts<std::uint8_t>() && kHex.accepts<const char*>() && !kHex.accepts<double>());
  // A brace that is no placeholder passes at run time, but not the check.
  static_assert(!Format("{x}{0}").accepts<int>() && !Format("{0:Q}").accepts<int>());

  // A text with more placeholders than a Format holds is checked all the same.
  std::string many;
  for (std::size_t i = 0; i < Format::kMaxFields; ++i) {
    many += "{0},";
  }
  many += "{1:X}";
  const Format overfull(many);
  EXPECT_FALSE(overfull.parsed());
  EXPECT_TRUE((overfull.accepts<double, int>()));
  EXPECT_FALSE((overfull.accepts<double, double>()));
  EXPECT_FALSE(overfull.accepts<double>());
}

}  // namespace
}  // namespace pelto::text
