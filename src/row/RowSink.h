#pragma once
// Where released rows and the run's events go, after the pipeline's stages (stages/Stage.h).
// The sample-file writer is one RowSink; the GPS file writer is one FixSink; further outputs
// are further sinks, never hooks inside the engine, and no sink feeds another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/Records.h"
#include "row/RowEvents.h"
#include "row/SampleRow.h"
#include "ui/Settings.h"

namespace pelto {

// The crossovers' differences per channel (the in-phase of each frequency, then the
// quadratures), RMS in ppm, before and after the drift correction; ties 0 when no crossover
// correction ran.
struct CrossoverFigures {
  std::uint32_t ties = 0;
  std::int32_t channels = 0;
  std::array<double, 2 * kMaxFrequencies> before{};
  std::array<double, 2 * kMaxFrequencies> after{};
};

// What the run has learnt by the time the first row is written.
struct RunFacts {
  std::string recordingName;  // the recording's file name, with its extension
  // Where the outputs go: the recording's absolute path without its extension, which every
  // output's name starts with.
  std::string outputBase;
  std::string statistics;    // the statistics text of the first pass
  bool consoleInfo = false;  // an instrument information packet was found
  std::string serial;
  std::string deviceName;
  std::string firmware;
  FrequencyStructure frequencies{};
  std::int32_t frequencyCount = 0;     // frequencies the samples declared
  std::int32_t tacFrequencies = 0;     // frequencies with conductivity and susceptibility
  bool frequencyTableChanged = false;  // the recording holds more than one frequency table
  std::uint32_t samplesCounted = 0;    // sample packets of the first pass
  bool utmZoneSet = false;
  std::int32_t utmZone = 0;
  char utmHemisphere = '\0';

