// The export run end to end: passes, statistics, output files, failures and the listing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "decode/EmEngine.h"
#include "run/ExportRun.h"
#include "run/ProgressEstimate.h"
#include "recording/PacketBuilder.h"
#include "recording/RecordingWriter.h"
#include "support/Fixtures.h"
#include "support/System.h"
#include "support/TestSupport.h"

namespace pelto {
namespace {

using sim::ChecksumMode;
using test::Report;

// Leaves the checksum word in the packet header zero, which CheckSum accepts whatever the
// contents. Expected listing rows and skipped-byte counts then don't depend on a computed sum.
constexpr sim::PacketOptions kNoCheck{.checksum = ChecksumMode::None};

// googletest builds a new fixture for each test, so settings start from their defaults and the
// folder, observer and sinks start fresh. Within one test they are shared: a second export adds to
// the same reports and sinks unless the test clears them.
class ExportRunTest : public ::testing::Test {
protected:
  test::TempDir dir;
  Settings settings;
  test::RecordingObserver observer;
  test::MemorySinkFactory sinks;

  // Saves the recording as a real file in the temporary folder, then exports it into the memory
  // sinks. The save is checked with EXPECT_TRUE because the ASSERT macros return without a value
  // and can't be used in a function that returns a result; after a failed save the export is
  // therefore still attempted.
  ExportResult run(const sim::RecordingWriter& rec, const std::string& name = "survey.vnb") {
    const std::string path = dir.file(name);
    EXPECT_TRUE(rec.save(path));
    return BeginExport(path, settings, observer, sinks);
  }
};

TEST_F(ExportRunTest, DebugListingIsByteExact) {
  settings.Packet_Debug = true;
  const ExportResult result = run(test::everyCodeRecording());
  EXPECT_EQ(result.outcome, ExportOutcome::Complete);
  EXPECT_EQ(result.statistics, test::kEveryCodeStatistics);
  // The whole text is compared, column padding and \r\n line ends included, so a change to the
  // listing format has to change kEveryCodeListing with it.
  EXPECT_EQ(sinks.text("survey_dbg.csv"), test::kEveryCodeListing);
}

TEST_F(ExportRunTest, ReportsStatisticsThenCompletionAndCreatesNamedFiles) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  sim::RecordingWriter rec;
  rec.packet(sim::samplePacket({.time = 1, .line = 3, .readings = {{1, 2}}}));
  const ExportResult result = run(rec);
  // Comparing the full list fixes the order as well: statistics (105) come before completion
  // (101). With a single sample the first and last times are the same, hence 0:00-0:00.
  EXPECT_EQ(observer.reports,
            (std::vector<Report>{{105, "Time:0:00-0:00,1 Samples, 0 GPS"}, {101, "Export Complete"}}));
  EXPECT_TRUE(sinks.created("survey_rem.csv"));
  EXPECT_TRUE(sinks.created("survey_gps.csv"));  // also in dead reckoning
  EXPECT_FALSE(sinks.created("survey_dbg.csv"));
  EXPECT_EQ(result.files.size(), 2u);
}

TEST(SampleFileSuffix, FollowsSurveyInversionAndSuppression) {
  struct Case {
    bool gps, inversion, suppress;
    const char* suffix;
  };
  // The suffix is built from the three switches: g or r for UI_GPSSurvey, then em, then +inv when
  // inverting. Suppressing the EM data of an inverted export drops the "em+", which leaves
  // _rinv.csv.
  const Case cases[] = {{true, false, false, "_gem.csv"},
                        {false, false, false, "_rem.csv"},
                        {true, true, false, "_gem+inv.csv"},
                        {false, true, true, "_rinv.csv"}};
  for (const Case& c : cases) {
    Settings s;
    s.UI_GPSSurvey = c.gps;
    s.OutputInversion = c.inversion;
    s.SupressEMData = c.suppress;
    EXPECT_EQ(sampleFileSuffix(s), c.suffix);
  }
}

TEST_F(ExportRunTest, EmptyRecordingCompletesOrLacksFrequencies) {
  sim::RecordingWriter empty;
  settings.OutputInversion = false;
  run(empty);
  EXPECT_EQ(observer.reports,
            (std::vector<Report>{
                {105, "0 Samples, 0 GPS"}, {106, "Nothing to export: empty file"}, {101, "Export Complete"}}));

  observer.reports.clear();
  settings.OutputInversion = true;
  const ExportResult result = run(empty);
  // Nothing to invert: an unusable recording, and no files.
  EXPECT_EQ(result.outcome, ExportOutcome::UnusableFile);
  EXPECT_EQ(observer.reports.back(), (Report{104, "No Frequency Information Found"}));
  EXPECT_TRUE(result.files.empty());
  EXPECT_TRUE(sinks.created("survey_gem+inv.csv"));
}

TEST_F(ExportRunTest, UnusableRecordingNamesCreateNothing) {
  const ExportResult missing = BeginExport(dir.file("absent.vnb"), settings, observer, sinks);
  EXPECT_EQ(missing.outcome, ExportOutcome::UnusableFile);
  EXPECT_EQ(observer.reports.back(), (Report{102, "Cannot Open File."}));

  sim::RecordingWriter rec;
  rec.packet(sim::linePacket(1));
  // The first name has a shortened extension, the second has no dot. run() does save a file under
  // each name, so the refusal comes from the name and not from a missing file, and it must be the
  // sole report, without statistics.
  for (const char* name : {"survey.vn", "surveyvnb"}) {
    observer.reports.clear();
    run(rec, name);
    EXPECT_EQ(observer.reports, (std::vector<Report>{{102, "Filename Not Compatible."}})) << name;
  }
  EXPECT_FALSE(sinks.created(".csv"));
}

TEST_F(ExportRunTest, OutputThatCannotBeCreatedIsNamed) {
  sinks.refuseSuffix = "_gps.csv";
  sim::RecordingWriter rec;
  rec.packet(sim::linePacket(1));
  // This recording has no frequency packet, and with inversion on that would end in a 104 report
  // too. Switched off, the refused GPS file is the one cause left.
  settings.OutputInversion = false;
  const ExportResult result = run(rec);
  EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
  EXPECT_EQ(observer.reports.back(), (Report{104, "Cannot write to file survey_gps.csv"}));
}

TEST_F(ExportRunTest, WriteFailureStopsTheRunWithoutCompletion) {
  settings.Packet_Debug = true;
  settings.OutputInversion = false;
  sinks.failSuffix = "_dbg.csv";
  // A listing row for a line packet takes about 54 bytes, so 100 bytes run out in the second of
  // the 50 rows and the failure comes long before the end of the recording.
  sinks.failAfterBytes = 100;
  sim::RecordingWriter rec;
  for (std::uint32_t i = 0; i < 50; ++i) rec.packet(sim::linePacket(i));
  const ExportResult result = run(rec);
  EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
  EXPECT_EQ(observer.reports.back(), (Report{104, "Cannot write to file survey_dbg.csv"}));
  // The last report was checked above; this loop also rules out a completion reported earlier,
  // before the failure was noticed.
  for (const Report& r : observer.reports) EXPECT_NE(r.text, "Export Complete");
}

// A further output of the run, as the GeoPackage is: it can fail on its first row, and counts
// how often it is published.
class FurtherOutput final : public RowSink {
public:
  explicit FurtherOutput(std::string path) : path_(std::move(path)) {}
  void begin(const RunFacts&) override {}
  void write(const SampleRow&) override { failing_ = failing_ || failOnRow; }
  bool finish() override {
    if (onFinish) onFinish();
    return !failing_;
  }
  bool failed() const override { return failing_; }
  std::string reportName() const override { return "survey.gpkg"; }
  std::string failureReason() const override { return failing_ ? "Disk quota exceeded" : ""; }
  std::string outputPath() const override { return path_; }
  bool publish() override {
    ++published;
    return true;
  }

