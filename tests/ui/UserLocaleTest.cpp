// Numbers a person types follow their locale; numbers a script passes use a point. Under
// C, German and Finnish conventions the defaults the form shows read back as the values
// shown, stored texts read back as typed, and command-line numbers mean the same everywhere.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"
#include "ui/NumberParse.h"
#include "ui/SettingsForm.h"

namespace pelto {
namespace {

using ui::Field;

struct NamedLocale {
  const char* name;
  const char* decimal;
};
constexpr NamedLocale kLocales[] = {{"C.UTF-8", "."}, {"de_DE.UTF-8", ","}, {"fi_FI.UTF-8", ","}};

// The locale's conventions; skips the test when the system does not have it, except under CI,
// whose set-up makes the locales.
#define LOCALE_OR_SKIP(var, named)                                           \
  const ui::NumberLocale var = ui::numberLocaleNamed(named.name);            \
  if (var.decimalSeparator != named.decimal && std::getenv("CI") != nullptr) \
    FAIL() << named.name << " is not installed";                             \
  if (var.decimalSeparator != named.decimal) GTEST_SKIP() << named.name << " is not installed"

class UserLocale : public ::testing::TestWithParam<NamedLocale> {};

TEST_P(UserLocale, ConventionsComeFromTheCLibrary) {
  LOCALE_OR_SKIP(locale, GetParam());
  EXPECT_EQ(ui::parseDecimal(ui::decimalText(1.66, locale), locale), 1.66);
  EXPECT_EQ(ui::parseDecimal(ui::decimalText(-2.5e-7, locale), locale), -2.5e-7);
}

TEST_P(UserLocale, DefaultsReadBackAsShown) {
  LOCALE_OR_SKIP(locale, GetParam());
  Settings settings;
  ui::SettingsForm form(settings, locale);
  EXPECT_EQ(form.text(Field::LineLength), std::string("10") + GetParam().decimal + "000");
  EXPECT_EQ(form.text(Field::CoilSep), std::string("1") + GetParam().decimal + "66");
  EXPECT_EQ(form.text(Field::InitResist), "10.0,10.0,10.0");  // lists always take a point
  form.selectSurveyType(kDeadReckoning);
  form.setOutputConductivity(true);
  ASSERT_TRUE(form.CheckConfig());
  ASSERT_TRUE(form.InversionConfig());
  EXPECT_EQ(settings.LineData.LineLength, 10.0);
  EXPECT_EQ(settings.LineData.LineSpacing, 1.0);
  EXPECT_EQ(settings.InversionData.CoilSep, 1.66);
  EXPECT_EQ(settings.InversionData.CoilHeight, 1.0);
  EXPECT_EQ(settings.InversionData.InitResist[2], 10.0);
}

class UserLocaleExport : public ::testing::TestWithParam<NamedLocale> {
protected:
  test::TempDir dir;
  std::ostringstream out, err;

  std::string recording() {
    sim::RecordingWriter rec;
    rec.packet(sim::linePacket(1));
    for (std::uint32_t t = 10; t <= 40; t += 10)
      rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
    const std::string path = dir.file("survey.vnb");
    EXPECT_TRUE(rec.save(path));
    return path;
  }
  // The X column of the compact sample file.
  std::vector<std::string> eastings() {
    std::istringstream csv(test::readFile(dir.file("survey_rem.csv")));
    std::vector<std::string> xs;
    std::string row;
    std::getline(csv, row);
    while (std::getline(csv, row)) {
      const std::size_t a = row.find(',', row.find(',') + 1);
      xs.push_back(row.substr(a + 1, row.find(',', a + 1) - a - 1));
    }
    return xs;
  }
};

// A flag's number has a point and no grouping whatever the locale; a comma is refused.
TEST_P(UserLocaleExport, FlagsTakeAPointInEveryLocale) {
  LOCALE_OR_SKIP(locale, GetParam());
  cli::Environment env;
  env.numberLocale = locale;
  const std::string file = dir.file("settings.conf");
  env.openSavedSettings = [file] { return std::make_unique<ui::IniSettingsStore>(file); };
  const std::string path = recording();
  const std::vector<std::string> base{"--survey", "dead-reckoning", "--no-inversion", "--info-line", "none"};
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "with saved settings" : "without");
    std::vector<std::string> args = base;
    if (saved) args.push_back("--saved-settings");
    std::vector<std::string> good = args;
    good.insert(good.end(), {"--line-length", "1.5", path});
    ASSERT_EQ(cli::runExporter(good, out, err, env), cli::kExitComplete) << err.str();
    EXPECT_EQ(eastings(), (std::vector<std::string>{"0.00", "0.50", "1.00", "1.50"}));

