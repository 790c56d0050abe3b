#pragma once
// What the fuzz targets share: one export of a recording held in memory (no file per input),
// its outputs kept in memory, the options byte that leads every input, and the checks of a
// result that no recording may break.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "io/RecordingReader.h"
#include "io/TextSink.h"
#include "run/ExportRun.h"

namespace pelto::fuzz {

// Reads the recording straight from the fuzzer's buffer.
class MemorySource final : public io::ByteSource {
public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t length() const override { return bytes_.size(); }
  std::size_t read(std::uint8_t* dst, std::size_t count) override {
    const std::size_t n = std::min(count, bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dst);
    pos_ += n;
    return n;
  }
  bool rewind() override {
    pos_ = 0;
    return true;
  }
  std::string failure() const override { return {}; }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Every open of any path gives the same bytes from their start.
class MemorySources final : public io::SourceFactory {
public:
  explicit MemorySources(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::unique_ptr<io::ByteSource> open(const std::string&) override { return std::make_unique<MemorySource>(bytes_); }

private:
  std::span<const std::uint8_t> bytes_;
};

class MemorySinks final : public io::SinkFactory {
public:
  std::unique_ptr<io::TextSink> create(const std::string&) override { return std::make_unique<io::MemorySink>(); }
};

class QuietObserver final : public ExportObserver {
public:
  void report(int, std::string_view) override {}
  bool cancellationPending() override { return false; }
  std::int64_t currentUtcSecond() override { return ++second_; }  // a new second at every poll: progress texts too

private:
  std::int64_t second_ = 0;
};

// The options byte: one corpus covers the three survey kinds and every output. The survey
// switches are set as the form sets them, so only combinations a user can reach are run.
inline Settings settingsFromByte(std::uint8_t b) {
  Settings s;
  s.Packet_Debug = true;
  applySurveyType(s, (b & 0x01) == 0 ? kDeadReckoning : ((b & 0x20) != 0 ? kGpsExportAll : kGpsLocked));
  s.OutputInversion = (b & 0x02) != 0;
  s.OutputConductivity = (b & 0x04) != 0;
  s.FilterGeology = (b & 0x08) != 0;
  s.OutputLatLong = (b & 0x10) != 0;
  s.UI_StarBlankGPS = (b & 0x40) == 0;
  s.SupressEMData = (b & 0x80) != 0 && (s.OutputInversion || s.OutputConductivity);
  return s;
}

[[noreturn]] inline void broken(std::string_view what, const ExportResult& r) {
  std::fprintf(stderr, "export result broken: %.*s (final text \"%s\", %llu rows of %u samples)\n",
               static_cast<int>(what.size()), what.data(), r.finalText.c_str(),
               static_cast<unsigned long long>(r.rowsWritten), r.samplesCounted);
  std::abort();
}

// Whatever the bytes, a recording read without failure into outputs that never fail ends
// complete, or unusable only for want of frequencies to invert; no sample gives two rows, and
// every row counted reaches the sample file.
inline void checkResult(const ExportResult& r, const Settings& settings) {
  if (r.outcome == ExportOutcome::UnusableFile) {
    if (!settings.OutputInversion || r.finalText != "No Frequency Information Found") broken("unusable", r);
    return;
  }
  if (r.outcome != ExportOutcome::Complete) broken("not complete", r);
  if (r.rowsWritten > r.samplesCounted) broken("more rows than samples", r);
  if (r.written.empty() || r.written.front().rows != r.rowsWritten) broken("sample file rows differ", r);
}

inline ExportResult exportFromMemory(std::span<const std::uint8_t> recording, const Settings& settings) {
  QuietObserver observer;
  MemorySources sources(recording);
  MemorySinks sinks;
  const ExportResult result = BeginExport("/fuzz/recording.vnb", settings, observer, sources, sinks);
  checkResult(result, settings);
  return result;
}

}  // namespace pelto::fuzz
