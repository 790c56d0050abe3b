// The laterally constrained inversion (inversion/LineInversion.h): in place of the
// independent inversion when Inv_Data::Lateral is on. It holds the rows of each survey line
// until the line ends, inverts them together and passes them on in their order; the rows'
// model, fit error, iterations and measures are filled as the independent inversion fills them.
//
// With more than one worker, a line of one window goes to a thread of its own while the run
// goes on with the next lines, up to one line a worker in flight; the oldest goes out first. A
// line of several windows waits for those before it and is solved on every worker at once.
// Each line's result depends on its rows alone, so the rows are the same for any number of
// workers. Memory: the rows of the lines in flight, at most one a worker. The depth of
// investigation only when a sink reads the fits' measures.

#include <cmath>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "inversion/LineInversion.h"
#include "stages/RowMeasures.h"
#include "stages/Stage.h"
#include "stages/StageTable.h"

namespace pelto::stages {
namespace {

// Neighbours without a usable position between them are taken this far apart, m.
constexpr double kUnplacedDistance = 1.0;

class LateralStage final : public Stage {
public:
  LateralStage(unsigned workers, bool measures) : workers_(workers > 1 ? workers : 1), measures_(measures) {}
  ~LateralStage() override { pending_.clear(); }  // joins the lines in flight
  LateralStage(const LateralStage&) = delete;
  LateralStage& operator=(const LateralStage&) = delete;

  Window window() const override { return {0, 0, true}; }

  void begin(const RunFacts& facts) override {
    pending_.clear();
    rows_.clear();
    model_ = facts.model;
    wide_ = std::make_unique<LineInversion>(facts.frequencies, facts.frequencyCount, facts.model, workers_, measures_);
    single_.clear();
    for (unsigned i = 0; i < workers_; ++i)
      single_.push_back(
          std::make_unique<LineInversion>(facts.frequencies, facts.frequencyCount, facts.model, 1, measures_));
    dispatched_ = 0;
  }

  void push(SampleRow& row, Emit&) override { rows_.push_back(row); }

  void flush(Boundary boundary, Emit& emit) override {
    if (!rows_.empty()) startLine(emit);
    if (boundary == Boundary::Run)
      while (!pending_.empty()) passOldest(emit);
  }

  unsigned threads() const override { return workers_ > 1 ? workers_ : 0; }

private:
  struct Line {
    std::vector<SampleRow> rows;
    std::vector<LineInversion::Sample> samples;
    std::vector<LineModel> models;
    std::jthread thread;  // last: joined before the rest goes
  };

  static bool placed(const SampleRow& row) {
    return !row.positionMissing && std::isfinite(row.x) && std::isfinite(row.y);
  }

  void startLine(Emit& emit) {
    Line& line = pending_.emplace_back();
    line.rows.swap(rows_);
    rows_.clear();
    const std::vector<SampleRow>& rows = line.rows;
    line.samples.assign(rows.size(), {});
    for (std::size_t i = 0; i < rows.size(); ++i) {
      line.samples[i].readings = &readingsToCompute(rows[i]);
      if (i + 1 == rows.size()) continue;
      const double dx = rows[i + 1].x - rows[i].x, dy = rows[i + 1].y - rows[i].y;
      line.samples[i].distanceToNext =
          placed(rows[i]) && placed(rows[i + 1]) ? std::sqrt(dx * dx + dy * dy) : kUnplacedDistance;
    }
    line.models.assign(rows.size(), {});
    const bool wide = LineInversion::windowCount(rows.size()) > 1;
    if (workers_ == 1 || wide) {
      // Every worker on this line's windows, after the lines before it.
      while (pending_.size() > 1) passOldest(emit);
      wide_->invert(line.samples, line.models);
      passOldest(emit);
      return;
    }
    // A thread of its own, with the inversion of its slot: the line dispatched workers_ lines
    // before it has gone out, so its slot is free.
    while (pending_.size() > workers_) passOldest(emit);
    LineInversion& inversion = *single_[dispatched_++ % workers_];
    line.thread = std::jthread([&inversion, &line] { inversion.invert(line.samples, line.models); });
  }

  void passOldest(Emit& emit) {
    Line& line = pending_.front();
    if (line.thread.joinable()) line.thread.join();
    for (std::size_t i = 0; i < line.rows.size(); ++i) {
      fill(line.models[i], line.rows[i]);
      emit.row(line.rows[i]);
    }
    pending_.pop_front();
  }

  void fill(const LineModel& m, SampleRow& row) const {
    row.inverted = m.fitted;
    row.inversionRefused = false;
    row.layers = 0;
    row.iterations = 0;
    row.susceptibilityFitted = false;
    setMeasures(row, m.measures);
    if (!m.fitted) return;
    row.layers = model_.NumLayers;
    row.resistivity = m.resistivity;
    row.thickness = m.thickness;
    row.permeability = m.permeability;
    row.fitError = m.fitError;
    row.iterations = m.iterations;
  }

  unsigned workers_;
  bool measures_;  // a sink reads the depth of investigation
  Inv_Data model_{};
  std::unique_ptr<LineInversion> wide_;                 // every worker, for lines of several windows
  std::vector<std::unique_ptr<LineInversion>> single_;  // one a worker, for lines in flight
  std::size_t dispatched_ = 0;                          // lines sent to a thread of their own
  std::vector<SampleRow> rows_;                         // of the line being read
  std::deque<Line> pending_;                            // in flight, oldest first; last: joined first
};

}  // namespace

bool lateralOn(const RunFacts& facts, const SinkNeeds&) { return facts.inversion && facts.model.Lateral != 0; }

std::unique_ptr<Stage> makeLateralStage(const StageContext& context) {
  return std::make_unique<LateralStage>(context.workers, context.needs.fitMeasures);
}

}  // namespace pelto::stages
