#include "io/Console.h"

#include "io/Utf16Windows.h"

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <chrono>
#include <memory>
#include <thread>

namespace pelto::io {

namespace {

std::atomic<bool>* cancelFlag = nullptr;

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI requestCancel(DWORD event) {
  if (cancelFlag == nullptr) return FALSE;
  cancelFlag->store(true);
  // Closing the console, logging off or shutting down ends the process once this returns:
  // the export gets a few seconds to complete its files.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    std::this_thread::sleep_for(std::chrono::seconds(4));
  return TRUE;
}

struct LocalFreer {
  void operator()(wchar_t** p) const { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> commandLineArguments(int, char**) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(narrow(wide.get()[i]));
  return args;
}

bool errorStreamIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

ConsoleOutput::ConsoleOutput() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const UINT current = ::GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0) previousCodePage_ = current;
}

ConsoleOutput::~ConsoleOutput() {
  if (previousCodePage_ != 0) ::SetConsoleOutputCP(previousCodePage_);
}

void cancelOnInterrupt(std::atomic<bool>& flag) {
  cancelFlag = &flag;
  ::SetConsoleCtrlHandler(requestCancel, TRUE);
}

}  // namespace pelto::io
