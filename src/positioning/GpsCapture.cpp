// GPS sentence capture: the characters of GPS packets become NMEA sentences; GGA sentences
// with a correct checksum are parsed into the newest fix.

#include <algorithm>
#include <cmath>

#include "decode/EmEngine.h"
#include "decode/InstrumentTime.h"
#include "decode/NumberReaders.h"

namespace pelto {

namespace {

constexpr std::size_t kGpsCountByte = 15;
constexpr std::size_t kGpsTextStart = 16;
// A sentence shorter than this is never tested as GGA.
constexpr std::int32_t kShortestGga = 21;
// Abandoned sentences of this many characters or fewer are not written to the GPS file.
constexpr std::int32_t kShortestAbandoned = 5;

// dddmm.mmmm to decimal degrees.
double toDegrees(double v) {
  const double d = std::floor(v / 100.0);
  return (v - 100.0 * d) / 60.0 + d;
}

bool isGgaCandidate(const SentenceBuffer& b, std::int32_t end) {
  const auto at = [&](std::int32_t i) { return b[static_cast<std::size_t>(i)]; };
  return end >= kShortestGga && at(end - 3) == '*' && at(0) == '$' && at(3) == 'G' && at(4) == 'G' &&
         at(5) == 'A' && at(6) == ',';
}

bool checksumMatches(const SentenceBuffer& b, std::int32_t end) {
  std::uint8_t sum = 0;
  for (std::int32_t i = 1; i <= end - 4; ++i) sum ^= b[static_cast<std::size_t>(i)];
  const int position = end - 2;
  return strToHex(b.data(), end, position) == sum;
}

}  // namespace

void EmEngine::parseGGA(const SentenceBuffer& sentence, std::uint32_t packetTime) {
  const std::uint8_t* b = sentence.data();
  const std::int32_t end = RtbEnd;
  const auto charAt = [&](int i) { return i >= 0 && i < end ? static_cast<char>(b[i]) : '\0'; };
  int position = 7;

  latest.UTCTime = strToDouble(b, end, position);
  latest.mdTime = packetTime;
  const double rawLatitude = strToDouble(b, end, position);
  latest.NSIndicator = charAt(position);
  position += 2;
  const double rawLongitude = strToDouble(b, end, position);
  latest.EWIndicator = charAt(position);
  position += 2;
  latest.FixQuality = static_cast<std::int8_t>(strToNum(b, end, position));
  latest.NumSatellites = static_cast<std::int8_t>(strToNum(b, end, position));
  latest.HDOP = strToDouble(b, end, position);
  // The altitude keeps its sign: surveys below sea level or on a negative geoid height exist.
  const bool belowZero = charAt(position) == '-';
  latest.Altitude = strToDouble(b, end, position);
  if (belowZero) latest.Altitude = -latest.Altitude;

  latest.Latitude = toDegrees(rawLatitude) * (latest.NSIndicator == 'N' ? 1.0 : -1.0);
  latest.Longitude = toDegrees(rawLongitude) * (latest.EWIndicator == 'E' ? 1.0 : -1.0);
}

void EmEngine::writeGpsRow(io::TextSink* txt, std::uint32_t packetTime, const SentenceBuffer& sentence, bool fixRow) {
  if (txt == nullptr) return;
  scratch_.clear();
  scratch_.format("{0,13:F1}, {1,12:F4},", packetTime / 10.0, toTime(packetTime));
  scratch_.append(fixRow ? " " : "    ");
  // Each byte is the character of the same code; the file is UTF-8.
  for (std::int32_t i = 0; i < RtbEnd; ++i) {
    const std::uint8_t c = sentence[static_cast<std::size_t>(i)];
    if (c < 0x80) {
      scratch_.append(static_cast<char>(c));
    } else {
      scratch_.append(static_cast<char>(0xC0 | (c >> 6)));
      scratch_.append(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  scratch_.appendLineEnd();
  txt->write(scratch_.view());
}

void EmEngine::captureSentences(const std::uint8_t* packet, SentenceBuffer& sentence, CGPS& convertGPS,
                                io::TextSink* csv, io::TextSink* txt, bool secondPass) {
  const std::uint32_t packetTime = readU32(packet, 8);
  // Never beyond the packet's own length, whatever its count claims.
  const std::size_t held = packet[1] > kGpsTextStart ? packet[1] - kGpsTextStart : 0;
  const std::size_t count = std::min<std::size_t>(packet[kGpsCountByte], held);

  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t c = packet[kGpsTextStart + k];
    if (c == '\r' || c == '\n') c = ' ';
    if (c == '$' && RtbEnd > 0) {
      if (secondPass && RtbEnd >= kShortestAbandoned) writeGpsRow(txt, packetTime, sentence, false);
      RtbEnd = 0;
    }
    sentence[static_cast<std::size_t>(RtbEnd++)] = c;

    if (isGgaCandidate(sentence, RtbEnd) && checksumMatches(sentence, RtbEnd)) {
      parseGGA(sentence, packetTime);
      if (secondPass) {
        NewFix(csv, convertGPS);
        writeGpsRow(txt, packetTime, sentence, true);
      } else if (GPSSurvey && latest.FixQuality >= 2) {
        convertGPS.ConvertLatLongToUTM(latest.Latitude, latest.Longitude, latest.Northing, latest.Easting,
                                       latest.FixQuality);
        if (first_GPS_time == 0) {
          // Whole seconds of hhmmss.ss; a garbled field must not overflow the conversion.
          first_GPS_time = static_cast<std::uint32_t>(std::min(latest.UTCTime, 4294967295.0));
        }
      }
      RtbEnd = 0;
    }
    if (sentence[0] != '$') RtbEnd = 0;
    if (RtbEnd >= static_cast<std::int32_t>(kSentenceBufferSize)) RtbEnd = 0;
  }
}

std::int8_t EmEngine::RTLockPacket(const std::uint8_t* packet, SentenceBuffer& sentence, CGPS& convertGPS) {
  captureSentences(packet, sentence, convertGPS, nullptr, nullptr, false);
  return 0;
}

std::int8_t EmEngine::RTPacket(const std::uint8_t* packet, SentenceBuffer& sentence, io::TextSink* csv,
                               io::TextSink* txt, CGPS& convertGPS) {
  captureSentences(packet, sentence, convertGPS, csv, txt, true);
  return 0;
}

}  // namespace pelto
