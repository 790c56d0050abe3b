#pragma once
// The run's settings as the inversion library's line fits take them, and a fit back into the
// measures the rows hold. Within the inversion module.

#include <cstddef>

#include "inversion/LineInversion.h"
#include "nlinversion/LateralInverter.h"
#include "ui/Settings.h"

namespace pelto {

nlinv::Geometry lineGeometry(const Inv_Data& settings);
nlinv::NoiseModel lineNoise(const Inv_Data& settings);
// The fit's chi^2/N, depth of investigation and the standard deviations of a model of layers layers.
void measuresOf(const nlinv::SampleFit& fit, std::size_t layers, FitMeasures& out);

}  // namespace pelto
