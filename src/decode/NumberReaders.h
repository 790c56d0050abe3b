#pragma once
// Readers for the comma-separated fields of a GPS sentence. They never fail: a character
// that is not part of a number ends the field. The buffer is at most 256 characters.

#include <cstddef>
#include <cstdint>

namespace pelto {

inline constexpr int kMaxReaderBuffer = 256;

// Decimal number; '-' is skipped (never negative). Moves position past the ending character.
double strToDouble(const std::uint8_t* buffer, int bufferLength, int& position);
// Whole number; '-' is skipped. Moves position past the ending character.
std::int32_t strToNum(const std::uint8_t* buffer, int bufferLength, int& position);
// Two hexadecimal characters (upper case only); position is not moved.
std::int32_t strToHex(const std::uint8_t* buffer, int bufferLength, const int& position);

}  // namespace pelto
