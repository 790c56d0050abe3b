#pragma once
// The run's drift correction: what a probing pass over the rows learns (the base returns, the
// crossovers, the neighbouring lines' ties), solved once before the writing pass, and taken
// off every row there.
//
// The base drift is a function of instrument time common to every line; the crossovers' and
// the neighbours' ties are solved together for a constant per line, after the base drift is
// taken off both sides of each tie. A line of a minute drifts by 0.03 ppm at 2 ppm per hour,
// well below what a crossover tells, so a constant per line is all the ties are asked for.
//
// Memory: the base returns, the thinned tracks and the ties (see BaseDrift.h, Crossovers.h,
// LineLevelling.h); rows are never held.

#include <cstdint>
#include <optional>
#include <string>

#include "levelling/BaseDrift.h"
#include "levelling/Crossovers.h"
#include "levelling/LineDrift.h"
#include "levelling/LineLevelling.h"

namespace pelto::levelling {

class DriftCorrection {
public:
  // Every channel's drift on a line at time t subtracted from values.
  void correct(std::uint32_t line, Ticks t, ChannelValues& values) const;

  // The info line's words for what was applied, e.g. "Drift:crossover,LevelLines".
  const std::string& applied() const { return applied_; }
  const std::optional<BaseDrift>& base() const { return base_; }
  const std::optional<LineDrift>& lines() const { return lines_; }
  // The crossover ties' RMS per channel before and after, when the crossovers were solved.
  const std::optional<TieRms>& crossoverRms() const { return crossoverRms_; }

private:
  friend class DriftProbe;
  std::string applied_;
  std::optional<BaseDrift> base_;
  std::optional<LineDrift> lines_;
  std::optional<TieRms> crossoverRms_;
};

// What the run corrects: the drift from the base when base is set, the lines' levels from
// their crossovers, from their neighbours, or both.
struct DriftRequest {
  std::optional<BaseSelection> base;
  bool crossover = false;
  bool levelLines = false;
};

// Fed every sample of a probing pass in release order: its line, time, place (placed: whether
// it has one), the last fiducial mark it passed and its channels.
class DriftProbe {
public:
  explicit DriftProbe(const DriftRequest& request);
  void add(std::uint32_t line, Ticks t, double x, double y, bool placed, std::int32_t mark,
           const ChannelValues& values);
  // The correction; why not when the survey gives none (no base return, no crossover).
  DriftCorrection finish(std::string& why);

private:
  DriftRequest request_;
  BaseSelector selector_;
  BaseDriftBuilder baseBuilder_;
  CrossoverFinder crossovers_;
  NeighbourTies neighbours_;
  std::optional<std::uint32_t> line_;
  std::int32_t lastMark_ = 0;
};

}  // namespace pelto::levelling
