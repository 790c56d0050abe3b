#pragma once
// Latitude/longitude to UTM easting and northing on one zone per export run. The zone and
// hemisphere are learnt from the first fix of quality 2 or better and then kept, so a survey
// that crosses a zone boundary stays on the zone of its first good fix.
//
// Accuracy: the transverse Mercator series stops before the fifth-order easting term and the
// sixth-order northing term. Against the full series that costs at most 0.4 mm within 1 degree
// of the central meridian, and at the zone edge (3 degrees) up to 0.11 m in easting at the
// equator and 0.05 m at 45 degrees; northing stays within 2 mm. The false northing is 0 in both
// hemispheres, so southern northings are negative.

#include <cstdint>

namespace pelto {

class CGPS {
public:
  // Ellipsoid selector 0 is WGS 84; zone and hemisphere are placeholders until learnt.
  void Initialize(std::int32_t UTMzone, std::int32_t UTMsys, char UTMhemis);

  // Converts a fix; false (and both outputs 0) when latitude or longitude is exactly 0.
  bool ConvertLatLongToUTM(double Lat, double Long, double& North, double& East, std::int8_t quality);

  std::int32_t UTMSystem = 0;
  std::int32_t UTMZoneNumber = 0;
  char UTMHemisphere = 0;
  bool UTMZoneSet = false;

private:
  double Radius = 0.0;
  double Eccentricity = 0.0;
  double k0 = 0.0;
  double FN = 0.0;
  double FE = 0.0;
  double a = 0.0;
  double e = 0.0;
  double e2 = 0.0;
  double e4 = 0.0;
  double e6 = 0.0;
};

}  // namespace pelto
