#include "pipeline/SinkBranch.h"

#include <algorithm>

namespace pelto {

SinkBranch::SinkBranch(const stages::SinkNeeds& upstream) : pipeline_(tac_) { pipeline_.runAfter(upstream); }

void SinkBranch::add(RowSink& rows, FixSink* fixes, DamageSink* damage) {
  sinks_.push_back(&rows);
  pipeline_.addSink(rows);
  if (fixes != nullptr) pipeline_.addFixSink(*fixes);
  if (damage != nullptr) pipeline_.addDamageSink(*damage);
}

bool SinkBranch::readsFitMeasures() const {
  return std::any_of(sinks_.begin(), sinks_.end(), [](const RowSink* s) { return s->readsFitMeasures(); });
}

void SinkBranch::begin(const RunFacts& facts) {
  failedName_.clear();
  row_ = SampleRow{};
  copy_ = rowspans::RunRowCopy(facts);
  pipeline_.beginSinks(facts);
  pipeline_.beginStages(facts);
}

void SinkBranch::write(const SampleRow& row) {
  copy_.copy(row, row_);
  pipeline_.receive(row_);
}

void SinkBranch::eventsStart() {
  for (RowSink* sink : sinks_) sink->eventsStart();
}

void SinkBranch::eventsEnd() {
  for (RowSink* sink : sinks_) sink->eventsEnd();
}

void SinkBranch::ending(const RunEnd& end) {
  pipeline_.flushStages();
  pipeline_.ending(end);
}

bool SinkBranch::finish() { return pipeline_.finish(&failedName_); }

bool SinkBranch::failed() const {
  for (const RowSink* sink : sinks_)
    if (sink->failed()) return true;
  return false;
}

}  // namespace pelto
