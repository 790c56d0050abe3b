// The GeoPackage read back with GDAL, as a GIS reads it: layers, coordinate systems, feature
// counts against the CSV files, every field of the rows against the sample file, null
// geometries, the flags of a survey with a GPS gap and a jumping fix, the metadata, and the
// failures: a file that cannot be created, a full disk, a run that fails elsewhere.

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gis/GeoPackageWriter.h"
#include "io/FileSystem.h"
#include "pelto-export/CommandLine.h"
#include "pelto-export/GeoPackageOutput.h"
#include "quality/SurveyQuality.h"
#include "quality/SurveyStatistics.h"
#include "recording/RecordingWriter.h"
#include "recording/Simulator.h"
#include "run/ExportRun.h"
#include "support/TestSupport.h"
#include "ui/SettingsStore.h"

namespace pelto::gis {
namespace {

namespace fs = std::filesystem;

struct Closer {
  void operator()(GDALDataset* d) const { GDALClose(GDALDataset::ToHandle(d)); }
};
using Dataset = std::unique_ptr<GDALDataset, Closer>;
struct FeatureFree {
  void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using Feature = std::unique_ptr<OGRFeature, FeatureFree>;

Dataset openVector(const std::string& path) {
  GDALAllRegister();
  return Dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) {
    const std::size_t a = f.find_first_not_of(' ');
    const std::size_t b = f.find_last_not_of(' ');
    out.push_back(a == std::string::npos ? "" : f.substr(a, b - a + 1));
  }
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

// A sample file's rows, header lines left out.
std::vector<std::vector<std::string>> sampleRows(const std::string& path, bool infoLine) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = test::textLines(test::readFile(path));
  for (std::size_t i = infoLine ? 2 : 1; i < lines.size(); ++i) rows.push_back(splitFields(lines[i]));
  return rows;
}

// Rows of the GPS file that list a fix: one space before the sentence, the others four.
std::size_t fixRows(const std::string& path) {
  std::size_t n = 0;
  for (const std::string& line : test::textLines(test::readFile(path)))
    if (line.find(",  $") == std::string::npos && line.find(", $") != std::string::npos) ++n;
  return n;
}

std::vector<std::string> layerNames(GDALDataset& d) {
  std::vector<std::string> names;
  for (int i = 0; i < d.GetLayerCount(); ++i) names.emplace_back(d.GetLayer(i)->GetName());
  return names;
}

std::string authority(OGRLayer& layer) {
  const OGRSpatialReference* srs = layer.GetSpatialRef();
  if (srs == nullptr) return "none";
  const char* name = srs->GetAuthorityName(nullptr);
  const char* code = srs->GetAuthorityCode(nullptr);
  return name != nullptr && code != nullptr ? std::string(name) + ":" + code : "undefined";
}

// One value of a query's first row, as text.
std::string sqlValue(GDALDataset& d, const std::string& sql) {
  OGRLayer* result = d.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  if (result == nullptr) return "(no result)";
  Feature f(result->GetNextFeature());
  std::string value = f ? f->GetFieldAsString(0) : "(no row)";
  d.ReleaseResultSet(result);
  return value;
}

// Everything a GeoPackage holds as GDAL reads it back: every layer's features with their
// fields and geometry, and the metadata.
std::vector<std::string> contentOf(const std::string& path) {
  std::vector<std::string> out;
  const Dataset d = openVector(path);
  if (!d) return out;
  for (int l = 0; l < d->GetLayerCount(); ++l) {
    OGRLayer* layer = d->GetLayer(l);
    layer->ResetReading();
    for (Feature f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature())) {
      std::string text = std::string(layer->GetName()) + " " + std::to_string(f->GetFID());
      for (int i = 0; i < f->GetFieldCount(); ++i)
        text += std::string(" ") + f->GetFieldDefnRef(i)->GetNameRef() + "=" +
                (f->IsFieldSetAndNotNull(i) ? f->GetFieldAsString(i) : "null");
      if (const OGRGeometry* g = f->GetGeometryRef()) text += " " + g->exportToWkt();
      out.push_back(std::move(text));
    }
  }
  for (char** item = d->GetMetadata(); item != nullptr && *item != nullptr; ++item) out.emplace_back(*item);
  return out;
}

class GeoPackageTest : public ::testing::Test {
protected:
  test::TempDir dir;
  test::RecordingObserver observer;

  std::string save(const sim::SimulationOptions& options, const std::string& name = "survey.vnb") {
    const std::string path = dir.file(name);
    const sim::Simulation sim = sim::simulateRecording(options);
    summary = sim.summary;
    EXPECT_TRUE(sim::saveBytes(path, sim.bytes));
    return path;
  }
  ExportResult exportWithGeoPackage(const std::string& recording, const Settings& settings) {
    GeoPackageWriter writer;
    RunObservers outputs;
    outputs.addOutput(writer);
    return BeginExport(recording, settings, observer, outputs);
  }
  static Settings survey(SurveyType type, bool inversion = false) {
    Settings s;
    applySurveyType(s, type);
    s.OutputInversion = inversion;
    return s;
  }
  // The temporaries in the folder.
  std::vector<std::string> partials() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".partial") != std::string::npos)
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  sim::SimulationSummary summary;
};

// Every kind of survey: the four layers, the coordinate system of each, as many samples as
// the sample file has rows and as many fixes as the GPS file lists, a line per survey line,
// and the samples where the survey was, south of the equator too.
TEST_F(GeoPackageTest, LayersCoordinateSystemsAndCounts) {
  const struct {
    const char* name;
    double latitude, longitude;
    SurveyType survey;
    bool latLong;
    const char* samplesCrs;  // "undefined" for the GeoPackage's undefined Cartesian system
    const char* fixesCrs;
    const char* sampleFile;
  } cases[] = {
      {"UTM north", 60.25, 25.05, kGpsExportAll, false, "EPSG:32635", "EPSG:32635", "survey_gem.csv"},
      {"UTM south", -33.9, 18.4, kGpsLocked, false, "EPSG:32734", "EPSG:32734", "survey_gem.csv"},
      {"latitude and longitude", 40.7, -74.0, kGpsExportAll, true, "EPSG:4326", "EPSG:4326", "survey_gem.csv"},
      {"dead reckoning", 60.25, 25.05, kDeadReckoning, false, "undefined", "EPSG:4326", "survey_rem.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulationOptions options{.seed = 41, .lines = 3, .samplesPerLine = 120};
    options.originLatitude = c.latitude;
    options.originLongitude = c.longitude;
    const std::string recording = save(options);
    Settings settings = survey(c.survey);
    settings.OutputLatLong = c.latLong;
    const ExportResult result = exportWithGeoPackage(recording, settings);
    ASSERT_EQ(result.outcome, ExportOutcome::Complete) << result.finalText;
    EXPECT_TRUE(partials().empty());

    const std::string path = dir.file("survey.gpkg");
    const Dataset d = openVector(path);
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->GetDriver()->GetDescription(), "GPKG");
    EXPECT_EQ(layerNames(*d), (std::vector<std::string>{"samples", "gps_fixes", "track", "lines"}));
    OGRLayer& samples = *d->GetLayerByName("samples");
    OGRLayer& fixes = *d->GetLayerByName("gps_fixes");
    for (const char* layer : {"samples", "lines"}) EXPECT_EQ(authority(*d->GetLayerByName(layer)), c.samplesCrs);
    for (const char* layer : {"gps_fixes", "track"}) EXPECT_EQ(authority(*d->GetLayerByName(layer)), c.fixesCrs);
    if (std::string(c.samplesCrs) == "undefined") {
      EXPECT_EQ(sqlValue(*d, "SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = 'samples'"), "-1");
    }

    const std::size_t rows = sampleRows(dir.file(c.sampleFile), true).size();
    EXPECT_GT(rows, 300u);
    EXPECT_EQ(samples.GetFeatureCount(), static_cast<GIntBig>(rows));
    EXPECT_EQ(fixes.GetFeatureCount(), static_cast<GIntBig>(fixRows(dir.file("survey_gps.csv"))));
    EXPECT_EQ(d->GetLayerByName("track")->GetFeatureCount(), 3);
    EXPECT_EQ(d->GetLayerByName("lines")->GetFeatureCount(), 3);
    EXPECT_EQ(sqlValue(*d, "PRAGMA integrity_check"), "ok");
    ASSERT_FALSE(result.written.empty());
    EXPECT_EQ(result.written.back().path, path);
    EXPECT_EQ(result.written.back().rows, rows);

    // The survey's first placed sample lies at its origin, whatever the system.
    if (c.survey == kDeadReckoning) continue;
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    samples.ResetReading();
    bool checked = false;
    for (Feature f(samples.GetNextFeature()); f && !checked; f.reset(samples.GetNextFeature())) {
      OGRGeometry* g = f->GetGeometryRef();
      if (g == nullptr) continue;
      std::unique_ptr<OGRGeometry> copy(g->clone());
      ASSERT_EQ(copy->transformTo(&wgs84), OGRERR_NONE);
      // Within the first fixes' scatter and a few metres of walk of it.
      EXPECT_NEAR(copy->toPoint()->getY(), c.latitude, 5e-5);
      EXPECT_NEAR(copy->toPoint()->getX(), c.longitude, 1e-4);
      checked = true;
    }
    EXPECT_TRUE(checked);
  }
}

