/*
 * Gathers a survey's report figures while the run is under way: begin() resets the state and lays
 * out the channels, write() folds in each row, and fix(), damaged() and line() add what arrives
 * between rows. Counts keep rising after the lists of single events are full, while the map, the
 * profiles and the covered area stay bounded by thinning or by a coarser grid. survey() has to
 * come before finish(), which turns its line spacing into the final covered cells of a GPS survey.
 * Events change the state under one mutex, taken per event or once per batch, so that snapshot()
 * can copy a consistent state from another thread.
 */
#include "quality/SurveyStatistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "bitmath/BitMath.h"
#include "records/InstrumentTime.h"

namespace pelto::quality {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEarthRadius = 6371008.8;  // m, the mean radius: a local map needs no ellipsoid
// Covered-area cells kept before they coarsen.
constexpr std::size_t kCoverCells = 1 << 20;
// A GPS survey's cells as its rows come, until its line spacing is known: a fraction of any
// usual spacing, and whole fractions of the common ones.
constexpr double kFineCoverCell = 0.25;
// The covered cells of a GPS survey whose line spacing could not be measured.
constexpr double kUnmeasuredCoverCell = 1.0;
// The first map cell: finer than any sample spacing.
constexpr double kFirstMapCell = 0.05;

// Ticks are unsigned, so a time that steps back would wrap to a huge span; it gives 0 instead.
// From 20000 to 35000 is 1.5 s.
double seconds(std::uint32_t from, std::uint32_t to) {
  return to >= from ? static_cast<double>(to - from) / kTicksPerSecond : 0.0;
}

// A grid cell's key from its column and row, each clamped into 32 bits.
std::uint64_t cellKey(double x, double y, double cell) {
  // floor, not truncation, keeps cells left of zero the same width as the others: -0.3 at a side
  // of 0.25 gives column -2. The clamp stays inside the 32-bit signed range, so the conversion is
  // defined for far-off positions, which then share the outermost cells.
  const auto index = [cell](double v) {
    const double i = std::floor(v / cell);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(i, -2.0e9, 2.0e9)));
  };
  return (static_cast<std::uint64_t>(index(x)) << 32) | index(y);
}

std::string unitOf(ChannelKind kind) {
  switch (kind) {
    case ChannelKind::InPhase:
    case ChannelKind::Quadrature:
      return "ppm";
    case ChannelKind::Conductivity:
      return "mS/m";
    case ChannelKind::Susceptibility:
      return "10\u207b\u00b3 SI";
    case ChannelKind::Resistivity:
      return "\u03a9\u00b7m";
    case ChannelKind::Thickness:
      return "m";
    case ChannelKind::FitError:
      return "%";
  }
  return "";
}

}  // namespace

// The limits live in the figures themselves, so begin() has to carry them over when it replaces
// the figures.
SurveyStatistics::SurveyStatistics(const StatisticsLimits& limits) { figures_.limits = limits; }

// The key of all one bits doubles as the empty-slot mark, yet it is a real cell: column -1, row
// -1, just below and left of the origin. It is therefore held as a flag outside the table, but
// counted in size_ like the others.
bool SurveyStatistics::CellSet::insert(std::uint64_t key) {
  if (key == kEmpty) {
    const bool added = !hasEmptyKey_;
    hasEmptyKey_ = true;
    size_ += added ? 1 : 0;
    return added;
  }
  // At most half the slots are ever filled, so the probe below always meets an empty slot and
  // ends. The test also makes the first table: with no slots, 2 * 1 > 0 grows it to 64, and the
  // 33rd key takes it to 128.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  // Fibonacci hashing: the product's top bits, which every bit of the key moves, spread
  // neighbouring cells over the table.
  for (std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);; i = (i + 1) & mask) {
    if (slots_[i] == key) return false;
    if (slots_[i] == kEmpty) {
      slots_[i] = key;
      ++size_;
      return true;
    }
  }
}

