#pragma once
// The GeoPackage of a survey, beside the run's CSV files: NAME.gpkg with four layers, typed
// fields and the run's facts in its metadata, readable by any GIS without questions.
//
//   samples    one point per row of the sample file, in the same order, every value of the
//              row as a typed field, then the quality fields (see quality/SurveyQuality.h)
//   gps_fixes  one point per fix the GPS file lists
//   track      one line string per survey line through its fixes
//   lines      one line string per survey line through its samples, with the line's summary
//
// Coordinates: UTM easting and northing in EPSG:326zz or 327zz (the geometry adds the false
// northing of 10 000 km south of the equator; the y field keeps the sample file's value),
// latitude and longitude in EPSG:4326, the dead-reckoning grid in the undefined Cartesian
// system. The fixes and their tracks are in the survey's UTM zone, or in EPSG:4326 when the
// samples are not in UTM.
//
// The file is written as NAME.gpkg.partial (NAME.gpkg.N.partial while that name is taken by a
// live export), a file the writer makes new, never through a link, held as the CSV files'
// temporaries are (io::File::createTemporary), and renamed by publish(); a run that fails
// leaves no file under the final name. Temporaries that killed exports left are removed first.
// The quality fields, the lines and the line spacing are the run's quality stage's. The writer
// is a slow sink: the run gives it a thread of its own (RunObservers::addOutputApart), which
// turns the samples into the values they are bound as, and a thread of the writer's own stores
// everything through SQLite's prepared statements and its R-tree module, in one transaction,
// while the run decodes on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gis/GeoPackageModule.h"

namespace pelto::gis {

class GeoPackageWriter final : public GeoPackageSink {
public:
  GeoPackageWriter();
  ~GeoPackageWriter() override;
  GeoPackageWriter(const GeoPackageWriter&) = delete;
  GeoPackageWriter& operator=(const GeoPackageWriter&) = delete;

  // Creates the file and its layers; a file that cannot be created fails at once.
  void begin(const RunFacts& facts) override;
  // An aborted run says so in the metadata; beside an earlier export's file it is published
  // under its aborted name, which outputPath() and reportName() then give.
  void ending(const RunEnd& end) override;
  void write(const SampleRow& row) override;
  bool readsQuality() const override { return true; }
  bool readsFitMeasures() const override { return true; }
  void line(const LineSummary& line) override;
  void survey(const SurveyMeasures& measures) override;
  // Stores what is left, the lines, the metadata, and closes the file.
  bool finish() override;
  bool failed() const override;
  std::string reportName() const override;
  std::string failureReason() const override;
  std::string outputPath() const override;
  // Features of the samples layer.
  std::uint64_t outputRows() const override;
  bool publish() override;
  std::size_t removedTemporaries() const override;

  void sentence(std::uint32_t mdTime, std::span<const std::uint8_t> text, bool isFix) override;
  void fix(const GPSData& fix) override;
  void damaged(std::uint64_t offset, std::uint64_t length) override;

  // The suffix of the file's name after the recording's name without its extension.
  static constexpr const char* kSuffix = ".gpkg";

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelto::gis
