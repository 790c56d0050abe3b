#pragma once
// The export options. The window (or the command line) owns one Settings; an export
// run works on a copy taken when it starts, so edits made meanwhile never reach it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/AntennaSettings.h"

namespace pelto {

inline constexpr int kMaxLayers = 10;

// Dead-reckoning line grid.
struct UI_Data {
  double LineLength = 10.0;
  double LineSpacing = 1.0;
  double XStart = 0.0;
  double YStart = 0.0;
  std::uint8_t Horizontal = 1;     // 1: lines run along X, 0: along Y
  std::int32_t StartCorner = 0;    // 0 NW, 1 NE, 2 SW, 3 SE
  std::uint8_t Bidirectional = 1;  // 1: successive lines in alternate directions
};

// Coil geometry and the starting model of the layered inversion.
inline constexpr std::uint8_t kMagneticNever = 0;
inline constexpr std::uint8_t kMagneticAlways = 1;
inline constexpr std::uint8_t kMagneticAuto = 2;

struct Inv_Data {
  std::uint8_t HorizontalCoil = 1;  // 1: horizontal coil (vertical dipole)
  std::uint8_t Independent = 1;     // 1: every sample starts from the initial model
  // Whether the top layer's magnetic susceptibility is fitted too: never, always, or for the
  // samples whose readings only a magnetic ground gives (kMagneticAuto). One layer only: one
  // coil geometry resolves a single susceptibility, and the top layer holds most of what the
  // coils see of it (a 2 m top layer gives 83 % of a magnetic half-space's static in-phase with
  // the horizontal coils at 1 m, 93 % with the vertical ones) and is where soils are magnetic.
  std::uint8_t FitSusceptibility = 2;
  double CoilSep = 1.66;
  double CoilHeight = 1.0;
  std::int32_t NumLayers = 3;  // valid 1..10; kept as typed even when outside
  std::array<double, kMaxLayers> InitResist{10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0};
  std::array<double, kMaxLayers> InitThick{2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0};
  std::array<double, kMaxLayers> WeighResist{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  std::array<double, kMaxLayers> WeighThick{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  // Each reading's standard deviation: NoisePercent of it combined with NoiseFloorPpm (the
  // library's default noise model). chi^2/N, the uncertainty and the depth of investigation
  // are against it, and the laterally constrained inversion weights by it.
  double NoisePercent = 1.0;
  double NoiseFloorPpm = 1.0;
  // 1: every survey line is inverted as one, neighbours tied by LateralWeight (>= 0).
  std::uint8_t Lateral = 0;
  double LateralWeight = 1.0;
};

// Geometry code of the coil orientation: 21 horizontal coil (vertical dipole), 22 vertical.
inline constexpr std::int16_t kHorizontalCoilCode = 21;
inline constexpr std::int16_t kVerticalCoilCode = 22;
constexpr std::int16_t coilCode(const Inv_Data& coil) {
  return coil.HorizontalCoil != 0 ? kHorizontalCoilCode : kVerticalCoilCode;
}

// How the apparent conductivity and susceptibility are found. Instrument: the response tables
// of one geometry with a height factor, and the susceptibility in closed form from the
// in-phase alone, as stored files and other software have them. HalfSpace: the homogeneous
// half-space that gives each frequency's in-phase and quadrature for the coils in use.
enum class TacMethod : std::uint8_t { Instrument = 0, HalfSpace = 1 };
// Its word, as the command line takes it and the settings store it.
constexpr std::string_view conductivityMethodText(TacMethod method) {
  return method == TacMethod::HalfSpace ? "half-space" : "instrument";
}

enum SurveyType : std::int8_t { kGpsLocked = 0, kGpsExportAll = 1, kDeadReckoning = 2 };
enum InfoLine : std::int8_t { kInfoHash = 0, kInfoSemicolon = 1, kInfoNone = 2 };

// How the readings' drift over the day is taken off: not at all (the readings as recorded),
// from the returns to a base point, or from where the lines cross.
enum class DriftMethod : std::int8_t { None, Base, Crossover };

struct DriftSettings {
  DriftMethod method = DriftMethod::None;
  // The base: the samples of the 5 s after a fiducial mark of this number, or, with byPlace,
  // those within radius metres of (x, y) in the survey's plane coordinates.
  bool byPlace = false;
  std::int32_t mark = 900;
  double x = 0.0, y = 0.0, radius = 0.0;
  // A constant per line from the differences with the line walked before it.
  bool levelLines = false;

  bool on() const { return method != DriftMethod::None || levelLines; }
};

struct Settings {
  std::int8_t UI_ServeyType = kGpsLocked;
  bool UI_GPSSurvey = true;
  bool UI_ExportAll = false;
  bool UI_StarBlankGPS = true;
  std::int8_t UI_CommentSymbol = kInfoHash;
  bool Packet_Debug = false;
  bool OutputLatLong = false;
  bool OutputConductivity = false;
  TacMethod ConductivityMethod = TacMethod::Instrument;
  bool OutputInversion = true;
  bool SupressEMData = false;
  bool FilterGeology = false;
  std::int32_t GeologyFilterSize = 20;  // whole seconds

  UI_Data LineData;
  Inv_Data InversionData;
  std::string WorkingDirectory;

  // GPS surveys: where the sensor is from the antenna and the fixes' latency; all 0 places
  // the samples as they always were. With GpsLatencyAuto the run estimates the latency and
  // places with the estimate.
  AntennaSettings Antenna;
  bool GpsLatencyAuto = false;
  // The folder every output goes to; empty: beside the recording.
  std::string OutputDirectory;
  DriftSettings Drift;
};

// Survey type index 0..2 sets the two GPS switches; other values change nothing.
inline void applySurveyType(Settings& s, int index) {
  switch (index) {
    case kGpsLocked:
      s.UI_GPSSurvey = true;
      s.UI_ExportAll = false;
      break;
    case kGpsExportAll:
      s.UI_GPSSurvey = true;
      s.UI_ExportAll = true;
      break;
    case kDeadReckoning:
      s.UI_GPSSurvey = false;
      s.UI_ExportAll = true;
      break;
    default:
      return;
  }
  s.UI_ServeyType = static_cast<std::int8_t>(index);
}

}  // namespace pelto