    std::vector<std::string> comma = args;
    comma.insert(comma.end(), {"--line-length", "1,5", path});
    err.str("");
    EXPECT_EQ(cli::runExporter(comma, out, err, env), cli::kExitUsage);
    EXPECT_NE(err.str().find("--line-length"), std::string::npos) << err.str();
  }
}

// Stored texts are what a user typed into the window: --saved-settings reads them in the
// user's locale, as the window does.
TEST_P(UserLocaleExport, SavedSettingsReadAsTheWindowWould) {
  LOCALE_OR_SKIP(locale, GetParam());
  cli::Environment env;
  env.numberLocale = locale;
  const std::string file = dir.file("settings.conf");
  env.openSavedSettings = [file] { return std::make_unique<ui::IniSettingsStore>(file); };
  std::ofstream(file) << "[General]\nConfig=" << (2 | 128 | 256 | 512 | 1024) << "\nLLength=1" << GetParam().decimal
                      << "5\n";
  ASSERT_EQ(cli::runExporter({"--saved-settings", "--info-line", "none", recording()}, out, err, env),
            cli::kExitComplete)
      << err.str();
  EXPECT_EQ(eastings(), (std::vector<std::string>{"0.00", "0.50", "1.00", "1.50"}));
}

// The window stores the texts as typed; under another locale, or by an earlier release, the
// coil separation may have been stored with a point or with a comma: in every locale both mean
// the same as the flag, and a text that groups digits is refused naming the file, key and text.
TEST_P(UserLocaleExport, StoredCoilSeparationInEitherFormIsTheSame) {
  LOCALE_OR_SKIP(locale, GetParam());
  cli::Environment env;
  env.numberLocale = locale;
  const std::string file = dir.file("settings.conf");
  env.openSavedSettings = [file] { return std::make_unique<ui::IniSettingsStore>(file); };
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100, 1000}}));
  for (std::uint32_t t = 10; t <= 40; t += 10)
    rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{10, 200}, {30, 900}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  const auto exported = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--survey", "dead-reckoning", "--conductivity", "--no-inversion", path});
    out.str("");
    err.str("");
    EXPECT_EQ(cli::runExporter(args, out, err, env), cli::kExitComplete) << err.str();
    return test::readFile(dir.file("survey_rem.csv"));
  };
  const std::string flag = exported({"--coil-sep", "1.66"});
  ASSERT_NE(exported({"--coil-sep", "1.7"}), flag);  // the separation shows in the conductivity
  for (const char* stored : {"1.66", "\"1,66\""}) {
    SCOPED_TRACE(stored);
    std::ofstream(file) << "[General]\nConfig=" << (2 | 16 | 128 | 256 | 512 | 1024) << "\nCoilSep=" << stored << "\n";
    EXPECT_EQ(exported({"--saved-settings"}), flag);
  }
  std::ofstream(file) << "[General]\nConfig=" << (2 | 16 | 128 | 256 | 512 | 1024) << "\nCoilSep=1.000,5\n";
  err.str("");
  EXPECT_EQ(cli::runExporter({"--saved-settings", path}, out, err, env), cli::kExitUsage);
  EXPECT_EQ(err.str(), "Invalid Configuration: coil separation (CoilSep=1.000,5 in " + file +
                           "): not a number (one decimal point or comma, no digit grouping)\n");
}

const auto kLocaleName = [](const ::testing::TestParamInfo<NamedLocale>& p) {
  std::string name = p.param.name;
  return name.substr(0, name.find('.')) == "C" ? std::string("C") : name.substr(0, 5);
};
INSTANTIATE_TEST_SUITE_P(Locales, UserLocale, ::testing::ValuesIn(kLocales), kLocaleName);
INSTANTIATE_TEST_SUITE_P(Locales, UserLocaleExport, ::testing::ValuesIn(kLocales), kLocaleName);

}  // namespace
}  // namespace pelto
