#include "stages/StageTable.h"

namespace pelto::stages {

// Each stage's file gives when the run has it and how it is made.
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
    {"conductivity", conductivityOn, makeConductivityStage},
    {"inversion", inversionOn, makeInversionStage},
    {"lateral inversion", lateralOn, makeLateralStage},
    {"quality", qualityOn, makeQualityStage},
};

}  // namespace

std::span<const StageEntry> stageTable() { return kStages; }

}  // namespace pelto::stages
