// Sample rows: skip rule, counters, star blanks, number text of every column, the geology
// filter, the conductivity block's frequency rule and the inversion placeholder.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "decode/EmEngine.h"
#include "support/EngineOutputs.h"
#include "io/TextSink.h"

namespace pelto {
namespace {

// Feeds hand-made records through the engine's release step and compares the CSV text that comes
// out, to the character. A test sets options on the shared engine and settings, changes a copy of
// the standard record and passes it to row(), which returns the written line or an empty string
// for a skipped record. The engine outlives each call, so sample number, prior line and entry
// count run on from row to row within a test. Expected sample numbers therefore depend on the
// order of the calls.
class SampleRowsTest : public ::testing::Test {
protected:
  // Starts from a GPS-locked survey in the aligned layout with the optional processing off.
  // clearEngine comes first so that it cannot overwrite the options set after it.
  SampleRowsTest() {
    engine.clearEngine();
    settings.UI_CommentSymbol = kInfoHash;
    engine.GPSSurvey = true;
    engine.ExportAll = false;
    engine.StarBlankGPS = false;
    engine.OutputLatLong = false;
    engine.OutputConductivity = false;
    engine.OutputInversion = false;
    engine.FilterGeology = false;
    engine.SupressEMData = false;
    engine.num_frequencies = 2;
    // The Mark column is taken from the engine, not from the record: this is the 7 in the expected
    // rows.
    engine.Mark = 7;
  }

  // A placed two-frequency sample.
  static NEMStreamStructure record() {
    // Zeroes the whole record, so a field not set below is 0 and not chance memory.
    NEMStreamStructure r{};
    r.Line = 3;
    r.X = 1234.567;
    // Rounds to zero at two decimals and must come out as 0.00, without a minus sign.
    r.Y = -0.004;
    r.Latitude = 45.123456789;
    r.Longitude = -75.5;
    r.GPSStat = 2;
    r.Status = 5;
    r.GPSAlt = 12.345f;
    // Counts tenths of a millisecond: 33915000.0 ms, or 33915 s, which is 9 h 25 min 15 s and is
    // written as 92515.
    r.mdTime = 339150000;
    // Written times ten, as 15.0.
    r.PowerLn = 1.5f;
    r.NumFreq = 2;
    r.InPhase[0] = -123.456f;
    r.Quad[0] = 0.5f;
    r.InPhase[1] = 1.0f;
    // QSum adds magnitudes: 0.5 and 2.25 give 2.75, where a signed sum would give -1.75.
    r.Quad[1] = -2.25f;
    // Both totals are written times 1000: 0.0123 becomes 12.3000 and -0.0005 becomes -0.5000.
    r.ECondTotal = 0.0123f;
    r.MSuscTotal = -0.0005f;
    return r;
  }

  // The row the release step and the pipeline write for r, under the options as they are now.
  std::string row(const NEMStreamStructure& r) {
    // A new sink for each call, so the result holds this row alone, while the counters in the
    // engine carry on from the call before.
    io::MemorySink sink;
    test::EngineOutputs files(engine, sink, gps);
    engine.releaseRow(r, files.rows());
    return sink.text();
  }
  // Holds from the next row() on; a test that wants aligned rows again has to set the symbol back
  // itself.
  void compact() { settings.UI_CommentSymbol = kInfoNone; }

  // Comma-separated fields of one compact row, line end removed.
  static std::vector<std::string> fields(const std::string& line) {
    // Splits at every comma and keeps the padding. An empty field stays as an empty string, and
    // the text of a skipped record gives a single empty field, so a size check should come before
    // indexing.
    std::vector<std::string> out;
    const std::string body = line.substr(0, line.size() - 2);
    std::size_t start = 0;
    for (std::size_t comma; (comma = body.find(',', start)) != std::string::npos; start = comma + 1) {
      out.push_back(body.substr(start, comma - start));
    }
    // The last field has no comma behind it, so the loop leaves it over.
    out.push_back(body.substr(start));
    return out;
  }

