#pragma once
// The fields of the GeoPackage's samples layer: every column of the sample file, from the
// sample file's own column table (csv/ColumnTable.h), under its clean, stable name and typed
// (integers as integers, readings as reals, no padding), with its unit in the title; then the
// row's values the file does not show and the quality fields.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "csv/ColumnTable.h"
#include "quality/SurveyQuality.h"
#include "row/RowSink.h"

namespace pelto::gis {

enum class FieldKind : std::uint8_t {
  Integer,
  SmallInteger,  // fits 16 bits
  Real,
  SingleReal,  // a value of single precision: the reading as the instrument sent it
};

// Where a field's value comes from: the row (csv::visitValue), or the survey quality.
enum class Source : std::uint8_t { Row, Speed, Flags };

// When a row's field is null instead of its value (a value that is not finite is null too).
enum class NullWhen : std::uint8_t {
  Never,
  NoPosition,        // the row has no position
  NoAltitude,        // no altitude good enough to trust
  NoFix,             // not placed by fixes (no position, or dead reckoning)
  NoConductivity,    // conductivity not computed for the row, or not for this frequency
  NoReading,         // the sample has no reading at this frequency
  NotInverted,       // the row not inverted, or this layer or boundary not in its model
  NoSusceptibility,  // as NotInverted, or the row's susceptibility not fitted
};

struct SampleField {
  std::string name;   // e.g. "i_1500hz_ppm"
  std::string title;  // with the unit, e.g. "In-phase 1500 Hz (ppm)"
  FieldKind kind;
  Source source = Source::Row;
  csv::Value value = csv::Value::Line;
  csv::Repeat repeat = csv::Repeat::Once;
  NullWhen nullWhen = NullWhen::Never;
  std::uint8_t index = 0;  // which frequency or layer, from 0
};

// The samples layer's fields for a run, in order: the sample file's columns first, in its
// order.
std::vector<SampleField> sampleFields(const RunFacts& facts);

// A field's value in a row: the call of whole(std::int64_t), real(double) or null() that
// stores it.
template <class Whole, class Real, class Null>
void fieldValue(const SampleField& f, const RunFacts& facts, const SampleRow& r, const quality::RowQuality& q,
                Whole&& whole, Real&& real, Null&& null) {
  const std::size_t k = f.index;
  bool has = true;
  switch (f.nullWhen) {
    case NullWhen::Never:
      break;
    case NullWhen::NoPosition:
      has = !r.positionMissing;
      break;
    case NullWhen::NoAltitude:
      has = !r.altitudeMissing;
      break;
    case NullWhen::NoFix:
      has = facts.gpsSurvey && !r.positionMissing;
      break;
    case NullWhen::NoConductivity:
      has = r.conductivityComputed &&
            (f.repeat == csv::Repeat::Once || k < static_cast<std::size_t>(r.conductivityCount));
      break;
    case NullWhen::NoReading:
      has = k < r.raw.count;
      break;
    case NullWhen::NotInverted:
    case NullWhen::NoSusceptibility: {
      const auto layers = static_cast<std::size_t>(std::max(r.layers, 0));
      has = r.inverted && (f.nullWhen != NullWhen::NoSusceptibility || r.susceptibilityFitted) &&
            (f.repeat == csv::Repeat::Layer      ? k < layers
             : f.repeat == csv::Repeat::Boundary ? k + 1 < layers
                                                 : true);
      break;
    }
  }
  if (!has) return null();
  switch (f.source) {
    case Source::Speed:
      return q.speed ? real(*q.speed) : null();
    case Source::Flags:
      return whole(static_cast<std::int64_t>(q.flags));
    case Source::Row:
      break;
  }
  csv::visitValue(f.value, r, k, [&](auto v) {
    if constexpr (std::is_integral_v<decltype(v)>) {
      whole(static_cast<std::int64_t>(v));
    } else if (std::isfinite(v)) {
      real(static_cast<double>(v));
    } else {
      null();  // a conductivity that cannot be computed
    }
  });
}

}  // namespace pelto::gis
