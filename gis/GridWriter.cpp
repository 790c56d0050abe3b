/*
 * Turns a survey's rows into one GeoTIFF map per chosen channel. begin() picks the channels and
 * opens a temporary file for each, write() stores every placed row's position and values in a
 * shared sample store, and finish() grids that store, builds each image in GDAL's memory and
 * copies its bytes to the temporary. publish() then renames the files. ending() and survey() pass
 * in the naming of an aborted run and the line spacing, so the spacing must arrive before
 * finish(). The first failure is kept and stops the later steps, and temporaries never published
 * are removed on failure or destruction.
 */
#include "gis/GridWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "gis/GdalSupport.h"
#include "gis/Gridding.h"
#include "gis/SampleFields.h"
#include "io/FileSystem.h"
#include "io/TextSink.h"
#include "quality/SurveyQuality.h"
#include "text/NumberText.h"

namespace pelto::gis {

namespace {

// Added to a southern UTM northing: the sample file's northings have no false northing.
constexpr double kSouthernFalseNorthing = 10000000.0;
// The value of a cell without one: the lowest float, which no channel takes.
constexpr double kNoData = -std::numeric_limits<float>::max();
// Without a line spacing to go by, the blanking distance in cells.
constexpr double kBlankCellsWithoutSpacing = 4.0;
// Overviews are made down to this side, and one at least.
constexpr std::size_t kSmallestOverview = 128;

// Which of the row's quality flags make a channel's value doubtful.
enum class Depends : std::uint8_t {
  Nothing,
  Readings,    // the frequency's readings: mask says which spike bits
  AnyReading,  // every reading: a total
  Inversion,   // a poor fit, or any spiking reading the model was fitted to
};

// One map from choice to publication. A non-empty temporary means a file on disk that discard()
// must remove unless published is set; written is set last in writeGrid(), and publish() renames
// nothing without it.
struct Channel {
  SampleField field;
  Depends depends = Depends::Nothing;
  // Two bits per frequency k: bit 2k for its in-phase reading, bit 2k + 1 for its quadrature. It
  // stays 0 for the kinds that do not look at single readings.
  std::uint64_t mask = 0;
  std::string path;       // the final name
  std::string temporary;  // the name it is written under
  io::File file;
  std::uint64_t cells = 0;  // with a value
  bool written = false;     // its bytes are in the temporary
  bool published = false;
};

// Derives from the field's kind which quality flags can blank its values. The paths and the file
// are filled in later, by chooseChannels() and createTemporary().
Channel channelOf(const SampleField& f) {
  using V = csv::Value;
  Channel c;
  c.field = f;
  const std::uint64_t k = f.index;
  switch (f.value) {
    case V::InPhase:
      c.depends = Depends::Readings;
      // For frequency index 3 this is bit 6, and the quadrature below takes bit 7.
      c.mask = std::uint64_t{1} << (2 * k);
      break;
    case V::Quad:
      c.depends = Depends::Readings;
      c.mask = std::uint64_t{1} << (2 * k + 1);
      break;
    case V::Conductivity:
    case V::Susceptibility:
      c.depends = Depends::Readings;
      // Both readings of the frequency at once: index 3 gives bits 6 and 7, so a spike in either
      // one drops the value.
      c.mask = std::uint64_t{3} << (2 * k);
      break;
    case V::QuadSum:
    case V::ConductivityTotal:
    case V::SusceptibilityTotal:
      c.depends = Depends::AnyReading;
      break;
    case V::Resistivity:
    case V::Thickness:
    case V::FitError:
    case V::Iterations:
    case V::FittedSusceptibility:
      c.depends = Depends::Inversion;
      break;
    // Any other field depends on nothing and is mapped whatever the row's flags say.
    default:
      break;
  }
  return c;
}

// Decides for one channel and one row; a value left out here becomes a missing value in write(),
// while the row's other channels keep theirs.
bool leftOut(const Channel& c, const RowQuality& q) {
  switch (c.depends) {
    case Depends::Nothing:
      return false;
    case Depends::Readings:
      return (q.spikeChannels & c.mask) != 0;
    case Depends::AnyReading:
      return q.spikeChannels != 0;
    case Depends::Inversion:
      return q.spikeChannels != 0 || (q.flags & quality::kPoorFit) != 0;
  }
  return false;
}

// The default channels among the run's fields: the quadrature and in-phase of the lowest and
// highest frequency, the conductivity total when computed, each layer's resistivity.
std::vector<const SampleField*> defaultChannels(const std::vector<SampleField>& fields, const RunFacts& facts) {
  // These point into the caller's fields, which must stay alive and unchanged while the result is
  // used.
  std::vector<const SampleField*> chosen;
  // Adds the first row field of that kind and index. A field the run does not have is passed over
  // without an error, and one already chosen is not added twice.
  const auto add = [&](csv::Value value, std::size_t index) {
    for (const SampleField& f : fields)
      if (f.source == Source::Row && f.value == value && f.index == index &&
          std::find(chosen.begin(), chosen.end(), &f) == chosen.end()) {
        chosen.push_back(&f);
        return;
      }
  };
  std::set<std::size_t> readings;
  for (const SampleField& f : fields)
    if (f.source == Source::Row && f.value == csv::Value::Quad) readings.insert(f.index);
  if (!readings.empty()) {
    // Compares by hertz, not by index, so the order in which the run lists its frequencies does
    // not matter.
    const auto byHz = [&](std::size_t a, std::size_t b) {
      return frequencyHz(facts.frequencies, a) < frequencyHz(facts.frequencies, b);
    };
    const std::size_t low = *std::min_element(readings.begin(), readings.end(), byHz);
    const std::size_t high = *std::max_element(readings.begin(), readings.end(), byHz);
    // With a single frequency low and high are the same index, and the second pass adds nothing.
    for (const std::size_t k : {low, high}) {
      add(csv::Value::Quad, k);
      add(csv::Value::InPhase, k);
    }
  }
  if (facts.conductivity) add(csv::Value::ConductivityTotal, 0);
  if (facts.inversion)
    for (const SampleField& f : fields)
      if (f.source == Source::Row && f.value == csv::Value::Resistivity) chosen.push_back(&f);
  return chosen;
}

// The part after the last slash of either kind, for messages: "out/a.tif" gives "a.tif", and a
// path without a slash comes back whole.
std::string fileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::pair<std::vector<std::string>, std::string> gridChannelList(const std::string& list) {
  std::vector<std::string> names;
  // The bound includes list.size() so that a trailing comma is noticed: for "a," the second pass
  // starts at 2, finds an empty name and fails. For "a" the next start is 2, past the size of 1,
  // and the loop ends. An empty list is an error too, so chooseChannels() handles that case before
  // calling this.
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string name = list.substr(at, comma - at);
    if (name.empty()) return {{}, "an empty channel name in '" + list + "'"};
    // A repeated name keeps its first place: "b,a,b" gives b, a. Spaces are not trimmed and count
    // as part of a name.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    at = comma + 1;
  }
  return {names, ""};
}

struct GridWriter::Impl {
  GridRequest request;
  std::string channelList;
  RunFacts facts;
  std::vector<Channel> channels;
  std::unique_ptr<GridSamples> samples;
  // Reused for every row to avoid an allocation per row; its order is that of channels, as is the
  // order of the sample store and the finished grids.
  std::vector<float> values;  // one row's, per channel
  double northingOffset = 0.0;
  int epsg = 0;  // 0: the undefined Cartesian system
  std::optional<double> lineSpacing;
  double blank = 0.0;
  bool aborted = false;
  // Set by finish() whether it succeeds or not; from then on outputFiles() lists written grids
  // instead of open temporaries.
  bool finished = false;
  bool failed = false;
  std::string failure;
  std::string failedName;
  std::size_t removed = 0;