// Doubles the table and inserts the keys again, since a key's slot depends on shift_. The count
// and the flag are zeroed first because insert() counts each key anew; the new table is big enough
// that these inserts never call grow() again.
void SurveyStatistics::CellSet::grow() {
  std::vector<std::uint64_t> old(std::max<std::size_t>(64, 2 * slots_.size()), kEmpty);
  old.swap(slots_);
  shift_ = 64;
  // One step for each bit of a slot index: 64 slots take 6 steps and leave shift_ at 58, so the
  // hash's top 6 bits pick the slot.
  for (std::size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
  const bool emptyKey = hasEmptyKey_;
  size_ = 0;
  hasEmptyKey_ = false;
  for (const std::uint64_t k : old)
    if (k != kEmpty) insert(k);
  if (emptyKey) insert(kEmpty);
}

// The slots keep their memory and number, so shift_ stays valid and refilling the set needs no
// allocation up to its former size.
void SurveyStatistics::CellSet::clear() {
  std::fill(slots_.begin(), slots_.end(), kEmpty);
  size_ = 0;
  hasEmptyKey_ = false;
}

void SurveyStatistics::eventsStart() {
  mutex_.lock();
  // Set only while the mutex is held. It makes each EventLock of the batch skip locking, as
  // std::mutex must not be locked twice by one thread. For the same reason snapshot() must not be
  // called on this thread before eventsEnd().
  eventsHeld_ = true;
}

void SurveyStatistics::eventsEnd() {
  // Cleared before the unlock, so the flag is never written without the mutex.
  eventsHeld_ = false;
  mutex_.unlock();
}

void SurveyStatistics::ending(const RunEnd& end) {
  const EventLock lock(*this);
  figures_.aborted = end.aborted;
  figures_.samplesReached = end.samplesReached;
}

// Only stored here; finish() reads it, and begin() clears it so that no spacing carries over from
// an earlier run.
void SurveyStatistics::survey(const SurveyMeasures& measures) {
  const EventLock lock(*this);
  measures_ = measures;
}

bool SurveyStatistics::finish() {
  const EventLock lock(*this);
  // A fast stretch that runs to the last row has nothing after it to close it, so it is counted
  // here.
  endStretch();
  if (figures_.gpsSurvey) {
    figures_.lineSpacing = measures_.lineSpacing;
    figures_.lineSpacingPairs = measures_.lineSpacingPairs;
    settleCover(figures_.lineSpacing.value_or(kUnmeasuredCoverCell));
  }
  return true;
}

void SurveyStatistics::begin(const RunFacts& facts) {
  const EventLock lock(*this);
  const Limits qualityLimits = facts.qualityLimits;
  // Taken out before the figures are replaced, as they are the one thing in them that outlives a
  // run.
  const StatisticsLimits limits = figures_.limits;
  figures_ = SurveyFigures{};
  measures_ = SurveyMeasures{};
  figures_.qualityLimits = qualityLimits;
  figures_.limits = limits;
  figures_.facts = facts;
  figures_.gpsSurvey = facts.gpsSurvey;
  figures_.projected = facts.gpsSurvey && facts.latLong;
  figures_.mapCell = kFirstMapCell;
  if (facts.gpsSurvey) {
    figures_.coverCell = kFineCoverCell;
  } else {
    figures_.lineSpacing = facts.grid.LineSpacing;
    // Without GPS the spacing is known at the start, so the cells have their final starting side
    // at once and finish() does not settle them.
    figures_.coverCell = facts.grid.LineSpacing > 0.0 ? facts.grid.LineSpacing : 1.0;
  }
  figures_.speedLimit = qualityLimits.walkingSpeed;
  mapCells_.clear();
  coverCells_.clear();
  lastMapCell_.reset();
  lastCoverCell_.reset();
  originSet_ = false;
  lastUsableFix_.reset();
  unplacedFixes_.clear();
  previous_.reset();
  lastPlaced_.reset();
  inFast_ = false;
  profileStride_ = 1;
  lineRows_ = 0;
  openLines_ = 0;

  // In-phase and quadrature of frequency f at 2f and 2f + 1, as the spike bits.
  auto& channels = figures_.channels;
  const auto add = [&](ChannelKind kind, int index, std::string name) {
    ChannelFigures c;
    c.id = {kind, index};
    c.name = std::move(name);
    c.unit = unitOf(kind);
    channels.push_back(std::move(c));
  };
  const auto hz = [&](int f) { return std::to_string(static_cast<long long>(figures_.frequencyHz(f))) + " Hz"; };
  const int frequencies = std::clamp(facts.frequencyCount, 0, kMaxFrequencies);
  for (int f = 0; f < frequencies; ++f) {
    add(ChannelKind::InPhase, f, "In-phase " + hz(f));
    add(ChannelKind::Quadrature, f, "Quadrature " + hz(f));
  }
  // Two channels per frequency, so always even: with 3 frequencies it is 6, and the quadrature of
  // frequency 1 is channel 3. write() steps through the channels below it in pairs and takes the
  // rest by kind.
  readingChannels_ = channels.size();
  if (facts.conductivity) {
    for (int f = 0; f < std::clamp(facts.tacFrequencies, 0, kMaxFrequencies); ++f)
      add(ChannelKind::Conductivity, f, "Conductivity " + hz(f));
    for (int f = 0; f < std::clamp(facts.tacFrequencies, 0, kMaxFrequencies); ++f)
      add(ChannelKind::Susceptibility, f, "Susceptibility " + hz(f));
  }
  if (facts.inversion) {
    const int layers = std::clamp(facts.model.NumLayers, 1, kMaxLayers);
    for (int l = 0; l < layers; ++l) add(ChannelKind::Resistivity, l, "Resistivity layer " + std::to_string(l + 1));
    // One thickness fewer than layers, as the lowest layer has no bottom: 3 layers give 3
    // resistivities and 2 thicknesses.
    for (int l = 0; l + 1 < layers; ++l) add(ChannelKind::Thickness, l, "Thickness layer " + std::to_string(l + 1));
    add(ChannelKind::FitError, 0, "Fit error");
  }

  // The map's channels: the quadrature of the lowest and highest frequency, their in-phase,
  // the conductivity of the lowest and the top layer's resistivity where the run has them.
  std::vector<ChannelId> wanted;
  if (frequencies > 0) {
    const int low = figures_.lowestFrequency();
    const int high = figures_.highestFrequency();
    wanted.push_back({ChannelKind::Quadrature, low});
    if (high != low) wanted.push_back({ChannelKind::Quadrature, high});
    if (facts.conductivity && facts.tacFrequencies > 0) wanted.push_back({ChannelKind::Conductivity, 0});
    if (facts.inversion) wanted.push_back({ChannelKind::Resistivity, 0});
    wanted.push_back({ChannelKind::InPhase, low});
    if (high != low) wanted.push_back({ChannelKind::InPhase, high});
  }
  // The order of the wanted list is the priority: once kMapChannels are found the rest are
  // dropped, and a channel the run lacks takes no place. mapSlots_ runs parallel to mapChannels,
  // so addMapPoint() needs no search for each point.
  for (const ChannelId& id : wanted) {
    if (figures_.mapChannels.size() == kMapChannels) break;
    const auto it = std::find_if(channels.begin(), channels.end(), [&](const ChannelFigures& c) { return c.id == id; });
    if (it == channels.end()) continue;
    mapSlots_[figures_.mapChannels.size()] = static_cast<std::size_t>(it - channels.begin());
    figures_.mapChannels.push_back(id);
  }
}

// Projected positions are metres east and north of the first position passed in, whether a row's
// or a fix's; that origin then stays for the run, so both share one frame. A step of 0.001 degrees
// is about 111.2 m northward, and eastward about 55.6 m at an origin latitude of 60 degrees. Other
// positions pass through unchanged.
std::array<double, 2> SurveyStatistics::mapPosition(double x, double y, double latitude, double longitude) {
  if (!figures_.projected) return {x, y};
  if (!originSet_) {
    originSet_ = true;
    figures_.originLatitude = latitude;
    figures_.originLongitude = longitude;
  }
  constexpr double kRadians = std::numbers::pi / 180.0;
  return {kEarthRadius * bitmath::cos(figures_.originLatitude * kRadians) * (longitude - figures_.originLongitude) *
              kRadians,
          kEarthRadius * (latitude - figures_.originLatitude) * kRadians};
}

// The position is that of the last placed row, not one measured at the given time; before any
// placed row the place stays marked as unplaced.
Place SurveyStatistics::placeOf(std::uint32_t mdTime, std::uint8_t line) const {
  Place p;
  p.mdTime = mdTime;
  p.line = line;
  if (lastPlaced_) {
    p.placed = true;
    p.x = lastPlaced_->x;
    p.y = lastPlaced_->y;
  }
  return p;
}

void SurveyStatistics::fix(const GPSData& f) {
  const EventLock lock(*this);
  ++figures_.fixes[fixClassOf(f.FixQuality)];
  if (!isUsableFix(f)) {
    // Waiting and already placed fixes count together against the limit, so the final list cannot
    // outgrow it. The fix waits for a row to give it a position, which write() does.
    if (unplacedFixes_.size() + figures_.unusableFixes.size() < figures_.limits.listed)
      unplacedFixes_.push_back(f.mdTime);
    // Leaving before lastUsableFix_ is touched lets a drop-out span any number of unusable fixes.
    return;
  }
  figures_.hdop.add(f.HDOP);
  figures_.satellites.add(f.NumSatellites);
  // A drop-out is found when the usable fix that ends it arrives. With a limit of 5 s, usable
  // fixes at ticks 100000 and 160000 lie 6 s apart and count as one.
  if (lastUsableFix_ && seconds(lastUsableFix_->mdTime, f.mdTime) > figures_.limits.dropOutSeconds) {
    ++figures_.dropOutCount;
    if (figures_.dropOuts.size() < figures_.limits.listed) {
      Stretch s;
      s.start.mdTime = lastUsableFix_->mdTime;
      s.start.line = previous_ ? previous_->line : 0;
      s.seconds = seconds(lastUsableFix_->mdTime, f.mdTime);
      if (figures_.gpsSurvey) {
        // Where the last fix before it was, in the samples' own coordinates.
        const auto at = mapPosition(lastUsableFix_->Easting, lastUsableFix_->Northing, lastUsableFix_->Latitude,
                                    lastUsableFix_->Longitude);
        s.start.placed = true;
        s.start.x = at[0];
        s.start.y = at[1];
      }
      figures_.dropOuts.push_back(s);
    }
  }
  lastUsableFix_ = f;
}

void SurveyStatistics::damaged(std::uint64_t offset, std::uint64_t length) {
  const EventLock lock(*this);
  ++figures_.damageCount;
  // Count and bytes cover all damage, even when the list of places is full.
  figures_.damagedBytes += length;
  if (figures_.damage.size() < figures_.limits.listed) figures_.damage.push_back({offset, length});
}

void SurveyStatistics::write(const SampleRow& row) {
  const EventLock lock(*this);
  const RowQuality& q = row.quality;
  SurveyFigures& fig = figures_;
  // Counted first, so that rows - 1 is this row's index wherever it is stored below.
  ++fig.rows;
  if (!fig.firstTime) fig.firstTime = row.mdTime;
  fig.lastTime = row.mdTime;
  if (q.flags != 0) ++fig.flaggedRows;
  ++fig.rowFixes[fixClassOf(row.gpsQuality)];

  const bool newLine = !previous_ || previous_->line != row.line;
  if (newLine) {
    endStretch();
    LineFigures line;
    line.summary.line = row.line;
    line.summary.startTime = row.mdTime;
    line.firstRow = fig.rows - 1;
    fig.lines.push_back(std::move(line));
    ++openLines_;
    profileStride_ = 1;
    lineRows_ = 0;
  } else {
    const double interval = seconds(previous_->mdTime, row.mdTime);
    fig.sampleInterval.add(interval);
    if (interval > fig.limits.timeGapSeconds) {
      ++fig.timeGapCount;
      if (fig.timeGaps.size() < fig.limits.listed) {
        Stretch s;
        // lastPlaced_ still belongs to an earlier row here, so the gap starts where the survey
        // stood before it. Moving this below the position update would put it at the gap's far
        // end.
        s.start = placeOf(previous_->mdTime, previous_->line);
        s.seconds = interval;
        fig.timeGaps.push_back(s);
      }
    }
  }
  LineFigures& line = fig.lines.back();

  std::optional<std::array<double, 2>> at;
  if (!row.positionMissing) {
    at = mapPosition(row.x, row.y, row.latitude, row.longitude);
    ++fig.placedRows;
    lastPlaced_ = Place{row.mdTime, row.line, true, (*at)[0], (*at)[1]};
    if (!fig.extent) fig.extent = std::array<double, 4>{(*at)[0], (*at)[1], (*at)[0], (*at)[1]};
    auto& e = *fig.extent;
    e = {std::min(e[0], (*at)[0]), std::min(e[1], (*at)[1]), std::max(e[2], (*at)[0]), std::max(e[3], (*at)[1])};
    cover((*at)[0], (*at)[1]);
  }
  if (at) {
    // The first placed row at or after a waiting fix's time lends it its position, and the listed
    // place carries the row's time. Rows without a position leave the queue waiting.
    while (!unplacedFixes_.empty() && unplacedFixes_.front() <= row.mdTime) {
      figures_.unusableFixes.push_back(placeOf(row.mdTime, row.line));
      unplacedFixes_.pop_front();
    }
  }
  if ((q.flags & kAfterDamage) != 0) {
    ++line.damaged;
    if (fig.damagePlaces.size() < fig.limits.listed) fig.damagePlaces.push_back(placeOf(row.mdTime, row.line));
  }

  // A row without a speed neither lengthens nor ends a fast stretch; only a measured speed that is
  // not flagged, a new line or the end of the run closes it.
  if (q.speed) {
    fig.speed.add(*q.speed);
    // The quality's own judgement, so every output counts the rows the GeoPackage flags.
    if ((q.flags & kFastWalk) != 0) {
      ++fig.fastRows;
      ++line.fast;
      if (!inFast_) {
        inFast_ = true;
        fast_ = Stretch{};
        fast_.start = placeOf(row.mdTime, row.line);
      }
      // Measured from the first fast row to the latest, so a stretch of a single row lasts 0 s.
      fast_.seconds = seconds(fast_.start.mdTime, row.mdTime);
      fast_.peak = std::max(fast_.peak, *q.speed);
    } else {
      endStretch();
    }
  }
  if ((q.flags & kReadingSpike) != 0) ++line.spikes;
  if ((q.flags & kLongGpsGap) != 0) ++line.gpsGapped;
  if ((q.flags & kPoorFit) != 0) ++line.poorFits;
  if ((q.flags & kPoorFit) != 0 && row.inverted) ++fig.poorFitRows;
  if (row.inversionRefused) ++fig.refusedRows;
  if (row.inverted) ++fig.invertedRows;
  if (row.inverted && row.chiSquared <= 1.0) ++fig.withinNoiseRows;

  // The readings' channels first, each frequency's in-phase and quadrature (as begin() lists
  // them), read straight from the row; the rest by their kind.
  const std::size_t carried = std::min<std::size_t>(row.raw.count, kMaxFrequencies);
  std::size_t c = 0;
  for (; c < readingChannels_; c += 2) {
    const std::size_t f = c / 2;
    const bool has = f < carried;
    fig.channels[c].values.add(has ? row.inPhase[f] : kNaN);
    fig.channels[c + 1].values.add(has ? row.quad[f] : kNaN);
  }
  for (; c < fig.channels.size(); ++c) fig.channels[c].values.add(channelValue(row, fig.channels[c].id));
  // Each turn clears the lowest set bit, so the loop runs once per spike: bits 1010 mark channels
  // 1 and 3, the quadratures of frequencies 0 and 1.
  for (std::uint64_t bits = q.spikeChannels; bits != 0; bits &= bits - 1) {
    const auto spiking = static_cast<std::size_t>(std::countr_zero(bits));
    if (spiking < 2 * kMaxFrequencies && spiking < fig.channels.size()) ++fig.channels[spiking].spikes;
  }

  if (at) addMapPoint(row, q, (*at)[0], (*at)[1]);
  // Only the first profiledLines lines get a profile. lineRows_ rises after the call, so a line's
  // first row is number 0 and is always sampled.
  if (fig.lines.size() <= fig.limits.profiledLines) addProfile(line, row, q);
  ++lineRows_;
  // Last, because the line change and the time gap above compare with the row before.
  previous_ = Previous{row.line, row.mdTime};
}

// Does nothing when no stretch is open, so callers need not check. The stretch is counted even if
// the list is full.
void SurveyStatistics::endStretch() {
  if (!inFast_) return;
  inFast_ = false;
  ++figures_.fastStretchCount;
  if (figures_.fastStretches.size() < figures_.limits.listed) figures_.fastStretches.push_back(fast_);
}

void SurveyStatistics::cover(double x, double y) {
  const std::uint64_t key = cellKey(x, y, figures_.coverCell);
  // Equal keys mean the same cell only at the same side, so whatever changes the side must also
  // reset the remembered key.
  if (key == lastCoverCell_) return;
  lastCoverCell_ = key;
  coverCells_.insert(key);
  if (coverCells_.size() > kCoverCells) {
    // Cells twice the size: each old cell's corner falls into its new one.
    const double old = figures_.coverCell;
    figures_.coverCell *= 2.0;
    CellSet coarser;
    coverCells_.forEach([&](std::uint64_t cell) {
      // The cast to 32 bits signed restores negative columns: FFFFFFFD reads as -3. At a side of
      // 0.25 its corner is -0.75, which falls into column -2 at 0.5, the cell from -1.0 to -0.5
      // that holds the whole old one.
      const double cx = static_cast<double>(static_cast<std::int32_t>(cell >> 32)) * old;
      const double cy = static_cast<double>(static_cast<std::int32_t>(cell & 0xFFFFFFFFu)) * old;
      coarser.insert(cellKey(cx, cy, figures_.coverCell));
    });
    coverCells_ = std::move(coarser);
    lastCoverCell_.reset();
  }
  figures_.coveredCells = coverCells_.size();
}

// Regroups the gathered cells to the survey's line spacing, without the rows, which are gone by
// then. Cells can only be merged, not split: if cover() has already coarsened them to 2 m, a
// spacing of 1 m leaves them at 2 m.
void SurveyStatistics::settleCover(double side) {
  const double fine = figures_.coverCell;
  if (!(side > fine)) return;  // the cells are as coarse already
  // Each fine cell falls into the cell its centre lies in: whole fractions of the side give
  // the cells of the rows themselves.
  CellSet coarser;
  coverCells_.forEach([&](std::uint64_t cell) {
    // From 0.25 to a side of 1.0, column 3 has its centre at 0.875 and goes to column 0, while
    // column 4 at 1.125 goes to column 1.
    const double cx = (static_cast<double>(static_cast<std::int32_t>(cell >> 32)) + 0.5) * fine;
    const double cy = (static_cast<double>(static_cast<std::int32_t>(cell & 0xFFFFFFFFu)) + 0.5) * fine;
    coarser.insert(cellKey(cx, cy, side));
  });
  coverCells_ = std::move(coarser);
  lastCoverCell_.reset();
  figures_.coverCell = side;
  figures_.coveredCells = coverCells_.size();
}

// The first row to fall into a cell becomes its point, and later rows there are dropped. Each
// point in the map thus has its own key in mapCells_, a pairing that coarsenMap() has to rebuild.
void SurveyStatistics::addMapPoint(const SampleRow& row, const RowQuality& q, double x, double y) {
  SurveyFigures& fig = figures_;
  const std::uint64_t key = cellKey(x, y, fig.mapCell);
  if (key == lastMapCell_) return;
  lastMapCell_ = key;
  if (!mapCells_.insert(key)) return;
  MapPoint p;
  p.x = x;
  p.y = y;
  p.row = fig.rows - 1;
  p.mdTime = row.mdTime;
  p.sampleNumber = row.sampleNumber;
  p.flags = q.flags;
  p.line = row.line;
  p.gpsQuality = row.gpsQuality;
  if (q.speed) p.speed = static_cast<float>(*q.speed);
  for (std::size_t i = 0; i < fig.mapChannels.size(); ++i)
    p.values[i] = static_cast<float>(channelValue(row, fig.channels[mapSlots_[i]].id));
  fig.map.push_back(p);
  while (fig.map.size() > fig.limits.mapPoints) coarsenMap();
}

// Doubles the side and keeps the first point of each larger cell, in row order. The points' own
// positions are used, so repeated doubling adds no rounding. If the points lie so far apart that
// too few merge, the caller's loop doubles again.
void SurveyStatistics::coarsenMap() {
  SurveyFigures& fig = figures_;
  fig.mapCell *= 2.0;
  mapCells_.clear();
  lastMapCell_.reset();
  // In place, in order: the map's storage stays, so a coarsening allocates nothing and the
  // points after it fill pages already touched.
  std::size_t kept = 0;
  // kept never runs ahead of the point being read, so writing in place overwrites no point still
  // to come.
  for (const MapPoint& p : fig.map)
    if (mapCells_.insert(cellKey(p.x, p.y, fig.mapCell))) fig.map[kept++] = p;
  fig.map.resize(kept);
}

// Keeps an evenly spaced sample of the line: the stored rows are those whose number within the
// line is a multiple of profileStride_. When the profile is full, every second sample goes and the
// stride doubles. With room for 4, rows 0 to 3 fill it; row 4 thins it to 0 and 2, sets the stride
// to 2 and is added.
void SurveyStatistics::addProfile(LineFigures& line, const SampleRow& row, const RowQuality& q) {
  if (lineRows_ % profileStride_ != 0) return;
  if (line.profile.size() == figures_.limits.profileSamples) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < line.profile.size(); i += 2) line.profile[out++] = line.profile[i];
    line.profile.resize(out);
    profileStride_ *= 2;
    // The row that set off the thinning may not fit the new stride. With room for 5, row 5 leaves
    // 0, 2 and 4 at stride 2 and is itself skipped.
    if (lineRows_ % profileStride_ != 0) return;
  }
  ProfileSample s;
  s.along = static_cast<float>(q.along);
  s.row = figures_.rows - 1;
  s.inPhase = row.inPhase;
  s.quad = row.quad;
  s.inverted = row.inverted;
  if (row.inverted) {
    for (std::size_t l = 0; l < kMaxLayers; ++l) s.resistivity[l] = static_cast<float>(row.resistivity[l]);
    for (std::size_t l = 0; l + 1 < kMaxLayers; ++l) s.thickness[l] = static_cast<float>(row.thickness[l]);
    s.fitError = static_cast<float>(row.fitError);
    s.doi = static_cast<float>(row.doiM);
    for (std::size_t l = 0; l < kMaxLayers; ++l) s.resistivitySd[l] = static_cast<float>(row.resistivitySdLog10[l]);
  }
  line.profile.push_back(s);
}