  // Must stand before engine, which is constructed from it and follows the changes the tests make
  // to it later.
  Settings settings;
  EmEngine engine{settings};
  // The second output that EngineOutputs asks for; the tests here look only at the rows.
  io::MemorySink gps;
};

TEST_F(SampleRowsTest, AlignedRowFieldWidths) {
  EXPECT_EQ(row(record()),
            " 3,    1,     1234.57,        0.00,    7,    5,    2,    12.35,   33915000.0,       92515.0000,      15.0"
            ",  -1.23456E+002,   5.00000E-001,   1.00000E+000,  -2.25000E+000,  2.75000E+000"
            ",         12.3000,    -0.5000\r\n");
}

TEST_F(SampleRowsTest, CompactRowAndNegativeZero) {
  compact();
  EXPECT_EQ(row(record()),
            "3,1,1234.57,0.00,7,5,2,12.35,33915000.0,92515.0000,15.0,-1.23456E+002,5.00000E-001,"
            "1.00000E+000,-2.25000E+000,2.75000E+000,12.3000,-0.5000\r\n");
}

TEST_F(SampleRowsTest, LatitudeFormAndSuppressedReadings) {
  engine.OutputLatLong = true;
  engine.SupressEMData = true;
  EXPECT_EQ(row(record()),
            " 3,    1,   45.12345679,  -75.50000000,    7,    5,    2,    12.35,   33915000.0,       92515.0000,"
            "      15.0,         12.3000,    -0.5000\r\n");
  compact();
  // The sample number is 2 because this is the second row of the same line from the same engine.
  EXPECT_EQ(row(record()), "3,2,45.12345679,-75.50000000,7,5,2,12.35,33915000.0,92515.0000,15.0,12.3000,-0.5000\r\n");
}

TEST_F(SampleRowsTest, TimeInMillisecondsAndTimeOfDay) {
  struct Case {
    std::uint32_t mdTime;
    const char* ms;
    const char* timeOfDay;
  };
  // The millisecond column keeps growing past midnight while the time of day starts again:
  // 864000000 is exactly 24 hours and gives 0. The largest value is 429496 s; less four days of
  // 86400 s that leaves 83896 s, or 23:18:16. Fractions of a second are dropped from the time of
  // day, so 12.3456 s gives 12.0000.
  const Case cases[] = {
      {0, "0.0", "0.0000"},
      {123456, "12345.6", "12.0000"},
      {339150000, "33915000.0", "92515.0000"},
      {863999999, "86399999.9", "235959.0000"},
      {864000000, "86400000.0", "0.0000"},
      {4294967295u, "429496729.5", "231816.0000"},
  };
  compact();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mdTime);
    NEMStreamStructure r = record();
    r.mdTime = c.mdTime;
    const std::vector<std::string> f = fields(row(r));
    ASSERT_GT(f.size(), 9u);
    EXPECT_EQ(f[8], c.ms);
    EXPECT_EQ(f[9], c.timeOfDay);
  }
}

TEST_F(SampleRowsTest, GpsLockedExportSkipsUnplacedRecordsWithoutCounting) {
  NEMStreamStructure noEasting = record();
  // An easting of exactly 0 is enough for a skip, even with the good fix this record keeps.
  noEasting.X = 0.0;
  NEMStreamStructure noFix = record();
  noFix.GPSStat = 0;
  // A line number of its own, so that a skipped record that wrongly updated priorLine would show
  // in the check below.
  noFix.Line = 9;

  EXPECT_NE(row(record()), "");
  EXPECT_EQ(row(noEasting), "");
  EXPECT_EQ(row(noFix), "");
  EXPECT_EQ(engine.SampleCount, 1u);
  EXPECT_EQ(engine.priorLine, 3);
  EXPECT_EQ(engine.cur_entries, 1);

  compact();
  // The number after 1 is 2: the two skipped records left no gap.
  EXPECT_EQ(fields(row(record()))[1], "2");
  EXPECT_EQ(engine.cur_entries, 2);

  // Dead reckoning never skips, and never stars.
  engine.GPSSurvey = false;
  engine.StarBlankGPS = true;
  noFix.GPSAlt = 0.0f;
  EXPECT_EQ(row(noFix),
            "9,1,1234.57,0.00,7,5,0,0.00,33915000.0,92515.0000,15.0,-1.23456E+002,5.00000E-001,"
            "1.00000E+000,-2.25000E+000,2.75000E+000,12.3000,-0.5000\r\n");
}

