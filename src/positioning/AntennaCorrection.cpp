// Sample positions on the antenna's track moved back by the latency, offset to the sensor.

#include "positioning/AntennaCorrection.h"

#include <algorithm>
#include <cmath>

#include "bitmath/BitMath.h"
#include "records/InstrumentTime.h"

namespace pelto {

namespace {

constexpr double kTicks = static_cast<double>(kTicksPerSecond);
constexpr double kShortestChord = 0.1;       // m per second of chord: slower is standing
constexpr double kFixReach = 100000.0;       // a sample is placed by fixes at most 10 s away
constexpr std::size_t kOffsetHistory = 32;   // fixes whose clock offsets are compared
constexpr std::int64_t kOffsetStep = 10000;  // an offset change of more than 1 s starts afresh
constexpr std::int64_t kDay = 864000000;     // ticks
constexpr double kDerivativeStep = 1.0e-4;   // degrees, for the projection's derivatives
constexpr double kDerivativeReach = 1.0e-3;  // degrees: derivatives taken within this serve

bool usable(const GPSData& fix) { return fix.FixQuality >= 1 && fix.Latitude != 0.0 && fix.Longitude != 0.0; }

}  // namespace

AntennaCorrection::AntennaCorrection(const AntennaSettings& settings, const CGPS& utm)
    : settings_(settings), utm_(utm), latencyTicks_(settings.latency * kTicks) {
  const double window =
      std::isfinite(settings.headingSeconds) && settings.headingSeconds > 0.0 ? settings.headingSeconds : 1.0;
  halfChord_ = 0.5 * window * kTicks;
  shortestChord_ = kShortestChord * window;
}

CorrectedPosition AntennaCorrection::unplaced(const Held& s) {
  CorrectedPosition p;
  p.sample = s.sample;
  p.mdTime = s.mdTime;
  return p;
}

void AntennaCorrection::addFix(const GPSData& fix, std::vector<CorrectedPosition>& out) {
  if (!usable(fix)) return;
  if (!settings_.placesByTime()) {
    addFixUncorrected(fix, out);
    return;
  }
  now_ = std::max(now_, static_cast<double>(fix.mdTime));
  const double instant = static_cast<double>(fix.mdTime) - jitterOf(fix.mdTime, fix.UTCTime) - latencyTicks_;
  // A fix no later than the one before cannot be a step of the track.
  if (track_.empty() || instant > track_.back().instant)
    track_.push_back({instant, fix.Easting, fix.Northing, fix.Latitude, fix.Longitude});
  release(false, out);
}

void AntennaCorrection::addSample(std::uint32_t mdTime, std::vector<CorrectedPosition>& out) {
  if (!settings_.placesByTime()) {
    addSampleUncorrected(mdTime, out);
    return;
  }
  now_ = std::max(now_, static_cast<double>(mdTime));
  samples_.push_back({nextSample_++, mdTime});
  release(false, out);
}

void AntennaCorrection::finish(std::vector<CorrectedPosition>& out) {
  if (!settings_.placesByTime()) {
    // The engine leaves the samples after the last fix where they arrived.
    for (const Held& s : samples_) out.push_back(unplaced(s));
    samples_.clear();
    return;
  }
  release(true, out);
}

// --- Today's placement ----------------------------------------------------------------------

void AntennaCorrection::addFixUncorrected(const GPSData& fix, std::vector<CorrectedPosition>& out) {
  if (synced_) {
    // As EmEngine::NewFix: held samples more than 10 s from the new fix keep no position, the
    // rest are spread by their count from the previous fix.
    auto first = samples_.begin();
    while (first != samples_.end() && mdTimeCompare(first->mdTime, fix.mdTime)) out.push_back(unplaced(*first++));
    const double n = static_cast<double>(samples_.end() - first);
    const double dE = (fix.Easting - prior_.Easting) / n;
    const double dN = (fix.Northing - prior_.Northing) / n;
    const double dLat = (fix.Latitude - prior_.Latitude) / n;
    const double dLon = (fix.Longitude - prior_.Longitude) / n;
    int k = 0;
    for (auto it = first; it != samples_.end(); ++it, ++k) {
      CorrectedPosition p = unplaced(*it);
      p.placed = true;
      p.easting = prior_.Easting + k * dE;
      p.northing = prior_.Northing + k * dN;
      p.latitude = prior_.Latitude + k * dLat;
      p.longitude = prior_.Longitude + k * dLon;
      out.push_back(p);
    }
  }
  samples_.clear();
  prior_ = fix;
  haveFix_ = true;
  synced_ = true;
}

void AntennaCorrection::addSampleUncorrected(std::uint32_t mdTime, std::vector<CorrectedPosition>& out) {
  const Held s{nextSample_++, mdTime};
  // As EmEngine::storeSample: a sample more than 10 s from the previous fix ends the wait.
  if (synced_ && mdTimeCompare(mdTime, prior_.mdTime)) {
    synced_ = false;
    for (const Held& h : samples_) out.push_back(unplaced(h));
    samples_.clear();
  }
  if (synced_)
    samples_.push_back(s);
  else
    out.push_back(unplaced(s));
}

// --- Corrected placement --------------------------------------------------------------------

// The fix's stamp less that of the promptest recent fix, once both are counted from its UTC
// time: 0 for a fix without a readable time.
double AntennaCorrection::jitterOf(std::uint32_t stamp, double utcTime) {
  if (!(utcTime >= 0.0 && utcTime < 240000.0)) return 0.0;
  const double hours = std::floor(utcTime / 10000.0);
  const double minutes = std::floor((utcTime - 10000.0 * hours) / 100.0);
  const double seconds = 3600.0 * hours + 60.0 * minutes + (utcTime - 10000.0 * hours - 100.0 * minutes);
  std::int64_t offset = static_cast<std::int64_t>(stamp) - std::llround(seconds * kTicks);
  if (!haveReference_) {
    offsetReference_ = offset;
    haveReference_ = true;
  }
  // Across midnight UTC starts again: the offset is taken within half a day of the reference.
  std::int64_t d = (offset - offsetReference_) % kDay;
  if (d >= kDay / 2) d -= kDay;
  if (d < -kDay / 2) d += kDay;
  offset = offsetReference_ + d;

  if (!clockOffsets_.empty() && (offset - leastOffset_ > kOffsetStep || leastOffset_ - offset > kOffsetStep))
    clockOffsets_.clear();
  clockOffsets_.push_back(offset);
  bool leastLeft = false;
  if (clockOffsets_.size() > kOffsetHistory) {
    leastLeft = clockOffsets_.front() == leastOffset_;
    clockOffsets_.pop_front();
  }
  if (clockOffsets_.size() == 1 || leastLeft)
    leastOffset_ = *std::min_element(clockOffsets_.begin(), clockOffsets_.end());
  else
    leastOffset_ = std::min(leastOffset_, offset);
  return static_cast<double>(offset - leastOffset_);
}

void AntennaCorrection::release(bool all, std::vector<CorrectedPosition>& out) {
  // Past this wait no fix still to come can lie within 10 s after the sample.
  const double patience = kFixReach + kTicks + std::max(latencyTicks_, 0.0);
  const std::size_t given = out.size();
  while (!samples_.empty()) {
    const Held& s = samples_.front();
    const double t = static_cast<double>(s.mdTime);
    const bool ready = all || (!track_.empty() && track_.back().instant >= t + halfChord_) || now_ - t > patience;
    if (!ready) break;
    out.push_back(place(s));
    samples_.pop_front();
  }
  // Only a placed sample or a fix ends what a fix was kept for.
  if (out.size() != given || all || samples_.empty()) trim();
}

// Fixes before the one that starts the oldest held sample's chord are done with; with no
// sample held, a second before the latest time seen stands in for the next sample's.
void AntennaCorrection::trim() {
  const double next = samples_.empty() ? now_ - kTicks : static_cast<double>(samples_.front().mdTime);
  std::size_t done = 0;
  while (track_.size() - done >= 2 && track_[done + 1].instant <= next - halfChord_) ++done;
  track_.erase(track_.begin(), track_.begin() + static_cast<std::ptrdiff_t>(done));
}

AntennaCorrection::Point AntennaCorrection::trackAt(double instant) const {
  const double u = std::clamp(instant, track_.front().instant, track_.back().instant);
  std::size_t i = 1;
  while (i < track_.size() && track_[i].instant < u) ++i;
  if (i >= track_.size()) {
    const TrackFix& f = track_.back();
    return {f.easting, f.northing, f.latitude, f.longitude};
  }
  const TrackFix& a = track_[i - 1];
  const TrackFix& b = track_[i];
  const double f = (u - a.instant) / (b.instant - a.instant);
  return {a.easting + f * (b.easting - a.easting), a.northing + f * (b.northing - a.northing),
          a.latitude + f * (b.latitude - a.latitude), a.longitude + f * (b.longitude - a.longitude)};
}

void AntennaCorrection::takeDerivatives(double latitude, double longitude) {
  const auto project = [&](double lat, double lon, double& e, double& n) {
    utm_.ConvertLatLongToUTM(lat, lon, n, e, 0);
  };
  double eLatHi = 0.0, nLatHi = 0.0, eLatLo = 0.0, nLatLo = 0.0, eLonHi = 0.0, nLonHi = 0.0, eLonLo = 0.0, nLonLo = 0.0;
  project(latitude + kDerivativeStep, longitude, eLatHi, nLatHi);
  project(latitude - kDerivativeStep, longitude, eLatLo, nLatLo);
  project(latitude, longitude + kDerivativeStep, eLonHi, nLonHi);
  project(latitude, longitude - kDerivativeStep, eLonLo, nLonLo);
  const double eLat = (eLatHi - eLatLo) / (2.0 * kDerivativeStep), nLat = (nLatHi - nLatLo) / (2.0 * kDerivativeStep);
  const double eLon = (eLonHi - eLonLo) / (2.0 * kDerivativeStep), nLon = (nLonHi - nLonLo) / (2.0 * kDerivativeStep);
  // The inverse of the projection's Jacobian: degrees per metre east and north.
  const double det = eLat * nLon - eLon * nLat;
  if (det == 0.0) {
    latPerEast_ = latPerNorth_ = lonPerEast_ = lonPerNorth_ = 0.0;
  } else {
    latPerEast_ = nLon / det;
    latPerNorth_ = -eLon / det;
    lonPerEast_ = -nLat / det;
    lonPerNorth_ = eLat / det;
  }
  derivativesLatitude_ = latitude;
  derivativesLongitude_ = longitude;
  haveDerivatives_ = true;
}

CorrectedPosition AntennaCorrection::place(const Held& s) {
  CorrectedPosition p = unplaced(s);
  const double t = static_cast<double>(s.mdTime);
  std::size_t after = 0;
  while (after < track_.size() && track_[after].instant <= t) ++after;
  if (after == 0) return p;
  const TrackFix& a = track_[after - 1];
  if (t - a.instant > kFixReach) return p;
  if (after == track_.size() && a.instant != t) return p;
  if (after < track_.size() && track_[after].instant - t > kFixReach) return p;
  // Between the fixes around the sample, found above (or on the last fix, at its instant).
  Point at{a.easting, a.northing, a.latitude, a.longitude};
  if (after < track_.size()) {
    const TrackFix& b = track_[after];
    const double f = (t - a.instant) / (b.instant - a.instant);
    at = {a.easting + f * (b.easting - a.easting), a.northing + f * (b.northing - a.northing),
          a.latitude + f * (b.latitude - a.latitude), a.longitude + f * (b.longitude - a.longitude)};
  }

  const Point back = trackAt(t - halfChord_);
  const Point ahead = trackAt(t + halfChord_);
  const double dx = ahead.easting - back.easting;
  const double dy = ahead.northing - back.northing;
  const double chord = bitmath::hypot(dx, dy);
  if (chord >= shortestChord_) {
    headingEast_ = dx / chord;
    headingNorth_ = dy / chord;
    haveHeading_ = true;
  }

  p.placed = true;
  p.easting = at.easting;
  p.northing = at.northing;
  p.latitude = at.latitude;
  p.longitude = at.longitude;
  if (!haveHeading_) return p;

  // Right of the heading (e, n) is (n, -e).
  const double dE = settings_.along * headingEast_ + settings_.across * headingNorth_;
  const double dN = settings_.along * headingNorth_ - settings_.across * headingEast_;
  p.easting += dE;
  p.northing += dN;
  p.offsetApplied = true;

  // The offset in degrees through the projection's derivatives near the antenna, taken again
  // once it is a thousandth of a degree (about 100 m) from where they were taken: they change
  // by some 2e-5 of themselves over that, 5e-5 m on a few metres of offset.
  if (!haveDerivatives_ || std::fabs(at.latitude - derivativesLatitude_) > kDerivativeReach ||
      std::fabs(at.longitude - derivativesLongitude_) > kDerivativeReach)
    takeDerivatives(at.latitude, at.longitude);
  p.latitude += latPerEast_ * dE + latPerNorth_ * dN;
  p.longitude += lonPerEast_ * dE + lonPerNorth_ * dN;
  return p;
}

}  // namespace pelto
