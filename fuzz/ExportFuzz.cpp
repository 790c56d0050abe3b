// Runs both passes of an export, debug listing on, over arbitrary bytes: the options byte,
// then the recording.

#include <cstdint>
#include <span>

#include "FuzzExport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const pelto::Settings settings = pelto::fuzz::settingsFromByte(data[0]);
  pelto::fuzz::exportFromMemory(std::span(data + 1, size - 1), settings);
  return 0;
}
