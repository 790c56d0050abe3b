#pragma once
// NMEA 0183 sentence text for GPS packets: the XOR checksum, a generic "$body*HH" framer and
// a GGA builder, either from verbatim field texts or from a fix in degrees and seconds.
// Numbers are formatted with integer arithmetic, so the text never depends on the locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace pelto::sim {

enum class NmeaChecksum {
  Correct,    // "*HH", upper-case hexadecimal
  Wrong,      // "*HH" of a different value
  LowerCase,  // correct value in lower-case digits (differs from Correct only when HH has a letter)
  Omitted,    // no "*HH" at all
};

struct SentenceOptions {
  NmeaChecksum checksum = NmeaChecksum::Correct;
  bool lineEnd = true;  // append CR LF
};

// XOR of the characters between '$' and '*' (body holds neither).
std::uint8_t nmeaChecksum(std::string_view body);

// "$" + body + "*HH" + CR LF, as the options say.
std::string nmeaSentence(std::string_view body, const SentenceOptions& options = {});

// GGA fields as they appear in the sentence; an empty text gives an empty field.
struct GgaFields {
  std::string talker = "GP";
  std::string time;       // hhmmss.ss
  std::string latitude;   // ddmm.mmmm
  std::string ns;         // N or S
  std::string longitude;  // dddmm.mmmm
  std::string ew;         // E or W
  std::string quality;
  std::string satellites;
  std::string hdop;
  std::string altitude;
  std::string altitudeUnit = "M";
  std::string geoid;
  std::string geoidUnit = "M";
  std::string dgpsAge;
  std::string dgpsStation;
};

// "$GPGGA,time,lat,N,lon,E,q,sats,hdop,alt,M,geoid,M,age,station*HH\r\n".
std::string ggaSentence(const GgaFields& fields, const SentenceOptions& options = {});

// A fix in engineering units.
struct GgaFix {
  std::string talker = "GP";
  double utcSeconds = 0.0;  // seconds since midnight; written hhmmss with timeDecimals
  double latitude = 0.0;    // degrees, negative south
  double longitude = 0.0;   // degrees, negative west
  int quality = 1;
  int satellites = 8;       // written with at least two digits
  double hdop = 1.0;        // one decimal
  double altitude = 0.0;    // metres, one decimal
  double geoid = 0.0;       // metres, one decimal
  std::string dgpsAge;      // verbatim
  std::string dgpsStation;  // verbatim
  int timeDecimals = 2;     // 0 to 3
  int minuteDecimals = 4;   // decimals of the minutes of latitude and longitude, 0 to 6
};

GgaFields ggaFields(const GgaFix& fix);
std::string ggaSentence(const GgaFix& fix, const SentenceOptions& options = {});

// value rounded to the given decimals (0 to 9), e.g. formatFixed(-1.25, 1) = "-1.3".
std::string formatFixed(double value, int decimals);

// |degrees| as d...dmm.mmmm with the given count of degree digits (2 latitude, 3 longitude).
std::string formatDegreesMinutes(double degrees, int degreeDigits, int minuteDecimals);

}  // namespace pelto::sim
