// The sample file's info line and column headings, in both layouts.

#include <gtest/gtest.h>

#include <string>

#include "csv/SampleFile.h"
#include "decode/EmEngine.h"
#include "io/TextSink.h"
#include "positioning/CGPS.h"

namespace pelto {
namespace {

// Everything the header reads, with a two-frequency table of 270 Hz and 12330 Hz.
struct HeaderInput {
  // Declared before engine so that it is built first and destroyed last: the tests change it after
  // construction and expect the next header to follow, so engine must be working on this very
  // object.
  Settings settings;
  CGPS gps;
  EmEngine engine{settings};

  // The base state that each test or case varies. clearEngine goes first so that nothing it resets
  // can undo the assignments after it.
  HeaderInput() {
    engine.clearEngine();
    settings.UI_CommentSymbol = kInfoHash;
    settings.InversionData.NumLayers = 1;
    engine.GPSSurvey = true;
    engine.OutputLatLong = false;
    engine.OutputConductivity = false;
    engine.OutputInversion = false;
    engine.FilterGeology = false;
    engine.SupressEMData = false;
    // Goes into the info line as it stands, its own comma included, so it reads there as two
    // pieces.
    engine.FileStatistics = "Errors:0,Samples:12";
    engine.FreqDescriptor.NumFreq = 2;
    // A frequency in a heading is this value times its harmonic: 30 * 9 = 270 and 30 * 411 =
    // 12330.
    engine.FreqDescriptor.BaseFreq = 30;
    engine.FreqDescriptor.Harmonics[0] = 9;
    engine.FreqDescriptor.Harmonics[1] = 411;
    // Equal to NumFreq, which gives the readings names such as I_270Hz. A case that makes the two
    // differ gets numbers instead, such as I_Freq01.
    engine.num_frequencies = 2;
  }

