// The stored settings on POSIX systems: the INI file under $XDG_CONFIG_HOME, here a folder
// of the test's own, so the user's own settings are never touched.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/System.h"
#include "support/TestSupport.h"
#include "ui/UserSettings.h"

namespace pelto {
namespace {

TEST(UserSettings, AreTheIniFileOfTheConfigurationFolder) {
  test::TempDir dir;
  const test::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", dir.path().string());
  const std::string file = dir.file("PeltoExporterTest/PeltoExporterTest.conf");
  EXPECT_EQ(ui::userSettingsLocation("PeltoExporterTest"), file);

  const auto store = ui::openUserSettings("PeltoExporterTest");
  EXPECT_EQ(store->read("Config"), std::nullopt);
  store->write("Config", "1922");
  ASSERT_TRUE(store->commit());
  EXPECT_EQ(test::readFile(file), "[General]\nConfig=1922\n");
  EXPECT_EQ(ui::openUserSettings("PeltoExporterTest")->read("Config"), "1922");
}

}  // namespace
}  // namespace pelto
