#include "run/ExportRun.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "csv/GpsFile.h"
#include "csv/SampleFile.h"
#include "decode/EmEngine.h"
#include "io/FileSystem.h"
#include "io/RecordingReader.h"
#include "levelling/DriftCorrection.h"
#include "pipeline/RowPipeline.h"
#include "pipeline/SinkBranch.h"
#include "positioning/LatencyEstimate.h"
#include "records/InstrumentTime.h"
#include "row/AsyncSink.h"
#include "run/ProgressEstimate.h"
#include "text/NumberText.h"

namespace pelto {

namespace {

constexpr std::string_view kExportComplete = "Export Complete";
constexpr std::string_view kExportAborted = "Export Aborted";
// Frequencies the inversion library is handed; a recording with fewer is not inverted.
constexpr std::int32_t kInversionFrequencies = 4;

// The 256-byte packet window over the recording, with the refill and zero-fill rules
// shared by both passes.
class WindowFeed {
public:
  WindowFeed(io::ByteSource& reader, std::uint64_t length) : reader_(reader), opened_(length), length_(length) {}

  void start() {
    valid_ = 0;
    read_ = 0;
    length_ = opened_;
  }

  // The recording gave fewer bytes than it had when it was opened: it shrank under the run.
  bool endedEarly() const { return length_ < opened_; }
  std::uint64_t bytesRead() const { return read_; }

  // Tops the window up from the recording; bytes behind the recording's end read as 0.
  void refill() {
    while (read_ < length_ && valid_ < kWindowSize) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize - valid_, length_ - read_));
      const std::size_t got = reader_.read(window_.data() + valid_, want);
      if (got == 0) {
        length_ = read_;  // the file ended early: decode what arrived
        break;
      }
      valid_ += got;
      read_ += got;
    }
    if (valid_ < kWindowSize) std::fill(window_.begin() + static_cast<std::ptrdiff_t>(valid_), window_.end(), 0);
  }

  // Moves the window on by k bytes (1..256).
  void advance(std::size_t k) {
    shiftBuffer(window_, k);
    valid_ = k >= valid_ ? 0 : valid_ - k;
  }

  // Bytes from the window start up to the next sync byte among the recording's bytes. None
  // of them can start a packet, so stepping over them at once is the same as one by one.
  std::size_t bytesBeforeSync() const {
    const void* sync = std::memchr(window_.data(), kSyncByte, valid_);
    return sync == nullptr ? valid_ : static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - window_.data());
  }

  // True while recording bytes remain to be decoded. The final window is decoded to the
  // very end of the recording, in both passes alike.
  bool pending() const { return valid_ > 0 || read_ < length_; }

  // Offset in the recording of the window's first byte.
  std::uint64_t offset() const { return read_ - valid_; }

  // The window starts a packet that the recording's end cuts short: its sync byte, and a
  // length byte that claims more than the bytes left.
  bool startsCutPacket() const {
    return read_ == length_ && valid_ > 1 && window_[0] == kSyncByte && window_[1] > valid_;
  }

  PacketWindow& window() { return window_; }

private:
  io::ByteSource& reader_;
  const std::uint64_t opened_;
  std::uint64_t length_;
  PacketWindow window_{};
  std::size_t valid_ = 0;
  std::uint64_t read_ = 0;
};

// What tells a recording written to from one left alone: its size and modification time.
struct RecordingStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const RecordingStamp&) const = default;
};

RecordingStamp recordingStamp(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = io::pathFromUtf8(path);
  RecordingStamp stamp;
  stamp.size = std::filesystem::file_size(p, ec);
  if (ec) stamp.size = 0;
  stamp.modified = std::filesystem::last_write_time(p, ec);
  if (ec) stamp.modified = {};
  return stamp;
}

// The count saturates: a recording may hold more damaged bytes than it can count.
void addSkippedBytes(EmEngine& engine, std::size_t count) {
  const std::int64_t sum = static_cast<std::int64_t>(engine.skippedBytes) + static_cast<std::int64_t>(count);
  engine.skippedBytes = static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
}

// Skipped bytes appear in the debug listing one by one, in hexadecimal.
void listSkippedBytes(const std::uint8_t* bytes, std::size_t count, io::TextSink& debug) {
  text::LineBuffer line;
  for (std::size_t i = 0; i < count; ++i) line.format("{0,2:X} ", bytes[i]);
  debug.write(line.view());
}

