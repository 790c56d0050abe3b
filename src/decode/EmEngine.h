#pragma once
// The engine of one export run: run options, pass counters, instrument information,
// current line and mark, the sample ring and the GPS fixes. The decoders and, with
// later modules, the ring, positioning, filter and row writer are its operations.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "decode/PacketFormat.h"
#include "io/TextSink.h"
#include "positioning/CGPS.h"
#include "text/NumberText.h"
#include "ui/Settings.h"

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
};

// The recording's frequency table.
struct FrequencyStructure {
  std::uint8_t NumFreq;
  std::uint8_t SteppingMode;
  std::uint8_t BaseFreq;
  std::uint8_t NumEntries;
  std::array<std::uint16_t, kMaxFrequencies> Harmonics;
};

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

// The run's output files, handed on to the decoders. debug is null when the listing is off.
struct PassOutputs {
  io::TextSink* csv = nullptr;
  io::TextSink* txt = nullptr;
  io::TextSink* debug = nullptr;
};

class EmEngine {
public:
  // settings: the run's snapshot; the engine reads the grid, the inversion model and the
  // info-line choice from it while the run goes on. It must outlive the engine.
  explicit EmEngine(const Settings& settings);
  ~EmEngine();
  EmEngine(const EmEngine&) = delete;
  EmEngine& operator=(const EmEngine&) = delete;

  // Prepares the engine for a run (after the options are copied, before pass 1).
  void clearEngine();

  // Dispatchers for the packet at byte 0 of the window. Return the packet length, or 0
  // when there is no valid packet there.
  std::int32_t PreRunPacket(const PacketWindow& window, SentenceBuffer& sentence, LineLengthTable& lineLengths,
                            CGPS& convertGPS);
  std::int32_t FindPacket(const PacketWindow& window, SentenceBuffer& sentence, LineLengthTable& lineLengths,
                          const PassOutputs& out, CGPS& convertGPS);

  // Writes the packet header dump to the debug listing when the listing is on.
  void printPacket(const std::uint8_t* packet, io::TextSink* debug);

  // Instrument information and frequency tables (pass 1).
  std::int8_t consolePacket(const std::uint8_t* packet);
  std::int8_t freqPacket(const std::uint8_t* packet);
  std::int8_t freqPacketDepricated(const std::uint8_t* packet);

  // EM sample packets (pass 2). Result: the frequency count, 0 or 25 for a rejected sample.
  std::int8_t EMPacket(const std::uint8_t* packet, const PassOutputs& out, const LineLengthTable& lineLengths);
  std::int8_t NewTacPacket(const std::uint8_t* packet, const PassOutputs& out, const LineLengthTable& lineLengths);

  // GPS sentence capture (positioning/GpsCapture.cpp): pass 1 learns the UTM zone and the
  // time of the first good fix; pass 2 places the held samples and writes the GPS file.
  std::int8_t RTLockPacket(const std::uint8_t* packet, SentenceBuffer& sentence, CGPS& convertGPS);
  std::int8_t RTPacket(const std::uint8_t* packet, SentenceBuffer& sentence, io::TextSink* csv, io::TextSink* txt,
                       CGPS& convertGPS);
  // Places the samples held since the previous usable fix and releases them
  // (positioning/PositionStep.cpp).
  void NewFix(io::TextSink* csv, CGPS& convertGPS);
  // The time span of the recording for the statistics text ("Time:9:30-1:03," or empty).
  std::string FetchTime() const;

  // Sample ring and processing windows (ring/SampleRing.cpp).
  std::int32_t ListSize(std::int32_t start, std::int32_t end) const;
  std::int32_t ListAddSize() const { return ListSize(ListStart, ListAdd); }
  std::int32_t ListRemoveSize() const { return ListSize(ListRemove, ListStart); }
  std::int32_t ListTimeSeparation(std::int32_t t1, std::int32_t t2) const;
  bool TestProcessList() const;
  bool TestAddList() const;
  bool TestRemoveList() const;
  // Writes every record the windows release, in ring order.
  void OutputEMPackets(io::TextSink* csv);
  // Called before a sample is stored at ListEnd: when that slot is still pending or linked
  // in the median lists, the oldest records are released first (their window is cut short).
  void makeRoomForSample(io::TextSink* csv);

  // Running-median geology filter (ring/MedianLists.cpp).
  void AddToList(RecordLink n);
  void RemoveFromList(RecordLink n);

  // Export file header and sample rows (csv/).
  void PrintHeader(io::TextSink* csv, const CGPS& convertGPS, std::string_view JustFile);
  void WriteSampleRow(io::TextSink* csv, const NEMStreamStructure& r);

  const Settings& settings() const { return settings_; }

