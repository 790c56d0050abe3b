#pragma once
// Output text files. A sink remembers its first failure; the export run checks it after
// every packet and stops, so a full disk never passes for a complete export.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/FileSystem.h"

namespace pelto::io {

class TextSink {
public:
  virtual ~TextSink() = default;
  TextSink() = default;
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Appends text; after a failure further writes are ignored.
  virtual void write(std::string_view text) = 0;
  // Flushes and releases the file. Returns false when anything written was lost.
  virtual bool close() = 0;
  virtual bool failed() const = 0;
  // After a successful close: gives the complete output its final name. An output never
  // published is removed when the sink goes, so no half-written file carries a final name.
  virtual bool publish() { return true; }
  // The reason of the first failure as the system gave it ("" when it gave none).
  virtual std::string failureReason() const { return {}; }
  // Before publish: the name it gives the output instead of the one it was opened for.
  virtual void publishUnder(const std::string& /*path*/) {}
  // Temporaries of this output that a killed export left and opening it removed.
  virtual std::size_t removedTemporaries() const { return 0; }
};

// Why the existing path cannot take an output, "" when it can: only a regular file that was
// not made read-only is replaced. A pipe or a device is refused rather than opened, so a pipe
// without a reader cannot hold the run and /dev/null takes no export.
std::string whyNotAnOutput(const std::string& path);

// Creates the run's output files; tests substitute sinks that fail on purpose.
class SinkFactory {
public:
  virtual ~SinkFactory() = default;
  // Returns nullptr when the file cannot be created.
  virtual std::unique_ptr<TextSink> create(const std::string& path) = 0;
};

// Buffered file on disk, written under a temporary name in the same folder
// ("<path>.partial", or "<path>.N.partial" while that one is taken, see temporaryName) and
// renamed over path by publish(). A path whyNotAnOutput() refuses is refused at once. Opening
// first removes the temporaries of path that a killed export left.
class FileSink final : public TextSink {
public:
  // nullptr when the file cannot be created, with the reason in why (when given).
  static std::unique_ptr<FileSink> open(const std::string& path, std::string* why = nullptr);
  ~FileSink() override;

  void write(std::string_view text) override;
  bool close() override;
  bool failed() const override { return failed_; }
  bool publish() override;
  std::string failureReason() const override { return reason_; }
  void publishUnder(const std::string& path) override { path_ = path; }
  std::size_t removedTemporaries() const override { return removed_; }

private:
  FileSink(File file, std::string path, std::string temporary);
  bool flushBuffer();

  File file_;
  bool failed_ = false;
  bool published_ = false;
  bool closed_ = false;  // written out; the file stays open until publish or the end
  std::string path_;
  std::string temporary_;
  std::string reason_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::size_t removed_ = 0;
};

class FileSinkFactory final : public SinkFactory {
public:
  std::unique_ptr<TextSink> create(const std::string& path) override { return FileSink::open(path); }
};

// Collects text in memory; tests read it back.
class MemorySink final : public TextSink {
public:
  void write(std::string_view text) override {
    if (!failed_) text_.append(text);
  }
  bool close() override { return !failed_; }
  bool failed() const override { return failed_; }
  const std::string& text() const { return text_; }
  void failNow() { failed_ = true; }

private:
  std::string text_;
  bool failed_ = false;
};

}  // namespace pelto::io
