#include "pelto-export/ModuleLoader.h"

#include <system_error>

namespace pelto::cli {

std::unique_ptr<LoadedModule> LoadedModule::open(const std::filesystem::path& file, std::string& reason) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    reason = "not found";
    return nullptr;
  }
  return load(file, reason);
}

std::unique_ptr<LoadedModule> LoadedModule::openFirst(
    const std::vector<std::filesystem::path>& files,
    const std::function<bool(const LoadedModule& module, std::string& reason)>& usable, std::string& why) {
  why = "is not installed";
  bool found = false;
  for (const std::filesystem::path& file : files) {
    std::string reason;
    std::unique_ptr<LoadedModule> module = open(file, reason);
    if (module && usable(*module, reason)) return module;
    if (reason != "not found" && !found) {
      found = true;
      why = "cannot be used: " + reason;
    }
  }
  return nullptr;
}

}  // namespace pelto::cli
