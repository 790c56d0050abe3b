// NMEA sentence text with locale-independent number formatting.

#include "recording/Nmea.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pelto::sim {

namespace {

// Turns a GPS fix into the text of a GGA sentence in three steps: the fix is formatted into field
// texts, the fields are joined with commas, and the result is framed with "$", checksum and line
// end. A caller can also enter at the second or third step with its own texts. Each fractional
// number is scaled to a whole number and rounded once, then split into digits, so a carry passes
// correctly across the decimal point. The callers clamp the decimals to at most 9, which keeps the
// powers of ten well inside 64 bits.
std::uint64_t pow10(int n) {
  std::uint64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Decimal digits of v, left-padded with zeros to width.
std::string digits(std::uint64_t v, int width) {
  std::string s = std::to_string(v);
  // Pads but never cuts: a number wider than width is written in full.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

// A scaled whole number written with a point before its last `decimals` digits.
std::string withPoint(std::uint64_t scaled, int decimals, int intWidth) {
  const std::uint64_t unit = pow10(decimals);
  std::string s = digits(scaled / unit, intWidth);
  // The fraction needs its leading zeros: 1205 with 2 decimals is 12 and 5, and must read "12.05".
  if (decimals > 0) s += '.' + digits(scaled % unit, decimals);
  return s;
}

char hexDigit(unsigned v, bool lower) {
  constexpr std::string_view upper = "0123456789ABCDEF";
  constexpr std::string_view lowerDigits = "0123456789abcdef";
  // The mask lets callers pass a whole byte to get its low digit.
  return (lower ? lowerDigits : upper)[v & 0xFu];
}

}  // namespace

std::uint8_t nmeaChecksum(std::string_view body) {
  std::uint8_t x = 0;
  for (const char c : body) x = static_cast<std::uint8_t>(x ^ static_cast<std::uint8_t>(c));
  return x;
}

std::string nmeaSentence(std::string_view body, const SentenceOptions& options) {
  std::string s = "$";
  s += body;
  if (options.checksum != NmeaChecksum::Omitted) {
    std::uint8_t sum = nmeaChecksum(body);
    // XOR with a non-zero constant cannot give the same value back, and 0x5A changes both
    // hexadecimal digits.
    if (options.checksum == NmeaChecksum::Wrong) sum = static_cast<std::uint8_t>(sum ^ 0x5Au);
    const bool lower = options.checksum == NmeaChecksum::LowerCase;
    s += '*';
    s += hexDigit(sum >> 4u, lower);
    s += hexDigit(sum, lower);
  }
  if (options.lineEnd) s += "\r\n";
  return s;
}

std::string ggaSentence(const GgaFields& f, const SentenceOptions& options) {
  std::string body = f.talker + "GGA";
  // The order of this list is the field order of the sentence. An empty text still gets its comma,
  // so later fields keep their position.
  for (const std::string* field : {&f.time, &f.latitude, &f.ns, &f.longitude, &f.ew, &f.quality, &f.satellites, &f.hdop,
                                   &f.altitude, &f.altitudeUnit, &f.geoid, &f.geoidUnit, &f.dgpsAge, &f.dgpsStation}) {
    body += ',';
    body += *field;
  }
  return nmeaSentence(body, options);
}

std::string formatFixed(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 9);
  const double scaled = std::round(std::fabs(value) * static_cast<double>(pow10(decimals)));
  const auto whole = static_cast<std::uint64_t>(scaled);
  std::string s = withPoint(whole, decimals, 1);
  // A value that rounds to zero loses its sign: -0.04 with 1 decimal gives "0.0", not "-0.0".
  if (value < 0.0 && whole != 0) s.insert(0, 1, '-');
  return s;
}

std::string formatDegreesMinutes(double degrees, int degreeDigits, int minuteDecimals) {
  minuteDecimals = std::clamp(minuteDecimals, 0, 6);
  const std::uint64_t unit = pow10(minuteDecimals);
  // Round once in minute units so 59.99999' carries into the degrees.
  const auto total = static_cast<std::uint64_t>(std::llround(std::fabs(degrees) * 60.0 * static_cast<double>(unit)));
  const std::uint64_t perDegree = 60 * unit;
  // For 12.5 degrees with 4 decimals, total is 7500000 and perDegree 600000, which gives "12" and
  // "30.0000". The sign is dropped here; ggaFields puts it in the hemisphere letter.
  return digits(total / perDegree, degreeDigits) + withPoint(total % perDegree, minuteDecimals, 2);
}

GgaFields ggaFields(const GgaFix& fix) {
  const int timeDecimals = std::clamp(fix.timeDecimals, 0, 3);
  const std::uint64_t unit = pow10(timeDecimals);
  const std::uint64_t dayUnits = 86400 * unit;
  // Rounding comes before the modulo, so 86399.999 s with 2 decimals becomes 8640000 units and
  // wraps to 000000.00 instead of showing hour 24.
  const auto t =
      static_cast<std::uint64_t>(std::llround(std::fabs(fix.utcSeconds) * static_cast<double>(unit))) % dayUnits;
  const std::uint64_t secs = t / unit;
  // Packs the clock into decimal digits: 3661 s gives 10101, and the width of 6 used below
  // restores the leading zero as "010101".
  const std::uint64_t hhmmss = (secs / 3600) * 10000 + (secs / 60 % 60) * 100 + secs % 60;

  GgaFields f;
  f.talker = fix.talker;
  f.time = withPoint(hhmmss * unit + t % unit, timeDecimals, 6);
  f.latitude = formatDegreesMinutes(fix.latitude, 2, fix.minuteDecimals);
  f.ns = fix.latitude < 0.0 ? "S" : "N";
  f.longitude = formatDegreesMinutes(fix.longitude, 3, fix.minuteDecimals);
  f.ew = fix.longitude < 0.0 ? "W" : "E";
  f.quality = std::to_string(fix.quality);
  // A negative count is raised to 0 first, since the unsigned cast would make it a huge number.
  f.satellites = digits(static_cast<std::uint64_t>(std::max(fix.satellites, 0)), 2);
  f.hdop = formatFixed(fix.hdop, 1);
  f.altitude = formatFixed(fix.altitude, 1);
  f.geoid = formatFixed(fix.geoid, 1);
  f.dgpsAge = fix.dgpsAge;
  f.dgpsStation = fix.dgpsStation;
  return f;
}

std::string ggaSentence(const GgaFix& fix, const SentenceOptions& options) {
  return ggaSentence(ggaFields(fix), options);
}

}  // namespace pelto::sim
