#pragma once
// The fields of the GeoPackage's samples layer: every value of the sample file's row under a
// clean, stable name, typed (integers as integers, readings as reals), with its unit in the
// field's title, then the quality fields. Which fields a run has follows the sample file's
// columns for the same options, in the same order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "row/RowSink.h"

namespace pelto::gis {

// The value a field holds.
enum class SampleValue : std::uint8_t {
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
  Iterations,
  Hdop,
  Satellites,
  FixDistance,
  Speed,
  Flags,
};

enum class FieldKind : std::uint8_t {
  Integer,
  SmallInteger,  // fits 16 bits
  Real,
  SingleReal,  // a value of single precision: the reading as the instrument sent it
};

struct SampleField {
  std::string name;   // e.g. "i_1500hz_ppm"
  std::string title;  // with the unit, e.g. "In-phase 1500 Hz (ppm)"
  FieldKind kind;
  SampleValue value;
  std::uint8_t index;  // which frequency or layer, from 0
};

// The samples layer's fields for a run, in order.
std::vector<SampleField> sampleFields(const RunFacts& facts);

}  // namespace pelto::gis
