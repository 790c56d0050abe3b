// Simulator: deterministic output, a stream that a reader walks exactly as the summary says
// (packets, damaged stretches, samples per line, GGA sentences by talker and quality), readings
// that are the forward model of the described ground with bodies where they were put and
// noise of the stated size, and the command line.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "decode/PacketFormat.h"
#include "nlinversion/ForwardModel.h"
#include "recording/Nmea.h"
#include "recording/Simulator.h"
#include "support/System.h"
#include "tools/FrameCheck.h"

namespace pelto::sim {

// Keeps the parameter out of test listings as a byte dump.
static void PrintTo(const SimulationOptions& o, std::ostream* os) { *os << "seed " << o.seed; }

namespace {

// Runs the simulator and reads its bytes back as a receiver would, then compares what is found
// with the summary, the options and the physics. scanRecording supplies the offsets of the valid
// packets, packetAt turns an offset into a view sized by the length byte, and the helpers below
// decode GPS text and samples from those views. The views point into the recording, so it must
// outlive them. Tests of readings call the forward model directly on the ground at the sample's
// position. The command-line tests compare a written file with the library's result for the same
// options, and are built when the path of the program is defined.
std::span<const std::uint8_t> packetAt(const Bytes& d, std::size_t at) { return {d.data() + at, d[at + 1]}; }

TEST(Simulator, SameSeedSameBytes) {
  const SimulationOptions options{.seed = 77, .lines = 3, .samplesPerLine = 60};
  const Simulation a = simulateRecording(options);
  const Simulation b = simulateRecording(options);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.summary.bytes, a.bytes.size());

