/*
 * Buffers an output's text in 64 KiB and writes it to a temporary file, which takes the final name
 * only on publishing. FileSink::open() checks the destination and claims a temporary, then write()
 * fills the buffer and flushBuffer() empties it into the file. close() must come before publish():
 * it flushes the rest but leaves the file open for the rename. A failed flush sets failed_, which
 * stops later writes and bars publishing.
 */
#include "io/TextSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelto::io {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

std::string whyNotAnOutput(const std::string& path) {
  switch (kindOf(path)) {
    case FileKind::Missing:
      // Any failed lookup lands here, so a path in a nonexistent folder passes; creating the
      // temporary then gives the reason.
      return {};
    case FileKind::Folder:
      errno = EISDIR;
      return std::strerror(EISDIR);
    case FileKind::Other:
      return "not a regular file";
    case FileKind::Regular:
      break;
  }
  // One the user made read-only is not replaced.
  return isWritable(path) ? std::string() : std::strerror(errno);
}

std::unique_ptr<FileSink> FileSink::open(const std::string& path, std::string* why) {
  const auto refuse = [&](std::string reason) -> std::unique_ptr<FileSink> {
    if (why != nullptr) *why = std::move(reason);
    return nullptr;
  };
  if (std::string reason = whyNotAnOutput(path); !reason.empty()) return refuse(std::move(reason));
  const std::size_t removed = removeAbandonedTemporaries(path);
  // The previous export's file stays as it is until this one is complete.
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    const std::string temporary = temporaryName(path, attempt);
    File file = File::createTemporary(temporary);
    if (file.isOpen()) {
      auto sink = std::unique_ptr<FileSink>(new FileSink(std::move(file), path, temporary));
      sink->removed_ = removed;
      return sink;
    }
    if (errno != EEXIST) return refuse(std::strerror(errno));  // EEXIST: another export is writing that one
  }
  return refuse(std::strerror(EEXIST));
}

FileSink::FileSink(File file, std::string path, std::string temporary)
    : file_(std::move(file)), path_(std::move(path)), temporary_(std::move(temporary)), buffer_(kBufferSize) {}

FileSink::~FileSink() {
  close();
  // Closed before the removal, since on Windows the open handle refuses deletion.
  file_.close();
  if (!published_) removeFile(temporary_);
}

bool FileSink::publish() {
  if (published_) return !failed_;
  if (!closed_ || failed_) return false;
  // The temporary stays open, and so held against removers, until it has its final name.
  if (!file_.closeUnder(temporary_, path_)) {
    reason_ = std::strerror(errno);
    return false;
  }
  published_ = true;
  return true;
}

void FileSink::write(std::string_view text) {
  if (failed_ || closed_ || !file_.isOpen()) return;
  while (!text.empty()) {
    // A full buffer is flushed only when more text comes: with 65530 bytes used, a 10-byte write
    // copies 6, flushes 65536 and leaves 4 buffered.
    if (used_ == buffer_.size() && !flushBuffer()) return;
    const std::size_t n = std::min(text.size(), buffer_.size() - used_);
    text.copy(buffer_.data() + used_, n);
    used_ += n;
    text.remove_prefix(n);
  }
}

bool FileSink::flushBuffer() {
  if (!file_.writeAll(std::string_view(buffer_.data(), used_))) {
    failed_ = true;
    reason_ = std::strerror(errno);
    return false;
  }
  used_ = 0;
  return true;
}

bool FileSink::close() {
  if (closed_ || !file_.isOpen()) return !failed_;
  closed_ = true;
  if (!failed_) flushBuffer();
  return !failed_;
}

}  // namespace pelto::io
