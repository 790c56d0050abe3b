#pragma once
// What the tests need of the system beyond the standard library, one file per system
// (SystemPosix.cpp, SystemWindows.cpp): programs run with their output captured, named pipes,
// environment variables and whether folder permissions bind the test's user.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelto::test {

struct ProgramResult {
  int status = -1;  // the exit status; -1 when the program could not be run or did not exit
  std::string out;  // its standard output
};

// Runs program with args and waits for it; its error stream is the test's, or discarded.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args, bool discardErrors = false);

// A named pipe with no writer, whose path ends in name (a FIFO in folder on POSIX, an entry
// of \\.\pipe\ on Windows); gone with the object.
class NamedPipe {
public:
  NamedPipe(const std::string& folder, const std::string& name);
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  bool valid() const { return valid_; }
  const std::string& path() const { return path_; }

private:
  std::string path_;
  bool valid_ = false;
  std::intptr_t handle_ = -1;  // the pipe's server end on Windows
};

// Sets an environment variable (or removes it, for nullopt) until the object goes.
class ScopedEnvironmentVariable {
public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Whether a folder without write permission keeps the test from creating files in it: not
// for root, and not on Windows, where the read-only mark of a folder does not do that.
bool readOnlyFoldersRefuseWrites();

#if defined(_WIN32)
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

}  // namespace pelto::test
