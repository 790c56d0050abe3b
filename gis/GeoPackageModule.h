#pragma once
// The seam between pelto-export and the GeoPackage module, which it loads at run time only when
// a GeoPackage is asked for: the command line links no GDAL, so an installation without the
// module runs every other export. This header includes no GDAL header.
//
// The module is built from the same tree as the program that loads it, and takes the core's
// code from the program: the writer it makes is the run's sink as the program's own sinks are,
// and reads the rows and their quality as they are in memory. Its layout fingerprint guards
// against a module of another build, the version text against one of another release.

#include <cstddef>
#include <cstdint>

#include "row/LayoutFingerprint.h"
#include "row/RowSink.h"

namespace pelto::gis {

// The GeoPackage writer as the run sees it: a sink of rows, fixes and damage.
class GeoPackageSink : public RowSink, public FixSink, public DamageSink {};

// The grids' writer (gis/GridWriter.h), made by the same module: a sink of rows that writes
// one GeoTIFF per channel at the end of the run.
class GridSink : public RowSink, public FixSink, public DamageSink {
public:
  void sentence(std::uint32_t, std::span<const std::uint8_t>, bool) override {}
  void damaged(std::uint64_t, std::uint64_t) override {}
};

// What the grids are asked for: the cell's side, the blanking distance (0: twice the measured
// line spacing), and the channels, the GeoPackage's field names parted by commas ("" or null:
// the default ones).
struct GridRequest {
  double cellMetres = 1.0;
  double blankMetres = 0.0;
  const char* channels = nullptr;
};

// The module's file name: beside the program, or in lib/pelto beside its bin folder.
#ifdef _WIN32
inline constexpr const char* kGeoPackageModuleFile = "pelto-gis.dll";
#else
inline constexpr const char* kGeoPackageModuleFile = "pelto-gis.so";
#endif
inline constexpr const char* kGeoPackageLayoutEntryPoint = "pelto_gis_layout";
inline constexpr const char* kGeoPackageOpenEntryPoint = "pelto_gis_open";
inline constexpr const char* kGeoPackageCreateEntryPoint = "pelto_gis_create";
inline constexpr const char* kGeoPackageDestroyEntryPoint = "pelto_gis_destroy";
inline constexpr const char* kGridCreateEntryPoint = "pelto_gis_grid_create";
inline constexpr const char* kGridDestroyEntryPoint = "pelto_gis_grid_destroy";

// How the values that cross this seam lie in memory, as the module and the program were each
// built (see row/LayoutFingerprint.h): the writer, the quality stage it reads and the run's.
inline constexpr std::uint64_t kGeoPackageLayout =
    layout::rows().type<GeoPackageSink>().type<GridSink>().type<GridRequest>().value();

// The module's kGeoPackageLayout, asked before anything else: a module of another layout is
// never opened.
using GeoPackageLayout = std::uint64_t (*)();

// Called once, before the first writer: version is the caller's PELTO_VERSION. False, with why
// in error (errorSize bytes), when the module cannot serve it.
using GeoPackageOpen = bool (*)(const char* version, char* error, std::size_t errorSize);

// A writer for one run. Nullptr, with why in error, when it cannot be made.
using GeoPackageCreate = GeoPackageSink* (*)(const char* version, char* error, std::size_t errorSize);
// Ends a writer the module made, after its run.
using GeoPackageDestroy = void (*)(GeoPackageSink* writer);

// The grids' writer for one run, and its end, alike.
using GridCreate = GridSink* (*)(const char* version, const GridRequest* request, char* error, std::size_t errorSize);
using GridDestroy = void (*)(GridSink* writer);

}  // namespace pelto::gis
