#pragma once
// The sample file's columns, in file order: one table drives both the headings and the rows,
// so the two cannot drift apart. Adding a column is adding one entry.
//
// Every heading and cell carries its own separators; a line is their concatenation. A cell
// holds one placeholder {0...} for its value. Consecutive columns repeated by the same count
// are interleaved (I and Q of each frequency in turn).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "records/InstrumentTime.h"
#include "row/SampleRow.h"
#include "text/NumberText.h"

namespace pelto::csv {

// Which options show a column.
enum class Shown : std::uint8_t { Always, Grid, LatLong, Readings, Conductivity, InstrumentTotals, Inversion };
// How often a column repeats: once, per frequency of the sample, per frequency of the
// conductivity set-up, per layer, per layer boundary.
enum class Repeat : std::uint8_t { Once, Frequency, TacFrequency, Layer, Boundary };
// When a row writes the column's blank text, in each of the fields the headings have, instead
// of values.
// The values are bits, so a row's blanks form one small set.
enum class Blank : std::uint8_t { Never = 0, NoPosition = 1, NoAltitude = 2, NoConductivity = 4, NotInverted = 8 };

struct Heading {
  // A literal heading, or for repeated columns a pattern whose {0:00} is the number from 1.
  std::string_view aligned;
  std::string_view compact;
  // Headings named by frequency, used when the frequency table names every frequency:
  // prefix, frequency in Hz, unit, the name (not the prefix) padded to nameWidth in the
  // aligned layout. An empty prefix means the column is always numbered.
  std::string_view namePrefix = {};
  std::string_view unitAligned = {};
  std::string_view unitCompact = {};
  std::size_t nameWidth = 0;
};

// The row value a cell shows.
enum class Value : std::uint8_t {
  Line,
  Sample,
  X,
  Y,
  Latitude,
  Longitude,
  Mark,
  Status,
  GpsQuality,
  Altitude,
  Milliseconds,
  TimeOfDay,
  PowerLine,
  InPhase,
  Quad,
  QuadSum,
  Conductivity,
  ConductivityTotal,
  Susceptibility,
  SusceptibilityTotal,
  InstrumentConductivity,
  InstrumentSusceptibility,
  Resistivity,
  Thickness,
  FitError,
};

// The number a cell writes, of the type that decides its digits (a float shows 7
// significant digits, a double 15), made in place in arg: building it aside and copying it
// in costs a stalled load per field. index counts the repeats of the column from 0.
inline void setValue(text::FormatArg& arg, Value v, const SampleRow& r, std::size_t index) {
  const auto set = [&arg](auto value) { std::construct_at(&arg, value); };
  switch (v) {
    case Value::Line:
      return set(r.line);
    case Value::Sample:
      return set(r.sampleNumber);
    case Value::X:
      return set(r.x);
    case Value::Y:
      return set(r.y);
    case Value::Latitude:
      return set(r.latitude);
    case Value::Longitude:
      return set(r.longitude);
    case Value::Mark:
      return set(r.mark);
    case Value::Status:
      return set(r.status);
    case Value::GpsQuality:
      return set(r.gpsQuality);
    case Value::Altitude:
      return set(r.altitude);
    case Value::Milliseconds:
      return set(static_cast<double>(r.mdTime) / 10.0);
    case Value::TimeOfDay:
      return set(toTime(r.mdTime));
    case Value::PowerLine:
      return set(static_cast<double>(r.powerLine) * 10.0);  // nT
    case Value::InPhase:
      return set(r.inPhase[index]);
    case Value::Quad:
      return set(r.quad[index]);
    case Value::QuadSum:
      return set(r.quadSum);
    case Value::Conductivity:
      return set(r.conductivity[index] * 1000.0);  // mS/m
    case Value::ConductivityTotal:
      return set(r.conductivityTotal * 1000.0);
    case Value::Susceptibility:
      return set(r.susceptibility[index] * 1000.0);  // 1/1000 SI
    case Value::SusceptibilityTotal:
      return set(r.susceptibilityTotal * 1000.0);
    case Value::InstrumentConductivity:
      return set(static_cast<double>(r.instrumentConductivityTotal) * 1000.0);
    case Value::InstrumentSusceptibility:
      return set(static_cast<double>(r.instrumentSusceptibilityTotal) * 1000.0);
    case Value::Resistivity:
      return set(r.resistivity[index]);
    case Value::Thickness:
      return set(r.thickness[index]);
    case Value::FitError:
      return set(r.fitError);
  }
}

struct Column {
  Shown shown;
  Repeat repeat;
  Heading heading;
  std::string_view alignedCell;
  std::string_view compactCell;
  Value value;
  Blank blank = Blank::Never;
  std::string_view blankAligned = {};
  std::string_view blankCompact = {};
};

inline constexpr std::string_view kStar = "*           ,";

// clang-format off
inline constexpr std::array kColumns{
  Column{Shown::Always, Repeat::Once, {"Line ,", "Line,"}, "{0,2},", "{0},", Value::Line},
  Column{Shown::Always, Repeat::Once, {"Sample,", "Sample,"}, "{0,5},", "{0},", Value::Sample},
  Column{Shown::Grid, Repeat::Once, {"X         ,", "X,"}, "{0,12:F2},", "{0:F2},", Value::X,
         Blank::NoPosition, kStar, kStar},
  Column{Shown::Grid, Repeat::Once, {"Y          ,", "Y,"}, "{0,12:F2},", "{0:F2},", Value::Y,
         Blank::NoPosition, kStar, kStar},
  Column{Shown::LatLong, Repeat::Once, {"Latitude,", "Latitude,"}, "{0,14:F8},", "{0:F8},", Value::Latitude,
         Blank::NoPosition, kStar, kStar},
  Column{Shown::LatLong, Repeat::Once, {"     Longitude,   ", "Longitude,"}, "{0,14:F8},", "{0:F8},",
         Value::Longitude, Blank::NoPosition, kStar, kStar},
  Column{Shown::Always, Repeat::Once, {"Mark,", "Mark,"}, "{0,5},", "{0},", Value::Mark},
  Column{Shown::Always, Repeat::Once, {"Status,", "Status,"}, "{0,5},", "{0},", Value::Status},
  Column{Shown::Always, Repeat::Once, {"GPSStat,", "GPSStat,"}, "{0,5},", "{0},", Value::GpsQuality},
  Column{Shown::Always, Repeat::Once, {"GPSalt(m),", "GPSalt(m),"}, "{0,9:F2},", "{0:F2},", Value::Altitude,
         Blank::NoAltitude, "*        ,", "*,"},
  Column{Shown::Always, Repeat::Once, {"Time(ms) ,", "Time(ms),"}, "{0,13:F1},", "{0:F1},", Value::Milliseconds},
  Column{Shown::Always, Repeat::Once, {"Time(hhmmss.sss) ,", "Time(hhmmss.sss),"}, "{0,17:F4},", "{0:F4},",
         Value::TimeOfDay},
  Column{Shown::Always, Repeat::Once, {"PowerLn(nT)", "PowerLn(nT)"}, "{0,10:F1}", "{0:F1}", Value::PowerLine},

  Column{Shown::Readings, Repeat::Frequency,
         {",I_Freq{0:00}(ppm)  ", ",I_Freq{0:00}(ppm)", ",I_", "Hz(ppm)", "Hz(ppm)", 13},
         ",{0,15:E5}", ",{0:E5}", Value::InPhase},
  Column{Shown::Readings, Repeat::Frequency,
         {",Q_Freq{0:00}(ppm)  ", ",Q_Freq{0:00}(ppm)", ",Q_", "Hz(ppm)", "Hz(ppm)", 13},
         ",{0,15:E5}", ",{0:E5}", Value::Quad},
  Column{Shown::Readings, Repeat::Once, {",QSum(ppm)     ", ",QSum(ppm)"}, ",{0,14:E5}", ",{0:E5}", Value::QuadSum},

  Column{Shown::Conductivity, Repeat::TacFrequency,
         {",Econd{0:00}(mS/m) ", ",Econd{0:00}(mS/m)", ",Econd_", "Hz (mS/m)", "Hz(mS/m)", 15},
         ",{0,21:F6}", ",{0:F6}", Value::Conductivity, Blank::NoConductivity},
  Column{Shown::Conductivity, Repeat::Once, {",ECondTotal(mS/m)", ",ECondTotal(mS/m)"}, ",{0,16:F4}", ",{0:F4}",
         Value::ConductivityTotal, Blank::NoConductivity},
  Column{Shown::Conductivity, Repeat::TacFrequency,
         {",MSusc{0:00}(1/1000) ", ",MSusc{0:00}(1/1000)", ",MSusc_", "Hz (1/1000)", "Hz(1/1000)", 17},
         ",{0,23:F6}", ",{0:F6}", Value::Susceptibility, Blank::NoConductivity},
  Column{Shown::Conductivity, Repeat::Once, {",MSuscTotal(1/1000)", ",MSuscTotal(1/1000)"}, ",{0,18:F4}",
         ",{0:F4}", Value::SusceptibilityTotal, Blank::NoConductivity},

  Column{Shown::InstrumentTotals, Repeat::Once, {",ECondTotal(mS/m)", ",ECondTotal(mS/m)"}, ",{0,16:F4}",
         ",{0:F4}", Value::InstrumentConductivity},
  Column{Shown::InstrumentTotals, Repeat::Once, {",MSuscTotal(1/1000) ", ",MSuscTotal(1/1000)"}, ",{0,11:F4}",
         ",{0:F4}", Value::InstrumentSusceptibility},

  Column{Shown::Inversion, Repeat::Layer, {",R_Layer{0:00}(Ohm.m)", ",R_Layer{0:00}(Ohm.m)"}, ",{0,16:E4}",
         ",{0:E4}", Value::Resistivity, Blank::NotInverted, ",*               ", ",*"},
  Column{Shown::Inversion, Repeat::Boundary, {",T_Layer{0:00}(m)", ",T_Layer{0:00}(m)"}, ",{0,12:E4}", ",{0:E4}",
         Value::Thickness, Blank::NotInverted, ",*           ", ",*"},
  Column{Shown::Inversion, Repeat::Once, {",FitError(%)", ",FitError(%)"}, ",{0,14:E4}", ",{0:E4}",
         Value::FitError, Blank::NotInverted, ",*             ", ",*"},
};
// clang-format on

// The argument kind setValue gives each value (a test holds the two together).
constexpr text::FormatArg::Kind valueKind(Value v) {
  using Kind = text::FormatArg::Kind;
  switch (v) {
    case Value::Line:
    case Value::Sample:
    case Value::Status:
    case Value::GpsQuality:
    case Value::TimeOfDay:
      return Kind::Unsigned;
    case Value::Mark:
      return Kind::Signed;
    case Value::Altitude:
    case Value::InPhase:
    case Value::Quad:
    case Value::QuadSum:
      return Kind::Float;
    default:
      return Kind::Double;
  }
}

// A cell is its separators around exactly one placeholder, for argument 0, that fits its
// value; blanks and literal headings hold no placeholder; numbered headings take the number.
constexpr bool isCell(std::string_view cell, Value v) {
  const text::FormatArg::Kind kind = valueKind(v);
  const std::size_t brace = cell.find('{');
  return text::detail::findFault(cell, &kind, 1) == text::detail::FormatFault::None && cell.substr(brace, 2) == "{0" &&
         cell.find('{', brace + 1) == std::string_view::npos;
}
constexpr bool isLiteral(std::string_view s) { return s.find('{') == std::string_view::npos; }
constexpr bool isNumbered(std::string_view s) {
  constexpr text::FormatArg::Kind kind = text::FormatArg::Kind::Unsigned;
  return text::detail::findFault(s, &kind, 1) == text::detail::FormatFault::None;
}
constexpr bool columnsAreWellFormed() {
  for (const Column& c : kColumns) {
    if (!isCell(c.alignedCell, c.value) || !isCell(c.compactCell, c.value)) return false;
    if (!isLiteral(c.blankAligned) || !isLiteral(c.blankCompact)) return false;
    const bool once = c.repeat == Repeat::Once;
    if (once ? !isLiteral(c.heading.aligned) || !isLiteral(c.heading.compact)
             : !isNumbered(c.heading.aligned) || !isNumbered(c.heading.compact))
      return false;
  }
  return true;
}
static_assert(columnsAreWellFormed(), "a cell holds one placeholder {0...} that fits its value");

}  // namespace pelto::csv
