#pragma once
// The system's files, named by UTF-8 paths on every system. One implementation per system,
// chosen by CMake: FileSystemPosix.cpp (descriptors) and FileSystemWindows.cpp (wide-character
// Win32 calls, so that any name the user can type works). Every failure leaves the system's
// reason in errno, so callers report std::strerror(errno) alike on both ("Permission denied",
// "No space left on device").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelto::io {

// A path from UTF-8 text and back: the bytes as they are on POSIX, UTF-16 on Windows.
inline std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// An open file, closed when it goes.
class File {
public:
  // The system's handle: a descriptor on POSIX, a HANDLE on Windows; -1 for none.
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;

  File() = default;
  ~File() { close(); }
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // A regular file for reading; anything else (a folder, a pipe, a device) is refused at
  // once, never waited on.
  static File openRegularForReading(const std::string& path);
  // A new file for writing; fails with EEXIST when the name is taken.
  static File createNew(const std::string& path);
  // A new file whose name is pathTemplate with its last six characters ("XXXXXX") made
  // unique; pathTemplate becomes the name taken.
  static File createUnique(std::string& pathTemplate);
  // A temporary file of an output, created exclusively (a link at its name is never
  // followed) and held as in use until it is closed, so that removeAbandonedTemporaries()
  // leaves it alone however long its run takes; fails with EEXIST when the name is taken.
  // POSIX: an advisory lock (flock) on the descriptor; Windows: a share mode that refuses
  // deletion. A writer that hands the file on by name (to SQLite) keeps this open until the
  // other's handles are closed.
  static File createTemporary(const std::string& path);

  // Gives this open file, which is at from, the name to and closes it; false when either
  // fails. POSIX renames before it closes, so that a temporary stays held (its lock) until it
  // has its final name; Windows must close first.
  bool closeUnder(const std::string& from, const std::string& to);

  bool isOpen() const { return handle_ != kNone; }
  // Length in bytes of an open regular file.
  std::optional<std::uint64_t> size() const;
  // Up to count bytes; 0 at the end, -1 on a failure.
  std::ptrdiff_t read(void* into, std::size_t count);
  // Everything, or false on a failure.
  bool writeAll(std::string_view bytes);
  // Back to the first byte.
  bool rewind();
  // What was written reaches the disk.
  bool flushToDisk();
  // Takes the access rights of the file at path, where the system keeps them per file.
  void copyAccessRightsOf(const std::string& path);
  // Releases the file; false when the system reports that written data was lost.
  bool close();

private:
  explicit File(Native handle) : handle_(handle) {}

  Native handle_ = kNone;
};

enum class FileKind { Missing, Regular, Folder, Other };

// What is at path, a link followed: nothing (errno says why), a regular file, a folder, or
// something else (a pipe, a device).
FileKind kindOf(const std::string& path);
// Whether an existing file may be written to: not made read-only, which its mode bits say
// (or its read-only attribute), for root too, who may write anything.
bool isWritable(const std::string& path);
// Gives the file at from the name to, in one step: a file already there is replaced.
bool replaceFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);

// The names an output's temporary takes, tried in order while one is taken: "<path>.partial",
// then "<path>.1.partial" to "<path>.99.partial".
inline constexpr int kTemporaryNames = 100;
inline std::string temporaryName(const std::string& path, int attempt) {
  return attempt == 0 ? path + ".partial" : path + "." + std::to_string(attempt) + ".partial";
}
// Removes the temporaries of the output path that no File of createTemporary() holds, those
// of an export that was killed; returns how many it removed. Only regular files are removed,
// and a temporary held by a live run, in this process or another, is left alone.
std::size_t removeAbandonedTemporaries(const std::string& path);

}  // namespace pelto::io
