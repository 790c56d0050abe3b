#pragma once
// The main window's settings without the window: the text of every field, the marks
// that show a field in error, and the handlers that turn texts and choices into
// Settings. The Qt window mirrors this model on screen; the command-line exporter drives
// it directly, so both apply one set of rules.
//
// As in the window, a field's handler runs only when its text actually changes; the
// lifecycle therefore runs InversionConfig once after ReadRegistry (see restore()).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/NumberParse.h"
#include "ui/Settings.h"
#include "ui/SettingsStore.h"

namespace pelto::ui {

// The text fields, in no particular order.
enum class Field : std::uint8_t {
  LineLength,
  LineSpacing,
  XStart,
  YStart,
  CoilSep,
  CoilHeight,
  Geology,
  NumLayers,
  InitResist,
  InitThick,
  WeighResist,
  WeighThick,
};
inline constexpr std::size_t kFieldCount = 12;

// Short name for messages: "line length", "layer count", "initial resistivities" ...
std::string_view fieldName(Field field);
// The text the window is built with, as written in the C locale.
std::string_view builtInText(Field field);
// The same in the conventions of locale: a decimal field's point is its decimal separator.
std::string builtInText(Field field, const NumberLocale& locale);
// Line length, spacing, start point and the coil geometry: numbers shown in the user's locale
// and read with a point or a comma as decimal separator (the lists separate their values with
// commas, so they always take a point; the window size and layer count are integers).
bool isDecimalField(Field field);
// The name the field's text is stored under ("CoilSep", "InitResist" ...).
std::string_view storedValueName(Field field);
// The caption of the field's label ("Line Length", "Initial Resistivities (Ωm)" ...).
std::string_view labelText(Field field);

inline constexpr std::string_view kSurveyTypeEntries[] = {"GPS Locked Data", "GPS Export All Data", "Dead Reckoning"};
inline constexpr std::string_view kInfoLineEntries[] = {"# First Character", "; First Character", "No Info Line"};
inline constexpr std::string_view kIntegerOnlyText = "Integer Only";
inline constexpr std::string_view kDefaultDirectory = "c:\\";

// Configuration word of the stored settings.
std::uint32_t buildConfigWord(const Settings& settings);

class SettingsForm {
public:
  // The settings are expected at their defaults, as when the window is built.
  explicit SettingsForm(Settings& settings, NumberLocale locale = NumberLocale::c());
  SettingsForm(const SettingsForm&) = delete;
  SettingsForm& operator=(const SettingsForm&) = delete;

  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }
  const NumberLocale& locale() const { return locale_; }

  // ---- text fields -------------------------------------------------------------
  const std::string& text(Field field) const { return state(field).text; }
  // Sets the text; when it differs from the current one the field's handler runs.
  void setText(Field field, std::string_view text);
  bool textRed(Field field) const { return state(field).textRed; }
  // Only the layer count and the four list fields have labels that turn red.
  bool labelRed(Field field) const { return state(field).labelRed; }
  bool integerOnlyShown() const { return integerOnlyShown_; }

  // ---- choices -----------------------------------------------------------------
  // Survey-type entry 0..2 (UpdateSurvey); other indexes are refused.
  bool selectSurveyType(int index);
  std::optional<int> surveySelection() const { return surveySelection_; }
  bool setStartCorner(int corner);  // 0 NW, 1 NE, 2 SW, 3 SE
  void setHorizontalLines(bool horizontal);
  void setBidirectional(bool bidirectional);
  void setHorizontalCoil(bool horizontal);
  void setIndependent(bool independent);
  // Whether the inversion fits the top layer's susceptibility too (Inv_Data::FitSusceptibility:
  // never, always, or where the readings show it). Kept out of the configuration word: stored
  // under a key of its own.
  void setFitSusceptibility(bool on);
  void setMagnetic(std::uint8_t choice);
  std::uint8_t magnetic() const { return settings_.InversionData.FitSusceptibility; }
  bool fitSusceptibility() const { return settings_.InversionData.FitSusceptibility == kMagneticAlways; }
  // How conductivity and susceptibility are found (Settings::ConductivityMethod). Kept out of
  // the configuration word: stored under a key of its own.
  void setConductivityMethod(TacMethod method);
  TacMethod conductivityMethod() const { return settings_.ConductivityMethod; }
  // The noise model "PERCENT,PPM" (Inv_Data::NoisePercent, NoiseFloorPpm; a point as decimal
  // separator, as in every list): two values, each 0 or above, one of them above 0. The problem
  // ("2 values needed, 1 given"), with nothing changed, or nullopt. Stored under a key of its own.
  std::optional<std::string> setNoiseText(std::string_view text);
  std::string noiseText() const;
  // The laterally constrained inversion (Inv_Data::Lateral) and its weight, 0 or above, read
  // with a point or a comma as decimal separator. Stored under keys of their own.
  void setLateral(bool on);
  bool lateral() const { return settings_.InversionData.Lateral != 0; }
  std::optional<std::string> setLateralWeightText(std::string_view text, const NumberLocale& locale);
  double lateralWeight() const { return settings_.InversionData.LateralWeight; }
  bool setCommentSymbol(int index);  // info-line entry 0..2
  void setOutputLatLong(bool on);
  void setStarBlankGps(bool on);
  void setPacketDebug(bool on);
  // Refused (false) while neither conductivity nor inversion is on: the box is disabled.
  bool setSupressEMData(bool on);
  void setOutputInversion(bool on);
  void setOutputConductivity(bool on);
  void setFilterGeology(bool on);

