#pragma once
// Owning handles for what the GeoPackage writer takes from GDAL, and the capture of GDAL's
// messages: every handle is released by its owner, and a failure's text becomes the reason
// the run reports instead of going to the standard error stream.

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogrsf_frmts.h>
#include <ogr_spatialref.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelto::gis {

struct DatasetClose {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetHandle = std::unique_ptr<GDALDataset, DatasetClose>;

struct FeatureDestroy {
  void operator()(OGRFeature* feature) const { OGRFeature::DestroyFeature(feature); }
};
using FeatureHandle = std::unique_ptr<OGRFeature, FeatureDestroy>;

struct SpatialReferenceRelease {
  void operator()(OGRSpatialReference* srs) const { srs->Release(); }
};
using SpatialReferenceHandle = std::unique_ptr<OGRSpatialReference, SpatialReferenceRelease>;

// A GDAL option list ("NAME=VALUE" texts), freed with its owner.
class OptionList {
public:
  OptionList() = default;
  ~OptionList() { CSLDestroy(list_); }
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;

  OptionList& set(const char* name, const std::string& value) {
    list_ = CSLSetNameValue(list_, name, value.c_str());
    return *this;
  }
  char** get() const { return list_; }

private:
  char** list_ = nullptr;
};

// While alive, GDAL's messages on this thread are kept here instead of printed. Warnings (a
// file name without the .gpkg extension, for one) are dropped; the first failure's text is
// kept. Instances nest: each keeps what was said while it was the innermost.
class ErrorCapture {
public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // The first failure's text, "" when there was none.
  const std::string& firstFailure() const { return failure_; }
  // The first failure's text, or fallback when GDAL said nothing.
  std::string reason(std::string_view fallback) const;

private:
  static void CPL_STDCALL handle(CPLErr level, CPLErrorNum number, const char* message);
  std::string failure_;
};

// While alive, sets GDAL configuration options for this thread only; the values before come
// back at the end.
class ThreadConfig {
public:
  ThreadConfig(std::initializer_list<std::pair<const char*, const char*>> options);
  ~ThreadConfig();
  ThreadConfig(const ThreadConfig&) = delete;
  ThreadConfig& operator=(const ThreadConfig&) = delete;

private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Every connection GDAL opens for the writer goes without SpatiaLite, which GDAL would load
// into each: its set-up calls setlocale(LC_NUMERIC, "POSIX"), changing the whole process's
// locale from whichever export thread opens a file, while other threads use it. The
// GeoPackage needs none of its functions (the R-trees' triggers call GDAL's own).
inline constexpr std::pair<const char*, const char*> kWithoutSpatialite{"SPATIALITE_LOAD", "NO"};

// Registers GDAL's drivers, once per process: the library's one initialisation, which
// pelto-export's module does when it is opened, before any export thread starts (the window,
// which exports one recording at a time, on its first GeoPackage).
void registerDrivers();

}  // namespace pelto::gis
