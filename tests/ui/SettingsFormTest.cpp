#include "ui/SettingsForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelto::ui {
namespace {

// The lists whose length depends on the layer count: n layers take n values in the two Resist
// lists and n - 1 in the two Thick lists.
constexpr Field kLists[] = {Field::InitResist, Field::InitThick, Field::WeighResist, Field::WeighThick};

// The form writes into s while a test runs, so tests read results from either side. Members are
// built in declaration order, which means s has to stay above form.
class FormTest : public ::testing::Test {
protected:
  Settings s;
  SettingsForm form{s};
};

// ---- defaults and the configuration word ----------------------------------------

TEST_F(FormTest, FreshFormHoldsBuiltInTextsAndValidDefaults) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto f = static_cast<Field>(i);
    EXPECT_EQ(form.text(f), builtInText(f));
    EXPECT_FALSE(form.textRed(f));
    EXPECT_FALSE(form.labelRed(f));
  }
  EXPECT_FALSE(form.surveySelection().has_value());
  EXPECT_EQ(form.configWord(), 1928u);
  EXPECT_TRUE(form.CheckConfig());
  EXPECT_TRUE(form.InversionConfig());
  EXPECT_TRUE(form.inversionFaults().empty());
  EXPECT_EQ(s.InversionData.NumLayers, 3);
  EXPECT_FALSE(form.integerOnlyShown());

  MemorySettingsStore store;
  ASSERT_TRUE(form.WriteRegistry(store, "c:\\"));
  EXPECT_EQ(store.read("Config"), "1928");
  EXPECT_EQ(store.read("InitThick"), "2.0,2.0");
  EXPECT_EQ(store.read("LLength"), "10.000");
  EXPECT_EQ(store.read("FitSusc"), "auto");
  EXPECT_EQ(store.read("CondMethod"), "instrument");
  EXPECT_EQ(store.read("Noise"), "1,1");
  EXPECT_EQ(store.read("Lateral"), "0");
  EXPECT_EQ(store.read("LateralWeight"), "1");
  EXPECT_EQ(store.values().size(), 19u);
}

