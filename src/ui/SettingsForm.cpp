#include "ui/SettingsForm.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "io/FileSystem.h"

namespace pelto::ui {
namespace {

struct FieldInfo {
  std::string_view name;
  std::string_view builtIn;
  std::string_view label;
};

// Indexed by Field.
static_assert(static_cast<std::size_t>(Field::WeighThick) + 1 == kFieldCount);
// The rows must follow the enumerators of Field one for one, because the three accessors below
// index straight into the table. The assertion above notices a changed number of enumerators, but
// not two that swapped places. The defaults also have to agree with each other: 3 layers go with
// three resistivities and three resistivity weights, but with two thicknesses and two thickness
// weights.
constexpr std::array<FieldInfo, kFieldCount> kFields{{
    {"line length", "10.000", "Line Length"},
    {"line spacing", "1.000", "Line Spacing"},
    {"X start", "0.000", "X Start Point"},
    {"Y start", "0.000", "Y Start Point"},
    {"coil separation", "1.66", "Coil Separation (m)"},
    {"coil height", "1.0", "Coil Height (m)"},
    {"geology window", "20", "Seconds"},
    {"layer count", "3", "Number of Layers for starting model"},
    {"initial resistivities", "10.0,10.0,10.0", "Initial Resistivities (\u03A9m)"},
    {"initial thicknesses", "2.0,2.0", "Initial Thickness (m)"},
    {"resistivity weights", "1.0,1.0,1.0", "Weighting for Resistivity"},
    {"thickness weights", "1.0,1.0", "Weighting for Thickness"},
}};

// Stored text values, in the order in which they are read back.
struct StoredText {
  // The key in the store. Renaming one orphans the value users have already saved under it.
  std::string_view valueName;
  Field field;
};
// The layer count stands after the four lists on purpose of the data flow: when it differs from
// the current text, its handler rebuilds the list texts from the arrays, which by then hold the
// restored values. WriteRegistry walks the same table, so a row added here is both saved and
// restored.
constexpr std::array<StoredText, kFieldCount> kStoredTexts{{
    {"GeoFilt", Field::Geology},
    {"CoilSep", Field::CoilSep},
    {"Height", Field::CoilHeight},
    {"InitResist", Field::InitResist},
    {"InitThick", Field::InitThick},
    {"WeighResist", Field::WeighResist},
    {"WeighThick", Field::WeighThick},
    {"NumLayers", Field::NumLayers},
    {"XStart", Field::XStart},
    {"YStart", Field::YStart},
    {"LLength", Field::LineLength},
    {"LSpacing", Field::LineSpacing},
}};

// The lists whose labels are marked and cleared together with the layer count.
constexpr std::array<Field, 4> kListFields{Field::InitResist, Field::InitThick, Field::WeighResist, Field::WeighThick};

// The susceptibility switch, "1" or "0": a key of its own, so that the configuration word (and
// what an older exporter makes of it) stays as it was.
constexpr std::string_view kFitSusceptibilityValue = "FitSusc";
// The conductivity method, as its word; the configuration word has no bit for it either.
constexpr std::string_view kConductivityMethodValue = "CondMethod";
// The noise model as its list ("1,1"), the lateral inversion "1" or "0", and its weight.
constexpr std::string_view kNoiseValue = "Noise";
constexpr std::string_view kLateralValue = "Lateral";
constexpr std::string_view kLateralWeightValue = "LateralWeight";

// The lists separate their values with ',', so they always read '.' as the decimal
// separator, whatever the user's locale.
const NumberLocale& listLocale() {
  static const NumberLocale locale{"."};
  return locale;
}

// What is wrong with a field, after its name and text in a message.
constexpr std::string_view kNotANumber = "not a number (one decimal point or comma, no digit grouping)";
constexpr std::string_view kNotAboveZero = "must be above 0";
constexpr std::string_view kNotAWholeNumber = "not a whole number";
constexpr std::string_view kLayerCountRange = "must be a whole number from 1 to 10";

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Bit positions of the stored word. They are a storage format: moving one changes the meaning of
// words already saved. Bits 0 to 2 hold the survey type and bits 14 and 15 the info line;
// buildConfigWord leaves bits 5 and 13 at zero.
constexpr std::uint32_t kBitInversion = 1u << 3;
constexpr std::uint32_t kBitConductivity = 1u << 4;
constexpr std::uint32_t kBitSupressEm = 1u << 6;
constexpr std::uint32_t kBitHorizontal = 1u << 7;
constexpr std::uint32_t kBitBidirectional = 1u << 8;
constexpr std::uint32_t kBitHorizontalCoil = 1u << 9;
constexpr std::uint32_t kBitIndependent = 1u << 10;
constexpr std::uint32_t kBitFilterGeology = 1u << 11;
constexpr std::uint32_t kBitLatLong = 1u << 12;
constexpr unsigned kCommentShift = 14;

// Writes the first count values separated by commas, stopping at kMaxLayers. A count of 0 gives an
// empty text, which is what the thickness lists of a one-layer model get; two values of 2 give
// "2.0,2.0".
std::string joinOneDecimal(const std::array<double, kMaxLayers>& values, int count) {
  std::string out;
  for (int i = 0; i < count && i < kMaxLayers; ++i) {
    if (i > 0) out.push_back(',');
    out += formatOneDecimal(values[static_cast<std::size_t>(i)]);
  }
  return out;
}

}  // namespace

std::string_view fieldName(Field field) { return kFields[static_cast<std::size_t>(field)].name; }
std::string_view builtInText(Field field) { return kFields[static_cast<std::size_t>(field)].builtIn; }
std::string_view labelText(Field field) { return kFields[static_cast<std::size_t>(field)].label; }

std::string_view storedValueName(Field field) {
  for (const StoredText& stored : kStoredTexts)
    if (stored.field == field) return stored.valueName;
  return {};
}

std::uint32_t buildConfigWord(const Settings& s) {
  // The masks here and on the info line keep those values out of the neighbouring bits. With
  // default settings the word is 8 + 128 + 256 + 512 + 1024 = 1928: inversion output, lines along
  // X, both directions, horizontal coil and independent samples.
  std::uint32_t w = static_cast<std::uint32_t>(static_cast<std::uint8_t>(s.UI_ServeyType)) & 7u;
  if (s.OutputInversion) w |= kBitInversion;
  if (s.OutputConductivity) w |= kBitConductivity;
  if (s.SupressEMData) w |= kBitSupressEm;
  if (s.LineData.Horizontal != 0) w |= kBitHorizontal;
  if (s.LineData.Bidirectional != 0) w |= kBitBidirectional;
  if (s.InversionData.HorizontalCoil != 0) w |= kBitHorizontalCoil;
  if (s.InversionData.Independent != 0) w |= kBitIndependent;
  if (s.FilterGeology) w |= kBitFilterGeology;
  if (s.OutputLatLong) w |= kBitLatLong;
  w |= (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s.UI_CommentSymbol)) & 3u) << kCommentShift;
  return w;
}

