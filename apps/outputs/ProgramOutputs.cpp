// The program's outputs. The sample, GPS and debug files are the run's own: their rows say what
// --help and the manual say of them, and for the debug listing where the choice lives.

#include "gis/GeoPackageModule.h"
#include "outputs/OutputTable.h"
#include "pelto-export/ReportOutput.h"

namespace pelto::outputs {

namespace {

// Both read the quality the run's stage gives each row, and are slow enough to run apart.
bool makeGeoPackage(const OutputContext& context, RunOutputs& outputs, std::string& why) {
  // Calling an empty std::function throws, so the front end must have found the module before it
  // makes this row. runExporter does so by returning before any export when the module does not
  // load.
  std::shared_ptr<gis::GeoPackageSink> writer = context.geoPackage(why);
  // The call above was handed why, so the false returned here reaches the caller of
  // RunOutputs::make together with that text.
  if (!writer) return false;
  // The observers are given a reference to the sink, while RunOutputs takes the shared pointer.
  // The sink therefore lives as long as the RunOutputs, whatever happens to this local.
  outputs.addApart(std::move(writer));
  return true;
}

// Grids at the run's end, from what each row leaves behind: cheap enough for the run's thread.
bool makeGrids(const OutputContext& context, RunOutputs& outputs, std::string& why) {
  // The cell side, the blanking distance and the channels are already bound into the function by
  // the front end, so only why is passed.
  std::shared_ptr<gis::GridSink> writer = context.grids(why);
  if (!writer) return false;
  outputs.add(std::move(writer));
  return true;
}

// The reason is left unnamed because this factory has no failure to report. It passes the report
// module's entry on as it stands, so a null entry has to be ruled out before the row is made.
bool makeReport(const OutputContext& context, RunOutputs& outputs, std::string&) {
  outputs.addApart(std::make_shared<cli::ReportOutput>(context.report));
  return true;
}

}  // namespace

// The initializers must name the fields in the order OutputRow declares them, and a field left out
// keeps its default. A row without make is written by the run itself; the debug row has a setting
// instead, which applyFlags calls. The order of the rows is also the order in which runExporter
// makes the sinks.
const OutputTable& programOutputs() {
  // Built at the first call and kept to the program's end, because others hold on to its rows by
  // address: RunOutputs files each sink under a row's pointer, and rowOfFlag returns one. A table
  // built anew for each call would leave those pointers dangling.
  static const OutputTable table{
      {
          .name = "sample",
          .files = {{"NAME_gem.csv, NAME_rem.csv", "samples (g: GPS survey, r: dead reckoning)", "inversion off"},
                    {"NAME_gem+inv.csv, NAME_rem+inv.csv", "samples with the inversion", "inversion on"},
                    {"NAME_ginv.csv, NAME_rinv.csv", "the inversion without the readings (--exclude-em)",
                     "inversion on, `--exclude-em`"}},
      },
      {
          .name = "GPS",
          .files = {{"", "every GPS sentence with its instrument time", "always: every GPS sentence"}},
          .suffix = "_gps.csv",
      },
      {
          .name = "debug",
          .flag = "--debug",
          .help = {"also write the packet-by-packet debug listing"},
          .files = {{"", "the debug listing (--debug)", "`--debug`: the packet-by-packet listing"}},
          .suffix = "_dbg.csv",
          .setting = [](ui::SettingsForm& form, bool on) { form.setPacketDebug(on); },
      },
      {
          .name = "GeoPackage",
          .flag = "--gpkg",
          .offFlag = "--no-gpkg",
          .help = {"also write NAME.gpkg, the survey as a GeoPackage for GIS: the samples as",
                   "points with typed fields and quality flags, the GPS fixes, a track and a",
                   "summary per line, in the survey's coordinate system (default off; needs",
                   "the GeoPackage module, packaged apart with the GDAL library it writes", "with)"},
          .files = {{"", "the GeoPackage (--gpkg)", "`--gpkg`: the survey as a GeoPackage, for GIS"}},
          .suffix = ".gpkg",
          .storedKey = "GeoPackage",
          .storedAsk = "a GeoPackage",
          .menuText = "GeoPackage (.gpkg)",
          .menuName = "actionGeoPackage",
          .menuTip = "Also write the survey as a GeoPackage for GIS: the samples as points with typed fields and "
                     "quality flags, the GPS fixes, a track and a summary per line",
          .menuTipWithout = "This build has no GeoPackage support: it was built without GDAL",
          .module = Module::GeoPackage,
          .make = makeGeoPackage,
      },
      {
          .name = "grid",
          .flag = "--grid",
          .valueName = "CELL_METRES",
          .help = {"also write NAME_<channel>.tif, a map of each channel as a Cloud-Optimized",
                   "GeoTIFF in the survey's coordinate system, cells CELL_METRES wide (a point,",
                   "no grouping), no value farther from a sample than the blanking distance;",
                   "--grid-channels LIST the GeoPackage's field names of the channels (default:",
                   "quadrature and in-phase of the lowest and highest frequency, the",
                   "conductivity total, each layer's resistivity); --grid-blank METRES the",
                   "blanking distance (default twice the measured line spacing). Needs the", "GeoPackage module"},
          .files = {{"NAME_<channel>.tif", "a map of each channel (--grid)",
                     "`--grid`: one map per channel, a Cloud-Optimized GeoTIFF"}},
          .announce = "Grid",
          .module = Module::Grids,
          .make = makeGrids,
      },
      {
          .name = "report",
          .flag = "--report",
          .offFlag = "--no-report",
          .help = {"also write NAME_report.html, a one-page survey report to open in any",
                   "browser: the recording's facts, the quality table, maps, profiles, the",
                   "inversion's sections and histograms (default off; needs the report",
                   "module, packaged apart with the Qt libraries it draws with)"},
          .files = {{"", "the survey report (--report)", "`--report`: the survey report, one page for any browser"}},
          .suffix = cli::ReportOutput::kSuffix,
          .announce = "Report",
          .module = Module::Report,
          .make = makeReport,
      },
  };
  return table;
}

}  // namespace pelto::outputs
