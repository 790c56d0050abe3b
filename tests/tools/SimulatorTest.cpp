// Simulator: deterministic output, a stream that a reader walks exactly as the summary says
// (packets, damaged stretches, samples per line, GGA sentences by talker and quality), and
// the command line.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decode/PacketFormat.h"
#include "recording/Nmea.h"
#include "recording/Simulator.h"
#include "tools/FrameCheck.h"

namespace pelto::sim {
namespace {

std::span<const std::uint8_t> packetAt(const Bytes& d, std::size_t at) { return {d.data() + at, d[at + 1]}; }

TEST(Simulator, SameSeedSameBytes) {
  const SimulationOptions options{.seed = 77, .lines = 3, .samplesPerLine = 60};
  const Simulation a = simulateRecording(options);
  const Simulation b = simulateRecording(options);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.summary.bytes, a.bytes.size());

  SimulationOptions other = options;
  other.seed = 78;
  EXPECT_NE(simulateRecording(other).bytes, a.bytes);
}

struct GgaCensus {
  std::size_t sentences = 0;
  std::size_t gn = 0;
  std::array<std::size_t, 3> qualities{};
  std::size_t empty = 0;     // quality 0 without a position
  std::size_t lastPlace = 0;  // quality 0 with a position
};

// Checks that text is a run of "$GPGGA" or "$GNGGA" sentences with good checksums and CR LF,
// qualities 0 to 2 and a position unless the quality is 0, and counts them.
GgaCensus ggaCensus(const std::string& text) {
  GgaCensus c;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line, '\n');) {
    ++c.sentences;
    EXPECT_GE(line.size(), 10u);
    if (line.size() < 10) continue;
    EXPECT_EQ(line.back(), '\r');
    const std::string head = line.substr(0, 7);
    EXPECT_TRUE(head == "$GPGGA," || head == "$GNGGA,") << line;
    if (head == "$GNGGA,") ++c.gn;
    const std::size_t star = line.size() - 4;
    EXPECT_EQ(line[star], '*');
    EXPECT_EQ(nmeaSentence(line.substr(1, star - 1)), line + "\n");
    std::vector<std::string> fields;
    std::istringstream in(line.substr(0, star));
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    EXPECT_GE(fields.size(), 9u) << line;
    if (fields.size() < 9) continue;
    EXPECT_EQ(fields[1].size(), 9u) << line;  // hhmmss.ss
    const bool hasPosition = !fields[2].empty() && !fields[3].empty() && !fields[4].empty() && !fields[5].empty();
    EXPECT_TRUE(hasPosition || (fields[2].empty() && fields[3].empty() && fields[4].empty() && fields[5].empty()))
        << line;
    EXPECT_TRUE(fields[6] == "0" || fields[6] == "1" || fields[6] == "2") << line;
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

TEST_P(SimulatorStream, ReaderSeesWhatTheSummarySays) {
  const SimulationOptions o = GetParam();
  ASSERT_EQ(checkOptions(o), "");
  const Simulation sim = simulateRecording(o);
  const SimulationSummary& s = sim.summary;
  const test::ScanResult scan = test::scanRecording(sim.bytes);

  EXPECT_EQ(scan.packets, s.packets);
  EXPECT_EQ(scan.stretches, s.damagedStretches);
  if (!o.damage) {
    EXPECT_EQ(scan.skippedBytes, 0u);
  } else if (o.lines * o.samplesPerLine >= 50) {
    EXPECT_GE(s.damagedStretches, 3u);
  }

  const auto code = [&](std::uint8_t c) { return scan.codes.contains(c) ? scan.codes.at(c) : 0u; };
  EXPECT_EQ(code(DSPCOM_VERSION_DATA), 1u);
  EXPECT_EQ(code(DSPCOM_FREQS_CODE), 1u);
  EXPECT_EQ(code(DSPCOM_LINE_CODE), o.lines);
  EXPECT_EQ(code(DSPCOM_FID_CODE), s.fiducials);
  EXPECT_EQ(code(DSPCOM_RT_DATA), s.gpsPackets);
  EXPECT_EQ(code(DSPCOM_NEM_DATA), s.plainSamples);
  EXPECT_EQ(code(DSPCOM_NEM_TAC_DATA), s.totalsSamples);
  EXPECT_EQ(s.samples, s.plainSamples + s.totalsSamples);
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
    onLines += scan.samplesPerLine[o.firstLine + j];
  }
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
    const std::size_t first = p[3] == DSPCOM_NEM_DATA ? 24 : 32;
    ASSERT_EQ(p[first - 1], o.frequencies);
    ASSERT_EQ(p.size(), first + 8 * o.frequencies);
    const std::uint32_t t = readU32(p.data(), 8);
    EXPECT_GT(t, lastTime);
    lastTime = t;
    for (std::size_t i = first; i < p.size(); i += 4) ASSERT_TRUE(std::isfinite(readF32(p.data(), i)));
  }

  // The GPS characters, joined across packets, are whole GGA sentences with good checksums.
  const GgaCensus census = ggaCensus(scan.gpsText);
  EXPECT_EQ(census.sentences, s.ggaSentences);
  EXPECT_EQ(census.gn, s.gnSentences);
  EXPECT_EQ(census.qualities, s.fixQualities);
  EXPECT_EQ(census.empty, s.emptyFixes);
  EXPECT_GE(s.ggaSentences, 2u);
  if (o.gps == GpsVariety::Plain) {
    EXPECT_EQ(s.gnSentences, 0u);
    EXPECT_EQ(s.fixQualities[0], 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, SimulatorStream,
    testing::Values(SimulationOptions{},
                    SimulationOptions{.seed = 5, .lines = 2, .samplesPerLine = 40, .frequencies = 1,
                                      .layout = SampleLayout::Plain},
                    SimulationOptions{.seed = 6, .lines = 9, .samplesPerLine = 30, .frequencies = 25,
                                      .layout = SampleLayout::Totals},
                    SimulationOptions{.seed = 7, .lines = 4, .samplesPerLine = 25, .firstLine = 198},
                    SimulationOptions{.seed = 8, .lines = 3, .samplesPerLine = 50, .damage = false},
                    SimulationOptions{.seed = 9, .lines = 1, .samplesPerLine = 1, .damage = true},
                    SimulationOptions{.seed = 10, .lines = 3, .samplesPerLine = 60, .gps = GpsVariety::Plain}));

TEST(Simulator, VariedReceiverUsesBothTalkersAndEveryQuality) {
  const Simulation varied = simulateRecording({.seed = 4, .lines = 4, .samplesPerLine = 200});
  const GgaCensus c = ggaCensus(test::scanRecording(varied.bytes).gpsText);
  EXPECT_GT(c.gn, 0u);
  EXPECT_GT(c.sentences - c.gn, 0u);
  for (const std::size_t n : c.qualities) EXPECT_GT(n, 0u);
  EXPECT_GE(c.empty, 3u);  // start-up and a dropout
  EXPECT_GT(c.lastPlace, 0u);
  // The receiver variety leaves the samples and the fix times as they are.
  const Simulation plain = simulateRecording({.seed = 4, .lines = 4, .samplesPerLine = 200, .gps = GpsVariety::Plain});
  EXPECT_EQ(plain.summary.samples, varied.summary.samples);
  EXPECT_EQ(plain.summary.ggaSentences, varied.summary.ggaSentences);
  EXPECT_EQ(plain.summary.fixQualities[0], 0u);
}

TEST(Simulator, DamagedStretchesStaySeparateForManySeeds) {
  // Small recordings crowd the stretches together; a merged or phantom stretch shows here.
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const Simulation sim = simulateRecording({.seed = seed, .lines = 2, .samplesPerLine = 40, .frequencies = 2});
    const test::ScanResult scan = test::scanRecording(sim.bytes);
    ASSERT_EQ(scan.stretches, sim.summary.damagedStretches) << "seed " << seed;
    ASSERT_EQ(scan.packets, sim.summary.packets) << "seed " << seed;
  }
}