  bool failOnRow = false;
  std::function<void()> onFinish;  // called when the run finishes the sinks
  int published = 0;

private:
  std::string path_;
  bool failing_ = false;
};

sim::RecordingWriter deadReckoningSamples(std::uint32_t count) {
  sim::RecordingWriter rec;
  for (std::uint32_t t = 1; t <= count; ++t)
    rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  return rec;
}

// A failure names the file that failed with that file's reason: closing the others after it,
// whose last flush fails as well on a full disk, puts no other path beside its name.
TEST_F(ExportRunTest, AFailureNamesThePathAndTheReasonOfTheFileThatFailed) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  settings.Packet_Debug = true;
  struct Case {
    const char* what;
    bool furtherFails;
    const char* writeFails;
    const char* closeFails;
    std::string name;
    std::string reason;
  };
  for (const Case& c : {
           Case{"the GeoPackage, then the sample file's last flush", true, "", "_rem.csv", "survey.gpkg",
                "Disk quota exceeded"},
           Case{"the listing, then the sample file's last flush", false, "_dbg.csv", "_rem.csv", "survey_dbg.csv",
                "No space left on device"},
       }) {
    SCOPED_TRACE(c.what);
    test::MemorySinkFactory files;
    files.failSuffix = c.writeFails;
    files.failAfterBytes = 400;
    files.closeFailSuffix = c.closeFails;
    FurtherOutput further(dir.file("survey.gpkg"));
    further.failOnRow = c.furtherFails;
    RunObservers extra;
    extra.rows.push_back(&further);
    const std::string path = dir.file("survey.vnb");
    ASSERT_TRUE(deadReckoningSamples(50).save(path));
    test::RecordingObserver obs;
    const ExportResult result = BeginExport(path, settings, obs, files, extra);
    EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
    EXPECT_EQ(obs.reports.back(), (Report{104, "Cannot write to file " + c.name}));
    EXPECT_EQ(result.failurePath, dir.file(c.name));
    EXPECT_EQ(result.failureReason, c.reason);
  }
}

// Files take their final names only when every output closed complete: one whose last flush
// fails keeps every other, the further outputs' too, from replacing the previous export's.
TEST_F(ExportRunTest, NoFileIsPublishedWhenAnOutputFailsToClose) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  settings.Packet_Debug = true;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(deadReckoningSamples(5).save(path));
  for (const std::string suffix : {"_rem.csv", "_gps.csv", "_dbg.csv"}) {
    SCOPED_TRACE(suffix);
    test::MemorySinkFactory files;
    files.closeFailSuffix = suffix;
    FurtherOutput further(dir.file("survey.gpkg"));
    RunObservers extra;
    extra.rows.push_back(&further);
    test::RecordingObserver obs;
    const ExportResult result = BeginExport(path, settings, obs, files, extra);
    EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
    EXPECT_EQ(obs.reports.back(), (Report{104, "Cannot write to file survey" + suffix}));
    for (const char* file : {"_rem.csv", "_gps.csv", "_dbg.csv"}) EXPECT_FALSE(files.published(file)) << file;
    EXPECT_EQ(further.published, 0);
    EXPECT_TRUE(result.files.empty());
    EXPECT_TRUE(result.written.empty());
  }
}

