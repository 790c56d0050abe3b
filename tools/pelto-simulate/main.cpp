// pelto-simulate: writes a synthetic survey recording for demos, tests and benchmarks.
//
//   pelto-simulate OUT [--seed N] [--lines N] [--samples-per-line N] [--frequencies N]
//                      [--first-line N] [--layout plain|totals|mixed] [--damage|--no-damage]
//                      [--gps plain|varied] [--coil horizontal|vertical] [--coil-sep M]
//                      [--coil-height M] [--ground half-space:RHO|layers:RHO1,T1,RHO2[,T2,RHO3...]]
//                      [--no-bodies] [--noise PERCENT] [--noise-ppm PPM] [--no-noise]
//
// The readings are the forward model of the described ground (the demo's three layers with a
// conductive lens and a magnetic zone unless told otherwise) plus noise; the coil options
// should match the exporter's coil settings.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/Console.h"
#include "nlinversion/ForwardModel.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"

namespace {

// Builds a set of simulation options from the command line, has the simulator produce the whole
// recording in memory, writes it to one file and prints a summary of what it holds. Arguments are
// applied from left to right onto the defaults, so a later option overrides an earlier one. The
// parse helpers report bad text by returning false, and main turns that into one message naming
// the option. Only after the last argument are the options checked as a set. The exit status is 0
// for success, help and version, 1 when the file cannot be written and 2 for a usage error.
constexpr std::string_view kUsage =
    "usage: pelto-simulate OUT [--seed N] [--lines N] [--samples-per-line N] [--frequencies N]\n"
    "                          [--first-line N] [--layout plain|totals|mixed] [--damage|--no-damage]\n"
    "                          [--gps plain|varied] [--coil horizontal|vertical] [--coil-sep M]\n"
    "                          [--coil-height M] [--ground half-space:RHO|layers:RHO1,T1,RHO2[,T2,RHO3...]]\n"
    "                          [--no-bodies] [--noise PERCENT] [--noise-ppm PPM] [--no-noise]\n"
    "       pelto-simulate --help | --version\n";

// Accepts the text only if all of it is one number: "12x" stops at the x and fails, as do leading
// blanks and a plus sign. A value too large for T fails as well, and an unsigned T rejects "-1".
// Since T comes from the option's field, the field's type sets the accepted range.
template <typename T>
bool parseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// The match is exact and case-sensitive, and out keeps its old value when false is returned.
bool parseLayout(std::string_view text, pelto::sim::SampleLayout& out) {
  using pelto::sim::SampleLayout;
  if (text == "plain")
    out = SampleLayout::Plain;
  else if (text == "totals")
    out = SampleLayout::Totals;
  else if (text == "mixed")
    out = SampleLayout::Mixed;
  else
    return false;
  return true;
}

bool parseGps(std::string_view text, pelto::sim::GpsVariety& out) {
  using pelto::sim::GpsVariety;
  if (text == "plain")
    out = GpsVariety::Plain;
  else if (text == "varied")
    out = GpsVariety::Varied;
  else
    return false;
  return true;
}

bool parseCoil(std::string_view text, nlinv::Coil& out) {
  if (text == "horizontal")
    out = nlinv::Coil::HorizontalCoplanar;
  else if (text == "vertical")
    out = nlinv::Coil::VerticalCoplanar;
  else
    return false;
  return true;
}

// "half-space:RHO" or "layers:RHO1,T1,RHO2,...,RHOn": resistivities in ohm m and the
// thicknesses between them in m, top layer first. The layers are not magnetic.
bool parseGround(std::string_view text, nlinv::Earth& out) {
  std::vector<double> values;
  if (text.starts_with("half-space:")) {
    // 11 is the length of "half-space:"; the 7 below is that of "layers:". Change them together
    // with the prefixes.
    text.remove_prefix(11);
    // Without this test "half-space:100,5,20" would go through the shared loop and come out as two
    // layers.
    if (text.find(',') != std::string_view::npos) return false;
  } else if (text.starts_with("layers:")) {
    text.remove_prefix(7);
  } else {
    return false;
  }
  while (true) {
    const std::size_t comma = text.find(',');
    double v = 0.0;
    // When no comma is left, substr(0, npos) yields the rest of the text, which is the last value.
    // An empty piece fails here, so "100,,20" and "100," are both rejected.
    if (!parseNumber(text.substr(0, comma), v)) return false;
    values.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // n layers take n resistivities and n - 1 thicknesses, so the count must be odd. The upper bound
  // also keeps the indices below kMaxLayers in the assignment loop.
  if (values.size() % 2 == 0 || values.size() > 2 * nlinv::kMaxLayers - 1) return false;
  nlinv::Earth e;
  e.layers = static_cast<int>(values.size() / 2 + 1);
  // Even positions are resistivities and odd ones thicknesses: "100,5,20" gives resistivity[0] =
  // 100, thickness[0] = 5 and resistivity[1] = 20, with 3 / 2 + 1 = 2 layers.
  for (std::size_t i = 0; i < values.size(); ++i) (i % 2 == 0 ? e.resistivity : e.thickness)[i / 2] = values[i];
  // out is replaced before the usability check, so it has changed even when the result is false;
  // main exits in that case.
  out = e;
  return nlinv::isUsable(e);
}

int fail(std::string_view message) {
  std::cerr << "pelto-simulate: " << message << '\n' << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pelto::sim::SimulationOptions options;
  std::string out;

  // A named object lives until main returns; an unnamed temporary would be destroyed before
  // anything is printed.
  const pelto::io::ConsoleOutput consoleOutput;
  const std::vector<std::string> args = pelto::io::commandLineArguments(argc, argv);
  // Starts at 0 because the list is expected to hold no program name; a name in it would be taken
  // as the output file.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool hasValue = i + 1 < args.size();
    // Only a look ahead: the value is consumed by the ++i at the end of the loop body. Options
    // without a value use continue to skip that step, or the argument after them would be lost.
    const std::string_view value = hasValue ? std::string_view(args[i + 1]) : std::string_view();
    bool ok = true;
    if (arg == "--damage") {
      options.damage = true;
      continue;
    }
    if (arg == "--no-damage") {
      options.damage = false;
      continue;
    }
    if (arg == "--no-bodies") {
      // Removes the bodies only. The background layers stay, and --ground in turn replaces the
      // background without touching the bodies.
      options.ground.bodies.clear();
      continue;
    }
    if (arg == "--no-noise") {
      // Both noise terms have to be zeroed, since each has its own option. A later --noise or
      // --noise-ppm turns that term on again.
      options.noisePercent = 0.0;
      options.noisePpm = 0.0;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "pelto-simulate " << PELTO_VERSION << "\n";
      return 0;
    }
    if (arg == "--seed")
      ok = hasValue && parseNumber(value, options.seed);
    else if (arg == "--lines")
      ok = hasValue && parseNumber(value, options.lines);
    else if (arg == "--samples-per-line")
      ok = hasValue && parseNumber(value, options.samplesPerLine);
    else if (arg == "--frequencies")
      ok = hasValue && parseNumber(value, options.frequencies);
    else if (arg == "--first-line")
      ok = hasValue && parseNumber(value, options.firstLine);
    else if (arg == "--layout")
      ok = hasValue && parseLayout(value, options.layout);
    else if (arg == "--gps")
      ok = hasValue && parseGps(value, options.gps);
    else if (arg == "--coil")
      ok = hasValue && parseCoil(value, options.coil.coil);
    else if (arg == "--coil-sep")
      ok = hasValue && parseNumber(value, options.coil.separation);
    else if (arg == "--coil-height")
      ok = hasValue && parseNumber(value, options.coil.height);
    else if (arg == "--ground")
      ok = hasValue && parseGround(value, options.ground.background);
    else if (arg == "--noise")
      ok = hasValue && parseNumber(value, options.noisePercent);
    else if (arg == "--noise-ppm")
      ok = hasValue && parseNumber(value, options.noisePpm);
    else if (arg.starts_with("--"))
      return fail("unknown option " + std::string(arg));
    else if (out.empty()) {
      // Whatever does not start with "--" and is not -h lands here, so a name with a single dash
      // is taken as the output file.
      out = arg;
      continue;
    } else {
      return fail("only one output file may be given");
    }
    if (!ok) return fail("bad or missing value for " + std::string(arg));
    ++i;
  }
  if (out.empty()) return fail("no output file given");
  // Runs after the loop so that the order of options does not matter; an empty string means no
  // problem was found.
  if (const std::string problem = pelto::sim::checkOptions(options); !problem.empty()) return fail(problem);

  const pelto::sim::Simulation sim = pelto::sim::simulateRecording(options);
  if (!pelto::sim::saveBytes(out, sim.bytes)) {
    std::cerr << "pelto-simulate: cannot write " << out << '\n';
    return 1;
  }
  const auto& s = sim.summary;
  std::cout << "Wrote " << out << ": " << s.bytes << " bytes, " << s.lines << " lines, " << s.samples << " samples ("
            << s.plainSamples << " plain, " << s.totalsSamples << " with totals), " << s.frequencies << " frequencies, "
            << s.gpsPackets << " GPS packets, " << s.ggaSentences << " GGA sentences (" << s.gnSentences
            << " GN; quality 0/1/2: " << s.fixQualities[0] << "/" << s.fixQualities[1] << "/" << s.fixQualities[2]
            << "), " << s.damagedStretches << " damaged stretches\n";
  return 0;
}
