// Position step: held samples spread by count between two usable fixes, the 10-second
// watchdog, synchronisation, and the statistics time span.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/EmEngine.h"
#include "support/EngineOutputs.h"
#include "io/TextSink.h"
#include "recording/Nmea.h"
#include "recording/PacketBuilder.h"

namespace pelto {
namespace {

PacketWindow windowWith(const sim::Bytes& packet) {
  PacketWindow w{};
  std::copy_n(packet.begin(), std::min(packet.size(), w.size()), w.begin());
  return w;
}

// A fix as the receiver reports it.
struct Reported {
  double latitude = 60.25;
  double longitude = 25.05;
  int quality = 2;
  double altitude = 100.0;
};

// One engine in a GPS-locked pass 2, fed through the dispatcher.
struct Rig {
  Rig() {
    engine.clearEngine();
    engine.OutputInversion = false;
    engine.OutputConductivity = false;
    utm.Initialize(17, 0, 'N');
  }

  void dispatch(const sim::Bytes& packet) {
    engine.FindPacket(windowWith(packet), buffer, lines, files.outputs(), utm);
  }
  // Sends a fix at instrument time t and returns it as parsed and converted.
  GPSData fix(std::uint32_t t, const Reported& r) {
    sim::GgaFix f{.utcSeconds = 34200.0 + t / 10000.0,
                  .latitude = r.latitude,
                  .longitude = r.longitude,
                  .quality = r.quality,
                  .altitude = r.altitude,
                  .minuteDecimals = 6};
    dispatch(sim::gpsPacket(t, sim::ggaSentence(f)));
    return engine.latest;
  }
  void gga(std::uint32_t t, std::string_view body) { dispatch(sim::gpsPacket(t, sim::nmeaSentence(body))); }
  // Sends a sample and returns the ring slot it went to.
  std::int32_t sample(std::uint32_t t) {
    const std::int32_t slot = engine.ListEnd;
    dispatch(sim::samplePacket({.time = t, .line = 1, .readings = {{1.0f, 2.0f}}}));
    return slot;
  }
  std::vector<std::int32_t> samples(std::uint32_t first, std::uint32_t step, int count) {
    std::vector<std::int32_t> slots;
    for (int i = 0; i < count; ++i) slots.push_back(sample(first + static_cast<std::uint32_t>(i) * step));
    return slots;
  }
  const NEMStreamStructure& at(std::int32_t slot) const { return (*engine.EMStream)[static_cast<std::size_t>(slot)]; }
  std::size_t rows() const { return static_cast<std::size_t>(std::count(csv.text().begin(), csv.text().end(), '\n')); }

  // Sample k of the n slots lies k/n of the way from a to b.
  void expectStretch(const std::vector<std::int32_t>& slots, const GPSData& a, const GPSData& b, int quality,
                     bool altitude) const {
    const auto n = static_cast<double>(slots.size());
    for (std::size_t k = 0; k < slots.size(); ++k) {
      SCOPED_TRACE("k = " + std::to_string(k));
      const double f = static_cast<double>(k) / n;
      const NEMStreamStructure& r = at(slots[k]);
      EXPECT_NEAR(r.X, a.Easting + f * (b.Easting - a.Easting), 1e-8);
      EXPECT_NEAR(r.Y, a.Northing + f * (b.Northing - a.Northing), 1e-8);
      EXPECT_NEAR(r.Latitude, a.Latitude + f * (b.Latitude - a.Latitude), 1e-12);
      EXPECT_NEAR(r.Longitude, a.Longitude + f * (b.Longitude - a.Longitude), 1e-12);
      EXPECT_EQ(r.GPSStat, quality);
      if (altitude) {
        EXPECT_NEAR(r.GPSAlt, a.Altitude + f * (b.Altitude - a.Altitude), 1e-4);
      } else {
        EXPECT_EQ(r.GPSAlt, 0.0f);
      }
    }
  }
  void expectUnplaced(std::int32_t slot) const {
    EXPECT_EQ(at(slot).X, 0.0);
    EXPECT_EQ(at(slot).Latitude, 0.0);
    EXPECT_EQ(at(slot).GPSStat, 0);
  }