// A rename that fails fails the run, naming the file; the files after it keep the previous
// export's, and no temporary stays behind.
TEST_F(ExportRunTest, AFailedRenameFailsTheRun) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(deadReckoningSamples(5).save(path));
  const std::string samples = dir.file("survey_rem.csv");
  const std::string gps = dir.file("survey_gps.csv");
  ASSERT_TRUE(test::writeFile(gps, std::string_view("previous fixes\r\n")));
  // A folder takes the sample file's name while the run goes on.
  FurtherOutput blocker("");
  blocker.onFinish = [&] { std::filesystem::create_directory(io::pathFromUtf8(samples)); };
  RunObservers extra;
  extra.rows.push_back(&blocker);
  const ExportResult result = BeginExport(path, settings, observer, extra);
  EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
  EXPECT_EQ(observer.reports.back(), (Report{104, "Cannot write to file survey_rem.csv"}));
  EXPECT_EQ(result.failurePath, samples);
  EXPECT_NE(result.failureReason, "");
  EXPECT_TRUE(result.files.empty());
  EXPECT_EQ(blocker.published, 0);
  EXPECT_EQ(test::readFile(gps), "previous fixes\r\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
}

// An output made read-only is refused before any file is written, for root too (the tests run
// as root), and keeps its bytes and its mode; a writable one is replaced.
TEST_F(ExportRunTest, AReadOnlyOutputIsNeverReplaced) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(deadReckoningSamples(5).save(path));
  const std::filesystem::path samples = io::pathFromUtf8(dir.file("survey_rem.csv"));
  const std::string gps = dir.file("survey_gps.csv");
  using std::filesystem::perms;
  struct Case {
    const char* what;
    perms mode;
    bool refused;
  };
  for (const Case& c : {
           Case{"read-only for everyone", perms::owner_read | perms::group_read | perms::others_read, true},
           Case{"read-only for its owner", perms::owner_read | perms::group_all | perms::others_read, true},
           Case{"writable", perms::owner_read | perms::owner_write | perms::group_read, false},
       }) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(samples);
    ASSERT_TRUE(test::writeFile(gps, std::string_view("previous fixes\r\n")));
    std::filesystem::permissions(io::pathFromUtf8(gps), c.mode);
    const perms before = std::filesystem::status(io::pathFromUtf8(gps)).permissions();
    test::RecordingObserver obs;
    const ExportResult result = BeginExport(path, settings, obs);
    if (c.refused) {
      EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
      EXPECT_EQ(obs.reports.back(), (Report{104, "Cannot write to file survey_gps.csv"}));
      EXPECT_EQ(result.failurePath, gps);
      EXPECT_EQ(result.failureReason, "Permission denied");
      EXPECT_EQ(test::readFile(gps), "previous fixes\r\n");
      EXPECT_EQ(std::filesystem::status(io::pathFromUtf8(gps)).permissions(), before);
      EXPECT_FALSE(std::filesystem::exists(samples));
    } else {
      EXPECT_EQ(result.outcome, ExportOutcome::Complete);
      EXPECT_EQ(test::readFile(gps), "");
    }
    std::filesystem::permissions(io::pathFromUtf8(gps), perms::owner_read | perms::owner_write);
  }
}

// The temporaries of an export that was killed are removed by the next export of their
// outputs, which says so once; one that a live export holds is left alone until it is closed.
// A hundred of them used to take every temporary name of a file, and the export refused.
TEST_F(ExportRunTest, TemporariesOfAKilledExportAreRemoved) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(deadReckoningSamples(5).save(path));
  const std::string samples = dir.file("survey_rem.csv");
  const std::string gps = dir.file("survey_gps.csv");
  for (int i = 0; i < io::kTemporaryNames; ++i)
    ASSERT_TRUE(test::writeFile(io::temporaryName(samples, i), std::string_view("killed\r\n")));
  ASSERT_TRUE(test::writeFile(io::temporaryName(gps, 0), std::string_view("killed\r\n")));
  // Another export of the recording is writing this one.
  io::File live = io::File::createTemporary(io::temporaryName(gps, 1));
  ASSERT_TRUE(live.isOpen());
  const auto warnings = [](const std::vector<Report>& reports) {
    std::vector<Report> out;
    std::copy_if(reports.begin(), reports.end(), std::back_inserter(out),
                 [](const Report& r) { return r.code == kReportWarning; });
    return out;
  };

  EXPECT_EQ(BeginExport(path, settings, observer).outcome, ExportOutcome::Complete);
  EXPECT_EQ(warnings(observer.reports),
            (std::vector<Report>{{106, "Removed 101 temporary files left by an export that did not finish"}}));
  for (int i = 0; i < io::kTemporaryNames; ++i) EXPECT_FALSE(std::filesystem::exists(io::temporaryName(samples, i)));
  EXPECT_FALSE(std::filesystem::exists(io::temporaryName(gps, 0)));
  EXPECT_TRUE(std::filesystem::exists(io::temporaryName(gps, 1)));
  EXPECT_TRUE(test::readFile(samples).starts_with("#File:survey.vnb"));

  // Closed, it is held no more.
  ASSERT_TRUE(live.close());
  test::RecordingObserver next;
  EXPECT_EQ(BeginExport(path, settings, next).outcome, ExportOutcome::Complete);
  EXPECT_EQ(warnings(next.reports),
            (std::vector<Report>{{106, "Removed 1 temporary file left by an export that did not finish"}}));
  EXPECT_FALSE(std::filesystem::exists(io::temporaryName(gps, 1)));
}

