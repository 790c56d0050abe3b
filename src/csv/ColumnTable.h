#pragma once
// The sample file's columns, in file order: one table drives both the headings and the rows,
// so the two cannot drift apart, and the GeoPackage's samples layer takes its fields (name,
// title with the unit, value) from the same entries. Adding a column is adding one entry.
//
// Every heading and cell carries its own separators; a line is their concatenation. A cell
// holds one placeholder {0...} for its value. Consecutive columns repeated by the same count
// are interleaved (I and Q of each frequency in turn).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "records/InstrumentTime.h"
#include "row/RowSink.h"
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
  // Row values no column of the sample file shows.
  Iterations,
  Hdop,
  Satellites,
  FixDistance,
  FittedSusceptibility,
  ChiSquared,
  DepthOfInvestigation,
  ResistivitySd,  // of log10, per layer
  ThicknessSd,
  RawInPhase,  // the readings as recorded, before a drift correction
  RawQuad,
};

// The row's value v, of the type that decides its digits in the file (a float shows 7
// significant digits, a double 15), passed to visit. index counts the repeats of the column
// from 0.
template <class Visit>
constexpr decltype(auto) visitValue(Value v, const SampleRow& r, std::size_t index, Visit&& visit) {
  switch (v) {
    case Value::Line:
      return visit(r.line);
    case Value::Sample:
      return visit(r.sampleNumber);
    case Value::X:
      return visit(r.x);
    case Value::Y:
      return visit(r.y);
    case Value::Latitude:
      return visit(r.latitude);
    case Value::Longitude:
      return visit(r.longitude);
    case Value::Mark:
      return visit(r.mark);
    case Value::Status:
      return visit(r.status);
    case Value::GpsQuality:
      return visit(r.gpsQuality);
    case Value::Altitude:
      return visit(r.altitude);
    case Value::Milliseconds:
      return visit(static_cast<double>(r.mdTime) / 10.0);
    case Value::TimeOfDay:
      return visit(toTime(r.mdTime));
    case Value::PowerLine:
      return visit(static_cast<double>(r.powerLine) * 10.0);  // nT
    case Value::InPhase:
      return visit(r.inPhase[index]);
    case Value::Quad:
      return visit(r.quad[index]);
    case Value::QuadSum:
      return visit(r.quadSum);
    case Value::Conductivity:
      return visit(r.conductivity[index] * 1000.0);  // mS/m
    case Value::ConductivityTotal:
      return visit(r.conductivityTotal * 1000.0);
    case Value::Susceptibility:
      return visit(r.susceptibility[index] * 1000.0);  // 1/1000 SI
    case Value::SusceptibilityTotal:
      return visit(r.susceptibilityTotal * 1000.0);
    case Value::InstrumentConductivity:
      return visit(static_cast<double>(r.instrumentConductivityTotal) * 1000.0);
    case Value::InstrumentSusceptibility:
      return visit(static_cast<double>(r.instrumentSusceptibilityTotal) * 1000.0);
    case Value::Resistivity:
      return visit(r.resistivity[index]);
    case Value::Thickness:
      return visit(r.thickness[index]);
    case Value::FitError:
      return visit(r.fitError);
    case Value::Iterations:
      return visit(r.iterations);
    case Value::Hdop:
      return visit(r.hdop);
    case Value::Satellites:
      return visit(r.satellites);
    case Value::FixDistance:
      return visit(static_cast<double>(r.fixDistance) / kTicksPerSecond);  // s
    case Value::FittedSusceptibility:
      return visit((r.permeability[index] - 1.0) * 1000.0);  // 1/1000 SI
    case Value::ChiSquared:
      return visit(r.chiSquared);
    case Value::DepthOfInvestigation:
      return visit(r.doiM);
    case Value::ResistivitySd:
      return visit(r.resistivitySdLog10[index]);
    case Value::ThicknessSd:
      return visit(r.thicknessSdLog10[index]);
    case Value::RawInPhase:
      return visit(r.raw.inPhase[index]);
    case Value::RawQuad:
      return visit(r.raw.quad[index]);
  }
  return visit(0.0);
}

// The number a cell writes, made in place in arg: building it aside and copying it in costs a
// stalled load per field.
inline void setValue(text::FormatArg& arg, Value v, const SampleRow& r, std::size_t index) {
  visitValue(v, r, index, [&arg](auto value) { std::construct_at(&arg, value); });
}

// A column's field in the GeoPackage's samples layer: a clean, stable name and a title with
// the unit. In repeated columns {f} (name) and {F} (title) stand for the frequency, "1500hz"
// and "1500 Hz" where the headings are named by frequency, "freq03" and "frequency 3" where
// numbered; {n} and {N} for the layer, "01" and "1". The grid title, where there is one, is the
// dead-reckoning survey's.
struct Field {
  std::string_view name;
  std::string_view title;
  std::string_view gridTitle = {};
};

struct Column {
  Shown shown;
  Repeat repeat;
  Heading heading;
  std::string_view alignedCell;
  std::string_view compactCell;
  Value value;
  Field field;
  Blank blank = Blank::Never;
  std::string_view blankAligned = {};
  std::string_view blankCompact = {};
};