std::size_t lastSeparator(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

// One output file of the run, with the name reported when it fails.
struct OutputFile {
  std::string path;
  std::string reportName;
  std::unique_ptr<io::TextSink> sink;
};

// The debug listing counts its lines as they pass. It is written only on request, so the
// plain export never pays for the scan; the other files' writers count their own rows.
class LineCountingSink final : public io::TextSink {
public:
  explicit LineCountingSink(std::unique_ptr<io::TextSink> inner) : inner_(std::move(inner)) {}
  void write(std::string_view text) override {
    lines_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    inner_->write(text);
  }
  bool close() override { return inner_->close(); }
  bool failed() const override { return inner_->failed(); }
  bool publish() override { return inner_->publish(); }
  void publishUnder(const std::string& path) override { inner_->publishUnder(path); }
  std::string failureReason() const override { return inner_->failureReason(); }
  std::size_t removedTemporaries() const override { return inner_->removedTemporaries(); }
  std::uint64_t lines() const { return lines_; }

private:
  std::unique_ptr<io::TextSink> inner_;
  std::uint64_t lines_ = 0;
};

// A stretch of skipped bytes, reported once a packet ends it or the recording does.
class DamageTracker {
public:
  // sink: null when nobody listens.
  explicit DamageTracker(DamageSink* sink) : sink_(sink) {}
  void skipped(std::uint64_t offset, std::uint64_t count) {
    if (length_ == 0) start_ = offset;
    length_ += count;
  }
  bool pending() const { return length_ != 0; }
  void ended() {
    if (length_ == 0) return;
    if (sink_ != nullptr) sink_->damaged(start_, length_);
    length_ = 0;
  }

private:
  DamageSink* sink_;
  std::uint64_t start_ = 0;
  std::uint64_t length_ = 0;
};

// Count: the first pass. Probe: a pass whose rows and fixes only inform the run (the latency
// estimate), on a copy of the engine. Write: the pass that writes.
enum class Pass { Count, Probe, Write };

// The latency estimate's view of a probing pass: every fix, and each released sample's time,
// line and quadrature of its highest frequency (the channel a conductive feature shows best).
class LatencyProbe final : public RowReceiver, public FixSink {
public:
  LatencyProbe(const AntennaSettings& antenna, const CGPS& utm)
      : survey_(antenna.along, antenna.across, utm, antenna.headingSeconds) {}
  void receive(SampleRow& row) override {
    if (row.raw.count == 0) return;
    const auto highest = static_cast<std::size_t>(std::min<int>(row.raw.count, kMaxFrequencies) - 1);
    survey_.addSample(row.mdTime, row.line, static_cast<double>(row.raw.quad[highest]));
  }
  void sentence(std::uint32_t, std::span<const std::uint8_t>, bool) override {}
  void fix(const GPSData& fix) override { survey_.addFix(fix); }
  LatencyEstimate estimate() { return survey_.estimate(); }

private:
  SurveyLatency survey_;
};

levelling::DriftRequest driftRequest(const DriftSettings& s) {
  levelling::DriftRequest request;
  if (s.method == DriftMethod::Base) {
    levelling::BaseSelection& base = request.base.emplace();
    base.by = s.byPlace ? levelling::BaseSelection::By::Place : levelling::BaseSelection::By::Mark;
    base.mark = s.mark;
    base.x = s.x;
    base.y = s.y;
    base.radius = s.radius;
  }
  request.crossover = s.method == DriftMethod::Crossover;
  request.levelLines = s.levelLines;
  return request;
}

// A probing pass's rows and fixes, to the latency estimate and the drift, whichever the run asks
// for: one pass serves both.
class ProbeCollector final : public RowReceiver, public FixSink {
public:
  ProbeCollector(LatencyProbe* latency, levelling::DriftProbe* drift) : latency_(latency), drift_(drift) {}
  void receive(SampleRow& row) override {
    if (latency_ != nullptr) latency_->receive(row);
    if (drift_ != nullptr)
      drift_->add(row.line, static_cast<levelling::Ticks>(row.mdTime), row.x, row.y, !row.positionMissing, row.mark,
                  levelling::channelsOf(row.raw));
  }
  void sentence(std::uint32_t, std::span<const std::uint8_t>, bool) override {}
  void fix(const GPSData& fix) override {
    if (latency_ != nullptr) latency_->fix(fix);
  }

private:
  LatencyProbe* latency_;
  levelling::DriftProbe* drift_;
};

class Run {
public:
  Run(const std::string& recordingPath, const Settings& settings, ExportObserver& observer, io::SourceFactory& sources,
      io::SinkFactory& sinks, const RunObservers& extra)
      : recordingPath_(recordingPath),
        settings_(settings),
        observer_(observer),
        sources_(sources),
        sinks_(sinks),
        extra_(extra),
        latencyShown_(std::any_of(extra.rows.begin(), extra.rows.end(),
                                  [](const RowSink* r) { return r->readsLatencyEstimate(); })) {
    arrangeOutputs();
  }

  ExportResult execute();

private:
  // Each output apart is called through a sink of the run's that moves its events to a thread
  // of its own, in its place in the lists. When no sink on the run's thread reads quality, the
  // outputs apart that do share one such thread with a branch of the pipeline that judges it
  // for them, so the run's thread does not; the run asks each of them for its status directly.
  void arrangeOutputs() {
    const auto isApart = [&](const RowSink* r) {
      return std::any_of(extra_.apart.begin(), extra_.apart.end(), [&](const auto& a) { return a.rows == r; });
    };
    stages::SinkNeeds upstream;
    for (const RowSink* r : extra_.rows) upstream.quality = upstream.quality || (!isApart(r) && r->readsQuality());
    rowEvents_ = extra_.rows;
    fixEvents_ = extra_.fixes;
    damageEvents_ = extra_.damage;
    const auto remove = [](auto& list, auto* sink) {
      list.erase(std::remove(list.begin(), list.end(), sink), list.end());
    };
    for (const RunObservers::Apart& a : extra_.apart) {
      if (!upstream.quality && a.rows->readsQuality()) {
        if (!branch_) {
          branch_ = std::make_unique<SinkBranch>(upstream);
          AsyncSink& async = *apart_.emplace_back(std::make_unique<AsyncSink>(*branch_, branch_.get(), branch_.get()));
          std::replace(rowEvents_.begin(), rowEvents_.end(), a.rows, static_cast<RowSink*>(&async));
          fixEvents_.push_back(&async);
          damageEvents_.push_back(&async);
        } else {
          remove(rowEvents_, a.rows);
        }
        branch_->add(*a.rows, a.fixes, a.damage);
        remove(fixEvents_, a.fixes);
        remove(damageEvents_, a.damage);
        continue;
      }
      AsyncSink& async = *apart_.emplace_back(std::make_unique<AsyncSink>(*a.rows, a.fixes, a.damage));
      for (auto* list : {&extra_.rows, &rowEvents_})
        std::replace(list->begin(), list->end(), a.rows, static_cast<RowSink*>(&async));
      std::replace(fixEvents_.begin(), fixEvents_.end(), a.fixes, static_cast<FixSink*>(&async));
      std::replace(damageEvents_.begin(), damageEvents_.end(), a.damage, static_cast<DamageSink*>(&async));
    }
    extra_.apart.clear();
  }

  void report(int code, std::string_view text) {
    result_.finalText = std::string(text);
    observer_.report(code, text);
  }
  ExportResult& fail(ExportOutcome outcome, int code, std::string_view text) {
    result_.outcome = outcome;
    report(code, text);
    return result_;
  }
  bool openOutputs();
  // Closes every output; false (with the failing file's name) when a write was lost.
  bool closeOutputs(std::string* failedName, bool publish = false);
  // The name of the first output whose writes were lost.
  std::optional<std::string> failedOutput() const;
  // The same question without the name, cheap enough for every packet.
  bool anyOutputFailed() const {
    for (const OutputFile& f : outputs_)
      if (f.sink && f.sink->failed()) return true;
    for (const RowSink* sink : extra_.rows)
      if (sink->failed()) return true;
    return false;
  }
  ExportResult& writeFailure(const std::string& name);
  // A failed read of the recording: the data is incomplete, so the run is unusable.
  ExportResult& readFailure(const std::string& reason);
  // Why the pass just ended cannot be trusted to have read the recording that was opened.
  std::optional<std::string> readProblem(const io::ByteSource& source) const;
  // Decodes the whole recording once. The write pass stops early when cancelled or when an
  // output fails (false); the probing pass when cancelled.
  bool decodePass(Pass pass) { return decodePass(pass, *engine_, out_); }
  bool decodePass(Pass pass, EmEngine& engine, const PassOutputs& out);
  // A probing pass into the collector; the recording is rewound after. False when it cannot be.
  bool probe(io::ByteSource& reader, ProbeCollector& collector);
  // The latency from lines walked both ways, as the probing pass found it.
  LatencyFinding latencyFinding(const LatencyEstimate& e);
  // Why a recording gives nothing to export, for a failure's or a warning's reason.
  std::string_view nothingToExportReason() const;
  // How the run ends; an aborted run beside an earlier export's files names its own aside.
  RunEnd runEnd();
  // One warning for all the temporaries of killed exports that opening the outputs removed.
  void reportRemovedTemporaries();

  const std::string recordingPath_;
  const Settings settings_;  // the snapshot this run works on
  ExportObserver& observer_;
  io::SourceFactory& sources_;
  io::SinkFactory& sinks_;
  // The outputs to ask for their status, with those apart outside the branch behind their sinks
  // in apart_; the pipeline's sinks, the branch's in their place.
  RunObservers extra_;
  const bool latencyShown_;  // an output shows the latency estimate
  std::vector<RowSink*> rowEvents_;
  std::vector<FixSink*> fixEvents_;
  std::vector<DamageSink*> damageEvents_;
  std::unique_ptr<SinkBranch> branch_;
  std::vector<std::unique_ptr<AsyncSink>> apart_;  // after the branch: its thread stops first
  ExportResult result_;
  std::string basePath_;
  std::string outputFolder_;                // the chosen folder of the outputs, absolute; empty: the recording's
  std::string baseName_;                    // the recording's file name without its extension
  std::string recordingName_;               // the recording's file name
  std::string fullPath_;                    // the recording's absolute path
  std::array<OutputFile, 3> outputs_{};     // sample file, GPS file, debug listing
  LineCountingSink* debugLines_ = nullptr;  // the listing's sink, while it is open

  // Decoding state of the two passes.
  std::optional<ProgressEstimate> progress_;
  std::unique_ptr<EmEngine> engine_;
  std::unique_ptr<WindowFeed> feed_;
  std::unique_ptr<csv::SampleFileWriter> sampleFile_;
  std::unique_ptr<csv::GpsFileWriter> gpsFile_;
  FixFanOut fixes_;
  std::unique_ptr<RowPipeline> pipeline_;
  CGPS convertGPS_;
  LineLengthTable lineLengths_{};
  SentenceBuffer sentence_{};
  PassOutputs out_;
  // Pass 1: packets taken, where the last of them ended, and the offset of a packet that the
  // recording's end cut short right after it.
  std::uint64_t recordingLength_ = 0;
  RecordingStamp openedStamp_;
  std::uint64_t packetsFound_ = 0;
  std::uint64_t lastPacketEnd_ = 0;
  std::optional<std::uint64_t> cutPacketAt_;
  // The drift the probing pass found, for the drift stage.
  std::optional<levelling::DriftCorrection> drift_;
};

}  // namespace

