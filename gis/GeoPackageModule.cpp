// The GeoPackage module's entry points: pelto-export loads this file only for --gpkg.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "gis/GdalSupport.h"
#include "gis/GeoPackageModule.h"
#include "gis/GeoPackageWriter.h"
#include "gis/GridWriter.h"

// The module shows nothing else (it is built with hidden visibility).
#ifdef _WIN32
#define PELTO_GIS_ENTRY extern "C" __declspec(dllexport)
#else
#define PELTO_GIS_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace {

void setError(char* error, std::size_t size, const std::string& text) {
  if (error == nullptr || size == 0) return;
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

// The writer reads the caller's rows as they lie in memory: only the same
// release may hand them over.
bool sameRelease(const char* version, char* error, std::size_t errorSize) {
  if (version != nullptr && std::strcmp(version, PELTO_VERSION) == 0) return true;
  setError(error, errorSize, std::string("the GeoPackage module is of version ") + PELTO_VERSION);
  return false;
}

// What make() makes, or null with why in error: no exception crosses a C entry point.
template <class Make>
auto made(Make make, const char* what, char* error, std::size_t errorSize) -> decltype(make()) {
  try {
    return make();
  } catch (const std::exception& e) {
    setError(error, errorSize, e.what());
  } catch (...) {
    setError(error, errorSize, std::string(what) + " could not be made");
  }
  return nullptr;
}

}  // namespace

PELTO_GIS_ENTRY std::uint64_t pelto_gis_layout() { return pelto::gis::kGeoPackageLayout; }

// Opened on the program's main thread, before any export starts: GDAL is set up here, not by
// the first writers of exports side by side.
PELTO_GIS_ENTRY bool pelto_gis_open(const char* version, char* error, std::size_t errorSize) {
  if (!sameRelease(version, error, errorSize)) return false;
  pelto::gis::registerDrivers();
  return true;
}

PELTO_GIS_ENTRY pelto::gis::GeoPackageSink* pelto_gis_create(const char* version, char* error, std::size_t errorSize) {
  if (!sameRelease(version, error, errorSize)) return nullptr;
  return made([]() -> pelto::gis::GeoPackageSink* { return new pelto::gis::GeoPackageWriter(); },
              "the GeoPackage writer", error, errorSize);
}

PELTO_GIS_ENTRY void pelto_gis_destroy(pelto::gis::GeoPackageSink* writer) { delete writer; }

PELTO_GIS_ENTRY pelto::gis::GridSink* pelto_gis_grid_create(const char* version, const pelto::gis::GridRequest* request,
                                                            char* error, std::size_t errorSize) {
  if (!sameRelease(version, error, errorSize)) return nullptr;
  if (request == nullptr) {
    setError(error, errorSize, "no grid request");
    return nullptr;
  }
  return made([request]() -> pelto::gis::GridSink* { return new pelto::gis::GridWriter(*request); }, "the grid writer",
              error, errorSize);
}

PELTO_GIS_ENTRY void pelto_gis_grid_destroy(pelto::gis::GridSink* writer) { delete writer; }