inline constexpr std::string_view kStar = "*           ,";

// clang-format off
inline constexpr std::array kColumns{
  Column{Shown::Always, Repeat::Once, {"Line ,", "Line,"}, "{0,2},", "{0},", Value::Line, {"line", "Line"}},
  Column{Shown::Always, Repeat::Once, {"Sample,", "Sample,"}, "{0,5},", "{0},", Value::Sample, {"sample", "Sample on its line, from 1"}},
  Column{Shown::Grid, Repeat::Once, {"X         ,", "X,"}, "{0,12:F2},", "{0:F2},", Value::X,
         {"x", "Easting (m)", "Grid X (m)"}, Blank::NoPosition, kStar, kStar},
  Column{Shown::Grid, Repeat::Once, {"Y          ,", "Y,"}, "{0,12:F2},", "{0:F2},", Value::Y,
         {"y", "Northing (m, as in the sample file)", "Grid Y (m)"}, Blank::NoPosition, kStar, kStar},
  Column{Shown::LatLong, Repeat::Once, {"Latitude,", "Latitude,"}, "{0,14:F8},", "{0:F8},", Value::Latitude,
         {"latitude", "Latitude (degrees)"}, Blank::NoPosition, kStar, kStar},
  Column{Shown::LatLong, Repeat::Once, {"     Longitude,   ", "Longitude,"}, "{0,14:F8},", "{0:F8},",
         Value::Longitude, {"longitude", "Longitude (degrees)"}, Blank::NoPosition, kStar, kStar},
  Column{Shown::Always, Repeat::Once, {"Mark,", "Mark,"}, "{0,5},", "{0},", Value::Mark, {"mark", "Last fiducial mark"}},
  Column{Shown::Always, Repeat::Once, {"Status,", "Status,"}, "{0,5},", "{0},", Value::Status, {"status", "Instrument status word"}},
  Column{Shown::Always, Repeat::Once, {"GPSStat,", "GPSStat,"}, "{0,5},", "{0},", Value::GpsQuality,
         {"gps_quality", "GPS fix quality (0 none, 1 GPS, 2 differential, 4 RTK fixed, 5 RTK float)"}},
  Column{Shown::Always, Repeat::Once, {"GPSalt(m),", "GPSalt(m),"}, "{0,9:F2},", "{0:F2},", Value::Altitude,
         {"gps_alt_m", "GPS altitude (m)"}, Blank::NoAltitude, "*        ,", "*,"},
  Column{Shown::Always, Repeat::Once, {"Time(ms) ,", "Time(ms),"}, "{0,13:F1},", "{0:F1},", Value::Milliseconds,
         {"time_ms", "Instrument time (ms)"}},
  Column{Shown::Always, Repeat::Once, {"Time(hhmmss.sss) ,", "Time(hhmmss.sss),"}, "{0,17:F4},", "{0:F4},",
         Value::TimeOfDay, {"time_hhmmss", "Instrument time of day (hhmmss)"}},
  Column{Shown::Always, Repeat::Once, {"PowerLn(nT)", "PowerLn(nT)"}, "{0,10:F1}", "{0:F1}", Value::PowerLine,
         {"power_line_nt", "Power-line level (nT)"}},

  Column{Shown::Readings, Repeat::Frequency,
         {",I_Freq{0:00}(ppm)  ", ",I_Freq{0:00}(ppm)", ",I_", "Hz(ppm)", "Hz(ppm)", 13},
         ",{0,15:E5}", ",{0:E5}", Value::InPhase, {"i_{f}_ppm", "In-phase {F} (ppm)"}},
  Column{Shown::Readings, Repeat::Frequency,
         {",Q_Freq{0:00}(ppm)  ", ",Q_Freq{0:00}(ppm)", ",Q_", "Hz(ppm)", "Hz(ppm)", 13},
         ",{0,15:E5}", ",{0:E5}", Value::Quad, {"q_{f}_ppm", "Quadrature {F} (ppm)"}},
  Column{Shown::Readings, Repeat::Once, {",QSum(ppm)     ", ",QSum(ppm)"}, ",{0,14:E5}", ",{0:E5}", Value::QuadSum,
         {"qsum_ppm", "Sum of the absolute quadrature readings (ppm)"}},

  Column{Shown::Conductivity, Repeat::TacFrequency,
         {",Econd{0:00}(mS/m) ", ",Econd{0:00}(mS/m)", ",Econd_", "Hz (mS/m)", "Hz(mS/m)", 15},
         ",{0,21:F6}", ",{0:F6}", Value::Conductivity,
         {"econd_{f}_ms_m", "Apparent conductivity {F} (mS/m)"}, Blank::NoConductivity},
  Column{Shown::Conductivity, Repeat::Once, {",ECondTotal(mS/m)", ",ECondTotal(mS/m)"}, ",{0,16:F4}", ",{0:F4}",
         Value::ConductivityTotal, {"econd_total_ms_m", "Apparent conductivity, weighted total (mS/m)"},
         Blank::NoConductivity},
  Column{Shown::Conductivity, Repeat::TacFrequency,
         {",MSusc{0:00}(1/1000) ", ",MSusc{0:00}(1/1000)", ",MSusc_", "Hz (1/1000)", "Hz(1/1000)", 17},
         ",{0,23:F6}", ",{0:F6}", Value::Susceptibility,
         {"msusc_{f}_ppt", "Apparent susceptibility {F} (1/1000 SI)"}, Blank::NoConductivity},
  Column{Shown::Conductivity, Repeat::Once, {",MSuscTotal(1/1000)", ",MSuscTotal(1/1000)"}, ",{0,18:F4}",
         ",{0:F4}", Value::SusceptibilityTotal,
         {"msusc_total_ppt", "Apparent susceptibility, weighted total (1/1000 SI)"}, Blank::NoConductivity},

  Column{Shown::InstrumentTotals, Repeat::Once, {",ECondTotal(mS/m)", ",ECondTotal(mS/m)"}, ",{0,16:F4}",
         ",{0:F4}", Value::InstrumentConductivity,
         {"econd_total_ms_m", "Instrument's total conductivity (mS/m)"}},
  Column{Shown::InstrumentTotals, Repeat::Once, {",MSuscTotal(1/1000) ", ",MSuscTotal(1/1000)"}, ",{0,11:F4}",
         ",{0:F4}", Value::InstrumentSusceptibility,
         {"msusc_total_ppt", "Instrument's total susceptibility (1/1000 SI)"}},

  Column{Shown::Inversion, Repeat::Layer, {",R_Layer{0:00}(Ohm.m)", ",R_Layer{0:00}(Ohm.m)"}, ",{0,16:E4}",
         ",{0:E4}", Value::Resistivity,
         {"r_layer{n}_ohm_m", "Resistivity of layer {N} (ohm m)"}, Blank::NotInverted, ",*               ", ",*"},
  Column{Shown::Inversion, Repeat::Boundary, {",T_Layer{0:00}(m)", ",T_Layer{0:00}(m)"}, ",{0,12:E4}", ",{0:E4}",
         Value::Thickness, {"t_layer{n}_m", "Thickness of layer {N} (m)"}, Blank::NotInverted, ",*           ", ",*"},
  Column{Shown::Inversion, Repeat::Once, {",FitError(%)", ",FitError(%)"}, ",{0,14:E4}", ",{0:E4}",
         Value::FitError, {"fit_error_pct", "Inversion fit error, root-mean-square relative misfit (%)"},
         Blank::NotInverted, ",*             ", ",*"},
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
    case Value::Satellites:
      return Kind::Unsigned;
    case Value::Mark:
    case Value::Iterations:
      return Kind::Signed;
    case Value::Altitude:
    case Value::InPhase:
    case Value::Quad:
    case Value::QuadSum:
    case Value::Hdop:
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

// Whether the options show the column.
inline bool shown(Shown s, const RunFacts& f) {
  switch (s) {
    case Shown::Always:
      return true;
    case Shown::Grid:
      return !f.latLong;
    case Shown::LatLong:
      return f.latLong;
    case Shown::Readings:
      return !f.suppressReadings;
    case Shown::Conductivity:
      return f.conductivity;
    case Shown::InstrumentTotals:
      return !f.conductivity;
    case Shown::Inversion:
      return f.inversion;
  }
  return false;
}

constexpr unsigned blankBit(Blank b) { return static_cast<unsigned>(b); }

// Consecutive shown columns with the same repeat, which are written interleaved.
template <class Visit>
void forEachRun(const RunFacts& facts, Visit&& visit) {
  std::size_t i = 0;
  while (i < kColumns.size()) {
    if (!shown(kColumns[i].shown, facts)) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    if (kColumns[i].repeat != Repeat::Once)
      while (end < kColumns.size() && shown(kColumns[end].shown, facts) && kColumns[end].repeat == kColumns[i].repeat)
        ++end;
    visit(std::span<const Column>(kColumns.data() + i, end - i));
    i = end;
  }
}

// Every frequency the table holds is named when the samples declare exactly that many.
inline bool namedByFrequency(const RunFacts& f) {
  return f.frequencyCount == static_cast<std::int32_t>(f.frequencies.NumFreq);
}

// How many times the headings repeat a column.
inline std::size_t headingCount(Repeat repeat, const RunFacts& f) {
  const auto count = [](std::int64_t n) { return static_cast<std::size_t>(std::max<std::int64_t>(n, 0)); };
  switch (repeat) {
    case Repeat::Once:
      return 1;
    case Repeat::Frequency:
      return namedByFrequency(f) ? count(std::min<int>(f.frequencies.NumFreq, kMaxFrequencies))
                                 : count(f.frequencyCount);
    case Repeat::TacFrequency:
      return count(std::min<std::int32_t>(f.tacFrequencies, kMaxFrequencies));
    case Repeat::Layer:
      return count(f.model.NumLayers);
    case Repeat::Boundary:
      return count(static_cast<std::int64_t>(f.model.NumLayers) - 1);
  }
  return 0;
}

}  // namespace pelto::csv
