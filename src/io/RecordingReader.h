#pragma once
// Where a recording's bytes come from. The run reads through a ByteSource; the file on disk
// is RecordingReader (buffered: one system call per 64 KiB, not per byte); tests substitute
// sources that fail on purpose.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/FileSystem.h"

namespace pelto::io {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Length in bytes, taken once when the source was opened.
  virtual std::uint64_t length() const = 0;
  // Copies up to count bytes; returns how many were read (fewer at the end or on a failure).
  virtual std::size_t read(std::uint8_t* dst, std::size_t count) = 0;
  // Back to the first byte; false when that fails.
  virtual bool rewind() = 0;
  // The reason of the first failed read ("" while none failed); the end of the data is none.
  virtual std::string failure() const = 0;
};

class SourceFactory {
public:
  virtual ~SourceFactory() = default;
  // Null when path is not a regular file that can be opened for reading.
  virtual std::unique_ptr<ByteSource> open(const std::string& path) = 0;
};

class RecordingReader final : public ByteSource {
public:
  RecordingReader() = default;
  ~RecordingReader() override;
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // Only a regular file is a recording; a pipe or a device is refused at once, never waited on.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  std::uint64_t length() const override { return length_; }
  std::size_t read(std::uint8_t* dst, std::size_t count) override;
  bool rewind() override;
  std::string failure() const override { return failure_; }

private:
  bool fill();

  File file_;
  std::uint64_t length_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::string failure_;
};

class FileSourceFactory final : public SourceFactory {
public:
  std::unique_ptr<ByteSource> open(const std::string& path) override {
    auto reader = std::make_unique<RecordingReader>();
    if (!reader->open(path)) return nullptr;
    return reader;
  }
};

}  // namespace pelto::io