  // Keeps the first failure, since later ones are often its consequences and would hide the cause.
  void fail(std::string why, const std::string& name) {
    if (failed) return;
    failed = true;
    failure = std::move(why);
    failedName = name;
  }
  bool chooseChannels();
  // Grids the samples and writes every temporary.
  bool finish();
  // Removes every temporary not published.
  void discard();
  bool createTemporary(Channel& c);
  bool writeGrid(Channel& c, const std::vector<float>& cells, const GridFrame& frame);
  std::string finalPath(const Channel& c) const { return aborted ? abortedPath(c.path) : c.path; }
};

// The channel list is copied into a string and the request's pointer cleared, so nothing later
// reads memory the caller may have released. A null pointer becomes an empty list, which means the
// default channels.
GridWriter::GridWriter(const GridRequest& request) : impl_(std::make_unique<Impl>()) {
  impl_->request = request;
  impl_->channelList = request.channels != nullptr ? request.channels : "";
  impl_->request.channels = nullptr;
}

GridWriter::~GridWriter() { impl_->discard(); }

// Can run more than once: clearing the temporary's name makes the next call skip it. Both a failed
// finish() and the destructor come through here.
void GridWriter::Impl::discard() {
  for (Channel& c : channels) {
    if (c.published || c.temporary.empty()) continue;
    c.file.close();
    io::removeFile(c.temporary);
    c.temporary.clear();
    c.written = false;
  }
}

bool GridWriter::Impl::chooseChannels() {
  // Lives only as long as this call. The chosen pointers refer to it, and channelOf() copies each
  // field before it goes away.
  const std::vector<SampleField> fields = sampleFields(facts);
  std::vector<const SampleField*> chosen;
  if (channelList.empty()) {
    chosen = defaultChannels(fields, facts);
  } else {
    const auto [names, error] = gridChannelList(channelList);
    if (!error.empty()) {
      fail(error, fileName(facts.outputBase) + "_*.tif");
      return false;
    }
    for (const std::string& name : names) {
      const auto f = std::find_if(fields.begin(), fields.end(), [&](const SampleField& s) { return s.name == name; });
      // Neither the position nor the quality's own fields are maps of the ground.
      const bool mappable = f != fields.end() && f->source == Source::Row && f->value != csv::Value::X &&
                            f->value != csv::Value::Y && f->value != csv::Value::Latitude &&
                            f->value != csv::Value::Longitude;
      if (!mappable) {
        std::string known;
        for (const SampleField& s : fields)
          if (s.source == Source::Row && s.kind != FieldKind::Integer && s.kind != FieldKind::SmallInteger &&
              s.value != csv::Value::X && s.value != csv::Value::Y && s.value != csv::Value::Latitude &&
              s.value != csv::Value::Longitude)
            known += (known.empty() ? "" : ", ") + s.name;
        fail("no grid channel " + name + " in this export; its channels are " + known,
             fileName(facts.outputBase + "_" + name + ".tif"));
        return false;
      }
      chosen.push_back(&*f);
    }
  }
  // Reached once every name is known to be good, so a bad list leaves no channels and no files.
  // The base "survey" and the field q_1500hz_ppm give survey_q_1500hz_ppm.tif.
  for (const SampleField* f : chosen) {
    Channel c = channelOf(*f);
    c.path = facts.outputBase + "_" + f->name + ".tif";
    channels.push_back(std::move(c));
  }
  return true;
}

bool GridWriter::Impl::createTemporary(Channel& c) {
  const std::string name = fileName(c.path);
  // An existing file is replaced only when complete, and only a regular file not made
  // read-only by its mode bits.
  if (std::string why = io::whyNotAnOutput(c.path); !why.empty()) {
    fail(std::move(why), name);
    return false;
  }
  removed += io::removeAbandonedTemporaries(c.path);
  for (int attempt = 0; attempt < io::kTemporaryNames; ++attempt) {
    std::string candidate = io::temporaryName(c.path, attempt);
    c.file = io::File::createTemporary(candidate);
    if (c.file.isOpen()) {
      c.temporary = std::move(candidate);
      return true;
    }
    // A name already taken leads to the next candidate; any other error would meet every candidate
    // alike, so it ends the search.
    if (errno != EEXIST) {
      fail(std::strerror(errno), name);
      return false;
    }
  }
  fail("no temporary name is free", name);
  return false;
}

void GridWriter::begin(const RunFacts& facts) {
  Impl& m = *impl_;
  m.facts = facts;
  // The negated comparisons also reject NaN. A blanking distance of 0 passes, and finish() reads
  // it as none asked for. This comes before any file is made.
  if (!(m.request.cellMetres > 0.0) || !std::isfinite(m.request.cellMetres) || !(m.request.blankMetres >= 0.0) ||
      !std::isfinite(m.request.blankMetres)) {
    m.fail("the grid's cell and blanking distance must be above 0", fileName(facts.outputBase) + "_*.tif");
    return;
  }
  if (facts.gpsSurvey && facts.utmZoneSet) {
    const bool south = facts.utmHemisphere == 'S';
    // Zone 33 gives EPSG:32733 in the south and EPSG:32633 in the north. Without a GPS survey and
    // a set zone, epsg and the offset stay 0.
    m.epsg = (south ? 32700 : 32600) + facts.utmZone;
    m.northingOffset = south ? kSouthernFalseNorthing : 0.0;
  }
  if (!m.chooseChannels()) return;
  // If one fails, those made before it keep their names in channels, so discard() still finds
  // them.
  for (Channel& c : m.channels)
    if (!m.createTemporary(c)) return;
  // Made last, so its presence means begin() went through; write() and finish() both test for it.
  m.samples = std::make_unique<GridSamples>(m.channels.size());
  m.values.assign(m.channels.size(), kNoValue);
}

void GridWriter::ending(const RunEnd& end) { impl_->aborted = end.besideEarlierExport; }

void GridWriter::write(const SampleRow& row) {
  Impl& m = *impl_;
  if (m.failed || row.positionMissing || !m.samples) return;
  const double x = row.x;
  const double y = row.y + m.northingOffset;
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  bool any = false;
  for (std::size_t i = 0; i < m.channels.size(); ++i) {
    const Channel& c = m.channels[i];
    // Stays missing when the flags leave the value out, or when the field reports that it has none
    // through the last, empty callback.
    float v = kNoValue;
    if (!leftOut(c, row.quality))
      fieldValue(
          c.field, m.facts, row, row.quality, [&](std::int64_t w) { v = static_cast<float>(w); },
          [&](double r) { v = static_cast<float>(r); }, [] {});
    if (!std::isfinite(v)) v = kNoValue;
    m.values[i] = v;
    any = any || !std::isnan(v);
  }
  // A row without a single value is not stored, so it cannot widen the frame, which is taken from
  // the stored positions.
  if (any) m.samples->add(x, y, m.values.data());
}

void GridWriter::survey(const SurveyMeasures& measures) { impl_->lineSpacing = measures.lineSpacing; }

bool GridWriter::Impl::writeGrid(Channel& c, const std::vector<float>& cells, const GridFrame& frame) {
  const std::string name = fileName(c.path);
  registerDrivers();
  ErrorCapture errors;
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
  if (memory == nullptr || cog == nullptr) {
    fail("GDAL has no Cloud-Optimized GeoTIFF driver", name);
    return false;
  }
  const int columns = static_cast<int>(frame.columns);
  const int rows = static_cast<int>(frame.rows);
  DatasetHandle image(memory->Create("", columns, rows, 1, GDT_Float32, nullptr));
  if (!image) {
    fail(errors.reason("the grid could not be made in memory"), name);
    return false;
  }
  // Row 0 is the northern edge, hence the negative cell height; gridChannels() fills its rows in
  // the same order.
  double transform[6] = {frame.west, frame.cell, 0.0, frame.north, 0.0, -frame.cell};
  image->SetGeoTransform(transform);
  SpatialReferenceHandle srs(new OGRSpatialReference());
  if (epsg != 0) {
    if (srs->importFromEPSG(epsg) != OGRERR_NONE) {
      fail(errors.reason("GDAL does not know EPSG:" + std::to_string(epsg)), name);
      return false;
    }
  } else {
    srs->SetLocalCS("Undefined Cartesian SRS");
    srs->SetLinearUnits(SRS_UL_METER, 1.0);
  }
  image->SetSpatialRef(srs.get());
  GDALRasterBand* band = image->GetRasterBand(1);
  band->SetNoDataValue(kNoData);
  band->SetDescription(c.field.title.c_str());
  image->SetMetadataItem("CHANNEL", c.field.name.c_str());
  text::LineBuffer method;
  method.format("inverse distance squared of the nearest {0} samples within {1:F3} m; no value farther from a sample",
                static_cast<std::uint32_t>(kNeighbours), blank);
  const std::string methodText(method.view());
  image->SetMetadataItem("METHOD", methodText.c_str());
  // A copy, because the missing cells are counted by their NaN in the original further down.
  std::vector<float> written(cells);
  for (float& v : written)
    if (std::isnan(v)) v = static_cast<float>(kNoData);
  if (band->RasterIO(GF_Write, 0, 0, columns, rows, written.data(), columns, rows, GDT_Float32, 0, 0) != CE_None) {
    fail(errors.reason("the grid could not be stored in memory"), name);
    return false;
  }
  // Halves until the longer side would fall below the limit: 1000 x 600 cells give factors 2 and
  // 4, as 1000 / 8 = 125 is under 128. A grid of 100 cells a side still gets factor 2.
  std::vector<int> levels;
  for (std::size_t factor = 2; levels.empty() || std::max(frame.columns, frame.rows) / factor >= kSmallestOverview;
       factor *= 2)
    levels.push_back(static_cast<int>(factor));
  if (image->BuildOverviews("AVERAGE", static_cast<int>(levels.size()), levels.data(), 0, nullptr, nullptr, nullptr) !=
      CE_None) {
    fail(errors.reason("the grid's overviews could not be made"), name);
    return false;
  }
  // The address of this object and the channel's index keep names apart between writers and
  // channels in one process. The index is found by pointer difference, so c must be an element of
  // channels.
  const std::string scratch = "/vsimem/pelto-grid-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                              std::to_string(&c - channels.data()) + ".tif";
  OptionList options;
  options.set("COMPRESS", "DEFLATE")
      .set("PREDICTOR", "YES")
      .set("BLOCKSIZE", "256")
      .set("OVERVIEWS", "FORCE_USE_EXISTING")
      .set("NUM_THREADS", "1");
  {
    // The inner block closes the copy before its bytes are taken, so that everything GDAL still
    // holds back is in the memory file by then.
    DatasetHandle copy(cog->CreateCopy(scratch.c_str(), image.get(), FALSE, options.get(), nullptr, nullptr));
    if (!copy) {
      VSIUnlink(scratch.c_str());
      fail(errors.reason("GDAL could not write the grid"), name);
      return false;
    }
  }
  vsi_l_offset length = 0;
  // TRUE hands the buffer over and removes the memory file, so it must be freed with VSIFree,
  // which the owner below does on every way out.
  GByte* bytes = VSIGetMemFileBuffer(scratch.c_str(), &length, TRUE);
  VSIUnlink((scratch + ".aux.xml").c_str());
  const std::unique_ptr<GByte, decltype(&VSIFree)> owned(bytes, &VSIFree);
  if (bytes == nullptr) {
    fail(errors.reason("GDAL wrote no grid"), name);
    return false;
  }
  if (!c.file.writeAll(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)))) {
    fail(std::strerror(errno), name);
    return false;
  }
  c.cells =
      static_cast<std::uint64_t>(std::count_if(cells.begin(), cells.end(), [](float v) { return !std::isnan(v); }));
  c.written = true;
  return true;
}

