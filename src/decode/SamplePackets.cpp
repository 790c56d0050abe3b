// EM sample packets: the plain layout (0x20) and the layout with instrument totals (0x50).

#include "decode/EmEngine.h"
#include "decode/InstrumentTime.h"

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

std::int8_t EmEngine::storeSample(const std::uint8_t* packet, bool withTotals, io::TextSink* debug) {
  const SampleLayout& at = withTotals ? kWithTotals : kPlain;
  NEMStreamStructure& r = (*EMStream)[static_cast<std::size_t>(ListEnd)];

  r.mdTime = readU32(packet, 8);
  r.rawAux = readU32(packet, 12);
  if (withTotals) {
    r.ECondTotal = readF32(packet, 16);
    r.MSuscTotal = readF32(packet, 20);
  }
  r.PowerLn = readF32(packet, at.powerLine);
  r.Status = readU16(packet, at.status);
  r.Line = packet[at.line];
  r.X = r.Y = r.Latitude = r.Longitude = 0.0;
  r.GPSAlt = 0.0f;
  r.GPSStat = 0;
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
  ListEnd = (ListEnd + 1) % kRingSize;

  if (!GPSSurvey || mdTimeCompare(r.mdTime, prior.mdTime)) GPSSynced = -1;
  return static_cast<std::int8_t>(frequencies);
}

std::int8_t EmEngine::EMPacket(const std::uint8_t* packet, const PassOutputs& out,
                               const LineLengthTable& /*lineLengths*/) {
  const std::int8_t result = storeSample(packet, false, Packet_Debug ? out.debug : nullptr);
  // Release through the sample ring and dead-reckoning placement join here with the ring.
  return result;
}

std::int8_t EmEngine::NewTacPacket(const std::uint8_t* packet, const PassOutputs& out,
                                   const LineLengthTable& /*lineLengths*/) {
  io::TextSink* debug = Packet_Debug ? out.debug : nullptr;
  const std::int32_t before = ListEnd;
  const std::int8_t result = storeSample(packet, true, debug);
  if (ListEnd == before || debug == nullptr) return result;

  const NEMStreamStructure& r = (*EMStream)[static_cast<std::size_t>(before)];
  printPacket(packet, debug);
  debugf(debug, "{0}:DSPCOM_NEM_TAC_DATA: {1,13:F1}, {2,12:F4}\r\n", packet[1], r.mdTime / 10.0, toTime(r.mdTime));
  return result;
}

}  // namespace pelto
