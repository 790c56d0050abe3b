#pragma once
// The GPS file: every sentence the capture reports, after the instrument time of its packet
// in milliseconds and as a time of day. A GGA fix row has one space fewer before the
// sentence than the other rows.

#include <string>

#include "io/TextSink.h"
#include "row/RowSink.h"
#include "text/NumberText.h"

namespace pelto::csv {

class GpsFileWriter final : public FixSink {
public:
  // out must outlive the writer.
  explicit GpsFileWriter(io::TextSink& out) : out_(out) {}

  void sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) override;
  std::uint64_t rows() const { return rows_; }

private:
  io::TextSink& out_;
  text::LineBuffer line_;
  std::uint64_t rows_ = 0;
};

}  // namespace pelto::csv
