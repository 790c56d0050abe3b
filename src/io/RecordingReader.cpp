/*
 * Serves reads of any size from one 64 KiB buffer whose unread bytes lie between pos_ and end_.
 * read() drains that range and calls fill() once it is empty. open(), close() and rewind() empty
 * it too, so no bytes from an earlier file or position are handed out.
 */
#include "io/RecordingReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelto::io {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

RecordingReader::~RecordingReader() { close(); }

bool RecordingReader::open(const std::string& path) {
  // The old file goes first, so a failed open leaves the reader closed.
  close();
  File file = File::openRegularForReading(path);
  if (!file.isOpen()) return false;
  const std::optional<std::uint64_t> size = file.size();
  if (!size) return false;
  failure_.clear();
  file_ = std::move(file);
  length_ = *size;
  buffer_.resize(kBufferSize);
  pos_ = end_ = 0;
  return true;
}

void RecordingReader::close() {
  file_.close();
  pos_ = end_ = 0;
}

bool RecordingReader::fill() {
  pos_ = end_ = 0;
  const std::ptrdiff_t n = file_.read(buffer_.data(), buffer_.size());
  if (n < 0 && failure_.empty()) failure_ = std::strerror(errno);
  if (n <= 0) return false;
  end_ = static_cast<std::size_t>(n);
  return true;
}

std::size_t RecordingReader::read(std::uint8_t* dst, std::size_t count) {
  if (!file_.isOpen()) return 0;
  std::size_t done = 0;
  while (done < count) {
    // With 30 bytes buffered, a request for 100 copies 30, refills and goes on.
    if (pos_ == end_ && !fill()) break;
    const std::size_t n = std::min(count - done, end_ - pos_);
    std::memcpy(dst + done, buffer_.data() + pos_, n);
    pos_ += n;
    done += n;
  }
  return done;
}

bool RecordingReader::rewind() {
  if (!file_.isOpen()) return false;
  pos_ = end_ = 0;
  if (file_.rewind()) return true;
  if (failure_.empty()) failure_ = std::strerror(errno);
  return false;
}

}  // namespace pelto::io
