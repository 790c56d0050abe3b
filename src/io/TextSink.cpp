#include "io/TextSink.h"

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

std::unique_ptr<FileSink> FileSink::open(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // One the user made read-only is not replaced.
    if (::access(path.c_str(), W_OK) != 0) return nullptr;
    // A pipe or a device has no name to give a finished file: it is written as it goes.
    if (!S_ISREG(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return nullptr;
      auto sink = std::unique_ptr<FileSink>(new FileSink(fd, path, std::string()));
      sink->published_ = true;
      return sink;
    }
  }
  // The previous export's file stays as it is until this one is complete.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = attempt == 0 ? path + ".partial" : path + "." + std::to_string(attempt) + ".partial";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<FileSink>(new FileSink(fd, path, temporary));
    if (errno != EEXIST) return nullptr;  // another export may be writing that one
  }
  return nullptr;
}

FileSink::FileSink(int fd, std::string path, std::string temporary)
    : fd_(fd), path_(std::move(path)), temporary_(std::move(temporary)), buffer_(kBufferSize) {}

FileSink::~FileSink() {
  close();
  if (!published_) ::unlink(temporary_.c_str());
}

bool FileSink::publish() {
  if (published_) return !failed_;
  if (fd_ >= 0 || failed_) return false;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    reason_ = std::strerror(errno);
    return false;
  }
  published_ = true;
  return true;
}

void FileSink::write(std::string_view text) {
  if (failed_ || fd_ < 0) return;
  while (!text.empty()) {
    if (used_ == buffer_.size() && !flushBuffer()) return;
    const std::size_t n = std::min(text.size(), buffer_.size() - used_);
    text.copy(buffer_.data() + used_, n);
    used_ += n;
    text.remove_prefix(n);
  }
}

bool FileSink::flushBuffer() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      reason_ = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return true;
}

bool FileSink::close() {
  if (fd_ < 0) return !failed_;
  if (!failed_) flushBuffer();
  if (::close(fd_) != 0 && !failed_) {
    failed_ = true;
    reason_ = std::strerror(errno);
  }
  fd_ = -1;
  return !failed_;
}

}  // namespace pelto::io
