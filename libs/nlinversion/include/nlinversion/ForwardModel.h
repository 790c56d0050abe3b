#pragma once
// Quasi-static response of a coplanar transmitter-receiver coil pair at height h above a
// one-dimensional layered earth.
//
// Model (time factor exp(+i w t), no displacement currents, mu0 = 4 pi 1e-7 H/m):
//   layer i: conductivity sigma_i = 1/rho_i, relative permeability mu_i, thickness t_i; the
//   last layer is a half-space.
//     u_i(l)  = sqrt(l^2 + i w mu0 mu_i sigma_i),   Y_i = u_i / mu_i     (Re u_i > 0)
//   Admittance recursion from the bottom up, the standard TE-mode recursion of a layered earth
//   (Ward & Hohmann 1988, Electromagnetic theory for geophysical applications, in Nabighian
//   (ed.), Electromagnetic Methods in Applied Geophysics, vol. 1, SEG), written with
//   E_i = exp(-2 u_i t_i) in place of tanh(u_i t_i) so that thick or conductive layers cannot
//   overflow:
//     Yhat_{L-1} = Y_{L-1}
//     Yhat_i     = Y_i (Yhat_{i+1} (1 + E_i) + Y_i (1 - E_i)) / (Y_i (1 + E_i) + Yhat_{i+1} (1 - E_i))
//     rTE(l)     = (l - Yhat_0) / (l + Yhat_0)       (air: Y = l, mu = 1)
//   For a half-space this is rTE = (mu l - u) / (mu l + u).
//   Secondary field over the free-space primary field at the receiver, in ppm (I + iQ):
//     21, horizontal coplanar coils (vertical dipoles):
//       (I + iQ) 1e-6 = -s^3 integral_0^inf rTE(l) l^2 exp(-2 l h) J0(l s) dl
//     22, vertical coplanar coils (horizontal dipoles normal to the line):
//       (I + iQ) 1e-6 = -s^2 integral_0^inf rTE(l) l exp(-2 l h) J1(l s) dl
//   A conductive ground gives Q > 0; a magnetic one I < 0 (static limit rTE = (mu-1)/(mu+1)).
// The integrals are Hankel transforms, evaluated with the digital linear filters of
// Guptasarma & Singh (1997): 120 points for J0, 140 for J1. Filter points whose largest
// possible contribution (|rTE| <= 1 for a passive earth) is negligible are dropped once per
// geometry: the dropped points together can change a result by at most the truncation
// bound given to the constructor (in ppm).

#include <array>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>

#include "nlinversion/Export.h"

namespace nlinv {

inline constexpr int kMaxLayers = 10;
inline constexpr int kMaxFrequencies = 25;
inline constexpr double kMu0 = 4.0e-7 * std::numbers::pi;
// Default truncation bound of the filter sums, ppm.
inline constexpr double kDefaultTruncationPpm = 1.0e-6;

enum class Coil : std::int32_t {
  HorizontalCoplanar = 21,  // horizontal coils, vertical magnetic dipoles
  VerticalCoplanar = 22,    // vertical coils, horizontal magnetic dipoles normal to the line
};

struct Geometry {
  Coil coil = Coil::HorizontalCoplanar;
  double separation = 1.66;  // transmitter-receiver distance, m (> 0)
  double height = 1.0;       // height of the coils above the ground, m (>= 0)
};

// A layered earth, top layer first; the last layer extends to infinite depth.
struct Earth {
  int layers = 1;
  std::array<double, kMaxLayers> resistivity{100.0, 100.0, 100.0, 100.0, 100.0,
                                             100.0, 100.0, 100.0, 100.0, 100.0};  // ohm m
  std::array<double, kMaxLayers> permeability{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  std::array<double, kMaxLayers> thickness{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};  // m; last unused
};

// Secondary field in ppm of the free-space primary field at the receiver.
struct Response {
  double inPhase = 0.0;
  double quadrature = 0.0;
};

// Derivatives of one response with respect to the natural logarithms of the layer parameters.
struct ResponseDerivatives {
  std::array<Response, kMaxLayers> resistivity{};   // d / d ln rho_i, i < layers
  std::array<Response, kMaxLayers> thickness{};     // d / d ln t_i, i < layers - 1
  std::array<Response, kMaxLayers> permeability{};  // d / d ln mu_i, i < layers (when asked for)
};

// Geometry with separation > 0 and height >= 0, both finite, and a known coil code.
NLINV_API bool isUsable(const Geometry& geometry);
// 1..kMaxLayers layers with positive finite resistivities, permeabilities and thicknesses
// (the last layer's thickness is not looked at).
NLINV_API bool isUsable(const Earth& earth);

class NLINV_API ForwardModel {
public:
  // truncationPpm: bound on the change of any result from the filter points left out; 0 keeps
  // the whole filter.
  explicit ForwardModel(const Geometry& geometry = {}, double truncationPpm = kDefaultTruncationPpm);
  ~ForwardModel();
  ForwardModel(ForwardModel&&) noexcept;
  ForwardModel& operator=(ForwardModel&&) noexcept;
  ForwardModel(const ForwardModel&) = delete;
  ForwardModel& operator=(const ForwardModel&) = delete;

  // Selects the filter points for a geometry; false (and no usable model) when it is not usable.
  bool setGeometry(const Geometry& geometry);
  const Geometry& geometry() const;
  bool usable() const;
  // Filter points in use for the current geometry.
  int filterPoints() const;

  // Responses at up to kMaxFrequencies positive frequencies (Hz), one per entry of out. False,
  // with out untouched, when the geometry, the earth or a frequency is not usable or out is
  // shorter than frequencies. Allocates nothing.
  bool responses(const Earth& earth, std::span<const double> frequencies, std::span<Response> out);
  // The same with the derivatives of every response (analytic, through the recursion). Those
  // with respect to the permeabilities only with permeability (they make the derivatives about
  // a fifth slower); without, the permeability entries are left as they were.
  bool responses(const Earth& earth, std::span<const double> frequencies, std::span<Response> out,
                 std::span<ResponseDerivatives> derivatives, bool permeability = false);
  // The derivatives of the responses of the last successful call of responses(), from the
  // values that call kept: only the reverse pass runs, so a caller that needs derivatives for
  // some of its models pays for them only there. The same numbers as the call with derivatives.
  // False, with out untouched, when there was no such call since the geometry was set or out
  // is shorter than that call's frequencies.
  bool derivatives(std::span<ResponseDerivatives> out, bool permeability = false);

  struct Workspace;

private:
  bool compute(const Earth& earth, std::span<const double> frequencies, std::span<Response> out,
               ResponseDerivatives* derivatives, bool permeability);

  std::unique_ptr<Workspace> work_;
  Geometry geometry_;
  double truncationPpm_;
  bool usable_ = false;
};

}  // namespace nlinv