// Every layer has its R-tree (the GeoPackage's extension) once the export is done: SQLite finds
// it sound, it holds every geometry and no null one, GDAL filters through it, and boxes over the
// survey find the features a scan of their geometries finds. Its triggers are back: a feature
// added later goes into it. From a survey whose index is one node to one of three levels.
TEST_F(GeoPackageTest, SpatialIndexesAnswerSpatialFilters) {
  const struct {
    const char* name;
    std::uint32_t lines, samplesPerLine;
    SurveyType survey;
  } cases[] = {
      {"a few samples, the root a leaf", 1, 30, kGpsLocked},
      {"GPS, all data, with unplaced samples", 3, 300, kGpsExportAll},
      {"dead reckoning, three levels of nodes", 3, 1200, kDeadReckoning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recording = save({.seed = 51, .lines = c.lines, .samplesPerLine = c.samplesPerLine});
    ASSERT_EQ(exportWithGeoPackage(recording, survey(c.survey)).outcome, ExportOutcome::Complete);
    const std::string path = dir.file("survey.gpkg");
    {
      const Dataset d = openVector(path);
      ASSERT_TRUE(d);
      for (const char* table : {"samples", "gps_fixes", "track", "lines"}) {
        SCOPED_TRACE(table);
        const std::string rtree = std::string("rtree_") + table + "_geom";
        EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM gpkg_extensions WHERE table_name = '" + std::string(table) +
                                   "' AND column_name = 'geom' AND extension_name = 'gpkg_rtree_index'"),
                  "1");
        EXPECT_EQ(sqlValue(*d, "SELECT rtreecheck('" + rtree + "')"), "ok");
        EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM " + rtree),
                  sqlValue(*d, "SELECT COUNT(*) FROM " + std::string(table) + " WHERE geom IS NOT NULL"));
        // Each entry is its own feature's box: around its geometry, and no wider than single
        // precision makes it.
        EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM " + std::string(table) + " JOIN " + rtree + " r ON r.id = fid " +
                                   "WHERE r.minx > ST_MinX(geom) OR r.maxx < ST_MaxX(geom) OR r.miny > ST_MinY(geom) "
                                   "OR r.maxy < ST_MaxY(geom) OR r.maxx - r.minx > ST_MaxX(geom) - ST_MinX(geom) + "
                                   "1e-6 * (1 + abs(r.maxx)) OR r.maxy - r.miny > ST_MaxY(geom) - ST_MinY(geom) + "
                                   "1e-6 * (1 + abs(r.maxy))"),
                  "0");
        OGRLayer& layer = *d->GetLayerByName(table);
        EXPECT_TRUE(layer.TestCapability(OLCFastSpatialFilter));

        // The geometries' boxes, by a scan, as an R-tree of SQLite keeps them: in single
        // precision, rounded outwards (which in degrees is decimetres).
        const auto down = [](double v) {
          const auto f = static_cast<float>(v);
          return static_cast<double>(f) > v ? std::nextafter(f, -INFINITY) : f;
        };
        const auto up = [](double v) {
          const auto f = static_cast<float>(v);
          return static_cast<double>(f) < v ? std::nextafter(f, INFINITY) : f;
        };
        std::vector<OGREnvelope> boxes;
        layer.ResetReading();
        for (Feature f(layer.GetNextFeature()); f; f.reset(layer.GetNextFeature())) {
          if (f->GetGeometryRef() == nullptr) continue;
          OGREnvelope e;
          f->GetGeometryRef()->getEnvelope(&e);
          e.MinX = down(e.MinX);
          e.MaxX = up(e.MaxX);
          e.MinY = down(e.MinY);
          e.MaxY = up(e.MaxY);
          boxes.push_back(e);
        }
        ASSERT_FALSE(boxes.empty());
        OGREnvelope all;
        for (const OGREnvelope& e : boxes) all.Merge(e);
        // The whole survey, its west half, a strip across its middle, and a box beside it.
        const double w = all.MaxX - all.MinX;
        const double h = all.MaxY - all.MinY;
        struct Box {
          double MinX, MaxX, MinY, MaxY;
        };
        const Box filters[] = {
            {all.MinX, all.MaxX, all.MinY, all.MaxY},
            {all.MinX, all.MinX + 0.5 * w, all.MinY, all.MaxY},
            {all.MinX, all.MaxX, all.MinY + 0.4 * h, all.MinY + 0.6 * h},
            {all.MaxX + w + 1.0, all.MaxX + 2 * w + 2.0, all.MinY, all.MaxY},
        };
        const bool points = layer.GetGeomType() == wkbPoint;
        for (const Box& box : filters) {
          const auto inside = std::count_if(boxes.begin(), boxes.end(), [&](const OGREnvelope& e) {
            return e.MaxX >= box.MinX && e.MinX <= box.MaxX && e.MaxY >= box.MinY && e.MinY <= box.MaxY;
          });
          char where[256];
          std::snprintf(where, sizeof where,
                        " WHERE maxx >= %.17g AND minx <= %.17g AND maxy >= %.17g AND miny <= %.17g", box.MinX,
                        box.MaxX, box.MinY, box.MaxY);
          const GIntBig indexed = std::stoll(sqlValue(*d, "SELECT COUNT(*) FROM " + rtree + where));
          layer.SetSpatialFilterRect(box.MinX, box.MinY, box.MaxX, box.MaxY);
          const GIntBig filtered = layer.GetFeatureCount();
          layer.SetSpatialFilter(nullptr);
          // The writer's R-trees (of the points) hold exactly the geometries' boxes; GDAL keeps
          // those of the line strings a little wider, so there the scan bounds them from below.
          if (points) {
            EXPECT_EQ(indexed, static_cast<GIntBig>(inside)) << where;
          } else {
            EXPECT_GE(indexed, static_cast<GIntBig>(inside)) << where;
          }
          EXPECT_EQ(filtered, indexed) << where;
        }
        EXPECT_GT(boxes.size(), 0u);
      }
    }

    // A feature added later goes into the index through its triggers.
    {
      Dataset d(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
      ASSERT_TRUE(d);
      OGRLayer& samples = *d->GetLayerByName("samples");
      OGREnvelope all;
      ASSERT_EQ(samples.GetExtent(&all), OGRERR_NONE);
      const GIntBig before = samples.GetFeatureCount();
      Feature f(OGRFeature::CreateFeature(samples.GetLayerDefn()));
      f->SetGeometryDirectly(new OGRPoint(all.MaxX + 1000.0, all.MaxY + 1000.0));
      ASSERT_EQ(samples.CreateFeature(f.get()), OGRERR_NONE);
      EXPECT_EQ(samples.GetFeatureCount(), before + 1);
      EXPECT_EQ(sqlValue(*d, "SELECT rtreecheck('rtree_samples_geom')"), "ok");
      samples.SetSpatialFilterRect(all.MaxX + 999.0, all.MaxY + 999.0, all.MaxX + 1001.0, all.MaxY + 1001.0);
      EXPECT_EQ(samples.GetFeatureCount(), 1);
    }
    const Dataset d = openVector(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(sqlValue(*d, "SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = 'samples'"),
              sqlValue(*d, "SELECT COUNT(*) FROM samples"));
  }
}

