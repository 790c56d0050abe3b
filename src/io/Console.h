#pragma once
// The program's console, one implementation per system (ConsolePosix.cpp,
// ConsoleWindows.cpp): its arguments as UTF-8, whether the error stream is a terminal, UTF-8
// output, and cancellation from the keyboard or the system.

#include <atomic>
#include <string>
#include <vector>

namespace pelto::io {

// The arguments after the program name, as UTF-8 (on Windows from the wide-character command
// line, so that any file name survives; argv there holds the ANSI code page's guess).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Whether the error stream is a terminal (a console window on Windows).
bool errorStreamIsTerminal();

// While it lives, the standard output and error streams give the same bytes on every
// system: on Windows no carriage return is put before each line end, and text written as
// UTF-8 shows as such on a console, whose own code page is given back at the end. Nothing to
// do on POSIX.
class ConsoleOutput {
public:
  ConsoleOutput();
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

private:
  // The code page to restore (Windows only; 0: none changed).
  [[maybe_unused]] unsigned previousCodePage_ = 0;
};

// From now on an interrupt sets *flag, once for the rest of the process: on POSIX SIGINT,
// SIGTERM and SIGHUP (a closed terminal), on Windows Ctrl+C, Ctrl+Break and the closing of the
// console window. The program then ends its work as an abort, its files completed.
void cancelOnInterrupt(std::atomic<bool>& flag);

}  // namespace pelto::io