bool GridWriter::finish() {
  Impl& m = *impl_;
  const bool done = m.finish();
  // After a failure discard() also clears the written marks, so outputFiles() then lists nothing.
  m.finished = true;
  // A run that fails publishes nothing: its temporaries go at once.
  if (!done) m.discard();
  return done;
}

bool GridWriter::Impl::finish() {
  Impl& m = *this;
  if (m.failed || !m.samples) return false;
  const double cell = m.request.cellMetres;
  std::optional<double> spacing = m.lineSpacing;
  if (!m.facts.gpsSurvey) spacing = m.facts.grid.LineSpacing;
  // The distance asked for comes first, then twice a usable spacing, then four cells: a spacing of
  // 5 m gives 10 m, and no spacing with 1.5 m cells gives 6 m.
  m.blank = m.request.blankMetres > 0.0                            ? m.request.blankMetres
            : spacing && *spacing > 0.0 && std::isfinite(*spacing) ? 2.0 * *spacing
                                                                   : kBlankCellsWithoutSpacing * cell;
  const GridFrame frame = gridFrame(*m.samples, cell, m.blank);
  // Counted in double, where a huge extent cannot wrap round as an integer product could. The
  // limit of 134,217,728 is for all channels together: 5000 x 5000 cells pass with five channels
  // and fail with six.
  const double cells = static_cast<double>(frame.columns) * static_cast<double>(frame.rows);
  if (cells * static_cast<double>(std::max<std::size_t>(m.channels.size(), 1)) > static_cast<double>(kMaxGridCells)) {
    m.fail("the grids would have " + std::to_string(frame.columns) + " x " + std::to_string(frame.rows) +
               " cells each; take larger cells",
           fileName(m.facts.outputBase) + "_*.tif");
    return false;
  }
  // Still a success: nothing is marked written, publish() renames nothing, and the destructor
  // removes the empty temporaries.
  if (m.samples->size() == 0) return true;  // no placed sample: no map
  const std::vector<std::vector<float>> grids = gridChannels(*m.samples, frame, GridOptions{.radius = m.blank});
  // The grids hold all that is needed now, so the samples' memory is given back before GDAL builds
  // its images.
  m.samples.reset();
  for (std::size_t i = 0; i < m.channels.size(); ++i)
    if (!m.writeGrid(m.channels[i], grids[i], frame)) return false;
  return true;
}

