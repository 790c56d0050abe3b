// GPS sentence capture: the characters of GPS packets become NMEA sentences; GGA sentences
// with a correct checksum are parsed into the newest fix.

#include <algorithm>
#include <cmath>

#include "decode/EmEngine.h"
#include "records/InstrumentTime.h"
#include "decode/NumberReaders.h"
#include "positioning/GgaSentence.h"

namespace pelto {

namespace {

constexpr std::size_t kGpsCountByte = 15;
constexpr std::size_t kGpsTextStart = 16;
// Abandoned sentences of this many characters or fewer are not written to the GPS file.
constexpr std::int32_t kShortestAbandoned = 5;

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
  // The fields after the altitude end at the checksum's '*': a sentence whose empty fields
  // shifted the reading never takes the checksum's digits for a station.
  const int fieldsEnd = static_cast<int>(std::find(b, b + end, '*') - b);
  const auto fieldChar = [&](int i) { return i < fieldsEnd ? charAt(i) : '\0'; };
  latest.AltitudeUnits = fieldChar(position);
  position += 2;
  // The geoid lies below the ellipsoid in much of the world: its height keeps its sign too.
  const bool geoidBelowZero = fieldChar(position) == '-';
  latest.GeoidSeparation = strToDouble(b, fieldsEnd, position);
  if (geoidBelowZero) latest.GeoidSeparation = -latest.GeoidSeparation;
  latest.GeoidUnits = fieldChar(position);
  position += 2;
  latest.DGPSAge = strToDouble(b, fieldsEnd, position);  // seconds since the last correction
  latest.DGPSStation = strToNum(b, fieldsEnd, position);

  latest.Latitude = gga::toDegrees(rawLatitude) * (latest.NSIndicator == 'N' ? 1.0 : -1.0);
  latest.Longitude = gga::toDegrees(rawLongitude) * (latest.EWIndicator == 'E' ? 1.0 : -1.0);
}

void EmEngine::captureSentences(const std::uint8_t* packet, SentenceBuffer& sentence, CGPS& convertGPS,
                                RowReceiver* rows, FixSink* fixes, bool secondPass) {
  const auto report = [&](std::uint32_t time, bool isFix) {
    if (fixes != nullptr) fixes->sentence(time, std::span(sentence.data(), static_cast<std::size_t>(RtbEnd)), isFix);
  };
  const std::uint32_t packetTime = readU32(packet, 8);
  // Never beyond the packet's own length, whatever its count claims.
  const std::size_t held = packet[1] > kGpsTextStart ? packet[1] - kGpsTextStart : 0;
  const std::size_t count = std::min<std::size_t>(packet[kGpsCountByte], held);

  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t c = packet[kGpsTextStart + k];
    if (c == '\r' || c == '\n') c = ' ';
    if (c == '$' && RtbEnd > 0) {
      if (secondPass && RtbEnd >= kShortestAbandoned) report(packetTime, false);
      RtbEnd = 0;
    }
    sentence[static_cast<std::size_t>(RtbEnd++)] = c;

    if (gga::isCandidate(sentence, RtbEnd) && gga::checksumMatches(sentence, RtbEnd)) {
      parseGGA(sentence, packetTime);
      if (secondPass) {
        NewFix(rows, convertGPS);
        report(packetTime, true);
        if (fixes != nullptr) fixes->fix(latest);
      } else if (GPSSurvey && latest.FixQuality == 1 && !plainFixSeen_ && latest.Latitude != 0.0 &&
                 latest.Longitude != 0.0) {
        // A receiver without differential corrections: its first fix decides the zone if no
        // better fix ever comes.
        firstPlainFix_ = latest;
        plainFixSeen_ = true;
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

void EmEngine::settleUtmZone(CGPS& convertGPS) {
  if (!GPSSurvey || convertGPS.UTMZoneSet || !plainFixSeen_) return;
  GPSData fix = firstPlainFix_;
  // Converted as a fix good enough to learn from: the zone is all that is kept.
  convertGPS.ConvertLatLongToUTM(fix.Latitude, fix.Longitude, fix.Northing, fix.Easting, 2);
}

std::int8_t EmEngine::RTLockPacket(const std::uint8_t* packet, SentenceBuffer& sentence, CGPS& convertGPS) {
  captureSentences(packet, sentence, convertGPS, nullptr, nullptr, false);
  return 0;
}

std::int8_t EmEngine::RTPacket(const std::uint8_t* packet, SentenceBuffer& sentence, RowReceiver* rows, FixSink* fixes,
                               CGPS& convertGPS) {
  captureSentences(packet, sentence, convertGPS, rows, fixes, true);
  return 0;
}

}  // namespace pelto
