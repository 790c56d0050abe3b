// Runs both passes of an export, debug listing on, over arbitrary bytes: the options byte,
// then the recording. Built twice: pelto_fuzz_export honours the inversion bit; with
// PELTO_FUZZ_NO_INVERSION (pelto_fuzz_export_em) the inversion stays off, since it costs far
// more per sample than everything else, and the decoders see many more inputs per second.

#include <cstdint>
#include <span>

#include "FuzzExport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  pelto::Settings settings = pelto::fuzz::settingsFromByte(data[0]);
#ifdef PELTO_FUZZ_NO_INVERSION
  settings.OutputInversion = false;
  settings.SupressEMData = settings.SupressEMData && settings.OutputConductivity;
#endif
  pelto::fuzz::exportFromMemory(std::span(data + 1, size - 1), settings);
  return 0;
}
