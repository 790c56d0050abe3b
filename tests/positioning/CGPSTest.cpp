#include "positioning/CGPS.h"

#include "text/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace pelto {
namespace {

// Positions reach the files with two decimals, so that is what the pinned values compare.
std::string f2(double v) {
  const auto b = std::make_unique<text::LineBuffer>();
  b->format("{0:F2}", v);
  return std::string(b->view());
}

struct Fix {
  bool ok = false;
  double north = -1.0;
  double east = -1.0;
};

class CGPSTest : public ::testing::Test {
protected:
  void SetUp() override { gps.Initialize(17, 0, 'N'); }

  Fix convert(double lat, double lon, int quality) {
    Fix f;
    f.ok = gps.ConvertLatLongToUTM(lat, lon, f.north, f.east, static_cast<std::int8_t>(quality));
    return f;
  }

  void expectZone(std::int32_t zone, char hemisphere, bool set) {
    EXPECT_EQ(gps.UTMZoneNumber, zone);
    EXPECT_EQ(gps.UTMHemisphere, hemisphere);
    EXPECT_EQ(gps.UTMZoneSet, set);
  }

  CGPS gps;
};

struct PointCase {
  double lat;
  double lon;
  std::int32_t zone;
  char hemisphere;
  const char* east;
  const char* north;
};

// Each point on a fresh converter, so each learns its own zone.
TEST_F(CGPSTest, FirstGoodFixLearnsZoneAndConverts) {
  const PointCase cases[] = {
      {45.0, -75.0, 18, 'N', "500000.00", "4982950.40"},
      {49.0 + 16.45 / 60.0, -(123.0 + 11.12 / 60.0), 10, 'N', "486518.82", "5457950.84"},
      // False northing 0 in the south too: negative northing.
      {-33.8688, 151.2093, 56, 'S', "334368.63", "-3749051.65"},
      // Antimeridian: exactly 180 is zone 61 on central meridian 183, the same 3 degrees west
      // of its meridian as 174 on zone 60 and -180 on zone 1.
      {45.0, 180.0, 61, 'N', "263553.93", "4987329.50"},
      {45.0, 174.0, 60, 'N', "263553.93", "4987329.50"},
      {45.0, -180.0, 1, 'N', "263553.93", "4987329.50"},
      {45.0, 179.99, 60, 'N', "735657.92", "4987300.35"},
      // 0..360 longitudes: 250 is -110.
      {45.0, 250.0, 12, 'N', "578815.30", "4983436.77"},
      {45.0, -110.0, 12, 'N', "578815.30", "4983436.77"},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "lat " << c.lat << " long " << c.lon);
    gps.Initialize(17, 0, 'N');
    const Fix f = convert(c.lat, c.lon, 2);
    ASSERT_TRUE(f.ok);
    expectZone(c.zone, c.hemisphere, true);
    EXPECT_EQ(f2(f.east), c.east);
    EXPECT_EQ(f2(f.north), c.north);
  }
}

TEST_F(CGPSTest, CentralMeridianPointMatchesSeriesExactly) {
  const Fix f = convert(45.0, -75.0, 2);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.east, 500000.0);
  EXPECT_NEAR(f.north, 4982950.400386, 1e-6);
}

TEST_F(CGPSTest, WrappedLongitudeGivesIdenticalResult) {
  const Fix wrapped = convert(45.0, 250.0, 2);
  gps.Initialize(17, 0, 'N');
  const Fix plain = convert(45.0, -110.0, 2);
  EXPECT_EQ(wrapped.east, plain.east);
  EXPECT_EQ(wrapped.north, plain.north);
}

