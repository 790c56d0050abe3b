#include "io/RecordingReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelto::io {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

RecordingReader::~RecordingReader() { close(); }

bool RecordingReader::open(const std::string& path) {
  close();
  // Non-blocking, so that a named pipe without a writer cannot hold the open; a regular file
  // reads the same either way, and is given back its blocking mode.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  failure_.clear();
  fd_ = fd;
  length_ = static_cast<std::uint64_t>(st.st_size);
  buffer_.resize(kBufferSize);
  pos_ = end_ = 0;
  return true;
}

void RecordingReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
}

bool RecordingReader::fill() {
  pos_ = end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && failure_.empty()) failure_ = std::strerror(errno);
    if (n <= 0) return false;
    end_ = static_cast<std::size_t>(n);
    return true;
  }
}

std::size_t RecordingReader::read(std::uint8_t* dst, std::size_t count) {
  if (fd_ < 0) return 0;
  std::size_t done = 0;
  while (done < count) {
    if (pos_ == end_ && !fill()) break;
    const std::size_t n = std::min(count - done, end_ - pos_);
    std::memcpy(dst + done, buffer_.data() + pos_, n);
    pos_ += n;
    done += n;
  }
  return done;
}

bool RecordingReader::rewind() {
  if (fd_ < 0) return false;
  pos_ = end_ = 0;
  if (::lseek(fd_, 0, SEEK_SET) == 0) return true;
  if (failure_.empty()) failure_ = std::strerror(errno);
  return false;
}

}  // namespace pelto::io
