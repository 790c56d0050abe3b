// The registry store of the stored settings (Windows, and Wine): values as the window's
// QSettings writes them read back as text, writes committed to the key, and --saved-settings
// of the command line through it. Each test under a key of its own (ctest runs them side by
// side), removed before and after.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "io/Utf16Windows.h"
#include "pelto-export/CommandLine.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/TestSupport.h"
#include "ui/UserSettings.h"

namespace pelto {
namespace {

// Checks the registry store from both sides: values planted with raw registry calls are read back
// through ui::openUserSettings, and values written through the store are inspected with raw calls
// after a commit. The last test carries planted values through a whole command-line export. The
// fixture derives the organisation from the running test's name, and key_ from the organisation,
// so that member must stay declared first. Results of the deletions are ignored because a missing
// key is the normal case.
class RegistrySettings : public ::testing::Test {
protected:
  const std::string organisation =
      std::string("PeltoExporterTest-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::wstring key_ = io::widen("SOFTWARE\\" + organisation);

  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  // Stores a value with the registry calls themselves.
  void put(const std::wstring& name, DWORD type, const std::wstring& units) const {
    HKEY key = nullptr;
    // Opens the key if an earlier call made it, so repeated calls add values to one key. A failed
    // assertion here leaves only this helper, not the calling test.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts a terminator only if the caller put one in units: L"12"s
    // stores 4 bytes, L"1928\0"s stores 10.
    const auto bytes = static_cast<DWORD>(units.size() * sizeof(wchar_t));
    EXPECT_EQ(::RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(units.data()), bytes),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
};

TEST_F(RegistrySettings, ReadsTheValuesAsTheWindowWould) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::wstring units;  // the stored bytes, as UTF-16 units
    // No value means the entry must read as absent, which differs from an empty text.
    std::optional<std::string> text;
  };
  using namespace std::string_literals;
  // The s suffix keeps embedded and trailing nulls, which a plain literal would lose at the first
  // one. List items are joined by commas without escaping, so "1,5" and "kV" give "1,5,kV". The
  // number's two units, 0x002a then 0, are the little-endian DWORD 42.
  const Case cases[] = {
      {L"Config", REG_SZ, L"1928\0"s, "1928"},
      {L"Dir", REG_SZ, L"C:\\Mittaukset\\J\u00e4rvi \u6e2c\0"s, "C:\\Mittaukset\\J\u00e4rvi \u6e2c"},
      {L"NoTerminator", REG_SZ, L"12"s, "12"},
      {L"Empty", REG_SZ, L"\0"s, ""},
      {L"At", REG_SZ, L"@@home\0"s, "@home"},
      {L"Bytes", REG_SZ, L"@ByteArray(1.5)\0"s, "1.5"},
      {L"Invalid", REG_SZ, L"@Invalid()\0"s, std::nullopt},
      {L"Typed", REG_SZ, L"@Variant(\\0\\0\\0\\x7f)\0"s, std::nullopt},
      {L"Expand", REG_EXPAND_SZ, L"7\0"s, "7"},
      {L"List", REG_MULTI_SZ, L"1,5\0kV\0\0"s, "1,5,kV"},
      {L"Word", REG_DWORD, std::wstring{L'\x002a', L'\0'}, "42"},
      {L"Binary", REG_BINARY, L"ab"s, std::nullopt},
  };
  // Everything is stored before the store is opened, so the result does not depend on when the
  // store reads the registry.
  for (const Case& c : cases) put(c.name, c.type, c.units);
  const auto store = ui::openUserSettings(organisation);
  for (const Case& c : cases) {
    std::string name;
    // The names are plain ASCII, so narrowing each unit loses nothing.
    for (const wchar_t* p = c.name; *p != 0; ++p) name.push_back(static_cast<char>(*p));
    EXPECT_EQ(store->read(name), c.text) << name;
  }
  EXPECT_EQ(store->read("Missing"), std::nullopt);
  EXPECT_EQ(ui::userSettingsLocation(organisation), "HKEY_CURRENT_USER\\SOFTWARE\\" + organisation);
}

TEST_F(RegistrySettings, CommitStoresTheWritesUnderTheKey) {
  const auto store = ui::openUserSettings(organisation);
  EXPECT_EQ(store->read("Config"), std::nullopt);  // no key yet
  store->write("Config", "1922");
  store->write("Dir", "D:\\Kes\u00e4 2026");
  store->write("Note", "@start");
  EXPECT_EQ(store->read("Config"), "1922");  // held until the commit
  // A second store must not see writes that are still pending in the first.
  EXPECT_EQ(ui::openUserSettings(organisation)->read("Config"), std::nullopt);
  ASSERT_TRUE(store->commit());
  // A fresh store shows what reached the registry, not what the first one still holds.
  const auto again = ui::openUserSettings(organisation);
  EXPECT_EQ(again->read("Config"), "1922");
  EXPECT_EQ(again->read("Dir"), "D:\\Kes\u00e4 2026");
  EXPECT_EQ(again->read("Note"), "@start");  // stored as "@@start", as QSettings does

  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  // Zeroed, so the text ends even if the stored value had no terminator; "@@start" with one takes
  // 16 of the 32 bytes.
  wchar_t units[16] = {};
  DWORD type = 0, size = sizeof units;
  EXPECT_EQ(::RegQueryValueExW(key, L"Note", nullptr, &type, reinterpret_cast<BYTE*>(units), &size), ERROR_SUCCESS);
  ::RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(units), L"@@start");
}

TEST_F(RegistrySettings, TheCommandLineStartsFromThem) {
  test::TempDir dir;
  sim::RecordingWriter rec;
  rec.packet(sim::linePacket(1));
  for (std::uint32_t t = 10; t <= 40; t += 10)
    rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  // Dead reckoning (2) without inversion, a line of 3.3 m: the last sample at 3.30.
  using namespace std::string_literals;
  // The flags add up to 1922. The suffixed literal appends one real null as the terminator.
  put(L"Config", REG_SZ, std::to_wstring(2 | 128 | 256 | 512 | 1024) + L"\0"s);
  put(L"LLength", REG_SZ, L"3.3\0"s);

  cli::Environment env;
  env.openSavedSettings = [this] { return ui::openUserSettings(organisation); };
  std::ostringstream out, err;
  ASSERT_EQ(cli::runExporter({"--saved-settings", "--info-line", "none", path}, out, err, env), cli::kExitComplete)
      << err.str();
  const std::vector<std::string> rows = test::textLines(test::readFile(dir.file("survey_rem.csv")));
  // A heading and one row for each of the four samples.
  ASSERT_EQ(rows.size(), 5u);
  // Four samples spread evenly over 3.3 m stand at 0.00, 1.10, 2.20 and 3.30. The commas on both
  // sides make the whole field match, so 13.30 would not pass.
  EXPECT_NE(rows.back().find(",3.30,"), std::string::npos) << rows.back();
}

}  // namespace
}  // namespace pelto
