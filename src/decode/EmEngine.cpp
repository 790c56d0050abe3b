/*
 * Sets the engine's starting state, resets it for a run and gathers the facts that the writers
 * need before the first row. clearEngine leaves the ring indexes, the current line and mark, and
 * the frequency table as they are.
 */
#include "decode/EmEngine.h"

#include "records/InstrumentTime.h"
#include "text/PrintableText.h"

namespace pelto {

EmEngine::EmEngine(const Settings& settings) : settings_(settings) {
  // The ring's pool is value-initialised: every record starts zeroed.
  PPMR_med.fill(kNoRecord);
  PPMR_top.fill(kNoRecord);
  PPMQ_med.fill(kNoRecord);
  PPMQ_top.fill(kNoRecord);
}

// The frequency table, console strings and sample count are filled through PreRunPacket, so a call
// before pass 1 would report their earlier values.
RunFacts EmEngine::runFacts(const CGPS& convertGPS, std::string_view JustFile) const {
  RunFacts f;
  // The name on disk is the user's; in the files it must not break a line or the UTF-8.
  f.recordingName = text::printableText(JustFile);
  f.statistics = FileStatistics;
  f.consoleInfo = ConsoleInfo;
  f.serial = DSPCOM_Serial;
  f.deviceName = DSPCOM_DevName;
  f.firmware = DSPCOM_FWVersion;
  f.frequencies = FreqDescriptor;
  f.frequencyCount = num_frequencies;
  f.tacFrequencies = tac.TAC_NFreq;
  f.frequencyTableChanged = FrequencyTableChanged;
  f.samplesCounted = PreSampleCount;
  f.utmZoneSet = convertGPS.UTMZoneSet;
  f.utmZone = convertGPS.UTMZoneNumber;
  f.utmHemisphere = convertGPS.UTMHemisphere;
  f.gpsSurvey = GPSSurvey;
  f.exportAll = ExportAll;
  f.starBlankGps = StarBlankGPS;
  f.latLong = OutputLatLong;
  f.conductivity = OutputConductivity;
  f.conductivityMethod = settings_.ConductivityMethod;
  f.suppressReadings = SupressEMData;
  f.inversion = OutputInversion;
  f.geologyFilter = FilterGeology;
  f.geologyFilterSeconds = settings_.GeologyFilterSize;
  // This choice also sets the sample file's layout: any value but kInfoNone gives the aligned one.
  f.infoLine = settings_.UI_CommentSymbol;
  f.debugListing = Packet_Debug;
  f.grid = settings_.LineData;
  f.model = settings_.InversionData;
  f.antenna = settings_.Antenna;
  return f;
}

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
  // countSample reads zero as no sample time yet; a value left here would stay as the start of the
  // next run.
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
