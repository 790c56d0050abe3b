#pragma once
// Per-user storage of the settings: named string values. The window and the command
// line read and write through this interface; tests use the memory store.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelto::ui {

// The folder the window sends every output to, beside the settings; empty: beside the recording.
inline constexpr std::string_view kOutputFolderKey = "OutputDirectory";

class SettingsStore {
public:
  virtual ~SettingsStore() = default;
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  virtual std::optional<std::string> read(std::string_view name) const = 0;
  virtual void write(std::string_view name, std::string_view value) = 0;
  // Makes the values written so far durable. False when they could not be stored.
  virtual bool commit() { return true; }
  // Where the values are kept, for messages: the file or the registry key; empty when they
  // are kept nowhere a user could look.
  virtual std::string location() const { return {}; }
};

class MemorySettingsStore final : public SettingsStore {
public:
  std::optional<std::string> read(std::string_view name) const override;
  void write(std::string_view name, std::string_view value) override;

  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }
  void erase(std::string_view name);

private:
  std::map<std::string, std::string, std::less<>> values_;
};

// Outputs beyond the CSV files, each on or off under a key of its own beside the settings (the
// outputs table's), so the stored configuration word keeps its meaning.
class OutputChoices {
public:
  // Off for a key not held.
  bool chosen(std::string_view key) const;
  void choose(std::string_view key, bool on);
  // Every key held, with its choice, in the order first chosen.
  const std::vector<std::pair<std::string, bool>>& all() const { return choices_; }

private:
  std::vector<std::pair<std::string, bool>> choices_;
};
// The choices under keys; absent or unreadable values are off.
OutputChoices readOutputChoices(const SettingsStore& store, const std::vector<std::string_view>& keys);
// Writes every choice held; the caller commits.
void writeOutputChoices(SettingsStore& store, const OutputChoices& choices);

// The INI file that QSettings uses natively on Linux for a given organisation and
// application: values of the [General] section. Loading never fails: a missing or
// unreadable file is an empty store. Writes are held in memory until commit(), which
// replaces the whole file atomically and keeps every other key, section and comment.
class IniSettingsStore final : public SettingsStore {
public:
  explicit IniSettingsStore(std::filesystem::path file);

  // ${XDG_CONFIG_HOME:-$HOME/.config}/<organisation>/<application>.conf. Empty when
  // neither variable gives an absolute directory.
  static std::filesystem::path defaultPath(std::string_view organisation = "PeltoExporter",
                                           std::string_view application = "PeltoExporter");

  std::optional<std::string> read(std::string_view name) const override;
  void write(std::string_view name, std::string_view value) override;
  bool commit() override;
  std::string location() const override;

  const std::filesystem::path& path() const { return file_; }

private:
  // One logical line of the file, kept as it was read so that unknown content survives.
  struct Line {
    std::string raw;  // including its line end
    std::string key;  // set for key lines of the [General] section
    bool generalKey = false;
    bool header = false;         // a [section] line
    bool generalHeader = false;  // the [General] section's header
  };

  void load();
  std::string render() const;

  std::filesystem::path file_;
  std::vector<Line> lines_;
  std::map<std::string, std::string, std::less<>> values_;    // [General], unescaped
  std::vector<std::pair<std::string, std::string>> pending_;  // written since the load, in order
};

// QSettings keeps a text that starts with '@' with the '@' doubled, in the INI file and in
// the registry alike, as it reserves '@' for typed values.
std::string qsettingsStoredText(std::string_view value);
// The text QSettings reads from a stored one: "@@..." loses an '@', @ByteArray(...) and
// @String(...) give their contents; nullopt for the typed values that are not text
// (@Invalid(), @Variant(...) and the like).
std::optional<std::string> qsettingsText(std::string text);

// A text value in QSettings' INI syntax: plain when nothing in it needs care, else a
// double-quoted string with backslash escapes; a leading '@' is doubled, as QSettings
// reserves it for typed values.
std::string iniEscapeValue(std::string_view value);
// Reads the quoted and the plain form (a comma outside quotes stays part of the text).
// Nullopt for values that QSettings would not read as a string (@Invalid(), @Variant(...)).
std::optional<std::string> iniUnescapeValue(std::string_view raw);

}  // namespace pelto::ui
