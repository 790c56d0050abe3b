#pragma once
// The program's outputs, one row each: what the command line's flags and --help, the window's
// Outputs menu, the stored choices and the manual's table of files say of an output, and the
// factory that makes its sinks for one run. Both front ends learn their outputs from a table
// and from nothing else, so a new output is a file with its sink and its row, and the row's
// line in programOutputs(). No GUI toolkit and no GDAL: the front ends hand in what they have.
// The window's survey view is no row: it is neither a file nor a choice, but the window's view
// of every run.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/ReportModule.h"
#include "run/ExportRun.h"
#include "ui/Settings.h"
#include "ui/SettingsForm.h"

namespace pelto::gis {
class GeoPackageSink;
class GridSink;
}  // namespace pelto::gis

namespace pelto::outputs {

// A module an output needs: the command line loads it at run time, the window links it in.
// The grids come from the GeoPackage's module too (GDAL's).
enum class Module { None, GeoPackage, Report, Grids };

// What the front end has for the outputs' factories.
struct OutputContext {
  const Settings* settings = nullptr;
  // A GeoPackage writer for one run: the loaded module's or the linked writer's. Empty where the
  // front end has none.
  std::function<std::shared_ptr<gis::GeoPackageSink>(std::string& why)> geoPackage;
  // The loaded report module's page writer; null where there is none.
  report::ReportEntry report = nullptr;
  // The grids' writer for one run, made as the front end was asked; empty where it has none.
  std::function<std::shared_ptr<gis::GridSink>(std::string& why)> grids;

  bool has(Module module) const {
    switch (module) {
      case Module::None:
        return true;
      case Module::GeoPackage:
        return static_cast<bool>(geoPackage);
      case Module::Report:
        return report != nullptr;
      case Module::Grids:
        return static_cast<bool>(grids);
    }
    return false;
  }
};

struct OutputRow;

// One run's outputs as the factories make them: each goes into the run's observers and is kept
// until this goes, the last made first, so a listener never outlives the stage it listens to.
class RunOutputs {
public:
  explicit RunOutputs(RunObservers& observers) : observers_(observers) {}
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Makes the row's outputs; false, with why, when they cannot be made.
  bool make(const OutputRow& row, const OutputContext& context, std::string& why);

  // Puts an output that takes rows, fixes and damaged stretches into the run.
  template <class Output>
  Output& add(std::shared_ptr<Output> output) {
    observers_.addOutput(*output);
    return keep(std::move(output));
  }

  // The same for a slow output, which the run calls on a thread of its own.
  template <class Output>
  Output& addApart(std::shared_ptr<Output> output) {
    observers_.addOutputApart(*output);
    return keep(std::move(output));
  }

  // The files the row's outputs write, as their sinks name them after the run.
  std::vector<std::string> pathsOf(const OutputRow& row) const;

private:
  // Keeps an output put into the run, under the row being made.
  template <class Output>
  Output& keep(std::shared_ptr<Output> output) {
    Output& kept = *output;
    made_.emplace_back(making_, static_cast<RowSink*>(&kept));
    kept_.push_back(std::move(output));
    return kept;
  }

  RunObservers& observers_;
  std::vector<std::shared_ptr<void>> kept_;
  std::vector<std::pair<const OutputRow*, RowSink*>> made_;
  const OutputRow* making_ = nullptr;
};

// Makes the row's sinks for one run into outputs; false, with why, when they cannot be made.
using OutputFactory = bool (*)(const OutputContext& context, RunOutputs& outputs, std::string& why);
// An output the run writes itself, chosen in the settings (and stored in the configuration word).
using SettingSwitch = void (*)(ui::SettingsForm& form, bool on);

// A line of --help's and of the manual's tables of files.
struct OutputFile {
  std::string_view names;   // "NAME_gem.csv, NAME_rem.csv"; empty: NAME and the row's suffix
  std::string_view help;    // what --help says of them
  std::string_view manual;  // when the manual says they are written
};

struct OutputRow {
  std::string_view name;     // in messages: "no GeoPackage support", "the report writer"
  std::string_view flag;     // "--gpkg"; empty: always written
  std::string_view offFlag;  // "--no-gpkg"; empty: there is none
  // The flag's value, as --help names it ("CELL_METRES"); empty: the flag is a switch.
  std::string_view valueName;
  // --help's text beside the flags, wrapped as it is shown.
  std::vector<std::string_view> help;
  std::vector<OutputFile> files;
  std::string_view suffix;     // of the file's name after NAME; empty where the settings choose it
  std::string_view storedKey;  // the choice, stored beside the settings; empty: not stored there
  // What a stored choice asks for, said when the module it needs is missing: "a GeoPackage".
  std::string_view storedAsk;
  // A checkable entry of the window's Outputs menu (with a storedKey); empty: not in the menu.
  std::string_view menuText;
  std::string_view menuName;  // the entry's object name
  std::string_view menuTip;
  std::string_view menuTipWithout;  // the greyed-out entry's, where the window lacks the module
  // Printed with the file's path on standard output once it is written: "Report".
  std::string_view announce;
  Module module = Module::None;
  SettingSwitch setting = nullptr;
  OutputFactory make = nullptr;  // null: the run writes it itself
};

using OutputTable = std::vector<OutputRow>;

// The outputs of the program, in the order --help and the manual list them.
const OutputTable& programOutputs();

// The row whose flag or off flag is flag; null when none.
const OutputRow* rowOfFlag(const OutputTable& table, std::string_view flag);
// The keys the choices are stored under, in the table's order.
std::vector<std::string_view> storedKeys(const OutputTable& table);

// --help's lines of the outputs' flags.
std::string helpFlagLines(const OutputTable& table);
// --help's table of files.
std::string helpFileLines(const OutputTable& table);
// The manual's table of files, in Markdown.
std::string manualFileTable(const OutputTable& table);

}  // namespace pelto::outputs