TEST_F(SampleRowsTest, SampleNumberRestartsWhenTheLineChanges) {
  compact();
  const std::uint8_t lines[] = {1, 1, 2, 1, 1};
  const char* expected[] = {"1", "2", "1", "1", "2"};
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    NEMStreamStructure r = record();
    r.Line = lines[i];
    const std::vector<std::string> f = fields(row(r));
    EXPECT_EQ(f[0], std::to_string(lines[i]));
    EXPECT_EQ(f[1], expected[i]) << "row " << i;
  }
  // Unlike the sample number, this count does not restart with a new line.
  EXPECT_EQ(engine.cur_entries, 5);
  EXPECT_EQ(engine.priorLine, 1);
}

TEST_F(SampleRowsTest, StarBlanksForPositionAndAltitude) {
  struct Case {
    const char* name;
    bool starBlank;
    double x;
    std::uint8_t gpsStat;
    float alt;
    const char* aligned;  // the row up to the times
    const char* compact;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // X and Y are starred when the easting is 0 or the status is 0. The altitude is starred when it
  // equals 0 and the status is below 2, so 0 m with a good fix is a real height. NaN does not
  // equal 0 and is written as NaN. In the compact layout the position star keeps its padding and
  // the altitude star does not.
  const Case cases[] = {
      {"no fix: both starred", true, 1234.567, 0, 0.0f,
       " 3,    1,*           ,*           ,    7,    5,    0,*        ,", "3,1,*           ,*           ,7,5,0,*,"},
      {"no easting, good fix at 0 m: altitude written", true, 0.0, 2, 0.0f,
       " 3,    1,*           ,*           ,    7,    5,    2,     0.00,", "3,1,*           ,*           ,7,5,2,0.00,"},
      {"placed, poor fix at 0 m: altitude starred only", true, 1234.567, 1, 0.0f,
       " 3,    1,     1234.57,        0.00,    7,    5,    1,*        ,", "3,1,1234.57,0.00,7,5,1,*,"},
      {"negative zero altitude counts as 0", true, 1234.567, 1, -0.0f,
       " 3,    1,     1234.57,        0.00,    7,    5,    1,*        ,", "3,1,1234.57,0.00,7,5,1,*,"},
      {"altitude not a number", true, 1234.567, 1, nan,
       " 3,    1,     1234.57,        0.00,    7,    5,    1,      NaN,", "3,1,1234.57,0.00,7,5,1,NaN,"},
      {"without star blanks the held values are written", false, 0.0, 0, 0.0f,
       " 3,    1,        0.00,        0.00,    7,    5,    0,     0.00,", "3,1,0.00,0.00,7,5,0,0.00,"},
  };
  // Without this the skip rule would drop the unplaced records before any star could be written.
  engine.ExportAll = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.StarBlankGPS = c.starBlank;
    NEMStreamStructure r = record();
    r.X = c.x;
    r.GPSStat = c.gpsStat;
    r.GPSAlt = c.alt;
    settings.UI_CommentSymbol = kInfoHash;
    // No line has this number, so each row counts as the start of a line and gets sample number 1,
    // as the expected texts assume.
    engine.priorLine = -1;
    EXPECT_EQ(row(r).substr(0, std::string(c.aligned).size()), c.aligned);
    compact();
    engine.priorLine = -1;
    EXPECT_EQ(row(r).substr(0, std::string(c.compact).size()), c.compact);
  }
}