SettingsForm::SettingsForm(Settings& settings, NumberLocale locale) : settings_(settings), locale_(std::move(locale)) {
  // The texts are assigned directly, not through setText, so no handler runs and the settings are
  // not touched. That is why they must already hold the matching defaults.
  for (std::size_t i = 0; i < kFieldCount; ++i) fields_[i].text = builtInText(static_cast<Field>(i), locale_);
}

std::string builtInText(Field field, const NumberLocale& locale) {
  std::string text(builtInText(field));
  // The decimal fields show their defaults as the user writes numbers ("10,000" where the
  // comma is the decimal separator), so what the window shows reads back as that value.
  if (isDecimalField(field)) {
    // The separator is a string, so it may be longer than the one character it replaces. The list
    // fields never get here: a decimal comma in them would be taken for the separator between two
    // values.
    const std::size_t point = text.find('.');
    if (point != std::string::npos) text.replace(point, 1, locale.decimalSeparator);
  }
  return text;
}

bool isDecimalField(Field field) {
  switch (field) {
    case Field::LineLength:
    case Field::LineSpacing:
    case Field::XStart:
    case Field::YStart:
    case Field::CoilSep:
    case Field::CoilHeight:
      return true;
    default:
      return false;
  }
}

// ---- text fields ----------------------------------------------------------------