TEST_F(ExportRunTest, AbortStillClosesAndReportsAborted) {
  settings.OutputInversion = false;
  settings.Packet_Debug = true;
  // Cancelling is polled between packets: with two polls allowed, the first two of the ten packets
  // are listed and the rest are not.
  observer.cancelAfterPolls = 2;
  sim::RecordingWriter rec;
  for (std::uint32_t i = 0; i < 10; ++i) rec.packet(sim::linePacket(i, kNoCheck));
  const ExportResult result = run(rec);
  EXPECT_EQ(result.outcome, ExportOutcome::Aborted);
  EXPECT_EQ(observer.reports.back(), (Report{101, "Export Aborted"}));
  // Header bytes are printed in hex and the packet length after the brace in decimal, so 10 and 16
  // are the same length byte. The rows written before the abort stay in the listing.
  EXPECT_EQ(sinks.text("_dbg.csv"),
            " { 47 10  0  5  0  0  0  0  }  16:DSPCOM_LINE_CODE:0\r\n"
            " { 47 10  0  5  0  0  0  0  }  16:DSPCOM_LINE_CODE:1\r\n");
}

// The run counts the samples it reached, so an abort's unread ones are not taken for samples
// left out: a GPS-locked export without fixes writes no row of the samples it reaches.
// Without the abort it reaches every sample the first pass counted, a frame of length 0 too.
TEST_F(ExportRunTest, TheRunCountsTheSamplesItReached) {
  settings.OutputInversion = false;
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100}}));
  for (std::uint32_t t = 1; t <= 10; ++t) rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  rec.packet(sim::samplePacket({.time = 11, .line = 1, .readings = {{1, 2}}},
                               {.checksum = ChecksumMode::None, .lengthByte = 0}));
  const struct {
    const char* name;
    int cancelAfterPolls;  // a poll before every packet of the second pass
    ExportOutcome outcome;
    std::uint32_t reached;
  } cases[] = {
      {"complete", -1, ExportOutcome::Complete, 11},
      {"aborted before the fourth sample", 4, ExportOutcome::Aborted, 3},
      {"aborted before the first", 0, ExportOutcome::Aborted, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    observer = {};
    observer.cancelAfterPolls = c.cancelAfterPolls;
    const ExportResult result = run(rec);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.samplesCounted, 11u);
    EXPECT_EQ(result.samplesReached, c.reached);
    EXPECT_EQ(result.rowsWritten, 0u);
  }
}

// Instrument texts are bytes of one character each: the header and the listing write them in
// UTF-8, as the GPS file does.
TEST_F(ExportRunTest, InstrumentTextsAreWrittenInUtf8) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  settings.Packet_Debug = true;
  sim::RecordingWriter rec;
  // The bytes above 0x7F become two bytes each in UTF-8: 0xE9 gives C3 A9, 0xB0 gives C2 B0 and
  // 0xFF gives C3 BF. Copied through unchanged, they would not be valid UTF-8.
  rec.packet(sim::infoPacket({"S\xe9r\xb0", "PELTO2", "1\xff"}));
  rec.packet(sim::samplePacket({.time = 1, .line = 1, .readings = {{1, 2}}}));
  ASSERT_EQ(run(rec).outcome, ExportOutcome::Complete);
  const std::string header = sinks.text("survey_rem.csv");
  EXPECT_NE(header.find(",sn:S\xc3\xa9r\xc2\xb0,fw:1\xc3\xbf\r\n"), std::string::npos) << header;
  EXPECT_NE(sinks.text("survey_dbg.csv").find("#sn: S\xc3\xa9r\xc2\xb0 fw: 1\xc3\xbf\r\n"), std::string::npos);
}

// How a failing recording behaves after its failure.
enum class AfterFailure {
  Stays,     // every later read fails too
  Recovers,  // a rewind clears it and the second pass reads every byte, as a flaky drive may
  NoRewind,  // no read fails, the rewind does
};

// A recording whose read fails after a number of bytes (counted over both passes).
class FailingSource final : public io::ByteSource {
public:
  FailingSource(std::unique_ptr<io::ByteSource> inner, std::uint64_t failAfter, AfterFailure after)
      : inner_(std::move(inner)), left_(failAfter), after_(after) {}
  std::uint64_t length() const override { return inner_->length(); }
  std::size_t read(std::uint8_t* dst, std::size_t count) override {
    if (failed_) return 0;
    if (after_ == AfterFailure::NoRewind) return inner_->read(dst, count);
    const std::size_t n = inner_->read(dst, static_cast<std::size_t>(std::min<std::uint64_t>(count, left_)));
    left_ -= n;
    if (n < count && left_ == 0) failed_ = true;
    return n;
  }
  bool rewind() override {
    if (after_ == AfterFailure::NoRewind) {
      failed_ = true;
      return false;
    }
    if (after_ == AfterFailure::Recovers) {
      failed_ = false;
      left_ = UINT64_MAX;
    }
    return inner_->rewind();
  }
  std::string failure() const override { return failed_ ? "Input/output error" : ""; }

private:
  std::unique_ptr<io::ByteSource> inner_;
  std::uint64_t left_;
  AfterFailure after_;
  bool failed_ = false;
};