  // Nothing but the seed differs, so a difference in the bytes can come from nowhere else.
  SimulationOptions other = options;
  other.seed = 78;
  EXPECT_NE(simulateRecording(other).bytes, a.bytes);
}

// Totals that are compared with the simulator's summary. In text that passes the checks, empty and
// lastPlace together make up qualities[0].
struct GgaCensus {
  std::size_t sentences = 0;
  std::size_t gn = 0;
  std::array<std::size_t, 3> qualities{};
  std::size_t empty = 0;      // quality 0 without a position
  std::size_t lastPlace = 0;  // quality 0 with a position
};

// Checks that text is a run of "$GPGGA" or "$GNGGA" sentences with good checksums and CR LF,
// qualities 0 to 2 and a position unless the quality is 0, and counts them.
GgaCensus ggaCensus(const std::string& text) {
  GgaCensus c;
  std::istringstream lines(text);
  // Splitting at LF leaves the CR at the end of each line, where it is checked.
  for (std::string line; std::getline(lines, line, '\n');) {
    ++c.sentences;
    EXPECT_GE(line.size(), 10u);
    // The expectation above does not stop the function; this guard keeps the fixed positions used
    // below inside the line.
    if (line.size() < 10) continue;
    EXPECT_EQ(line.back(), '\r');
    const std::string head = line.substr(0, 7);
    EXPECT_TRUE(head == "$GPGGA," || head == "$GNGGA,") << line;
    if (head == "$GNGGA,") ++c.gn;
    // The line ends in star, two digits and CR, so the star is the fourth character from the end.
    const std::size_t star = line.size() - 4;
    EXPECT_EQ(line[star], '*');
    // The body between the dollar sign and the star is put through nmeaSentence again, which
    // checks the digits and the line end in one comparison. The LF is added because getline
    // removed it.
    EXPECT_EQ(nmeaSentence(line.substr(1, star - 1)), line + "\n");
    std::vector<std::string> fields;
    std::istringstream in(line.substr(0, star));
    // getline yields no field after a final comma, so a sentence ending in an empty field gives
    // one entry less; hence a minimum count below and not an exact one.
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    EXPECT_GE(fields.size(), 9u) << line;
    if (fields.size() < 9) continue;
    EXPECT_EQ(fields[1].size(), 9u) << line;  // hhmmss.ss
    // Latitude, N or S, longitude, and E or W must be all present or all empty; a half-filled
    // position fails the next check.
    const bool hasPosition = !fields[2].empty() && !fields[3].empty() && !fields[4].empty() && !fields[5].empty();
    EXPECT_TRUE(hasPosition || (fields[2].empty() && fields[3].empty() && fields[4].empty() && fields[5].empty()))
        << line;
    EXPECT_TRUE(fields[6] == "0" || fields[6] == "1" || fields[6] == "2") << line;
    // The digit becomes an index into the three quality counters, so anything but one character
    // from 0 to 2 has to leave here.
    if (fields[6].size() != 1 || fields[6][0] < '0' || fields[6][0] > '2') continue;
    const auto quality = static_cast<std::size_t>(fields[6][0] - '0');
    ++c.qualities[quality];
    if (!hasPosition) {
      EXPECT_EQ(quality, 0u) << line;
      EXPECT_EQ(fields[7], "00") << line;  // read by position, the quality field stays 0
      ++c.empty;
    } else if (quality == 0) {
      ++c.lastPlace;
    }
  }
  return c;
}

class SimulatorStream : public testing::TestWithParam<SimulationOptions> {};

// The seed alone names the test, so each option set in the list below needs its own seed;
// GoogleTest does not accept two equal names in one suite.
std::string optionsName(const testing::TestParamInfo<SimulationOptions>& param) {
  return "Seed" + std::to_string(param.param.seed);
}

TEST_P(SimulatorStream, ReaderSeesWhatTheSummarySays) {
  const SimulationOptions o = GetParam();
  ASSERT_EQ(checkOptions(o), "");
  const Simulation sim = simulateRecording(o);
  const SimulationSummary& s = sim.summary;
  const test::ScanResult scan = test::scanRecording(sim.bytes);

  EXPECT_EQ(scan.packets, s.packets);
  // The scan counts a stretch when a valid packet follows skipped bytes, so damage at the very end
  // of the recording would not be counted. The summary has to agree with that reading.
  EXPECT_EQ(scan.stretches, s.damagedStretches);
  if (!o.damage) {
    EXPECT_EQ(scan.skippedBytes, 0u);
  } else if (o.lines * o.samplesPerLine >= 50) {
    // At least three stretches are expected from 50 samples on; the recording of a single sample
    // is too small to demand them.
    EXPECT_GE(s.damagedStretches, 3u);
  }

  // A code that does not occur has no entry in the map, and at() would throw for it, so absence is
  // turned into zero.
  const auto code = [&](std::uint8_t c) { return scan.codes.contains(c) ? scan.codes.at(c) : 0u; };
  EXPECT_EQ(code(DSPCOM_VERSION_DATA), 1u);
  EXPECT_EQ(code(DSPCOM_FREQS_CODE), 1u);
  EXPECT_EQ(code(DSPCOM_LINE_CODE), o.lines);
  EXPECT_EQ(code(DSPCOM_FID_CODE), s.fiducials);
  EXPECT_EQ(code(DSPCOM_RT_DATA), s.gpsPackets);
  EXPECT_EQ(code(DSPCOM_NEM_DATA), s.plainSamples);
  EXPECT_EQ(code(DSPCOM_NEM_TAC_DATA), s.totalsSamples);
  EXPECT_EQ(s.samples, s.plainSamples + s.totalsSamples);
  // Samples destroyed by damage are missing from the stream but counted, so survivors and losses
  // add up to the whole survey. The conversion to size_t comes before the multiplication, so the
  // product is formed in that type.
  EXPECT_EQ(s.samples + s.lostSamples, std::size_t{o.lines} * o.samplesPerLine);
  if (o.layout == SampleLayout::Plain) {
    EXPECT_EQ(s.totalsSamples, 0u);
  }
  if (o.layout == SampleLayout::Totals) {
    EXPECT_EQ(s.plainSamples, 0u);
  }

  std::size_t onLines = 0;
  for (std::uint32_t j = 0; j < o.lines; ++j) {
    EXPECT_LE(scan.samplesPerLine[o.firstLine + j], o.samplesPerLine);
    // The table is indexed by the line byte. With firstLine 198 and 4 lines, entries 198 to 201
    // are added up.
    onLines += scan.samplesPerLine[o.firstLine + j];
  }
  // Equality with all samples shows that none carries a line number outside the survey's range.
  EXPECT_EQ(onLines, s.samples);

  // Table and samples agree on the frequency count; times rise; readings are numbers.
  std::uint32_t lastTime = 0;
  for (const std::size_t at : scan.offsets) {
    const auto p = packetAt(sim.bytes, at);
    if (p[3] == DSPCOM_FREQS_CODE) {
      EXPECT_EQ(p[8], o.frequencies);
      EXPECT_EQ(p[9], kSimBaseFrequency);
    }
    if (p[3] != DSPCOM_NEM_DATA && p[3] != DSPCOM_NEM_TAC_DATA) continue;
    // Readings start at byte 24 in the plain layout and at 32 with totals; in both the count byte
    // stands directly before them.
    const std::size_t first = p[3] == DSPCOM_NEM_DATA ? 24 : 32;
    ASSERT_EQ(p[first - 1], o.frequencies);
    ASSERT_EQ(p.size(), first + 8 * o.frequencies);
    const std::uint32_t t = readU32(p.data(), 8);
    // The time must rise strictly, also across a stretch where samples were lost.
    EXPECT_GT(t, lastTime);
    lastTime = t;
    // The step of 4 takes in-phase and quadrature as separate floats.
    for (std::size_t i = first; i < p.size(); i += 4) ASSERT_TRUE(std::isfinite(readF32(p.data(), i)));
  }

  // The GPS characters, joined across packets, are whole GGA sentences with good checksums.
  const GgaCensus census = ggaCensus(scan.gpsText);
  EXPECT_EQ(census.sentences, s.ggaSentences);
  EXPECT_EQ(census.gn, s.gnSentences);
  EXPECT_EQ(census.qualities, s.fixQualities);
  EXPECT_EQ(census.empty, s.emptyFixes);
  // Even the recording with one sample has to contain two fixes.
  EXPECT_GE(s.ggaSentences, 2u);
  if (o.gps == GpsVariety::Plain) {
    EXPECT_EQ(s.gnSentences, 0u);
    EXPECT_EQ(s.fixQualities[0], 0u);
  }
}

// The sets cover the defaults, one frequency and the maximum of 25, each layout alone, line
// numbers in the upper range, an undamaged stream, a single sample with damage switched on, and
// the plain receiver.
INSTANTIATE_TEST_SUITE_P(
    Options, SimulatorStream,
    testing::Values(SimulationOptions{},
                    SimulationOptions{
                        .seed = 5, .lines = 2, .samplesPerLine = 40, .frequencies = 1, .layout = SampleLayout::Plain},
                    SimulationOptions{
                        .seed = 6, .lines = 9, .samplesPerLine = 30, .frequencies = 25, .layout = SampleLayout::Totals},
                    SimulationOptions{.seed = 7, .lines = 4, .samplesPerLine = 25, .firstLine = 198},
                    SimulationOptions{.seed = 8, .lines = 3, .samplesPerLine = 50, .damage = false},
                    SimulationOptions{.seed = 9, .lines = 1, .samplesPerLine = 1, .damage = true},
                    SimulationOptions{.seed = 10, .lines = 3, .samplesPerLine = 60, .gps = GpsVariety::Plain}),
    optionsName);

TEST(Simulator, VariedReceiverUsesBothTalkersAndEveryQuality) {
  const Simulation varied = simulateRecording({.seed = 4, .lines = 4, .samplesPerLine = 200});
  const GgaCensus c = ggaCensus(test::scanRecording(varied.bytes).gpsText);
  EXPECT_GT(c.gn, 0u);
  // ggaCensus accepts two talkers, so what is left after subtracting the GN sentences are the GP
  // ones.
  EXPECT_GT(c.sentences - c.gn, 0u);
  for (const std::size_t n : c.qualities) EXPECT_GT(n, 0u);
  EXPECT_GE(c.empty, 3u);  // start-up and a dropout
  EXPECT_GT(c.lastPlace, 0u);
  // The receiver variety leaves the samples and the fix times as they are.
  const Simulation plain = simulateRecording({.seed = 4, .lines = 4, .samplesPerLine = 200, .gps = GpsVariety::Plain});
  // Equal counts show that choosing the receiver does not shift which samples are lost or how many
  // fixes are sent.
  EXPECT_EQ(plain.summary.samples, varied.summary.samples);
  EXPECT_EQ(plain.summary.ggaSentences, varied.summary.ggaSentences);
  EXPECT_EQ(plain.summary.fixQualities[0], 0u);
}

// One GGA sentence of a recording: its UTC second of the day and its position in degrees.
struct SentFix {
  std::string text;
  double second = 0.0;
  // False for a sentence with empty position fields; latitude and longitude then keep their zeros
  // and must not be taken for a place.
  bool placed = false;
  double latitude = 0.0;
  double longitude = 0.0;
};

std::vector<SentFix> sentFixes(const Bytes& recording) {
  std::vector<SentFix> out;
  std::istringstream lines(test::scanRecording(recording).gpsText);
  for (std::string line; std::getline(lines, line, '\n');) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    // The fields up to index 5 are read below, so a shorter line is left out.
    if (f.size() < 6) continue;
    // The time 093005.50 becomes 9 * 3600 + 30 * 60 + 5.5 = 34205.5 s. The text keeps its CR,
    // since the split is at LF.
    SentFix s{line,
              std::stod(f[1].substr(0, 2)) * 3600 + std::stod(f[1].substr(2, 2)) * 60 + std::stod(f[1].substr(4))};
    s.placed = !f[2].empty();
    if (s.placed) {
      // Latitude has two digits of degrees and longitude three, the rest being minutes: 4916.45 is
      // 49 + 16.45 / 60, about 49.2742 degrees. S and W make the value negative.
      s.latitude = (std::stod(f[2].substr(0, 2)) + std::stod(f[2].substr(2)) / 60.0) * (f[3] == "S" ? -1.0 : 1.0);
      s.longitude = (std::stod(f[4].substr(0, 3)) + std::stod(f[4].substr(3)) / 60.0) * (f[5] == "W" ? -1.0 : 1.0);
    }
    out.push_back(s);
  }
  return out;
}

