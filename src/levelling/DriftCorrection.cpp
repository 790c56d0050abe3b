#include "levelling/DriftCorrection.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelto::levelling {

namespace {

// The base drift taken off both sides of each tie: what is left is the lines' own.
void takeOffBase(std::vector<Tie>& ties, const BaseDrift& base) {
  for (Tie& t : ties) {
    const ChannelValues a = base.at(t.timeA);
    const ChannelValues b = base.at(t.timeB);
    for (int c = 0; c < std::min(t.difference.count, a.count); ++c) t.difference[c] -= a[c] - b[c];
  }
}

// One span per line, over every time the two kinds of ties saw it.
void mergeSpans(std::vector<LineSpan>& into, const std::vector<LineSpan>& more) {
  for (const LineSpan& s : more) {
    const auto known = std::find_if(into.begin(), into.end(), [&](const LineSpan& k) { return k.line == s.line; });
    if (known == into.end()) {
      into.push_back(s);
      continue;
    }
    known->first = std::min(known->first, s.first);
    known->last = std::max(known->last, s.last);
  }
}

}  // namespace

void DriftCorrection::correct(std::uint32_t line, Ticks t, ChannelValues& values) const {
  if (base_) base_->correct(t, values);
  if (lines_) lines_->correct(line, t, values);
}

DriftProbe::DriftProbe(const DriftRequest& request)
    : request_(request), selector_(request.base.value_or(BaseSelection{})) {}

void DriftProbe::add(std::uint32_t line, Ticks t, double x, double y, bool placed, std::int32_t mark,
                     const ChannelValues& values) {
  if (values.count == 0) return;
  if (request_.base) {
    // A sample carries the last mark it passed; a mark is set where it first appears.
    const bool marked = mark != lastMark_;
    lastMark_ = mark;
    if (selector_.atBase(t, x, y, marked ? std::optional<std::int32_t>(mark) : std::nullopt))
      baseBuilder_.add(t, values);
  }
  if ((!request_.crossover && !request_.levelLines) || !placed) return;
  if (!line_ || *line_ != line) {
    if (line_) {
      crossovers_.endLine();
      neighbours_.endLine();
    }
    line_ = line;
    crossovers_.beginLine(line);
    neighbours_.beginLine(line);
  }
  if (request_.crossover) crossovers_.add(x, y, t, values);
  if (request_.levelLines) neighbours_.add(x, y, t, values);
}

DriftCorrection DriftProbe::finish(std::string& why) {
  DriftCorrection out;
  if (line_) {
    crossovers_.endLine();
    neighbours_.endLine();
  }
  if (request_.base) {
    out.base_ = baseBuilder_.finish();
    if (!out.base_ || out.base_->returns().size() < 2) {
      why = "no two returns to the base were found";
      out.base_.reset();
    } else {
      out.applied_ = "Drift:base";
    }
  }
  std::vector<Tie> crossoverTies;
  if (request_.crossover) crossoverTies = crossovers_.ties();
  std::vector<Tie> ties = crossoverTies;
  if (request_.levelLines) ties.insert(ties.end(), neighbours_.ties().begin(), neighbours_.ties().end());
  if (out.base_) {
    takeOffBase(crossoverTies, *out.base_);
    takeOffBase(ties, *out.base_);
  }
  if (request_.crossover || request_.levelLines) {
    std::vector<LineSpan> spans = crossovers_.spans();
    mergeSpans(spans, neighbours_.spans());
    out.lines_ = ties.empty() ? std::nullopt : solveLineDrift(ties, spans, {.order = 0});
    if (!out.lines_) {
      if (!why.empty()) why += "; ";
      why += request_.crossover ? "no lines cross" : "no lines lie side by side";
    } else {
      if (!crossoverTies.empty()) {
        if (!out.applied_.empty()) out.applied_ += ',';
        out.applied_ += "Drift:crossover";
        out.crossoverRms_ = tieRms(crossoverTies, *out.lines_);
      }
      if (!neighbours_.ties().empty()) {
        if (!out.applied_.empty()) out.applied_ += ',';
        out.applied_ += "LevelLines";
      }
    }
  }
  return out;
}

}  // namespace pelto::levelling
