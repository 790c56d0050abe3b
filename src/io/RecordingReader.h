#pragma once
// Buffered sequential reader of a recording: one system call per 64 KiB, not per byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelto::io {

class RecordingReader {
public:
  RecordingReader() = default;
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  bool open(const std::string& path);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // Length in bytes, taken once when the file is opened.
  std::uint64_t length() const { return length_; }
  // Copies up to count bytes; returns how many were read (0 at the end or on a read error).
  std::size_t read(std::uint8_t* dst, std::size_t count);
  bool rewind();

private:
  bool fill();

  int fd_ = -1;
  std::uint64_t length_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace pelto::io
