#include "io/FileSystem.h"

#include "io/Utf16Windows.h"

#include <cerrno>
#include <random>

namespace pelto::io {

namespace {

HANDLE handleOf(File::Native native) { return reinterpret_cast<HANDLE>(native); }
File::Native nativeOf(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? File::kNone : reinterpret_cast<File::Native>(handle);
}

// The errno value of the last Win32 failure, so std::strerror words it as on POSIX.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

void noteFailure() { errno = errnoOf(::GetLastError()); }

// Others may read, replace or remove a file while it is open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition) {
  const HANDLE h =
      ::CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) noteFailure();
  return h;
}

}  // namespace

File File::openRegularForReading(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return File();
  }
  const HANDLE h = openHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return File();
  // A pipe or a device is no recording; a disk file is.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    errno = 0;
    return File();
  }
  return File(nativeOf(h));
}

File File::createNew(const std::string& path) { return File(nativeOf(openHandle(path, GENERIC_WRITE, CREATE_NEW))); }

File File::createUnique(std::string& pathTemplate) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (pathTemplate.size() < 6) {
    errno = EINVAL;
    return File();
  }
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = pathTemplate.size() - 6; i < pathTemplate.size(); ++i)
      pathTemplate[i] = kLetters[pick(random)];
    File file = createNew(pathTemplate);
    if (file.isOpen() || errno != EEXIST) return file;
  }
  return File();
}

File File::createTemporary(const std::string& path) {
  // Without FILE_SHARE_DELETE no one can delete the file while this handle is open, which is
  // what removeAbandonedTemporaries() asks; CREATE_NEW never opens what a link leads to.
  const HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) noteFailure();
  return File(nativeOf(h));
}

std::optional<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handleOf(handle_), &size) == 0) {
    noteFailure();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::ptrdiff_t File::read(void* into, std::size_t count) {
  // ReadFile takes at most 4 GiB - 1 at once.
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  DWORD done = 0;
  if (::ReadFile(handleOf(handle_), into, chunk, &done, nullptr) == 0) {
    // The writer of a pipe closed it: the end of the data, as read() gives it on POSIX.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    noteFailure();
    return -1;
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool File::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (::WriteFile(handleOf(handle_), bytes.data(), chunk, &done, nullptr) == 0) {
      noteFailure();
      return false;
    }
    bytes.remove_prefix(done);
  }
  return true;
}

bool File::rewind() {
  LARGE_INTEGER zero{};
  if (::SetFilePointerEx(handleOf(handle_), zero, nullptr, FILE_BEGIN) != 0) return true;
  noteFailure();
  return false;
}

bool File::flushToDisk() {
  if (::FlushFileBuffers(handleOf(handle_)) != 0) return true;
  noteFailure();
  return false;
}

// A new file takes its rights from its folder on Windows; there is nothing to copy.
void File::copyAccessRightsOf(const std::string&) {}

bool File::closeUnder(const std::string& from, const std::string& to) {
  // The handle refuses deletion to others, and so a rename to this process too.
  return close() && replaceFile(from, to);
}

bool File::close() {
  if (handle_ == kNone) return true;
  const HANDLE h = handleOf(handle_);
  handle_ = kNone;
  if (::CloseHandle(h) != 0) return true;
  noteFailure();
  return false;
}

FileKind kindOf(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    noteFailure();
    return FileKind::Missing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
  // A pipe or a device answers to a name like a file does; its handle tells.
  const HANDLE h = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FileKind::Regular;
  const DWORD type = ::GetFileType(h);
  ::CloseHandle(h);
  return type == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
}

bool isWritable(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    noteFailure();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

bool replaceFile(const std::string& from, const std::string& to) {
  const std::wstring source = widen(from);
  const std::wstring target = widen(to);
  // A target that another rename (a second export of the same recording), a reader opening it
  // or a scanner holds for a moment is refused as denied or shared; POSIX replaces regardless.
  // Tried again for up to about a second before it counts as a failure.
  constexpr int kAttempts = 50;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
      return true;
    const DWORD error = ::GetLastError();
    if (attempt == kAttempts || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) break;
    ::Sleep(20);
  }
  noteFailure();
  return false;
}

bool removeFile(const std::string& path) {
  if (::DeleteFileW(widen(path).c_str()) != 0) return true;
  noteFailure();
  return false;
}

std::size_t removeAbandonedTemporaries(const std::string& path) {
  std::size_t removed = 0;
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    const std::wstring name = widen(temporaryName(path, attempt));
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      continue;
    // A live run's handle refuses the deletion (a sharing violation); nothing else is needed.
    if (::DeleteFileW(name.c_str()) != 0) ++removed;
  }
  return removed;
}

}  // namespace pelto::io