  // The run's options.
  bool gpsSurvey = true;
  bool exportAll = false;
  bool starBlankGps = false;
  bool latLong = false;
  bool conductivity = false;
  TacMethod conductivityMethod = TacMethod::Instrument;
  bool suppressReadings = false;
  bool inversion = false;
  bool geologyFilter = false;
  std::int32_t geologyFilterSeconds = 0;  // the filter's window as typed, whole seconds
  std::int8_t infoLine = kInfoHash;
  bool debugListing = false;
  UI_Data grid;                 // the dead-reckoning grid
  Inv_Data model;               // coil geometry and the inversion's starting model
  QualityLimits qualityLimits;  // what the quality stage flags a row for
  // GPS surveys: the corrections the samples are placed with (the latency the estimate's when
  // it was used), and the estimate when the run made one.
  AntennaSettings antenna;
  LatencyFinding latency;
  // The drift corrections the readings were written with, as the sample file's info line names
  // them ("Drift:crossover,LevelLines"); empty: the readings as recorded.
  std::string corrections;
  CrossoverFigures crossovers;
};

// How the run ended, told to every row sink before it finishes.
struct RunEnd {
  bool aborted = false;
  std::uint32_t samplesReached = 0;  // sample packets the second pass decoded
  // An aborted run where an earlier export's files carry the final names: those stay, and
  // every output of this run takes its aborted name (abortedPath) instead.
  bool besideEarlierExport = false;
};

// An output's name for an aborted export beside an earlier one: ".aborted" before the file
// name's extension ("survey_gem.csv" -> "survey_gem.aborted.csv").
inline std::string abortedPath(std::string_view path) {
  const std::size_t name = path.find_last_of("/\\") == std::string_view::npos ? 0 : path.find_last_of("/\\") + 1;
  const std::size_t dot = path.rfind('.');
  const std::size_t at = dot == std::string_view::npos || dot < name ? path.size() : dot;
  return std::string(path.substr(0, at)) + ".aborted" + std::string(path.substr(at));
}

class RowSink {
public:
  virtual ~RowSink() = default;
  virtual void begin(const RunFacts& facts) = 0;
  // Before finish: how the run ended. An output that states how it was made says so; with
  // besideEarlierExport, publish() gives the file its aborted name and outputPath() names it.
  virtual void ending(const RunEnd&) {}
  // Every written row, in release order.
  virtual void write(const SampleRow& row) = 0;
  // The same, for a row the caller gives up until its next one: the sink may complete it in
  // place outside its arrays (row/RowSpans.h), which the caller keeps as it gave them, or
  // pass it on so, sparing a copy.
  virtual void take(SampleRow& row) { write(row); }
  // Around events that come together (a sink apart's batch, row/AsyncSink.h): a sink that
  // takes a lock for each event may take it once for them all.
  virtual void eventsStart() {}
  virtual void eventsEnd() {}
  // Whether it reads the rows' quality fields, the lines' summaries and the survey's measures:
  // the run then judges its rows in its quality stage, once for every sink.
  virtual bool readsQuality() const { return false; }
  // Whether it shows the GPS latency estimated from the survey (RunFacts::latency): a GPS
  // survey's run then estimates it, whatever latency it places with.
  virtual bool readsLatencyEstimate() const { return false; }
  // Whether it reads the rows' chi^2/N, standard deviations and depth of investigation: the
  // independent inversion then assesses every fit (as long again as the fit itself).
  virtual bool readsFitMeasures() const { return false; }
  // Each line's summary, after the line's rows (from the quality stage).
  virtual void line(const LineSummary&) {}
  // The survey's measures, after the last row and line, before ending().
  virtual void survey(const SurveyMeasures&) {}
  // Completes the output; false when anything written was lost.
  virtual bool finish() = 0;
  // True once a write was lost; the run then stops and names reportName().
  virtual bool failed() const { return false; }
  virtual std::string reportName() const { return {}; }
  // The reason of the first failure as the system gave it ("" when it gave none).
  virtual std::string failureReason() const { return {}; }
  // A sink with a file of its own: the file's path ("" for none) and the rows it holds, for
  // the run's list of files written.
  virtual std::string outputPath() const { return {}; }
  virtual std::uint64_t outputRows() const { return 0; }
  // Every file of its own with the rows it holds, for a sink that writes several; by default
  // the one outputPath() names.
  virtual std::vector<std::pair<std::string, std::uint64_t>> outputFiles() const {
    if (outputPath().empty()) return {};
    return {{outputPath(), outputRows()}};
  }
  // After a successful finish, when the run's files take their final names: gives the
  // output its final name (see io::TextSink::publish); false when it could not.
  virtual bool publish() { return true; }
  // Temporaries of its file that a killed export left and this run removed (see
  // io::removeAbandonedTemporaries), known after begin.
  virtual std::size_t removedTemporaries() const { return 0; }
};

// The stage the engine hands each released row to, in order. It may complete the row in
// place before passing it on.
class RowReceiver {
public:
  virtual ~RowReceiver() = default;
  virtual void receive(SampleRow& row) = 0;
};

class FixSink {
public:
  virtual ~FixSink() = default;
  // Every sentence the GPS file lists, with the instrument time of its packet: each
  // abandoned sentence of five characters or more, and each GGA sentence with a correct
  // checksum (isFix).
  virtual void sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) = 0;
  // Every such GGA fix, after it has placed the samples held for it.
  virtual void fix(const GPSData&) {}
};

class DamageSink {
public:
  virtual ~DamageSink() = default;
  // A stretch of the recording that held no usable packet: its offset and length in bytes.
  virtual void damaged(std::uint64_t offset, std::uint64_t length) = 0;
};

// Passes every event on to several fix sinks, in the order they were added.
class FixFanOut final : public FixSink {
public:
  void add(FixSink& sink) { sinks_.push_back(&sink); }
  void sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) override {
    for (FixSink* s : sinks_) s->sentence(mdTime, text, isFix);
  }
  void fix(const GPSData& f) override {
    for (FixSink* s : sinks_) s->fix(f);
  }

private:
  std::vector<FixSink*> sinks_;
};

}  // namespace pelto
