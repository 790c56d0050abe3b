#include "pelto-export/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "io/FileSystem.h"
#include "outputs/OutputTable.h"
#include "pelto-export/GeoPackageOutput.h"
#include "pelto-export/ReportOutput.h"
#include "run/ExportRun.h"
#include "text/NumberText.h"
#include "ui/NumberParse.h"
#include "ui/DriftSettings.h"
#include "ui/PositionSettings.h"
#include "ui/SettingsForm.h"
#include "ui/SettingsStore.h"

namespace pelto::cli {

namespace {

// More threads than any machine this runs on has; a guard against a mistyped count.
constexpr unsigned kMaxJobs = 1024;

using ui::Field;

struct Choice {
  std::string_view text;
  int value;
};

// Flags that take a value, with the choices a choice flag allows (empty: free text).
struct ValueFlag {
  std::string_view name;
  std::vector<Choice> choices;
};

const std::vector<ValueFlag>& valueFlags() {
  static const std::vector<ValueFlag> flags{
      {"--survey", {{"gps-locked", kGpsLocked}, {"gps-all", kGpsExportAll}, {"dead-reckoning", kDeadReckoning}}},
      {"--info-line", {{"hash", kInfoHash}, {"semicolon", kInfoSemicolon}, {"none", kInfoNone}}},
      {"--lines", {{"horizontal", 1}, {"vertical", 0}}},
      {"--walk", {{"bidirectional", 1}, {"unidirectional", 0}}},
      {"--start-corner", {{"nw", 0}, {"ne", 1}, {"sw", 2}, {"se", 3}}},
      {"--coil", {{"horizontal", 1}, {"vertical", 0}}},
      {"--start", {{"independent", 1}, {"previous", 0}}},
      {"--conductivity-method",
       {{"instrument", static_cast<int>(TacMethod::Instrument)},
        {"half-space", static_cast<int>(TacMethod::HalfSpace)}}},
      {"--geology-filter", {}},
      {"--line-length", {}},
      {"--line-spacing", {}},
      {"--x-start", {}},
      {"--y-start", {}},
      {"--coil-sep", {}},
      {"--coil-height", {}},
      {"--layers", {}},
      {"--init-resist", {}},
      {"--init-thick", {}},
      {"--weight-resist", {}},
      {"--weight-thick", {}},
      {"--jobs", {}},
      {"--antenna-offset", {}},
      {"--gps-latency", {}},
      {"--drift", {}},
      {"--out-dir", {}},
      {"--grid-channels", {}},
      {"--grid-blank", {}},
      {"--noise", {}},
      {"--lateral-weight", {}},
  };
  return flags;
}

// The switches beside the outputs' flags, which the outputs table gives.
const std::vector<std::string_view>& switchFlags() {
  static const std::vector<std::string_view> flags{
      "--latlong",     "--conductivity", "--no-conductivity", "--inversion",      "--no-inversion", "--magnetic",
      "--no-magnetic", "--exclude-em",   "--no-star",         "--saved-settings", "--quiet",        "--summary",
      "--help",        "--version",      "--lateral",         "--no-lateral",     "--level-lines",
  };
  return flags;
}

const std::map<std::string_view, Field>& textFields() {
  static const std::map<std::string_view, Field> fields{
      {"--line-length", Field::LineLength},
      {"--line-spacing", Field::LineSpacing},
      {"--x-start", Field::XStart},
      {"--y-start", Field::YStart},
      {"--coil-sep", Field::CoilSep},
      {"--coil-height", Field::CoilHeight},
      {"--init-resist", Field::InitResist},
      {"--init-thick", Field::InitThick},
      {"--weight-resist", Field::WeighResist},
      {"--weight-thick", Field::WeighThick},
  };
  return fields;
}

// The switch "--magnetic auto" stands for among the others; not one a user can type.
constexpr std::string_view kMagneticAutoSwitch = "--magnetic-auto";

struct Parsed {
  std::map<std::string_view, std::string> values;  // the last value given wins
  std::map<std::string_view, int> choices;
  std::vector<std::string_view> switches;  // in the order given
  std::vector<std::string> recordings;
  bool has(std::string_view flag) const { return std::find(switches.begin(), switches.end(), flag) != switches.end(); }
};

std::optional<std::string> parseArgs(const std::vector<std::string>& args, const outputs::OutputTable& table,
                                     Parsed& parsed) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.recordings.insert(parsed.recordings.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.recordings.push_back(arg);
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string> inlineValue;
    if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
      name = std::string_view(arg).substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    // --magnetic is a switch, and with "auto" after it the choice of where the readings show it.
    if (name == "--magnetic" && (inlineValue ? *inlineValue == "auto" : i + 1 < args.size() && args[i + 1] == "auto")) {
      if (!inlineValue) ++i;
      parsed.switches.push_back(kMagneticAutoSwitch);  // in its place among --magnetic and --no-magnetic
      continue;
    }
    const auto sw = std::find(switchFlags().begin(), switchFlags().end(), name);
    const outputs::OutputRow* output = outputs::rowOfFlag(table, name);
    if (output != nullptr && !output->valueName.empty() && name == output->flag) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) return "option " + std::string(name) + " needs a value";
        inlineValue = args[++i];
      }
      parsed.values[output->flag] = *inlineValue;
      parsed.switches.push_back(output->flag);
      continue;
    }
    if (sw != switchFlags().end() || output != nullptr) {
      if (inlineValue) return "option " + std::string(name) + " takes no value";
      parsed.switches.push_back(output == nullptr ? *sw : name == output->flag ? output->flag : output->offFlag);
      continue;
    }
    const auto vf =
        std::find_if(valueFlags().begin(), valueFlags().end(), [&](const ValueFlag& f) { return f.name == name; });
    if (vf == valueFlags().end()) return "unknown option " + std::string(name);
    if (!inlineValue) {
      if (i + 1 >= args.size()) return "option " + std::string(name) + " needs a value";
      inlineValue = args[++i];
    }
    if (vf->choices.empty()) {
      parsed.values[vf->name] = *inlineValue;
      continue;
    }
    const auto choice =
        std::find_if(vf->choices.begin(), vf->choices.end(), [&](const Choice& c) { return c.text == *inlineValue; });
    if (choice == vf->choices.end()) {
      std::string allowed;
      for (const Choice& c : vf->choices) allowed += (allowed.empty() ? "" : "|") + std::string(c.text);
      return "option " + std::string(name) + " takes " + allowed + ", not '" + *inlineValue + "'";
    }
    parsed.choices[vf->name] = choice->value;
  }
  return std::nullopt;
}