void copySettingsToEngine(const Settings& settings, EmEngine& engine) {
  engine.ExportAll = settings.UI_ExportAll;
  engine.GPSSurvey = settings.UI_GPSSurvey;
  engine.StarBlankGPS = settings.UI_StarBlankGPS;
  engine.Packet_Debug = settings.Packet_Debug;
  engine.OutputLatLong = settings.OutputLatLong;
  engine.OutputConductivity = settings.OutputConductivity;
  engine.SupressEMData = settings.SupressEMData;
  engine.OutputInversion = settings.OutputInversion;
  // Half the window in ticks; any typed integer is accepted, so keep the product in range.
  const std::int64_t halfWindow = static_cast<std::int64_t>(settings.GeologyFilterSize / 2) * kTicksPerSecond;
  engine.GeologyFilterSize = settings.FilterGeology
                                 ? static_cast<std::int32_t>(std::clamp<std::int64_t>(halfWindow, INT32_MIN, INT32_MAX))
                                 : 0;
  engine.FilterGeology = settings.FilterGeology;
  engine.FilterGeologyRollup = false;
}

std::uint32_t firstLineWithSamples(const LineLengthTable& lineLengths, std::uint32_t firstLine) {
  if (firstLine >= kLineCount || lineLengths[firstLine] != 0) return firstLine;
  for (std::uint32_t line = firstLine + 1; line < kLineCount; ++line)
    if (lineLengths[line] != 0) return line;
  return firstLine;
}