  Settings settings;
  EmEngine engine{settings};
  SentenceBuffer buffer{};
  LineLengthTable lines{};
  CGPS utm;
  io::MemorySink csv, txt;
  test::EngineOutputs files{engine, csv, txt};
};

constexpr std::uint32_t T = 1000000;  // time of the first fix, in ticks

TEST(PositionStep, TenSamplesSpreadByCountFromThePreviousFix) {
  Rig rig;
  const GPSData a = rig.fix(T, {.altitude = 100.0});
  const std::vector<std::int32_t> slots = rig.samples(T + 1000, 1000, 10);
  EXPECT_EQ(rig.rows(), 0u);  // held for the next fix
  const GPSData b = rig.fix(T + 11000, {.latitude = 60.2502, .longitude = 25.0504, .altitude = 110.0});

  rig.expectStretch(slots, a, b, 2, true);
  // The first sits exactly on the previous fix, none on the new one.
  EXPECT_EQ(rig.at(slots[0]).X, a.Easting);
  EXPECT_EQ(rig.at(slots[0]).Latitude, a.Latitude);
  EXPECT_EQ(rig.at(slots[0]).GPSAlt, 100.0f);
  EXPECT_NE(rig.at(slots[9]).X, b.Easting);
  EXPECT_EQ(rig.rows(), 10u);
  EXPECT_EQ(rig.engine.GPSSynced, rig.engine.ListEnd);
  EXPECT_EQ(rig.engine.prior.mdTime, T + 11000);
}

TEST(PositionStep, StretchAcrossTheEndOfTheRingIsPlacedInRingOrder) {
  Rig rig;
  rig.engine.ListStart = rig.engine.ListEnd = rig.engine.ListAdd = rig.engine.ListRemove = 3998;
  const GPSData a = rig.fix(T, {});
  const std::vector<std::int32_t> slots = rig.samples(T + 1000, 1000, 4);
  EXPECT_EQ(slots, (std::vector<std::int32_t>{3998, 3999, 0, 1}));
  const GPSData b = rig.fix(T + 5000, {.latitude = 60.2501, .longitude = 25.0497, .altitude = 90.0});
  rig.expectStretch(slots, a, b, 2, true);
  EXPECT_EQ(rig.engine.GPSSynced, 2);
  EXPECT_EQ(rig.rows(), 4u);
}

TEST(PositionStep, QualityIsTheLowerOfTheTwoFixesAndZeroAltitudeIsNotSpread) {
  const struct {
    int qualityA, qualityB;
    double altitudeA, altitudeB;
    int stat;
    bool altitude;
  } cases[] = {
      {2, 2, 100.0, 110.0, 2, true}, {2, 1, 100.0, 110.0, 1, true}, {1, 2, 100.0, 110.0, 1, true},
      {1, 1, -12.5, -2.5, 1, true},  {2, 2, 0.0, 110.0, 2, false},  {2, 2, 100.0, 0.0, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.qualityA << "/" << c.qualityB << " " << c.altitudeA << "/" << c.altitudeB);
    Rig rig;
    const GPSData a = rig.fix(T, {.quality = c.qualityA, .altitude = c.altitudeA});
    const std::vector<std::int32_t> slots = rig.samples(T + 2000, 2000, 4);
    const GPSData b = rig.fix(T + 10000, {.latitude = 60.2503, .quality = c.qualityB, .altitude = c.altitudeB});
    ASSERT_EQ(a.Altitude, c.altitudeA);
    rig.expectStretch(slots, a, b, c.stat, c.altitude);
  }
}

TEST(PositionStep, SamplesMoreThanTenSecondsBeforeTheNewFixAreSkipped) {
  Rig rig;
  const GPSData a = rig.fix(T, {});
  // Held from 1 s to 9.5 s after the fix; the next usable fix comes 12 s after it.
  const std::vector<std::int32_t> slots = rig.samples(T + 10000, 5000, 18);
  const GPSData b = rig.fix(T + 120000, {.latitude = 60.2505});
  rig.expectUnplaced(slots[0]);  // 11 s before the new fix
  rig.expectUnplaced(slots[1]);  // 10.5 s
  // 2 s after the previous fix is exactly 100000 ticks before the new one: placed, on a.
  const std::vector<std::int32_t> placed(slots.begin() + 2, slots.end());
  rig.expectStretch(placed, a, b, 2, true);
  EXPECT_EQ(rig.at(slots[2]).X, a.Easting);
  EXPECT_EQ(rig.rows(), 16u);  // the skipped ones have no position

  // All held samples too old: nothing is placed, but the new fix starts the next stretch.
  Rig old;
  old.fix(T, {});
  const std::vector<std::int32_t> early = old.samples(T + 10000, 5000, 2);
  old.fix(T + 120000, {});
  old.expectUnplaced(early[0]);
  old.expectUnplaced(early[1]);
  EXPECT_EQ(old.engine.GPSSynced, old.engine.ListEnd);
  EXPECT_EQ(old.engine.prior.mdTime, T + 120000);
}

TEST(PositionStep, FirstUsableFixPlacesNothing) {
  Rig rig;
  rig.engine.ExportAll = true;
  const std::int32_t before = rig.sample(T - 2000);
  rig.sample(T - 1000);
  EXPECT_EQ(rig.rows(), 2u);  // released unplaced as they arrive
  EXPECT_EQ(rig.engine.ListStart, rig.engine.ListEnd);

  rig.fix(T, {.quality = 1});
  rig.expectUnplaced(before);
  EXPECT_EQ(rig.engine.GPSSynced, rig.engine.ListEnd);
  EXPECT_EQ(rig.engine.prior.mdTime, T);
  rig.sample(T + 1000);
  EXPECT_EQ(rig.rows(), 2u);  // now held
}

TEST(PositionStep, UnusableFixChangesNothing) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"quality 0", "GPGGA,093001.00,6015.1000,N,02503.1000,E,0,08,0.9,12.5,M,18.3,M,,"},
      {"no latitude", "GPGGA,093001.00,,N,02503.1000,E,1,08,0.9,12.5,M,18.3,M,,"},
      {"no longitude", "GNGGA,093001.00,6015.1000,N,,E,2,08,0.9,12.5,M,18.3,M,,"},
      {"no fix", "GPGGA,093001.00,,,,,0,00,99.9,,M,,M,,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const GPSData a = rig.fix(T, {});
    const std::vector<std::int32_t> slots = rig.samples(T + 1000, 2500, 3);
    const std::int32_t synced = rig.engine.GPSSynced;
    rig.gga(T + 8000, c.body);
    ASSERT_EQ(rig.engine.latest.mdTime, T + 8000);  // parsed
    EXPECT_EQ(rig.engine.GPSSynced, synced);
    EXPECT_EQ(rig.engine.prior.mdTime, T);
    EXPECT_EQ(rig.rows(), 0u);
    for (const std::int32_t s : slots) rig.expectUnplaced(s);

    const GPSData b = rig.fix(T + 9000, {.longitude = 25.0503});
    rig.expectStretch(slots, a, b, 2, true);
  }
}