// Opens recordings whose reads fail after failAfter bytes.
class FailingSources final : public io::SourceFactory {
public:
  explicit FailingSources(std::uint64_t failAfter, AfterFailure after = AfterFailure::Stays)
      : failAfter_(failAfter), after_(after) {}
  std::unique_ptr<io::ByteSource> open(const std::string& path) override {
    return std::make_unique<FailingSource>(io::FileSourceFactory().open(path), failAfter_, after_);
  }

private:
  std::uint64_t failAfter_;
  AfterFailure after_;
};

// A read that fails is never the end of the recording: wherever it happens the run ends as
// unusable, naming the file and the reason, and never says "Export Complete". One in the first
// pass ends the run before its statistics and before any file, even when the second pass would
// read every byte: the counts and the tables of the first are incomplete.
TEST_F(ExportRunTest, FailedReadEndsTheRunAsUnusable) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100, 200}}));
  for (std::uint32_t t = 1; t <= 50; ++t) rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  const std::uint64_t length = rec.size();
  const Report readFailure{102, "Cannot read file survey.vnb (Input/output error)"};
  struct Case {
    const char* where;
    std::uint64_t failAfter;
    AfterFailure after;
    Report last;
    bool inPass1;
  };
  for (const Case& c : {
           Case{"at the start", 0, AfterFailure::Stays, readFailure, true},
           Case{"inside pass 1", length / 2, AfterFailure::Stays, readFailure, true},
           Case{"inside pass 1, read again in pass 2", length / 2, AfterFailure::Recovers, readFailure, true},
           Case{"inside pass 2", length + length / 2, AfterFailure::Stays, readFailure, false},
           Case{"on the rewind between the passes", 0, AfterFailure::NoRewind, {102, "Cannot Open File."}, false},
       }) {
    SCOPED_TRACE(c.where);
    FailingSources sources(c.failAfter, c.after);
    test::RecordingObserver obs;
    test::MemorySinkFactory files;
    const ExportResult result = BeginExport(path, settings, obs, sources, files);
    EXPECT_EQ(result.outcome, ExportOutcome::UnusableFile);
    EXPECT_EQ(obs.reports.back(), c.last);
    EXPECT_EQ(result.failurePath, dir.file("survey.vnb"));
    EXPECT_EQ(result.failureReason, "Input/output error");
    for (const Report& r : obs.reports) EXPECT_NE(r.text, "Export Complete");
    if (c.inPass1) {
      EXPECT_EQ(obs.reports, (std::vector<Report>{c.last}));
      EXPECT_FALSE(files.created(".csv"));
    }
    EXPECT_FALSE(files.published(".csv"));
  }
}

// A recording changed between the passes, on disk: cut shorter, or rewritten at the same size.
// Pass 2 would decode another recording than pass 1 counted, so the run ends as a read
// failure and leaves the previous export's files as they were.
TEST_F(ExportRunTest, ARecordingChangedDuringTheExportEndsTheRun) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  sim::RecordingWriter rec;
  rec.packet(sim::frequencyPacket({.harmonics = {100, 200}}));
  for (std::uint32_t t = 1; t <= 5000; ++t)
    rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}, {3, 4}}}));
  const std::string path = dir.file("survey.vnb");
  const std::string samples = dir.file("survey_rem.csv");
  const std::uint64_t length = rec.size();
  // Changes the recording when the statistics between the passes are reported.
  struct ChangingObserver final : test::RecordingObserver {
    std::function<void()> change;
    void report(int code, std::string_view text) override {
      RecordingObserver::report(code, text);
      if (code == kReportStatistics && change) change();
    }
  };
  const struct {
    const char* name;
    std::function<void()> change;
    std::string reason;
  } cases[] = {
      {"cut to a third", [&] { std::filesystem::resize_file(path, length / 3); },
       "the recording shrank during the export: " + std::to_string(length / 3) + " of " + std::to_string(length) +
           " bytes read"},
      {"rewritten, same size",
       [&] {
         std::vector<std::uint8_t> other = rec.bytes();
         std::reverse(other.begin() + 100, other.end());
         ASSERT_TRUE(sim::saveBytes(path, other));
         const auto later = std::filesystem::last_write_time(path) + std::chrono::seconds(2);
         std::filesystem::last_write_time(path, later);
       },
       "the recording changed during the export"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(rec.save(path));
    ASSERT_TRUE(test::writeFile(samples, std::string_view("previous samples\r\n")));
    ChangingObserver obs;
    obs.change = c.change;
    io::FileSourceFactory files;
    io::FileSinkFactory disk;
    const ExportResult result = BeginExport(path, settings, obs, files, disk);
    EXPECT_EQ(result.outcome, ExportOutcome::UnusableFile);
    EXPECT_EQ(obs.reports.back(), (Report{102, "Cannot read file survey.vnb (" + c.reason + ")"}));
    EXPECT_EQ(test::readFile(samples), "previous samples\r\n");
  }
}

