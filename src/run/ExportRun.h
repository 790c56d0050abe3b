#pragma once
// One export run: a recording in, the sample file, the GPS file and (on request) the debug
// listing out. The window's worker and the command line both drive this same run.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "decode/PacketFormat.h"
#include "io/RecordingReader.h"
#include "io/TextSink.h"
#include "row/RowSink.h"
#include "ui/Settings.h"

namespace pelto {

// Codes of the texts the run reports.
enum ReportCode : int {
  kReportProgress = 80,
  kReportEnd = 101,
  kReportUnusableFile = 102,
  kReportOutputFailure = 104,
  kReportStatistics = 105,
  kReportWarning = 106,  // the run goes on, but something of the result needs saying
};

// The warning of a run with inversion on whose recording has fewer frequencies than the
// inversion takes.
inline constexpr std::string_view kTooFewFrequenciesForInversion =
    "Inversion needs at least 4 frequencies; not inverted";
// The warning of a GPS-locked export in which no sample had a position to be written with.
// The statistics text's note of a recording with more than one frequency table.
inline constexpr std::string_view kFrequencyTableChanged = ", Frequency Table Changed";
inline constexpr std::string_view kNoSamplePlaced = "No sample could be placed: no usable GPS fix";

// Receives the run's reports, in order, on the thread that runs the export.
class ExportObserver {
public:
  virtual ~ExportObserver() = default;
  virtual void report(int code, std::string_view text) = 0;
  // Polled before every step of the second pass and once at the end.
  virtual bool cancellationPending() = 0;
  // The current UTC second; the progress estimate advances when it changes.
  virtual std::int64_t currentUtcSecond() { return static_cast<std::int64_t>(std::time(nullptr)); }
};

enum class ExportOutcome {
  Complete,       // "Export Complete"
  Aborted,        // "Export Aborted"
  UnusableFile,   // code 102, or 104 for a recording without frequency information
  OutputFailure,  // code 104: a file could not be created or written
};

// One output file of a finished run, with the lines it holds after its header.
struct WrittenFile {
  std::string path;
  std::uint64_t rows = 0;
};

struct ExportResult {
  ExportOutcome outcome = ExportOutcome::UnusableFile;
  std::string statistics;  // the code-105 text, empty when the run ended before it
  std::string finalText;   // the last reported text
  // For a failure: the path concerned and the reason the system gave ("" when it gave none).
  std::string failurePath;
  std::string failureReason;
  std::uint32_t samplesCounted = 0;   // sample packets of the first pass
  std::uint32_t samplesReached = 0;   // of which the second pass decoded: all of them unless aborted
  std::uint64_t rowsWritten = 0;      // rows of the sample file
  std::uint64_t rowsNotInverted = 0;  // of them, with the inversion on, rows that hold no model
  std::vector<WrittenFile> written;   // the files a complete or aborted run left, in creation order
  std::vector<std::string> files;     // output files written, in creation order; none when the run failed
  std::vector<std::string> stages;    // the names of the stages the rows went through, in order
  LatencyFinding latency;             // the GPS latency the run estimated, when it did
};

// Further consumers of the run, beside its files: row sinks after the sample file, fix
// sinks after the GPS file, and observers of damaged stretches, each in the order given.
// A row sink's begin sees the facts after the header; its finish is called when the run
// ends complete or aborted, not when it fails. Its failure ends the run like the sample
// file's, naming its file and the reason. A row sink with a file of its own is published
// after the run's files, and listed after them. Sinks are called on the thread that runs
// the export, whatever the workers, but for the slow ones added apart, which the run calls
// on a thread of each one's own (row/AsyncSink.h). The rows reach them through the run's
// stages; a sink that reads quality has the run judge its rows.
struct RunObservers {
  std::vector<RowSink*> rows;
  std::vector<FixSink*> fixes;
  std::vector<DamageSink*> damage;
  // An output that takes rows, fixes and damaged stretches goes into all three lists.
  template <class Output>
  void addOutput(Output& output) {
    rows.push_back(&output);
    fixes.push_back(&output);
    damage.push_back(&output);
  }
  // The same, for a slow output that the run calls on a thread of its own.
  template <class Output>
  void addOutputApart(Output& output) {
    addOutput(output);
    apart.push_back({&output, &output, &output});
  }
  struct Apart {
    RowSink* rows;
    FixSink* fixes;
    DamageSink* damage;
  };
  std::vector<Apart> apart;  // outputs of the lists above that run apart
  // Threads the inversion may use: 1 inverts on the run's thread, 0 one per core. The files
  // are the same for any count.
  unsigned inversionWorkers = 1;
};

// The threads the machine runs at once (at least 1).
unsigned machineThreads();

// Runs one export on the calling thread. settings is the snapshot the run works on.
ExportResult BeginExport(const std::string& recordingPath, const Settings& settings, ExportObserver& observer,
                         io::SinkFactory& sinks, const RunObservers& extra = {});
// The same, reading the recording through sources (tests substitute failing ones).
ExportResult BeginExport(const std::string& recordingPath, const Settings& settings, ExportObserver& observer,
                         io::SourceFactory& sources, io::SinkFactory& sinks, const RunObservers& extra = {});
ExportResult BeginExport(const std::string& recordingPath, const Settings& settings, ExportObserver& observer,
                         const RunObservers& extra = {});

class EmEngine;

// Copies the run options into the engine; the geology window becomes half its length in ticks.
void copySettingsToEngine(const Settings& settings, EmEngine& engine);
// The lowest line from firstLine on that holds a sample; firstLine when none does.
std::uint32_t firstLineWithSamples(const LineLengthTable& lineLengths, std::uint32_t firstLine);

// Output names derived from the recording's path.
std::string sampleFileSuffix(const Settings& settings);

}  // namespace pelto