namespace {

bool Run::openOutputs() {
  // A folder chosen for the outputs is checked as the files are: one that is not there, is no
  // folder or is made read-only (its mode bits, for root too) stops the run before anything
  // is written, naming the folder.
  if (!outputFolder_.empty()) {
    std::string why;
    const io::FileKind kind = io::kindOf(outputFolder_);
    if (kind == io::FileKind::Missing)
      why = std::strerror(errno != 0 ? errno : ENOENT);
    else if (kind != io::FileKind::Folder)
      why = std::strerror(ENOTDIR);
    else if (!io::isWritable(outputFolder_))
      why = std::strerror(errno);
    if (!why.empty()) {
      result_.failurePath = outputFolder_;
      result_.failureReason = why;
      fail(ExportOutcome::OutputFailure, kReportOutputFailure, "Cannot write to folder " + outputFolder_);
      return false;
    }
  }
  const std::string sampleSuffix = sampleFileSuffix(settings_);
  const std::array<std::string, 3> suffixes{sampleSuffix, "_gps.csv", "_dbg.csv"};
  const std::size_t count = settings_.Packet_Debug ? 3 : 2;
  for (std::size_t i = 0; i < count; ++i) {
    outputs_[i].path = basePath_ + suffixes[i];
    outputs_[i].reportName = baseName_ + suffixes[i];
  }
  // Every name is checked before any file is made, so a name that cannot be an output (a
  // pipe, a device, a read-only file) stops the run before anything is written.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string why = io::whyNotAnOutput(outputs_[i].path);
    if (why.empty()) continue;
    result_.failurePath = outputs_[i].path;
    result_.failureReason = why;
    fail(ExportOutcome::OutputFailure, kReportOutputFailure, "Cannot write to file " + outputs_[i].reportName);
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    OutputFile& f = outputs_[i];
    errno = 0;
    f.sink = sinks_.create(f.path);
    if (!f.sink) {
      const int error = errno;
      closeOutputs(nullptr);
      result_.failurePath = f.path;
      result_.failureReason = error != 0 ? std::strerror(error) : "";
      fail(ExportOutcome::OutputFailure, kReportOutputFailure, "Cannot write to file " + f.reportName);
      return false;
    }
    if (i == 2) {
      auto counting = std::make_unique<LineCountingSink>(std::move(f.sink));
      debugLines_ = counting.get();
      f.sink = std::move(counting);
    }
    result_.files.push_back(f.path);
  }
  return true;
}

std::optional<std::string> Run::failedOutput() const {
  for (const OutputFile& f : outputs_)
    if (f.sink && f.sink->failed()) return f.reportName;
  // The sample file's writer fails with its file, checked above.
  for (const RowSink* sink : extra_.rows)
    if (sink->failed()) return sink->reportName();
  return std::nullopt;
}