TEST(ConfigWord, AppliedWordSetsTheChoices) {
  // One row gives a word and the state it must produce. Bits 0-1 hold the survey type, bit 3
  // inversion, bit 4 conductivity, bit 6 the exclusion of EM data, bit 9 the horizontal coil, bit
  // 12 latitude/longitude and bits 14-15 the comment symbol.
  struct Case {
    const char* what;
    std::int32_t word;
    int survey;
    bool gps, exportAll, inversion, conductivity, supress, horizontalCoil, latLong;
    int comment;
  };
  // Values outside a field's range fall back to 0: survey bits of 3 and comment bits of 3 both
  // read as 0. Bit 6 counts only beside bit 3 or 4, so 64 alone leaves EM data in, while 16 | 64 =
  // 80 excludes it. The word -1 has all bits set and meets both fallbacks at once.
  const Case cases[] = {
      {"defaults", 1928, 0, true, false, true, false, false, true, false, 0},
      {"bits 0-1 = 3 select GPS Locked", 1928 | 3, 0, true, false, true, false, false, true, false, 0},
      {"dead reckoning", 1928 | 2, 2, false, true, true, false, false, true, false, 0},
      {"export all", 1928 | 1, 1, true, true, true, false, false, true, false, 0},
      {"bit 2 is ignored on reading", 1928 | 4 | 1, 1, true, true, true, false, false, true, false, 0},
      {"bit 6 without conductivity or inversion", 64, 0, true, false, false, false, false, false, false, 0},
      {"bit 6 with conductivity", 16 | 64, 0, true, false, false, true, true, false, false, 0},
      {"bit 9 clear", 1928 & ~512, 0, true, false, true, false, false, false, false, 0},
      {"lat/long and ';' info line", 1928 | 4096 | (1 << 14), 0, true, false, true, false, false, true, true, 1},
      {"info line 3 reads as '#'", 1928 | (3 << 14), 0, true, false, true, false, false, true, false, 0},
      {"negative word", -1, 0, true, false, true, true, true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh pair for each row, so no row inherits switches from the one before.
    Settings s;
    SettingsForm form(s);
    form.applyConfigWord(c.word);
    // An empty selection would not equal the plain int, so this also proves that applying a word
    // makes a selection, unlike the untouched form.
    EXPECT_EQ(form.surveySelection(), c.survey);
    EXPECT_EQ(s.UI_ServeyType, c.survey);
    EXPECT_EQ(s.UI_GPSSurvey, c.gps);
    EXPECT_EQ(s.UI_ExportAll, c.exportAll);
    EXPECT_EQ(s.OutputInversion, c.inversion);
    EXPECT_EQ(s.OutputConductivity, c.conductivity);
    EXPECT_EQ(s.SupressEMData, c.supress);
    EXPECT_EQ(s.InversionData.HorizontalCoil, c.horizontalCoil ? 1 : 0);
    EXPECT_EQ(s.OutputLatLong, c.latLong);
    EXPECT_EQ(s.UI_CommentSymbol, c.comment);
    // The start corner has no place in the word and keeps its default whatever bits are set.
    EXPECT_EQ(s.LineData.StartCorner, 0);
  }
}

// Every word that settings can produce reads back into the same settings; a dead-reckoning
// word with latitude/longitude output reads back without it, as the window shows it.
TEST(ConfigWord, BuildAndApplyAreInverse) {
  // Counts the words that were really compared, so a filter that rejects everything cannot let the
  // test pass without checking anything.
  int checked = 0;
  // The highest field used is bits 14-15, so 16 bits cover the combinations the word can carry.
  for (std::uint32_t w = 0; w < (1u << 16); ++w) {
    // Survey type 2 forces latitude/longitude output off, so such a word cannot come back
    // unchanged and gets its own check.
    const bool deadReckoningLatLong = (w & 3u) == 2u && (w & (1u << 12)) != 0;
    if (deadReckoningLatLong) {
      Settings s;
      SettingsForm form(s);
      form.applyConfigWord(static_cast<std::int32_t>(w));
      ASSERT_FALSE(s.OutputLatLong) << w;
      continue;
    }
    // A word is compared only if reading loses nothing. It must have no survey or comment value of
    // 3, none of the unused bits 2, 5 and 13, and no bit 6 without bit 3 or 4. For example 1928 |
    // 4 = 1932 reads the same as 1928 and would be built as 1928.
    const bool canonical = (w & 3u) != 3u && (w & 4u) == 0 && (w & (1u << 5)) == 0 && (w & (1u << 13)) == 0 &&
                           ((w >> 14) & 3u) != 3u && ((w & (1u << 6)) == 0 || (w & ((1u << 3) | (1u << 4))) != 0);
    if (!canonical) continue;
    Settings s;
    SettingsForm form(s);
    form.applyConfigWord(static_cast<std::int32_t>(w));
    ASSERT_EQ(form.configWord(), w);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// ---- choices --------------------------------------------------------------------

TEST_F(FormTest, SurveyTypeDrivesGpsSwitchesAndWindowState) {
  // Starts in a type that allows latitude/longitude output and turns it on, so the change to type
  // 2 has something to clear.
  ASSERT_TRUE(form.selectSurveyType(1));
  form.setOutputLatLong(true);
  ASSERT_TRUE(form.selectSurveyType(2));
  EXPECT_FALSE(s.UI_GPSSurvey);
  EXPECT_TRUE(s.UI_ExportAll);
  EXPECT_FALSE(s.OutputLatLong);
  EXPECT_TRUE(form.lineGridEnabled());
  EXPECT_FALSE(form.latLongEnabled());
  EXPECT_FALSE(form.starLocationEnabled());
  // The index is 0 for corner 0 with horizontal, bidirectional lines. Turning both switches off
  // adds 12 and the corner adds its own number, so corner 3 gives 12 + 3 = 15 below.
  EXPECT_EQ(form.walkingPatternIndex(), 0);

  ASSERT_TRUE(form.setStartCorner(3));
  form.setHorizontalLines(false);
  form.setBidirectional(false);
  EXPECT_EQ(form.walkingPatternIndex(), 15);

  ASSERT_TRUE(form.selectSurveyType(0));
  EXPECT_TRUE(s.UI_GPSSurvey);
  EXPECT_FALSE(s.UI_ExportAll);
  // Going back to a type that allows latitude/longitude re-enables the choice but does not restore
  // the value that was cleared.
  EXPECT_FALSE(s.OutputLatLong);
  EXPECT_TRUE(form.latLongEnabled());
  EXPECT_TRUE(form.starLocationEnabled());
  // Outside dead reckoning the index is 16, one past the 15 reached above, even though the corner
  // and line switches keep their values.
  EXPECT_EQ(form.walkingPatternIndex(), 16);

  // Out-of-range choices are refused with false and leave the stored value alone, as the last two
  // checks confirm.
  EXPECT_FALSE(form.selectSurveyType(3));
  EXPECT_FALSE(form.selectSurveyType(-1));
  EXPECT_FALSE(form.setStartCorner(4));
  EXPECT_FALSE(form.setCommentSymbol(3));
  EXPECT_EQ(s.UI_ServeyType, 0);
  EXPECT_EQ(s.LineData.StartCorner, 3);
}

TEST_F(FormTest, ExcludeEmDataOnlyWhileConductivityOrInversion) {
  ASSERT_TRUE(form.setSupressEMData(true));  // inversion is on by default
  // The order matters: conductivity goes on before inversion goes off, so at least one of them
  // stays on and the exclusion survives. Once both are off it is cleared.
  form.setOutputConductivity(true);
  form.setOutputInversion(false);
  EXPECT_TRUE(s.SupressEMData);
  form.setOutputConductivity(false);
  EXPECT_FALSE(s.SupressEMData);
  EXPECT_FALSE(form.supressEmEnabled());
  EXPECT_FALSE(form.configurationGroupShown());
  // With neither output on, the setter refuses the request instead of remembering it for later.
  EXPECT_FALSE(form.setSupressEMData(true));
  EXPECT_FALSE(s.SupressEMData);
  form.setOutputConductivity(true);
  EXPECT_TRUE(form.configurationGroupShown());
  // Conductivity alone brings the configuration group back, but the layer model needs inversion.
  EXPECT_FALSE(form.inversionModelShown());
  EXPECT_FALSE(s.SupressEMData);  // re-enabling does not bring it back
}

// ---- field handlers -------------------------------------------------------------

TEST_F(FormTest, NumberFieldsStoreTheValueOrZeroInRed) {
  struct Case {
    Field field;
    const char* text;
    double expected;
    bool red;
  };
  const Case cases[] = {
      {Field::LineLength, "12.5", 12.5, false}, {Field::LineLength, "abc", 0.0, true},
      {Field::LineSpacing, " 2 ", 2.0, false},  {Field::XStart, "-3e1", -30.0, false},
      {Field::YStart, "", 0.0, true},           {Field::CoilSep, "1,5", 1.5, false},
      {Field::XStart, "1,000.5", 0.0, true},    {Field::CoilHeight, "x1", 0.0, true},
      {Field::CoilHeight, "0", 0.0, false},
  };
  const auto target = [this](Field f) -> double {
    switch (f) {
      case Field::LineLength:
        return s.LineData.LineLength;
      case Field::LineSpacing:
        return s.LineData.LineSpacing;
      case Field::XStart:
        return s.LineData.XStart;
      case Field::YStart:
        return s.LineData.YStart;
      case Field::CoilSep:
        return s.InversionData.CoilSep;
      default:
        return s.InversionData.CoilHeight;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fieldName(c.field)) + " \"" + c.text + "\"");
    form.setText(c.field, c.text);
    EXPECT_EQ(target(c.field), c.expected);
    EXPECT_EQ(form.textRed(c.field), c.red);
  }
}

TEST_F(FormTest, GeologyTextIsMarkedOnlyWhileTheFilterIsOn) {
  // With the filter off, an unreadable size is neither marked nor counted as a fault.
  form.setText(Field::Geology, "abc");
  EXPECT_FALSE(form.textRed(Field::Geology));
  EXPECT_TRUE(form.CheckConfig());

  form.setFilterGeology(true);
  EXPECT_FALSE(form.textRed(Field::Geology));  // checking the box does not recolour
  // Colour is decided when a text is entered, so it takes a new text after the switch to turn the
  // field red.
  form.setText(Field::Geology, "abcd");
  EXPECT_TRUE(form.textRed(Field::Geology));
  EXPECT_FALSE(form.CheckConfig());
  EXPECT_EQ(form.configFaults(), std::vector<Field>{Field::Geology});
  EXPECT_EQ(s.GeologyFilterSize, 0);

  // A negative size is accepted: the check asks for a readable integer, not for a positive one.
  form.setText(Field::Geology, "-5");
  EXPECT_FALSE(form.textRed(Field::Geology));
  EXPECT_TRUE(form.CheckConfig());
  EXPECT_EQ(s.GeologyFilterSize, -5);
}

// ---- layer count and lists ------------------------------------------------------

TEST_F(FormTest, InvalidLayerCountEmptiesTheListsAndRefusesTheModel) {
  struct Case {
    const char* text;
    std::int32_t numLayers;
  };
  // A count that parses is stored even when it is out of range, so "11" leaves 11 in the settings,
  // while unreadable text stores 0. The last row leaves numLayers out, and aggregate
  // initialisation sets it to 0.
  const Case cases[] = {{"0", 0}, {"11", 11}, {"x", 0}, {""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("layers \"") + c.text + "\"");
    Settings fresh;
    SettingsForm f(fresh);
    f.setOutputInversion(true);
    f.setText(Field::NumLayers, c.text);
    EXPECT_TRUE(f.integerOnlyShown());
    EXPECT_TRUE(f.labelRed(Field::NumLayers));
    // The lists keep what was typed, marked until the count is valid again.
    for (const Field list : kLists) {
      EXPECT_EQ(f.text(list), builtInText(list));
      EXPECT_TRUE(f.labelRed(list));
    }
    // The layer count belongs to the inversion model, so CheckConfig still passes even with
    // inversion output on. A caller that needs the model has to ask InversionConfig as well.
    EXPECT_TRUE(f.CheckConfig());
    EXPECT_FALSE(f.InversionConfig());
    ASSERT_FALSE(f.inversionFaults().empty());
    // The count is reported ahead of the lists that depend on it. Just the first entry is pinned
    // here.
    EXPECT_EQ(f.inversionFaults().front(), Field::NumLayers);
    EXPECT_EQ(fresh.InversionData.NumLayers, c.numLayers);
  }
}

TEST_F(FormTest, LayerCountChangeRebuildsTheLists) {
  struct Case {
    const char* layers;
    const char* resist;
    const char* thick;
    const char* weighResist;
    const char* weighThick;
  };
  // Each row starts from the default three layers. Growing to 4 appends the built-in value of the
  // list (10.0, 2.0 or 1.0), and shrinking cuts the tail. With one layer no thickness is needed,
  // so the empty text is valid there.
  const Case cases[] = {
      {"4", "10.0,10.0,10.0,10.0", "2.0,2.0,2.0", "1.0,1.0,1.0,1.0", "1.0,1.0,1.0"},
      {"1", "10.0", "", "1.0", ""},
      {" 2 ", "10.0,10.0", "2.0", "1.0,1.0", "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layers);
    Settings fresh;
    SettingsForm f(fresh);
    f.setText(Field::NumLayers, c.layers);
    EXPECT_EQ(f.text(Field::InitResist), c.resist);
    EXPECT_EQ(f.text(Field::InitThick), c.thick);
    EXPECT_EQ(f.text(Field::WeighResist), c.weighResist);
    EXPECT_EQ(f.text(Field::WeighThick), c.weighThick);
    EXPECT_FALSE(f.integerOnlyShown());
    EXPECT_FALSE(f.labelRed(Field::NumLayers));
    EXPECT_TRUE(f.InversionConfig());
  }
}

TEST_F(FormTest, RebuildRoundsToOneDecimalAndTakesTheRoundedValueOver) {
  // Typing stores the exact value. The rebuild that follows writes each value with one decimal,
  // halves going away from zero: 12.34 becomes 12.3, 0.15 becomes 0.2 and -2.25 becomes -2.3, and
  // the added fourth layer gets 10.0.
  form.setText(Field::InitResist, "12.34,0.15,-2.25");
  EXPECT_EQ(s.InversionData.InitResist[0], 12.34);
  form.setText(Field::NumLayers, "4");
  EXPECT_EQ(form.text(Field::InitResist), "12.3,0.2,-2.3,10.0");
  // The settings follow the rewritten text, so what is shown and what is used agree. The second
  // digit typed by the user is lost at this point.
  EXPECT_EQ(s.InversionData.InitResist[0], 12.3);
  EXPECT_EQ(s.InversionData.InitResist[1], 0.2);
}

TEST_F(FormTest, ValidCountAfterAnInvalidOneRefillsFromThePreviousValues) {
  // The values have to survive the invalid count. The text stays as typed while the count is bad,
  // and the return to 3 rewrites it from the kept values, which is why "5,6,7" turns into
  // "5.0,6.0,7.0".
  form.setText(Field::InitResist, "5,6,7");
  form.setText(Field::NumLayers, "x");
  ASSERT_EQ(form.text(Field::InitResist), "5,6,7");
  EXPECT_TRUE(form.labelRed(Field::InitResist));
  form.setText(Field::NumLayers, "3");
  EXPECT_EQ(form.text(Field::InitResist), "5.0,6.0,7.0");
  EXPECT_EQ(form.text(Field::InitThick), "2.0,2.0");
  EXPECT_FALSE(form.integerOnlyShown());
  EXPECT_FALSE(form.labelRed(Field::NumLayers));
  EXPECT_TRUE(form.InversionConfig());
}

TEST_F(FormTest, ListStopsAtTheFirstBadValue) {
  // Puts known values into the settings first, so the next text shows which elements it
  // overwrites.
  form.setText(Field::InitResist, "1,2,3");
  form.setText(Field::InitResist, "10,x,20");
  EXPECT_TRUE(form.labelRed(Field::InitResist));
  EXPECT_FALSE(form.InversionConfig());
  EXPECT_EQ(form.inversionFaults(), std::vector<Field>{Field::InitResist});
  // Values are stored as they are parsed, up to the bad one. A failed list therefore leaves a mix,
  // here 10, 2, 3, and InversionConfig has to be checked before the array is used.
  EXPECT_EQ(s.InversionData.InitResist[0], 10.0);
  EXPECT_EQ(s.InversionData.InitResist[1], 2.0);  // beyond the parsed values: kept
  EXPECT_EQ(s.InversionData.InitResist[2], 3.0);

  form.setText(Field::InitThick, "2.0");  // one short of the two needed
  EXPECT_TRUE(form.labelRed(Field::InitThick));
  // Correcting one list clears its own mark and fault but not those of the other. The faults are
  // read here without another InversionConfig call, so they have to follow the edits themselves.
  form.setText(Field::InitResist, "10,20,30");
  EXPECT_FALSE(form.labelRed(Field::InitResist));
  EXPECT_EQ(form.inversionFaults(), std::vector<Field>{Field::InitThick});
}

TEST_F(FormTest, ListKeepsAtMostTenValues) {
  form.setText(Field::NumLayers, "10");
  // Eleven values for ten layers: the surplus one is dropped without making the list a fault.
  form.setText(Field::InitResist, "1,2,3,4,5,6,7,8,9,10,11");
  EXPECT_TRUE(form.InversionConfig());
  for (int i = 0; i < kMaxLayers; ++i) {
    EXPECT_EQ(s.InversionData.InitResist[static_cast<std::size_t>(i)], i + 1.0);
  }
  // A write past the end of InitResist could land in a neighbouring array, so its first element
  // serves as a sentinel, here and again at the end.
  EXPECT_EQ(s.InversionData.InitThick[0], 2.0);  // the neighbouring array is untouched

  // While the count is invalid, a list keeps what is typed and stays marked.
  form.setText(Field::NumLayers, "11");
  // Same surplus list, now with a count that is no help as a limit: 11 is stored in NumLayers, so
  // the write has to be bounded by kMaxLayers.
  form.setText(Field::InitResist, "1,2,3,4,5,6,7,8,9,10,11");
  EXPECT_EQ(form.text(Field::InitResist), "1,2,3,4,5,6,7,8,9,10,11");
  EXPECT_TRUE(form.labelRed(Field::InitResist));
  EXPECT_EQ(s.InversionData.InitThick[0], 2.0);
}

// A starting model is a ground: resistivities and thicknesses above 0, weights 0 (held) or
// above. A refusal says what is wrong: how many values are needed and given, or the range.
TEST(InversionConfig, ListsOfTheWrongLengthOrOutOfRangeAreRefusedSayingWhy) {
  struct Case {
    const char* layers;
    Field field;
    const char* text;
    const char* problem;  // nullptr: accepted
  };
  const Case cases[] = {
      {"3", Field::InitResist, "10,-5,10", "each must be above 0, not -5"},
      {"3", Field::InitResist, "10, 0 ,10", "each must be above 0, not 0"},
      {"3", Field::InitThick, "2,-0.0", "each must be above 0, not -0.0"},
      {"3", Field::WeighResist, "1,-1,1", "each must be 0 or above, not -1"},
      {"3", Field::WeighThick, "0.5,-2e-3", "each must be 0 or above, not -2e-3"},
      {"3", Field::InitResist, "10,20", "3 values needed, 2 given"},
      {"3", Field::InitResist, "10,x,20", "'x' is not a number"},
      {"3", Field::InitThick, "", "2 values needed, 0 given"},
      {"2", Field::WeighThick, " ", "1 value needed, 0 given"},
      // Values beyond those the layers need stay unused, as a list kept from more layers has.
      {"3", Field::InitResist, "10,20,30,", nullptr},
      {"1", Field::InitThick, "2", nullptr},
      {"2", Field::WeighResist, "1,1,x", nullptr},
      {"3", Field::WeighResist, "0,0,0", nullptr},
      {"3", Field::WeighThick, "0,5", nullptr},
      {"3", Field::InitResist, "1e-3,1e5,0.5", nullptr},
      {"1", Field::InitThick, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fieldName(c.field)) + " \"" + c.text + "\" with " + c.layers + " layers");
    Settings s;
    SettingsForm form(s);
    form.setText(Field::NumLayers, c.layers);
    form.setText(c.field, c.text);
    EXPECT_EQ(form.labelRed(c.field), c.problem != nullptr);
    EXPECT_EQ(form.InversionConfig(), c.problem == nullptr);
    if (c.problem == nullptr) continue;
    EXPECT_EQ(form.inversionFaults(), std::vector<Field>{c.field});
    EXPECT_EQ(form.inversionProblems(), std::vector<std::string>{c.problem});
    EXPECT_EQ(form.inversionFaultText(), std::string(fieldName(c.field)) + " '" + c.text + "': " + c.problem);
    // Where the text came from, when the caller knows, stands in for the text.
    EXPECT_EQ(form.inversionFaultText([](Field) { return std::string("--flag"); }),
              std::string(fieldName(c.field)) + " (--flag): " + c.problem);
  }

  // Without a valid count the lists cannot be judged: the count is the one fault.
  Settings s;
  SettingsForm form(s);
  form.setText(Field::NumLayers, "11");
  EXPECT_FALSE(form.InversionConfig());
  EXPECT_EQ(form.inversionFaultText(), "layer count '11': must be a whole number from 1 to 10");
  EXPECT_TRUE(form.labelRed(Field::InitResist));
}

TEST(CheckConfig, RefusalsSayWhatIsWrong) {
  Settings s;
  SettingsForm form(s);
  form.selectSurveyType(kDeadReckoning);
  form.setFilterGeology(true);
  form.setText(Field::LineLength, "0");
  form.setText(Field::LineSpacing, "1.000,0");
  form.setText(Field::Geology, "2.5");
  form.setText(Field::CoilHeight, "-1");
  EXPECT_FALSE(form.CheckConfig());
  EXPECT_EQ(form.configFaultText(),
            "line length '0': must be above 0; "
            "line spacing '1.000,0': not a number (one decimal point or comma, no digit grouping); "
            "geology window '2.5': not a whole number; coil height '-1': must be above 0");
}

TEST_F(FormTest, UnreadableCoilFieldStopsInversionConfigAndKeepsTheValue) {
  // Remembers the valid separation and puts it back after the handler has replaced it with 0. That
  // way the checks below show that InversionConfig judges the text and does not write the setting
  // itself.
  const double sep = s.InversionData.CoilSep;
  form.setText(Field::CoilSep, "abc");  // the handler stores 0
  s.InversionData.CoilSep = sep;
  EXPECT_FALSE(form.InversionConfig());
  EXPECT_EQ(form.inversionFaults(), std::vector<Field>{Field::CoilSep});
  EXPECT_EQ(s.InversionData.CoilSep, sep);
  // The fault does not colour the label, unlike a bad layer count or list.
  EXPECT_FALSE(form.labelRed(Field::CoilSep));
}

// ---- CheckConfig ----------------------------------------------------------------

TEST(CheckConfig, RulesPerSurveyAndSwitches) {
  // The faults are compared in order, since that is the order in which they are reported. The red
  // fields are compared as a set and can exceed the faults: an unreadable field turns red even
  // when the current survey and outputs do not use it.
  struct Case {
    const char* what;
    std::function<void(SettingsForm&)> setup;
    bool ok;
    std::vector<Field> faults;
    std::vector<Field> red;
  };
  // Grid fields matter in dead reckoning, coil fields while conductivity or inversion is on.
  // Lengths, spacings, coil separation and height must be above 0, but start points just need to
  // be readable, so 0 and -5 pass there. Note the order: YStart is reported before XStart.
  const Case cases[] = {
      {"line length 0 in dead reckoning",
       [](SettingsForm& f) {
         f.selectSurveyType(2);
         f.setText(Field::LineLength, "0");
       },
       false,
       {Field::LineLength},
       {Field::LineLength}},
      {"negative line length and spacing in dead reckoning",
       [](SettingsForm& f) {
         f.selectSurveyType(2);
         f.setText(Field::LineLength, "-10");
         f.setText(Field::LineSpacing, "-1");
         f.setText(Field::XStart, "-5");
       },
       false,
       {Field::LineLength, Field::LineSpacing},
       {Field::LineLength, Field::LineSpacing}},
      {"negative coil separation and height with inversion on",
       [](SettingsForm& f) {
         f.setText(Field::CoilSep, "-1");
         f.setText(Field::CoilHeight, "-0.5");
       },
       false,
       {Field::CoilSep, Field::CoilHeight},
       {Field::CoilSep, Field::CoilHeight}},
      {"line length abc in a GPS survey",
       [](SettingsForm& f) {
         f.selectSurveyType(0);
         f.setText(Field::LineLength, "abc");
       },
       true,
       {},
       {Field::LineLength}},
      {"start points 0 and every grid field bad",
       [](SettingsForm& f) {
         f.selectSurveyType(2);
         f.setText(Field::XStart, "0");
         f.setText(Field::YStart, "y");
         f.setText(Field::LineSpacing, "0.0");
         f.setText(Field::LineLength, "");
       },
       false,
       {Field::LineLength, Field::LineSpacing, Field::YStart},
       {Field::LineLength, Field::LineSpacing, Field::YStart}},
      {"coil height 0 with conductivity on",
       [](SettingsForm& f) {
         f.setOutputInversion(false);
         f.setOutputConductivity(true);
         f.setText(Field::CoilHeight, "0");
       },
       false,
       {Field::CoilHeight},
       {Field::CoilHeight}},
      {"coil height 0 with conductivity and inversion off",
       [](SettingsForm& f) {
         f.setOutputInversion(false);
         f.setText(Field::CoilHeight, "0");
         f.setText(Field::CoilSep, "q");
       },
       true,
       {},
       {Field::CoilSep}},
      {"all in order",
       [](SettingsForm& f) {
         f.selectSurveyType(2);
         f.setFilterGeology(true);
         for (Field x : {Field::LineLength, Field::LineSpacing, Field::XStart, Field::YStart, Field::Geology,
                         Field::CoilSep, Field::CoilHeight}) {
           f.setText(x, "?");
         }
       },
       false,
       {Field::LineLength, Field::LineSpacing, Field::YStart, Field::XStart, Field::Geology, Field::CoilSep,
        Field::CoilHeight},
       {Field::LineLength, Field::LineSpacing, Field::YStart, Field::XStart, Field::Geology, Field::CoilSep,
        Field::CoilHeight}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    SettingsForm f(s);
    c.setup(f);
    // Runs before the colours are read because the check adds marks of its own: a coil height of
    // "0" is readable and not red after typing, but turns red once CheckConfig refuses it.
    EXPECT_EQ(f.CheckConfig(), c.ok);
    EXPECT_EQ(f.configFaults(), c.faults);
    // Goes through all fields, not just the expected ones, so a mark on an unrelated field fails
    // too.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      const auto field = static_cast<Field>(i);
      const bool red = std::find(c.red.begin(), c.red.end(), field) != c.red.end();
      EXPECT_EQ(f.textRed(field), red) << fieldName(field);
    }
  }
}

TEST_F(FormTest, CheckConfigStoresZeroForUnreadableGridFields) {
  form.selectSurveyType(2);
  form.setText(Field::LineLength, "abc");
  // Plants a value that does not match the text. CheckConfig must read the text again and replace
  // 99 with 0, while the readable XStart keeps its 4.5.
  s.LineData.LineLength = 99.0;
  form.setText(Field::XStart, "4.5");
  EXPECT_FALSE(form.CheckConfig());
  EXPECT_EQ(s.LineData.LineLength, 0.0);
  EXPECT_EQ(s.LineData.XStart, 4.5);
  EXPECT_EQ(fieldName(form.configFaults().at(0)), "line length");
}

// ---- locale ---------------------------------------------------------------------

TEST(SettingsFormLocale, CommaDecimalInFieldsButListsStaySplitAtCommas) {
  Settings s;
  SettingsForm form(s, NumberLocale{","});
  form.setText(Field::LineLength, "1,5");
  form.setText(Field::CoilSep, "1,66");
  EXPECT_EQ(s.LineData.LineLength, 1.5);
  EXPECT_EQ(s.InversionData.CoilSep, 1.66);

  form.setText(Field::InitResist, "1.5,2.5,3.5");
  EXPECT_EQ(s.InversionData.InitResist[0], 1.5);
  EXPECT_EQ(s.InversionData.InitResist[2], 3.5);
  EXPECT_TRUE(form.InversionConfig());

  form.setText(Field::NumLayers, "4");
  EXPECT_EQ(form.text(Field::InitResist), "1.5,2.5,3.5,10.0");
  EXPECT_TRUE(form.InversionConfig());
}

// Under a locale that writes a comma, a text the window stored under another locale (or an
// earlier release stored) still means what it says, and one that groups digits is refused
// with the field and the text named.
TEST(SettingsFormLocale, StoredTextsReadWithAPointOrACommaNeverGrouped) {
  struct Case {
    const char* stored;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1.66", 1.66}, {"1,66", 1.66}, {" 2 ", 2.0}, {"1.000,5", std::nullopt}, {"1,000.5", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    MemorySettingsStore store;
    store.write("CoilSep", c.stored);
    Settings s;
    SettingsForm form(s, NumberLocale{","});
    EXPECT_EQ(form.text(Field::CoilSep), "1,66");  // shown in the locale's form
    form.restore(store);
    EXPECT_EQ(form.textRed(Field::CoilSep), !c.value.has_value());
    EXPECT_EQ(form.CheckConfig(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(s.InversionData.CoilSep, *c.value);
    } else {
      EXPECT_EQ(form.configFaultText(), std::string("coil separation '") + c.stored +
                                            "': not a number (one decimal point or comma, no digit grouping)");
    }
  }
}

// ---- persistence ----------------------------------------------------------------

TEST(SettingsPersistence, EmptyStoreKeepsTheDefaults) {
  Settings s;
  SettingsForm form(s);
  MemorySettingsStore store;
  // With no stored directory, restore returns the built-in one. It both returns the directory and
  // puts it into the settings.
  EXPECT_EQ(form.restore(store), "c:\\");
  EXPECT_EQ(s.WorkingDirectory, "c:\\");
  EXPECT_FALSE(form.surveySelection().has_value());
  EXPECT_EQ(form.configWord(), 1928u);
  EXPECT_EQ(s.InversionData.NumLayers, 3);
  EXPECT_EQ(s.GeologyFilterSize, 20);

  // A damaged value must not disturb the rest: the word keeps its defaults while the directory
  // beside it is still read.
  store.write("Config", "12ab");  // not an integer: as if absent
  store.write("Directory", "/data/");
  EXPECT_EQ(form.ReadRegistry(store), "/data/");
  EXPECT_EQ(form.configWord(), 1928u);
}

TEST(SettingsPersistence, WriteThenReadGivesTheSameSettingsAndTexts) {
  Settings a;
  SettingsForm saved(a, NumberLocale{","});
  saved.selectSurveyType(2);
  saved.setOutputConductivity(true);
  saved.setSupressEMData(true);
  saved.setStartCorner(3);
  saved.setHorizontalLines(false);
  saved.setBidirectional(false);
  saved.setHorizontalCoil(false);
  saved.setIndependent(false);
  saved.setFitSusceptibility(true);
  saved.setConductivityMethod(TacMethod::HalfSpace);
  saved.setFilterGeology(true);
  saved.setCommentSymbol(2);
  saved.setText(Field::Geology, "-5");
  saved.setText(Field::CoilSep, "2,5");
  saved.setText(Field::CoilHeight, "0,5");
  saved.setText(Field::InitResist, "5.0,6.0,7.0,8.0");
  saved.setText(Field::InitThick, "1.0,2.0,3.0");
  saved.setText(Field::WeighResist, "0.5,0.5,0.5,0.5");
  saved.setText(Field::WeighThick, "0.2,0.2,0.2");
  saved.setText(Field::NumLayers, "4");
  saved.setText(Field::XStart, "1000,5");
  saved.setText(Field::YStart, "-2");
  saved.setText(Field::LineLength, "25");
  saved.setText(Field::LineSpacing, "x");
  MemorySettingsStore store;
  ASSERT_TRUE(saved.WriteRegistry(store, "/home/user/data/"));

  Settings b;
  SettingsForm restored(b, NumberLocale{","});
  EXPECT_EQ(restored.restore(store), "/home/user/data/");
  EXPECT_EQ(b.WorkingDirectory, "/home/user/data/");
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto f = static_cast<Field>(i);
    EXPECT_EQ(restored.text(f), saved.text(f)) << fieldName(f);
    EXPECT_EQ(restored.textRed(f), saved.textRed(f)) << fieldName(f);
  }
  EXPECT_EQ(restored.configWord(), saved.configWord());
  EXPECT_EQ(b.UI_ServeyType, a.UI_ServeyType);
  EXPECT_EQ(b.UI_GPSSurvey, a.UI_GPSSurvey);
  EXPECT_EQ(b.UI_ExportAll, a.UI_ExportAll);
  EXPECT_EQ(b.SupressEMData, true);
  EXPECT_EQ(b.UI_CommentSymbol, 2);
  EXPECT_EQ(b.LineData.Horizontal, 0);
  EXPECT_EQ(b.LineData.Bidirectional, 0);
  EXPECT_EQ(b.LineData.LineLength, 25.0);
  EXPECT_EQ(b.LineData.LineSpacing, 0.0);
  EXPECT_EQ(b.LineData.XStart, 1000.5);
  EXPECT_EQ(b.LineData.YStart, -2.0);
  EXPECT_EQ(b.InversionData.HorizontalCoil, 0);
  EXPECT_EQ(b.InversionData.Independent, 0);
  EXPECT_TRUE(restored.fitSusceptibility());
  EXPECT_EQ(b.InversionData.FitSusceptibility, 1);
  EXPECT_EQ(b.ConductivityMethod, TacMethod::HalfSpace);
  EXPECT_EQ(b.InversionData.CoilSep, 2.5);
  EXPECT_EQ(b.InversionData.CoilHeight, 0.5);
  EXPECT_EQ(b.InversionData.NumLayers, 4);
  EXPECT_EQ(b.InversionData.InitResist, a.InversionData.InitResist);
  EXPECT_EQ(b.InversionData.InitThick, a.InversionData.InitThick);
  EXPECT_EQ(b.InversionData.WeighResist, a.InversionData.WeighResist);
  EXPECT_EQ(b.InversionData.WeighThick, a.InversionData.WeighThick);
  // Not stored: every run starts at NW.
  EXPECT_EQ(a.LineData.StartCorner, 3);
  EXPECT_EQ(b.LineData.StartCorner, 0);
  EXPECT_EQ(restored.walkingPatternIndex(), 12);
}

// The susceptibility switch has a key of its own: it leaves the configuration word as it was,
// settings stored before it (no key) or with a value that is no integer leave it as it is, and
// any other integer than 0 turns it on.
TEST(SettingsPersistence, SusceptibilitySwitchIsStoredBesideTheWord) {
  Settings s;
  SettingsForm form(s);
  EXPECT_FALSE(form.fitSusceptibility());
  form.setFitSusceptibility(true);
  EXPECT_EQ(s.InversionData.FitSusceptibility, 1);
  // Turning the switch on must leave the word alone, so a reader that knows just the word sees no
  // change.
  EXPECT_EQ(form.configWord(), 1928u);
  MemorySettingsStore store;
  ASSERT_TRUE(form.WriteRegistry(store, "c:\\"));
  EXPECT_EQ(store.read("FitSusc"), "1");
  EXPECT_EQ(store.read("Config"), "1928");

  // The before column is set ahead of the restore. It tells "left as it was" from "turned off": a
  // missing key keeps true as well as false, whereas a stored "0" turns true into false.
  const struct {
    const char* stored;  // nullptr: no such key
    bool before, after;
  } cases[] = {{nullptr, false, false}, {nullptr, true, true}, {"1", false, true}, {"0", true, false},
               {"2", false, true},      {"yes", true, true},   {"", false, false}};
  for (const auto& c : cases) {
    MemorySettingsStore older;
    older.write("Config", "1928");
    if (c.stored != nullptr) older.write("FitSusc", c.stored);
    Settings t;
    SettingsForm restored(t);
    restored.setFitSusceptibility(c.before);
    restored.restore(older);
    EXPECT_EQ(restored.fitSusceptibility(), c.after) << (c.stored != nullptr ? c.stored : "absent") << " " << c.before;
  }
}

// The noise model, the lateral switch and its weight are stored beside the word, each under a
// key of its own, with a point; a stored value that is absent or not usable leaves the setting
// as it is, and the window reads a weight typed with a comma.
TEST(SettingsPersistence, NoiseModelAndLateralInversionAreStoredBesideTheWord) {
  Settings s;
  SettingsForm form(s, NumberLocale{","});
  EXPECT_EQ(form.noiseText(), "1,1");
  EXPECT_FALSE(form.lateral());
  EXPECT_EQ(form.setNoiseText("2.5, 0.5"), std::nullopt);
  form.setLateral(true);
  EXPECT_EQ(form.setLateralWeightText("0,25", form.locale()), std::nullopt);
  EXPECT_EQ(s.InversionData.NoisePercent, 2.5);
  EXPECT_EQ(s.InversionData.NoiseFloorPpm, 0.5);
  EXPECT_EQ(s.InversionData.LateralWeight, 0.25);
  EXPECT_EQ(form.setNoiseText("1"), "2 values needed, 1 given");
  EXPECT_EQ(form.setLateralWeightText("-1", form.locale()), "must be 0 or above");
  EXPECT_EQ(s.InversionData.NoisePercent, 2.5);  // a refused text changes nothing
  EXPECT_EQ(s.InversionData.LateralWeight, 0.25);
  MemorySettingsStore store;
  ASSERT_TRUE(form.WriteRegistry(store, "c:\\"));
  EXPECT_EQ(store.read("Noise"), "2.5,0.5");
  EXPECT_EQ(store.read("Lateral"), "1");
  EXPECT_EQ(store.read("LateralWeight"), "0.25");
  EXPECT_EQ(store.read("Config"), "1928");
  MemorySettingsStore only;
  only.write("Lateral", "1");
  EXPECT_TRUE(holdsSettings(only));

  const struct {
    const char* noise;  // nullptr: no such key
    const char* lateral;
    const char* weight;
    double percent, floor;
    bool on;
    double w;
  } cases[] = {{nullptr, nullptr, nullptr, 1.0, 1.0, false, 1.0},
               {"2.5,0.5", "1", "0.25", 2.5, 0.5, true, 0.25},
               {"3", "yes", "-2", 1.0, 1.0, false, 1.0},
               {"0,0", "0", "x", 1.0, 1.0, false, 1.0}};
  for (const auto& c : cases) {
    MemorySettingsStore older;
    older.write("Config", "1928");
    if (c.noise != nullptr) older.write("Noise", c.noise);
    if (c.lateral != nullptr) older.write("Lateral", c.lateral);
    if (c.weight != nullptr) older.write("LateralWeight", c.weight);
    Settings t;
    SettingsForm restored(t);
    restored.restore(older);
    const std::string name = c.noise != nullptr ? c.noise : "absent";
    EXPECT_EQ(t.InversionData.NoisePercent, c.percent) << name;
    EXPECT_EQ(t.InversionData.NoiseFloorPpm, c.floor) << name;
    EXPECT_EQ(restored.lateral(), c.on) << name;
    EXPECT_EQ(t.InversionData.LateralWeight, c.w) << name;
  }
}

// The conductivity method too, as its word: settings stored before it, or a word this release
// does not know, leave it as it is; the configuration word does not change with it.
TEST(SettingsPersistence, ConductivityMethodIsStoredBesideTheWord) {
  Settings s;
  SettingsForm form(s);
  form.setConductivityMethod(TacMethod::HalfSpace);
  MemorySettingsStore store;
  ASSERT_TRUE(form.WriteRegistry(store, "c:\\"));
  EXPECT_EQ(store.read("CondMethod"), "half-space");
  EXPECT_EQ(store.read("Config"), "1928");
  MemorySettingsStore only;
  only.write("CondMethod", "half-space");
  EXPECT_TRUE(holdsSettings(only));

  const struct {
    const char* stored;  // nullptr: no such key
    TacMethod before, after;
  } cases[] = {{nullptr, TacMethod::Instrument, TacMethod::Instrument},
               {nullptr, TacMethod::HalfSpace, TacMethod::HalfSpace},
               {"half-space", TacMethod::Instrument, TacMethod::HalfSpace},
               {"instrument", TacMethod::HalfSpace, TacMethod::Instrument},
               {"Half-Space", TacMethod::Instrument, TacMethod::Instrument},
               {"1", TacMethod::Instrument, TacMethod::Instrument}};
  for (const auto& c : cases) {
    MemorySettingsStore older;
    older.write("Config", "1928");
    if (c.stored != nullptr) older.write("CondMethod", c.stored);
    Settings t;
    SettingsForm restored(t);
    restored.setConductivityMethod(c.before);
    restored.restore(older);
    EXPECT_EQ(t.ConductivityMethod, c.after) << (c.stored != nullptr ? c.stored : "absent");
  }
}

TEST(SettingsPersistence, WorkingDirectoryFallsBackToHome) {
  // A folder that exists, returned unchanged by the last check. The built-in "c:\\", an empty text
  // and a missing folder all give way to the home directory.
  const std::string here = ::testing::TempDir();
  EXPECT_EQ(workingDirectoryOrHome("c:\\", "/home/u"), "/home/u");
  EXPECT_EQ(workingDirectoryOrHome("", "/home/u"), "/home/u");
  EXPECT_EQ(workingDirectoryOrHome("/no/such/folder/", "/home/u"), "/home/u");
  EXPECT_EQ(workingDirectoryOrHome(here, "/home/u"), here);
}

}  // namespace
}  // namespace pelto::ui