// Completes the oldest line still open, found by counting back from the end: with 5 lines begun
// and 2 open it is index 3. A summary that comes with no line open is ignored.
void SurveyStatistics::line(const LineSummary& summary) {
  const EventLock lock(*this);
  SurveyFigures& fig = figures_;
  // Summaries come in the order the lines started; the first line still open is this one.
  const std::size_t index = fig.lines.size() - openLines_;
  if (openLines_ == 0 || index >= fig.lines.size()) return;
  --openLines_;
  LineFigures& line = fig.lines[index];
  // Replaces the provisional summary write() made from the first row. The path and track are
  // emptied and their memory given up, as they grow with the line and would break the bound on
  // memory.
  line.summary = summary;
  line.summary.path.clear();
  line.summary.path.shrink_to_fit();
  line.summary.track.clear();
  line.summary.track.shrink_to_fit();
  line.complete = true;
  fig.distance += summary.length;
}

// Copies under the mutex, so a batch in progress delays the caller and a long copy delays the next
// event. Until finish(), the covered cells of a GPS survey are still those gathered before the
// line spacing was known, and lines without their summary are not marked complete.
SurveyFigures SurveyStatistics::snapshot() const {
  const std::lock_guard lock(mutex_);
  return figures_;
}

}  // namespace pelto::quality
