// The laterally constrained inversion (inversion/FitMeasures.h, LineInversion): in place of the
// independent inversion when Inv_Data::Lateral is on. It holds the rows of one survey line
// until the line ends, inverts them together on the run's inversion threads and passes them
// on in their order; memory grows with the longest line. The rows' model, fit error,
// iterations and measures are filled as the independent inversion fills them.

#include <cmath>
#include <memory>
#include <vector>

#include "inversion/FitMeasures.h"
#include "stages/RowMeasures.h"
#include "stages/Stage.h"
#include "stages/StageTable.h"

namespace pelto::stages {
namespace {

// Neighbours without a usable position between them are taken this far apart, m.
constexpr double kUnplacedDistance = 1.0;

class LateralStage final : public Stage {
public:
  explicit LateralStage(unsigned workers) : workers_(workers) {}

  Window window() const override { return {0, 0, true}; }

  void begin(const RunFacts& facts) override {
    rows_.clear();
    model_ = facts.model;
    inversion_ = std::make_unique<LineInversion>(facts.frequencies, facts.frequencyCount, facts.model, workers_);
  }

  void push(SampleRow& row, Emit&) override { rows_.push_back(row); }

  void flush(Boundary, Emit& emit) override {
    invertLine();
    for (SampleRow& row : rows_) emit.row(row);
    rows_.clear();
  }

  unsigned threads() const override { return workers_ > 1 ? workers_ : 0; }

private:
  static bool placed(const SampleRow& row) {
    return !row.positionMissing && std::isfinite(row.x) && std::isfinite(row.y);
  }

  void invertLine() {
    if (rows_.empty()) return;
    samples_.assign(rows_.size(), {});
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      samples_[i].readings = &rows_[i].raw;
      if (i + 1 == rows_.size()) continue;
      const SampleRow& a = rows_[i];
      const SampleRow& b = rows_[i + 1];
      const double dx = b.x - a.x, dy = b.y - a.y;
      samples_[i].distanceToNext = placed(a) && placed(b) ? std::sqrt(dx * dx + dy * dy) : kUnplacedDistance;
    }
    models_.assign(rows_.size(), {});
    inversion_->invert(samples_, models_);
    for (std::size_t i = 0; i < rows_.size(); ++i) fill(models_[i], rows_[i]);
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
  Inv_Data model_{};
  std::unique_ptr<LineInversion> inversion_;
  std::vector<SampleRow> rows_;
  std::vector<LineInversion::Sample> samples_;
  std::vector<LineModel> models_;
};

}  // namespace

bool lateralOn(const RunFacts& facts, const SinkNeeds&) { return facts.inversion && facts.model.Lateral != 0; }

std::unique_ptr<Stage> makeLateralStage(const StageContext& context) {
  return std::make_unique<LateralStage>(context.workers);
}

}  // namespace pelto::stages
