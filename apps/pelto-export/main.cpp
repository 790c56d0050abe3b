// pelto-export: exports PELTO2 700 Series recordings to CSV without the window.

#include <atomic>
#include <iostream>

#include "gis/GeoPackageModule.h"
#include "io/Console.h"
#include "pelto-export/CommandLine.h"
#include "pelto-export/ModuleLoader.h"
#include "report/ReportModule.h"
#include "ui/NumberParse.h"
#include "ui/UserSettings.h"

namespace {

// Handed to the interrupt handling and, through env.cancel, to the run; at namespace scope it
// outlives both.
std::atomic<bool> cancelRequested{false};

}  // namespace

// Interrupts are hooked before the setup, so one that comes early is already noted in the flag the
// run reads.
int main(int argc, char** argv) {
  pelto::io::cancelOnInterrupt(cancelRequested);
  const pelto::io::ConsoleOutput consoleOutput;

  std::ios::sync_with_stdio(false);
  pelto::cli::Environment env;
  env.cancel = &cancelRequested;
  env.openSavedSettings = [] { return pelto::ui::openUserSettings(); };
  env.progressLine = pelto::io::errorStreamIsTerminal();
  env.numberLocale = pelto::ui::userNumberLocaleFromEnvironment();
  // The modules beside the program (the build tree), then where the packages install them.
  const std::filesystem::path here = pelto::cli::programDirectory();
  // Without a program folder no module paths are set here.
  if (!here.empty()) {
    // A program in /opt/x/bin looks in /opt/x joined with PELTO_MODULE_DIR, after its own folder.
    const std::filesystem::path installed = here.parent_path() / PELTO_MODULE_DIR;
    env.reportModules = {here / pelto::report::kReportModuleFile, installed / pelto::report::kReportModuleFile};
    env.geoPackageModules = {here / pelto::gis::kGeoPackageModuleFile, installed / pelto::gis::kGeoPackageModuleFile};
  }

  return pelto::cli::runExporter(pelto::io::commandLineArguments(argc, argv), std::cout, std::cerr, env);
}