TEST_F(SampleRowsTest, GeologyFilterSubtractsTheMediansWherePresent) {
  // Each link designates its own record: the in-phase median must not be taken for the
  // quadrature or the other way round.
  NEMStreamStructure& inPhaseMedian = (*engine.EMStream)[10];
  inPhaseMedian.InPhase[0] = 0.25f;
  // A decoy: taken for the quadrature median it would give -103.5 instead of -5. The 50 in the
  // other record does the same for the in-phase value.
  inPhaseMedian.Quad[0] = 100.0f;
  NEMStreamStructure& quadMedian = (*engine.EMStream)[11];
  quadMedian.InPhase[0] = 50.0f;
  quadMedian.Quad[0] = 1.5f;
  // The lists hold indices into EMStream, not values; the median is read from the record they
  // point to.
  engine.PPMR_med[0] = 10;
  engine.PPMQ_med[0] = 11;
  engine.PPMR_med[1] = 10;  // the quadrature list of frequency 1 is empty: raw pair
  // Frequency 2 lies beyond num_frequencies and has no lists at all.

  NEMStreamStructure r = record();
  r.NumFreq = 3;
  r.InPhase = {100.25f, 2.0f, 7.0f};
  r.Quad = {-3.5f, 0.75f, -1.25f};

  compact();
  engine.FilterGeology = true;
  // 100.25 - 0.25 = 100 and -3.5 - 1.5 = -5 for the first frequency, raw values for the other two.
  // QSum is formed after the filter: 5 + 0.75 + 1.25 = 7, against 5.5 in the unfiltered row below.
  EXPECT_EQ(row(r),
            "3,1,1234.57,0.00,7,5,2,12.35,33915000.0,92515.0000,15.0,"
            "1.00000E+002,-5.00000E+000,2.00000E+000,7.50000E-001,7.00000E+000,-1.25000E+000,"
            "7.00000E+000,12.3000,-0.5000\r\n");

  engine.FilterGeology = false;
  EXPECT_EQ(row(r),
            "3,2,1234.57,0.00,7,5,2,12.35,33915000.0,92515.0000,15.0,"
            "1.00250E+002,-3.50000E+000,2.00000E+000,7.50000E-001,7.00000E+000,-1.25000E+000,"
            "5.50000E+000,12.3000,-0.5000\r\n");
}

// Values held in single precision are reduced to 7 digits before rounding, products formed
// in double precision to 15: each value below rounds differently under the other choice.
TEST_F(SampleRowsTest, SingleAndDoublePrecisionColumns) {
  // Reduced to seven digits first, this rounds to 1.23457; rounded directly it would give 1.23456.
  const float belowHalf = std::nextafter(1.234565f, 0.0f);  // 1.2345649..., 7 digits 1.234565
  NEMStreamStructure& median = (*engine.EMStream)[0];
  median.InPhase[1] = 1.0f;
  median.Quad[1] = 0.0f;
  // Index 0 is a valid link and must not be taken for an empty list. Only frequency 1 gets links,
  // so frequency 0 is written raw.
  engine.PPMR_med[1] = 0;
  engine.PPMQ_med[1] = 0;
  engine.FilterGeology = true;

  NEMStreamStructure r = record();
  r.GPSAlt = 1.005f;           // 1.00499999...
  r.PowerLn = 1234567.875f;    // times 10 is 12345678.75 only in double
  r.ECondTotal = 123.456789f;  // 123.456787109375
  r.InPhase[0] = belowHalf;
  r.Quad[0] = belowHalf;
  r.InPhase[1] = 1.1234565f;  // minus 1.0 in double: 0.1234564781..., 7 digits 0.1234565
  r.Quad[1] = 0.0f;
  compact();
  const std::vector<std::string> f = fields(row(r));
  // Eleven fixed columns, two pairs with QSum, and two totals.
  ASSERT_EQ(f.size(), 18u);
  EXPECT_EQ(f[7], "1.01");
  // In single precision the product could only be a whole number here, and the column would read
  // 12345679.0.
  EXPECT_EQ(f[10], "12345678.8");
  EXPECT_EQ(f[11], "1.23457E+000");
  EXPECT_EQ(f[12], "1.23457E+000");
  EXPECT_EQ(f[13], "1.23457E-001");
  EXPECT_EQ(f[14], "0.00000E+000");
  EXPECT_EQ(f[15], "1.23457E+000");  // the single-precision sum
  // Seven digits would leave 123456.8000, so the total has to be multiplied and rounded in double
  // precision.
  EXPECT_EQ(f[16], "123456.7871");
}