bool Run::closeOutputs(std::string* failedName, bool publish) {
  bool ok = true;
  // Only the caller that reports the failure records it: closing after another failure must
  // not put this file's path and reason beside that failure's name.
  const auto note = [&](const OutputFile& f) {
    if (ok && failedName != nullptr) {
      *failedName = f.reportName;
      result_.failurePath = f.path;
      result_.failureReason = f.sink->failureReason();
    }
    ok = false;
  };
  for (OutputFile& f : outputs_)
    if (f.sink && !f.sink->close()) note(f);
  // Only a complete run's files take their final names; the rest go with their sinks, and
  // the previous export's files stay as they were. Publishing stops at the first rename that
  // fails, so the files after it keep the previous export's too.
  if (ok && publish)
    for (OutputFile& f : outputs_)
      if (ok && f.sink && !f.sink->publish()) note(f);
  if (ok && publish) {
    const std::array<std::uint64_t, 3> rows{sampleFile_ ? sampleFile_->rows() : 0, gpsFile_ ? gpsFile_->rows() : 0,
                                            debugLines_ != nullptr ? debugLines_->lines() : 0};
    for (std::size_t i = 0; i < outputs_.size(); ++i)
      if (outputs_[i].sink) result_.written.push_back({outputs_[i].path, rows[i]});
    // The further sinks' files follow the run's own, in the order the sinks were given.
    for (RowSink* sink : extra_.rows) {
      if (!sink->publish()) {
        if (failedName != nullptr) *failedName = sink->reportName();
        result_.failurePath = sink->outputPath();
        result_.failureReason = sink->failureReason();
        result_.written.clear();
        ok = false;
        break;
      }
      for (const auto& [path, count] : sink->outputFiles()) {
        result_.files.push_back(path);
        result_.written.push_back({path, count});
      }
    }
  }
  debugLines_ = nullptr;
  for (OutputFile& f : outputs_) f.sink.reset();
  if (!ok || !publish) result_.files.clear();
  return ok;
}

ExportResult& Run::readFailure(const std::string& reason) {
  closeOutputs(nullptr);
  result_.failurePath = fullPath_;
  result_.failureReason = reason;
  return fail(ExportOutcome::UnusableFile, kReportUnusableFile,
              "Cannot read file " + recordingName_ + " (" + reason + ")");
}

std::optional<std::string> Run::readProblem(const io::ByteSource& source) const {
  if (!source.failure().empty()) return source.failure();
  // A pass that reads less than the recording held at the start, or a recording written to
  // during the run, would give rows of another recording than the one counted: no export.
  if (feed_->endedEarly()) {
    text::LineBuffer reason;
    reason.format("the recording shrank during the export: {0} of {1} bytes read", feed_->bytesRead(),
                  recordingLength_);
    return std::string(reason.view());
  }
  if (recordingStamp(recordingPath_) != openedStamp_) return std::string("the recording changed during the export");
  return std::nullopt;
}

ExportResult& Run::writeFailure(const std::string& name) {
  for (const OutputFile& f : outputs_) {
    if (f.sink && f.reportName == name && result_.failurePath.empty()) {
      result_.failurePath = f.path;
      result_.failureReason = f.sink->failureReason();
    }
  }
  for (const RowSink* sink : extra_.rows) {
    if (sink->reportName() == name && result_.failurePath.empty()) {
      result_.failurePath = sink->outputPath();
      result_.failureReason = sink->failureReason();
    }
  }
  closeOutputs(nullptr);
  return fail(ExportOutcome::OutputFailure, kReportOutputFailure, "Cannot write to file " + name);
}

bool Run::decodePass(Pass pass, EmEngine& engine, const PassOutputs& out) {
  const bool writing = pass == Pass::Write;
  const bool decoding = pass != Pass::Count;
  ProgressEstimate& progress = *progress_;
  text::LineBuffer progressText;
  DamageTracker damage(writing ? pipeline_.get() : nullptr);
  WindowFeed& feed = *feed_;
  io::TextSink* debug = writing ? out.debug : nullptr;
  const auto skip = [&](std::size_t count) {
    if (debug != nullptr) listSkippedBytes(feed.window().data(), count, *debug);
    addSkippedBytes(engine, count);
    if (writing) damage.skipped(feed.offset(), count);
  };

  feed.start();
  feed.refill();
  while (feed.pending()) {
    if (decoding && observer_.cancellationPending()) break;
    std::size_t k = feed.bytesBeforeSync();
    if (k > 0) {
      skip(k);
    } else {
      if (writing) {
        // The packet that ends a stretch may release its sample at once: the sinks hear of
        // the stretch before any row decoded after it.
        if (damage.pending() && isFrame(feed.window())) damage.ended();
        engine.packetOffset = feed.offset();
      }
      k = static_cast<std::size_t>(decoding
                                       ? engine.FindPacket(feed.window(), sentence_, lineLengths_, out, convertGPS_)
                                       : engine.PreRunPacket(feed.window(), sentence_, lineLengths_, convertGPS_));
      // The samples an abort left unread are told apart from those left out: a sample packet
      // counts as the first pass counted it, a frame of length 0 included.
      const PacketWindow& w = feed.window();
      if (writing && (w[3] == DSPCOM_NEM_DATA || w[3] == DSPCOM_NEM_TAC_DATA) && (k != 0 || (w[1] == 0 && isFrame(w))))
        ++result_.samplesReached;
      if (k == 0) {
        if (pass == Pass::Count && !cutPacketAt_ && feed.offset() == lastPacketEnd_ && feed.startsCutPacket())
          cutPacketAt_ = feed.offset();
        k = 1;
        skip(1);
      } else {
        damage.ended();
        if (pass == Pass::Count) {
          ++packetsFound_;
          lastPacketEnd_ = feed.offset() + k;
        }
      }
    }
    feed.advance(k);
    feed.refill();
    if (!writing) continue;
    if (anyOutputFailed()) return false;
    if (progress.tick(observer_.currentUtcSecond(), static_cast<std::uint64_t>(std::max(engine.cur_entries, 0)),
                      engine.PreSampleCount, progressText))
      observer_.report(kReportProgress, progressText.view());
  }
  damage.ended();
  return true;
}