// The sample packets of a recording, in stream order.
std::vector<Bytes> samplePackets(const Bytes& recording) {
  std::vector<Bytes> out;
  for (const std::size_t at : test::scanRecording(recording).offsets) {
    const auto p = packetAt(recording, at);
    // The bytes are copied, so the result stays valid after the recording is gone.
    if (p[3] == DSPCOM_NEM_DATA || p[3] == DSPCOM_NEM_TAC_DATA) out.emplace_back(p.begin(), p.end());
  }
  return out;
}

// A gap leaves out exactly its fixes and a jump moves exactly its fix; the samples and every
// other sentence stay as they were.
TEST(Simulator, GpsGapsAndJumpsChangeOnlyTheirFixes) {
  // Damage is off and the receiver plain, so that the two recordings can differ through the gap
  // and the jump alone.
  const SimulationOptions base{
      .seed = 21, .lines = 2, .samplesPerLine = 300, .damage = false, .gps = GpsVariety::Plain};
  SimulationOptions changed = base;
  changed.gpsGaps = {{.start = 5.0, .seconds = 8.0}};
  changed.gpsJumps = {{.at = 20.0, .east = 6.0, .north = -3.0}};
  ASSERT_EQ(checkOptions(changed), "");
  const Simulation a = simulateRecording(base);
  const Simulation b = simulateRecording(changed);
  EXPECT_EQ(samplePackets(a.bytes), samplePackets(b.bytes));
  // The receiver sends one fix per second, so a gap of 8 s takes out eight sentences.
  EXPECT_EQ(a.summary.ggaSentences - b.summary.ggaSentences, 8u);

  // The instrument clock counts the seconds of the day, as the fixes do.
  const double firstSample = readU32(samplePackets(a.bytes).front().data(), 8) / 10000.0;
  const std::vector<SentFix> before = sentFixes(a.bytes);
  const std::vector<SentFix> after = sentFixes(b.bytes);
  ASSERT_EQ(before.size(), after.size() + 8);
  // Position in the shorter list. It moves on just for fixes outside the gap, which keeps the two
  // lists in step.
  std::size_t j = 0;
  std::size_t jumped = 0;
  for (const SentFix& fix : before) {
    const double since = fix.second - firstSample;
    // The gap includes its start and excludes its end: fixes from 5 s up to but not including 13 s
    // after the first sample are gone.
    if (since >= 5.0 && since < 13.0) continue;  // in the gap
    ASSERT_LT(j, after.size());
    const SentFix& other = after[j++];
    EXPECT_EQ(other.second, fix.second);
    // Fixes lie a second apart, so half a second on either side of the jump time singles out one.
    // The others must match to the last character.
    if (std::abs(since - 20.0) >= 0.5) {
      EXPECT_EQ(other.text, fix.text);
      continue;
    }
    ++jumped;
    // On a sphere of radius 6371 km one degree of latitude is about 111195 m; a degree of
    // longitude is shorter by the cosine of the latitude, applied below.
    constexpr double kMetresPerDegree = 6371000.0 * std::numbers::pi / 180.0;
    EXPECT_NEAR((other.latitude - fix.latitude) * kMetresPerDegree, -3.0, 0.3);
    EXPECT_NEAR(
        (other.longitude - fix.longitude) * kMetresPerDegree * std::cos(kSimOriginLatitude * std::numbers::pi / 180.0),
        6.0, 0.3);
  }
  EXPECT_EQ(jumped, 1u);
}

