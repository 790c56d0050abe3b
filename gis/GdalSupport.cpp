#include "gis/GdalSupport.h"

#include <mutex>

namespace pelto::gis {

ErrorCapture::ErrorCapture() { CPLPushErrorHandlerEx(&ErrorCapture::handle, this); }

ErrorCapture::~ErrorCapture() { CPLPopErrorHandler(); }

void CPL_STDCALL ErrorCapture::handle(CPLErr level, CPLErrorNum, const char* message) {
  auto* self = static_cast<ErrorCapture*>(CPLGetErrorHandlerUserData());
  if (self == nullptr || level < CE_Failure || !self->failure_.empty()) return;
  self->failure_ = message != nullptr ? message : "";
}

std::string ErrorCapture::reason(std::string_view fallback) const {
  return failure_.empty() ? std::string(fallback) : failure_;
}

ThreadConfig::ThreadConfig(std::initializer_list<std::pair<const char*, const char*>> options) {
  for (const auto& [name, value] : options) {
    const char* before = CPLGetThreadLocalConfigOption(name, nullptr);
    saved_.push_back({name, before != nullptr, before != nullptr ? before : ""});
    CPLSetThreadLocalConfigOption(name, value);
  }
}

ThreadConfig::~ThreadConfig() {
  for (const Saved& s : saved_) CPLSetThreadLocalConfigOption(s.name.c_str(), s.had ? s.value.c_str() : nullptr);
}

void registerDrivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

}  // namespace pelto::gis
