/* Layered-earth inversion of one multi-frequency EM sample: the C entry point.
 *
 * Every argument is passed by address, in this order:
 *   NPELTO   int32      in      coil orientation: 21 horizontal coplanar coils (vertical dipoles),
 *                               22 vertical coplanar coils (horizontal dipoles)
 *   NFREQ    int32      in      number of frequencies, 1..25
 *   FREQ     double[]   in      frequencies in hertz (NFREQ entries)
 *   COILGEO  double[5]  in      coil geometry; entry 0 is the coil separation in metres. Entries
 *                               1..4 are accepted and not used: the quasi-static point-dipole model
 *                               needs no coil size, and the height comes from PARM.
 *   NLAY     int32      in      number of layers L, 1..10
 *   PARM     double[4L] in/out  model in four blocks of L entries, top layer first:
 *                               block 0 resistivities (ohm m), block 1 relative permeabilities,
 *                               block 2 held and not used by the quasi-static model, block 3 the
 *                               L-1 thicknesses (m) and, in its last slot, the coil height (m).
 *                               Replaced by the fitted model; parameters held fixed keep their value.
 *   PARW     double[4L] in      parameter weights in the same layout. A resistivity, permeability or
 *                               thickness whose weight is 0 is held fixed; a non-zero weight frees
 *                               it, and a larger magnitude damps it less (1 is neutral). A free
 *                               permeability is fitted within [1, 2] (susceptibility 0 to 1 SI);
 *                               given as 1 it starts from the readings' apparent susceptibility
 *                               (see Inverter.h). Block 2 and the height slot are always held.
 *   PPMR     double[]   in      in-phase readings, ppm of the primary field (NFREQ entries)
 *   PPMQ     double[]   in      quadrature readings, ppm (NFREQ entries)
 *   DATAW    double[]   in      data weights, in-phase and quadrature interleaved (2 NFREQ entries);
 *                               0 leaves a reading out
 *   ERRPER   double     out     fit error, percent: the root-mean-square weighted misfit, each
 *                               reading's relative to sqrt(reading^2 + (10 ppm)^2) (see Inverter.h);
 *                               -1 when the call was refused
 *   IREP     int32      in/out  ignored on entry; the iterations taken (kept steps), -1 when refused
 *   IOUT     int32      in/out  iteration limit. 0 or a positive value: the library's budget, which
 *                               iterates until the misfit stops improving and at most 50 times; a
 *                               negative value -n: at most n iterations (capped at 100), stopping
 *                               earlier in the same way. Left unchanged.
 *
 * A call is refused (PARM left as it is) when a count or the coil code is out of range, a
 * frequency or the coil separation is not a positive finite number, the height is negative or
 * not finite, a resistivity, permeability or (above the bottom layer) thickness is not a
 * positive finite number, or no reading with a non-zero weight is finite. Free parameters
 * outside the inversion's bounds start from the nearest bound. Deterministic and reentrant: the
 * library keeps no state between calls, so any number of threads may call it at once.
 */
#ifndef NLINVERSION_NLINVERSION_H
#define NLINVERSION_NLINVERSION_H

#include <stdint.h>

#include "nlinversion/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

NLINV_API void NLINV_STDCALL INV_NLAYER(const int32_t* NPELTO, const int32_t* NFREQ, const double* FREQ,
                                        const double* COILGEO, const int32_t* NLAY, double* PARM, const double* PARW,
                                        const double* PPMR, const double* PPMQ, const double* DATAW, double* ERRPER,
                                        int32_t* IREP, int32_t* IOUT);

#ifdef __cplusplus
}
#endif

#endif