void SettingsForm::setText(Field field, std::string_view text) {
  // An equal text returns before the handler, so setting a field to what it already shows neither
  // reparses it nor refreshes its marks. The new text has to be in place before runHandler, since
  // the handlers read the field and not the argument.
  FieldState& s = state(field);
  if (s.text == text) return;
  s.text = text;
  runHandler(field);
}

// Can be entered again through layerCountChanged, which calls setText on the lists. It ends there,
// because InversionConfig, the handler of the lists, changes no text.
void SettingsForm::runHandler(Field field) {
  UI_Data& line = settings_.LineData;
  Inv_Data& inv = settings_.InversionData;
  switch (field) {
    case Field::LineLength:
      numberFieldChanged(field, line.LineLength);
      break;
    case Field::LineSpacing:
      numberFieldChanged(field, line.LineSpacing);
      break;
    case Field::XStart:
      numberFieldChanged(field, line.XStart);
      break;
    case Field::YStart:
      numberFieldChanged(field, line.YStart);
      break;
    case Field::CoilSep:
      numberFieldChanged(field, inv.CoilSep);
      break;
    case Field::CoilHeight:
      numberFieldChanged(field, inv.CoilHeight);
      break;
    case Field::Geology:
      // Only a colour hint; the value is taken over by CheckConfig.
      if (settings_.FilterGeology) state(field).textRed = !parseInteger(text(field)).has_value();
      break;
    case Field::NumLayers:
      layerCountChanged();
      break;
    case Field::InitResist:
    case Field::InitThick:
    case Field::WeighResist:
    case Field::WeighThick:
      InversionConfig();
      break;
  }
}

void SettingsForm::numberFieldChanged(Field field, double& target) {
  const std::optional<double> value = parseTypedDecimal(text(field), locale_);
  target = value.value_or(0.0);
  state(field).textRed = !value.has_value();
}

void SettingsForm::layerCountChanged() {
  const std::optional<std::int32_t> n = parseInteger(text(Field::NumLayers));
  // With a bad count the method leaves before InversionConfig, so inv.NumLayers and the arrays
  // stay as they were at this point. The next InversionConfig, from a list edit for example,
  // stores the count it reads, or 0 when it cannot be read.
  if (!n || *n < 1 || *n > kMaxLayers) {
    // The lists the user typed stay; they are marked until the count is valid again.
    state(Field::NumLayers).labelRed = true;
    integerOnlyShown_ = true;
    for (const Field f : kListFields) state(f).labelRed = true;
    return;
  }
  // Has to run before the lists are rewritten: it stores the new count and takes the current list
  // values into the arrays from which the texts below are made. It is also the only update when
  // the rewritten texts turn out unchanged, as with "3" becoming "03".
  InversionConfig();
  integerOnlyShown_ = false;

  // Each new text runs InversionConfig, so every value is taken over as written.
  const Inv_Data& inv = settings_.InversionData;
  // The arrays keep all ten slots while the texts show just the slots in use. Going from 3 layers
  // to 2 drops the third value from the text but not from the array, so going back to 3 shows it
  // again. Slots not filled yet supply their defaults. Thicknesses number one less than layers.
  setText(Field::InitResist, joinOneDecimal(inv.InitResist, *n));
  setText(Field::InitThick, joinOneDecimal(inv.InitThick, *n - 1));
  setText(Field::WeighResist, joinOneDecimal(inv.WeighResist, *n));
  setText(Field::WeighThick, joinOneDecimal(inv.WeighThick, *n - 1));

  state(Field::NumLayers).labelRed = false;
  for (const Field f : kListFields) state(f).labelRed = false;
}

SettingsForm::ListRead SettingsForm::takeList(Field field, std::array<double, kMaxLayers>& target) {
  return readList(text(field), target);
}

