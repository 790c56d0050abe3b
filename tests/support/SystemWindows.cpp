/*
 * Does the same work as the POSIX variant with Win32 calls: child processes with captured output,
 * a named pipe and temporary environment changes. runProgram joins the arguments into one quoted
 * command line, hands the child the write end of a pipe, reads until that end is closed everywhere
 * and then fetches the exit code. UTF-8 strings pass through io::widen before they reach the
 * wide-character calls.
 */
#include "support/System.h"

#include <cstdlib>
#include <random>

#include "io/Utf16Windows.h"

namespace pelto::test {

namespace {

// A command line whose arguments CommandLineToArgvW and the C runtime split back as given.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote, where each is doubled and one more escapes
    // the quote: a\"b becomes a\\\"b, with 2 * 1 + 1 = 3 backslashes.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes are doubled so that the closing quote added next is not read as escaped.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Closes its handle on every return path. It tests for both null and INVALID_HANDLE_VALUE because
// CreateFileW reports failure with the latter.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args, bool discardErrors) {
  ProgramResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd, writeEnd, nul;
  // Both ends are created inheritable; the read end is then withdrawn, so the child gets only the
  // end it writes to.
  if (::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0) == 0) return result;
  ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  if (discardErrors)
    nul.h =
        ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  // With no application name passed, CreateProcessW takes the program from the first token, and it
  // may modify the buffer, which therefore has to be a mutable string.
  std::wstring commandLine = quoted(io::widen(program));
  for (const std::string& a : args) commandLine += L" " + quoted(io::widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd.h;
  startup.hStdError = discardErrors ? nul.h : ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(writeEnd.h);
  // Cleared so that the destructor does not close the handle again. The early close itself lets
  // ReadFile report the end once the child has gone.
  writeEnd.h = nullptr;
  if (started == 0) return result;
  Handle processHandle{process.hProcess}, threadHandle{process.hThread};
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(readEnd.h, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0) result.out.append(buffer, n);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(process.hProcess, &code) != 0) result.status = static_cast<int>(code);
  return result;
}

NamedPipe::NamedPipe(const std::string&, const std::string& name) {
  std::random_device random;
  // Pipe names are shared by the whole machine, so a random number keeps parallel test runs apart.
  path_ = "\\\\.\\pipe\\pelto-test-" + std::to_string(random()) + "-" + name;
  const HANDLE h = ::CreateNamedPipeW(io::widen(path_).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                      4096, 4096, 0, nullptr);
  valid_ = h != INVALID_HANDLE_VALUE;
  if (valid_) handle_ = reinterpret_cast<std::intptr_t>(h);
}

NamedPipe::~NamedPipe() {
  if (valid_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// _putenv_s removes a variable when given an empty value, which is how nullopt is carried out here
// and in the destructor.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  ::_putenv_s(name_.c_str(), value ? value->c_str() : "");
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  ::_putenv_s(name_.c_str(), previous_ ? previous_->c_str() : "");
}

bool readOnlyFoldersRefuseWrites() { return false; }

}  // namespace pelto::test