// Parses a cell of the sample file and says how exactly it was written.
struct Cell {
  double value = 0.0;
  // A unit of the last digit written: single-precision values are written rounded twice (to 7
  // digits, then to those shown), so they may be off by more than half of one.
  double tolerance = 0.0;
  bool blank = false;  // '*' or nothing
};

Cell cellOf(const std::string& text) {
  Cell c;
  if (text.empty() || text == "*") {
    c.blank = true;
    return c;
  }
  c.value = std::stod(text);
  const std::size_t point = text.find('.');
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string::npos) {
    const std::size_t decimals = e - point - 1;
    c.tolerance = std::pow(10.0, -static_cast<double>(decimals)) * std::pow(10.0, std::stod(text.substr(e + 1)));
  } else if (point != std::string::npos) {
    c.tolerance = std::pow(10.0, -static_cast<double>(text.size() - point - 1));
  }
  return c;
}

// Every field of every row holds the sample file's value of that row, typed: integers as
// integers, a blank (no position, no conductivity, not inverted) as null; a row without a
// position has no geometry.
TEST_F(GeoPackageTest, EveryFieldHoldsTheSampleFilesValue) {
  const struct {
    const char* name;
    SurveyType survey;
    bool conductivity, inversion, latLong;
    std::int8_t infoLine;
    const char* sampleFile;
  } cases[] = {
      {"GPS, all data, conductivity and inversion", kGpsExportAll, true, true, false, kInfoHash, "survey_gem+inv.csv"},
      {"latitude and longitude, compact", kGpsExportAll, false, false, true, kInfoNone, "survey_gem.csv"},
      {"dead reckoning with the instrument's totals", kDeadReckoning, false, false, false, kInfoHash, "survey_rem.csv"},
  };
  // Columns of the sample file, in order, are the layer's fields but for these.
  const std::set<std::string> beyondTheFile{"iterations", "chi2",           "doi_m",     "hdop",
                                            "satellites", "fix_distance_s", "speed_m_s", "flags"};
  const auto beyond = [&](std::string_view name) {
    return beyondTheFile.contains(std::string(name)) || name.ends_with("_log10_sd") || name.starts_with("s_layer");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recording =
        save({.seed = 43, .lines = 2, .samplesPerLine = 40, .layout = sim::SampleLayout::Mixed});
    Settings settings = survey(c.survey, c.inversion);
    settings.OutputConductivity = c.conductivity;
    settings.OutputLatLong = c.latLong;
    settings.UI_CommentSymbol = c.infoLine;
    ASSERT_EQ(exportWithGeoPackage(recording, settings).outcome, ExportOutcome::Complete);
    const std::vector<std::vector<std::string>> rows = sampleRows(dir.file(c.sampleFile), c.infoLine != kInfoNone);
    const Dataset d = openVector(dir.file("survey.gpkg"));
    ASSERT_TRUE(d);
    OGRLayer& samples = *d->GetLayerByName("samples");
    OGRFeatureDefn& defn = *samples.GetLayerDefn();
    std::vector<int> inFileOrder;
    for (int i = 0; i < defn.GetFieldCount(); ++i)
      if (!beyond(defn.GetFieldDefn(i)->GetNameRef())) inFileOrder.push_back(i);
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(inFileOrder.size(), rows.front().size());
    for (const char* integer : {"line", "sample", "mark", "status", "gps_quality", "time_hhmmss", "flags"})
      EXPECT_EQ(defn.GetFieldDefn(defn.GetFieldIndex(integer))->GetType(), OFTInteger) << integer;

    ASSERT_EQ(samples.GetFeatureCount(), static_cast<GIntBig>(rows.size()));
    samples.ResetReading();
    std::size_t unplaced = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Feature f(samples.GetNextFeature());
      ASSERT_TRUE(f);
      EXPECT_EQ(f->GetFID(), static_cast<GIntBig>(r + 1));
      for (std::size_t k = 0; k < inFileOrder.size(); ++k) {
        const int i = inFileOrder[k];
        const char* name = defn.GetFieldDefn(i)->GetNameRef();
        const Cell cell = cellOf(rows[r][k]);
        if (cell.blank) {
          EXPECT_TRUE(f->IsFieldNull(i)) << "row " << r << " " << name;
          continue;
        }
        ASSERT_FALSE(f->IsFieldNull(i)) << "row " << r << " " << name << " '" << rows[r][k] << "'";
        if (defn.GetFieldDefn(i)->GetType() == OFTInteger) {
          EXPECT_EQ(f->GetFieldAsInteger(i), static_cast<int>(cell.value)) << "row " << r << " " << name;
        } else {
          EXPECT_NEAR(f->GetFieldAsDouble(i), cell.value, cell.tolerance * 1.0001 + 1e-12)
              << "row " << r << " " << name;
        }
      }
      const bool placed = f->GetGeometryRef() != nullptr;
      if (!placed) ++unplaced;
      // No position in the file means no geometry, and the reverse.
      const std::string& firstPosition = rows[r][2];
      EXPECT_EQ(placed, firstPosition != "*") << "row " << r;
    }
    if (c.survey == kGpsExportAll) {
      EXPECT_GT(unplaced, 0u);  // the receiver's start-up
    } else {
      EXPECT_EQ(unplaced, 0u);
    }
  }
}

// A run that fits the top layer's susceptibility carries the fitted susceptibility of each
// layer of its model as a real field, null where the row was not inverted: over a magnetic
// ground the top layer's comes out near the ground's, over a non-magnetic one near zero, and
// the layers below stay at the non-magnetic start. Without the fit there are no such fields.
TEST_F(GeoPackageTest, FittedSusceptibilityPerLayer) {
  const struct {
    const char* name;
    double topPermeability;
    bool fit;
    double expectedPpt;  // the top layer's mean, 1/1000 SI
  } cases[] = {
      {"magnetic ground", 1.02, true, 20.0},
      {"non-magnetic ground", 1.0, true, 0.0},
      {"no fit", 1.02, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulationOptions options{.seed = 52, .lines = 2, .samplesPerLine = 40, .layout = sim::SampleLayout::Mixed};
    options.ground.bodies.clear();
    options.ground.background.permeability[0] = c.topPermeability;
    Settings settings = survey(kGpsExportAll, true);
    settings.InversionData.FitSusceptibility = c.fit ? 1 : 0;
    ASSERT_EQ(exportWithGeoPackage(save(options), settings).outcome, ExportOutcome::Complete);
    const Dataset d = openVector(dir.file("survey.gpkg"));
    ASSERT_TRUE(d);
    OGRFeatureDefn& defn = *d->GetLayerByName("samples")->GetLayerDefn();
    const int layers = settings.InversionData.NumLayers;
    for (int k = 1; k <= layers; ++k) {
      const std::string field = "s_layer0" + std::to_string(k) + "_ppt";
      const int i = defn.GetFieldIndex(field.c_str());
      if (!c.fit) {
        EXPECT_EQ(i, -1) << field;
        continue;
      }
      ASSERT_GE(i, 0) << field;
      EXPECT_EQ(defn.GetFieldDefn(i)->GetType(), OFTReal);
      EXPECT_EQ(sqlValue(*d, "SELECT title FROM gpkg_data_columns WHERE column_name = '" + field + "'"),
                "Fitted susceptibility of layer " + std::to_string(k) + " (1/1000 SI)");
      // Null exactly where the row was not inverted.
      EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM samples WHERE (fit_error_pct IS NULL) != (" + field + " IS NULL)"),
                "0");
      EXPECT_GT(std::stoi(sqlValue(*d, "SELECT COUNT(*) FROM samples WHERE " + field + " IS NOT NULL")), 40);
      const double mean = std::stod(sqlValue(*d, "SELECT AVG(" + field + ") FROM samples"));
      if (k == 1) {
        EXPECT_NEAR(mean, c.expectedPpt, 2.0 + 0.15 * c.expectedPpt);
      } else {
        EXPECT_EQ(mean, 0.0);  // held at the start, permeability 1
      }
    }
  }
}