// Real files: a run writes under temporary names and gives them the final names only when it
// ends complete; one that fails, on a read or on its second file, leaves the previous
// export's files exactly as they were and no temporaries.
TEST_F(ExportRunTest, OnlyACompleteRunReplacesTheFiles) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  sim::RecordingWriter rec;
  for (std::uint32_t t = 1; t <= 50; ++t) rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  const std::string samples = dir.file("survey_rem.csv");
  const std::string gps = dir.file("survey_gps.csv");
  // Called after each of the three exports, so a leftover temporary is tied to the run that made
  // it.
  const auto noTemporaries = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
  };
  ASSERT_TRUE(test::writeFile(samples, std::string_view("previous samples\r\n")));
  ASSERT_TRUE(test::writeFile(gps, std::string_view("previous fixes\r\n")));

  // A read that fails in pass 2.
  FailingSources sources(rec.size() + rec.size() / 2);
  io::FileSinkFactory files;
  EXPECT_EQ(BeginExport(path, settings, observer, sources, files).outcome, ExportOutcome::UnusableFile);
  EXPECT_EQ(test::readFile(samples), "previous samples\r\n");
  EXPECT_EQ(test::readFile(gps), "previous fixes\r\n");
  noTemporaries();

  // The GPS file cannot be written (a folder has its name): the sample file stays as it was.
  std::filesystem::remove(gps);
  // The old file has to go first, as a folder can't be created over it. Once the folder stands
  // there, the GPS output can't take its name, while the sample output could; the run must still
  // leave both names alone.
  std::filesystem::create_directory(gps);
  EXPECT_EQ(BeginExport(path, settings, observer, files).outcome, ExportOutcome::OutputFailure);
  EXPECT_EQ(observer.reports.back(), (Report{104, "Cannot write to file survey_gps.csv"}));
  EXPECT_EQ(test::readFile(samples), "previous samples\r\n");
  noTemporaries();

  // A complete run replaces both.
  std::filesystem::remove(gps);
  const ExportResult done = BeginExport(path, settings, observer, files);
  EXPECT_EQ(done.outcome, ExportOutcome::Complete);
  // The result lists the final paths, samples before GPS, and not the temporary names the data was
  // written under.
  EXPECT_EQ(done.files, (std::vector<std::string>{samples, gps}));
  EXPECT_TRUE(test::readFile(samples).starts_with("#File:survey.vnb"));
  // The recording holds no GPS packets, so the new file is empty; the text "previous fixes" must
  // not survive in it.
  EXPECT_EQ(test::readFile(gps), "");
  noTemporaries();
}

// A written temporary stays held until it has its final name: a run that cleans up while
// this one closes its other files must not take it away from under the rename.
TEST_F(ExportRunTest, AClosedTemporaryIsHeldUntilItIsPublished) {
  const std::string path = dir.file("survey_rem.csv");
  std::unique_ptr<io::FileSink> sink = io::FileSink::open(path);
  ASSERT_TRUE(sink);
  sink->write("rows\r\n");
  ASSERT_TRUE(sink->close());
  EXPECT_EQ(io::removeAbandonedTemporaries(path), 0u);
  ASSERT_TRUE(sink->publish()) << sink->failureReason();
  EXPECT_EQ(test::readFile(path), "rows\r\n");
}

// An aborted export keeps its whole rows, but never in place of a complete export: beside an
// earlier export's files it names its own NAME.aborted.*, and says so; with no earlier files
// it takes the final names.
TEST_F(ExportRunTest, AnAbortedExportLeavesAnEarlierCompleteOneInPlace) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  sim::RecordingWriter rec;
  for (std::uint32_t t = 1; t <= 2000; ++t) rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  const std::string samples = dir.file("survey_rem.csv"), gps = dir.file("survey_gps.csv");
  const std::string abortedSamples = dir.file("survey_rem.aborted.csv"),
                    abortedGps = dir.file("survey_gps.aborted.csv");
  io::FileSinkFactory files;
  const auto abortAfter = [&](int polls) {
    test::RecordingObserver obs;
    obs.cancelAfterPolls = polls;
    const ExportResult result = BeginExport(path, settings, obs, files);
    EXPECT_EQ(result.outcome, ExportOutcome::Aborted);
    return std::make_pair(result, obs.reports);
  };

  // No earlier export: the aborted files take the final names.
  const auto [first, firstReports] = abortAfter(500);
  EXPECT_EQ(first.files, (std::vector<std::string>{samples, gps}));
  EXPECT_TRUE(std::filesystem::exists(samples));
  EXPECT_FALSE(std::filesystem::exists(abortedSamples));

  // A complete export, then an aborted one: the complete files stay as they were.
  ASSERT_EQ(BeginExport(path, settings, observer, files).outcome, ExportOutcome::Complete);
  const std::string complete = test::readFile(samples);
  const auto [aborted, reports] = abortAfter(500);
  EXPECT_EQ(test::readFile(samples), complete);
  EXPECT_EQ(aborted.files, (std::vector<std::string>{abortedSamples, abortedGps}));
  ASSERT_EQ(aborted.written.size(), 2u);
  EXPECT_EQ(aborted.written[0].path, abortedSamples);
  EXPECT_GT(aborted.written[0].rows, 0u);
  EXPECT_LT(aborted.written[0].rows, 2000u);
  EXPECT_EQ(test::textLines(test::readFile(abortedSamples)).size(), 2 + aborted.written[0].rows);
  EXPECT_TRUE(std::filesystem::exists(abortedGps));
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[reports.size() - 2],
            (Report{106,
                    "Aborted beside a complete export, whose files stay; this export's files are "
                    "survey_rem.aborted.csv, survey_gps.aborted.csv"}));
  EXPECT_EQ(reports.back(), (Report{101, "Export Aborted"}));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
}

