/*
 * Supplies the console functions on POSIX, where arguments and output bytes pass through unchanged
 * and signals only set a flag.
 */
#include "io/Console.h"

#include <csignal>
#include <unistd.h>

namespace pelto::io {

namespace {

// A signal handler receives no context of its own, so the flag is reached through this pointer.
std::atomic<bool>* cancelFlag = nullptr;

extern "C" void requestCancel(int) {
  if (cancelFlag != nullptr) cancelFlag->store(true);
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool errorStreamIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

ConsoleOutput::ConsoleOutput() = default;
ConsoleOutput::~ConsoleOutput() = default;

void cancelOnInterrupt(std::atomic<bool>& flag) {
  // Set before the handlers are installed, so that an early signal finds it; flag must outlive
  // them.
  cancelFlag = &flag;
  struct sigaction action {};
  action.sa_handler = requestCancel;
  sigemptyset(&action.sa_mask);
  // A closed terminal cancels like Ctrl+C: the files written so far are completed.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace pelto::io