// A survey with a 6 s GPS gap and a fix 8 m aside: the GeoPackage's flags, speeds and lines
// say so where the survey quality says so.
TEST_F(GeoPackageTest, FlagsOfASurveyWithAGapAndAJump) {
  sim::SimulationOptions options{.seed = 31, .lines = 2, .samplesPerLine = 400, .gps = sim::GpsVariety::Plain};
  options.gpsGaps = {{.start = 12.0, .seconds = 6.0}};
  options.gpsJumps = {{.at = 30.0, .east = 0.0, .north = 8.0}};
  ASSERT_EQ(exportWithGeoPackage(save(options), survey(kGpsExportAll)).outcome, ExportOutcome::Complete);
  const Dataset d = openVector(dir.file("survey.gpkg"));
  ASSERT_TRUE(d);
  const auto count = [&](const std::string& where) {
    return std::stoi(sqlValue(*d, "SELECT COUNT(*) FROM samples WHERE " + where));
  };
  const std::string first = sqlValue(*d, "SELECT MIN(time_ms) FROM samples");
  const std::string since = "(time_ms - " + first + ") / 1000.0";
  using namespace quality;
  const auto bit = [](std::uint32_t b) { return "(flags & " + std::to_string(b) + ") != 0"; };
  EXPECT_GT(count(bit(kLongGpsGap) + " AND " + since + " BETWEEN 11.2 AND 18.0"), 60);
  EXPECT_EQ(count(bit(kLongGpsGap) + " AND (" + since + " < 11.0 OR " + since + " > 18.2)"), 0);
  EXPECT_GT(count(bit(kFastWalk) + " AND " + since + " BETWEEN 29.0 AND 32.2"), 15);
  EXPECT_GT(count("speed_m_s > 5.0"), 5);
  EXPECT_EQ(count(bit(kReadingSpike)), 0);
  EXPECT_EQ(count(bit(kAfterDamage)), static_cast<int>(summary.damagedStretches));
  EXPECT_EQ(count(bit(kNoPosition)), count("geom IS NULL"));
  // The first line walked holds the jump.
  EXPECT_GT(std::stod(sqlValue(*d, "SELECT max_speed_m_s FROM lines WHERE line = 1")), 5.0);
  EXPECT_EQ(sqlValue(*d, "SELECT SUM(samples) FROM lines"), sqlValue(*d, "SELECT COUNT(*) FROM samples"));
  EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM track WHERE fixes > 30 AND geom IS NOT NULL"), "2");
}

// A line whose vertices outnumber the pieces the writer keeps them in until GDAL writes them:
// the line through the samples runs through its samples' points, from the first to the last,
// in their order; the track runs through every fix's point of a stretch of the fixes, whole.
TEST_F(GeoPackageTest, ALongLineKeepsEveryVertex) {
  const std::string recording = save({.seed = 61, .lines = 1, .samplesPerLine = 60000, .damage = false});
  ASSERT_EQ(exportWithGeoPackage(recording, survey(kGpsLocked)).outcome, ExportOutcome::Complete);
  const Dataset d = openVector(dir.file("survey.gpkg"));
  ASSERT_TRUE(d);
  using Points = std::vector<std::pair<double, double>>;
  const auto pointsOf = [&](const char* layer) {
    Points out;
    OGRLayer& l = *d->GetLayerByName(layer);
    l.ResetReading();
    for (Feature f(l.GetNextFeature()); f; f.reset(l.GetNextFeature()))
      if (const OGRGeometry* g = f->GetGeometryRef()) out.emplace_back(g->toPoint()->getX(), g->toPoint()->getY());
    return out;
  };
  const auto verticesOf = [&](const char* layer) {
    Points out;
    OGRLayer& l = *d->GetLayerByName(layer);
    l.ResetReading();
    const Feature f(l.GetNextFeature());
    if (!f || f->GetGeometryRef() == nullptr) return out;
    const OGRLineString* line = f->GetGeometryRef()->toLineString();
    for (int i = 0; i < line->getNumPoints(); ++i) out.emplace_back(line->getX(i), line->getY(i));
    return out;
  };

  const Points samples = pointsOf("samples");
  const Points walked = verticesOf("lines");
  ASSERT_GT(walked.size(), 4096u + 500u);
  EXPECT_EQ(walked.front(), samples.front());
  EXPECT_EQ(walked.back(), samples.back());
  auto at = samples.begin();
  for (std::size_t i = 0; i < walked.size(); ++i) {
    at = std::find(at, samples.end(), walked[i]);
    ASSERT_NE(at, samples.end()) << "vertex " << i << " is no sample's point after the one before";
  }

  const Points fixes = pointsOf("gps_fixes");
  const Points track = verticesOf("track");
  ASSERT_GT(track.size(), 4096u + 500u);
  const auto start = std::find(fixes.begin(), fixes.end(), track.front());
  ASSERT_LE(track.size(), static_cast<std::size_t>(fixes.end() - start));
  EXPECT_TRUE(std::equal(track.begin(), track.end(), start));
}

// Coils a million kilometres up: the library gives no model, and the samples say so rather than hold
// the starting model as a result.
TEST_F(GeoPackageTest, SamplesTheLibraryCannotInvertAreFlaggedAndHoldNoModel) {
  sim::SimulationOptions options{.seed = 7, .lines = 2, .samplesPerLine = 30, .damage = false};
  Settings settings = survey(kGpsExportAll, true);
  settings.InversionData.CoilHeight = 1e9;
  const ExportResult result = exportWithGeoPackage(save(options), settings);
  ASSERT_EQ(result.outcome, ExportOutcome::Complete);
  EXPECT_EQ(result.rowsNotInverted, result.rowsWritten);
  const Dataset d = openVector(dir.file("survey.gpkg"));
  ASSERT_TRUE(d);
  const std::string poorFit = std::to_string(quality::kPoorFit);
  EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM samples WHERE (flags & " + poorFit + ") = 0"), "0");
  EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM samples WHERE fit_error_pct IS NOT NULL OR r_layer01_ohm_m IS NOT NULL"),
            "0");
  for (const std::vector<std::string>& row : sampleRows(dir.file("survey_gem+inv.csv"), true)) {
    ASSERT_GE(row.size(), 6u);
    EXPECT_EQ(row.back(), "*");
  }
}

// The GeoPackage and the survey statistics (the report's figures) judge walking speed alike,
// whatever the grid's line spacing says of a GPS survey: the rows the statistics count too
// fast are the rows flagged so, and the metadata gives the spacing the tracks measured.
TEST_F(GeoPackageTest, SpeedFlagsAndLineSpacingAreTheStatistics) {
  const std::string recording = save({}, "demo.vnb");  // the demo: a few rows between 2.5 and 3 m/s
  Settings settings = survey(kGpsExportAll);
  settings.LineData.LineSpacing = 0.25;
  GeoPackageWriter writer;
  quality::SurveyStatistics statistics;
  RunObservers outputs;
  outputs.addOutput(statistics);
  outputs.addOutput(writer);
  ASSERT_EQ(BeginExport(recording, settings, observer, outputs).outcome, ExportOutcome::Complete);
  const quality::SurveyFigures& f = statistics.figures();
  const Dataset d = openVector(dir.file("demo.gpkg"));
  ASSERT_TRUE(d);

  const std::string flaggedFast =
      "SELECT COUNT(*) FROM samples WHERE (flags & " + std::to_string(quality::kFastWalk) + ") != 0";
  EXPECT_GT(f.fastRows, 0u);
  EXPECT_EQ(sqlValue(*d, flaggedFast), std::to_string(f.fastRows));
  std::uint64_t fastOnLines = 0;
  for (const quality::LineFigures& l : f.lines) fastOnLines += l.fast;
  EXPECT_EQ(fastOnLines, f.fastRows);
  EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM samples WHERE speed_m_s > " + std::to_string(f.speedLimit)),
            std::to_string(f.fastRows));

  ASSERT_TRUE(f.lineSpacing);
  EXPECT_NEAR(*f.lineSpacing, sim::kSimLineSpacing, 0.1);
  const char* spacing = d->GetMetadataItem("line_spacing_m");
  ASSERT_NE(spacing, nullptr);
  EXPECT_EQ(std::stod(spacing), *f.lineSpacing);
  EXPECT_STREQ(d->GetMetadataItem("line_spacing_from"),
               "the median distance between neighbouring lines' tracks, 3 pairs");
}

