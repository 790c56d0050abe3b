// Structure-aware: the fuzz bytes are a script of packets, framed by the recording writer's
// own encoder, so the decoders behind the framing see well-formed packets with arbitrary
// fields: lengths, codes, checksums right or wrong, frequency tables, readings, GPS text
// with good and bad NMEA checksums split across packets, and damaged stretches between them.
//
// Input: the options byte (FuzzExport.h), a set-up byte, the geology window in seconds
// (signed), then the script, read with FuzzedDataProvider.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "FuzzExport.h"
#include "decode/PacketFormat.h"
#include "records/InstrumentTime.h"
#include "recording/Nmea.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"

namespace {

using pelto::sim::Bytes;
namespace sim = pelto::sim;

// Enough for thousands of packets; a longer recording only costs time.
constexpr std::size_t kMaxRecording = std::size_t{1} << 18;
// With the inversion on, a script writes only its first samples: each costs an inversion, far
// more than all else a sample costs, and one input must stay quick.
constexpr int kMaxInvertedSamples = 24;
// The largest frame the length byte can state.
constexpr std::size_t kMaxFrame = 255;
constexpr std::size_t kMaxGpsChars = kMaxFrame - 16;

enum class Op { Sample, Totals, Fix, GpsText, Table, LegacyTable, Line, Fiducial, Info, AnyCode, Noise, Cut };
// Samples and fixes are what a survey is made of, so they come most often.
constexpr Op kOps[] = {Op::Sample,   Op::Sample, Op::Sample,  Op::Totals, Op::Totals,      Op::Fix,
                       Op::Fix,      Op::Fix,    Op::GpsText, Op::Table,  Op::LegacyTable, Op::Line,
                       Op::Fiducial, Op::Info,   Op::AnyCode, Op::Noise,  Op::Cut};

// The sentence's checksum: mostly right, sometimes wrong, in lower case or missing.
sim::SentenceOptions sentenceOptions(std::uint8_t b) {
  constexpr sim::NmeaChecksum kChecksums[] = {
      sim::NmeaChecksum::Correct, sim::NmeaChecksum::Correct, sim::NmeaChecksum::Correct,   sim::NmeaChecksum::Correct,
      sim::NmeaChecksum::Correct, sim::NmeaChecksum::Wrong,   sim::NmeaChecksum::LowerCase, sim::NmeaChecksum::Omitted};
  return {.checksum = kChecksums[b & 0x07u], .lineEnd = (b & 0x08u) == 0};
}

class Script {
public:
  Script(std::span<const std::uint8_t> bytes, bool inversion)
      : in_(bytes.data(), bytes.size()),
        samplesLeft_(inversion ? kMaxInvertedSamples : std::numeric_limits<int>::max()) {}