// The survey lies where the origin says, south and west of the equator and meridian too.
TEST(Simulator, SurveyStartsAtItsOrigin) {
  // The origins lie north-west or south-east of the zero lines besides the default one, so a lost
  // sign or a swapped hemisphere letter puts the fixes far off.
  const struct {
    double latitude, longitude;
  } origins[] = {{kSimOriginLatitude, kSimOriginLongitude}, {-33.9, 18.4}, {40.7, -74.0}};
  for (const auto& o : origins) {
    SCOPED_TRACE(std::to_string(o.latitude) + " " + std::to_string(o.longitude));
    SimulationOptions options{.seed = 3, .lines = 1, .samplesPerLine = 50, .gps = GpsVariety::Plain};
    options.originLatitude = o.latitude;
    options.originLongitude = o.longitude;
    const std::vector<SentFix> fixes = sentFixes(simulateRecording(options).bytes);
    ASSERT_FALSE(fixes.empty());
    for (const SentFix& f : fixes) {
      ASSERT_TRUE(f.placed);
      // Within a few metres of the origin: the line is 5 m long and plain fixes scatter.
      EXPECT_NEAR(f.latitude, o.latitude, 1e-4);
      // The limit is twice that of the latitude because a degree of longitude covers less ground
      // away from the equator: at 40.7 degrees 2e-4 is about 17 m, against 11 m for 1e-4 of
      // latitude.
      EXPECT_NEAR(f.longitude, o.longitude, 2e-4);
    }
  }
}

TEST(Simulator, DamagedStretchesStaySeparateForManySeeds) {
  // Small recordings crowd the stretches together; a merged or phantom stretch shows here.
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const Simulation sim = simulateRecording({.seed = seed, .lines = 2, .samplesPerLine = 40, .frequencies = 2});
    const test::ScanResult scan = test::scanRecording(sim.bytes);
    // The assertion ends the test at the first seed that fails, and the message names it, so that
    // the recording can be made again.
    ASSERT_EQ(scan.stretches, sim.summary.damagedStretches) << "seed " << seed;
    ASSERT_EQ(scan.packets, sim.summary.packets) << "seed " << seed;
  }
}

TEST(Simulator, DamageDoesNotChangeTheSurvivingSamples) {
  SimulationOptions o{.seed = 3, .lines = 4, .samplesPerLine = 80};
  const Simulation damaged = simulateRecording(o);
  o.damage = false;
  const Simulation clean = simulateRecording(o);
  // Without at least one lost sample the comparison below would say nothing about damage.
  ASSERT_GT(damaged.summary.lostSamples, 0u);

  // Sample times rise strictly, so the time field identifies a sample in both recordings even
  // where damage has shifted its offset.
  std::map<std::uint32_t, Bytes> cleanSamples;
  for (const std::size_t at : test::scanRecording(clean.bytes).offsets) {
    const auto p = packetAt(clean.bytes, at);
    if (p[3] == DSPCOM_NEM_DATA || p[3] == DSPCOM_NEM_TAC_DATA)
      cleanSamples[readU32(p.data(), 8)] = Bytes(p.begin(), p.end());
  }
  std::size_t matched = 0;
  for (const std::size_t at : test::scanRecording(damaged.bytes).offsets) {
    const auto p = packetAt(damaged.bytes, at);
    if (p[3] != DSPCOM_NEM_DATA && p[3] != DSPCOM_NEM_TAC_DATA) continue;
    const auto it = cleanSamples.find(readU32(p.data(), 8));
    ASSERT_NE(it, cleanSamples.end());
    // The whole packet is compared, header and checksum included, not just the readings.
    EXPECT_EQ(it->second, Bytes(p.begin(), p.end()));
    ++matched;
  }
  // Each sample of the undamaged recording is either found again or counted as lost, so none
  // disappears unnoticed.
  EXPECT_EQ(matched + damaged.summary.lostSamples, cleanSamples.size());
}

// --- Readings -------------------------------------------------------------------------------

struct DecodedSample {
  std::uint32_t slot = 0;  // sample number in the survey, from the aux field
  bool totals = false;
  std::vector<Reading> readings;
  // Filled from packets with the totals layout; a plain sample leaves both values at 0, so look at
  // the totals flag before using them.
  float conductivity = 0.0f;
  float susceptibility = 0.0f;
};

std::vector<DecodedSample> decodeSamples(const Bytes& bytes) {
  std::vector<DecodedSample> out;
  for (const std::size_t at : test::scanRecording(bytes).offsets) {
    const auto p = packetAt(bytes, at);
    if (p[3] != DSPCOM_NEM_DATA && p[3] != DSPCOM_NEM_TAC_DATA) continue;
    DecodedSample s;
    s.totals = p[3] == DSPCOM_NEM_TAC_DATA;
    // The slot comes from the packet and not from a running count, so it stays right when earlier
    // samples were lost.
    s.slot = readU32(p.data(), 12);
    const std::size_t first = s.totals ? 32 : 24;
    // Each reading takes 8 bytes, in-phase first; the bound admits whole pairs only.
    for (std::size_t i = first; i + 8 <= p.size(); i += 8)
      s.readings.push_back({readF32(p.data(), i), readF32(p.data(), i + 4)});
    if (s.totals) {
      s.conductivity = readF32(p.data(), 16);
      s.susceptibility = readF32(p.data(), 20);
    }
    out.push_back(s);
  }
  return out;
}

// Where a sample was taken: lines run east from x = 0 and back, one after the other southwards.
std::array<double, 2> samplePosition(const SimulationOptions& o, std::uint32_t slot) {
  const std::uint32_t line = slot / o.samplesPerLine, k = slot % o.samplesPerLine;
  const double along = static_cast<double>(k) * kSimSampleSpacing;
  const double length = static_cast<double>(o.samplesPerLine - 1) * kSimSampleSpacing;
  return {line % 2 == 0 ? along : length - along, -kSimLineSpacing * static_cast<double>(line)};
}

nlinv::Earth layered(std::initializer_list<double> values) {  // rho1, t1, rho2, ...
  nlinv::Earth e;
  std::size_t i = 0;
  // Even positions are resistivities and odd ones thicknesses: {50, 3, 500} gives a first layer of
  // 50 with thickness 3 over a base of 500.
  for (const double v : values) {
    (i % 2 == 0 ? e.resistivity : e.thickness)[i / 2] = v;
    ++i;
  }
  // The list must have an odd number of values, as the lowest layer has no thickness. Three values
  // give 3 / 2 + 1 = 2 layers, five give 3.
  e.layers = static_cast<int>(i / 2 + 1);
  return e;
}