TEST(AbortedPath, AbortedGoesBeforeTheExtensionOfTheFileName) {
  EXPECT_EQ(abortedPath("/data/survey_gem.csv"), "/data/survey_gem.aborted.csv");
  EXPECT_EQ(abortedPath("C:\\data\\s.gpkg"), "C:\\data\\s.aborted.gpkg");
  EXPECT_EQ(abortedPath("/data.d/survey"), "/data.d/survey.aborted");
}

// A damaged stretch of any length between two packets is one error, and the listing says how
// many bytes it had; lengths around the 256-byte window included.
TEST_F(ExportRunTest, EveryDamagedStretchIsOneErrorWithItsLength) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  settings.Packet_Debug = true;
  for (const std::size_t length : {1u, 2u, 3u, 255u, 256u, 257u}) {
    SCOPED_TRACE(length);
    sim::RecordingWriter rec;
    rec.packet(sim::linePacket(1, kNoCheck));
    // 0x11 is not the sync byte 0x47, so no position inside the stretch can be taken for the start
    // of a packet.
    rec.raw(sim::Bytes(length, 0x11));
    // A valid packet has to follow the stretch: damage is counted when the next valid packet is
    // reached, once for the stretch and not once per byte.
    rec.packet(sim::linePacket(2, kNoCheck));
    observer.reports.clear();
    ASSERT_EQ(run(rec).outcome, ExportOutcome::Complete);
    EXPECT_TRUE(observer.reports.front().text.starts_with("1 Errors, ")) << observer.reports.front().text;
    // The leading space makes the number match as a whole, so a count that merely ends in the same
    // digits is not accepted.
    EXPECT_NE(sinks.text("survey_dbg.csv").find(" " + std::to_string(length) + " Unusable Bytes\r\n"),
              std::string::npos);
  }
}

// Two exports of one recording at once each write their own temporaries: the files that
// remain are whole, those of a lone export, never a mix of the two.
TEST_F(ExportRunTest, SimultaneousExportsOfOneRecordingDoNotMix) {
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  sim::RecordingWriter rec;
  // Enough rows that two exports started together are likely to be writing at the same time.
  for (std::uint32_t t = 1; t <= 20000; ++t)
    rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  io::FileSinkFactory files;
  ASSERT_EQ(BeginExport(path, settings, observer, files).outcome, ExportOutcome::Complete);
  // The reference is taken before the threads start, because both of them replace this same file.
  const std::string lone = test::readFile(dir.file("survey_rem.csv"));
  std::array<ExportOutcome, 2> outcomes{};
  {
    // The threads join when the vector is destroyed at the end of this block, so outcomes and the
    // files are read only after both exports have ended. Each thread writes its own array element
    // and needs no lock; i is captured by value because the loop goes on changing it.
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
      runs.emplace_back([&, i] {
        test::RecordingObserver quiet;
        io::FileSinkFactory own;
        outcomes[i] = BeginExport(path, settings, quiet, own).outcome;
      });
  }
  EXPECT_EQ(outcomes, (std::array{ExportOutcome::Complete, ExportOutcome::Complete}));
  EXPECT_EQ(test::readFile(dir.file("survey_rem.csv")), lone);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
}

// Only a regular file is a recording: a named pipe is refused at once, not waited on.
TEST_F(ExportRunTest, NamedPipeIsNoRecording) {
  const test::NamedPipe pipe(dir.path().string(), "pipe.vnb");
  ASSERT_TRUE(pipe.valid());
  // Opening a pipe for reading normally blocks until a writer opens it, so if the file type were
  // not checked first, this test would hang and not fail on an expectation.
  const ExportResult result = BeginExport(pipe.path(), settings, observer, sinks);
  EXPECT_EQ(result.outcome, ExportOutcome::UnusableFile);
  EXPECT_EQ(observer.reports, (std::vector<Report>{{102, "Cannot Open File."}}));
}

// The countdown starts with the export: a second that passed during pass 1 shows at the
// first written row.
TEST_F(ExportRunTest, ProgressCountsFromTheStartOfTheExport) {
  struct SteppingClock final : test::RecordingObserver {
    // The first call, at the start of the export, gives 1000 and each later one 1001. Exactly one
    // change of second is therefore seen, which allows a single progress report.
    std::int64_t currentUtcSecond() override { return calls++ == 0 ? 1000 : 1001; }
    int calls = 0;
  } clock;
  settings.OutputInversion = false;
  settings.UI_GPSSurvey = false;
  sim::RecordingWriter rec;
  for (std::uint32_t t = 1; t <= 3; ++t) rec.packet(sim::samplePacket({.time = t, .line = 1, .readings = {{1, 2}}}));
  const std::string path = dir.file("survey.vnb");
  ASSERT_TRUE(rec.save(path));
  EXPECT_EQ(BeginExport(path, settings, clock, sinks).outcome, ExportOutcome::Complete);
  // At the first of three rows one second has passed: 1/3 is 33%, and (3 - 1) * 1 / 1 leaves 2
  // seconds. The later rows fall in the same second and report nothing.
  EXPECT_EQ(clock.reports, (std::vector<Report>{{105, "Time:0:00-0:00,3 Samples, 0 GPS"},
                                                {80, "Exporting 33%  00:02 Remaining"},
                                                {101, "Export Complete"}}));
}