bool Run::probe(io::ByteSource& reader, ProbeCollector& collector) {
  if (!reader.rewind()) return false;
  // The probe decodes on copies: the writing pass starts from the state the first one left.
  const std::unique_ptr<EmEngine> probe = engine_->copyForAnotherPass();
  const LineLengthTable lineLengths = lineLengths_;
  const CGPS convertGPS = convertGPS_;
  probe->RtbEnd = 0;
  probe->skippedBytes = 0;
  decodePass(Pass::Probe, *probe, PassOutputs{&collector, &collector, nullptr});
  probe->FilterGeologyRollup = true;
  probe->OutputEMPackets(&collector);
  lineLengths_ = lineLengths;
  convertGPS_ = convertGPS;
  return reader.rewind();
}

LatencyFinding Run::latencyFinding(const LatencyEstimate& e) {
  LatencyFinding found;
  found.sought = true;
  found.estimated = e.estimated;
  found.latency = e.estimated ? e.latency : 0.0;
  found.uncertainty = e.uncertainty;
  found.pairs = static_cast<std::uint32_t>(e.pairs);
  if (!e.estimated && settings_.GpsLatencyAuto) {
    text::LineBuffer warning;
    warning.format("The GPS latency cannot be estimated ({0}); the positions take a latency of 0", e.warning);
    report(kReportWarning, warning.view());
  }
  return found;
}

RunEnd Run::runEnd() {
  RunEnd end;
  end.aborted = observer_.cancellationPending();
  end.samplesReached = result_.samplesReached;
  if (!end.aborted) return end;
  // An aborted export never replaces a complete one: where any output of this run finds a
  // file under its final name, every output takes its aborted name.
  const auto exists = [](const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(io::pathFromUtf8(path), ec);
  };
  for (const OutputFile& f : outputs_)
    if (f.sink && exists(f.path)) end.besideEarlierExport = true;
  for (const RowSink* sink : extra_.rows)
    if (exists(sink->outputPath())) end.besideEarlierExport = true;
  if (end.besideEarlierExport) {
    for (std::string& path : result_.files) path = abortedPath(path);
    for (OutputFile& f : outputs_) {
      if (!f.sink) continue;
      f.path = abortedPath(f.path);
      f.reportName = abortedPath(f.reportName);
      f.sink->publishUnder(f.path);
    }
  }
  return end;
}

void Run::reportRemovedTemporaries() {
  std::size_t removed = 0;
  for (const OutputFile& f : outputs_)
    if (f.sink) removed += f.sink->removedTemporaries();
  for (const RowSink* sink : extra_.rows) removed += sink->removedTemporaries();
  if (removed == 0) return;
  text::LineBuffer warning;
  warning.format("Removed {0} temporary {1} left by an export that did not finish", removed,
                 removed == 1 ? "file" : "files");
  report(kReportWarning, warning.view());
}

std::string_view Run::nothingToExportReason() const {
  if (recordingLength_ == 0) return "empty file";
  return packetsFound_ == 0 ? "no packets found: not a recording?" : "no EM samples in the recording";
}