// Gives the expected readings for one ground, in ppm and in the order of simulatedFrequencies,
// which is the order the samples are compared in. The result is sized beforehand because the model
// writes into the storage it is given.
std::vector<nlinv::Response> forward(const nlinv::Geometry& coil, const nlinv::Earth& earth,
                                     std::uint32_t frequencies) {
  const std::vector<double> hz = simulatedFrequencies(frequencies);
  std::vector<nlinv::Response> out(hz.size());
  nlinv::ForwardModel model(coil);
  EXPECT_TRUE(model.responses(earth, hz, out));
  return out;
}

struct GroundCase {
  const char* name;
  nlinv::Geometry coil;
  Ground ground;
};

// GoogleTest finds this by the argument's type and prints the name in place of the object's bytes.
void PrintTo(const GroundCase& c, std::ostream* os) { *os << c.name; }

class SimulatorGround : public testing::TestWithParam<GroundCase> {};

// Every reading, inside the bodies and away from them, is the forward model of the ground at
// the sample's position; the instrument's conductivity is the low-induction average.
TEST_P(SimulatorGround, NoiseFreeReadingsAreTheForwardModelOfTheGround) {
  const GroundCase& c = GetParam();
  // Noise and damage are off, so each reading can be compared with the model directly and no
  // sample is missing.
  const SimulationOptions o{.seed = 21,
                            .lines = 4,
                            .samplesPerLine = 90,
                            .frequencies = 4,
                            .damage = false,
                            .coil = c.coil,
                            .ground = c.ground,
                            .noisePercent = 0.0,
                            .noisePpm = 0.0};
  ASSERT_EQ(checkOptions(o), "");
  const Simulation sim = simulateRecording(o);
  const std::vector<DecodedSample> samples = decodeSamples(sim.bytes);
  ASSERT_EQ(samples.size(), sim.summary.samples);
  std::size_t inside = 0;
  for (const DecodedSample& s : samples) {
    const auto [x, y] = samplePosition(o, s.slot);
    // The ground is worked out again from the position alone, which also ties the slot in the
    // packet to the right place in the survey.
    const nlinv::Earth earth = groundAt(o.ground, x, y);
    const std::vector<nlinv::Response> expected = forward(o.coil, earth, o.frequencies);
    ASSERT_EQ(s.readings.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      // The model computes in double and the packet holds floats, so the expected value is
      // narrowed first; ASSERT_FLOAT_EQ then allows 4 units in the last place.
      ASSERT_FLOAT_EQ(s.readings[k].inPhase, static_cast<float>(expected[k].inPhase))
          << "slot " << s.slot << " f " << k;
      ASSERT_FLOAT_EQ(s.readings[k].quadrature, static_cast<float>(expected[k].quadrature)) << "slot " << s.slot;
    }
    // The layout is left at its default, and the conductivity exists just in samples with totals.
    if (s.totals) {
      ASSERT_FLOAT_EQ(s.conductivity, static_cast<float>(apparentConductivity(earth, o.coil)));
    }
    const nlinv::Earth& b = o.ground.background;
    // A sample counts as inside a body when the ground there differs from the background in
    // resistivity or permeability, the two properties a body changes.
    if (earth.resistivity != b.resistivity || earth.permeability != b.permeability) ++inside;
  }
  // The background is evaluated once, each sample inside a body once more.
  EXPECT_EQ(sim.summary.groundModels, 1 + inside);
  // A ground with bodies must have at least one sample inside them, or the case would test the
  // background alone; a ground without bodies must have none.
  EXPECT_EQ(inside > 0, !o.ground.bodies.empty());
}

// The cases cover the default coil and ground, the vertical coil arrangement over two layers with
// the default bodies, and a uniform ground where one model evaluation has to serve all samples.
INSTANTIATE_TEST_SUITE_P(Grounds, SimulatorGround,
                         testing::Values(GroundCase{"DefaultDemo", {}, {}},
                                         GroundCase{"VerticalCoilsTwoLayers",
                                                    {nlinv::Coil::VerticalCoplanar, 2.5, 0.4},
                                                    {layered({50.0, 3.0, 500.0}), defaultBodies()}},
                                         GroundCase{"HalfSpaceNoBodies",
                                                    {nlinv::Coil::HorizontalCoplanar, 1.66, 1.0},
                                                    {layered({40.0}), {}}}),
                         [](const testing::TestParamInfo<GroundCase>& param) { return std::string(param.param.name); });