  // Collects the run facts anew at each call, so a field changed after construction shows in the
  // text. The result holds the info line, if there is one, and the heading line, each with its CR
  // LF.
  std::string header() {
    io::MemorySink sink;
    csv::SampleFileWriter writer(sink);
    writer.writeHeader(engine.runFacts(gps, "survey.vnb"));
    return sink.text();
  }
  // Drops the info line up to and including its CR LF. With kInfoNone the first CR LF already ends
  // the headings, and cutting there would leave an empty string.
  std::string headingLine() {
    const std::string text = header();
    return settings.UI_CommentSymbol == kInfoNone ? text : text.substr(text.find("\r\n") + 2);
  }
};

// Holds no state. Each test or case makes its own HeaderInput, so no option carries over into the
// next.
class HeaderTest : public ::testing::Test {};

// The blanks inside these literals are part of the expected output: the aligned layout pads names,
// the compact one writes the same names without padding.
const std::string kAlignedFixed =
    "Line ,Sample,X         ,Y          ,Mark,Status,GPSStat,GPSalt(m),Time(ms) ,Time(hhmmss.sss) ,PowerLn(nT)";
const std::string kCompactFixed = "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt(m),Time(ms),Time(hhmmss.sss),PowerLn(nT)";
// Reading names are padded to 15 characters and QSum to 14: I_270Hz(ppm) has 12 and gets three
// blanks, I_12330Hz(ppm) has 14 and gets one.
const std::string kAlignedNamedReadings =
    ",I_270Hz(ppm)   ,Q_270Hz(ppm)   ,I_12330Hz(ppm) ,Q_12330Hz(ppm) ,QSum(ppm)     ";
// The blank after the last name belongs only to the totals written while conductivity is off; the
// computed block ends in MSuscTotal(1/1000) without it.
const std::string kAlignedTotals = ",ECondTotal(mS/m),MSuscTotal(1/1000) ";

TEST_F(HeaderTest, InfoLinePiecesInOrder) {
  struct Case {
    const char* name;
    std::int8_t comment;
    bool consoleInfo;
    bool gpsSurvey;
    bool latLong;
    bool zoneSet;
    std::uint8_t stepping;
    bool geoFilter;
    const char* expected;
  };
  // The zone is named only for a GPS survey with X and Y output and a zone that is set. The
  // second, third and fourth cases each take away one of these three conditions.
  const Case cases[] = {
      {"everything", kInfoHash, true, true, false, true, 1, true,
       "#File:survey.vnb,Exporter:1.30,Errors:0,Samples:12,sn:SN0042,fw:3.07,UTMZone:17N,SteppingMode,GeoFilter\r\n"},
      {"semicolon, nothing optional", kInfoSemicolon, false, true, false, false, 0, false,
       ";File:survey.vnb,Exporter:1.30,Errors:0,Samples:12\r\n"},
      {"zone known, dead reckoning", kInfoHash, false, false, false, true, 0, false,
       "#File:survey.vnb,Exporter:1.30,Errors:0,Samples:12\r\n"},
      {"zone known, latitude output", kInfoHash, false, true, true, true, 0, false,
       "#File:survey.vnb,Exporter:1.30,Errors:0,Samples:12\r\n"},
      {"stepping mode 2 is not named", kInfoHash, false, true, false, false, 2, true,
       "#File:survey.vnb,Exporter:1.30,Errors:0,Samples:12,GeoFilter\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderInput in;
    in.settings.UI_CommentSymbol = c.comment;
    in.engine.ConsoleInfo = c.consoleInfo;
    // Serial number, firmware and zone values are filled in for every case, so a piece absent from
    // the expected text is absent because of its switch and not for want of a value.
    in.engine.DSPCOM_Serial = "SN0042";
    in.engine.DSPCOM_FWVersion = "3.07";
    in.engine.GPSSurvey = c.gpsSurvey;
    in.engine.OutputLatLong = c.latLong;
    in.gps.UTMZoneSet = c.zoneSet;
    in.gps.UTMZoneNumber = 17;
    in.gps.UTMHemisphere = 'N';
    in.engine.FreqDescriptor.SteppingMode = c.stepping;
    in.engine.FilterGeology = c.geoFilter;
    const std::string text = in.header();
    // Compares the first line only, with its CR LF; the headings after it have their own tests.
    EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), c.expected);
  }
}

TEST_F(HeaderTest, AlignedNamedHeadingsWithConductivityAndOneLayer) {
  HeaderInput in;
  // The number of Econd and of MSusc columns, apart from their totals.
  in.engine.tac.TAC_NFreq = 2;
  in.engine.OutputConductivity = true;
  in.engine.OutputInversion = true;
  in.gps.UTMZoneSet = true;
  in.gps.UTMZoneNumber = 5;
  in.gps.UTMHemisphere = 'S';
  // Here the names pad to 21 characters for Econd and 23 for MSusc, the widths that the aligned
  // rows use for the same columns. A single layer has a resistivity and no thickness, and zone 5
  // is written without a leading zero.
  EXPECT_EQ(in.header(), "#File:survey.vnb,Exporter:1.30,Errors:0,Samples:12,UTMZone:5S\r\n" + kAlignedFixed +
                             kAlignedNamedReadings +
                             ",Econd_270Hz (mS/m)   ,Econd_12330Hz (mS/m) ,ECondTotal(mS/m)"
                             ",MSusc_270Hz (1/1000)   ,MSusc_12330Hz (1/1000) ,MSuscTotal(1/1000)"
                             ",R_Layer01(Ohm.m),FitError(%)\r\n");
}

TEST_F(HeaderTest, CompactLayoutHasNoInfoLineAndNoPadding) {
  HeaderInput in;
  in.engine.tac.TAC_NFreq = 2;
  in.settings.UI_CommentSymbol = kInfoNone;
  // Would add serial number and firmware to an info line; with kInfoNone there is none to add them
  // to.
  in.engine.ConsoleInfo = true;
  in.engine.OutputConductivity = true;
  in.engine.OutputInversion = true;
  in.settings.InversionData.NumLayers = 3;
  // Compact names also lose the blank before the unit. Three layers give three resistivities but
  // only two thicknesses.
  EXPECT_EQ(in.header(), kCompactFixed +
                             ",I_270Hz(ppm),Q_270Hz(ppm),I_12330Hz(ppm),Q_12330Hz(ppm),QSum(ppm)"
                             ",Econd_270Hz(mS/m),Econd_12330Hz(mS/m),ECondTotal(mS/m)"
                             ",MSusc_270Hz(1/1000),MSusc_12330Hz(1/1000),MSuscTotal(1/1000)"
                             ",R_Layer01(Ohm.m),R_Layer02(Ohm.m),R_Layer03(Ohm.m),T_Layer01(m),T_Layer02(m)"
                             ",FitError(%)\r\n");
}

TEST_F(HeaderTest, HeadingLineVariants) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*setup)(HeaderInput&);
    std::string expected;
  };
  const Case cases[] = {
      {"conductivity off: instrument totals, aligned with a trailing space", [](HeaderInput&) {},
       kAlignedFixed + kAlignedNamedReadings + kAlignedTotals + "\r\n"},
      {"conductivity off, compact", [](HeaderInput& in) { in.settings.UI_CommentSymbol = kInfoNone; },
       kCompactFixed + ",I_270Hz(ppm),Q_270Hz(ppm),I_12330Hz(ppm),Q_12330Hz(ppm),QSum(ppm)"
                       ",ECondTotal(mS/m),MSuscTotal(1/1000)\r\n"},
      {"sample count differs from the table: numbered readings", [](HeaderInput& in) { in.engine.num_frequencies = 3; },
       kAlignedFixed +
           ",I_Freq01(ppm)  ,Q_Freq01(ppm)  ,I_Freq02(ppm)  ,Q_Freq02(ppm)  ,I_Freq03(ppm)  ,Q_Freq03(ppm)  "
           ",QSum(ppm)     " +
           kAlignedTotals + "\r\n"},
      {"numbered conductivity, aligned",
       [](HeaderInput& in) {
         // One reading against a table of two frequencies forces numbered names. The conductivity
         // columns still follow TAC_NFreq, so there are two of them beside a single reading pair.
         in.engine.num_frequencies = 1;
         in.engine.OutputConductivity = true;
         in.engine.tac.TAC_NFreq = 2;
       },
       kAlignedFixed + ",I_Freq01(ppm)  ,Q_Freq01(ppm)  ,QSum(ppm)     "
                       ",Econd01(mS/m) ,Econd02(mS/m) ,ECondTotal(mS/m)"
                       ",MSusc01(1/1000) ,MSusc02(1/1000) ,MSuscTotal(1/1000)\r\n"},
      {"numbered conductivity, compact",
       [](HeaderInput& in) {
         in.settings.UI_CommentSymbol = kInfoNone;
         in.engine.num_frequencies = 1;
         in.engine.OutputConductivity = true;
         in.engine.tac.TAC_NFreq = 1;
       },
       kCompactFixed + ",I_Freq01(ppm),Q_Freq01(ppm),QSum(ppm),Econd01(mS/m),ECondTotal(mS/m)"
                       ",MSusc01(1/1000),MSuscTotal(1/1000)\r\n"},
      {"conductivity with no frequency set-up: totals only",
       [](HeaderInput& in) {
         in.settings.UI_CommentSymbol = kInfoNone;
         in.engine.SupressEMData = true;
         in.engine.OutputConductivity = true;
       },
       kCompactFixed + ",ECondTotal(mS/m),MSuscTotal(1/1000)\r\n"},
      {"latitude form, readings suppressed, three layers",
       [](HeaderInput& in) {
         // Changes the two position headings only. Their aligned form has blanks before Longitude
         // and Mark as well as after names.
         in.engine.OutputLatLong = true;
         in.engine.SupressEMData = true;
         in.engine.OutputInversion = true;
         in.settings.InversionData.NumLayers = 3;
       },
       "Line ,Sample,Latitude,     Longitude,   Mark,Status,GPSStat,GPSalt(m),Time(ms) ,Time(hhmmss.sss) ,PowerLn(nT)" +
           kAlignedTotals +
           ",R_Layer01(Ohm.m),R_Layer02(Ohm.m),R_Layer03(Ohm.m),T_Layer01(m),T_Layer02(m),FitError(%)\r\n"},
      {"latitude form, compact",
       [](HeaderInput& in) {
         in.settings.UI_CommentSymbol = kInfoNone;
         in.engine.OutputLatLong = true;
         in.engine.SupressEMData = true;
       },
       "Line,Sample,Latitude,Longitude,Mark,Status,GPSStat,GPSalt(m),Time(ms),Time(hhmmss.sss),PowerLn(nT)"
       ",ECondTotal(mS/m),MSuscTotal(1/1000)\r\n"},
      {"names longer than their width stay unpadded",
       [](HeaderInput& in) {
         // Table and sample count change together, otherwise the headings would turn into numbered
         // ones.
         in.engine.FreqDescriptor.NumFreq = 1;
         in.engine.num_frequencies = 1;
         // 255 * 65535 = 16711425, a product that needs more than 16 bits. I_16711425Hz(ppm) then
         // has 17 characters, two over its width, and must come out whole.
         in.engine.FreqDescriptor.BaseFreq = 255;
         in.engine.FreqDescriptor.Harmonics[0] = 65535;
         in.engine.OutputConductivity = true;
         in.engine.tac.TAC_NFreq = 1;
       },
       kAlignedFixed + ",I_16711425Hz(ppm),Q_16711425Hz(ppm),QSum(ppm)     "
                       ",Econd_16711425Hz (mS/m),ECondTotal(mS/m),MSusc_16711425Hz (1/1000),MSuscTotal(1/1000)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderInput in;
    c.setup(in);
    EXPECT_EQ(in.headingLine(), c.expected);
  }
}

// Every heading of the numbered conductivity block counts to at most 25, whatever the set-up.
TEST_F(HeaderTest, ConductivityHeadingsStopAt25) {
  HeaderInput in;
  in.settings.UI_CommentSymbol = kInfoNone;
  // Differs from the table's two frequencies, which selects the numbered names.
  in.engine.num_frequencies = 0;
  in.engine.SupressEMData = true;
  in.engine.OutputConductivity = true;
  // Five more than the headings may count to, so the expected text below stops at 25 in both
  // halves.
  in.engine.tac.TAC_NFreq = 30;
  std::string expected = kCompactFixed;
  // Numbers have two digits: 1 is written 01, 10 stays 10.
  for (int k = 1; k <= 25; ++k) expected += ",Econd" + std::string(k < 10 ? "0" : "") + std::to_string(k) + "(mS/m)";
  expected += ",ECondTotal(mS/m)";
  for (int k = 1; k <= 25; ++k) expected += ",MSusc" + std::string(k < 10 ? "0" : "") + std::to_string(k) + "(1/1000)";
  expected += ",MSuscTotal(1/1000)\r\n";
  EXPECT_EQ(in.header(), expected);
}

}  // namespace
}  // namespace pelto
