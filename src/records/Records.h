#pragma once
// The records every module shares: one buffered EM sample, the recording's frequency table
// and one parsed GPS fix. Plain data, mirroring the recording, with fixed capacities.

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelto {

inline constexpr int kMaxFrequencies = 25;
inline constexpr int kRingSize = 4000;

// Link to a record of the sample pool; kNoRecord is the empty link.
using RecordLink = std::int16_t;
inline constexpr RecordLink kNoRecord = -1;

// One buffered EM sample.
struct NEMStreamStructure {
  std::uint32_t mdTime;
  std::uint32_t rawAux;
  float ECondTotal;
  float MSuscTotal;
  float PowerLn;
  double X;
  double Y;
  double Latitude;
  double Longitude;
  float GPSAlt;
  float Temp;
  std::uint16_t Status;
  std::uint8_t Line;
  std::uint8_t NumFreq;
  std::uint8_t GPSStat;
  std::array<float, kMaxFrequencies> InPhase;
  std::array<float, kMaxFrequencies> Quad;
  std::array<RecordLink, kMaxFrequencies> NextInPhase;
  std::array<RecordLink, kMaxFrequencies> NextQuad;
  // Quality of the two fixes the position was interpolated between (none when unplaced):
  // the larger HDOP, the fewer satellites, the ticks to the nearer of the two fixes and the
  // ticks between them.
  float GPSHdop;
  std::uint8_t GPSSatellites;
  std::uint32_t GPSFixDistance;
  std::uint32_t GPSFixGap;
  // Byte offset of the sample's packet in the recording.
  std::uint64_t Offset;
};

// The raw in-phase and quadrature readings of one sample, in ppm, as the instrument sent them.
struct SampleReadings {
  std::uint8_t count = 0;  // frequencies the sample carries
  std::array<float, kMaxFrequencies> inPhase{};
  std::array<float, kMaxFrequencies> quad{};

  static SampleReadings of(const NEMStreamStructure& r) { return {r.NumFreq, r.InPhase, r.Quad}; }
};

// The recording's frequency table.
struct FrequencyStructure {
  std::uint8_t NumFreq;
  std::uint8_t SteppingMode;
  std::uint8_t BaseFreq;
  std::uint8_t NumEntries;
  std::array<std::uint16_t, kMaxFrequencies> Harmonics;
};

// A frequency in Hz: the harmonic times the base frequency. Two 16-bit factors always fit
// 32 bits unsigned.
constexpr std::uint32_t harmonicHz(std::uint16_t harmonic, std::uint16_t base) {
  return static_cast<std::uint32_t>(harmonic) * static_cast<std::uint32_t>(base);
}
constexpr std::uint32_t frequencyHz(const FrequencyStructure& table, std::size_t i) {
  return harmonicHz(table.Harmonics[i], table.BaseFreq);
}

// One GPS fix parsed from a GGA sentence.
struct GPSData {
  double UTCTime;
  std::uint32_t mdTime;
  double Latitude;
  char NSIndicator;
  double Longitude;
  char EWIndicator;
  std::int8_t FixQuality;
  std::int8_t NumSatellites;
  double HDOP;
  double Altitude;
  char AltitudeUnits;
  double GeoidSeparation;
  char GeoidUnits;
  double DGPSAge;
  std::int32_t DGPSStation;
  std::int32_t SentenceChecksum;
  double Northing;
  double Easting;
};

}  // namespace pelto
