// pelto-export: exports PELTO2 700 Series recordings to CSV without the window.

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "pelto-export/CommandLine.h"
#include "ui/NumberParse.h"
#include "ui/SettingsStore.h"

namespace {

std::atomic<bool> cancelRequested{false};

extern "C" void requestCancel(int) { cancelRequested.store(true); }

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = requestCancel;
  sigemptyset(&action.sa_mask);
  // A closed terminal cancels like Ctrl+C: the files written so far are completed.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  std::ios::sync_with_stdio(false);
  pelto::cli::Environment env;
  env.cancel = &cancelRequested;
  env.savedSettingsFile = pelto::ui::IniSettingsStore::defaultPath();
  env.progressLine = ::isatty(STDERR_FILENO) != 0;
  env.numberLocale = pelto::ui::userNumberLocaleFromEnvironment();

  const std::vector<std::string> args(argv + 1, argv + argc);
  return pelto::cli::runExporter(args, std::cout, std::cerr, env);
}