TEST_F(SampleRowsTest, ConductivityBlockCoversTheLastSetUpFrequencies) {
  struct Case {
    std::int32_t tacFrequencies;
    std::uint8_t sampleFrequencies;
    std::size_t blockColumns;  // 0: no block
  };
  // A sample with fewer frequencies than the set-up gets no block; one with as many or more gets
  // two columns for each set-up frequency and two totals, so 4 gives 10 and 25 gives 52. With no
  // set-up, two frequencies leave just the totals and 25 leave nothing.
  const Case cases[] = {
      {4, 3, 0}, {4, 4, 10}, {4, 5, 10}, {0, 2, 2}, {0, 25, 0}, {25, 25, 52},
  };
  engine.OutputConductivity = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleFrequencies << " frequencies, set-up " << c.tacFrequencies);
    engine.tac.TAC_NFreq = c.tacFrequencies;
    NEMStreamStructure r = record();
    r.NumFreq = c.sampleFrequencies;
    for (std::size_t i = 0; i < c.sampleFrequencies; ++i) {
      r.InPhase[i] = 10.0f;
      r.Quad[i] = 1.0f;
    }
    // An in-phase and a quadrature value for each frequency, and QSum.
    const std::size_t readings = 2u * c.sampleFrequencies + 1;

    compact();
    const std::string line = row(r);
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // A missing block must not leave its separating comma at the end of the row.
    EXPECT_NE(line[line.size() - 3], ',');
    EXPECT_EQ(fields(line).size(), 11 + readings + c.blockColumns);

    // Aligned: every block column has its field width whatever its value.
    settings.UI_CommentSymbol = kInfoHash;
    const std::vector<std::string> f = fields(row(r));
    ASSERT_EQ(f.size(), 11 + readings + c.blockColumns);
    // Set-up frequencies in the block: 10 columns give 4. With no block the subtraction wraps
    // around, but the loop below then has no turns and n goes unused.
    const std::size_t n = (c.blockColumns - 2) / 2;
    for (std::size_t j = 0; j < c.blockColumns; ++j) {
      // For n = 4, columns 0 to 3 are Econd, 4 its total, 5 to 8 MSusc and 9 its total.
      const std::size_t width = j < n ? 21 : j == n ? 16 : j < 2 * n + 1 ? 23 : 18;
      EXPECT_EQ(f[11 + readings + j].size(), width) << "block column " << j;
    }
  }
}

// A sample that is not inverted has a star in every inversion column the header names (three
// resistivities, two thicknesses, the fit error), each as wide as its column.
TEST_F(SampleRowsTest, InversionPlaceholderFillsEveryInversionColumn) {
  engine.OutputInversion = true;
  engine.num_frequencies = 4;  // the sample has 2: never inverted
  settings.InversionData.NumLayers = 3;
  NEMStreamStructure r = record();
  const std::string aligned = row(r);
  EXPECT_TRUE(
      aligned.ends_with(",  2.75000E+000,         12.3000,    -0.5000"
                        ",*               ,*               ,*               ,*           ,*           "
                        ",*             \r\n"))
      << aligned;
  compact();
  const std::string line = row(r);
  // Compact stars carry no padding, and there are still six of them, so the row keeps the header's
  // column count.
  EXPECT_TRUE(line.ends_with(",2.75000E+000,12.3000,-0.5000,*,*,*,*,*,*\r\n")) << line;
}

}  // namespace
}  // namespace pelto
