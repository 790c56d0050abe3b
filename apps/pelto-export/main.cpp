// pelto-export: exports PELTO2 700 Series recordings to CSV without the window.

#include <atomic>
#include <iostream>

#include "io/Console.h"
#include "pelto-export/CommandLine.h"
#include "pelto-export/ModuleLoader.h"
#include "report/ReportModule.h"
#include "ui/NumberParse.h"
#include "ui/SettingsStore.h"

namespace {

std::atomic<bool> cancelRequested{false};

}  // namespace

int main(int argc, char** argv) {
  pelto::io::cancelOnInterrupt(cancelRequested);
  const pelto::io::ConsoleOutput consoleOutput;

  std::ios::sync_with_stdio(false);
  pelto::cli::Environment env;
  env.cancel = &cancelRequested;
  env.savedSettingsFile = pelto::ui::IniSettingsStore::defaultPath();
  env.progressLine = pelto::io::errorStreamIsTerminal();
  env.numberLocale = pelto::ui::userNumberLocaleFromEnvironment();
  // The report module beside the program (the build tree), then where the package installs it.
  const std::filesystem::path here = pelto::cli::programDirectory();
  if (!here.empty()) {
    env.reportModules.push_back(here / pelto::report::kReportModuleFile);
    env.reportModules.push_back(here.parent_path() / PELTO_REPORT_MODULE_DIR / pelto::report::kReportModuleFile);
  }

  return pelto::cli::runExporter(pelto::io::commandLineArguments(argc, argv), std::cout, std::cerr, env);
}