  const Bytes& build() {
    while (in_.remaining_bytes() > 0 && rec_.size() < kMaxRecording) step();
    return rec_.bytes();
  }

private:
  void step() {
    switch (in_.PickValueInArray(kOps)) {
      case Op::Sample:
        if (takeSample()) rec_.packet(sim::samplePacket(sample(), options()));
        break;
      case Op::Totals:
        if (takeSample()) rec_.packet(sim::totalsSamplePacket(sample(), options()));
        break;
      case Op::Fix:
        gps(fixSentence());
        break;
      case Op::GpsText:
        gps(garbledText());
        break;
      case Op::Table:
        rec_.packet(sim::frequencyPacket(table(), options()));
        break;
      case Op::LegacyTable:
        rec_.packet(sim::legacyFrequencyPacket(table(), options()));
        break;
      case Op::Line: {
        const std::uint8_t b = in_.ConsumeIntegral<std::uint8_t>();
        // Mostly a line the sample byte can name too; now and then any number at all.
        const std::uint32_t line = b == 0xFF ? in_.ConsumeIntegral<std::uint32_t>() : b;
        line_ = static_cast<std::uint8_t>(line);
        rec_.packet(sim::linePacket(line, options()));
        break;
      }
      case Op::Fiducial:
        rec_.packet(sim::fiducialPacket(in_.ConsumeIntegral<std::int16_t>(), options()));
        break;
      case Op::Info:
        rec_.packet(sim::infoPacket(
            {in_.ConsumeRandomLengthString(14), in_.ConsumeRandomLengthString(14), in_.ConsumeRandomLengthString(26)},
            options()));
        break;
      case Op::AnyCode: {
        // Any code with any body, the known codes at lengths their layouts do not have included.
        const std::uint8_t code = in_.ConsumeIntegral<std::uint8_t>();
        const Bytes body = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, kMaxFrame - 8));
        rec_.packet(sim::buildPacket(code, body, options()));
        break;
      }
      case Op::Noise:
        rec_.raw(in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(1, 64)));
        break;
      case Op::Cut: {
        // A sample cut short in transit; its length byte still claims the whole packet.
        Bytes bytes = sim::samplePacket(sample(), options());
        bytes.resize(in_.ConsumeIntegralInRange<std::size_t>(1, bytes.size() - 1));
        rec_.raw(bytes);
        break;
      }
    }
  }

  bool takeSample() {
    if (samplesLeft_ == 0) return false;
    --samplesLeft_;
    return true;
  }

  sim::PacketOptions options() {
    sim::PacketOptions o;
    const std::uint8_t b = in_.ConsumeIntegral<std::uint8_t>();
    switch (b & 0x0F) {
      case 0x0D:
        o.checksum = sim::ChecksumMode::None;
        break;
      case 0x0E:
        o.checksum = sim::ChecksumMode::Wrong;
        break;
      case 0x0F:
        o.lengthByte = in_.ConsumeIntegral<std::uint8_t>();
        break;
      default:
        break;
    }
    if ((b & 0x10) != 0) {
      o.byte2 = in_.ConsumeIntegral<std::uint8_t>();
      o.word4 = in_.ConsumeIntegral<std::uint16_t>();
    }
    return o;
  }

  // The instrument clock: mostly a tenth of a second or so per packet, sometimes a gap, a step
  // back or any value at all.
  std::uint32_t tick() {
    const std::uint8_t b = in_.ConsumeIntegral<std::uint8_t>();
    if (b < 0xF0)
      clock_ += 100u * (b & 0x0Fu);
    else if (b < 0xF8)
      clock_ += 16u * in_.ConsumeIntegral<std::uint16_t>();
    else if (b < 0xFC)
      clock_ -= in_.ConsumeIntegral<std::uint16_t>();
    else
      clock_ = in_.ConsumeIntegral<std::uint32_t>();
    return clock_;
  }

  // Readings in ppm, in steps of 1/16; the lowest step stands for any bit pattern (NaN,
  // infinities, denormals).
  float ppm() {
    const auto v = in_.ConsumeIntegral<std::int16_t>();
    if (v != std::numeric_limits<std::int16_t>::min()) return static_cast<float>(v) / 16.0f;
    const auto bits = in_.ConsumeIntegral<std::uint32_t>();
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  sim::EmSample sample() {
    sim::EmSample s;
    s.time = tick();
    const std::uint8_t b = in_.ConsumeIntegral<std::uint8_t>();
    std::size_t n = frequencies_;
    if (b >= 0xF8) {
      n = b & 0x07u;  // a count the table does not give
    } else if (b >= 0xF0) {
      s.count = in_.ConsumeIntegral<std::uint8_t>();  // an F byte that disagrees with the data
    } else if (b == 0xEF) {
      s.time = 606457557;  // the time stamp the instrument writes in place of a real one
    } else if (b >= 0xE0) {
      line_ = in_.ConsumeIntegral<std::uint8_t>();
    }
    s.line = line_;
    s.aux = in_.ConsumeIntegral<std::uint8_t>();
    s.status = in_.ConsumeIntegral<std::uint8_t>();
    s.powerLine = ppm();
    s.conductivity = ppm();
    s.susceptibility = ppm() / 1024.0f;
    s.readings.resize(n);
    for (sim::Reading& r : s.readings) {
      r.inPhase = ppm();
      r.quadrature = ppm();
    }
    return s;
  }

  sim::FrequencyTable table() {
    sim::FrequencyTable t;
    const std::uint8_t b = in_.ConsumeIntegral<std::uint8_t>();
    // 1 to 25 frequencies, or now and then 0 or more than the decoders take.
    const std::size_t n = b < 0xE0 ? 1u + b % pelto::kMaxFrequencies : b & 0x1Fu;
    const std::uint8_t flags = in_.ConsumeIntegral<std::uint8_t>();
    if ((flags & 0x01) != 0) {
      for (std::size_t i = 0; i < n; ++i) t.harmonics.push_back(in_.ConsumeIntegral<std::uint16_t>());
    } else {
      t.harmonics = sim::simulatedHarmonics(static_cast<std::uint32_t>(n));
    }
    if ((flags & 0x02) != 0) t.baseFrequency = in_.ConsumeIntegral<std::uint8_t>();
    if ((flags & 0x04) != 0) t.steppingMode = 1;
    if ((flags & 0x08) != 0) t.count = in_.ConsumeIntegral<std::uint8_t>();
    if ((flags & 0x10) != 0) t.entries = in_.ConsumeIntegral<std::uint8_t>();
    frequencies_ = static_cast<std::uint8_t>(std::min<std::size_t>(n, pelto::kMaxFrequencies));
    return t;
  }

  // A GGA fix near the walk's position: mostly good, now and then without a position, of
  // quality 0 or unusual, in another zone or hemisphere.
  std::string fixSentence() {
    const std::uint8_t b = in_.ConsumeIntegral<std::uint8_t>();
    const std::uint8_t q = in_.ConsumeIntegral<std::uint8_t>();
    if ((b & 0x10) != 0) {
      latitude_ = static_cast<double>(in_.ConsumeIntegralInRange<std::int32_t>(-89999, 89999)) / 1000.0;
      longitude_ = static_cast<double>(in_.ConsumeIntegralInRange<std::int32_t>(-179999, 179999)) / 1000.0;
    }
    latitude_ = std::clamp(latitude_ + in_.ConsumeIntegral<std::int8_t>() * 1e-6, -89.999, 89.999);
    longitude_ = std::clamp(longitude_ + in_.ConsumeIntegral<std::int8_t>() * 1e-6, -179.999, 179.999);
    sim::GgaFix fix;
    fix.talker = (b & 0x20) != 0 ? "GN" : "GP";
    fix.utcSeconds = static_cast<double>(clock_ / pelto::kTicksPerSecond);
    fix.latitude = latitude_;
    fix.longitude = longitude_;
    fix.quality = q < 0xC0 ? 1 + (q & 1) : q % 10;
    fix.satellites = in_.ConsumeIntegral<std::uint8_t>() % 16;
    fix.hdop = in_.ConsumeIntegral<std::uint8_t>() / 10.0;
    fix.altitude = in_.ConsumeIntegral<std::int16_t>() / 10.0;
    fix.geoid = 18.3;
    fix.timeDecimals = (q >> 1) & 0x03;
    fix.minuteDecimals = 3 + ((q >> 3) & 0x03);
    sim::GgaFields fields = sim::ggaFields(fix);
    if ((b & 0x40) != 0) {  // a receiver without a fix: the time and little else
      fields.latitude = fields.ns = fields.longitude = fields.ew = "";
      fields.satellites = "00";
      fields.hdop = "99.99";
    }
    return sim::ggaSentence(fields, sentenceOptions(b));
  }

  // GGA sentences of arbitrary fields, other sentences, or bare characters.
  std::string garbledText() {
    const std::uint8_t b = in_.ConsumeIntegral<std::uint8_t>();
    switch (b >> 6) {
      case 0: {
        sim::GgaFields f;
        f.talker = in_.ConsumeBytesAsString(2);
        for (std::string* field : {&f.time, &f.latitude, &f.ns, &f.longitude, &f.ew, &f.quality, &f.satellites, &f.hdop,
                                   &f.altitude, &f.geoid})
          *field = in_.ConsumeRandomLengthString(12);
        return sim::ggaSentence(f, sentenceOptions(b));
      }
      case 1:
        return sim::nmeaSentence(in_.ConsumeRandomLengthString(kMaxGpsChars), sentenceOptions(b));
      default:
        return in_.ConsumeRandomLengthString(kMaxGpsChars);
    }
  }

  // The characters in GPS packets: whole, split into pieces, or in one packet whose count
  // byte claims any number.
  void gps(const std::string& text) {
    const std::uint32_t time = tick();
    const std::uint8_t b = in_.ConsumeIntegral<std::uint8_t>();
    const sim::PacketOptions o = options();
    if (b == 0xFF) {
      const std::string_view chars = std::string_view(text).substr(0, kMaxGpsChars);
      rec_.packet(sim::gpsPacket(time, chars, o, in_.ConsumeIntegral<std::uint8_t>()));
      return;
    }
    const std::size_t pieceSize = b < 0x80 ? kMaxGpsChars : 1u + (b & 0x3Fu);
    for (const Bytes& packet : sim::gpsPackets(time, text, pieceSize, o)) rec_.packet(packet);
  }

  FuzzedDataProvider in_;
  sim::RecordingWriter rec_;
  int samplesLeft_;
  std::uint32_t clock_ = sim::kSimStartTime;
  std::uint8_t frequencies_ = 5;
  std::uint8_t line_ = 1;
  double latitude_ = sim::kSimOriginLatitude;
  double longitude_ = sim::kSimOriginLongitude;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  pelto::Settings settings = pelto::fuzz::settingsFromByte(data[0]);
  const std::uint8_t setup = data[1];
  settings.Packet_Debug = (setup & 0x01) == 0;
  settings.LineData.StartCorner = (setup >> 1) & 0x03;
  settings.LineData.Horizontal = (setup & 0x08) == 0 ? 1 : 0;
  settings.LineData.Bidirectional = (setup & 0x10) == 0 ? 1 : 0;
  settings.InversionData.HorizontalCoil = (setup & 0x20) == 0 ? 1 : 0;
  settings.InversionData.Independent = (setup & 0x40) == 0 ? 1 : 0;
  settings.InversionData.NumLayers = (setup & 0x80) == 0 ? 3 : 1;
  // Any integer is a window size, zero and negative ones included.
  settings.GeologyFilterSize = static_cast<std::int8_t>(data[2]);

  Script script(std::span(data + 3, size - 3), settings.OutputInversion);
  pelto::fuzz::exportFromMemory(script.build(), settings);
  return 0;
}
