#pragma once
// Loads a module of the program's own at run time (one file per system behind this header):
// the report module, which brings Qt with it, only when a report is asked for.

#include <filesystem>
#include <memory>
#include <string>

namespace pelto::cli {

class LoadedModule {
public:
  // Nullptr, with the system's reason, when the file is missing or cannot be loaded.
  static std::unique_ptr<LoadedModule> open(const std::filesystem::path& file, std::string& reason);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The address of an exported function; nullptr when the module has none of that name.
  void* symbol(const char* name) const;

private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void* handle_;
};

// The folder of the running program's file; empty when the system does not say.
std::filesystem::path programDirectory();

}  // namespace pelto::cli
