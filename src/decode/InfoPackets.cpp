// Instrument information and frequency tables, decoded in pass 1.

#include "decode/EmEngine.h"

#include <algorithm>
#include "tac/Conductivity.h"
#include "text/Latin1.h"

namespace pelto {

namespace {

// Text ending at the first zero byte or after maxLength characters, in UTF-8.
std::string fixedText(const std::uint8_t* p, std::size_t maxLength) {
  std::size_t n = 0;
  while (n < maxLength && p[n] != 0) ++n;
  struct Utf8 {
    std::string s;
    void append(char c) { s.push_back(c); }
  } text;
  text::appendLatin1(text, std::span(p, n));
  return std::move(text.s);
}

}  // namespace

std::int8_t EmEngine::consolePacket(const std::uint8_t* packet) {
  DSPCOM_Serial = fixedText(packet + 8, 12);
  DSPCOM_DevName = fixedText(packet + 20, 12);
  DSPCOM_FWVersion = fixedText(packet + 32, 24);
  ConsoleInfo = true;
  return 0;
}

void EmEngine::noteFrequencyTable(const FrequencyStructure& before) {
  const bool hadTable = tableSeen_;
  tableSeen_ = true;
  if (!hadTable || FrequencyTableChanged) return;
  const bool same = before.NumFreq == FreqDescriptor.NumFreq && before.BaseFreq == FreqDescriptor.BaseFreq &&
                    std::equal(before.Harmonics.begin(), before.Harmonics.begin() + FreqDescriptor.NumFreq,
                               FreqDescriptor.Harmonics.begin());
  if (same) return;
  // Only samples taken under two tables make a change: tables that replace one another before
  // the first sample (a legacy table and then the current one, a short one and then a full one)
  // leave every sample under the last of them.
  FrequencyTableChanged = sampleUnderTable_;
  sampleUnderTable_ = false;
}

std::int8_t EmEngine::freqPacket(const std::uint8_t* packet) {
  if (packet[8] > kMaxFrequencies) return 0;
  const FrequencyStructure before = FreqDescriptor;
  FreqDescriptor.NumFreq = packet[8];
  FreqDescriptor.BaseFreq = packet[9];
  FreqDescriptor.SteppingMode = packet[10];
  FreqDescriptor.NumEntries = packet[11];
  for (std::size_t i = 0; i < FreqDescriptor.NumFreq; ++i) FreqDescriptor.Harmonics[i] = readU16(packet, 16 + 2 * i);
  noteFrequencyTable(before);
  if (OutputConductivity) {
    TAC_Setup(tac, FreqDescriptor.NumFreq, FreqDescriptor.Harmonics.data(), FreqDescriptor.BaseFreq,
              settings().InversionData, settings().ConductivityMethod);
  }
  return 0;
}

std::int8_t EmEngine::freqPacketDepricated(const std::uint8_t* packet) {
  if (packet[11] > kMaxFrequencies || packet[9] > kMaxFrequencies) return 0;
  const FrequencyStructure before = FreqDescriptor;
  FreqDescriptor.NumFreq = packet[9];
  FreqDescriptor.BaseFreq = packet[10];
  FreqDescriptor.NumEntries = packet[11];
  FreqDescriptor.SteppingMode = 0;
  for (std::size_t i = 0; i < FreqDescriptor.NumEntries; ++i) FreqDescriptor.Harmonics[i] = readU16(packet, 12 + 2 * i);
  noteFrequencyTable(before);
  // Frequencies beyond the entries keep the harmonics of an earlier table.
  if (OutputConductivity) {
    TAC_Setup(tac, FreqDescriptor.NumFreq, FreqDescriptor.Harmonics.data(), FreqDescriptor.BaseFreq,
              settings().InversionData, settings().ConductivityMethod);
  }
  return 0;
}

}  // namespace pelto
