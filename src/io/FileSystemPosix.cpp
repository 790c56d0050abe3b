#include "io/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelto::io {

namespace {
int fd(File::Native handle) { return static_cast<int>(handle); }

// A descriptor closed when it goes.
struct Descriptor {
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};
}  // namespace

File File::openRegularForReading(const std::string& path) {
  // Non-blocking, so that a named pipe without a writer cannot hold the open; a regular file
  // reads the same either way, and is given back its blocking mode.
  const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return File();
  struct stat st {};
  const int flags = ::fcntl(f, F_GETFL);
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(f);
    return File();
  }
  return File(f);
}

File File::createNew(const std::string& path) {
  // O_EXCL makes the check and the creation one step, so two programs cannot both take the name.
  const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return f < 0 ? File() : File(f);
}

File File::createUnique(std::string& pathTemplate) {
  // mkstemp writes the chosen name into the string itself and gives access to the owner only;
  // copyAccessRightsOf can widen that.
  const int f = ::mkstemp(pathTemplate.data());
  return f < 0 ? File() : File(f);
}

File File::createTemporary(const std::string& path) {
  const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (f < 0) return File();
  File file(f);
  // flock, not fcntl: its lock belongs to this descriptor, so two runs of one process exclude
  // each other too. A run removing abandoned temporaries may have taken this file between its
  // creation and the lock; it then removes it (or already has), and the name counts as taken.
  if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
    // A file system without locks: written unheld, and no remover can take it either.
    if (errno != EWOULDBLOCK) return file;
    errno = EEXIST;
    return File();
  }
  struct stat st {};
  if (::fstat(f, &st) == 0 && st.st_nlink == 0) {
    errno = EEXIST;
    return File();
  }
  return file;
}

std::optional<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd(handle_), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::ptrdiff_t File::read(void* into, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd(handle_), into, count);
    // A signal that arrives before any data is not a failure, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool File::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part: of 10 bytes it may accept 6, and the next round sends the other 4.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool File::rewind() { return ::lseek(fd(handle_), 0, SEEK_SET) == 0; }

bool File::flushToDisk() { return ::fsync(fd(handle_)) == 0; }

void File::copyAccessRightsOf(const std::string& path) {
  struct stat st {};
  // The mask drops the file type bits and keeps the permission bits; if stat fails, the rights
  // stay as they are.
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd(handle_), st.st_mode & 07777);
}

bool File::closeUnder(const std::string& from, const std::string& to) {
  const bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
  const int error = errno;
  const bool closed = close();
  if (!renamed) errno = error;
  return renamed && closed;
}

bool File::close() {
  if (handle_ == kNone) return true;
  const int f = fd(handle_);
  // Cleared before closing, so that a second close, such as the destructor's, cannot hit a
  // descriptor number reused meanwhile.
  handle_ = kNone;
  return ::close(f) == 0;
}

FileKind kindOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileKind::Missing;
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  return S_ISDIR(st.st_mode) ? FileKind::Folder : FileKind::Other;
}

bool isWritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // access() grants root everything, so the mode bits decide: the owner's write bit for the
  // owner, any write bit for root when it is not the owner.
  const uid_t user = ::geteuid();
  const mode_t bits = st.st_uid == user ? S_IWUSR : (S_IWUSR | S_IWGRP | S_IWOTH);
  if ((st.st_mode & bits) == 0) {
    errno = EACCES;
    return false;
  }
  return user == 0 || ::access(path.c_str(), W_OK) == 0;
}

// rename fails when the two names lie on different file systems.
bool replaceFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::size_t removeAbandonedTemporaries(const std::string& path) {
  std::size_t removed = 0;
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    const std::string name = temporaryName(path, attempt);
    // Not waited on if a pipe has the name, and a link is never followed.
    const Descriptor held(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int f = held.fd;
    if (f < 0) continue;
    // Removed only while this holds its lock, and only if the name still leads to the locked
    // file: another remover may have removed it and a new run created one of that name since.
    struct stat locked {};
    struct stat named {};
    if (::fstat(f, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(f, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(name.c_str(), &named) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino &&
        ::unlink(name.c_str()) == 0)
      ++removed;
  }
  return removed;
}

}  // namespace pelto::io
