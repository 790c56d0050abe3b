#pragma once
// A model's measures into the row, for both inversion stages.

#include "inversion/LineInversion.h"
#include "row/SampleRow.h"

namespace pelto::stages {

inline void setMeasures(SampleRow& row, const FitMeasures& m) {
  row.chiSquared = m.chiSquared;
  row.doiM = m.doiM;
  row.resistivitySdLog10 = m.resistivitySdLog10;
  row.thicknessSdLog10 = m.thicknessSdLog10;
}

}  // namespace pelto::stages
