// The drift the run's probing pass found, taken off each row's readings before conductivity and
// the inversion see them: one row at a time, on the run's thread.

#include <algorithm>
#include <cmath>
#include <memory>

#include "levelling/DriftCorrection.h"
#include "stages/Stage.h"
#include "stages/StageTable.h"

namespace pelto::stages {
namespace {

class DriftStage final : public Stage {
public:
  explicit DriftStage(const levelling::DriftCorrection& drift) : drift_(drift) {}

  // The running medians of the geology filter take the drift off the readings as written.
  void begin(const RunFacts& facts) override { filtered_ = facts.geologyFilter; }

  // The drift comes off the readings as written (and so their sum) and off the instrument's
  // readings into row.corrected, which conductivity and the inversion work from; raw stays.
  void push(SampleRow& row, Emit& emit) override {
    const int count = std::min<int>(row.raw.count, kMaxFrequencies);
    levelling::ChannelValues drift;  // less the drift, from 0
    drift.count = 2 * row.raw.count;
    drift_.correct(row.line, static_cast<levelling::Ticks>(row.mdTime), drift);
    row.corrected.count = row.raw.count;
    float quadSum = 0.0f;
    for (int i = 0; i < count; ++i) {
      const auto f = static_cast<std::size_t>(i);
      const double inPhase = drift[i], quad = drift[row.raw.count + i];
      row.corrected.inPhase[f] = static_cast<float>(static_cast<double>(row.raw.inPhase[f]) + inPhase);
      row.corrected.quad[f] = static_cast<float>(static_cast<double>(row.raw.quad[f]) + quad);
      if (filtered_) continue;
      row.inPhase[f] = static_cast<float>(static_cast<double>(row.inPhase[f]) + inPhase);
      row.quad[f] = static_cast<float>(static_cast<double>(row.quad[f]) + quad);
      quadSum = static_cast<float>(static_cast<double>(quadSum) + std::fabs(static_cast<double>(row.quad[f])));
    }
    if (!filtered_) row.quadSum = quadSum;
    emit.row(row);
  }

private:
  const levelling::DriftCorrection& drift_;
  bool filtered_ = false;
};

}  // namespace

bool driftOn(const RunFacts& facts, const SinkNeeds&) { return !facts.corrections.empty(); }

std::unique_ptr<Stage> makeDriftStage(const StageContext& context) {
  return std::make_unique<DriftStage>(*context.drift);
}

}  // namespace pelto::stages
