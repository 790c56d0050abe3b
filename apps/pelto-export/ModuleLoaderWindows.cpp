/*
 * Brings a module in through the Win32 loader, looks its exports up by name and releases it again,
 * and finds the program's folder by growing a buffer until the path fits.
 */
#include <windows.h>

#include <vector>

#include "pelto-export/ModuleLoader.h"

namespace pelto::cli {

std::unique_ptr<LoadedModule> LoadedModule::load(const std::filesystem::path& file, std::string& reason) {
  HMODULE handle = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) {
    reason = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle));
}

LoadedModule::~LoadedModule() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* LoadedModule::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::filesystem::path programDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and n equals the buffer's size, so a smaller n means a whole
    // path; the sizes tried are 260, 520, 1040.
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pelto::cli
