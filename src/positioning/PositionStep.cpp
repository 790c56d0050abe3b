// Placement of the samples held between two usable fixes, and the time span text.

#include <algorithm>

#include "decode/EmEngine.h"
#include "ring/SampleRing.h"
#include "records/InstrumentTime.h"

namespace pelto {

// Spreads the samples held since the last usable fix along the straight line from prior to latest.
// A fix without quality, or one whose conversion fails, returns before GPSSynced moves, so the
// samples stay held over for the next usable fix and its longer gap. While GPSSynced is -1 there
// is no stretch to start from and nothing is placed.
void EmEngine::NewFix(RowReceiver* rows, CGPS& convertGPS) {
  if (!GPSSurvey || latest.FixQuality < 1) return;
  if (!convertGPS.ConvertLatLongToUTM(latest.Latitude, latest.Longitude, latest.Northing, latest.Easting,
                                      latest.FixQuality))
    return;

  if (GPSSynced != -1) {
    const std::uint32_t fixTime = latest.mdTime;
    std::array<NEMStreamStructure, kRingSize>& ring = *EMStream;
    // Held samples more than 10 s from the new fix keep the position they arrived with.
    std::int32_t i0 = GPSSynced;
    while (i0 != ListEnd && mdTimeCompare(ring[static_cast<std::size_t>(i0)].mdTime, fixTime)) i0 = ring::nextSlot(i0);

    if (i0 != ListEnd) {
      // Sample k lies k/n of the way, so the first one takes the prior position exactly: with n =
      // 4 and eastings 100 and 102, dE is 0.5 and k = 0, 1, 2 give 100, 100.5 and 101.
      const double n = static_cast<double>(ListSize(i0, ListEnd));
      const double dE = (latest.Easting - prior.Easting) / n;
      const double dN = (latest.Northing - prior.Northing) / n;
      const double dLat = (latest.Latitude - prior.Latitude) / n;
      const double dLon = (latest.Longitude - prior.Longitude) / n;
      const auto dAlt = static_cast<float>(static_cast<float>(latest.Altitude - prior.Altitude) / n);
      const bool withAltitude = prior.Altitude != 0.0 && latest.Altitude != 0.0;
      const auto quality = static_cast<std::uint8_t>(std::min(prior.FixQuality, latest.FixQuality));
      // The weaker of the two fixes speaks for the stretch between them.
      const auto hdop = static_cast<float>(std::max(prior.HDOP, latest.HDOP));
      // A negative count is raised to 0 first, since -1 would become 255 in an unsigned byte.
      const auto satellites =
          static_cast<std::uint8_t>(std::max<int>(std::min(prior.NumSatellites, latest.NumSatellites), 0));
      const auto apart = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; };
      int k = 0;
      for (std::int32_t j = i0; j != ListEnd; j = ring::nextSlot(j), ++k) {
        NEMStreamStructure& r = ring[static_cast<std::size_t>(j)];
        r.X = prior.Easting + k * dE;
        r.Y = prior.Northing + k * dN;
        r.Latitude = prior.Latitude + k * dLat;
        r.Longitude = prior.Longitude + k * dLon;
        r.GPSStat = quality;
        r.GPSHdop = hdop;
        r.GPSSatellites = satellites;
        r.GPSFixDistance = std::min(apart(r.mdTime, prior.mdTime), apart(r.mdTime, fixTime));
        r.GPSFixGap = apart(fixTime, prior.mdTime);
        if (withAltitude)
          r.GPSAlt = static_cast<float>(static_cast<double>(static_cast<float>(k)) * dAlt + prior.Altitude);
      }
    }
  }
  // The next stretch starts here, also when this fix placed nothing.
  GPSSynced = ListEnd;
  cycleGPS();
  OutputEMPackets(rows);
}

// Hours and minutes are cut from hhmmss numbers: 93045 gives 93045 / 10000 = 9 and 930 % 100 = 30.
// A time of 0 counts as absent, and with none at all the text is empty.
std::string EmEngine::FetchTime() const {
  text::LineBuffer span;
  std::uint32_t start = 0;
  if (first_GPS_time != 0)
    start = first_GPS_time;
  else if (first_mdtime != 0)
    start = toTime(first_mdtime);
  if (first_GPS_time != 0 || first_mdtime != 0) span.format("Time:{0}:{1:00}-", start / 10000, (start / 100) % 100);
  if (last_mdtime != 0) {
    const std::uint32_t end = toTime(last_mdtime);
    span.format("{0}:{1:00},", end / 10000, (end / 100) % 100);
  }
  return std::string(span.view());
}

}  // namespace pelto