TEST(PositionStep, GapOfMoreThanTenSecondsReleasesTheHeldSamplesUnplaced) {
  Rig rig;
  rig.engine.ExportAll = true;
  rig.fix(T, {});
  const std::int32_t held = rig.sample(T + 100000);  // exactly 10 s: still held
  EXPECT_EQ(rig.rows(), 0u);
  const std::int32_t late = rig.sample(T + 100001);
  EXPECT_EQ(rig.rows(), 2u);
  EXPECT_EQ(rig.engine.GPSSynced, -1);
  rig.sample(T + 101000);
  EXPECT_EQ(rig.rows(), 3u);

  rig.fix(T + 102000, {.latitude = 60.2509});  // the first fix after the gap places nothing
  rig.expectUnplaced(held);
  rig.expectUnplaced(late);
  EXPECT_EQ(rig.engine.GPSSynced, rig.engine.ListEnd);
}

TEST(PositionStep, DeadReckoningPlacesNothingFromGps) {
  Rig rig;
  rig.engine.GPSSurvey = false;
  rig.fix(T, {});
  const std::int32_t s = rig.sample(T + 1000);
  rig.fix(T + 2000, {.latitude = 60.2509});
  EXPECT_EQ(rig.engine.GPSSynced, -1);
  EXPECT_EQ(rig.engine.prior.mdTime, 0u);
  EXPECT_EQ(rig.at(s).GPSStat, 0);
  EXPECT_EQ(rig.rows(), 1u);
  EXPECT_EQ(std::count(rig.txt.text().begin(), rig.txt.text().end(), '\n'), 2);  // both fix rows
}

TEST(FetchTime, StartFromGpsOrInstrumentClockEndFromInstrument) {
  const struct {
    std::uint32_t firstGps, firstTicks, lastTicks;
    const char* text;
  } cases[] = {
      {93005, 0, 38000000, "Time:9:30-1:03,"},
      {93005, 339150000, 38000000, "Time:9:30-1:03,"},  // the GPS clock wins
      {0, 339150000, 342000000, "Time:9:25-9:30,"},
      {0, 339150000, 0, "Time:9:25-"},
      {0, 0, 900000000, "1:00,"},  // 25 h wraps to 1 h
      {235959, 0, 10000, "Time:23:59-0:00,"},
      {0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.engine.first_GPS_time = c.firstGps;
    rig.engine.first_mdtime = c.firstTicks;
    rig.engine.last_mdtime = c.lastTicks;
    EXPECT_EQ(rig.engine.FetchTime(), c.text) << c.firstGps << " " << c.firstTicks << " " << c.lastTicks;
  }
}

}  // namespace
}  // namespace pelto
