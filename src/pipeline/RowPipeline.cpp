#include "pipeline/RowPipeline.h"

namespace pelto {

RowPipeline::~RowPipeline() = default;

void RowPipeline::beginSinks(const RunFacts& facts) {
  for (RowSink* sink : sinks_) sink->begin(facts);
}

void RowPipeline::beginStages(const RunFacts& facts) {
  stages::SinkNeeds needs;
  for (const RowSink* sink : sinks_) {
    needs.quality = needs.quality || sink->readsQuality();
    needs.fitMeasures = needs.fitMeasures || sink->readsFitMeasures();
  }
  const stages::StageContext context{&tac_, workers_, needs, drift_};
  stages_.clear();
  links_.clear();
  for (const stages::StageEntry& entry : table_) {
    if (!entry.on(facts, needs) || (upstream_ && entry.on(facts, *upstream_))) continue;
    RunStage s{entry.name, entry.make(context)};
    s.endsAtLines = s.stage->window().endsAtLines();
    stages_.push_back(std::move(s));
  }
  links_.reserve(stages_.size() + 1);
  for (std::size_t i = 0; i <= stages_.size(); ++i) links_.emplace_back(*this, i);
  for (RunStage& s : stages_) s.stage->begin(facts);
  flushed_ = false;
}

void RowPipeline::Link::line(const LineSummary& line) {
  if (next_ < pipeline_.stages_.size()) {
    pipeline_.stages_[next_].stage->line(line, pipeline_.links_[next_ + 1]);
    return;
  }
  for (RowSink* sink : pipeline_.sinks_) sink->line(line);
}

void RowPipeline::Link::survey(const SurveyMeasures& measures) {
  if (next_ < pipeline_.stages_.size()) {
    pipeline_.stages_[next_].stage->survey(measures, pipeline_.links_[next_ + 1]);
    return;
  }
  for (RowSink* sink : pipeline_.sinks_) sink->survey(measures);
}

void RowPipeline::deliver(std::size_t index, SampleRow& row) {
  if (index == stages_.size()) {
    write(row);
    return;
  }
  RunStage& s = stages_[index];
  if (s.endsAtLines) {
    if (s.line && *s.line != row.line) s.stage->flush(stages::Boundary::Line, links_[index + 1]);
    s.line = row.line;
  }
  s.stage->push(row, links_[index + 1]);
}

void RowPipeline::write(const SampleRow& row) {
  unsolvedReadings_ += row.conductivityUnsolved;
  for (RowSink* sink : sinks_) sink->write(row);
}

void RowPipeline::receive(SampleRow& row) {
  if (stages_.empty()) {
    write(row);
    return;
  }
  deliver(0, row);
}

void RowPipeline::sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) {
  for (FixSink* sink : fixSinks_) sink->sentence(mdTime, text, isFix);
}

void RowPipeline::fix(const GPSData& fix) {
  for (std::size_t i = 0; i < stages_.size(); ++i) stages_[i].stage->fix(fix, links_[i + 1]);
  for (FixSink* sink : fixSinks_) sink->fix(fix);
}

void RowPipeline::damaged(std::uint64_t offset, std::uint64_t length) {
  for (RunStage& s : stages_) s.stage->damaged(offset, length);
  for (DamageSink* sink : damageSinks_) sink->damaged(offset, length);
}

void RowPipeline::flushStages() {
  if (flushed_) return;
  flushed_ = true;
  // In order: what a stage lets go at the end reaches the stages after it before they flush.
  for (std::size_t i = 0; i < stages_.size(); ++i) stages_[i].stage->flush(stages::Boundary::Run, links_[i + 1]);
}

void RowPipeline::ending(const RunEnd& end) {
  for (RowSink* sink : sinks_) sink->ending(end);
}

bool RowPipeline::finish(std::string* failedName) {
  flushStages();
  bool ok = true;
  for (RowSink* sink : sinks_) {
    if (!sink->finish() && ok) {
      ok = false;
      if (failedName != nullptr) *failedName = sink->reportName();
    }
  }
  return ok;
}

unsigned RowPipeline::computeThreads() const {
  unsigned threads = 0;
  for (const RunStage& s : stages_) threads += s.stage->threads();
  return threads;
}

std::vector<std::string> RowPipeline::stageNames() const {
  std::vector<std::string> names;
  for (const RunStage& s : stages_) names.emplace_back(s.name);
  return names;
}

}  // namespace pelto