// Corrected for the antenna's offset and latency, the samples' points are where the sensor was
// and the metadata says how they were placed; the fixes stay as they were received.
TEST_F(GeoPackageTest, CorrectedPositionsKeepTheFixesAsReceived) {
  sim::SimulationOptions o{.seed = 17, .lines = 4, .samplesPerLine = 200, .damage = false};
  o.antenna = {-1.0, 0.3};
  const std::string plainRecording = save(o, "plain.vnb");
  const std::string carried = save(o, "carried.vnb");
  Settings settings = survey(kGpsExportAll);
  ASSERT_EQ(exportWithGeoPackage(plainRecording, settings).outcome, ExportOutcome::Complete);
  settings.Antenna = {.latency = 0.25, .along = -1.0, .across = 0.3};
  ASSERT_EQ(exportWithGeoPackage(carried, settings).outcome, ExportOutcome::Complete);
  const Dataset plain = openVector(dir.file("plain.gpkg")), corrected = openVector(dir.file("carried.gpkg"));
  ASSERT_TRUE(plain && corrected);
  const std::string fixes = "SELECT group_concat(hex(geom)) FROM (SELECT geom FROM gps_fixes ORDER BY fid)";
  EXPECT_FALSE(sqlValue(*plain, fixes).empty());
  EXPECT_EQ(sqlValue(*corrected, fixes), sqlValue(*plain, fixes));
  const std::string points = "SELECT group_concat(hex(geom)) FROM (SELECT geom FROM samples ORDER BY fid)";
  EXPECT_NE(sqlValue(*corrected, points), sqlValue(*plain, points));
  EXPECT_STREQ(corrected->GetMetadataItem("antenna_offset_m"), "-1,0.3");
  EXPECT_STREQ(corrected->GetMetadataItem("gps_latency_s"), "0.25");
  EXPECT_STREQ(corrected->GetMetadataItem("gps_latency_from"), "given");
  EXPECT_EQ(plain->GetMetadataItem("antenna_offset_m"), nullptr);
}

// With a drift correction on, the readings' fields are the corrected ones and the recorded
// ones stand beside them, each the plain export's reading; without one there are none.
TEST_F(GeoPackageTest, DriftCorrectedReadingsKeepTheRecordedOnesBeside) {
  sim::SimulationOptions o{.seed = 23, .lines = 8, .samplesPerLine = 300, .damage = false};
  o.tieLines = 2;
  o.driftPpmPerHour = {2.0};
  o.lineOffsetPpm = 0.5;
  const std::string plainRecording = save(o, "plain.vnb");
  const std::string drifted = save(o, "drifted.vnb");
  Settings settings = survey(kGpsExportAll);
  ASSERT_EQ(exportWithGeoPackage(plainRecording, settings).outcome, ExportOutcome::Complete);
  settings.Drift.method = DriftMethod::Crossover;
  ASSERT_EQ(exportWithGeoPackage(drifted, settings).outcome, ExportOutcome::Complete);
  const Dataset plain = openVector(dir.file("plain.gpkg")), corrected = openVector(dir.file("drifted.gpkg"));
  ASSERT_TRUE(plain && corrected);
  const auto rawFields = [](GDALDataset& d) {
    std::vector<std::string> out;
    OGRFeatureDefn& defn = *d.GetLayerByName("samples")->GetLayerDefn();
    for (int i = 0; i < defn.GetFieldCount(); ++i)
      if (std::string name = defn.GetFieldDefn(i)->GetNameRef(); name.ends_with("_ppm_raw")) out.push_back(name);
    return out;
  };
  EXPECT_TRUE(rawFields(*plain).empty());
  const std::vector<std::string> raw = rawFields(*corrected);
  ASSERT_EQ(raw.size(), 10u);
  for (const std::string& field : raw) {
    SCOPED_TRACE(field);
    const std::string reading = field.substr(0, field.size() - 4);
    const auto column = [](const std::string& name) {
      return "SELECT group_concat(" + name + ") FROM (SELECT " + name + " FROM samples ORDER BY fid)";
    };
    EXPECT_EQ(sqlValue(*corrected, column(field)), sqlValue(*plain, column(reading)));
    EXPECT_NE(sqlValue(*corrected, column(reading)), sqlValue(*plain, column(reading)));
    EXPECT_NE(sqlValue(*corrected, "SELECT title FROM gpkg_data_columns WHERE column_name = '" + field + "'")
                  .find("as recorded, before the drift correction"),
              std::string::npos);
  }
}

// A GeoPackage found on a disk later says how it was made: the recording's facts and every
// export option in its metadata tables, and the samples' units in its data columns.
TEST_F(GeoPackageTest, MetadataSaysHowItWasMade) {
  Settings settings = survey(kGpsLocked);
  settings.OutputConductivity = true;
  settings.FilterGeology = true;
  settings.GeologyFilterSize = 30;
  ASSERT_EQ(exportWithGeoPackage(save({.seed = 44, .lines = 2, .samplesPerLine = 60}), settings).outcome,
            ExportOutcome::Complete);
  const Dataset d = openVector(dir.file("survey.gpkg"));
  ASSERT_TRUE(d);
  const std::map<std::string, std::string> expected{
      {"recording", "survey.vnb"},
      {"exporter", "PeltoExporter 1.30"},
      {"serial", "7A0412"},
      {"device", "PELTO2-700"},
      {"firmware", "FW 3.21.0 build 1177"},
      {"frequencies_hz", "1500,3165,6705,14190,30000"},
      {"utm_zone", "35N"},
      {"crs_samples", "EPSG:32635"},
      {"survey", "gps-locked"},
      {"conductivity", "yes"},
      {"conductivity_method", "instrument"},
      {"inversion", "no"},
      {"geology_filter", "30 s"},
      {"coil", "horizontal"},
      {"layers", "3"},
      {"init_resist_ohm_m", "10,10,10"},
  };
  for (const auto& [key, value] : expected) {
    const char* stored = d->GetMetadataItem(key.c_str());
    EXPECT_STREQ(stored, value.c_str()) << key;
  }
  for (const char* key : {"time_span", "utc_span", "statistics", "flags", "samples_written", "line_length_m"}) {
    const char* stored = d->GetMetadataItem(key);
    EXPECT_TRUE(stored != nullptr && *stored != '\0') << key;
  }
  EXPECT_EQ(std::string(d->GetMetadataItem("time_span")).size(), 21u);  // hh:mm:ss.s-hh:mm:ss.s
  EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM gpkg_metadata WHERE md_scope = 'dataset'"), "1");
  EXPECT_EQ(sqlValue(*d,
                     "SELECT title FROM gpkg_data_columns WHERE table_name = 'samples' AND "
                     "column_name = 'econd_1500hz_ms_m'"),
            "Apparent conductivity 1500 Hz (mS/m), by the instrument's response tables (instrument method)");
  EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM gpkg_data_columns WHERE table_name = 'samples'"),
            std::to_string(d->GetLayerByName("samples")->GetLayerDefn()->GetFieldCount()));
  EXPECT_EQ(sqlValue(*d, "SELECT description FROM gpkg_contents WHERE table_name = 'samples'"),
            "Samples of survey.vnb, one per row of the sample file, in its order");
}