TEST(Simulator, DamageDoesNotChangeTheSurvivingSamples) {
  SimulationOptions o{.seed = 3, .lines = 4, .samplesPerLine = 80};
  const Simulation damaged = simulateRecording(o);
  o.damage = false;
  const Simulation clean = simulateRecording(o);
  ASSERT_GT(damaged.summary.lostSamples, 0u);

  std::map<std::uint32_t, Bytes> cleanSamples;
  for (const std::size_t at : test::scanRecording(clean.bytes).offsets) {
    const auto p = packetAt(clean.bytes, at);
    if (p[3] == DSPCOM_NEM_DATA || p[3] == DSPCOM_NEM_TAC_DATA) cleanSamples[readU32(p.data(), 8)] = Bytes(p.begin(), p.end());
  }
  std::size_t matched = 0;
  for (const std::size_t at : test::scanRecording(damaged.bytes).offsets) {
    const auto p = packetAt(damaged.bytes, at);
    if (p[3] != DSPCOM_NEM_DATA && p[3] != DSPCOM_NEM_TAC_DATA) continue;
    const auto it = cleanSamples.find(readU32(p.data(), 8));
    ASSERT_NE(it, cleanSamples.end());
    EXPECT_EQ(it->second, Bytes(p.begin(), p.end()));
    ++matched;
  }
  EXPECT_EQ(matched + damaged.summary.lostSamples, cleanSamples.size());
}

