#pragma once
// The GeoPackage as an output of the run: the module that brings GDAL with it, loaded once
// before the first export that asks for a GeoPackage, and the writer it makes for each run.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gis/GeoPackageModule.h"
#include "pelto-export/ModuleLoader.h"

namespace pelto::cli {

class LoadedGeoPackageModule {
public:
  // Ends a writer where it was made, in the module.
  struct Destroy {
    gis::GeoPackageDestroy destroy = nullptr;
    void operator()(gis::GeoPackageSink* writer) const { destroy(writer); }
  };
  using Writer = std::unique_ptr<gis::GeoPackageSink, Destroy>;
  struct DestroyGrids {
    gis::GridDestroy destroy = nullptr;
    void operator()(gis::GridSink* writer) const { destroy(writer); }
  };
  using GridWriter = std::unique_ptr<gis::GridSink, DestroyGrids>;

  // The first of files that loads as a GeoPackage module of this release; nullptr, with why,
  // when none does.
  static std::unique_ptr<LoadedGeoPackageModule> load(const std::vector<std::filesystem::path>& files,
                                                      std::string& why);
  LoadedGeoPackageModule(const LoadedGeoPackageModule&) = delete;
  LoadedGeoPackageModule& operator=(const LoadedGeoPackageModule&) = delete;

  // A writer for one run; nullptr, with why, when the module makes none. Its writers go before
  // this does.
  Writer create(std::string& why) const;
  // The grids' writer for one run, the same way.
  GridWriter createGrids(const gis::GridRequest& request, std::string& why) const;

private:
  struct Entries {
    gis::GeoPackageCreate create = nullptr;
    gis::GeoPackageDestroy destroy = nullptr;
    gis::GridCreate createGrids = nullptr;
    gis::GridDestroy destroyGrids = nullptr;
  };
  LoadedGeoPackageModule(std::unique_ptr<LoadedModule> module, const Entries& entries)
      : module_(std::move(module)), entries_(entries) {}
  std::unique_ptr<LoadedModule> module_;
  Entries entries_;
};

}  // namespace pelto::cli