// Which method gave the conductivity and susceptibility: the metadata names it, and so do the
// titles of their fields (and of no other).
TEST_F(GeoPackageTest, TheConductivityMethodIsSaid) {
  Settings settings = survey(kGpsLocked);
  settings.OutputConductivity = true;
  settings.ConductivityMethod = TacMethod::HalfSpace;
  ASSERT_EQ(exportWithGeoPackage(save({.seed = 44, .lines = 1, .samplesPerLine = 40}), settings).outcome,
            ExportOutcome::Complete);
  const Dataset d = openVector(dir.file("survey.gpkg"));
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->GetMetadataItem("conductivity_method"), "half-space");
  const std::string note = ", of the uniform half-space that gives the readings (half-space method)";
  const auto title = [&](const std::string& column) {
    return sqlValue(
        *d, "SELECT title FROM gpkg_data_columns WHERE table_name = 'samples' AND column_name = '" + column + "'");
  };
  EXPECT_EQ(title("econd_30000hz_ms_m"), "Apparent conductivity 30000 Hz (mS/m)" + note);
  EXPECT_EQ(title("msusc_total_ppt"), "Apparent susceptibility, weighted total (1/1000 SI)" + note);
  EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) FROM gpkg_data_columns WHERE table_name = 'samples' AND title LIKE '%" +
                             note + "'"),
            "12");  // five frequencies and the total, of each
}