// The demo's bodies: the strongest quadrature is over the centre of the lens, the most negative
// in-phase over the centre of the magnetic zone, and there the readings are those of the
// background with the body's value in the top layer; the instrument's totals follow.
TEST(Simulator, BodiesShowWhereTheyWerePut) {
  const SimulationOptions o{
      .seed = 2, .layout = SampleLayout::Totals, .damage = false, .noisePercent = 0.0, .noisePpm = 0.0};
  const std::vector<DecodedSample> samples = decodeSamples(simulateRecording(o).bytes);
  // Without damage every slot is present, which makes samples[0] the one at the start of the first
  // line.
  ASSERT_EQ(samples.size(), std::size_t{o.lines} * o.samplesPerLine);
  const std::vector<GroundBody> bodies = defaultBodies();
  ASSERT_EQ(bodies.size(), 2u);
  const GroundBody& lens = bodies[0];
  const GroundBody& magnetic = bodies[1];
  // The two bodies act through different properties: the first must set a resistivity, the second
  // a permeability above 1.
  ASSERT_GT(lens.resistivity, 0.0);
  ASSERT_GT(magnetic.permeability, 1.0);

  // The lens is looked for at the last frequency and the magnetic zone at the first. Induction
  // adds to the in-phase with rising frequency and would hide the negative magnetic part.
  const auto highest = o.frequencies - 1;
  // These point into samples, which must not change its size while they are in use.
  const DecodedSample* mostConductive = &samples[0];
  const DecodedSample* mostMagnetic = &samples[0];
  for (const DecodedSample& s : samples) {
    if (s.readings[highest].quadrature > mostConductive->readings[highest].quadrature) mostConductive = &s;
    if (s.readings[0].inPhase < mostMagnetic->readings[0].inPhase) mostMagnetic = &s;
  }
  const auto near = [&](const DecodedSample& s, const GroundBody& b) {
    const auto [x, y] = samplePosition(o, s.slot);
    // The tolerance is far below the sample spacing, so the extreme has to fall on the very sample
    // that sits at the body's centre.
    return std::hypot(x - b.x, y - b.y) < 1e-9;
  };
  EXPECT_TRUE(near(*mostConductive, lens)) << mostConductive->slot;
  EXPECT_TRUE(near(*mostMagnetic, magnetic)) << mostMagnetic->slot;

  const nlinv::Earth background = defaultBackground();
  nlinv::Earth lensCentre = background;
  // At the centre the body's value is expected in full and in the top layer only; the layers below
  // keep the background's.
  lensCentre.resistivity[0] = lens.resistivity;
  nlinv::Earth magneticCentre = background;
  magneticCentre.permeability[0] = magnetic.permeability;
  const DecodedSample& first = samples[0];  // (0, 0): clear of both bodies
  const struct {
    const DecodedSample* sample;
    nlinv::Earth earth;
  } cases[] = {{mostConductive, lensCentre}, {mostMagnetic, magneticCentre}, {&first, background}};
  for (const auto& c : cases) {
    const std::vector<nlinv::Response> expected = forward(o.coil, c.earth, o.frequencies);
    for (std::size_t k = 0; k < expected.size(); ++k) {
      // The in-phase can be close to zero, where a purely relative tolerance would vanish, so 1e-6
      // is added. The quadrature is compared by its relative error alone.
      EXPECT_NEAR(c.sample->readings[k].inPhase, expected[k].inPhase, 1e-5 * std::abs(expected[k].inPhase) + 1e-6);
      EXPECT_NEAR(c.sample->readings[k].quadrature, expected[k].quadrature, 1e-5 * expected[k].quadrature);
    }
  }
  // Over the lens the conductive response is several times the background's, and the in-phase
  // rises with the induction number; over the magnetic zone the in-phase is negative.
  EXPECT_GT(mostConductive->readings[highest].quadrature, 3.0 * first.readings[highest].quadrature);
  EXPECT_GT(mostConductive->conductivity, 3.0 * first.conductivity);
  EXPECT_LT(mostMagnetic->readings[0].inPhase, -100.0f);
  // The instrument's susceptibility sees the magnetic top layer partly diluted by the layers
  // below; away from it the ground is not magnetic.
  const double chi = magnetic.permeability - 1.0;
  // The upper bound is the top layer's own susceptibility, permeability minus 1, which the reading
  // could reach only if the ground below were just as magnetic.
  EXPECT_GT(mostMagnetic->susceptibility, 0.5 * chi);
  EXPECT_LT(mostMagnetic->susceptibility, chi);
  EXPECT_NEAR(first.susceptibility, 0.0, 1e-9);
}

// The instrument's totals against physics: the conductivity is the limit of the forward
// model's quadrature at low induction (Q = omega mu0 sigma s^2 / 4 R(h/s) 1e6 for a half-space),
// and the susceptibility of a magnetic half-space is its own.
TEST(Simulator, InstrumentTotalsAreTheHalfSpaceValues) {
  // Both coil arrangements occur over layered ground, at several separations and heights, one of
  // them with the coils on the ground.
  const struct {
    nlinv::Geometry coil;
    nlinv::Earth earth;
  } cases[] = {
      {{nlinv::Coil::HorizontalCoplanar, 1.66, 1.0}, layered({40.0})},
      {{nlinv::Coil::HorizontalCoplanar, 1.66, 1.0}, defaultBackground()},
      {{nlinv::Coil::VerticalCoplanar, 1.66, 1.0}, defaultBackground()},
      {{nlinv::Coil::VerticalCoplanar, 3.0, 0.3}, layered({300.0, 0.8, 10.0, 2.0, 1000.0})},
      {{nlinv::Coil::HorizontalCoplanar, 1.0, 0.0}, layered({1000.0, 0.5, 5.0})},
  };
  for (const auto& c : cases) {
    const double sigma = apparentConductivity(c.earth, c.coil);
    const double f = 1e-3;  // induction numbers about 1e-5: the corrections are a few times that
    const std::array<double, 1> hz{f};
    std::array<nlinv::Response, 1> q{};
    nlinv::ForwardModel model(c.coil, 0.0);
    ASSERT_TRUE(model.responses(c.earth, hz, q));
    // The share is what remains of the response at height h compared with coils on the ground. For
    // a height of 1.0 and a separation of 1.66 the root is about 1.566, which gives 0.639 for
    // horizontal and 0.361 for vertical coplanar coils; at height 0 both are 1.
    const double hs = c.coil.height / c.coil.separation, root = std::sqrt(4.0 * hs * hs + 1.0);
    const double share = c.coil.coil == nlinv::Coil::HorizontalCoplanar ? 1.0 / root : root - 2.0 * hs;
    // This solves the half-space formula for the conductivity. The factor 1e6 takes the quadrature
    // back from ppm.
    const double lowInduction = q[0].quadrature / (1e6 * 2.0 * std::numbers::pi * f * nlinv::kMu0 * c.coil.separation *
                                                   c.coil.separation / 4.0 * share);
    EXPECT_NEAR(sigma, lowInduction, 1e-4 * lowInduction) << c.earth.layers << " layers";
  }
  // Over uniform ground the apparent conductivity is simply the reciprocal of the resistivity,
  // whatever average is formed over depth.
  EXPECT_DOUBLE_EQ(apparentConductivity(layered({40.0}), {}), 1.0 / 40.0);

  for (const nlinv::Coil coil : {nlinv::Coil::HorizontalCoplanar, nlinv::Coil::VerticalCoplanar}) {
    Ground ground{layered({25.0}), {}};
    // A permeability of 1.01 is a susceptibility of 0.01, the value expected below for both coil
    // arrangements; the conductivity must stay at 1 / 25 although the ground is magnetic.
    ground.background.permeability[0] = 1.01;
    const SimulationOptions o{.lines = 1,
                              .samplesPerLine = 3,
                              .layout = SampleLayout::Totals,
                              .damage = false,
                              .coil = {coil, 1.66, 1.0},
                              .ground = ground,
                              .noisePercent = 0.0,
                              .noisePpm = 0.0};
    for (const DecodedSample& s : decodeSamples(simulateRecording(o).bytes)) {
      EXPECT_NEAR(s.susceptibility, 0.01, 1e-6);
      EXPECT_FLOAT_EQ(s.conductivity, 1.0f / 25.0f);
    }
  }
}

