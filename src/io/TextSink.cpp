#include "io/TextSink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pelto::io {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

std::unique_ptr<FileSink> FileSink::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileSink>(new FileSink(fd));
}

FileSink::FileSink(int fd) : fd_(fd), buffer_(kBufferSize) {}

FileSink::~FileSink() { close(); }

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
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

}  // namespace pelto::io