bool GridWriter::failed() const { return impl_->failed; }
std::string GridWriter::reportName() const { return impl_->failedName; }
std::string GridWriter::failureReason() const { return impl_->failure; }

std::string GridWriter::outputPath() const {
  const std::vector<std::pair<std::string, std::uint64_t>> files = outputFiles();
  return files.empty() ? std::string() : files.front().first;
}

std::uint64_t GridWriter::outputRows() const {
  const std::vector<std::pair<std::string, std::uint64_t>> files = outputFiles();
  return files.empty() ? 0 : files.front().second;
}

std::vector<std::pair<std::string, std::uint64_t>> GridWriter::outputFiles() const {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  // Before the end every grid asked for, after it those written.
  for (const Channel& c : impl_->channels)
    if (impl_->finished ? c.written : !c.temporary.empty()) files.emplace_back(impl_->finalPath(c), c.cells);
  return files;
}

// Renames one file after another, not as a unit: if one fails, those before it stay published, the
// rest go with the destructor, and every later call returns false.
bool GridWriter::publish() {
  Impl& m = *impl_;
  if (m.failed) return false;
  for (Channel& c : m.channels) {
    if (c.published || !c.written) continue;  // no placed sample: no map
    if (!c.file.closeUnder(c.temporary, m.finalPath(c))) {
      m.fail(std::strerror(errno), fileName(m.finalPath(c)));
      return false;
    }
    c.published = true;
  }
  return true;
}

std::size_t GridWriter::removedTemporaries() const { return impl_->removed; }

// Reads 0 until finish() has settled the distance.
double GridWriter::blankingDistance() const { return impl_->blank; }

}  // namespace pelto::gis