  // Run options.
  bool GPSSurvey = true;
  bool ExportAll = false;
  bool StarBlankGPS = false;
  bool Packet_Debug = false;
  bool OutputLatLong = false;
  bool OutputConductivity = true;
  bool SupressEMData = false;
  bool OutputInversion = true;
  bool FilterGeology = false;
  std::int32_t GeologyFilterSize = 1800;  // half the filter window in ticks
  bool FilterGeologyRollup = false;

  // Pass counters and statistics.
  std::int32_t skippedBytes = 0;
  std::int32_t errorCount = 0;
  std::uint32_t PreSampleCount = 0;
  std::int32_t GPSSamples = 0;
  std::uint32_t LastTime = 0;
  std::uint32_t first_mdtime = 0;
  std::uint32_t last_mdtime = 0;
  std::uint32_t first_GPS_time = 0;
  std::string FileStatistics;
  std::int32_t cur_entries = 0;

  // Instrument information.
  std::int32_t num_frequencies = 0;
  FrequencyStructure FreqDescriptor{};
  bool ConsoleInfo = false;
  std::string DSPCOM_Serial;
  std::string DSPCOM_DevName;
  std::string DSPCOM_FWVersion;

  // Line, mark and position state.
  std::uint32_t CurLine = 0;
  std::uint32_t LineDepth = 0;
  std::uint32_t FirstLine = 0;
  std::int32_t Mark = 0;

  // Sample ring and GPS state. The pool is allocated once and never grows.
  std::unique_ptr<std::array<NEMStreamStructure, kRingSize>> EMStream;
  std::int32_t ListStart = 0;
  std::int32_t ListEnd = 0;
  std::int32_t ListAdd = 0;
  std::int32_t ListRemove = 0;
  std::int32_t GPSSynced = -1;
  GPSData prior{};
  GPSData latest{};
  std::int32_t RtbEnd = 0;

  // Output and filter state.
  std::uint32_t SampleCount = 1;
  std::int32_t priorLine = -1;
  std::array<RecordLink, kMaxFrequencies> PPMR_med{};
  std::array<RecordLink, kMaxFrequencies> PPMQ_med{};
  std::array<RecordLink, kMaxFrequencies> PPMR_top{};
  std::array<RecordLink, kMaxFrequencies> PPMQ_top{};
  std::array<std::int8_t, kMaxFrequencies> PPMR_num{};
  std::array<std::int8_t, kMaxFrequencies> PPMQ_num{};

private:
  // Framing test shared by both dispatchers; false when byte 0 holds no valid packet.
  bool acceptFrame(const PacketWindow& window, io::TextSink* debug);
  void countSample(const PacketWindow& window, std::size_t lineByte, LineLengthTable& lineLengths);
  // Decoding common to both sample layouts; returns the frequency count result.
  std::int8_t storeSample(const std::uint8_t* packet, bool withTotals, io::TextSink* debug, io::TextSink* csv);
  // Places a committed sample (dead reckoning) and releases it, unless it waits for a fix.
  void releaseSample(NEMStreamStructure& r, io::TextSink* csv, const LineLengthTable& lineLengths,
                     bool lastAtLineLength);
  // The previous fix becomes a copy of the newest one.
  void cycleGPS() { prior = latest; }
  // Assembles the packet's characters into sentences and parses every accepted GGA sentence
  // into latest. Pass 2 (txt and csv given) also places samples and writes the GPS file.
  void captureSentences(const std::uint8_t* packet, SentenceBuffer& sentence, CGPS& convertGPS, io::TextSink* csv,
                        io::TextSink* txt, bool secondPass);
  void parseGGA(const SentenceBuffer& sentence, std::uint32_t packetTime);
  void writeGpsRow(io::TextSink* txt, std::uint32_t packetTime, const SentenceBuffer& sentence, bool fixRow);

  template <class... Args>
  void debugf(io::TextSink* debug, text::FormatString<Args...> fmt, const Args&... args) {
    if (debug == nullptr) return;
    scratch_.clear();
    scratch_.format(fmt, args...);
    debug->write(scratch_.view());
  }

  // Dead-reckoning grid position of the sample on the current line.
  void placeOnGrid(NEMStreamStructure& r, const LineLengthTable& lineLengths, bool lastAtLineLength) const;

  const Settings& settings_;
  text::LineBuffer scratch_;
  text::LineBuffer row_;  // the row under construction
};

// Ones'-complement checksum over the first floor(length/2) little-endian words; 0 passes.
std::uint16_t CheckSum(const std::uint8_t* packet);

// Moves bytes position..255 to the front; 256 or more changes nothing.
void shiftBuffer(PacketWindow& window, std::size_t position);

}  // namespace pelto
