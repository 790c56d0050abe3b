#pragma once
// Bytes from the instrument are characters of the same code (ISO 8859-1); every output file is
// UTF-8, so a byte above 127 becomes two.

#include <cstdint>
#include <span>
#include <string>

namespace pelto::text {

// Appends each byte as its character in UTF-8 to out, which has append(char).
template <class Out>
void appendLatin1(Out& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t c : bytes) {
    if (c < 0x80) {
      out.append(static_cast<char>(c));
    } else {
      out.append(static_cast<char>(0xC0 | (c >> 6)));
      out.append(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

}  // namespace pelto::text