TEST_F(CGPSTest, ExactZeroCoordinateIsNoPosition) {
  const struct {
    double lat;
    double lon;
  } cases[] = {{0.0, -75.0}, {45.0, 0.0}, {0.0, 0.0}, {-0.0, 151.2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lat " << c.lat << " long " << c.lon);
    gps.Initialize(17, 0, 'N');
    const Fix fresh = convert(c.lat, c.lon, 2);
    EXPECT_FALSE(fresh.ok);
    EXPECT_EQ(fresh.north, 0.0);
    EXPECT_EQ(fresh.east, 0.0);
    expectZone(17, 'N', false);

    // A learnt zone is not disturbed either.
    ASSERT_TRUE(convert(-33.8688, 151.2093, 2).ok);
    EXPECT_FALSE(convert(c.lat, c.lon, 2).ok);
    expectZone(56, 'S', true);
  }
}

TEST_F(CGPSTest, LowQualityFixUsesInitialZoneWithoutLearning) {
  for (const int quality : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    gps.Initialize(17, 0, 'N');
    // 45N 75W is in zone 18; on zone 17 it lies 6 degrees east of the meridian.
    const Fix low = convert(45.0, -75.0, quality);
    ASSERT_TRUE(low.ok);
    expectZone(17, 'N', false);
    EXPECT_EQ(f2(low.east), "972893.23");
    EXPECT_EQ(f2(low.north), "5000491.00");

    // The first good fix, in another zone and hemisphere, sets the zone for the rest.
    const Fix good = convert(-33.8688, 151.2093, 2);
    expectZone(56, 'S', true);
    EXPECT_EQ(f2(good.east), "334368.63");
    EXPECT_EQ(f2(good.north), "-3749051.65");

    const Fix later = convert(45.0, -75.0, quality);
    expectZone(56, 'S', true);
    EXPECT_NE(f2(later.east), f2(low.east));
  }
}

TEST_F(CGPSTest, LearntZoneHoldsAcrossZoneBoundary) {
  ASSERT_TRUE(convert(45.0, -75.0, 2).ok);
  expectZone(18, 'N', true);

  // -69 is zone 19's central meridian; on learnt zone 18 it is 6 degrees east, the same offset
  // as 45N 75W on zone 17.
  const Fix east = convert(45.0, -69.0, 2);
  ASSERT_TRUE(east.ok);
  expectZone(18, 'N', true);
  EXPECT_EQ(f2(east.east), "972893.23");
  EXPECT_EQ(f2(east.north), "5000491.00");
  // Far from the meridian every series term shows; these pin the truncation itself.
  EXPECT_NEAR(east.east, 972893.234410, 1e-6);
  EXPECT_NEAR(east.north, 5000490.999885, 1e-6);

  // Zone 17 side: west of the learnt meridian, and a southern fix keeps the hemisphere.
  const Fix west = convert(45.0, -81.0, 2);
  EXPECT_EQ(f2(west.east), f2(1000000.0 - east.east));
  EXPECT_EQ(f2(west.north), "5000491.00");
  const Fix south = convert(-12.5, -75.0, 2);
  EXPECT_EQ(f2(south.east), "500000.00");
  EXPECT_LT(south.north, 0.0);
  expectZone(18, 'N', true);
}

// A survey across the antimeridian stays on its zone: two fixes a metre apart on either side
// give eastings a metre apart, from zone 60 (east), 1 (west) and 61 (180 itself).
TEST_F(CGPSTest, AntimeridianIsCrossedTheShortWay) {
  struct Case {
    double first;  // longitude of the fix that learns the zone
    std::int32_t zone;
  };
  for (const Case c : {Case{179.99999, 60}, Case{-179.99999, 1}, Case{180.0, 61}}) {
    SCOPED_TRACE(c.zone);
    gps.Initialize(17, 0, 'N');
    ASSERT_TRUE(convert(-17.0, c.first, 2).ok);
    EXPECT_EQ(gps.UTMZoneNumber, c.zone);
    const Fix east = convert(-17.0, 179.999995, 2);
    const Fix west = convert(-17.0, -179.999995, 2);
    EXPECT_NEAR(west.east - east.east, 1.06, 0.01);  // 0.00001 degrees of longitude at 17 S
    EXPECT_NEAR(west.north, east.north, 0.05);       // the grid turns a little, 3 degrees off the centre
    EXPECT_LT(std::abs(east.east - 500000.0), 700000.0);
  }
}

TEST_F(CGPSTest, InitializeForgetsLearntZone) {
  ASSERT_TRUE(convert(-33.8688, 151.2093, 2).ok);
  gps.Initialize(17, 0, 'N');
  expectZone(17, 'N', false);
  ASSERT_TRUE(convert(45.0, -75.0, 2).ok);
  expectZone(18, 'N', true);
}

}  // namespace
}  // namespace pelto
