#pragma once
// Synthetic survey recordings: an instrument walked along parallel lines at 10 samples per
// second, with a GPS receiver reporting GGA fixes once a second, and optional damaged
// stretches. The receiver can be plain (GP talker, quality 1 then 2) or varied: GP and GN
// talkers, and quality-0 sentences at start-up and in short dropouts, some of them without
// a position. The output depends only on the options (seed included), never on the clock or
// the platform's random device. The readings come from one function, simulateReadings, so a
// better ground model can replace it without touching the packet stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recording/Noise.h"
#include "recording/PacketBuilder.h"

namespace pelto::sim {

enum class SampleLayout {
  Plain,   // every sample 0x20
  Totals,  // every sample 0x50
  Mixed,   // lines alternate, 0x20 first
};

enum class GpsVariety {
  Plain,   // talker GP; quality 1 for the first fixes, then 2 with rare drops to 1
  Varied,  // talker GP or GN in stretches; quality 0 at start-up and in dropouts as well
};

struct SimulationOptions {
  std::uint64_t seed = 1;
  std::uint32_t lines = 4;
  std::uint32_t samplesPerLine = 200;
  std::uint32_t frequencies = 5;  // 1 to 25
  std::uint32_t firstLine = 1;    // line number of the first line; the last must fit in a byte
  SampleLayout layout = SampleLayout::Mixed;
  bool damage = true;
  GpsVariety gps = GpsVariety::Varied;
};

// Empty when the options can be simulated, else a short reason.
std::string checkOptions(const SimulationOptions& options);

// Survey constants.
inline constexpr std::uint32_t kSimStartTime = 342000000;  // 09:30:00 in 0.1 ms ticks
inline constexpr std::uint32_t kSimSampleInterval = 1000;  // 10 samples per second
inline constexpr std::uint8_t kSimBaseFrequency = 15;      // Hz
inline constexpr double kSimSampleSpacing = 0.1;           // metres between samples along a line
inline constexpr double kSimLineSpacing = 2.0;             // metres between lines
inline constexpr double kSimOriginLatitude = 60.25;        // first sample of the first line
inline constexpr double kSimOriginLongitude = 25.05;

// Harmonic numbers of the simulated frequency table: log-spaced from 100 to 2000.
std::vector<std::uint16_t> simulatedHarmonics(std::uint32_t count);

// Where and when a sample is taken. x runs east, y north, in metres from the start of the
// first line; lines run east-west and follow each other southwards.
struct SurveyPoint {
  std::uint32_t time = 0;
  std::uint32_t lineIndex = 0;  // 0 for the first line walked
  double along = 0.0;           // metres from the start of the line, in walking direction
  double x = 0.0;
  double y = 0.0;
};

struct SimulatedReadings {
  std::vector<Reading> readings;  // one per frequency, in table order
  float conductivity = 0.0f;      // S/m, for the totals layout
  float susceptibility = 0.0f;
  float powerLine = 0.0f;
};

// The instrument's response at one point; noise comes from the caller's stream.
SimulatedReadings simulateReadings(const SurveyPoint& at, std::span<const double> frequenciesHz,
                                   NoiseSource& noise);

struct SimulationSummary {
  std::size_t bytes = 0;
  std::size_t packets = 0;           // valid packets of every code
  std::size_t samples = 0;           // valid sample packets
  std::size_t plainSamples = 0;      // of which 0x20
  std::size_t totalsSamples = 0;     // of which 0x50
  std::size_t lostSamples = 0;       // samples written corrupted or cut short
  std::size_t gpsPackets = 0;
  std::size_t ggaSentences = 0;
  std::size_t gnSentences = 0;                   // of which with talker GN
  std::array<std::size_t, 3> fixQualities{};     // of which with fix quality 0, 1, 2
  std::size_t emptyFixes = 0;                    // of which quality 0 without a position
  std::size_t fiducials = 0;
  std::size_t damagedStretches = 0;  // each ends at a valid packet, so a reader counts each once
  std::uint32_t lines = 0;
  std::uint32_t frequencies = 0;
};

struct Simulation {
  Bytes bytes;
  SimulationSummary summary;
};

// Options must pass checkOptions.
Simulation simulateRecording(const SimulationOptions& options);

}  // namespace pelto::sim
