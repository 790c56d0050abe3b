#pragma once
// The sample file: the info line, the column headings and one row per written sample, all
// from the column table. In the aligned layout the headings and fields are padded so the
// file lines up in a plain text viewer.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "io/TextSink.h"
#include "row/RowSink.h"
#include "text/NumberText.h"

namespace pelto::csv {

class SampleFileWriter final : public RowSink {
public:
  // out receives the text; reportName names it in messages. out must outlive the writer.
  explicit SampleFileWriter(io::TextSink& out, std::string reportName = {});
  ~SampleFileWriter() override;

  // Writes the header and prepares the rows.
  void begin(const RunFacts& facts) override;
  void write(const SampleRow& row) override;
  bool finish() override { return !out_.failed(); }
  bool failed() const override { return out_.failed(); }
  std::string reportName() const override { return reportName_; }

  // The two parts of begin, for callers that want only one of them.
  void writeHeader(const RunFacts& facts);
  void startRows(const RunFacts& facts);

  // Rows written after the header.
  std::uint64_t rows() const { return rows_; }
  // Of them, rows with the inversion on that hold no model.
  std::uint64_t rowsNotInverted() const { return rowsNotInverted_; }
  // Of those, rows the inversion library gave no model for.
  std::uint64_t rowsRefused() const { return rowsRefused_; }

  // One row's text, line end included, as write() sends it.
  std::string_view rowText(const SampleRow& row);

private:
  struct Plan;
  const Plan& planFor(const SampleRow& row);

  io::TextSink& out_;
  std::string reportName_;
  RunFacts facts_;
  bool aligned_ = true;
  std::uint64_t rows_ = 0;
  std::uint64_t rowsNotInverted_ = 0;
  std::uint64_t rowsRefused_ = 0;
  text::LineBuffer line_;
  // Row layouts by frequency count and blanks, made on first use.
  static constexpr std::size_t kBlankVariants = 16;
  std::array<std::unique_ptr<Plan>, (kMaxFrequencies + 1) * kBlankVariants> plans_;
};

}  // namespace pelto::csv
