#pragma once
// The stages a run may have, in the order rows pass them: one row per stage, its name, when the
// run has it, and how it is made. A new stage is a file of its own and a row here.

#include <memory>
#include <span>

#include "stages/Stage.h"
#include "tac/Conductivity.h"

namespace pelto::levelling {
class DriftCorrection;
}

namespace pelto::stages {

// What the run's sinks read beyond the row's own fields.
struct SinkNeeds {
  bool quality = false;      // the row's quality fields, the lines' summaries, the survey's measures
  bool fitMeasures = false;  // the row's chi^2/N, standard deviations and depth of investigation
};

// What a stage may be made with: the run's set-up, which outlives its stages.
struct StageContext {
  const TacSetup* tac = nullptr;
  unsigned workers = 1;  // threads the stage may use, 1 for none beside the run's own
  SinkNeeds needs;
  // The run's drift correction, when RunFacts::corrections names one.
  const levelling::DriftCorrection* drift = nullptr;
};

struct StageEntry {
  const char* name;
  bool (*on)(const RunFacts& facts, const SinkNeeds& needs);
  std::unique_ptr<Stage> (*make)(const StageContext& context);
};

// The run's stages, in order.
std::span<const StageEntry> stageTable();

}  // namespace pelto::stages