// An output that cannot be created ends the run with code 104 naming it and the reason; no
// GeoPackage and no temporary are left, and the previous export's files stay as they were. A
// read-only GeoPackage is kept by its mode bits, which root's access() ignores (tests run as
// root).
TEST_F(GeoPackageTest, AGeoPackageThatCannotBeCreatedEndsTheRun) {
  const std::string recording = save({.seed = 45, .lines = 1, .samplesPerLine = 50});
  const std::string gpkg = dir.file("survey.gpkg");
  const struct {
    const char* name;
    bool folder;  // else a read-only file
    const char* reason;
  } cases[] = {
      {"a folder", true, "Is a directory"},
      {"a read-only file", false, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::writeFile(dir.file("survey_gem.csv"), "the previous export"));
    if (c.folder) {
      fs::create_directory(gpkg);
    } else {
      ASSERT_TRUE(test::writeFile(gpkg, "an earlier GeoPackage"));
      fs::permissions(gpkg, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    test::RecordingObserver own;
    GeoPackageWriter writer;
    RunObservers outputs;
    outputs.addOutput(writer);
    const ExportResult result = BeginExport(recording, survey(kGpsLocked), own, outputs);
    EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
    EXPECT_EQ(own.reports.back(), (test::Report{104, "Cannot write to file survey.gpkg"}));
    EXPECT_EQ(result.failurePath, gpkg);
    EXPECT_EQ(result.failureReason, c.reason);
    EXPECT_EQ(test::readFile(dir.file("survey_gem.csv")), "the previous export");
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(gpkg));
    } else {
      EXPECT_EQ(test::readFile(gpkg), "an earlier GeoPackage");
      EXPECT_EQ(fs::status(gpkg).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    EXPECT_TRUE(partials().empty());
    fs::remove_all(gpkg);
  }
}

// A run that fails for another of its files leaves no GeoPackage either: the temporary goes
// with the writer.
TEST_F(GeoPackageTest, ARunThatFailsLeavesNoGeoPackage) {
  const std::string recording = save({.seed = 46, .lines = 2, .samplesPerLine = 200});
  test::MemorySinkFactory files;
  files.failSuffix = "_gem.csv";
  files.failAfterBytes = 20000;
  {
    GeoPackageWriter writer;
    RunObservers outputs;
    outputs.addOutput(writer);
    const ExportResult result = BeginExport(recording, survey(kGpsExportAll), observer, files, outputs);
    EXPECT_EQ(result.outcome, ExportOutcome::OutputFailure);
    EXPECT_EQ(observer.reports.back(), (test::Report{104, "Cannot write to file survey_gem.csv"}));
    ASSERT_FALSE(partials().empty());
    EXPECT_EQ(partials().front(), "survey.gpkg.partial");
  }
  EXPECT_FALSE(fs::exists(dir.file("survey.gpkg")));
  EXPECT_TRUE(partials().empty());
}

// An aborted export's files are complete, the GeoPackage too: as many samples as the sample
// file's rows.
TEST_F(GeoPackageTest, AnAbortedExportLeavesACompleteGeoPackage) {
  const std::string recording = save({.seed = 47, .lines = 4, .samplesPerLine = 400});
  observer.cancelAfterPolls = 800;
  const ExportResult result = exportWithGeoPackage(recording, survey(kGpsExportAll));
  ASSERT_EQ(result.outcome, ExportOutcome::Aborted);
  const std::size_t rows = sampleRows(dir.file("survey_gem.csv"), true).size();
  EXPECT_GT(rows, 100u);
  EXPECT_LT(rows, summary.samples);
  const Dataset d = openVector(dir.file("survey.gpkg"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetLayerByName("samples")->GetFeatureCount(), static_cast<GIntBig>(rows));
  EXPECT_TRUE(partials().empty());
}

// An aborted export says so in its metadata, and never takes the place of a complete
// GeoPackage: beside one it is NAME.aborted.gpkg, which the run lists; with none it takes the
// final name.
TEST_F(GeoPackageTest, AnAbortedExportNeverReplacesACompleteGeoPackage) {
  const std::string recording = save({.seed = 47, .lines = 4, .samplesPerLine = 400});
  const struct {
    const char* name;
    bool earlier;  // a complete export first
    const char* written;
  } cases[] = {
      {"beside a complete export", true, "survey.aborted.gpkg"},
      {"with no earlier export", false, "survey.gpkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> outputs;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "survey.vnb") outputs.push_back(e.path());
    for (const fs::path& p : outputs) fs::remove(p);
    std::string complete;
    if (c.earlier) {
      ASSERT_EQ(exportWithGeoPackage(recording, survey(kGpsExportAll)).outcome, ExportOutcome::Complete);
      complete = test::readFile(dir.file("survey.gpkg"));
    }
    test::RecordingObserver aborting;
    aborting.cancelAfterPolls = 800;
    GeoPackageWriter writer;
    RunObservers sinks;
    sinks.addOutput(writer);
    const ExportResult result = BeginExport(recording, survey(kGpsExportAll), aborting, sinks);
    ASSERT_EQ(result.outcome, ExportOutcome::Aborted);
    if (c.earlier) {
      EXPECT_TRUE(test::readFile(dir.file("survey.gpkg")) == complete) << "the complete GeoPackage changed";
    }
    EXPECT_NE(std::find(result.files.begin(), result.files.end(), dir.file(c.written)), result.files.end());
    const Dataset d = openVector(dir.file(c.written));
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->GetMetadataItem("export"), "aborted");
    EXPECT_STREQ(d->GetMetadataItem("samples_reached"), std::to_string(result.samplesReached).c_str());
    EXPECT_STREQ(d->GetMetadataItem("recording"), "survey.vnb");
    EXPECT_TRUE(partials().empty());
  }
}

// The temporaries of a killed export are removed by the next --gpkg export, which says so
// once; one that a live export holds is left alone.
TEST_F(GeoPackageTest, TemporariesOfAKilledExportAreRemoved) {
  const std::string recording = save({.seed = 59, .lines = 2, .samplesPerLine = 40});
  const std::string gpkg = dir.file("survey.gpkg");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(test::writeFile(io::temporaryName(gpkg, i), "killed"));
  io::File live = io::File::createTemporary(io::temporaryName(gpkg, 2));
  ASSERT_TRUE(live.isOpen());
  cli::Environment env;
  env.geoPackageModules = {PELTO_GIS_MODULE_FILE};
  std::ostringstream out, err;
  EXPECT_EQ(cli::runExporter({"--no-inversion", "--quiet", "--gpkg", recording}, out, err, env), cli::kExitComplete)
      << err.str();
  EXPECT_NE(err.str().find("Removed 2 temporary files left by an export that did not finish\n"), std::string::npos)
      << err.str();
  EXPECT_FALSE(fs::exists(io::temporaryName(gpkg, 0)));
  EXPECT_FALSE(fs::exists(io::temporaryName(gpkg, 1)));
  EXPECT_TRUE(fs::exists(io::temporaryName(gpkg, 2)));
  EXPECT_TRUE(openVector(gpkg));
}

// pelto-export with its file size limited below what the GeoPackage needs: the disk is full
// for it, the run ends with status 4 naming the file and the reason, and nothing of it stays.
TEST_F(GeoPackageTest, AFullDiskEndsTheExportAndLeavesNoGeoPackage) {
  const std::string recording = save({.seed = 48, .lines = 10, .samplesPerLine = 2000, .frequencies = 2});
  ASSERT_TRUE(test::writeFile(dir.file("survey_rem.csv"), "the previous export"));
  constexpr rlim_t kLimit = 3 << 20;  // bytes: more than the compact sample file, less than the GeoPackage
  const std::string errPath = dir.file("stderr.txt");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{kLimit, kLimit};
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::freopen(errPath.c_str(), "w", stderr) == nullptr) _exit(126);
    execl(PELTO_EXPORT_EXE, PELTO_EXPORT_EXE, "--survey", "dead-reckoning", "--no-inversion", "--info-line", "none",
          "--quiet", "--gpkg", recording.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = test::readFile(errPath);
  EXPECT_EQ(WEXITSTATUS(status), cli::kExitOutputFailure) << err;
  EXPECT_NE(err.find(dir.file("survey.gpkg") + ": Cannot write to file survey.gpkg: "), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir.file("survey.gpkg")));
  EXPECT_EQ(test::readFile(dir.file("survey_rem.csv")), "the previous export");
  EXPECT_TRUE(partials().empty());
  // Without the limit the same export completes: the GeoPackage is what did not fit.
  const ExportResult result = exportWithGeoPackage(recording, [] {
    Settings s = survey(kDeadReckoning);
    s.UI_CommentSymbol = kInfoNone;
    return s;
  }());
  ASSERT_EQ(result.outcome, ExportOutcome::Complete);
  EXPECT_LT(fs::file_size(dir.file("survey_rem.csv")), kLimit);
  EXPECT_GT(fs::file_size(dir.file("survey.gpkg")), kLimit);
  // Its samples came in many batches and statements: every row once, in order, the file sound.
  const Dataset d = openVector(dir.file("survey.gpkg"));
  ASSERT_TRUE(d);
  const std::size_t rows = sampleRows(dir.file("survey_rem.csv"), false).size();
  EXPECT_GT(rows, 16384u);
  EXPECT_EQ(sqlValue(*d, "SELECT COUNT(*) || ' ' || MIN(fid) || ' ' || MAX(fid) FROM samples"),
            std::to_string(rows) + " 1 " + std::to_string(rows));
  EXPECT_EQ(sqlValue(*d,
                     "SELECT COUNT(*) FROM samples s JOIN samples t ON t.fid = s.fid + 1 WHERE t.sample <= s.sample "
                     "AND t.line = s.line"),
            "0");
  EXPECT_EQ(sqlValue(*d, "PRAGMA integrity_check"), "ok");
}

// A temporary name already taken by a symbolic link, dangling or to a file in another folder,
// is passed over as a taken name is: nothing is written through the link, the GeoPackage is a
// file of its own in the output folder, and the link stays as it was.
TEST_F(GeoPackageTest, ALinkAtTheTemporaryNameIsNotFollowed) {
  const std::string recording = save({.seed = 53, .lines = 2, .samplesPerLine = 60});
  const test::TempDir elsewhere;
  ASSERT_TRUE(test::writeFile(elsewhere.file("kept"), "another program's file"));
  const struct {
    const char* name;
    const char* target;
    const char* before;  // the target's bytes, nullptr where there is none
  } cases[] = {
      {"dangling", "absent", nullptr},
      {"to an existing file", "kept", "another program's file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir.file("survey.gpkg"));
    const fs::path link = dir.file("survey.gpkg.partial");
    fs::remove(link);
    fs::create_symlink(elsewhere.file(c.target), link);
    ASSERT_EQ(exportWithGeoPackage(recording, survey(kGpsLocked)).outcome, ExportOutcome::Complete);
    EXPECT_EQ(fs::exists(elsewhere.file(c.target)), c.before != nullptr);
    if (c.before != nullptr) {
      EXPECT_EQ(test::readFile(elsewhere.file(c.target)), c.before);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("survey.gpkg"))));
    const Dataset d = openVector(dir.file("survey.gpkg"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetLayerByName("samples")->GetFeatureCount(),
              static_cast<GIntBig>(sampleRows(dir.file("survey_gem.csv"), true).size()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path(elsewhere.file(c.target)));
  }
}

// Exports of one recording at the same moment, as two users or two windows may start them:
// each writes a temporary of its own and completes, as the CSV files do, and the GeoPackage
// left is one of theirs, whole.
TEST_F(GeoPackageTest, SimultaneousExportsOfOneRecordingEachComplete) {
  const std::string recording = save({.seed = 54, .lines = 2, .samplesPerLine = 40});
  constexpr int kExports = 4;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::latch start(kExports);
    std::vector<ExportResult> results(kExports);
    std::vector<std::thread> threads;
    for (int i = 0; i < kExports; ++i) {
      threads.emplace_back([&, i] {
        GeoPackageWriter writer;
        RunObservers outputs;
        outputs.addOutput(writer);
        test::RecordingObserver own;
        start.arrive_and_wait();
        results[static_cast<std::size_t>(i)] = BeginExport(recording, survey(kGpsLocked), own, outputs);
      });
    }
    for (std::thread& t : threads) t.join();
    for (const ExportResult& r : results)
      EXPECT_EQ(r.outcome, ExportOutcome::Complete) << r.failurePath << ": " << r.failureReason;
    const Dataset d = openVector(dir.file("survey.gpkg"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetLayerByName("samples")->GetFeatureCount(),
              static_cast<GIntBig>(sampleRows(dir.file("survey_gem.csv"), true).size()));
    EXPECT_EQ(sqlValue(*d, "PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(partials().empty());
  }
}

// GDAL's validator of GeoPackages (validate_gpkg.py, which python3-gdal installs), and the
// Python to run it with; empty where it is not installed.
std::vector<std::string> geoPackageValidator() {
  const char* const scripts[] = {"/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py",
                                 "/usr/share/doc/python3-gdal/examples/validate_gpkg.py"};
  // Debian's Python first: another one first on the path may lack the modules beside it.
  const char* const pythons[] = {"/usr/bin/python3", "python3"};
  for (const char* script : scripts) {
    if (!fs::is_regular_file(script)) continue;
    for (const char* python : pythons)
      if (std::system((std::string(python) + " -c 'import sqlite3' >/dev/null 2>&1").c_str()) == 0)
        return {python, script};
  }
  return {};
}

// What the validator says of a file, "" when it finds nothing wrong.
std::string validatorFindings(const std::vector<std::string>& validator, const std::string& path) {
  const std::string command = validator[0] + " '" + validator[1] + "' -k --warning-as-error '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0 && out.empty()) out = "status " + std::to_string(status);
  return status == 0 ? std::string() : out;
}

// Every kind of GeoPackage the exporter writes passes GDAL's validator whole: the tables GDAL
// made, the data columns with their schema extension, the samples stored in many batches, the
// R-trees filled through SQLite's module, the metadata.
TEST_F(GeoPackageTest, EveryKindPassesTheValidator) {
  const std::vector<std::string> validator = geoPackageValidator();
  if (validator.empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << "validate_gpkg.py is missing (scripts/setup.sh installs python3-gdal)";
    GTEST_SKIP() << "validate_gpkg.py is missing (scripts/setup.sh installs python3-gdal)";
  }
  const struct {
    const char* name;
    sim::SimulationOptions options;
    SurveyType survey;
    bool latLong;
    bool inversion;
  } cases[] = {
      {"UTM north, all data, inverted", {.seed = 55, .lines = 2, .samplesPerLine = 80}, kGpsExportAll, false, true},
      {"UTM south", {.seed = 56, .lines = 2, .samplesPerLine = 80, .originLatitude = -33.9}, kGpsLocked, false, false},
      {"latitude and longitude", {.seed = 57, .lines = 2, .samplesPerLine = 80}, kGpsLocked, true, false},
      {"dead reckoning, 18 000 samples",
       {.seed = 58, .lines = 9, .samplesPerLine = 2000, .frequencies = 2},
       kDeadReckoning,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir.file("survey.gpkg"));
    Settings settings = survey(c.survey, c.inversion);
    settings.OutputLatLong = c.latLong;
    ASSERT_EQ(exportWithGeoPackage(save(c.options), settings).outcome, ExportOutcome::Complete);
    EXPECT_EQ(validatorFindings(validator, dir.file("survey.gpkg")), "");
  }
}

// The command line: --gpkg writes the GeoPackage and lists it with its rows, --no-gpkg after
// it writes none, and the window's stored choice counts with --saved-settings; several
// recordings side by side each get their own.
TEST_F(GeoPackageTest, CommandLineWritesItOnRequest) {
  const std::string a = save({.seed = 49, .lines = 2, .samplesPerLine = 60}, "a.vnb");
  const std::string b = save({.seed = 50, .lines = 3, .samplesPerLine = 60}, "b.vnb");
  const auto run = [&](std::vector<std::string> args, cli::Environment env = {}) {
    env.geoPackageModules = {PELTO_GIS_MODULE_FILE};
    std::ostringstream out, err;
    const int status = cli::runExporter(args, out, err, env);
    return std::make_pair(status, err.str());
  };
  const std::vector<std::string> base{"--no-inversion", "--survey", "gps-all", "--quiet"};
  const auto with = [&](std::vector<std::string> extra, const std::string& recording) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(recording);
    return args;
  };

  auto [status, err] = run(with({"--gpkg"}, a));
  EXPECT_EQ(status, cli::kExitComplete) << err;
  EXPECT_NE(err.find(dir.file("a.gpkg") + ": "), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(dir.file("a.gpkg")));
  fs::remove(dir.file("a.gpkg"));

  std::tie(status, err) = run(with({"--gpkg", "--no-gpkg"}, a));
  EXPECT_EQ(status, cli::kExitComplete) << err;
  EXPECT_FALSE(fs::exists(dir.file("a.gpkg")));

  cli::Environment env;
  const std::string settingsFile = dir.file("PeltoExporter.conf");
  env.openSavedSettings = [settingsFile] { return std::make_unique<ui::IniSettingsStore>(settingsFile); };
  ASSERT_TRUE(test::writeFile(settingsFile, "[General]\nGeoPackage=1\n"));
  std::tie(status, err) = run(with({"--saved-settings"}, a), env);
  EXPECT_EQ(status, cli::kExitComplete) << err;
  EXPECT_TRUE(fs::exists(dir.file("a.gpkg")));

  std::vector<std::string> both = with({"--gpkg", "--jobs", "2"}, a);
  both.push_back(b);
  std::tie(status, err) = run(both);
  EXPECT_EQ(status, cli::kExitComplete) << err;
  for (const auto& [name, lines] : {std::pair{"a.gpkg", 2}, std::pair{"b.gpkg", 3}}) {
    const Dataset d = openVector(dir.file(name));
    ASSERT_TRUE(d) << name;
    EXPECT_EQ(d->GetLayerByName("lines")->GetFeatureCount(), lines) << name;
  }
}

// The process's locale is the program's own, as the window's toolkit sets it from the user's
// environment: exports side by side, each opening its GeoPackage through GDAL, leave it as it
// was (SpatiaLite, which GDAL loads into each connection it opens, sets the numbers' part to
// POSIX for the whole process, from the export threads).
TEST_F(GeoPackageTest, ExportsSideBySideLeaveTheProcessLocaleAlone) {
  struct Restore {
    std::string name = std::setlocale(LC_ALL, nullptr);
    ~Restore() { std::setlocale(LC_ALL, name.c_str()); }
  } restore;
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "C.UTF-8") == nullptr)
    GTEST_SKIP() << "neither de_DE.UTF-8 nor C.UTF-8 is installed";
  const std::string user = std::setlocale(LC_ALL, nullptr);
  std::vector<std::string> args{"--no-inversion", "--survey", "gps-all", "--quiet", "--gpkg", "--jobs", "3"};
  for (const char* name : {"a.vnb", "b.vnb", "c.vnb"})
    args.push_back(save({.seed = 60, .lines = 1, .samplesPerLine = 60}, name));
  cli::Environment env;
  env.geoPackageModules = {PELTO_GIS_MODULE_FILE};
  std::ostringstream out, err;
  EXPECT_EQ(cli::runExporter(args, out, err, env), cli::kExitComplete) << err.str();
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), user);
  for (const char* name : {"a.gpkg", "b.gpkg", "c.gpkg"}) EXPECT_TRUE(openVector(dir.file(name))) << name;
}

