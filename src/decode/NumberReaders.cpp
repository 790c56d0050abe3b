/*
 * Turns the digits of a text field into numbers, byte by byte and without allocating. The decimal
 * and whole-number readers advance the caller's position past the ending character, so consecutive
 * calls walk through consecutive fields. The hexadecimal reader only looks at two characters.
 */
#include "decode/NumberReaders.h"

#include <algorithm>

namespace pelto {

namespace {
// A negative length becomes 0, so nothing is read.
int readerEnd(int bufferLength) { return std::clamp(bufferLength, 0, kMaxReaderBuffer); }
}  // namespace

double strToDouble(const std::uint8_t* buffer, int bufferLength, int& position) {
  const int end = readerEnd(bufferLength);
  double v = 0.0;
  double s = 1.0;
  double m = 10.0;
  while (position >= 0 && position < end) {
    const std::uint8_t c = buffer[position++];
    if (c == '-') continue;
    if (c == '.') {
      s = 0.1;
      m = 1.0;
      continue;
    }
    if (c < '0' || c > '9') break;
    // "12.5" gives 1, then 2 + 10 * 1 = 12, then 5 * 0.1 + 1 * 12 = 12.5; s also tells whether the
    // point has been passed.
    v = (c - '0') * s + m * v;
    if (s != 1.0) s /= 10.0;
  }
  return v;
}

std::int32_t strToNum(const std::uint8_t* buffer, int bufferLength, int& position) {
  const int end = readerEnd(bufferLength);
  std::uint32_t n = 0;  // wraps like the 32-bit field it models, without signed overflow
  while (position >= 0 && position < end) {
    const std::uint8_t c = buffer[position++];
    if (c == '-') continue;
    if (c < '0' || c > '9') break;
    n = n * 10u + static_cast<std::uint32_t>(c - '0');
  }
  return static_cast<std::int32_t>(n);
}

std::int32_t strToHex(const std::uint8_t* buffer, int bufferLength, const int& position) {
  const int end = readerEnd(bufferLength);
  std::int32_t n = 0;
  for (int i = position; i < position + 2; ++i) {
    // A place outside the buffer counts as digit 0: "4F" gives 79, a lone "4" at the end 64.
    const std::uint8_t c = (i >= 0 && i < end) ? buffer[i] : 0;
    if (c == '-') continue;
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    n = n * 16 + digit;
  }
  return n;
}

}  // namespace pelto