ExportResult Run::execute() {
  // The countdown runs from the start of the export, pass 1 included.
  progress_.emplace(observer_.currentUtcSecond());
  errno = 0;
  const std::unique_ptr<io::ByteSource> source = sources_.open(recordingPath_);
  if (!source) {
    const int error = errno;
    std::error_code statError;
    const auto status = std::filesystem::status(io::pathFromUtf8(recordingPath_), statError);
    result_.failurePath = recordingPath_;
    result_.failureReason = !statError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)
                                ? "not a regular file"
                                : (error != 0 ? std::strerror(error) : "");
    return fail(ExportOutcome::UnusableFile, kReportUnusableFile, "Cannot Open File.");
  }
  io::ByteSource& reader = *source;
  const std::uint64_t length = reader.length();
  std::error_code ec;
  std::string fullPath = io::utf8FromPath(std::filesystem::absolute(io::pathFromUtf8(recordingPath_), ec));
  if (ec) fullPath = recordingPath_;
  if (fullPath.size() <= 4 || fullPath[fullPath.size() - 4] != '.')
    return fail(ExportOutcome::UnusableFile, kReportUnusableFile, "Filename Not Compatible.");
  fullPath_ = fullPath;
  basePath_ = fullPath.substr(0, fullPath.size() - 4);
  const std::string justFile = fullPath.substr(lastSeparator(fullPath));
  baseName_ = justFile.size() >= 4 ? justFile.substr(0, justFile.size() - 4) : std::string();
  recordingName_ = justFile;
  if (!settings_.OutputDirectory.empty()) {
    const std::filesystem::path folder =
        std::filesystem::absolute(io::pathFromUtf8(settings_.OutputDirectory), ec).lexically_normal();
    outputFolder_ = ec ? settings_.OutputDirectory : io::utf8FromPath(folder);
    basePath_ = io::utf8FromPath(io::pathFromUtf8(outputFolder_) / io::pathFromUtf8(baseName_));
  }

  engine_ = std::make_unique<EmEngine>(settings_);
  EmEngine& engine = *engine_;
  copySettingsToEngine(settings_, engine);
  // Placeholder zone until the first good fix supplies the real one.
  convertGPS_.Initialize(17, 0, 'N');
  engine.clearEngine();
  openedStamp_ = recordingStamp(recordingPath_);
  feed_ = std::make_unique<WindowFeed>(reader, length);
  recordingLength_ = length;

  // Pass 1: counts, frequency table, instrument information, the UTM zone.
  decodePass(Pass::Count);
  if (const auto problem = readProblem(reader)) return readFailure(*problem);
  engine.settleUtmZone(convertGPS_);

  // Statistics.
  text::LineBuffer stats;
  if (engine.errorCount != 0) stats.format("{0} Errors, ", engine.errorCount);
  stats.append(engine.FetchTime());
  stats.format("{0} Samples, {1} GPS", engine.PreSampleCount, engine.GPSSamples);
  if (engine.FrequencyTableChanged) stats.append(kFrequencyTableChanged);
  engine.FileStatistics = std::string(stats.view());
  result_.statistics = engine.FileStatistics;
  report(kReportStatistics, engine.FileStatistics);

  // First line that holds a sample.
  engine.FirstLine = firstLineWithSamples(lineLengths_, engine.FirstLine);

  // A latency of "auto": the estimate places the samples. An output that shows the estimate has
  // it made all the same.
  // A drift correction learns the drift in the same probing pass.
  LatencyFinding latency;
  std::optional<LatencyProbe> latencyProbe;
  if ((settings_.GpsLatencyAuto || latencyShown_) && engine.GPSSurvey)
    latencyProbe.emplace(settings_.Antenna, convertGPS_);
  std::optional<levelling::DriftProbe> driftProbe;
  if (settings_.Drift.on()) driftProbe.emplace(driftRequest(settings_.Drift));
  if (latencyProbe || driftProbe) {
    ProbeCollector collector(latencyProbe ? &*latencyProbe : nullptr, driftProbe ? &*driftProbe : nullptr);
    if (!probe(reader, collector)) {
      result_.failurePath = fullPath_;
      result_.failureReason = reader.failure();
      return fail(ExportOutcome::UnusableFile, kReportUnusableFile, "Cannot Open File.");
    }
    if (const auto problem = readProblem(reader)) return readFailure(*problem);
  }
  if (latencyProbe) {
    latency = latencyFinding(latencyProbe->estimate());
    latency.used = settings_.GpsLatencyAuto;
  }
  if (driftProbe) {
    std::string why;
    drift_ = driftProbe->finish(why);
    if (!why.empty()) report(kReportWarning, "The drift is not corrected: " + why);
  }
  result_.latency = latency;

  if (!openOutputs()) return result_;
  sampleFile_ = std::make_unique<csv::SampleFileWriter>(*outputs_[0].sink, outputs_[0].reportName);
  gpsFile_ = std::make_unique<csv::GpsFileWriter>(*outputs_[1].sink);
  pipeline_ = std::make_unique<RowPipeline>(engine.tac,
                                            extra_.inversionWorkers == 0 ? machineThreads() : extra_.inversionWorkers);
  // The GPS file lists the fixes as they come; every other sink has them after the stages.
  fixes_.add(*gpsFile_);
  fixes_.add(*pipeline_);
  pipeline_->addSink(*sampleFile_);
  for (RowSink* s : rowEvents_) pipeline_->addSink(*s);
  for (FixSink* s : fixEvents_) pipeline_->addFixSink(*s);
  for (DamageSink* s : damageEvents_) pipeline_->addDamageSink(*s);
  out_ = PassOutputs{pipeline_.get(), &fixes_, outputs_[2].sink.get()};

  RunFacts facts = engine.runFacts(convertGPS_, justFile);
  facts.outputBase = basePath_;
  facts.latency = latency;
  if (latency.used) facts.antenna.latency = latency.latency;
  if (drift_) {
    facts.corrections = drift_->applied();
    if (const auto& rms = drift_->crossoverRms()) {
      facts.crossovers.ties = static_cast<std::uint32_t>(rms->ties);
      facts.crossovers.channels = std::min(rms->before.count, 2 * kMaxFrequencies);
      for (int c = 0; c < facts.crossovers.channels; ++c) {
        facts.crossovers.before[static_cast<std::size_t>(c)] = rms->before[c];
        facts.crossovers.after[static_cast<std::size_t>(c)] = rms->after[c];
      }
    }
    pipeline_->setDrift(&*drift_);
  }
  pipeline_->beginSinks(facts);
  if (const auto failed = failedOutput()) return writeFailure(*failed);
  reportRemovedTemporaries();

  if (settings_.OutputInversion && engine.num_frequencies == 0) {
    // Nothing to invert: the recording is of no use to this export, which leaves no files.
    closeOutputs(nullptr);
    result_.failurePath = recordingPath_;
    result_.failureReason = nothingToExportReason();
    return fail(ExportOutcome::UnusableFile, kReportOutputFailure, "No Frequency Information Found");
  }
  if (packetsFound_ == 0) {
    text::LineBuffer warning;
    warning.format("Nothing to export: {0}", nothingToExportReason());
    report(kReportWarning, warning.view());
  }
  if (cutPacketAt_) {
    text::LineBuffer warning;
    warning.format("The recording ends inside a packet at offset {0}; its last {1} bytes are left out", *cutPacketAt_,
                   length - *cutPacketAt_);
    report(kReportWarning, warning.view());
  }
  pipeline_->beginStages(facts);
  result_.stages = pipeline_->stageNames();
  if (branch_)
    for (const std::string& name : branch_->stageNames()) result_.stages.push_back(name);
  if (engine.FrequencyTableChanged) {
    text::LineBuffer warning;
    warning.append("Frequency table changed");
    if (engine.FrequencyChangeLine >= 0) warning.format(" at line {0}", engine.FrequencyChangeLine);
    warning.append("; the header names the last table");
    report(kReportWarning, warning.view());
  }
  if (settings_.OutputInversion && engine.num_frequencies < kInversionFrequencies)
    report(kReportWarning, kTooFewFrequenciesForInversion);

  // Pass 2: decode and write.
  if (!reader.rewind()) {
    closeOutputs(nullptr);
    result_.failurePath = fullPath_;
    result_.failureReason = reader.failure();
    return fail(ExportOutcome::UnusableFile, kReportUnusableFile, "Cannot Open File.");
  }
  engine.RtbEnd = 0;
  // A damaged stretch at the very end of pass 1 belongs to pass 1 only.
  engine.skippedBytes = 0;
  if (!decodePass(Pass::Write)) return writeFailure(failedOutput().value_or(std::string()));
  if (const auto problem = readProblem(reader)) return readFailure(*problem);

  // Flush and close.
  engine.FilterGeologyRollup = true;
  engine.OutputEMPackets(out_.rows);
  if (const auto failed = failedOutput()) return writeFailure(*failed);
  std::string failedName;
  pipeline_->flushStages();
  // Asked once: a cancellation after this point finds the export complete.
  const RunEnd end = runEnd();
  pipeline_->ending(end);
  if (!pipeline_->finish(&failedName)) return writeFailure(failedName);
  if (!closeOutputs(&failedName, true)) return writeFailure(failedName);

  result_.samplesCounted = engine.PreSampleCount;
  result_.rowsWritten = static_cast<std::uint64_t>(std::max(engine.cur_entries, 0));
  result_.rowsNotInverted = sampleFile_->rowsNotInverted();
  const bool aborted = end.aborted;
  if (end.besideEarlierExport) {
    text::LineBuffer warning;
    warning.append("Aborted beside a complete export, whose files stay; this export's files are");
    const char* separator = " ";
    for (const WrittenFile& f : result_.written) {
      warning.append(separator);
      warning.append(f.path.substr(lastSeparator(f.path)));
      separator = ", ";
    }
    report(kReportWarning, warning.view());
  }
  if (sampleFile_->rowsRefused() > 0) {
    text::LineBuffer warning;
    warning.format(
        "The inversion library gave no model for {0} of {1} rows; check the starting model and the coil "
        "geometry",
        sampleFile_->rowsRefused(), sampleFile_->rows());
    report(kReportWarning, warning.view());
  }
  if (pipeline_->unsolvedReadings() > 0) {
    text::LineBuffer warning;
    warning.format(
        "No half-space gives the in-phase and quadrature of {0} readings; their conductivity and "
        "susceptibility are NaN",
        pipeline_->unsolvedReadings());
    report(kReportWarning, warning.view());
  }
  if (!aborted && engine.GPSSurvey && !engine.ExportAll && engine.PreSampleCount > 0 && engine.cur_entries == 0)
    report(kReportWarning, kNoSamplePlaced);
  result_.outcome = aborted ? ExportOutcome::Aborted : ExportOutcome::Complete;
  report(kReportEnd, aborted ? kExportAborted : kExportComplete);
  return result_;
}

}  // namespace

unsigned machineThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::string sampleFileSuffix(const Settings& settings) {
  std::string suffix = settings.UI_GPSSurvey ? "_g" : "_r";
  if (!settings.OutputInversion)
    suffix += "em.csv";
  else if (!settings.SupressEMData)
    suffix += "em+inv.csv";
  else
    suffix += "inv.csv";
  return suffix;
}

ExportResult BeginExport(const std::string& recordingPath, const Settings& settings, ExportObserver& observer,
                         io::SourceFactory& sources, io::SinkFactory& sinks, const RunObservers& extra) {
  Run run(recordingPath, settings, observer, sources, sinks, extra);
  return run.execute();
}

ExportResult BeginExport(const std::string& recordingPath, const Settings& settings, ExportObserver& observer,
                         io::SinkFactory& sinks, const RunObservers& extra) {
  io::FileSourceFactory files;
  return BeginExport(recordingPath, settings, observer, files, sinks, extra);
}

ExportResult BeginExport(const std::string& recordingPath, const Settings& settings, ExportObserver& observer,
                         const RunObservers& extra) {
  io::FileSinkFactory files;
  return BeginExport(recordingPath, settings, observer, files, extra);
}

}  // namespace pelto