// With the report beside it the run's one quality stage judges the rows for both: the
// GeoPackage holds what it holds alone, the page is the lone report's byte for byte.
TEST_F(GeoPackageTest, WithTheReportOneQualityPassFeedsBoth) {
  if (std::string(PELTO_REPORT_MODULE_FILE).empty()) GTEST_SKIP() << "built without the report module";
  const std::string recording = save({}, "demo.vnb");  // the demo: GPS drop-outs and damage
  cli::Environment env;
  env.openSavedSettings = [file = dir.file("settings.conf")] { return std::make_unique<ui::IniSettingsStore>(file); };
  env.reportModules = {PELTO_REPORT_MODULE_FILE};
  env.geoPackageModules = {PELTO_GIS_MODULE_FILE};
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--quiet");
    args.push_back(recording);
    std::ostringstream out, err;
    EXPECT_EQ(cli::runExporter(args, out, err, env), cli::kExitComplete) << err.str();
  };
  const std::string gpkg = dir.file("demo.gpkg");
  const std::string page = dir.file("demo_report.html");

  run({"--gpkg"});
  const std::vector<std::string> alone = contentOf(gpkg);
  ASSERT_GT(alone.size(), 100u);
  fs::remove(gpkg);
  run({"--report"});
  const std::string lonePage = test::readFile(page);
  ASSERT_FALSE(lonePage.empty());
  fs::remove(page);

  run({"--gpkg", "--report"});
  EXPECT_EQ(contentOf(gpkg), alone);
  EXPECT_EQ(test::readFile(page), lonePage);
}

// The module pelto-export loads writes what the writer linked into a program writes, alone and
// beside the survey statistics, which read the same quality.
TEST_F(GeoPackageTest, TheModuleWritesWhatTheLinkedWriterWrites) {
  // Inverted rows (what crosses into the module is largest then), GPS drop-outs and damage.
  const std::string recording = save({.seed = 51, .lines = 2, .samplesPerLine = 80}, "demo.vnb");
  const std::string gpkg = dir.file("demo.gpkg");
  const Settings settings = survey(kGpsExportAll, true);
  ASSERT_EQ(exportWithGeoPackage(recording, settings).outcome, ExportOutcome::Complete);
  const std::vector<std::string> linked = contentOf(gpkg);
  ASSERT_GT(linked.size(), 100u);

  std::string why;
  const std::unique_ptr<cli::LoadedGeoPackageModule> module =
      cli::LoadedGeoPackageModule::load({PELTO_GIS_MODULE_FILE}, why);
  ASSERT_TRUE(module) << why;
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside the statistics" : "alone");
    fs::remove(gpkg);
    quality::SurveyStatistics statistics;
    RunObservers outputs;
    if (beside) outputs.addOutput(statistics);
    const cli::LoadedGeoPackageModule::Writer writer = module->create(why);
    ASSERT_TRUE(writer) << why;
    outputs.addOutput(*writer);
    const ExportResult result = BeginExport(recording, settings, observer, outputs);
    ASSERT_EQ(result.outcome, ExportOutcome::Complete);
    EXPECT_NE(std::find_if(result.written.begin(), result.written.end(),
                           [&](const WrittenFile& f) { return f.path == gpkg && f.rows == result.rowsWritten; }),
              result.written.end());
    EXPECT_EQ(contentOf(gpkg), linked);
  }
}

}  // namespace
}  // namespace pelto::gis
