// The column table: headings and rows come from the same entries, so for every option set a
// fully computed row has exactly as many fields as the heading line has names.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "csv/ColumnTable.h"
#include "csv/SampleFile.h"
#include "io/TextSink.h"

namespace pelto {
namespace {

std::size_t fieldCount(std::string_view line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

TEST(ColumnTable, HeadingsAndRowsHaveTheSameFieldsForEveryOptionSet) {
  RunFacts facts;
  facts.frequencies.NumFreq = 2;
  facts.frequencies.BaseFreq = 30;
  facts.frequencies.Harmonics[0] = 9;
  facts.frequencies.Harmonics[1] = 411;
  facts.tacFrequencies = 2;
  facts.starBlankGps = true;

  SampleRow row;
  row.raw.count = 2;
  row.conductivityComputed = true;
  row.conductivityCount = 2;
  row.inverted = true;

  for (unsigned options = 0; options < 128; ++options) {
    facts.latLong = (options & 1) != 0;
    facts.suppressReadings = (options & 2) != 0;
    facts.conductivity = (options & 4) != 0;
    facts.inversion = (options & 8) != 0;
    facts.infoLine = (options & 16) != 0 ? kInfoNone : kInfoHash;
    facts.frequencyCount = (options & 32) != 0 ? 2 : 3;  // named or numbered readings
    facts.model.NumLayers = (options & 64) != 0 ? 3 : 1;
    row.layers = facts.model.NumLayers;
    row.raw.count = static_cast<std::uint8_t>(facts.frequencyCount);
    SCOPED_TRACE(testing::Message() << "options " << options);

    io::MemorySink header;
    csv::SampleFileWriter writer(header);
    writer.begin(facts);
    const std::string& text = header.text();
    const std::size_t start = facts.infoLine == kInfoNone ? 0 : text.find("\r\n") + 2;
    const std::string headings = text.substr(start, text.size() - start - 2);
    for (const bool blanks : {false, true}) {
      row.positionMissing = blanks;
      row.altitudeMissing = blanks;
      row.inverted = !blanks;
      const std::string_view line = writer.rowText(row);
      ASSERT_TRUE(line.ends_with("\r\n"));
      EXPECT_EQ(fieldCount(line.substr(0, line.size() - 2)), fieldCount(headings)) << headings << "\n" << line;
    }
  }
}

// The kinds the table is checked against at compile time are the kinds the values take.
TEST(ColumnTable, ValueKindsAreTheKindsWritten) {
  const SampleRow row;
  for (const csv::Column& c : csv::kColumns) {
    text::FormatArg arg(0);
    csv::setValue(arg, c.value, row, 0);
    EXPECT_EQ(arg.kind(), csv::valueKind(c.value)) << c.heading.compact;
  }
}

}  // namespace
}  // namespace pelto
