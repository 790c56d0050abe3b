// EM sample packets: the plain layout (0x20) and the layout with instrument totals (0x50).

#include "decode/EmEngine.h"
#include "ring/SampleRing.h"
#include "records/InstrumentTime.h"

namespace pelto {

namespace {

// A 0x50 time stamp the instrument writes in place of a real one.
constexpr std::uint32_t kPlaceholderTime = 606457557;
constexpr std::uint32_t kPlaceholderReplacement = 123456;

struct SampleLayout {
  std::size_t powerLine, status, line, frequencies, readings;
};
constexpr SampleLayout kPlain{16, 20, 22, 23, 24};
constexpr SampleLayout kWithTotals{24, 28, 30, 31, 32};

}  // namespace

std::int8_t EmEngine::storeSample(const std::uint8_t* packet, bool withTotals, io::TextSink* debug, RowReceiver* rows) {
  const SampleLayout& at = withTotals ? kWithTotals : kPlain;
  NEMStreamStructure& r = (*EMStream)[static_cast<std::size_t>(ListEnd)];

  r.mdTime = readU32(packet, 8);
  r.rawAux = readU32(packet, 12);
  // A sample without instrument totals has totals 0, never those of the slot's last sample.
  r.ECondTotal = withTotals ? readF32(packet, 16) : 0.0f;
  r.MSuscTotal = withTotals ? readF32(packet, 20) : 0.0f;
  r.PowerLn = readF32(packet, at.powerLine);
  r.Status = readU16(packet, at.status);
  r.Line = packet[at.line];
  r.X = r.Y = r.Latitude = r.Longitude = 0.0;
  r.GPSAlt = 0.0f;
  r.GPSStat = 0;
  r.GPSHdop = 0.0f;
  r.GPSSatellites = 0;
  r.GPSFixDistance = 0;
  r.GPSFixGap = 0;
  r.Offset = packetOffset;
  if (withTotals) {
    r.Temp = 0.0f;
    if (r.mdTime == kPlaceholderTime) {
      if (debug != nullptr) debug->write("*");
      r.mdTime = kPlaceholderReplacement;
    }
  }

  const std::uint8_t frequencies = packet[at.frequencies];
  if (frequencies > kMaxFrequencies) return kMaxFrequencies;
  if (frequencies == 0) return 0;

  if (r.Line != CurLine) {
    CurLine = r.Line;
    LineDepth = 0;
  }
  r.InPhase.fill(0.0f);
  r.Quad.fill(0.0f);
  r.NumFreq = frequencies;
  for (std::size_t i = 0; i < frequencies; ++i) {
    r.InPhase[i] = readF32(packet, at.readings + 8 * i);
    r.Quad[i] = readF32(packet, at.readings + 8 * i + 4);
  }
  makeRoomForSample(rows);
  ListEnd = ring::nextSlot(ListEnd);

  if (!GPSSurvey || mdTimeCompare(r.mdTime, prior.mdTime)) GPSSynced = -1;
  return static_cast<std::int8_t>(frequencies);
}

void EmEngine::releaseSample(NEMStreamStructure& r, RowReceiver* rows, const LineLengthTable& lineLengths,
                             bool lastAtLineLength) {
  // A sample tied to a fix waits for the next one, which places and releases it.
  if (GPSSynced != -1) return;
  if (!GPSSurvey && CurLine < kLineCount) {
    placeOnGrid(r, lineLengths, lastAtLineLength);
    ++LineDepth;
  }
  OutputEMPackets(rows);
}

void EmEngine::placeOnGrid(NEMStreamStructure& r, const LineLengthTable& lineLengths, bool lastAtLineLength) const {
  const UI_Data& grid = settings_.LineData;
  const std::int32_t o = static_cast<std::int32_t>(CurLine - FirstLine);
  const std::uint32_t n = lineLengths[CurLine];
  const double divisor = lastAtLineLength ? static_cast<double>(n) - 1.0 : static_cast<double>(n);
  // A line of a single sample has no length to spread over: it sits at the line's start.
  const double d = divisor > 0.0 ? LineDepth * grid.LineLength / divisor : 0.0;
  const double a = (o % 2 == 0 && grid.Bidirectional != 0) ? d : grid.LineLength - d;
  const double across = grid.Horizontal != 0 ? o * grid.LineSpacing : static_cast<double>(o);
  if (grid.StartCorner < 0 || grid.StartCorner > 3) return;  // no such corner: X = Y = 0
  // From a north corner the lines follow each other southwards, from a west corner eastwards.
  const bool north = grid.StartCorner == 0 || grid.StartCorner == 1;
  const bool west = grid.StartCorner == 0 || grid.StartCorner == 2;
  double x = 0.0;
  double y = 0.0;
  if (grid.Horizontal != 0) {
    x = west ? a : -a;
    y = north ? -across : across;
  } else {
    x = west ? across : -across;
    y = north ? -a : a;
  }
  // The grid starts at the start point the operator typed (0, 0 by default).
  r.X = x + grid.XStart;
  r.Y = y + grid.YStart;
}

std::int8_t EmEngine::EMPacket(const std::uint8_t* packet, const PassOutputs& out, const LineLengthTable& lineLengths) {
  const std::int32_t slot = ListEnd;
  const std::int8_t result = storeSample(packet, false, Packet_Debug ? out.debug : nullptr, out.rows);
  if (ListEnd != slot) releaseSample((*EMStream)[static_cast<std::size_t>(slot)], out.rows, lineLengths, true);
  return result;
}

std::int8_t EmEngine::NewTacPacket(const std::uint8_t* packet, const PassOutputs& out,
                                   const LineLengthTable& lineLengths) {
  io::TextSink* debug = Packet_Debug ? out.debug : nullptr;
  const std::int32_t slot = ListEnd;
  const std::int8_t result = storeSample(packet, true, debug, out.rows);
  if (ListEnd == slot) return result;

  NEMStreamStructure& r = (*EMStream)[static_cast<std::size_t>(slot)];
  if (debug != nullptr) {
    printPacket(packet, debug);
    debugf(debug, "{0}:DSPCOM_NEM_TAC_DATA: {1,13:F1}, {2,12:F4}\r\n", packet[1], r.mdTime / 10.0, toTime(r.mdTime));
  }
  releaseSample(r, out.rows, lineLengths, false);
  return result;
}

}  // namespace pelto
