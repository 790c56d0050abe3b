#include "support/Fixtures.h"

#include "decode/PacketFormat.h"
#include "recording/PacketBuilder.h"

namespace pelto::test {

sim::RecordingWriter everyCodeRecording() {
  // Most packets carry no checksum so that their header dumps are easy to read.
  const sim::PacketOptions noCheck{.checksum = sim::ChecksumMode::None};
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100, 200}}, noCheck))
      .packet(sim::infoPacket({"SN123", "PELTO2", "1.2.3"}, noCheck))
      .packet(sim::linePacket(7, noCheck))
      .packet(sim::fiducialPacket(-3, noCheck))
      .raw(sim::Bytes{0x47, 0xFF, 0x01})
      .packet(sim::headerOnlyPacket(DSPCOM_HW_CODE))
      .packet(sim::headerOnlyPacket(kSilentCode, noCheck))
      .packet(sim::unknownPacket(0x07, 4, noCheck))
      .packet(sim::samplePacket({.time = 1000, .line = 7, .readings = {{1, 2}, {3, 4}}}, noCheck))
      .packet(sim::samplePacket({.time = 2000, .line = 7, .readings = {{1, 2}, {3, 4}}, .count = 26}, noCheck))
      .packet(sim::totalsSamplePacket({.time = 606457557, .line = 7, .readings = {{1, 2}}}, noCheck))
      .packet(sim::gpsPacket(3000, "$GP", noCheck))
      .packet(sim::legacyFrequencyPacket({.harmonics = {100, 200}, .count = 3}, noCheck))
      .packet(sim::headerOnlyPacket(DSPCOM_OPER_CODE, noCheck))
      .packet(sim::headerOnlyPacket(DSPCOM_EMBASE_CODE, noCheck))
      .packet(sim::headerOnlyPacket(DSPCOM_CORRS_CODE, noCheck))
      .raw(sim::Bytes{0x00, 0x11});
  return rec;
}

// The frequency count shown for both tables is the one the last table of pass 1 left (3);
// the checksum printed for the damaged stretch is the one computed over the window there.
const std::string_view kEveryCodeListing =
    " { 47 14  0 38  0  0  0  0  }  20:DSPCOM_FREQS_CODE:3\r\n"
    " { 47 38  0 35  0  0  0  0  }  56:DSPCOM_VERSION_DATA #sn: SN123 fw: 1.2.3\r\n"
    " { 47 10  0  5  0  0  0  0  }  16:DSPCOM_LINE_CODE:7\r\n"
    " { 47  C  0  6  0  0  0  0  }  12:DSPCOM_FID_CODE:-3\r\n"
    "Checksum:37822:47 FF  1  3 Unusable Bytes\r\n"
    " { 47  8  0 14  0  0 B8 E3  }  8:DSPCOM_HW_CODE\r\n"
    " { 47  C  0  7  0  0  0  0  }  12:Unprocessed Packet Code 0x7\r\n"
    " { 47 28  0 20  0  0  0  0  }  40:DSPCOM_NEM_DATA:2\r\n"
    " { 47 28  0 20  0  0  0  0  }  40:DSPCOM_NEM_DATA:25\r\n"
    "* { 47 28  0 50  0  0  0  0  }  40:DSPCOM_NEM_TAC_DATA:       12345.6,      12.0000\r\n"
    " { 47 13  0 22  0  0  0  0  }  19:DSPCOM_RT_DATA \r\n"
    " { 47 10  0 1A  0  0  0  0  }  16:DSPCOM_FREQS_CODE_OLD:3\r\n"
    " { 47  8  0 16  0  0  0  0  }  8:DSPCOM_OPER_CODE\r\n"
    " { 47  8  0 18  0  0  0  0  }  8:DSPCOM_EMBASE_CODE\r\n"
    " { 47  8  0 40  0  0  0  0  }  8:DSPCOM_CORRS_CODE\r\n"
    " 0 11 ";

// Its two tables differ (2 and 3 frequencies), which the statistics say.
const std::string_view kEveryCodeStatistics = "1 Errors, Time:0:00-16:50,3 Samples, 1 GPS, Frequency Table Changed";

}  // namespace pelto::test
