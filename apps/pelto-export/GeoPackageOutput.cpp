#include "pelto-export/GeoPackageOutput.h"

#include <array>

namespace pelto::cli {

std::unique_ptr<LoadedGeoPackageModule> LoadedGeoPackageModule::load(const std::vector<std::filesystem::path>& files,
                                                                     std::string& why) {
  Entries entries;
  std::unique_ptr<LoadedModule> module = LoadedModule::openFirst(
      files,
      [&](const LoadedModule& candidate, std::string& reason) {
        if (!candidate.sameLayout(gis::kGeoPackageLayoutEntryPoint, gis::kGeoPackageLayout, "the GeoPackage module",
                                  reason))
          return false;
        const auto open = reinterpret_cast<gis::GeoPackageOpen>(candidate.symbol(gis::kGeoPackageOpenEntryPoint));
        entries.create = reinterpret_cast<gis::GeoPackageCreate>(candidate.symbol(gis::kGeoPackageCreateEntryPoint));
        entries.destroy = reinterpret_cast<gis::GeoPackageDestroy>(candidate.symbol(gis::kGeoPackageDestroyEntryPoint));
        entries.createGrids = reinterpret_cast<gis::GridCreate>(candidate.symbol(gis::kGridCreateEntryPoint));
        entries.destroyGrids = reinterpret_cast<gis::GridDestroy>(candidate.symbol(gis::kGridDestroyEntryPoint));
        if (open == nullptr || entries.create == nullptr || entries.destroy == nullptr ||
            entries.createGrids == nullptr || entries.destroyGrids == nullptr) {
          reason = "it lacks its entry points";
          return false;
        }
        std::array<char, 256> error{};
        if (open(PELTO_VERSION, error.data(), error.size())) return true;
        reason = error.data();
        return false;
      },
      why);
  if (!module) return nullptr;
  return std::unique_ptr<LoadedGeoPackageModule>(new LoadedGeoPackageModule(std::move(module), entries));
}

LoadedGeoPackageModule::Writer LoadedGeoPackageModule::create(std::string& why) const {
  std::array<char, 256> error{};
  Writer writer(entries_.create(PELTO_VERSION, error.data(), error.size()), Destroy{entries_.destroy});
  if (!writer) why = error.data();
  return writer;
}

LoadedGeoPackageModule::GridWriter LoadedGeoPackageModule::createGrids(const gis::GridRequest& request,
                                                                       std::string& why) const {
  std::array<char, 256> error{};
  GridWriter writer(entries_.createGrids(PELTO_VERSION, &request, error.data(), error.size()),
                    DestroyGrids{entries_.destroyGrids});
  if (!writer) why = error.data();
  return writer;
}

}  // namespace pelto::cli