// Noise: the same seed gives the same noise, another seed other noise; its size is the stated
// relative and absolute level, and it changes nothing but the readings and the totals.
TEST(Simulator, NoiseIsDeterministicAndOfTheStatedSize) {
  // Damage keeps its default here, so the comparison also covers that noise leaves the damage
  // where it was.
  const SimulationOptions quiet{.seed = 9,
                                .lines = 4,
                                .samplesPerLine = 150,
                                .layout = SampleLayout::Totals,
                                .noisePercent = 0.0,
                                .noisePpm = 0.0};
  const Simulation exact = simulateRecording(quiet);
  const std::vector<DecodedSample> truth = decodeSamples(exact.bytes);
  // Relative noise alone, absolute noise alone, and both together, so that each part is measured
  // by itself before their sum.
  const struct { double percent, ppm; } levels[] = {{1.0, 0.0}, {0.0, 0.5}, {0.3, 0.2}};
  for (const auto& level : levels) {
    SimulationOptions o = quiet;
    o.noisePercent = level.percent;
    o.noisePpm = level.ppm;
    const Simulation noisy = simulateRecording(o);
    EXPECT_EQ(simulateRecording(o).bytes, noisy.bytes);
    EXPECT_EQ(noisy.bytes.size(), exact.bytes.size());
    EXPECT_EQ(noisy.summary.packets, exact.summary.packets);
    // The seed changes only after both runs with the first seed have been compared.
    o.seed = 10;
    const std::vector<DecodedSample> otherSeed = decodeSamples(simulateRecording(o).bytes);

    const std::vector<DecodedSample> samples = decodeSamples(noisy.bytes);
    ASSERT_EQ(samples.size(), truth.size());
    double sum = 0.0, squares = 0.0;
    std::size_t n = 0, sameAsOtherSeed = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The same slots must survive in the same order; otherwise a reading would be measured
      // against the true value of another place.
      ASSERT_EQ(samples[i].slot, truth[i].slot);
      for (std::size_t k = 0; k < truth[i].readings.size(); ++k) {
        // Pointers to members let the same statistics take in both halves of a reading.
        for (const auto part : {&Reading::inPhase, &Reading::quadrature}) {
          const double v = truth[i].readings[k].*part;
          // The two noise parts are independent, so they add as squares. At 0.3 % and 0.2 ppm a
          // reading of 100 ppm has a spread of hypot(0.3, 0.2), about 0.36 ppm.
          const double spread = std::hypot(0.01 * level.percent * v, level.ppm);
          // Dividing by the expected spread puts small and large readings on one scale, where
          // noise of the right size has mean 0 and standard deviation 1.
          const double z = (samples[i].readings[k].*part - v) / spread;
          sum += z;
          squares += z * z;
          ++n;
          if (samples[i].readings[k].*part == otherSeed[i].readings[k].*part) ++sameAsOtherSeed;
        }
      }
    }
    const double mean = sum / static_cast<double>(n);
    // The variance is the mean of the squares minus the square of the mean.
    const double sd = std::sqrt(squares / static_cast<double>(n) - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.05) << level.percent << " % " << level.ppm << " ppm";
    EXPECT_NEAR(sd, 1.0, 0.05) << level.percent << " % " << level.ppm << " ppm";
    EXPECT_LT(sameAsOtherSeed, n / 100);
  }
}

TEST(Simulator, RejectsOptionsItCannotWrite) {
  // Puts a single body on the default background, so that a rejection is due to that body.
  const auto withBody = [](GroundBody body) { return Ground{defaultBackground(), {body}}; };
  // Each entry breaks one rule and leaves the rest at the defaults, so a check that stops working
  // cannot hide behind another. Ten lines from 250, for instance, would end at 259, which does not
  // fit the line byte.
  const SimulationOptions bad[] = {
      {.lines = 0},
      {.samplesPerLine = 0},
      {.frequencies = 0},
      {.frequencies = 26},
      {.lines = 10, .firstLine = 250},
      {.lines = 200, .samplesPerLine = 1000000},
      {.coil = {nlinv::Coil::HorizontalCoplanar, 0.0, 1.0}},
      {.coil = {nlinv::Coil::VerticalCoplanar, 1.66, -0.1}},
      {.coil = {static_cast<nlinv::Coil>(23), 1.66, 1.0}},
      {.ground = {layered({-5.0}), {}}},
      {.ground = {layered({100.0, 0.0, 10.0}), {}}},
      {.ground = withBody({.radius = 0.0, .resistivity = 5.0})},
      {.ground = withBody({.layer = 3, .resistivity = 5.0})},
      {.ground = withBody({.resistivity = -5.0})},
      {.ground = withBody({.permeability = 1e9})},
      {.noisePercent = -1.0},
      {.noisePpm = std::nan("")},
      {.gpsGaps = {{.start = 1.0, .seconds = -2.0}}},
      {.gpsGaps = {{.start = std::nan(""), .seconds = 2.0}}},
      {.gpsJumps = {{.at = 1.0, .east = INFINITY}}},
      {.originLatitude = -81.0},
      {.originLatitude = 85.0},
      {.originLongitude = 180.0},
  };
  // The text returned by checkOptions is the reason for a refusal, and an empty one means the
  // options are accepted; the wording is left open here.
  for (const SimulationOptions& o : bad) EXPECT_NE(checkOptions(o), "");
  EXPECT_EQ(checkOptions({.lines = 255, .firstLine = 1}), "");
  EXPECT_EQ(checkOptions({.coil = {nlinv::Coil::VerticalCoplanar, 4.0, 0.0}, .ground = {layered({1.0}), {}}}), "");
}