// A length in metres of the command line, above 0: a point, no grouping.
std::optional<double> metresOf(const std::string& text) {
  const std::optional<double> value = ui::parseDecimal(text, ui::NumberLocale::script());
  if (!value || !(*value > 0.0) || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The grids asked for by --grid, --grid-channels and --grid-blank; a refusal's text when they
// do not go together.
std::optional<std::string> gridRequest(const Parsed& p, gis::GridRequest& request, std::string& channels) {
  const auto cell = p.values.find("--grid");
  for (const char* flag : {"--grid-channels", "--grid-blank"})
    if (cell == p.values.end() && p.values.contains(flag)) return std::string(flag) + " needs --grid";
  if (cell == p.values.end()) return std::nullopt;
  const std::optional<double> side = metresOf(cell->second);
  if (!side)
    return "option --grid takes a cell side in metres above 0, with a point and no grouping, not '" + cell->second +
           "'";
  request.cellMetres = *side;
  if (const auto blank = p.values.find("--grid-blank"); blank != p.values.end()) {
    const std::optional<double> metres = metresOf(blank->second);
    if (!metres)
      return "option --grid-blank takes a distance in metres above 0, with a point and no grouping, not '" +
             blank->second + "'";
    request.blankMetres = *metres;
  }
  if (const auto list = p.values.find("--grid-channels"); list != p.values.end()) {
    channels = list->second;
    if (channels.empty() || channels.front() == ',' || channels.back() == ',' ||
        channels.find(",,") != std::string::npos)
      return "option --grid-channels takes the channels' names parted by commas, not '" + channels + "'";
  }
  return std::nullopt;
}

// Where each field's text came from when it was not built in: the flag and its value, or the
// stored value with its name and where it is stored. A refusal names it, so the user knows
// what to change.
using Origins = std::map<Field, std::string>;

// Applies the flags in a fixed order, so that the result does not depend on the order
// given: choices and switches, the grid and coil texts, the layer count (which rebuilds
// the lists), the lists, and last the column suppression, which needs its columns on.
std::optional<std::string> applyFlags(const Parsed& p, const outputs::OutputTable& table, ui::SettingsForm& form,
                                      Origins& origins) {
  if (auto it = p.choices.find("--survey"); it != p.choices.end()) form.selectSurveyType(it->second);
  // The window offers no latitude/longitude for dead reckoning: there is none to write.
  if (p.has("--latlong") && !form.latLongEnabled())
    return std::string("--latlong cannot be used with --survey dead-reckoning");
  for (std::string_view sw : p.switches) {
    if (sw == "--latlong")
      form.setOutputLatLong(true);
    else if (sw == "--conductivity")
      form.setOutputConductivity(true);
    else if (sw == "--no-conductivity")
      form.setOutputConductivity(false);
    else if (sw == "--inversion")
      form.setOutputInversion(true);
    else if (sw == "--no-inversion")
      form.setOutputInversion(false);
    else if (sw == "--magnetic")
      form.setFitSusceptibility(true);
    else if (sw == "--no-magnetic")
      form.setFitSusceptibility(false);
    else if (sw == kMagneticAutoSwitch)
      form.setMagnetic(kMagneticAuto);
    else if (sw == "--lateral")
      form.setLateral(true);
    else if (sw == "--no-lateral")
      form.setLateral(false);
    else if (sw == "--no-star")
      form.setStarBlankGps(false);
    else if (const outputs::OutputRow* output = outputs::rowOfFlag(table, sw); output && output->setting)
      output->setting(form, sw == output->flag);
  }
  if (auto it = p.choices.find("--info-line"); it != p.choices.end()) form.setCommentSymbol(it->second);
  if (auto it = p.choices.find("--lines"); it != p.choices.end()) form.setHorizontalLines(it->second != 0);
  if (auto it = p.choices.find("--walk"); it != p.choices.end()) form.setBidirectional(it->second != 0);
  if (auto it = p.choices.find("--start-corner"); it != p.choices.end()) form.setStartCorner(it->second);
  if (auto it = p.choices.find("--coil"); it != p.choices.end()) form.setHorizontalCoil(it->second != 0);
  if (auto it = p.choices.find("--start"); it != p.choices.end()) form.setIndependent(it->second != 0);
  if (auto it = p.choices.find("--conductivity-method"); it != p.choices.end())
    form.setConductivityMethod(static_cast<TacMethod>(it->second));
  if (auto it = p.values.find("--geology-filter"); it != p.values.end()) {
    form.setFilterGeology(true);
    form.setText(Field::Geology, it->second);
    origins[Field::Geology] = "--geology-filter " + it->second;
  }
  // Numbers on the command line are a script's: a point and no grouping, in every locale. They
  // reach the form written as its locale writes them, so stored texts and flags read alike.
  for (Field f :
       {Field::LineLength, Field::LineSpacing, Field::XStart, Field::YStart, Field::CoilSep, Field::CoilHeight}) {
    for (const auto& [flag, field] : textFields()) {
      if (field != f) continue;
      const auto it = p.values.find(flag);
      if (it == p.values.end()) continue;
      const std::optional<double> value = ui::parseDecimal(it->second, ui::NumberLocale::script());
      if (!value)
        return "option " + std::string(flag) + " takes a number with a point and no grouping, not '" + it->second + "'";
      form.setText(f, ui::decimalText(*value, form.locale()));
      origins[f] = std::string(flag) + " " + it->second;
    }
  }
  if (auto it = p.values.find("--layers"); it != p.values.end()) {
    form.setText(Field::NumLayers, it->second);
    origins[Field::NumLayers] = "--layers " + it->second;
  }
  for (Field f : {Field::InitResist, Field::InitThick, Field::WeighResist, Field::WeighThick}) {
    for (const auto& [flag, field] : textFields()) {
      if (field != f) continue;
      if (auto it = p.values.find(flag); it != p.values.end()) {
        form.setText(f, it->second);
        origins[f] = std::string(flag) + " " + it->second;
      }
    }
  }
  if (p.has("--exclude-em") && !form.setSupressEMData(true))
    return std::string("--exclude-em needs --conductivity or --inversion");
  // Asked for on the command line, it would silently do nothing.
  if (p.has("--magnetic") && form.fitSusceptibility() && !form.settings().OutputInversion)
    return std::string("--magnetic needs --inversion");
  if (p.has("--lateral") && form.lateral() && !form.settings().OutputInversion)
    return std::string("--lateral needs --inversion");
  if (form.lateral() && form.fitSusceptibility() && form.settings().OutputInversion)
    return std::string(p.has("--magnetic") ? "--lateral fits no susceptibility: leave out --magnetic"
                                           : "--lateral fits no susceptibility: add --no-magnetic");
  if (auto it = p.choices.find("--conductivity-method"); it != p.choices.end() &&
                                                         static_cast<TacMethod>(it->second) == TacMethod::HalfSpace &&
                                                         !form.settings().OutputConductivity)
    return std::string("--conductivity-method half-space needs --conductivity");
  return std::nullopt;
}

// The noise model and the lateral weight, refused as the inversion's lists are: what is wrong,
// after the flag and its value.
std::optional<std::string> applyModelFlags(const Parsed& p, ui::SettingsForm& form) {
  if (auto it = p.values.find("--noise"); it != p.values.end()) {
    if (const auto problem = form.setNoiseText(it->second))
      return "noise model (--noise " + it->second + "): " + *problem;
  }
  if (auto it = p.values.find("--lateral-weight"); it != p.values.end()) {
    const std::string what = "lateral weight (--lateral-weight " + it->second + "): ";
    if (!ui::parseDecimal(it->second, ui::NumberLocale::script())) return what + "not a number with a point";
    if (const auto problem = form.setLateralWeightText(it->second, ui::NumberLocale::script())) return what + *problem;
  }
  return std::nullopt;
}

class ConsoleObserver final : public ExportObserver {
public:
  ConsoleObserver(std::ostream& err, const Environment& env, bool showProgress, std::string prefix)
      : err_(err), env_(env), showProgress_(showProgress), prefix_(std::move(prefix)) {}
  ~ConsoleObserver() override { clearProgress(); }

  void report(int code, std::string_view text) override {
    if (code == kReportProgress) {
      if (!showProgress_) return;
      err_ << '\r' << text << "\x1b[K" << std::flush;
      progressShown_ = true;
      return;
    }
    clearProgress();
    if (code != kReportWarning) return;
    err_ << prefix_ << text;
    if (text == kNoSamplePlaced) err_ << " (try --survey gps-all or --survey dead-reckoning)";
    err_ << '\n';
  }
  bool cancellationPending() override { return env_.cancel != nullptr && env_.cancel->load(); }

private:
  void clearProgress() {
    if (!progressShown_) return;
    err_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
  }

  std::ostream& err_;
  const Environment& env_;
  bool showProgress_;
  std::string prefix_;
  bool progressShown_ = false;
};

// The files a run left and their rows, then what became of the samples.
void writeSummary(std::ostream& to, const std::string& name, const ExportResult& result, const Settings& settings) {
  for (const WrittenFile& f : result.written) to << f.path << ": " << f.rows << " rows\n";
  to << name << ": " << result.samplesCounted << " samples counted, " << result.rowsWritten << " rows written";
  // Only the samples the run reached can have been left out for want of a position.
  const bool gpsLocked = settings.UI_GPSSurvey && !settings.UI_ExportAll;
  if (gpsLocked && result.samplesReached > result.rowsWritten)
    to << ", " << (result.samplesReached - result.rowsWritten) << " without a GPS position left out";
  if (result.outcome == ExportOutcome::Aborted && result.samplesCounted > result.samplesReached)
    to << ", " << (result.samplesCounted - result.samplesReached) << " not reached before the export was aborted";
  if (settings.OutputInversion && result.rowsNotInverted > 0) to << ", " << result.rowsNotInverted << " not inverted";
  to << "\n";
  const LatencyFinding& latency = result.latency;
  if (latency.sought) {
    text::LineBuffer line;
    if (latency.estimated) {
      line.format("{0}: GPS latency estimated {1:F3} s", name, latency.latency);
      if (std::isfinite(latency.uncertainty)) line.format(" +- {0:F3} s", latency.uncertainty);
      line.format(" from {0} pairs of lines walked both ways", latency.pairs);
    } else {
      line.format("{0}: GPS latency not estimated: no pairs of lines walked both ways", name);
    }
    if (latency.used) line.append(latency.estimated ? "; the positions use it" : "; the positions take 0");
    to << line.view() << "\n";
  }
}

// The path a recording's outputs' names start with, in outDir when one is given.
std::filesystem::path outputBaseOf(const std::string& recording, const std::string& outDir) {
  std::error_code ec;
  const std::filesystem::path path = io::pathFromUtf8(recording);
  std::filesystem::path base = std::filesystem::weakly_canonical(path, ec);
  if (ec) base = std::filesystem::absolute(path, ec);
  if (!outDir.empty()) {
    std::filesystem::path folder = std::filesystem::weakly_canonical(io::pathFromUtf8(outDir), ec);
    if (ec) folder = std::filesystem::absolute(io::pathFromUtf8(outDir), ec);
    base = folder / base.filename();
  }
  return base.replace_extension();
}

// How many of the recordings export at once: one per job, up to one each, unless two of them
// would write the same files.
std::size_t recordingsSideBySide(const std::vector<std::string>& recordings, const std::string& outDir, unsigned jobs) {
  std::set<std::filesystem::path> outputs;
  for (const std::string& recording : recordings)
    if (!outputs.insert(outputBaseOf(recording, outDir)).second) return 1;
  return std::min<std::size_t>(recordings.size(), jobs);
}

// Two recordings of one name from different folders, which one output folder would give the
// same files: the second would replace the first's. Empty when there are none.
std::string sameNamesInOneFolder(const std::vector<std::string>& recordings, const std::string& outDir) {
  if (outDir.empty()) return {};
  std::map<std::filesystem::path, const std::string*> first;
  for (const std::string& recording : recordings) {
    const auto [at, added] = first.emplace(outputBaseOf(recording, outDir), &recording);
    if (!added && outputBaseOf(*at->second, "") != outputBaseOf(recording, ""))
      return *at->second + " and " + recording;
  }
  return {};
}

int exitStatusOf(ExportOutcome outcome) {
  switch (outcome) {
    case ExportOutcome::Complete:
      return kExitComplete;
    case ExportOutcome::Aborted:
      return kExitAborted;
    case ExportOutcome::UnusableFile:
      return kExitUnusableRecording;
    case ExportOutcome::OutputFailure:
      return kExitOutputFailure;
  }
  return kExitOutputFailure;
}

}  // namespace

std::string usageText(const outputs::OutputTable& table) {
  return "usage: pelto-export [options] RECORDING.vnb [RECORDING.vnb ...]\n"
         "\n"
         "Survey and output:\n"
         "  --survey gps-locked|gps-all|dead-reckoning   positions from GPS fixes, keeping only the samples\n"
         "                       they place (gps-locked, the default) or every sample (gps-all), or from a\n"
         "                       grid of lines (dead-reckoning)\n"
         "  --latlong            latitude and longitude instead of UTM easting and northing (GPS surveys)\n"
         "  --no-star            write 0 instead of '*' for positions and altitudes no fix gave\n"
         "  --conductivity | --no-conductivity   apparent conductivity and susceptibility per frequency\n"
         "                       (default off: the instrument's own totals)\n"
         "  --conductivity-method instrument|half-space   how they are found: by the instrument's method\n"
         "                       (its response tables with a height factor, the susceptibility from the\n"
         "                       in-phase alone; the default), or as the uniform half-space whose response\n"
         "                       for the coils in use gives each frequency's in-phase and quadrature\n"
         "  --inversion | --no-inversion   a layered-earth inversion of every sample (default on)\n"
         "  --exclude-em         leave the in-phase and quadrature readings out (needs --conductivity or\n"
         "                       --inversion)\n"
         "  --geology-filter SECONDS   subtract the running median over a window of SECONDS seconds\n"
         "  --info-line hash|semicolon|none   the first line of the sample file: '#File:...' (default),\n"
         "                       ';File:...', or none, which also writes the columns unpadded\n" +
         outputs::helpFlagLines(table) +
         "\n"
         "Dead-reckoning grid (numbers with a point, no grouping):\n"
         "  --line-length METRES (10.000)  --line-spacing METRES (1.000)\n"
         "  --x-start METRES (0.000)  --y-start METRES (0.000)\n"
         "  --lines horizontal|vertical  --walk bidirectional|unidirectional  --start-corner nw|ne|sw|se\n"
         "\n"
         "GPS antenna (GPS surveys; numbers with a point):\n"
         "  --antenna-offset ALONG,ACROSS   where the sensor's centre is from the GPS antenna, metres,\n"
         "                       ALONG ahead in the direction walked, ACROSS to its right (0,0)\n"
         "  --gps-latency SECONDS|auto   how much later the instrument stamped each fix than the instant\n"
         "                       the antenna was there (0); auto estimates it from lines walked both ways,\n"
         "                       the offset taken as given\n"
         "\n"
         "Drift over the day (the sample file's info line names what was applied):\n"
         "  --drift base[:MARK|:X,Y,RADIUS]   take off each channel's drift in time, linear between\n"
         "                       the returns to a base: the 5 s after the fiducial mark MARK (900), or\n"
         "                       the samples within RADIUS metres of X,Y (plane coordinates)\n"
         "  --drift crossover    a level per line from where the lines cross or come within 1 m\n"
         "  --drift none         the readings as recorded (the default)\n"
         "  --level-lines        a level per line from the differences with the line walked before it\n"
         "\n"
         "Coils and inversion:\n"
         "  --coil horizontal|vertical  --coil-sep METRES (1.66)  --coil-height METRES (1.0)\n"
         "  --layers N (3, 1 to 10)\n"
         "  --init-resist LIST   starting resistivities, ohm metres, one per layer (10.0,10.0,10.0)\n"
         "  --init-thick LIST    starting thicknesses, metres, one per layer but the last (2.0,2.0);\n"
         "                       every starting value above 0\n"
         "  --weight-resist LIST  --weight-thick LIST   how freely each value may change, 0 or above\n"
         "                       (1.0 each): 0 holds it at its start, above 1 lets it move sooner and further\n"
         "  --magnetic auto | --magnetic | --no-magnetic   fit the top layer's magnetic susceptibility\n"
         "                       too where the readings show a magnetic ground (the lowest frequency's\n"
         "                       in-phase of the sign only susceptibility gives; the default), always, or\n"
         "                       never; fitted as if not magnetic, a magnetic ground biases the resistivities\n"
         "  --start independent|previous   every sample starts from the starting model (default), or from\n"
         "                       the previous sample's result\n"
         "  --noise PERCENT,PPM  each reading's standard deviation: PERCENT of it combined with a floor of\n"
         "                       PPM (default 1,1); chi2/N, the uncertainties and the depth of\n"
         "                       investigation in the GeoPackage are against it\n"
         "  --lateral | --no-lateral   invert each survey line as one, every sample's model tied to its\n"
         "                       neighbours' (default off); on every frequency of the recording,\n"
         "                       weighted by the noise model; fits no susceptibility\n"
         "  --lateral-weight W   how hard neighbours are tied, 0 or above (default 1; 0: each sample\n"
         "                       alone, weighted by the noise model)\n"
         "\n"
         "Other:\n"
         "  --out-dir DIR        write every output of every recording into the folder DIR instead of\n"
         "                       beside the recording (which may then be read-only)\n"
         "  --saved-settings     start from the settings the window stored, then apply the flags\n"
         "  --jobs N             threads for the inversion (default: one per core); the files are the same\n"
         "                       for any N. With --start previous each sample needs the one before, so\n"
         "                       the inversion runs on one thread. Several recordings export side by\n"
         "                       side, up to N at once, each saying what it did in the order given (no\n"
         "                       progress display then)\n"
         "  --summary            the files written and their rows on standard output (else standard error)\n"
         "  --quiet              no progress display\n"
         "  --help  --version\n"
         "\n"
         "Files written next to each recording NAME.vnb:\n" +
         outputs::helpFileLines(table) +
         "Each is written as NAME....partial and renamed when the export ends.\n"
         "Exit status: 0 all exports complete, 1 aborted, 2 usage error or refused configuration,\n"
         "3 recording unusable, 4 output file could not be created or written.\n";
}

int runExporter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Environment& env) {
  const outputs::OutputTable& table = env.outputTable;
  Parsed parsed;
  if (const auto error = parseArgs(args, table, parsed)) {
    err << "pelto-export: " << *error << "\n" << usageText(table);
    return kExitUsage;
  }
  if (parsed.has("--help")) {
    out << usageText(table);
    return kExitComplete;
  }
  if (parsed.has("--version")) {
    out << "pelto-export " << PELTO_VERSION << "\n";
    return kExitComplete;
  }
  if (parsed.recordings.empty()) {
    err << "pelto-export: no recording given\n" << usageText(table);
    return kExitUsage;
  }

  Settings settings;
  // Stored settings hold what a user typed into the window: read them as the window would,
  // in the user's locale. Without them the form speaks the script's conventions.
  const bool saved = parsed.has("--saved-settings");
  ui::SettingsForm form(settings, saved ? env.numberLocale : ui::NumberLocale::script());
  ui::OutputChoices outputs;
  Origins origins;
  if (saved) {
    const std::unique_ptr<ui::SettingsStore> store =
        env.openSavedSettings ? env.openSavedSettings() : std::make_unique<ui::MemorySettingsStore>();
    form.restore(*store);
    if (const auto why = ui::restorePositionSettings(*store, settings)) err << "pelto-export: " << *why << "\n";
    if (const auto why = ui::restoreDriftSettings(*store, settings)) err << "pelto-export: " << *why << "\n";
    // The window's folder for the outputs; --out-dir wins over it.
    if (const std::optional<std::string> folder = store->read(ui::kOutputFolderKey)) settings.OutputDirectory = *folder;
    const std::vector<std::string_view> keys = outputs::storedKeys(table);
    outputs = ui::readOutputChoices(*store, keys);
    const std::string where = store->location();
    const auto holds = [&](std::string_view k) { return store->read(k).has_value(); };
    const bool found = ui::holdsSettings(*store) || std::any_of(keys.begin(), keys.end(), holds) ||
                       holds(ui::kOutputFolderKey) || holds(ui::kAntennaAlongKey) || holds(ui::kGpsLatencyKey);
    for (std::size_t i = 0; i < ui::kFieldCount; ++i) {
      const auto f = static_cast<Field>(i);
      const std::string_view name = ui::storedValueName(f);
      if (const std::optional<std::string> value = store->read(name))
        origins[f] = std::string(name) + "=" + *value + (where.empty() ? "" : " in " + where);
    }
    // Asked for the user's settings and finding none, the export would quietly use the built-in
    // ones instead.
    if (!found)
      err << "pelto-export: --saved-settings: no settings stored" << (where.empty() ? "" : " in " + where)
          << "; the built-in settings apply\n";
  } else {
    form.restore(ui::MemorySettingsStore{});
  }
  // The outputs the run makes: for each the last of its flag and its off flag wins over the
  // stored choice.
  std::vector<const outputs::OutputRow*> chosen;
  for (const outputs::OutputRow& row : table) {
    if (row.make == nullptr) continue;
    bool on = !row.storedKey.empty() && outputs.chosen(row.storedKey);
    for (std::string_view sw : parsed.switches) {
      if (sw == row.flag) on = true;
      if (sw == row.offFlag) on = false;
    }
    if (on) chosen.push_back(&row);
  }
  gis::GridRequest gridAsked;
  std::string gridChannels;
  if (const auto error = gridRequest(parsed, gridAsked, gridChannels)) {
    err << "pelto-export: " << *error << "\n";
    return kExitUsage;
  }
  // The modules are loaded once, before any export, and stay loaded until the last one is done.
  std::unique_ptr<LoadedGeoPackageModule> geoPackageModule;
  std::unique_ptr<LoadedReportModule> reportModule;
  for (const outputs::OutputRow* row : chosen) {
    std::string why;
    const char* file = "";
    switch (row->module) {
      case outputs::Module::None:
        continue;
      case outputs::Module::GeoPackage:
      case outputs::Module::Grids:
        if (!geoPackageModule) geoPackageModule = LoadedGeoPackageModule::load(env.geoPackageModules, why);
        if (geoPackageModule) continue;
        file = gis::kGeoPackageModuleFile;
        break;
      case outputs::Module::Report:
        reportModule = LoadedReportModule::load(env.reportModules, why);
        if (reportModule) continue;
        file = report::kReportModuleFile;
        break;
    }
    // The grids need what the GeoPackage needs, and are refused in its words.
    const std::string_view what = row->module == outputs::Module::Grids ? "GeoPackage" : row->name;
    err << "pelto-export: this installation has no " << what << " support (the " << what << " module " << file << " "
        << why << "); "
        << (parsed.has(row->flag)
                ? "leave out " + std::string(row->flag)
                : "the stored settings ask for " + std::string(row->storedAsk) + ": add " + std::string(row->offFlag))
        << "\n";
    return kExitUsage;
  }
  outputs::OutputContext context{.settings = &settings, .report = reportModule ? reportModule->entry() : nullptr};
  if (geoPackageModule) {
    context.geoPackage = [&module = *geoPackageModule](std::string& why) {
      return std::shared_ptr<gis::GeoPackageSink>(module.create(why));
    };
    gridAsked.channels = gridChannels.c_str();
    context.grids = [&module = *geoPackageModule, &gridAsked](std::string& why) {
      return std::shared_ptr<gis::GridSink>(module.createGrids(gridAsked, why));
    };
  }
  if (const auto error = applyFlags(parsed, table, form, origins)) {
    err << "pelto-export: " << *error << "\n";
    return kExitUsage;
  }
  if (auto it = parsed.values.find("--antenna-offset"); it != parsed.values.end()) {
    if (const auto why = ui::parseAntennaOffset(it->second, settings)) {
      err << "pelto-export: --antenna-offset " << it->second << ": " << *why << "\n";
      return kExitUsage;
    }
  }
  if (auto it = parsed.values.find("--gps-latency"); it != parsed.values.end()) {
    if (const auto why = ui::parseGpsLatency(it->second, ui::NumberLocale::script(), settings)) {
      err << "pelto-export: --gps-latency " << *why << "\n";
      return kExitUsage;
    }
  }
  if (auto it = parsed.values.find("--drift"); it != parsed.values.end()) {
    if (const auto why = ui::parseDrift(it->second, settings.Drift)) {
      err << "pelto-export: --drift " << *why << "\n";
      return kExitUsage;
    }
  }
  if (parsed.has("--level-lines")) settings.Drift.levelLines = true;
  const ui::SettingsForm::TextOrigin origin = [&origins](Field f) {
    const auto it = origins.find(f);
    return it == origins.end() ? std::string() : it->second;
  };
  if (!form.CheckConfig()) {
    err << "Invalid Configuration: " << form.configFaultText(origin) << "\n";
    return kExitUsage;
  }
  if (settings.OutputInversion && !form.InversionConfig()) {
    err << "Invalid Inversion Configuration: " << form.inversionFaultText(origin) << "\n";
    return kExitUsage;
  }
  if (const auto problem = applyModelFlags(parsed, form)) {
    err << "Invalid Inversion Configuration: " << *problem << "\n";
    return kExitUsage;
  }

  if (auto it = parsed.values.find("--out-dir"); it != parsed.values.end()) {
    if (it->second.empty()) {
      err << "pelto-export: --out-dir needs a folder\n";
      return kExitUsage;
    }
    settings.OutputDirectory = it->second;
  }
  if (!settings.OutputDirectory.empty()) {
    const std::string& folder = settings.OutputDirectory;
    if (const std::string both = sameNamesInOneFolder(parsed.recordings, folder); !both.empty()) {
      err << "pelto-export: " << (parsed.values.contains("--out-dir") ? "--out-dir " : "the stored output folder ")
          << folder << ": " << both << " would write the same files\n";
      return kExitUsage;
    }
  }
  unsigned jobs = machineThreads();
  if (auto it = parsed.values.find("--jobs"); it != parsed.values.end()) {
    const std::string& text = it->second;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxJobs) {
      err << "pelto-export: --jobs takes a whole number from 1 to " << kMaxJobs << ", not '" << text << "'\n";
      return kExitUsage;
    }
    jobs = value;
  }
  // --quiet only hides the progress display: what each recording did is always said.
  const bool quiet = parsed.has("--quiet");
  const bool summaryToOut = parsed.has("--summary");
  const std::vector<std::string>& recordings = parsed.recordings;
  const bool several = recordings.size() > 1;
  // One recording's export, its lines to o and e. Returns its exit status.
  const auto exportOne = [&](const std::string& recording, std::ostream& o, std::ostream& e, bool progress,
                             unsigned workers) {
    const std::string name = io::utf8FromPath(io::pathFromUtf8(recording).filename());
    // With several recordings every line says which one it is about.
    const std::string prefix = several ? name + ": " : "";
    ConsoleObserver observer(e, env, progress, prefix);
    RunObservers resources;
    resources.inversionWorkers = workers;
    outputs::RunOutputs made(resources);
    for (const outputs::OutputRow* row : chosen) {
      std::string why;
      if (!made.make(*row, context, why)) {
        e << "pelto-export: " << recording << ": the " << row->name << " writer could not be made: " << why << "\n";
        return static_cast<int>(kExitOutputFailure);
      }
    }
    const ExportResult result = BeginExport(recording, settings, observer, resources);
    if (!result.statistics.empty()) o << prefix << result.statistics << "\n";
    for (const outputs::OutputRow* row : chosen) {
      if (row->announce.empty()) continue;
      for (const std::string& path : made.pathsOf(*row))
        if (std::find(result.files.begin(), result.files.end(), path) != result.files.end())
          o << prefix << row->announce << ": " << path << "\n";
    }
    o << prefix << result.finalText << "\n" << std::flush;
    if (result.outcome == ExportOutcome::UnusableFile || result.outcome == ExportOutcome::OutputFailure) {
      e << "pelto-export: " << (result.failurePath.empty() ? recording : result.failurePath) << ": "
        << result.finalText;
      // The outcome is the window's status text, kept as it is; one that ends a sentence
      // ("Cannot Open File.") is followed by the reason as the next one.
      if (!result.failureReason.empty()) e << (result.finalText.ends_with('.') ? " " : ": ") << result.failureReason;
      e << "\n";
    } else {
      writeSummary(summaryToOut ? o : e, name, result, settings);
    }
    return exitStatusOf(result.outcome);
  };

  int status = kExitComplete;
  const std::size_t together = recordingsSideBySide(recordings, settings.OutputDirectory, jobs);
  if (together <= 1) {
    for (const std::string& recording : recordings) {
      const int recordingStatus = exportOne(recording, out, err, env.progressLine && !quiet, jobs);
      if (recordingStatus == kExitAborted) return kExitAborted;
      status = std::max(status, recordingStatus);
    }
    return status;
  }

  // Side by side, the jobs shared out between the exports; each recording's lines are kept
  // and written in the order the recordings were given, so the output reads as one by one.
  // An abort reaches every export at once.
  struct Lines {
    std::ostringstream out, err;
    int status = kExitComplete;
    bool done = false;
  };
  std::vector<Lines> lines(recordings.size());
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t next = 0;
  const unsigned workersEach = std::max(1u, jobs / static_cast<unsigned>(together));
  std::vector<std::jthread> exporters;
  for (std::size_t t = 0; t < together; ++t) {
    exporters.emplace_back([&] {
      for (;;) {
        std::size_t i = 0;
        {
          const std::lock_guard lock(mutex);
          if (next == recordings.size()) return;
          i = next++;
        }
        const int recordingStatus = exportOne(recordings[i], lines[i].out, lines[i].err, false, workersEach);
        {
          const std::lock_guard lock(mutex);
          lines[i].status = recordingStatus;
          lines[i].done = true;
        }
        finished.notify_all();
      }
    });
  }
  bool aborted = false;
  for (Lines& l : lines) {
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return l.done; });
    }
    out << l.out.str() << std::flush;
    err << l.err.str() << std::flush;
    aborted = aborted || l.status == kExitAborted;
    status = std::max(status, l.status);
  }
  exporters.clear();
  if (aborted) return kExitAborted;
  return status;
}

}  // namespace pelto::cli
