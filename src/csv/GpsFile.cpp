#include "csv/GpsFile.h"

#include "records/InstrumentTime.h"
#include "text/Latin1.h"

namespace pelto::csv {

namespace {
constexpr text::Format kFixRow("{0,13:F1}, {1,12:F4}, ");
constexpr text::Format kOtherRow("{0,13:F1}, {1,12:F4},    ");
}  // namespace

void GpsFileWriter::sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) {
  line_.clear();
  line_.format(isFix ? kFixRow : kOtherRow, mdTime / 10.0, toTime(mdTime));
  text::appendLatin1(line_, text);
  line_.appendLineEnd();
  out_.write(line_.view());
  ++rows_;
}

}  // namespace pelto::csv