TEST(Simulator, RejectsOptionsItCannotWrite) {
  const SimulationOptions bad[] = {
      {.lines = 0},
      {.samplesPerLine = 0},
      {.frequencies = 0},
      {.frequencies = 26},
      {.lines = 10, .firstLine = 250},
      {.lines = 200, .samplesPerLine = 1000000},
  };
  for (const SimulationOptions& o : bad) EXPECT_NE(checkOptions(o), "");
  EXPECT_EQ(checkOptions({.lines = 255, .firstLine = 1}), "");
}

#ifdef PELTO_SIMULATE_EXE
std::string runCommand(const std::string& command, int& status) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  status = pclose(pipe.release());
  return out;
}

TEST(SimulateCommand, WritesTheLibraryRecordingAndOneLine) {
  const std::string path = testing::TempDir() + "pelto_simulate_test.vnb";
  int status = 0;
  const std::string out = runCommand(std::string(PELTO_SIMULATE_EXE) + " " + path +
                                         " --seed 11 --lines 3 --samples-per-line 40 --frequencies 4 --layout totals"
                                         " --gps plain",
                                     status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("Wrote " + path + ": ", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1);

  std::ifstream file(path, std::ios::binary);
  const Bytes written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const Simulation expected = simulateRecording({.seed = 11, .lines = 3, .samplesPerLine = 40, .frequencies = 4,
                                                 .layout = SampleLayout::Totals, .gps = GpsVariety::Plain});
  EXPECT_EQ(written, expected.bytes);
  std::remove(path.c_str());

  // The varied receiver is the default.
  runCommand(std::string(PELTO_SIMULATE_EXE) + " " + path + " --seed 11 --lines 2", status);
  ASSERT_EQ(status, 0);
  std::ifstream variedFile(path, std::ios::binary);
  const Bytes variedBytes{std::istreambuf_iterator<char>(variedFile), std::istreambuf_iterator<char>()};
  EXPECT_EQ(variedBytes, simulateRecording({.seed = 11, .lines = 2}).bytes);
  std::remove(path.c_str());

  for (const char* args : {"", " x.vnb --frequencies 30", " x.vnb --lines", " x.vnb --bogus", " a.vnb b.vnb",
                           " x.vnb --gps mixed"}) {
    runCommand(std::string(PELTO_SIMULATE_EXE) + args + " 2>/dev/null", status);
    EXPECT_NE(status, 0) << args;
  }
}
#endif

}  // namespace
}  // namespace pelto::sim