#ifdef PELTO_SIMULATE_EXE
// Runs pelto-simulate with the arguments of a text, split at its spaces; returns what it printed.
std::string runSimulate(std::string_view argText, int& status, bool discardErrors = false) {
  std::vector<std::string> args;
  for (std::size_t at = 0; at < argText.size();) {
    // When no space is left, find returns npos and min turns it into the end of the text, so the
    // last argument is taken as well.
    const std::size_t end = std::min(argText.find(' ', at), argText.size());
    // Leading or doubled spaces give empty pieces, which are dropped. An argument cannot contain a
    // space itself, and that includes the output path.
    if (end > at) args.emplace_back(argText.substr(at, end - at));
    at = end + 1;
  }
  const test::ProgramResult result = test::runProgram(PELTO_SIMULATE_EXE, args, discardErrors);
  status = result.status;
  return result.out;
}

TEST(SimulateCommand, SaysItsVersion) {
  int status = 0;
  // The version is written out here, line end included, so it has to be changed together with the
  // program's.
  EXPECT_EQ(runSimulate("--version", status), "pelto-simulate 1.30\n");
  EXPECT_EQ(status, 0);
}

TEST(SimulateCommand, WritesTheLibraryRecordingAndOneLine) {
  const std::string path = testing::TempDir() + "pelto_simulate_test.vnb";
  int status = 0;
  const std::string out = runSimulate(path +
                                          " --seed 11 --lines 3 --samples-per-line 40 --frequencies 4 --layout totals"
                                          " --gps plain",
                                      status);
  ASSERT_EQ(status, 0) << out;
  // Searching backwards from position 0 can match only at the start, which makes this a test for a
  // prefix.
  EXPECT_EQ(out.rfind("Wrote " + path + ": ", 0), 0u) << out;
  // The first line break must be the last character, so the program prints exactly one line.
  EXPECT_EQ(out.find('\n'), out.size() - 1);

  std::ifstream file(path, std::ios::binary);
  const Bytes written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const Simulation expected = simulateRecording({.seed = 11,
                                                 .lines = 3,
                                                 .samplesPerLine = 40,
                                                 .frequencies = 4,
                                                 .layout = SampleLayout::Totals,
                                                 .gps = GpsVariety::Plain});
  // The file must equal the library's result byte for byte, which shows that each option reached
  // its own field.
  EXPECT_EQ(written, expected.bytes);
  std::remove(path.c_str());

  // The varied receiver is the default.
  runSimulate(path + " --seed 11 --lines 2", status);
  ASSERT_EQ(status, 0);
  std::ifstream variedFile(path, std::ios::binary);
  const Bytes variedBytes{std::istreambuf_iterator<char>(variedFile), std::istreambuf_iterator<char>()};
  EXPECT_EQ(variedBytes, simulateRecording({.seed = 11, .lines = 2}).bytes);
  std::remove(path.c_str());

  // The coils, the ground and the noise.
  runSimulate(path +
                  " --seed 3 --lines 2 --samples-per-line 50 --coil vertical --coil-sep 2.5 --coil-height 0.4"
                  " --ground layers:50,3,500 --no-bodies --noise 1.5 --noise-ppm 0.3",
              status);
  ASSERT_EQ(status, 0);
  std::ifstream groundFile(path, std::ios::binary);
  const Bytes groundBytes{std::istreambuf_iterator<char>(groundFile), std::istreambuf_iterator<char>()};
  EXPECT_EQ(groundBytes, simulateRecording({.seed = 3,
                                            .lines = 2,
                                            .samplesPerLine = 50,
                                            .coil = {nlinv::Coil::VerticalCoplanar, 2.5, 0.4},
                                            .ground = {layered({50.0, 3.0, 500.0}), {}},
                                            .noisePercent = 1.5,
                                            .noisePpm = 0.3})
                             .bytes);
  // Without --no-bodies the default bodies stay in the chosen ground, and --no-noise sets both
  // noise levels to zero, as the expected options below show.
  runSimulate(path + " --lines 2 --ground half-space:70 --no-noise", status);
  ASSERT_EQ(status, 0);
  std::ifstream quietFile(path, std::ios::binary);
  const Bytes quietBytes{std::istreambuf_iterator<char>(quietFile), std::istreambuf_iterator<char>()};
  EXPECT_EQ(quietBytes,
            simulateRecording(
                {.lines = 2, .ground = {layered({70.0}), defaultBodies()}, .noisePercent = 0.0, .noisePpm = 0.0})
                .bytes);
  std::remove(path.c_str());

  // Calls that have to fail: no output path or two of them, an option without its value or
  // unknown, values out of range or not numbers, and ground texts that do not fit their form, such
  // as layers ending in a thickness or a half-space with two values.
  for (const char* args :
       {"", " x.vnb --frequencies 30", " x.vnb --lines", " x.vnb --bogus", " a.vnb b.vnb", " x.vnb --gps mixed",
        " x.vnb --coil diagonal", " x.vnb --coil-sep 0", " x.vnb --coil-height -1", " x.vnb --ground layers:10,2",
        " x.vnb --ground half-space:10,2", " x.vnb --ground half-space:-4", " x.vnb --ground sand", " x.vnb --noise -1",
        " x.vnb --noise-ppm x"}) {
    // These calls are meant to fail, so their error output is discarded to keep it out of the test
    // log.
    runSimulate(args, status, true);
    EXPECT_NE(status, 0) << args;
  }
}
#endif

}  // namespace
}  // namespace pelto::sim
