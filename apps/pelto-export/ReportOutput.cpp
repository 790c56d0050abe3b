#include "pelto-export/ReportOutput.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "io/FileSystem.h"

namespace pelto::cli {

std::unique_ptr<LoadedReportModule> LoadedReportModule::load(const std::vector<std::filesystem::path>& files,
                                                             std::string& why) {
  // A module that is there but will not load says more than one that is missing.
  why = "is not installed";
  for (const std::filesystem::path& file : files) {
    std::string reason;
    std::unique_ptr<LoadedModule> module = LoadedModule::open(file, reason);
    if (module) {
      const auto entry = reinterpret_cast<report::ReportEntry>(module->symbol(report::kReportEntryPoint));
      const auto open = reinterpret_cast<report::ReportOpen>(module->symbol(report::kReportOpenEntryPoint));
      const auto close = reinterpret_cast<report::ReportClose>(module->symbol(report::kReportCloseEntryPoint));
      if (open != nullptr && entry != nullptr && close != nullptr) {
        open();
        return std::unique_ptr<LoadedReportModule>(new LoadedReportModule(std::move(module), entry, close));
      }
      reason = "it lacks its entry points";
    }
    if (reason != "not found" && why == "is not installed") why = "cannot be used: " + reason;
  }
  return nullptr;
}

void ReportOutput::begin(const RunFacts& facts) {
  statistics_.begin(facts);
  path_ = facts.outputBase + kSuffix;
  name_ = io::utf8FromPath(io::pathFromUtf8(path_).filename());
  failed_ = false;
  reason_.clear();
  // Created now, so a folder that takes no file stops the run before a row is written.
  errno = 0;
  file_ = io::FileSink::open(path_);
  if (!file_) fail(errno != 0 ? std::strerror(errno) : "");
}

void ReportOutput::fail(std::string reason) {
  if (failed_) return;
  failed_ = true;
  reason_ = std::move(reason);
}

bool ReportOutput::finish() {
  statistics_.finish();
  if (failed_ || !file_) return false;
  std::array<char, 512> error{};
  const auto append = [](void* context, const char* text, std::size_t size) {
    static_cast<io::TextSink*>(context)->write(std::string_view(text, size));
  };
  if (!entry_(PELTO_VERSION, &statistics_.figures(), append, file_.get(), error.data(), error.size())) {
    fail(error.data());
    return false;
  }
  if (!file_->close()) fail(file_->failureReason());
  return !failed_;
}

bool ReportOutput::publish() {
  if (!file_ || !file_->publish()) {
    if (file_) fail(file_->failureReason());
    return false;
  }
  return true;
}

}  // namespace pelto::cli
