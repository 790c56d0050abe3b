#include "csv/GpsFile.h"

#include "records/InstrumentTime.h"

namespace pelto::csv {

namespace {
constexpr text::Format kFixRow("{0,13:F1}, {1,12:F4}, ");
constexpr text::Format kOtherRow("{0,13:F1}, {1,12:F4},    ");
}  // namespace

void GpsFileWriter::sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) {
  line_.clear();
  line_.format(isFix ? kFixRow : kOtherRow, mdTime / 10.0, toTime(mdTime));
  // Each byte is the character of the same code; the file is UTF-8.
  for (const std::uint8_t c : text) {
    if (c < 0x80) {
      line_.append(static_cast<char>(c));
    } else {
      line_.append(static_cast<char>(0xC0 | (c >> 6)));
      line_.append(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  line_.appendLineEnd();
  out_.write(line_.view());
}

}  // namespace pelto::csv
