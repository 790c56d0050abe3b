// Packet framing, checksum and the two pass dispatchers.

#include "decode/EmEngine.h"

#include <cstring>

namespace pelto {

// A zero word at byte 6 returns 0 at once, with no sum taken. Otherwise the carries are folded
// back into 16 bits and the result inverted: a sum of 0x1FFFE folds to 0xFFFE + 1 = 0xFFFF, which
// inverts to 0 and passes. An odd length leaves its last byte out of the sum.
std::uint16_t CheckSum(const std::uint8_t* packet) {
  if (readU16(packet, 6) == 0) return 0;
  const std::size_t words = packet[1] / 2u;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < words; ++i) sum += readU16(packet, 2 * i);
  while ((sum >> 16) != 0) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void shiftBuffer(PacketWindow& window, std::size_t position) {
  if (position >= kWindowSize) return;
  // The ranges can overlap, hence memmove. With position 10, bytes 10 to 255 move to 0 to 245, and
  // the last 10 bytes keep their old content until the caller refills them.
  std::memmove(window.data(), window.data() + position, kWindowSize - position);
}

void EmEngine::printPacket(const std::uint8_t* packet, io::TextSink* debug) {
  if (!Packet_Debug || debug == nullptr) return;
  scratch_.clear();
  scratch_.append(" { ");
  for (std::size_t i = 0; i < kHeaderSize; ++i) scratch_.format("{0,2:X} ", packet[i]);
  scratch_.append(" }  ");
  debug->write(scratch_.view());
}

bool EmEngine::acceptFrame(const PacketWindow& window, io::TextSink* debug) {
  if (!isFrame(window)) {
    // Reported only while skippedBytes is zero, so sync values met further on in a damaged stretch
    // do not each add a message.
    if (window[0] == kSyncByte && Packet_Debug && skippedBytes == 0)
      debugf(debug, "Checksum:{0}:", CheckSum(window.data()));
    return false;
  }
  // A valid frame after skipped bytes closes the gap, which counts as one error whatever its
  // length.
  if (skippedBytes != 0) {
    if (Packet_Debug) {
      debugf(debug, " {0} Unusable Bytes", skippedBytes);
      if (debug != nullptr) debug->write("\r\n");
    }
    ++errorCount;
  }
  return true;
}

// lineByte is the offset of the line number, with the frequency count in the byte after it; the
// two sample layouts differ in this offset.
void EmEngine::countSample(const PacketWindow& window, std::size_t lineByte, LineLengthTable& lineLengths) {
  ++PreSampleCount;
  LastTime = readU32(window.data(), 8);
  if (first_mdtime == 0) first_mdtime = LastTime;
  last_mdtime = LastTime;
  const std::uint8_t frequencies = window[lineByte + 1];
  // A sample with a frequency count of zero leaves the line and count alone and is tallied under
  // the line before it.
  if (frequencies != 0) {
    CurLine = window[lineByte];
    num_frequencies = frequencies;
  }
  if (CurLine < kLineCount) ++lineLengths[CurLine];
  // noteFrequencyTable reads this flag to tell whether the table being replaced had samples of its
  // own.
  if (tableSeen_) sampleUnderTable_ = true;
  // Negative means not yet set, so only the first sample after the change is noted. It has to
  // follow the update of CurLine above.
  if (FrequencyTableChanged && FrequencyChangeLine < 0) FrequencyChangeLine = CurLine;
}

std::int32_t EmEngine::PreRunPacket(const PacketWindow& window, SentenceBuffer& sentence, LineLengthTable& lineLengths,
                                    CGPS& convertGPS) {
  if (!acceptFrame(window, nullptr)) return 0;
  const std::uint8_t* packet = window.data();
  switch (packet[3]) {
    case DSPCOM_FREQS_CODE_OLD:
      freqPacketDepricated(packet);
      break;
    case DSPCOM_NEM_DATA:
      countSample(window, 22, lineLengths);
      break;
    case DSPCOM_RT_DATA:
      // Sentences are captured only until the zone is known.
      if (GPSSurvey && !convertGPS.UTMZoneSet) RTLockPacket(packet, sentence, convertGPS);
      ++GPSSamples;
      break;
    case DSPCOM_VERSION_DATA:
      consolePacket(packet);
      break;
    case DSPCOM_FREQS_CODE:
      freqPacket(packet);
      break;
    case DSPCOM_NEM_TAC_DATA:
      countSample(window, 30, lineLengths);
      break;
    default:
      break;
  }
  // Cleared once the frame is handled; otherwise acceptFrame would count the same gap again at the
  // next valid frame.
  skippedBytes = 0;
  return packet[1];
}

std::int32_t EmEngine::FindPacket(const PacketWindow& window, SentenceBuffer& sentence, LineLengthTable& lineLengths,
                                  const PassOutputs& out, CGPS& convertGPS) {
  // Null when the listing is off, which the helpers and cases below test instead of the option.
  io::TextSink* debug = Packet_Debug ? out.debug : nullptr;
  if (!acceptFrame(window, debug)) return 0;
  const std::uint8_t* packet = window.data();
  const std::uint8_t length = packet[1];
  const std::uint8_t code = packet[3];

  auto entry = [&](std::string_view name) {
    if (debug == nullptr) return;
    printPacket(packet, debug);
    debugf(debug, "{0}:", length);
    debug->write(name);
  };
  auto endLine = [&] {
    if (debug != nullptr) debug->write("\r\n");
  };

  switch (code) {
    case DSPCOM_LINE_CODE:
      CurLine = readU32(packet, 12);
      LineDepth = 0;
      entry("DSPCOM_LINE_CODE");
      debugf(debug, ":{0}\r\n", CurLine);
      break;
    case DSPCOM_FID_CODE:
      Mark = readI32(packet, 8);
      entry("DSPCOM_FID_CODE");
      debugf(debug, ":{0}\r\n", Mark);
      break;
    case DSPCOM_HW_CODE:
      entry("DSPCOM_HW_CODE");
      endLine();
      break;
    case DSPCOM_OPER_CODE:
      entry("DSPCOM_OPER_CODE");
      endLine();
      break;
    case DSPCOM_EMBASE_CODE:
      entry("DSPCOM_EMBASE_CODE");
      endLine();
      break;
    case DSPCOM_CORRS_CODE:
      entry("DSPCOM_CORRS_CODE");
      endLine();
      break;
    case DSPCOM_FREQS_CODE_OLD:
      entry("DSPCOM_FREQS_CODE_OLD");
      // The count comes from the table pass 1 left in force; this pass does not decode the
      // packet's own table.
      debugf(debug, ":{0}\r\n", FreqDescriptor.NumFreq);
      break;
    case DSPCOM_FREQS_CODE:
      entry("DSPCOM_FREQS_CODE");
      debugf(debug, ":{0}\r\n", FreqDescriptor.NumFreq);
      break;
    case DSPCOM_NEM_DATA: {
      // Decoded before the entry is written because the entry ends with the result, so whatever
      // decoding adds to the listing comes ahead of the packet's name.
      const std::int8_t result = EMPacket(packet, out, lineLengths);
      entry("DSPCOM_NEM_DATA");
      debugf(debug, ":{0}\r\n", result);
      break;
    }
    case DSPCOM_RT_DATA:
      entry("DSPCOM_RT_DATA ");
      endLine();
      RTPacket(packet, sentence, out.rows, out.fixes, convertGPS);
      break;
    case DSPCOM_VERSION_DATA:
      entry("DSPCOM_VERSION_DATA ");
      if (debug != nullptr) {
        debug->write("#sn: ");
        debug->write(DSPCOM_Serial);
        debug->write(" fw: ");
        debug->write(DSPCOM_FWVersion);
        debug->write("\r\n");
      }
      break;
    case DSPCOM_NEM_TAC_DATA:
      NewTacPacket(packet, out, lineLengths);
      break;
    // Accepted without a listing entry, unlike the unknown codes below. Both still return their
    // length, so the caller can step over the whole packet.
    case kSilentCode:
      break;
    default:
      if (debug != nullptr) {
        printPacket(packet, debug);
        debugf(debug, "{0}:Unprocessed Packet Code 0x{1:X}\r\n", length, code);
      }
      break;
  }
  skippedBytes = 0;
  return length;
}

}  // namespace pelto
