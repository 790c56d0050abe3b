#pragma once
// Sample positions corrected for where the GPS antenna is carried and for how late its fixes
// reach the instrument.
//
// The antenna's track is the usable fixes (quality 1 or better, with a position) moved back in
// time by the latency: a fix stamped at instrument time T describes the antenna at T - latency.
// A sample is placed by its own time on that track, linearly between the two fixes around it
// (each at most 10 s from the sample, as the engine asks), and then moved by the sensor's
// offset along and across the heading there. The heading is the direction of the track's chord
// from half the heading window before the sample to half after (1 s in all by default), so a
// single noisy fix of a 1 Hz receiver turns it by its scatter over the window's walk, not over
// the 0.1 m between two samples. Where the chord is shorter than 0.1 m per second of window
// (standing still) the last good heading holds; until one is known a sample keeps the
// antenna's position and says so.
//
// The instrument stamps a fix with the packet that completes its sentence, so stamps jitter
// by how the receiver's output was split (tens of ms). Each fix's stamp is regularised with its
// UTC time: the clock offset (stamp - UTC) less the smallest offset among the last 32 fixes is
// that fix's jitter, taken off its stamp. A change of the offset by more than a second (a
// clock set, a receiver restart) starts the comparison afresh. The latency is thus the delay
// of the promptest fixes.
//
// Sign conventions: latency positive when the fix is stamped after the instant it describes;
// the offset is where the sensor's centre lies relative to the antenna, along positive ahead
// in the direction of travel, across positive to the right of it (a backpack antenna 1 m
// ahead of the coils: along = -1).
//
// Accuracy: on straight lines at constant speed the placement is exact up to the fixes' own
// precision, the UTM series (linear to far below 1 mm over a second's walk) and the stamps'
// 0.1 ms. On simulated surveys at 1.2 m/s with exact fixes of 6 decimals of minutes, the
// sensor 1.0 m behind and 0.3 m right of the antenna and latencies of +0.25 and -0.15 s, the
// samples away from 2 m of the lines' ends come within 0.6 mm RMS and 1 mm at the 95th
// percentile of the sensor (tests/positioning/AntennaCorrectionTest.cpp). Fixes rounded to 4
// decimals of minutes (0.19 m of latitude) leave 67 mm RMS. A receiver scattering each fix
// independently by 0.15 m east and north leaves 0.32 m RMS, the heading's swing adding to the
// scatter itself; a 3 s window brings it to 0.27 m, but reaches further into the turns.
// Within half a window's walk of a turn the track cuts the corner and the heading turns early.
// The latitude and longitude follow the easting and northing through the UTM converter's
// derivatives taken within 0.001 degrees of the antenna, to better than 1e-9 degrees for
// offsets of a few metres.
//
// With latency and both offsets 0 (and byTime off) the samples are placed exactly as the engine places them
// (src/positioning/PositionStep.cpp): the samples that arrived between two usable fixes are
// spread by their count, the first on the earlier fix, bit for bit (all but the engine's
// forced release of a sample when its ring of 4000 fills, which no fix interval reaches).
//
// Streaming: fixes and samples are given in recording order; placed samples come out in the
// order they were given. The corrector holds the fixes and samples of a few seconds around the
// sample it places (the latency, half the heading window and the second to the next fix), and
// up to 11 s plus the latency of samples while the fixes pause.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "ui/AntennaSettings.h"
#include "positioning/CGPS.h"
#include "records/Records.h"

namespace pelto {

struct CorrectedPosition {
  std::uint64_t sample = 0;  // the sample's number in the order given, from 0
  std::uint32_t mdTime = 0;
  bool placed = false;         // false: no fixes around it, and every position 0 (as the engine leaves it)
  bool offsetApplied = false;  // false: no heading known yet; the antenna's position
  double easting = 0.0;        // m, on the converter's zone
  double northing = 0.0;
  double latitude = 0.0;  // degrees
  double longitude = 0.0;
};

class AntennaCorrection {
public:
  // utm: the run's converter with its zone learnt; it is copied and only asked for the local
  // derivatives of its projection.
  AntennaCorrection(const AntennaSettings& settings, const CGPS& utm);

  // A fix as the engine parsed and converted it (Easting, Northing filled). Fixes the engine
  // would not place samples with (quality below 1, a latitude or longitude of exactly 0) are
  // left out here as well. Samples that can now be placed are appended to out.
  void addFix(const GPSData& fix, std::vector<CorrectedPosition>& out);
  // A sample at instrument time mdTime, in the order the recording holds it.
  void addSample(std::uint32_t mdTime, std::vector<CorrectedPosition>& out);
  // The end of the recording: every sample still held is placed with the fixes there are.
  void finish(std::vector<CorrectedPosition>& out);

  std::size_t heldFixes() const { return settings_.placesByTime() ? track_.size() : (haveFix_ ? 1u : 0u); }
  std::size_t heldSamples() const { return samples_.size(); }

private:
  struct TrackFix {
    double instant = 0.0;  // ticks: the stamp less its jitter and the latency
    double easting = 0.0, northing = 0.0, latitude = 0.0, longitude = 0.0;
  };
  struct Held {
    std::uint64_t sample = 0;
    std::uint32_t mdTime = 0;
  };
  struct Point {
    double easting = 0.0, northing = 0.0, latitude = 0.0, longitude = 0.0;
  };

  // Today's placement, for settings that correct nothing.
  void addFixUncorrected(const GPSData& fix, std::vector<CorrectedPosition>& out);
  void addSampleUncorrected(std::uint32_t mdTime, std::vector<CorrectedPosition>& out);

  double jitterOf(std::uint32_t stamp, double utcTime);
  void release(bool all, std::vector<CorrectedPosition>& out);
  CorrectedPosition place(const Held& s);
  Point trackAt(double instant) const;
  void trim();
  void takeDerivatives(double latitude, double longitude);
  static CorrectedPosition unplaced(const Held& s);

  AntennaSettings settings_;
  CGPS utm_;
  double latencyTicks_ = 0.0;
  double halfChord_ = 0.0;      // ticks the heading's chord reaches each way
  double shortestChord_ = 0.0;  // m: a shorter chord is an operator standing
  std::deque<Held> samples_;
  std::uint64_t nextSample_ = 0;
  double now_ = 0.0;  // the latest instrument time seen, ticks

  // Corrected placement.
  std::vector<TrackFix> track_;            // a few fixes: a vector scans faster than a deque
  std::deque<std::int64_t> clockOffsets_;  // stamp - UTC of the last fixes, ticks
  std::int64_t leastOffset_ = 0;           // the least of them
  std::int64_t offsetReference_ = 0;       // the first offset: the others are taken near it
  bool haveReference_ = false;
  bool haveHeading_ = false;
  double headingEast_ = 0.0, headingNorth_ = 0.0;
  // The projection's inverse derivatives (degrees per m) near where the last offset was applied.
  bool haveDerivatives_ = false;
  double derivativesLatitude_ = 0.0, derivativesLongitude_ = 0.0;
  double latPerEast_ = 0.0, latPerNorth_ = 0.0, lonPerEast_ = 0.0, lonPerNorth_ = 0.0;

  // Uncorrected placement: the engine's prior fix and whether samples are held for the next.
  GPSData prior_{};
  bool haveFix_ = false;
  bool synced_ = false;
};

}  // namespace pelto