TEST_F(ExportRunTest, ZeroLengthPacketIsDispatchedThenSteppedOver) {
  settings.Packet_Debug = true;
  settings.OutputInversion = false;
  sim::RecordingWriter rec;
  // The header still takes up its eight bytes in the file although its length byte says 0.
  // Stepping on by that length would never leave the packet.
  rec.packet(sim::headerOnlyPacket(DSPCOM_HW_CODE, {.checksum = ChecksumMode::None, .lengthByte = 0}))
      .packet(sim::headerOnlyPacket(DSPCOM_HW_CODE, kNoCheck));
  run(rec);
  // The zero-length packet is listed, then its sync byte counts as one skipped byte, which the
  // window stepping reaches the next valid packet through (the rest of the header is zeros).
  EXPECT_EQ(sinks.text("_dbg.csv").substr(0, 55), " { 47  0  0 14  0  0  0  0  }  0:DSPCOM_HW_CODE\r\n47  0 ");
}

TEST(CopySettings, GeologyHalfWindowInTicks) {
  struct Case {
    bool on;
    std::int32_t seconds;
    std::int32_t ticks;
  };
  // The seconds are halved in whole numbers before being scaled by 10000: 21 / 2 = 10 gives
  // 100000, 5 / 2 = 2 gives 20000, and -5 / 2 rounds toward zero to -2. Two billion seconds would
  // give 10^13, beyond 32 bits, and is held at INT32_MAX. Switched off, the filter must be set to
  // 0, as a fresh engine starts with 1800.
  const Case cases[] = {{true, 20, 100000}, {true, 21, 100000}, {true, 5, 20000},
                        {false, 20, 0},     {true, -5, -20000}, {true, 2'000'000'000, INT32_MAX}};
  for (const Case& c : cases) {
    Settings s;
    s.FilterGeology = c.on;
    s.GeologyFilterSize = c.seconds;
    EmEngine engine{s};
    copySettingsToEngine(s, engine);
    EXPECT_EQ(engine.GeologyFilterSize, c.ticks) << c.seconds;
  }
}

TEST(FirstLine, LowestLineWithSamples) {
  LineLengthTable lines{};
  EXPECT_EQ(firstLineWithSamples(lines, 0), 0u);
  lines[3] = 2;
  lines[5] = 1;
  EXPECT_EQ(firstLineWithSamples(lines, 0), 3u);
  lines[0] = 1;
  EXPECT_EQ(firstLineWithSamples(lines, 0), 0u);
}

TEST(Progress, CountsDownAndChoosesTheHoursForm) {
  text::LineBuffer text;
  ProgressEstimate p(100);
  EXPECT_FALSE(p.tick(100, 10, 100, text));  // same second
  // With nothing written there is no rate to divide by, so no text is made, but the change of
  // second still counts toward the next estimate.
  EXPECT_FALSE(p.tick(101, 0, 100, text));   // nothing written yet
  // 2 changes seen, 1 of 3662 written: (3661 * 2) / 1 s remain.
  ASSERT_TRUE(p.tick(102, 1, 3662, text));
  // 3661 * 2 = 7322 seconds, which is 2:02:02. From an hour up the hours are shown; below that the
  // minutes take two digits, as in the 125 seconds of the last case, 02:05.
  EXPECT_EQ(text.view(), "Exporting 0%  2:02:02 Remaining");

  ProgressEstimate q(0);
  ASSERT_TRUE(q.tick(1, 1, 3662, text));
  EXPECT_EQ(text.view(), "Exporting 0%  1:01:01 Remaining");
  ProgressEstimate r(0);
  ASSERT_TRUE(r.tick(1, 1, 126, text));
  EXPECT_EQ(text.view(), "Exporting 0%  02:05 Remaining");
}

TEST(Progress, DropsOnlyForAFreshEstimateMoreThanTenPercentLower) {
  text::LineBuffer text;
  // The remaining time counts down by one at each new second, and a fresh estimate, in whole
  // numbers, replaces it when it is higher or more than a tenth lower. That keeps the display from
  // jittering downward.
  ProgressEstimate p(0);
  p.tick(1, 10, 1010, text);  // estimate 100
  EXPECT_EQ(p.remainingSeconds(), 100);
  p.tick(2, 20, 1010, text);  // fresh (990*2)/20 = 99; countdown 99
  EXPECT_EQ(p.remainingSeconds(), 99);
  p.tick(3, 60, 1010, text);  // fresh (950*3)/60 = 47 < 0.9 * 98
  EXPECT_EQ(p.remainingSeconds(), 47);
  // The countdown alone would have gone from 47 to 46.
  p.tick(4, 61, 1010, text);  // fresh (949*4)/61 = 62: jumps up
  EXPECT_EQ(p.remainingSeconds(), 62);
  EXPECT_EQ(text.view(), "Exporting 6%  01:02 Remaining");
}

}  // namespace
}  // namespace pelto
