#include "stages/StageTable.h"

namespace pelto::stages {

// Each stage's file gives when the run has it and how it is made.
bool positionsOn(const RunFacts& facts, const SinkNeeds& needs);
std::unique_ptr<Stage> makePositionsStage(const StageContext& context);
bool driftOn(const RunFacts& facts, const SinkNeeds& needs);
std::unique_ptr<Stage> makeDriftStage(const StageContext& context);
bool conductivityOn(const RunFacts& facts, const SinkNeeds& needs);
std::unique_ptr<Stage> makeConductivityStage(const StageContext& context);
bool inversionOn(const RunFacts& facts, const SinkNeeds& needs);
std::unique_ptr<Stage> makeInversionStage(const StageContext& context);
bool lateralOn(const RunFacts& facts, const SinkNeeds& needs);
std::unique_ptr<Stage> makeLateralStage(const StageContext& context);
bool qualityOn(const RunFacts& facts, const SinkNeeds& needs);
std::unique_ptr<Stage> makeQualityStage(const StageContext& context);

namespace {

constexpr StageEntry kStages[] = {
    // First: conductivity and the inversion work from the corrected readings.
    {"drift", driftOn, makeDriftStage},
    {"conductivity", conductivityOn, makeConductivityStage},
    {"inversion", inversionOn, makeInversionStage},
    {"lateral inversion", lateralOn, makeLateralStage},
    // After the computing stages, whose rows it copies whole: the positions change no reading.
    {"positions", positionsOn, makePositionsStage},
    {"quality", qualityOn, makeQualityStage},
};

}  // namespace

std::span<const StageEntry> stageTable() { return kStages; }

}  // namespace pelto::stages
