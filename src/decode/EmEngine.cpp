#include "decode/EmEngine.h"

#include "inversion/Inversion.h"

namespace pelto {

EmEngine::EmEngine(const Settings& settings)
    : EMStream(std::make_unique<std::array<NEMStreamStructure, kRingSize>>()), settings_(settings) {
  // make_unique value-initialises: every record starts zeroed.
  PPMR_med.fill(kNoRecord);
  PPMR_top.fill(kNoRecord);
  PPMQ_med.fill(kNoRecord);
  PPMQ_top.fill(kNoRecord);
}

// The inversion model and reading arrays belong to the run and go with its engine.
EmEngine::~EmEngine() { ReleaseInversion(); }

void EmEngine::clearEngine() {
  prior = GPSData{};
  cycleGPS();
  RtbEnd = 0;
  SampleCount = 1;
  PreSampleCount = 0;
  cur_entries = 0;
  GPSSamples = 0;
  errorCount = 0;
  last_mdtime = 0;
  first_mdtime = 0;
  first_GPS_time = 0;
  PPMR_med.fill(kNoRecord);
  PPMR_top.fill(kNoRecord);
  PPMQ_med.fill(kNoRecord);
  PPMQ_top.fill(kNoRecord);
  PPMR_num.fill(0);
  PPMQ_num.fill(0);
}

}  // namespace pelto
