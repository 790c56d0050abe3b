/*
 * Encoding is settled for the whole text before any character is replaced: one malformed sequence
 * makes every byte count as Latin-1. The replacing pass then runs over the UTF-8 form of either
 * branch, so it has one set of byte patterns to look for.
 */
#include "text/PrintableText.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "text/Latin1.h"

namespace pelto::text {
namespace {

// Length of the well-formed UTF-8 sequence at s[i] (no overlong form, no surrogate, at most
// U+10FFFF), 0 when there is none.
std::size_t sequenceAt(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would give a
    // surrogate, as in ED A0 80.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, since a text may end inside a sequence.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string printableText(std::string_view text) {
  std::string utf8;
  if (isUtf8(text)) {
    utf8 = std::string(text);
  } else {
    struct Out {
      std::string& s;
      void append(char c) { s.push_back(c); }
    } out{utf8};
    appendLatin1(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  std::string result;
  result.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      result.push_back('?');
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<std::uint8_t>(utf8[i + 1]) <= 0x9F) {
      result.push_back('?');  // U+0080-U+009F
      ++i;
    } else {
      result.push_back(utf8[i]);
    }
  }
  return result;
}

}  // namespace pelto::text