SettingsForm::ListRead SettingsForm::readList(std::string_view t, std::span<double> target) {
  // Values after the first bad one, and beyond the target's, are not stored.
  ListRead read;
  if (trimmed(t).empty()) return read;
  std::size_t start = 0;
  bool reading = true;
  for (;;) {
    const std::size_t comma = t.find(',', start);
    const std::string_view piece =
        trimmed(t.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    ++read.given;
    if (reading) {
      const std::optional<double> value = parseDecimal(piece, listLocale());
      if (!value) {
        read.unreadable = piece;
        read.anyUnreadable = true;
        reading = false;
      } else if (read.count < target.size() && read.count < read.pieces.size()) {
        read.pieces[read.count] = piece;
        target[read.count++] = *value;
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return read;
}

std::optional<std::string> SettingsForm::setNoiseText(std::string_view text) {
  std::array<double, 2> v{};
  const ListRead read = readList(text, v);
  if (read.anyUnreadable) return "'" + std::string(read.unreadable) + "' is not a number";
  if (read.given != 2) return "2 values needed, " + std::to_string(read.given) + " given";
  for (std::size_t i = 0; i < 2; ++i)
    if (!(v[i] >= 0.0)) return "each must be 0 or above, not " + std::string(read.pieces[i]);
  if (!(v[0] > 0.0 || v[1] > 0.0)) return std::string("one of them must be above 0");
  settings_.InversionData.NoisePercent = v[0];
  settings_.InversionData.NoiseFloorPpm = v[1];
  return std::nullopt;
}

std::string SettingsForm::noiseText() const {
  return decimalText(settings_.InversionData.NoisePercent, listLocale()) + "," +
         decimalText(settings_.InversionData.NoiseFloorPpm, listLocale());
}

std::optional<std::string> SettingsForm::setLateralWeightText(std::string_view text, const NumberLocale& locale) {
  const std::optional<double> w = parseTypedDecimal(text, locale);
  if (!w) return std::string(kNotANumber);
  if (!(*w >= 0.0)) return std::string("must be 0 or above");
  settings_.InversionData.LateralWeight = *w;
  return std::nullopt;
}

void SettingsForm::setLateral(bool on) { settings_.InversionData.Lateral = on ? 1 : 0; }

// ---- choices --------------------------------------------------------------------

bool SettingsForm::selectSurveyType(int index) {
  if (index < kGpsLocked || index > kDeadReckoning) return false;
  // Remembered apart from the settings, because starLocationEnabled and updateSurvey need to know
  // which entry was chosen, including that none has been chosen yet.
  surveySelection_ = index;
  updateSurvey();
  return true;
}

void SettingsForm::updateSurvey() {
  // Until an entry has been chosen, the GPS switches keep the values the settings came with.
  if (!surveySelection_) return;
  const int index = *surveySelection_;
  applySurveyType(settings_, index);
  // Dead reckoning has no latitude/longitude: the box is unchecked and disabled.
  if (index == kDeadReckoning) setOutputLatLong(false);
}

bool SettingsForm::setStartCorner(int corner) {
  if (corner < 0 || corner > 3) return false;
  settings_.LineData.StartCorner = corner;
  return true;
}

void SettingsForm::setHorizontalLines(bool horizontal) { settings_.LineData.Horizontal = horizontal ? 1 : 0; }
void SettingsForm::setBidirectional(bool bidirectional) { settings_.LineData.Bidirectional = bidirectional ? 1 : 0; }
void SettingsForm::setHorizontalCoil(bool horizontal) { settings_.InversionData.HorizontalCoil = horizontal ? 1 : 0; }
void SettingsForm::setIndependent(bool independent) { settings_.InversionData.Independent = independent ? 1 : 0; }
void SettingsForm::setFitSusceptibility(bool on) { setMagnetic(on ? kMagneticAlways : kMagneticNever); }

void SettingsForm::setMagnetic(std::uint8_t choice) {
  settings_.InversionData.FitSusceptibility = choice <= kMagneticAuto ? choice : kMagneticAuto;
}
void SettingsForm::setConductivityMethod(TacMethod method) { settings_.ConductivityMethod = method; }

std::optional<TacMethod> conductivityMethodOf(std::string_view text) {
  for (const TacMethod m : {TacMethod::Instrument, TacMethod::HalfSpace})
    if (text == conductivityMethodText(m)) return m;
  return std::nullopt;
}

bool SettingsForm::setCommentSymbol(int index) {
  if (index < kInfoHash || index > kInfoNone) return false;
  settings_.UI_CommentSymbol = static_cast<std::int8_t>(index);
  return true;
}

void SettingsForm::setOutputLatLong(bool on) { settings_.OutputLatLong = on; }
void SettingsForm::setStarBlankGps(bool on) { settings_.UI_StarBlankGPS = on; }
void SettingsForm::setPacketDebug(bool on) { settings_.Packet_Debug = on; }

bool SettingsForm::setSupressEMData(bool on) {
  // Switching off is accepted in any state; only switching on needs one of the two outputs.
  if (on && !supressEmEnabled()) return false;
  settings_.SupressEMData = on;
  return true;
}

void SettingsForm::setOutputInversion(bool on) {
  settings_.OutputInversion = on;
  inversionOrConductivityChanged();
}

void SettingsForm::setOutputConductivity(bool on) {
  settings_.OutputConductivity = on;
  inversionOrConductivityChanged();
}

void SettingsForm::inversionOrConductivityChanged() {
  // Keeps the rule that EM data can be suppressed only while conductivity or inversion is written.
  // Without it, turning both off would leave a switch set behind a disabled box.
  if (!supressEmEnabled()) settings_.SupressEMData = false;
}

void SettingsForm::setFilterGeology(bool on) { settings_.FilterGeology = on; }

int SettingsForm::walkingPatternIndex() const {
  if (settings_.UI_GPSSurvey) return 16;
  const UI_Data& line = settings_.LineData;
  // Corner 0 to 3, plus 4 for lines along Y, plus 8 for lines walked in one direction, covers 0 to
  // 15. The SE corner with lines along Y in one direction gives 3 + 4 + 8 = 15, just below the 16
  // used for GPS surveys.
  return line.StartCorner + (line.Horizontal == 0 ? 4 : 0) + (line.Bidirectional == 0 ? 8 : 0);
}

// ---- validation -----------------------------------------------------------------

bool SettingsForm::takeNumber(Field field, double& target, bool positive, Faults& faults) {
  FieldState& s = state(field);
  s.textRed = false;
  const std::optional<double> value = parseTypedDecimal(s.text, locale_);
  if (!value) {
    s.textRed = true;
    target = 0.0;
    faults.add(field, std::string(kNotANumber));
    return false;
  }
  target = *value;
  // A length, spacing, separation or height of 0 or less is no geometry: refused and marked.
  if (positive && !(*value > 0.0)) {
    s.textRed = true;
    faults.add(field, std::string(kNotAboveZero));
    return false;
  }
  return true;
}

bool SettingsForm::CheckConfig() {
  Faults faults;
  UI_Data& line = settings_.LineData;
  if (!settings_.UI_GPSSurvey) {
    takeNumber(Field::LineLength, line.LineLength, true, faults);
    takeNumber(Field::LineSpacing, line.LineSpacing, true, faults);
    takeNumber(Field::YStart, line.YStart, false, faults);
    takeNumber(Field::XStart, line.XStart, false, faults);
  }
  if (settings_.FilterGeology) {
    // Any integer is a window size, zero and negative ones included.
    const std::optional<std::int32_t> size = parseInteger(text(Field::Geology));
    settings_.GeologyFilterSize = size.value_or(0);
    state(Field::Geology).textRed = !size.has_value();
    if (!size) faults.add(Field::Geology, std::string(kNotAWholeNumber));
  }
  if (settings_.OutputConductivity || settings_.OutputInversion) {
    takeNumber(Field::CoilSep, settings_.InversionData.CoilSep, true, faults);
    takeNumber(Field::CoilHeight, settings_.InversionData.CoilHeight, true, faults);
  }
  configFaults_ = std::move(faults);
  return configFaults_.fields.empty();
}

bool SettingsForm::InversionConfig() {
  // The faults of this call are kept locally and published last.
  Faults faults;
  Inv_Data& inv = settings_.InversionData;

  const std::int32_t n = parseInteger(text(Field::NumLayers)).value_or(0);
  const bool validCount = n >= 1 && n <= kMaxLayers;
  if (validCount) {
    integerOnlyShown_ = false;
    state(Field::NumLayers).labelRed = false;
  } else {
    faults.add(Field::NumLayers, std::string(kLayerCountRange));
    state(Field::NumLayers).labelRed = true;
    integerOnlyShown_ = true;
  }
  inv.NumLayers = n;

  // A resistivity or thickness of 0 or less is no ground. The inversion reads a weight by its
  // size alone (-1 frees a value as 1 does), so a negative one says nothing a user could mean.
  struct ListRule {
    Field field;
    std::array<double, kMaxLayers>& values;
    std::int64_t needed;
    bool zeroAllowed;
  };
  const std::array<ListRule, 4> lists{{
      {Field::InitResist, inv.InitResist, n, false},
      {Field::InitThick, inv.InitThick, std::int64_t{n} - 1, false},
      {Field::WeighResist, inv.WeighResist, n, true},
      {Field::WeighThick, inv.WeighThick, std::int64_t{n} - 1, true},
  }};
  for (const ListRule& rule : lists) {
    const ListRead read = takeList(rule.field, rule.values);
    // At least as many values as the layers need, read up to the first piece that is no
    // number; what follows them stays unused, so that a list kept from a model of more layers
    // still serves one of fewer.
    std::string problem;
    if (static_cast<std::int64_t>(read.count) < rule.needed) {
      problem = read.anyUnreadable
                    ? "'" + std::string(read.unreadable) + "' is not a number"
                    : std::to_string(rule.needed) + (rule.needed == 1 ? " value needed, " : " values needed, ") +
                          std::to_string(read.given) + " given";
    }
    const std::size_t used = static_cast<std::size_t>(std::clamp<std::int64_t>(rule.needed, 0, kMaxLayers));
    for (std::size_t i = 0; i < std::min(read.count, used) && problem.empty(); ++i) {
      const double v = rule.values[i];
      if (rule.zeroAllowed ? !(v >= 0.0) : !(v > 0.0))
        problem = std::string(rule.zeroAllowed ? "each must be 0 or above, not " : "each must be above 0, not ") +
                  std::string(read.pieces[i]);
    }
    // Without a valid count the lists cannot be judged: they keep what the user typed and
    // stay marked until the count is valid again; the count is the fault then.
    state(rule.field).labelRed = !problem.empty() || !validCount;
    if (!problem.empty() && validCount) faults.add(rule.field, std::move(problem));
  }

  // The coil fields stop the check at the first unreadable one and leave the stored
  // value as it was; no mark, as the field handler already coloured the text.
  if (const std::optional<double> sep = parseTypedDecimal(text(Field::CoilSep), locale_)) {
    inv.CoilSep = *sep;
    if (const std::optional<double> height = parseTypedDecimal(text(Field::CoilHeight), locale_)) {
      inv.CoilHeight = *height;
    } else {
      faults.add(Field::CoilHeight, std::string(kNotANumber));
    }
  } else {
    faults.add(Field::CoilSep, std::string(kNotANumber));
  }

  inversionFaults_ = std::move(faults);
  return inversionFaults_.fields.empty();
}

std::string SettingsForm::faultText(const Faults& faults, const TextOrigin& origin) const {
  std::string out;
  for (std::size_t i = 0; i < faults.fields.size(); ++i) {
    const Field f = faults.fields[i];
    if (!out.empty()) out += "; ";
    out += fieldName(f);
    const std::string from = origin ? origin(f) : std::string();
    out += from.empty() ? " '" + text(f) + "'" : " (" + from + ")";
    out += ": ";
    out += faults.problems[i];
  }
  return out;
}

std::string SettingsForm::configFaultText(const TextOrigin& origin) const { return faultText(configFaults_, origin); }
std::string SettingsForm::inversionFaultText(const TextOrigin& origin) const {
  return faultText(inversionFaults_, origin);
}

// ---- persistence ----------------------------------------------------------------

void SettingsForm::applyConfigWord(std::int32_t word) {
  const auto w = static_cast<std::uint32_t>(word);
  // Two bits are enough for the types 0 to 2. The survey comes first because latLongEnabled, used
  // just below, depends on the GPS switch it sets.
  const int survey = static_cast<int>(w & 3u);
  selectSurveyType(survey < 3 ? survey : kGpsLocked);

  // As in the window, a dead-reckoning survey has no latitude/longitude output.
  settings_.OutputLatLong = latLongEnabled() && (w & kBitLatLong) != 0;
  setOutputInversion((w & kBitInversion) != 0);
  setOutputConductivity((w & kBitConductivity) != 0);
  // Must follow both output switches: supressEmEnabled reads them, and each of their setters may
  // clear this flag.
  settings_.SupressEMData = supressEmEnabled() && (w & kBitSupressEm) != 0;

  setHorizontalLines((w & kBitHorizontal) != 0);
  setBidirectional((w & kBitBidirectional) != 0);
  setHorizontalCoil((w & kBitHorizontalCoil) != 0);
  setIndependent((w & kBitIndependent) != 0);
  setFilterGeology((w & kBitFilterGeology) != 0);

  // There is no fourth info-line entry; a 3 shows the first one.
  const int comment = static_cast<int>((w >> kCommentShift) & 3u);
  setCommentSymbol(comment <= kInfoNone ? comment : kInfoHash);
  setOutputLatLong(settings_.OutputLatLong);
}

std::string SettingsForm::ReadRegistry(const SettingsStore& store) {
  // A word that is not an integer counts as absent.
  if (const std::optional<std::string> config = store.read("Config")) {
    if (const std::optional<std::int32_t> word = parseInteger(*config)) applyConfigWord(*word);
  }
  for (const StoredText& stored : kStoredTexts) {
    if (const std::optional<std::string> value = store.read(stored.valueName)) setText(stored.field, *value);
  }
  // Absent (settings stored before the switch) or not an integer: left as it is.
  if (const std::optional<std::string> fit = store.read(kFitSusceptibilityValue)) {
    if (*fit == "auto")
      setMagnetic(kMagneticAuto);
    else if (const std::optional<std::int32_t> on = parseInteger(*fit))
      setFitSusceptibility(*on != 0);
  }
  if (const std::optional<std::string> method = store.read(kConductivityMethodValue)) {
    if (const std::optional<TacMethod> m = conductivityMethodOf(*method)) setConductivityMethod(*m);
  }
  // Absent or unreadable: left as they are.
  if (const std::optional<std::string> noise = store.read(kNoiseValue)) static_cast<void>(setNoiseText(*noise));
  if (const std::optional<std::string> lateral = store.read(kLateralValue)) {
    if (const std::optional<std::int32_t> on = parseInteger(*lateral)) setLateral(*on != 0);
  }
  if (const std::optional<std::string> weight = store.read(kLateralWeightValue))
    static_cast<void>(setLateralWeightText(*weight, listLocale()));
  return store.read("Directory").value_or(std::string(kDefaultDirectory));
}

bool SettingsForm::WriteRegistry(SettingsStore& store, std::string_view directory) const {
  store.write("Config", std::to_string(configWord()));
  for (const StoredText& stored : kStoredTexts) store.write(stored.valueName, text(stored.field));
  // An earlier release reads "auto" as no choice, which was never.
  store.write(kFitSusceptibilityValue, magnetic() == kMagneticAuto ? "auto" : fitSusceptibility() ? "1" : "0");
  store.write(kConductivityMethodValue, conductivityMethodText(conductivityMethod()));
  store.write(kNoiseValue, noiseText());
  store.write(kLateralValue, lateral() ? "1" : "0");
  store.write(kLateralWeightValue, decimalText(lateralWeight(), listLocale()));
  store.write("Directory", directory);
  return store.commit();
}

std::string SettingsForm::restore(const SettingsStore& store) {
  std::string directory = ReadRegistry(store);
  // ReadRegistry only hands the directory back; this is where it enters the settings.
  settings_.WorkingDirectory = directory;
  InversionConfig();
  return directory;
}

bool holdsSettings(const SettingsStore& store) {
  if (store.read("Config") || store.read(kFitSusceptibilityValue) || store.read(kConductivityMethodValue) ||
      store.read(kNoiseValue) || store.read(kLateralValue) || store.read(kLateralWeightValue) ||
      store.read("Directory"))
    return true;
  for (const StoredText& stored : kStoredTexts)
    if (store.read(stored.valueName)) return true;
  return false;
}

std::string workingDirectoryOrHome(std::string_view stored, std::string_view home) {
  // Tested before the disk is asked, because "c:\" is a legal relative file name on POSIX systems
  // and could match a folder in the current directory.
  if (stored.empty() || stored == kDefaultDirectory) return std::string(home);
  std::error_code ec;
  // The overload with an error code answers false instead of throwing when the path is missing or
  // cannot be examined, so both cases end at home.
  if (std::filesystem::is_directory(io::pathFromUtf8(stored), ec)) return std::string(stored);
  return std::string(home);
}

}  // namespace pelto::ui
