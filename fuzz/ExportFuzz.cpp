// Runs both passes of an export, debug listing on, over arbitrary bytes.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "run/ExportRun.h"
#include "io/TextSink.h"

namespace {

class MemorySinks final : public pelto::io::SinkFactory {
public:
  std::unique_ptr<pelto::io::TextSink> create(const std::string&) override {
    return std::make_unique<pelto::io::MemorySink>();
  }
};

class QuietObserver final : public pelto::ExportObserver {
public:
  void report(int, std::string_view) override {}
  bool cancellationPending() override { return false; }
  std::int64_t currentUtcSecond() override { return ++second_; }  // exercise the progress path

private:
  std::int64_t second_ = 0;
};

std::string recordingPath() {
  static const std::string path = "/dev/shm/pelto-fuzz-" + std::to_string(::getpid()) + ".vnb";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options so one corpus covers both survey kinds.
  pelto::Settings settings;
  settings.Packet_Debug = true;
  settings.UI_GPSSurvey = (data[0] & 1) != 0;
  settings.OutputInversion = (data[0] & 2) != 0;
  settings.OutputConductivity = (data[0] & 4) != 0;
  settings.FilterGeology = (data[0] & 8) != 0;
  settings.OutputLatLong = (data[0] & 16) != 0;

  const std::string path = recordingPath();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  QuietObserver observer;
  MemorySinks sinks;
  pelto::BeginExport(path, settings, observer, sinks);
  return 0;
}
