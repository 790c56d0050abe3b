/*
 * Runs child programs through posix_spawn with their standard output caught in a pipe, makes FIFOs
 * and swaps environment variables. runProgram sets up the child's descriptors, drains the pipe to
 * its end and only then collects the exit status. The two classes undo in their destructors what
 * their constructors did, so a test relies on scope for its clean-up.
 */
#include "support/System.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelto::test {

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args, bool discardErrors) {
  ProgramResult result;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order added, so the duplicate onto standard output
  // must come before the pipe's own descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  if (discardErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  char buffer[4096];
  // Reading comes before waitpid because a child that fills the pipe blocks until someone empties
  // it. The loop ends at end of file, which needs the parent's own write end closed first.
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    result.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  if (spawned != 0) return result;
  int status = 0;
  // A child ended by a signal has no exit status and leaves -1.
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

NamedPipe::NamedPipe(const std::string& folder, const std::string& name) : path_(folder + "/" + name) {
  // mkfifo fails if the path already exists; valid_ then stays false and the destructor leaves
  // that entry alone.
  valid_ = ::mkfifo(path_.c_str(), 0600) == 0;
}

NamedPipe::~NamedPipe() {
  if (valid_) ::unlink(path_.c_str());
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // The old value is copied because setenv and unsetenv may invalidate the pointer getenv
  // returned.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

bool readOnlyFoldersRefuseWrites() { return ::geteuid() != 0; }

}  // namespace pelto::test
