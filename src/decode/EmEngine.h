#pragma once
// The engine of one export run: run options, pass counters, instrument information,
// current line and mark, the sample ring, the GPS fixes and the conductivity set-up. The
// decoders, the ring, positioning and the filter are its operations; what it releases
// leaves as row values and events through PassOutputs.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "decode/PacketFormat.h"
#include "io/TextSink.h"
#include "positioning/CGPS.h"
#include "records/Records.h"
#include "row/RowSink.h"
#include "row/SampleRow.h"
#include "tac/Conductivity.h"
#include "text/NumberText.h"
#include "ui/Settings.h"

namespace pelto {

// Where pass 2 sends what it releases: rows, GPS events and the debug listing (null when
// the listing is off).
struct PassOutputs {
  RowReceiver* rows = nullptr;
  FixSink* fixes = nullptr;
  io::TextSink* debug = nullptr;
};

class EmEngine {
public:
  // settings: the run's snapshot; the engine reads the grid, the inversion model and the
  // info-line choice from it while the run goes on. It must outlive the engine.
  explicit EmEngine(const Settings& settings);
  EmEngine& operator=(const EmEngine&) = delete;
  // The engine as it stands, its ring included, to decode the recording once more from the
  // same state (a pass whose rows only inform the run, before the pass that writes).
  std::unique_ptr<EmEngine> copyForAnotherPass() const { return std::unique_ptr<EmEngine>(new EmEngine(*this)); }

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
  std::int8_t RTPacket(const std::uint8_t* packet, SentenceBuffer& sentence, RowReceiver* rows, FixSink* fixes,
                       CGPS& convertGPS);
  // After pass 1: a recording without a fix of quality 2 or better takes its zone from its
  // first fix of quality 1 with a position.
  void settleUtmZone(CGPS& convertGPS);
  // Places the samples held since the previous usable fix and releases them
  // (positioning/PositionStep.cpp).
  void NewFix(RowReceiver* rows, CGPS& convertGPS);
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
  // Releases every record the windows allow, in ring order.
  void OutputEMPackets(RowReceiver* rows);
  // Called before a sample is stored at ListEnd: when that slot is still pending or linked
  // in the median lists, the oldest records are released first (their window is cut short).
  void makeRoomForSample(RowReceiver* rows);
  // Makes the row value of a released record and hands it on (ring/ReleaseRow.cpp). A
  // GPS-locked export drops what the GPS never placed, before any counter moves.
  void releaseRow(const NEMStreamStructure& r, RowReceiver* rows);

  // Running-median geology filter (ring/MedianLists.cpp).
  void AddToList(RecordLink n);
  void RemoveFromList(RecordLink n);

  // What the writers need to know before the first row (after pass 1).
  RunFacts runFacts(const CGPS& convertGPS, std::string_view JustFile) const;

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
  // A second, different frequency table came in pass 1 (recordings joined), and the line
  // of the first sample after it (-1 before that sample).
  bool FrequencyTableChanged = false;
  std::int64_t FrequencyChangeLine = -1;
  bool ConsoleInfo = false;
  std::string DSPCOM_Serial;
  std::string DSPCOM_DevName;
  std::string DSPCOM_FWVersion;

  // Offset in the recording of the packet being decoded (pass 2), which its sample keeps.
  std::uint64_t packetOffset = 0;

  // Line, mark and position state.
  std::uint32_t CurLine = 0;
  std::uint32_t LineDepth = 0;
  std::uint32_t FirstLine = 0;
  std::int32_t Mark = 0;

  // Sample ring and GPS state. The pool is allocated once and never grows.
  // The ring's pool, on the heap for its size; a copy of the engine copies it.
  class RingPool {
  public:
    using Pool = std::array<NEMStreamStructure, kRingSize>;
    RingPool() : pool_(std::make_unique<Pool>()) {}
    RingPool(const RingPool& other) : pool_(std::make_unique<Pool>(*other.pool_)) {}
    RingPool& operator=(const RingPool&) = delete;
    Pool& operator*() const { return *pool_; }
    Pool* operator->() const { return pool_.get(); }

  private:
    std::unique_ptr<Pool> pool_;
  };
  RingPool EMStream;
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

  // Conductivity set-up of this run, made from the frequency table in pass 1.
  TacSetup tac;

private:
  EmEngine(const EmEngine&) = default;
  // Framing test shared by both dispatchers; false when byte 0 holds no valid packet.
  bool acceptFrame(const PacketWindow& window, io::TextSink* debug);
  void countSample(const PacketWindow& window, std::size_t lineByte, LineLengthTable& lineLengths);
  // Notes a table that differs from the one samples were taken under (pass 1).
  void noteFrequencyTable(const FrequencyStructure& before);
  bool tableSeen_ = false;
  // A sample was counted while the table now in force was; samples before any table count
  // under none.
  bool sampleUnderTable_ = false;
  // Decoding common to both sample layouts; returns the frequency count result.
  std::int8_t storeSample(const std::uint8_t* packet, bool withTotals, io::TextSink* debug, RowReceiver* rows);
  // Places a committed sample (dead reckoning) and releases it, unless it waits for a fix.
  void releaseSample(NEMStreamStructure& r, RowReceiver* rows, const LineLengthTable& lineLengths,
                     bool lastAtLineLength);
  // The previous fix becomes a copy of the newest one.
  void cycleGPS() { prior = latest; }
  // Assembles the packet's characters into sentences and parses every accepted GGA sentence
  // into latest. Pass 2 also places samples and reports the sentences and fixes.
  void captureSentences(const std::uint8_t* packet, SentenceBuffer& sentence, CGPS& convertGPS, RowReceiver* rows,
                        FixSink* fixes, bool secondPass);
  void parseGGA(const SentenceBuffer& sentence, std::uint32_t packetTime);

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
  GPSData firstPlainFix_{};
  bool plainFixSeen_ = false;
  text::LineBuffer scratch_;
  SampleRow row_;  // the row value under construction
};

// Ones'-complement checksum over the first floor(length/2) little-endian words; 0 passes.
std::uint16_t CheckSum(const std::uint8_t* packet);
// The framing test: a sync byte at byte 0 and a passing checksum.
inline bool isFrame(const PacketWindow& window) { return window[0] == kSyncByte && CheckSum(window.data()) == 0; }

// Moves bytes position..255 to the front; 256 or more changes nothing.
void shiftBuffer(PacketWindow& window, std::size_t position);

}  // namespace pelto
