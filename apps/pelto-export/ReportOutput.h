#pragma once
// The survey report as an output of the run: gathers the survey's figures while the rows,
// fixes and damage pass, and when the run finishes has the report module write
// NAME_report.html beside the CSV files, under a temporary name until the run's files take
// their final names.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/TextSink.h"
#include "pelto-export/ModuleLoader.h"
#include "quality/SurveyStatistics.h"
#include "report/ReportModule.h"
#include "row/RowSink.h"

namespace pelto::cli {

// The report module, loaded for good (the libraries it brings are not made to be unloaded) and
// opened for pages until this goes.
class LoadedReportModule {
public:
  // The first of files that loads as a report module; nullptr, with why, when none does.
  static std::unique_ptr<LoadedReportModule> load(const std::vector<std::filesystem::path>& files, std::string& why);
  ~LoadedReportModule() { close_(); }  // on the thread that loaded it
  LoadedReportModule(const LoadedReportModule&) = delete;
  LoadedReportModule& operator=(const LoadedReportModule&) = delete;

  report::ReportEntry entry() const { return entry_; }

private:
  LoadedReportModule(std::unique_ptr<LoadedModule> module, report::ReportEntry write, report::ReportClose end)
      : module_(std::move(module)), entry_(write), close_(end) {}
  std::unique_ptr<LoadedModule> module_;
  report::ReportEntry entry_;
  report::ReportClose close_;
};

class ReportOutput final : public RowSink, public FixSink, public DamageSink {
public:
  // entry is the module's, which must stay loaded while this lives.
  explicit ReportOutput(report::ReportEntry entry) : entry_(entry) {}

  void begin(const RunFacts& facts) override;
  void write(const SampleRow& row) override { statistics_.write(row); }
  bool readsQuality() const override { return true; }
  bool readsLatencyEstimate() const override { return true; }
  bool readsFitMeasures() const override { return true; }
  void line(const LineSummary& line) override { statistics_.line(line); }
  void survey(const SurveyMeasures& measures) override { statistics_.survey(measures); }
  bool finish() override;
  void ending(const RunEnd& end) override;
  bool failed() const override { return failed_; }
  std::string reportName() const override { return name_; }
  std::string failureReason() const override { return reason_; }
  std::string outputPath() const override { return path_; }
  // The rows the report covers.
  std::uint64_t outputRows() const override { return statistics_.figures().rows; }
  bool publish() override;
  std::size_t removedTemporaries() const override { return file_ ? file_->removedTemporaries() : 0; }

  void sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) override {
    statistics_.sentence(mdTime, text, isFix);
  }
  void fix(const GPSData& fix) override { statistics_.fix(fix); }
  void damaged(std::uint64_t offset, std::uint64_t length) override { statistics_.damaged(offset, length); }

  static constexpr const char* kSuffix = "_report.html";

private:
  void fail(std::string reason);

  report::ReportEntry entry_;
  quality::SurveyStatistics statistics_;
  std::unique_ptr<io::TextSink> file_;
  std::string path_;
  std::string name_;
  std::string reason_;
  bool failed_ = false;
};

}  // namespace pelto::cli
