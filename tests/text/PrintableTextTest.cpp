// A name from outside as output text: valid UTF-8 without control characters.

#include <gtest/gtest.h>

#include <string>

#include "text/PrintableText.h"

namespace pelto::text {
namespace {

TEST(PrintableText, ControlsBecomeQuestionMarksAndOtherBytesLatin1) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"survey.vnb", "survey.vnb"},
      {"s\xC3\xA9ries \xE2\x82\xAC \xF0\x9F\x8C\x8D.vnb", "s\xC3\xA9ries \xE2\x82\xAC \xF0\x9F\x8C\x8D.vnb"},
      {"a\nline2,9,9,9.vnb", "a?line2,9,9,9.vnb"},
      {std::string("nul\0tab\tcr\rdel\x7F", 15), "nul?tab?cr?del?"},
      {"c1 \xC2\x85 \xC2\x9F \xC2\xA0", "c1 ? ? \xC2\xA0"},
      // Not UTF-8: every byte is its ISO 8859-1 character, whose C1 range is control too.
      {"caf\xE9.vnb", "caf\xC3\xA9.vnb"},
      {"\x85\xFF", "?\xC3\xBF"},
      {"overlong \xC0\xAF", "overlong \xC3\x80\xC2\xAF"},
      {"surrogate \xED\xA0\x80", "surrogate \xC3\xAD\xC2\xA0?"},
      {"cut \xE2\x82", "cut \xC3\xA2?"},
  };
  for (const auto& c : cases) EXPECT_EQ(printableText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelto::text
