// Conductivity and susceptibility of each row from the run's conductivity set-up: one row at a
// time, on the run's thread (too cheap to be worth a hand-over).

#include <algorithm>
#include <limits>
#include <memory>

#include "stages/Stage.h"
#include "stages/StageTable.h"
#include "tac/Conductivity.h"

namespace pelto::stages {
namespace {

class ConductivityStage final : public Stage {
public:
  explicit ConductivityStage(const TacSetup& tac) : tac_(tac) {}

  void begin(const RunFacts& facts) override { tableChanged_ = facts.frequencyTableChanged; }

  void push(SampleRow& row, Emit& emit) override {
    compute(row);
    emit.row(row);
  }

private:
  void compute(SampleRow& row) const {
    row.conductivityComputed = false;
    row.conductivityUnsolved = 0;
    row.conductivityCount = 0;
    if (tableChanged_ && row.raw.count != tac_.TAC_NFreq) {
      // The set-up is the recording's last table; a sample of another count was taken with
      // another table, and has no number here rather than one on the wrong frequencies.
      constexpr double nan = std::numeric_limits<double>::quiet_NaN();
      row.conductivityComputed = true;
      row.conductivityCount = std::clamp<std::int32_t>(tac_.TAC_NFreq, 0, kMaxFrequencies);
      std::fill(row.conductivity.begin(), row.conductivity.end(), nan);
      std::fill(row.susceptibility.begin(), row.susceptibility.end(), nan);
      row.conductivityTotal = nan;
      row.susceptibilityTotal = nan;
      return;
    }
    // The set-up covers the last TAC_NFreq frequencies of the sample; a sample with fewer
    // frequencies than that gets none.
    const std::int32_t off = static_cast<std::int32_t>(row.raw.count) - tac_.TAC_NFreq;
    if (off < 0 || off > kMaxFrequencies - 1) return;
    const auto first = static_cast<std::size_t>(off);
    const SampleReadings& readings = readingsToCompute(row);
    const std::int32_t unsolved =
        TAC_Compute(tac_, &readings.inPhase[first], &readings.quad[first], row.conductivity.data(),
                    row.susceptibility.data(), row.conductivityTotal, row.susceptibilityTotal);
    row.conductivityUnsolved = static_cast<std::uint8_t>(std::clamp(unsolved, 0, kMaxFrequencies));
    row.conductivityComputed = true;
    row.conductivityCount = std::min<std::int32_t>(tac_.TAC_NFreq, kMaxFrequencies);
  }

  const TacSetup& tac_;
  bool tableChanged_ = false;
};

}  // namespace

bool conductivityOn(const RunFacts& facts, const SinkNeeds&) { return facts.conductivity; }

std::unique_ptr<Stage> makeConductivityStage(const StageContext& context) {
  return std::make_unique<ConductivityStage>(*context.tac);
}

}  // namespace pelto::stages