  // ---- window state that follows from the settings -----------------------------
  bool lineGridEnabled() const { return !settings_.UI_GPSSurvey; }
  bool latLongEnabled() const { return settings_.UI_GPSSurvey; }
  bool starLocationEnabled() const { return surveySelection_ != kDeadReckoning; }
  bool supressEmEnabled() const { return settings_.OutputConductivity || settings_.OutputInversion; }
  bool geologyFieldEnabled() const { return settings_.FilterGeology; }
  bool configurationGroupShown() const { return supressEmEnabled(); }
  bool inversionModelShown() const { return settings_.OutputInversion; }
  // Index of the walking-pattern picture; 16 is the greyed picture of GPS surveys.
  int walkingPatternIndex() const;

  // ---- validation --------------------------------------------------------------
  // Takes over the grid, geology and coil fields; true when an export may start.
  bool CheckConfig();
  // Takes over the layer count, the four lists and the coil fields; true when they
  // form a valid starting model.
  bool InversionConfig();
  // The fields that made the last CheckConfig / InversionConfig fail, in check order.
  const std::vector<Field>& configFaults() const { return configFaults_.fields; }
  const std::vector<Field>& inversionFaults() const { return inversionFaults_.fields; }
  // What is wrong with each of them, in the same order ("must be above 0", "3 values needed,
  // 2 given").
  const std::vector<std::string>& configProblems() const { return configFaults_.problems; }
  const std::vector<std::string>& inversionProblems() const { return inversionFaults_.problems; }
  // Where a field's text came from, for messages ("--coil-sep 0", "CoilSep=1.000,5 in FILE");
  // empty for a text the message should quote.
  using TextOrigin = std::function<std::string(Field)>;
  // The faults of the last CheckConfig / InversionConfig for a message, "; " between them, each
  // the field's name, its text in quotes or its origin, and what is wrong: "coil separation
  // '1.000,5': not a number (one decimal point or comma, no digit grouping)".
  std::string configFaultText(const TextOrigin& origin = {}) const;
  std::string inversionFaultText(const TextOrigin& origin = {}) const;

  // ---- persistence -------------------------------------------------------------
  std::uint32_t configWord() const { return buildConfigWord(settings_); }
  // Restores the choices of a stored word, running their handlers.
  void applyConfigWord(std::int32_t word);
  // Restores everything present in the store; returns the stored directory, or "c:\".
  std::string ReadRegistry(const SettingsStore& store);
  // Stores the configuration word, the twelve field texts, the susceptibility switch, the
  // conductivity method, the noise model, the lateral switch and weight, and the directory, then commits the store.
  // False when the store could not keep them.
  bool WriteRegistry(SettingsStore& store, std::string_view directory) const;
  // The start-up sequence: ReadRegistry, its result into WorkingDirectory, then one
  // InversionConfig so the model matches the restored texts. Returns the directory.
  std::string restore(const SettingsStore& store);

private:
  struct FieldState {
    std::string text;
    bool textRed = false;
    bool labelRed = false;
  };
  struct Faults {
    std::vector<Field> fields;
    std::vector<std::string> problems;
    void add(Field field, std::string problem) {
      fields.push_back(field);
      problems.push_back(std::move(problem));
    }
  };
  // What takeList read of a list's text: how many values it gives (0 for a blank text), the
  // texts of those stored, and the first that is no number.
  struct ListRead {
    std::size_t given = 0;
    std::size_t count = 0;
    std::array<std::string_view, kMaxLayers> pieces{};
    bool anyUnreadable = false;
    std::string_view unreadable;
  };

  FieldState& state(Field f) { return fields_[static_cast<std::size_t>(f)]; }
  const FieldState& state(Field f) const { return fields_[static_cast<std::size_t>(f)]; }

  void runHandler(Field field);
  void numberFieldChanged(Field field, double& target);
  void layerCountChanged();
  // Reads a decimal field for CheckConfig: default colour, red and 0 on error, and a
  // fault (red too) when the value is unreadable or, with positive, not above 0.
  bool takeNumber(Field field, double& target, bool positive, Faults& faults);
  // Parses up to ten comma-separated values of a list field into the array, up to the first
  // piece that is no number.
  ListRead takeList(Field field, std::array<double, kMaxLayers>& target);
  static ListRead readList(std::string_view text, std::span<double> target);
  std::string faultText(const Faults& faults, const TextOrigin& origin) const;
  void updateSurvey();
  void inversionOrConductivityChanged();

  Settings& settings_;
  NumberLocale locale_;
  std::array<FieldState, kFieldCount> fields_;
  bool integerOnlyShown_ = false;
  std::optional<int> surveySelection_;
  Faults configFaults_;
  Faults inversionFaults_;
};

// The method of a stored text (conductivityMethodText's words).
std::optional<TacMethod> conductivityMethodOf(std::string_view text);

// True when the store holds any of the values WriteRegistry writes.
bool holdsSettings(const SettingsStore& store);

// A directory to start the open dialog in: the stored one when it exists, else home
// (the built-in "c:\" names no folder here).
std::string workingDirectoryOrHome(std::string_view stored, std::string_view home);

}  // namespace pelto::ui
