// The release step: a record the windows let go becomes a row value, with its sample number,
// the fields the file shows and the readings less their running medians.

#include <cmath>

#include "decode/EmEngine.h"

namespace pelto {

void EmEngine::releaseRow(const NEMStreamStructure& r, RowReceiver* rows) {
  // A record the GPS never placed: no easting, or no fix quality.
  const bool noPosition = r.X == 0.0 || r.GPSStat == 0;
  // A GPS-locked export leaves it out; the counters stay untouched.
  if (GPSSurvey && !ExportAll && noPosition) return;

  const auto line = static_cast<std::int32_t>(r.Line);
  if (line != priorLine) {
    SampleCount = 1;
  } else {
    ++SampleCount;
  }
  ++cur_entries;
  priorLine = line;

  SampleRow& row = row_;
  row.line = r.Line;
  row.sampleNumber = SampleCount;
  row.x = r.X;
  row.y = r.Y;
  row.latitude = r.Latitude;
  row.longitude = r.Longitude;
  row.positionMissing = GPSSurvey && noPosition;
  // Only a fix too poor to trust leaves the altitude missing; a real 0 m from a good fix stays.
  row.altitudeMissing = GPSSurvey && r.GPSStat <= 1 && r.GPSAlt == 0.0f;
  row.mark = Mark;
  row.status = r.Status;
  row.gpsQuality = r.GPSStat;
  row.altitude = r.GPSAlt;
  row.mdTime = r.mdTime;
  row.powerLine = r.PowerLn;
  row.hdop = r.GPSHdop;
  row.satellites = r.GPSSatellites;
  row.fixDistance = r.GPSFixDistance;
  row.fixGap = r.GPSFixGap;
  row.offset = r.Offset;
  row.instrumentConductivityTotal = r.ECondTotal;
  row.instrumentSusceptibilityTotal = r.MSuscTotal;

  const int count = std::min<int>(r.NumFreq, kMaxFrequencies);
  row.raw.count = r.NumFreq;
  float quadSum = 0.0f;
  for (int i = 0; i < count; ++i) {
    const auto f = static_cast<std::size_t>(i);
    row.raw.inPhase[f] = r.InPhase[f];
    row.raw.quad[f] = r.Quad[f];
    const RecordLink inPhaseMedian = PPMR_med[f];
    const RecordLink quadMedian = PPMQ_med[f];
    if (FilterGeology && inPhaseMedian != kNoRecord && quadMedian != kNoRecord) {
      const NEMStreamStructure& mi = (*EMStream)[static_cast<std::size_t>(inPhaseMedian)];
      const NEMStreamStructure& mq = (*EMStream)[static_cast<std::size_t>(quadMedian)];
      const double inPhase = static_cast<double>(r.InPhase[f]) - static_cast<double>(mi.InPhase[f]);
      const double quad = static_cast<double>(r.Quad[f]) - static_cast<double>(mq.Quad[f]);
      row.inPhase[f] = static_cast<float>(inPhase);
      row.quad[f] = static_cast<float>(quad);
      quadSum = static_cast<float>(static_cast<double>(quadSum) + std::fabs(quad));
    } else {
      row.inPhase[f] = r.InPhase[f];
      row.quad[f] = r.Quad[f];
      quadSum = static_cast<float>(static_cast<double>(quadSum) + std::fabs(static_cast<double>(r.Quad[f])));
    }
  }
  row.quadSum = quadSum;
  // Conductivity and the inversion are the computing stage's, which sets them for every row.

  if (rows != nullptr) rows->receive(row);
}

}  // namespace pelto
