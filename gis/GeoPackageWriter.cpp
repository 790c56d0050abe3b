#include "gis/GeoPackageWriter.h"

#include <cpl_vsi.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <array>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "bitmath/BitMath.h"
#include "gis/GdalSupport.h"
#include "gis/SampleFields.h"
#include "gis/Sqlite.h"
#include "io/FileSystem.h"
#include "io/TextSink.h"
#include "quality/SurveyQuality.h"
#include "records/InstrumentTime.h"
#include "row/Handoff.h"

namespace pelto::gis {

namespace {

// Samples handed to the storing thread at once, as the values their statement binds: enough to
// keep it busy between two hand-overs, few enough that the batches waiting cost little memory
// (a row of the widest survey is about 60 values of 24 bytes).
constexpr std::size_t kBatchRows = 256;
// Batches the storing thread may lag behind, while the sink's thread goes on.
constexpr std::size_t kStoreBatches = 4;
// SQLite's page cache of the storing connection, KiB: the right edge of each table's B-tree
// and the R-trees' nodes being filled, which is what the appends touch; the file grows on the
// disk, not in memory. Larger caches buy no speed here and cost several times their size in
// the process's peak memory (1 MiB: 4 MB more, 4 MiB: 14 MB more at 10^6 samples).
constexpr int kCacheKiB = 512;

// The point layers, whose rows go in through the writer's own connection.
constexpr const char* kSamples = "samples";
constexpr const char* kFixes = "gps_fixes";
// Added to a southern UTM northing: the sample file's northings have no false northing.
constexpr double kSouthernFalseNorthing = 10000000.0;
constexpr double kEarthRadius = 6371008.8;  // m, mean
constexpr double kDegree = 3.14159265358979323846 / 180.0;

const char* const kFlagText =
    "1 no position: a GPS survey's sample that no fix placed; "
    "2 placed between two fixes more than {gap} s apart; "
    "4 walking speed over the last second above {speed} m/s; "
    "8 a reading off the median of the samples around it (up to 3 on each side) by more than "
    "{deviations} robust standard deviations, {floor} ppm and {share} % of the median; "
    "16 inverted with a fit error above {fit} %, or not inverted because the inversion library gave no model; "
    "32 a damaged stretch of the recording lies between the sample and the row before; "
    "64 readings only a magnetic ground gives (the lowest frequency's in-phase of a susceptibility's sign): "
    "inverted with the top layer's susceptibility free";

std::string number(double v) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string replaced(std::string text, std::string_view name, const std::string& value) {
  for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

// "hh:mm:ss.s" of an instrument time.
std::string timeOfDay(std::uint32_t ticks) {
  const std::uint32_t tenths = ticks / 1000;
  const std::uint32_t s = tenths / 10;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%u", (s / 3600) % 24, (s / 60) % 60, s % 60, tenths % 10);
  return buffer;
}

// "hh:mm:ss.ss" of a GGA time hhmmss.ss; hundredths from integers, so the text never depends on
// the locale.
std::string utcText(double hhmmss) {
  if (!(hhmmss >= 0.0 && hhmmss < 1e7)) return {};
  const auto hundredths = static_cast<std::uint64_t>(std::llround(hhmmss * 100.0));
  const std::uint64_t whole = hundredths / 100;
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%02u", static_cast<unsigned>(whole / 10000),
                static_cast<unsigned>((whole / 100) % 100), static_cast<unsigned>(whole % 100),
                static_cast<unsigned>(hundredths % 100));
  return buffer;
}

std::string listText(const std::array<double, kMaxLayers>& values, std::int32_t count) {
  std::string out;
  for (std::int32_t i = 0; i < std::clamp(count, 0, kMaxLayers); ++i)
    out += (i == 0 ? "" : ",") + number(values[static_cast<std::size_t>(i)]);
  return out;
}

// How a layer's coordinates come from a row or a fix.
enum class Placement { Grid, Utm, Degrees };

struct LayerPlace {
  Placement placement = Placement::Grid;
  double falseNorthing = 0.0;
  std::string crs;  // as the metadata names it
};

struct BoundField {
  SampleField field;
  int index = 0;  // in the layer
};

struct IndexPoint {
  std::int64_t fid;
  double x;
  double y;
};

// What the sink's thread hands the storing thread: the samples' rows as the values they are
// bound as, their points for the spatial index, and the fixes.
struct StoreBatch {
  std::vector<Cell> rows;  // row after row, a value per column of the samples
  std::size_t rowCount = 0;
  std::vector<IndexPoint> points;
  std::vector<GPSData> fixes;
  void clear() {
    rows.clear();
    rowCount = 0;
    points.clear();
    fixes.clear();
  }
};

// The nearest float at or below v, and at or above it.
double floatBelow(double v) {
  const auto f = static_cast<float>(v);
  return static_cast<double>(static_cast<double>(f) > v ? std::nextafter(f, -HUGE_VALF) : f);
}
double floatAbove(double v) {
  const auto f = static_cast<float>(v);
  return static_cast<double>(static_cast<double>(f) < v ? std::nextafter(f, HUGE_VALF) : f);
}

// A point layer's storing: its rows, its spatial index (SQLite's R-tree, which GDAL made with
// the layer), and its triggers kept aside meanwhile: the R-tree's calls functions of GDAL's that
// this connection lacks, and each would run per row.
struct PointLayer {
  std::string table;
  std::int32_t srsId = 0;
  std::unique_ptr<BulkInsert> rows;
  std::unique_ptr<BulkInsert> index;
  std::vector<std::string> triggers;  // their SQL, made again at the end
  std::int64_t stored = 0;
  std::uint64_t points = 0;  // in the index
  double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;

  void release() {
    rows.reset();
    index.reset();
  }
  // The point into the index, as the box of the nearest floats around it: the R-tree keeps
  // single precision, and a double it is given it rounds outwards by scaling (by 1 - 2^-23 or
  // 1 + 2^-23), often a step further than needed; floats it keeps as they are.
  bool add(std::int64_t fid, double x, double y) {
    extend(x, y);
    ++points;
    const Cell entry[] = {Cell::integer(fid), Cell::number(floatBelow(x)), Cell::number(floatAbove(x)),
                          Cell::number(floatBelow(y)), Cell::number(floatAbove(y))};
    return index->add(entry);
  }
  void extend(double x, double y) {
    if (points == 0) {
      minX = maxX = x;
      minY = maxY = y;
    } else {
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
};

// Names the thread where a profiler or debugger shows it.
void nameThread(const char* threadName) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), threadName);
#else
  (void)threadName;
#endif
}

bool fixIsInUtm(const RunFacts& f) { return f.gpsSurvey && f.utmZoneSet && !f.latLong; }

// The temporary file a writer made, held open until the writer goes, so that its name can be
// checked against it: only this file is opened again by name and renamed. It is closed only
// after every connection to it: closing a descriptor of a file drops the locks SQLite holds
// on it in this process. Its descriptor holds the lock io::File::createTemporary takes, so
// that io::removeAbandonedTemporaries leaves it alone while the run lasts; the lock (flock)
// is of this descriptor alone, apart from SQLite's (fcntl) locks.
class OwnFile {
public:
  OwnFile() = default;
  ~OwnFile() { reset(); }
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  // A new, empty file at path, made exclusively and held: a name taken, by a symbolic link too
  // (dangling or not), fails with EEXIST and is never followed.
  bool create(const std::string& path) {
    reset();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // A file system without locks: written unheld, and no remover can take it either.
      if (errno != EWOULDBLOCK) return true;
      // A run removing abandoned temporaries took it between its creation and the lock.
      reset();
      errno = EEXIST;
      return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
      reset();
      errno = EEXIST;
      return false;
    }
    return true;
  }
  // Whether path still names this very file, not a link or another file put there since.
  bool isAt(const std::string& path) const {
    struct stat held {};
    struct stat named {};
    return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

// A folder of GDAL's in-memory files, of one writer (named by its address, unique while it
// lives), removed with its files when it goes.
class MemoryFolder {
public:
  explicit MemoryFolder(const void* owner)
      : path_("/vsimem/pelto-gpkg-" + std::to_string(reinterpret_cast<std::uintptr_t>(owner))) {}
  ~MemoryFolder() { VSIRmdirRecursive(path_.c_str()); }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

constexpr const char* kReplaced = "the temporary file was replaced by another";

struct Vertex {
  double x;
  double y;
};

// What GDAL writes of a survey line: its figures and the vertices of its track and of the line
// through its samples, in the layers' coordinates.
struct LineFeatures {
  struct Facts {
    std::uint8_t line;
    std::uint64_t samples, placed, flagged;
    double length;
    std::uint32_t startTime, endTime;
    double durationSeconds;
    bool hasMeanSpeed;
    double meanSpeed;
    bool hasMaxSpeed;
    double maxSpeed;
    double rtkShare, dgpsShare, gpsShare;
    std::uint64_t fixes;  // of the track, each a vertex of it
    double trackLength;
    std::uint32_t trackStart, trackEnd;
    std::uint64_t pathVertices;
  };
  Facts facts{};
  std::vector<Vertex> track;
  std::vector<Vertex> path;
};

// The survey's lines, from the sink's thread until GDAL writes them after the samples:
// in a private temporary database of SQLite's, a file it unlinks as it makes it and that goes
// with the connection, so that the lines' vertices, which grow with the survey, leave no more of
// themselves in memory than a small page cache and the line being written. A line is a row of
// its figures, then rows of at most kPiece vertices of its track, then of its path: no record
// larger than that is ever built in memory.
class LineSpool {
public:
  bool open() {
    insert_.reset();
    return db_.open("", true) &&
           db_.exec(
               "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -256; "
               "CREATE TABLE item (kind INTEGER NOT NULL, data BLOB NOT NULL)") &&
           (insert_ = db_.prepare("INSERT INTO item VALUES (?, ?)"));
  }
  // A line is put as its figures, then its track's vertices, then its path's, each as
  // vertex() and end() give them.
  bool facts(const LineFeatures::Facts& f) { return putItem(kFacts, &f, sizeof f); }
  bool vertex(bool track, const Vertex& v) {
    piece_.push_back(v);
    return piece_.size() < kPiece || end(track);
  }
  // The vertices still held.
  bool end(bool track) {
    const bool stored =
        piece_.empty() || putItem(track ? kTrack : kPath, piece_.data(), piece_.size() * sizeof(Vertex));
    piece_.clear();
    return stored;
  }
  // Each line as it was put, in their order, one at a time; false when reading failed or each did.
  template <class Each>
  bool forEach(Each&& each) {
    insert_.reset();
    const StatementHandle items = db_.prepare("SELECT kind, data FROM item ORDER BY rowid");
    if (!items) return false;
    LineFeatures l;
    bool have = false;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(items.get())) == SQLITE_ROW) {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(items.get(), 1));
      const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(items.get(), 1));
      switch (sqlite3_column_int(items.get(), 0)) {
        case kFacts:
          if ((have && !each(l)) || bytes != sizeof l.facts) return false;
          std::memcpy(&l.facts, data, sizeof l.facts);
          // Read back at their full size at once: a long line's vertices are the largest
          // allocations of the end, which no doubling should make twice as large.
          l.track.clear();
          l.track.reserve(l.facts.fixes);
          l.path.clear();
          l.path.reserve(l.facts.pathVertices);
          have = true;
          break;
        case kTrack:
          append(l.track, data, bytes);
          break;
        default:
          append(l.path, data, bytes);
          break;
      }
    }
    if (rc != SQLITE_DONE) return db_.fail();
    return !have || each(l);
  }
  const std::string& error() const { return db_.error(); }

private:
  static constexpr int kFacts = 0, kTrack = 1, kPath = 2;
  static constexpr std::size_t kPiece = 4096;
  static_assert(std::is_trivially_copyable_v<LineFeatures::Facts>);

  bool putItem(int kind, const void* data, std::size_t bytes) {
    sqlite3_stmt* s = insert_.get();
    sqlite3_bind_int(s, 1, kind);
    sqlite3_bind_blob(s, 2, data, static_cast<int>(bytes), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE || db_.fail();
  }
  static void append(std::vector<Vertex>& to, const std::uint8_t* data, std::size_t bytes) {
    const std::size_t at = to.size();
    to.resize(at + bytes / sizeof(Vertex));
    if (bytes > 0) std::memcpy(to.data() + at, data, (to.size() - at) * sizeof(Vertex));
  }

  Database db_;
  StatementHandle insert_;
  std::vector<Vertex> piece_;  // of the line being put
};

}  // namespace

// The sink's thread (the run's, or one the run gives the writer) turns each row into the values
// it is stored as here, the storing thread puts everything into the file through a connection
// of its own. GDAL makes the file, its layers and fields before, and adds the lines and the
// metadata after.
struct GeoPackageWriter::Impl final {
  Impl() = default;
  ~Impl() { discard(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // ---- set-up (the sink's thread) -------------------------------------------------------
  void start(const RunFacts& f);
  bool createTemporary();
  bool createDataset(const std::string& at);
  OGRLayer* createLayer(const char* name, const LayerPlace& place, OGRwkbGeometryType type,
                        const std::string& description);
  bool addField(OGRLayer* layer, const char* name, OGRFieldType type, OGRFieldSubType subtype = OFSTNone);
  bool describeFields();
  bool openStore(const std::string& image);
  bool preparePointLayer(PointLayer& layer, const std::vector<std::string>& columns);
  void fail(std::string reason);

  // ---- the sink's thread ----------------------------------------------------------------
  bool skips() const {
    return !ready || abandoned.load(std::memory_order_relaxed) || failed.load(std::memory_order_relaxed);
  }
  void row(const SampleRow& r);
  void line(const quality::LineSummary& l);
  void onFix(const GPSData& f);
  void end();
  void encodeSample(const SampleRow& r, std::int64_t fid, const double* point);

  // ---- the storing thread ---------------------------------------------------------------
  void storeLoop();
  bool store(const StoreBatch& batch);
  bool storeFix(const GPSData& fix);
  bool completePointLayer(PointLayer& layer);
  bool completeStore();

  // ---- the end (the sink's thread) ------------------------------------------------------
  bool finish();
  void stopThreads();
  bool writeLines();
  bool writeLine(OGRLayer& tracks, OGRLayer& lines, const LineFeatures& line);
  void writeMetadata();
  void discard();

  bool rowPoint(const SampleRow& r, double& x, double& y) const;
  bool fixPoint(const GPSData& f, double& x, double& y) const;
  Vertex trackVertex(const quality::TrackPoint& p) const;
  double fixMetres(const quality::TrackPoint& a, const quality::TrackPoint& b) const;

  RunFacts facts;
  std::string path;
  std::string temporary;
  OwnFile temporaryFile;  // declared before the connections: closed after them
  std::string name;
  LayerPlace samplesPlace;
  LayerPlace fixesPlace;

  DatasetHandle dataset;  // while GDAL makes the file and when it adds the lines
  std::vector<BoundField> fields;

  bool ready = false;       // the file and the threads are set up for the run
  SurveyMeasures measures;  // the quality stage's, at the end of the run

  // The sink thread's.
  std::int64_t rowsPacked = 0;
  LineSpool spool;  // the lines, read after the thread ended

  // The storing thread's (made before it starts, read after it ended).
  Database db;
  PointLayer samples;
  PointLayer fixes;
  std::uint64_t fixesStored = 0;

  Handoff<StoreBatch, kStoreBatches> toStore;
  std::thread storeThread;
  std::mutex mutex;
  // On a cache line of their own: the run's thread asks for the failure every packet, while the
  // sink's thread writes the members around.
  alignas(kCacheLines) std::atomic<bool> failed{false};
  std::atomic<bool> abandoned{false};       // the threads skip what is left
  alignas(kCacheLines) std::string reason;  // the first failure's, under mutex

  bool finished = false;
  bool published = false;
  RunEnd ended;                 // how the run ended, told before finish
  std::size_t removedLeft = 0;  // temporaries of killed exports removed at the start

  // The sink thread's, for the metadata.
  std::uint64_t rowsSeen = 0;
  std::uint32_t firstRowTime = 0;
  std::uint32_t lastRowTime = 0;
  std::optional<double> firstUtc;
  std::optional<double> lastUtc;
};

// ---- set-up -------------------------------------------------------------------------------

void GeoPackageWriter::Impl::fail(std::string why) {
  {
    const std::lock_guard lock(mutex);
    if (failed.load()) return;
    reason = std::move(why);
    failed.store(true);
  }
}

void GeoPackageWriter::Impl::start(const RunFacts& f) {
  ready = false;
  facts = f;
  path = f.outputBase + kSuffix;
  const std::size_t slash = path.find_last_of('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);

  if (f.gpsSurvey && f.utmZoneSet && !f.latLong) {
    const bool south = f.utmHemisphere == 'S';
    samplesPlace = {Placement::Utm, south ? kSouthernFalseNorthing : 0.0,
                    "EPSG:" + std::to_string((south ? 32700 : 32600) + f.utmZone)};
  } else if (f.latLong) {
    samplesPlace = {Placement::Degrees, 0.0, "EPSG:4326"};
  } else {
    samplesPlace = {Placement::Grid, 0.0, "undefined Cartesian (metres)"};
  }
  fixesPlace = fixIsInUtm(f) ? samplesPlace : LayerPlace{Placement::Degrees, 0.0, "EPSG:4326"};

  // GDAL makes the GeoPackage's tables in memory, for its driver makes only a file it creates
  // itself by name, after a check that the name is free that another export or a link can
  // beat; the storing connection copies them into the temporary this writer made.
  {
    const MemoryFolder scratch(this);
    const std::string image = scratch.file(name);
    if (!createTemporary() || !createDataset(image) || !openStore(image)) return;
  }
  if (!spool.open()) {
    fail(spool.error());
    return;
  }
  storeThread = std::thread([this] {
    nameThread("gpkg-store");
    storeLoop();
  });
  ready = true;
}

bool GeoPackageWriter::Impl::createTemporary() {
  // An existing file is replaced only when complete, and only a regular file not made
  // read-only by its mode bits: access() would let root replace any.
  if (std::string why = io::whyNotAnOutput(path); !why.empty()) {
    fail(std::move(why));
    return false;
  }
  removedLeft = io::removeAbandonedTemporaries(path);
  // The previous export's file stays as it is until this one is complete; a name taken is
  // another live export's, or a link, and is passed over.
  for (int attempt = 0; attempt < io::kTemporaryNames; ++attempt) {
    std::string candidate = io::temporaryName(path, attempt);
    if (temporaryFile.create(candidate)) {
      temporary = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) {
      fail(std::strerror(errno));
      return false;
    }
  }
  fail("no temporary name is free");
  return false;
}

bool GeoPackageWriter::Impl::createDataset(const std::string& at) {
  registerDrivers();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  if (driver == nullptr) {
    fail("GDAL has no GeoPackage driver");
    return false;
  }
  // The larger pages make fewer, fuller B-tree pages of the many rows (16 KiB: most of the
  // gain of the largest, 64 KiB, without the padding that would make a small survey's file
  // large); the copy into the file keeps them.
  const ThreadConfig config{kWithoutSpatialite, {"OGR_SQLITE_PRAGMA", "page_size=16384"}};
  {
    ErrorCapture errors;
    dataset.reset(driver->Create(at.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset) {
      fail(errors.reason("cannot create the GeoPackage"));
      return false;
    }
  }

  ErrorCapture errors;
  const std::string& recording = facts.recordingName;
  // Every layer with its spatial index: GDAL makes the R-trees empty with their triggers, the
  // storing thread fills those of the point layers at the end.
  OGRLayer* sampleLayer = createLayer(kSamples, samplesPlace, wkbPoint,
                                      "Samples of " + recording + ", one per row of the sample file, in its order");
  OGRLayer* fixLayer = createLayer(kFixes, fixesPlace, wkbPoint, "GPS fixes of " + recording + " in the GPS file");
  OGRLayer* tracks =
      createLayer("track", fixesPlace, wkbLineString, "One line string per survey line through its fixes");
  OGRLayer* lines = createLayer("lines", samplesPlace, wkbLineString,
                                "One line string per survey line through its samples, with the line's summary");
  if (sampleLayer == nullptr || fixLayer == nullptr || tracks == nullptr || lines == nullptr) {
    fail(errors.reason("cannot create the layers"));
    return false;
  }

  fields.clear();
  for (const SampleField& field : sampleFields(facts)) {
    const bool whole = field.kind == FieldKind::Integer || field.kind == FieldKind::SmallInteger;
    const OGRFieldSubType subtype = field.kind == FieldKind::SmallInteger ? OFSTInt16
                                    : field.kind == FieldKind::SingleReal ? OFSTFloat32
                                                                          : OFSTNone;
    if (!addField(sampleLayer, field.name.c_str(), whole ? OFTInteger : OFTReal, subtype)) return false;
    fields.push_back({field, sampleLayer->GetLayerDefn()->GetFieldIndex(field.name.c_str())});
  }
  const bool fixFields = addField(fixLayer, "utc_time", OFTString) && addField(fixLayer, "time_ms", OFTReal) &&
                         addField(fixLayer, "fix_quality", OFTInteger, OFSTInt16) &&
                         addField(fixLayer, "satellites", OFTInteger, OFSTInt16) &&
                         addField(fixLayer, "hdop", OFTReal) && addField(fixLayer, "altitude_m", OFTReal) &&
                         addField(fixLayer, "geoid_separation_m", OFTReal) && addField(fixLayer, "latitude", OFTReal) &&
                         addField(fixLayer, "longitude", OFTReal) && addField(fixLayer, "dgps_age_s", OFTReal) &&
                         addField(fixLayer, "dgps_station", OFTInteger);
  const bool trackFields = addField(tracks, "line", OFTInteger, OFSTInt16) && addField(tracks, "fixes", OFTInteger) &&
                           addField(tracks, "length_m", OFTReal) && addField(tracks, "start_time_ms", OFTReal) &&
                           addField(tracks, "end_time_ms", OFTReal);
  const bool lineFields = addField(lines, "line", OFTInteger, OFSTInt16) && addField(lines, "samples", OFTInteger) &&
                          addField(lines, "placed", OFTInteger) && addField(lines, "flagged", OFTInteger) &&
                          addField(lines, "length_m", OFTReal) && addField(lines, "start_time_ms", OFTReal) &&
                          addField(lines, "end_time_ms", OFTReal) && addField(lines, "duration_s", OFTReal) &&
                          addField(lines, "mean_speed_m_s", OFTReal) && addField(lines, "max_speed_m_s", OFTReal) &&
                          addField(lines, "rtk_share", OFTReal) && addField(lines, "dgps_share", OFTReal) &&
                          addField(lines, "gps_share", OFTReal);
  if (!fixFields || !trackFields || !lineFields || !describeFields()) return false;
  // Closing writes the layers' tables, their R-trees and their triggers.
  dataset.reset();
  if (!errors.firstFailure().empty()) {
    fail(errors.firstFailure());
    return false;
  }
  return true;
}

OGRLayer* GeoPackageWriter::Impl::createLayer(const char* layerName, const LayerPlace& place, OGRwkbGeometryType type,
                                              const std::string& description) {
  SpatialReferenceHandle srs(new OGRSpatialReference());
  if (place.placement == Placement::Grid) {
    // GDAL writes this system as the GeoPackage's undefined Cartesian one, srs_id -1.
    srs->SetLocalCS("Undefined Cartesian SRS");
    srs->SetLinearUnits(SRS_UL_METER, 1.0);
  } else {
    const int code = std::stoi(place.crs.substr(5));
    if (srs->importFromEPSG(code) != OGRERR_NONE) return nullptr;
    srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  }
  OptionList options;
  options.set("SPATIAL_INDEX", "YES").set("IDENTIFIER", layerName).set("DESCRIPTION", description);
  return dataset->CreateLayer(layerName, srs.get(), type, options.get());
}

bool GeoPackageWriter::Impl::addField(OGRLayer* layer, const char* fieldName, OGRFieldType type,
                                      OGRFieldSubType subtype) {
  OGRFieldDefn field(fieldName, type);
  field.SetSubType(subtype);
  ErrorCapture errors;
  if (layer->CreateField(&field) == OGRERR_NONE) return true;
  fail(errors.reason(std::string("cannot add the field ") + fieldName));
  return false;
}

// The samples' titles with their units go into the GeoPackage's data columns table (its
// schema extension), where GDAL from 3.7 on reads them as alternative names. The extension is
// both its tables, each registered: the constraints' table, empty, belongs to it too.
bool GeoPackageWriter::Impl::describeFields() {
  ErrorCapture errors;
  // GDAL runs one statement per call.
  std::vector<std::string> statements{
      "CREATE TABLE gpkg_data_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, name TEXT, title TEXT, "
      "description TEXT, mime_type TEXT, constraint_name TEXT, CONSTRAINT pk_gdc PRIMARY KEY (table_name, "
      "column_name), CONSTRAINT gdc_tn UNIQUE (table_name, name))",
      "CREATE TABLE gpkg_data_column_constraints (constraint_name TEXT NOT NULL, constraint_type TEXT NOT NULL, "
      "value TEXT, min NUMERIC, min_is_inclusive BOOLEAN, max NUMERIC, max_is_inclusive BOOLEAN, description TEXT, "
      "CONSTRAINT gdcc_ntv UNIQUE (constraint_name, constraint_type, value))",
      "CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL, "
      "definition TEXT NOT NULL, scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, column_name, "
      "extension_name))"};
  for (const char* table : {"gpkg_data_columns", "gpkg_data_column_constraints"})
    statements.push_back(
        "INSERT INTO gpkg_extensions VALUES ('" + std::string(table) +
        "', NULL, 'gpkg_schema', 'http://www.geopackage.org/spec121/#extension_schema', 'read-write')");
  for (const BoundField& f : fields)
    statements.push_back("INSERT INTO gpkg_data_columns (table_name, column_name, name, title) VALUES ('samples', " +
                         sqlText(f.field.name) + ", " + sqlText(f.field.title) + ", " + sqlText(f.field.title) + ")");
  for (const std::string& sql : statements) {
    dataset->ExecuteSQL(sql.c_str(), nullptr, nullptr);
    if (!errors.firstFailure().empty()) {
      fail(errors.firstFailure());
      return false;
    }
  }
  return true;
}

// ---- the storing connection (set up on the run's thread) ---------------------------------

bool GeoPackageWriter::Impl::openStore(const std::string& image) {
  // The temporary, empty as it was made: SQLite takes an empty file for an empty database.
  if (!db.open(temporary)) {
    fail(db.error());
    return false;
  }
  if (!temporaryFile.isAt(temporary)) {
    fail(kReplaced);
    return false;
  }
  // The file is a temporary until it is complete and a failed run removes it, so neither a
  // commit that waits for the disk nor a rollback journal buys anything.
  if (!db.exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; PRAGMA locking_mode = EXCLUSIVE; "
               "PRAGMA cache_size = -" +
               std::to_string(kCacheKiB))) {
    fail(db.error());
    return false;
  }
  vsi_l_offset size = 0;
  const GByte* made = VSIGetMemFileBuffer(image.c_str(), &size, FALSE);
  if (made == nullptr || !db.copyFrom(made, static_cast<std::size_t>(size))) {
    fail(made == nullptr ? std::string("GDAL made no GeoPackage") : db.error());
    return false;
  }
  samples.table = kSamples;
  fixes.table = kFixes;
  std::vector<std::string> sampleColumns{"fid", "geom"};
  for (const BoundField& b : fields) sampleColumns.push_back(b.field.name);
  const std::vector<std::string> fixColumns{
      "fid",         "geom",       "utc_time",           "time_ms",  "fix_quality", "satellites",
      "hdop",        "altitude_m", "geoid_separation_m", "latitude", "longitude",   "dgps_age_s",
      "dgps_station"};
  // Every row of the run in one transaction.
  if (!db.exec("BEGIN") || !preparePointLayer(samples, sampleColumns) || !preparePointLayer(fixes, fixColumns)) {
    fail(db.error());
    return false;
  }
  return true;
}

bool GeoPackageWriter::Impl::preparePointLayer(PointLayer& layer, const std::vector<std::string>& columns) {
  const std::string table = sqlText(layer.table);
  const std::string srs = db.text("SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = " + table);
  if (srs.empty()) return db.fail();
  layer.srsId = std::stoi(srs);
  // The table's triggers, kept aside until its rows and its R-tree are in.
  const StatementHandle list =
      db.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = " + table);
  if (!list) return false;
  std::vector<std::string> names;
  while (sqlite3_step(list.get()) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
    layer.triggers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1)));
  }
  for (const std::string& trigger : names)
    if (!db.exec("DROP TRIGGER " + gis::quoted(trigger))) return false;
  layer.index = std::make_unique<BulkInsert>(db, "rtree_" + layer.table + "_geom",
                                             std::vector<std::string>{"id", "minx", "maxx", "miny", "maxy"});
  layer.rows = std::make_unique<BulkInsert>(db, layer.table, columns);
  layer.rows->pointSystem(layer.srsId);
  return layer.index->ready() && layer.rows->ready();
}

// ---- the sink's thread --------------------------------------------------------------------

void GeoPackageWriter::Impl::onFix(const GPSData& f) {
  if (skips()) return;
  if (!firstUtc) firstUtc = f.UTCTime;
  lastUtc = f.UTCTime;
  toStore.filling().fixes.push_back(f);
}

void GeoPackageWriter::Impl::end() {
  if (!skips()) toStore.handOver();
  toStore.close();
}

void GeoPackageWriter::Impl::row(const SampleRow& r) {
  if (skips()) return;
  if (rowsSeen++ == 0) firstRowTime = r.mdTime;
  lastRowTime = r.mdTime;
  const std::int64_t fid = ++rowsPacked;
  double point[2] = {0.0, 0.0};
  const bool placed = rowPoint(r, point[0], point[1]);
  encodeSample(r, fid, placed ? point : nullptr);
  StoreBatch& batch = toStore.filling();
  if (placed) batch.points.push_back({fid, point[0], point[1]});
  if (++batch.rowCount == kBatchRows) toStore.handOver();
}

void GeoPackageWriter::Impl::encodeSample(const SampleRow& r, std::int64_t fid, const double* point) {
  std::vector<Cell>& cells = toStore.filling().rows;
  cells.push_back(Cell::integer(fid));
  cells.push_back(point != nullptr ? Cell::at(point[0], point[1]) : Cell::null());
  for (const BoundField& b : fields) {
    fieldValue(
        b.field, facts, r, r.quality, [&cells](std::int64_t v) { cells.push_back(Cell::integer(v)); },
        [&cells](double v) { cells.push_back(Cell::number(v)); }, [&cells] { cells.push_back(Cell::null()); });
  }
}

// The line as GDAL will write it, spooled until then.
void GeoPackageWriter::Impl::line(const quality::LineSummary& l) {
  if (skips()) return;
  double trackLength = 0.0;
  for (std::size_t i = 1; i < l.track.size(); ++i) trackLength += fixMetres(l.track[i - 1], l.track[i]);
  const LineFeatures::Facts figures{l.line,
                                    l.samples,
                                    l.placed,
                                    l.flagged,
                                    l.length,
                                    l.startTime,
                                    l.endTime,
                                    l.durationSeconds(),
                                    l.meanSpeed.has_value(),
                                    l.meanSpeed.value_or(0.0),
                                    l.maxSpeed.has_value(),
                                    l.maxSpeed.value_or(0.0),
                                    l.rtkShare,
                                    l.dgpsShare,
                                    l.gpsShare,
                                    l.track.size(),
                                    trackLength,
                                    l.track.empty() ? 0u : l.track.front().mdTime,
                                    l.track.empty() ? 0u : l.track.back().mdTime,
                                    l.path.size()};
  // Vertex by vertex into the spool, which keeps no more than a piece of them in memory.
  bool stored = spool.facts(figures);
  for (std::size_t i = 0; stored && i < l.track.size(); ++i) stored = spool.vertex(true, trackVertex(l.track[i]));
  stored = stored && spool.end(true);
  for (std::size_t i = 0; stored && i < l.path.size(); ++i) {
    const quality::PathPoint& p = l.path[i];
    stored = spool.vertex(false, samplesPlace.placement == Placement::Degrees
                                     ? Vertex{p.longitude, p.latitude}
                                     : Vertex{p.x, p.y + samplesPlace.falseNorthing});
  }
  if (!stored || !spool.end(false)) fail(spool.error());
}

// ---- the storing thread -------------------------------------------------------------------

void GeoPackageWriter::Impl::storeLoop() {
  toStore.serve([this](const StoreBatch& batch) {
    if (abandoned.load() || failed.load()) return;
    if (!store(batch)) fail(db.error());
  });
  if (!abandoned.load() && !failed.load() && !completeStore()) fail(db.error());
  // The connection goes with the thread that used it, its statements first; a close that
  // fails lost a write.
  samples.release();
  fixes.release();
  if (!db.close()) fail(db.error());
}

bool GeoPackageWriter::Impl::store(const StoreBatch& batch) {
  if (!samples.rows->add(batch.rows.data(), batch.rowCount)) return false;
  samples.stored += static_cast<std::int64_t>(batch.rowCount);
  for (const IndexPoint& p : batch.points)
    if (!samples.add(p.fid, p.x, p.y)) return false;
  for (const GPSData& f : batch.fixes)
    if (!storeFix(f)) return false;
  return true;
}

bool GeoPackageWriter::Impl::storeFix(const GPSData& f) {
  const std::string utc = utcText(f.UTCTime);
  const bool position = f.Latitude != 0.0 || f.Longitude != 0.0;
  double x = 0.0;
  double y = 0.0;
  const bool placed = fixPoint(f, x, y);
  const std::int64_t fid = ++fixes.stored;
  const Cell cells[] = {
      Cell::integer(fid),
      placed ? Cell::at(x, y) : Cell::null(),
      utc.empty() ? Cell::null() : Cell::shortText(utc),
      Cell::number(static_cast<double>(f.mdTime) / 10.0),
      Cell::integer(f.FixQuality),
      Cell::integer(f.NumSatellites),
      Cell::number(f.HDOP),
      Cell::number(f.Altitude),
      Cell::number(f.GeoidSeparation),
      position ? Cell::number(f.Latitude) : Cell::null(),
      position ? Cell::number(f.Longitude) : Cell::null(),
      f.DGPSAge > 0.0 ? Cell::number(f.DGPSAge) : Cell::null(),
      f.DGPSStation > 0 ? Cell::integer(f.DGPSStation) : Cell::null(),
  };
  if (placed && !fixes.add(fid, x, y)) return false;
  ++fixesStored;
  return fixes.rows->add(cells);
}

bool GeoPackageWriter::Impl::completePointLayer(PointLayer& layer) {
  if (!layer.rows->flush() || !layer.index->flush()) return false;
  for (const std::string& trigger : layer.triggers)
    if (!db.exec(trigger)) return false;
  const std::string table = sqlText(layer.table);
  if (!db.exec("UPDATE gpkg_ogr_contents SET feature_count = " + std::to_string(layer.stored) +
               " WHERE lower(table_name) = lower(" + table + ")"))
    return false;
  if (layer.points == 0) return true;
  return db.exec("UPDATE gpkg_contents SET min_x = " + number(layer.minX) + ", min_y = " + number(layer.minY) +
                 ", max_x = " + number(layer.maxX) + ", max_y = " + number(layer.maxY) +
                 " WHERE lower(table_name) = lower(" + table + ")");
}

bool GeoPackageWriter::Impl::completeStore() {
  return completePointLayer(samples) && completePointLayer(fixes) && db.exec("COMMIT");
}

bool GeoPackageWriter::Impl::rowPoint(const SampleRow& r, double& x, double& y) const {
  if (r.positionMissing) return false;
  switch (samplesPlace.placement) {
    case Placement::Grid:
      x = r.x;
      y = r.y;
      return true;
    case Placement::Utm:
      x = r.x;
      y = r.y + samplesPlace.falseNorthing;
      return true;
    case Placement::Degrees:
      x = r.longitude;
      y = r.latitude;
      return true;
  }
  return false;
}

bool GeoPackageWriter::Impl::fixPoint(const GPSData& f, double& x, double& y) const {
  if (!quality::isUsableFix(f)) return false;
  if (fixesPlace.placement == Placement::Utm) {
    x = f.Easting;
    y = f.Northing + fixesPlace.falseNorthing;
  } else {
    x = f.Longitude;
    y = f.Latitude;
  }
  return true;
}

// A track holds usable fixes only: each is a vertex.
Vertex GeoPackageWriter::Impl::trackVertex(const quality::TrackPoint& p) const {
  return fixesPlace.placement == Placement::Utm ? Vertex{p.easting, p.northing + fixesPlace.falseNorthing}
                                                : Vertex{p.longitude, p.latitude};
}

double GeoPackageWriter::Impl::fixMetres(const quality::TrackPoint& a, const quality::TrackPoint& b) const {
  if (facts.gpsSurvey && facts.utmZoneSet) return bitmath::hypot(a.easting - b.easting, a.northing - b.northing);
  // Over a survey's distances the sphere is flat enough.
  const double north = (b.latitude - a.latitude) * kDegree * kEarthRadius;
  const double east =
      (b.longitude - a.longitude) * kDegree * kEarthRadius * bitmath::cos(0.5 * (a.latitude + b.latitude) * kDegree);
  return bitmath::hypot(north, east);
}

bool GeoPackageWriter::Impl::writeLine(OGRLayer& tracks, OGRLayer& lines, const LineFeatures& l) {
  const LineFeatures::Facts& f = l.facts;
  // The track through the line's fixes.
  FeatureHandle track(OGRFeature::CreateFeature(tracks.GetLayerDefn()));
  auto trackLine = std::make_unique<OGRLineString>();
  for (const Vertex& v : l.track) trackLine->addPoint(v.x, v.y);
  track->SetField("line", static_cast<int>(f.line));
  track->SetField("fixes", static_cast<int>(f.fixes));
  track->SetField("length_m", f.trackLength);
  if (f.fixes > 0) {
    track->SetField("start_time_ms", static_cast<double>(f.trackStart) / 10.0);
    track->SetField("end_time_ms", static_cast<double>(f.trackEnd) / 10.0);
  }
  if (trackLine->getNumPoints() >= 2) track->SetGeometryDirectly(trackLine.release());
  if (tracks.CreateFeature(track.get()) != OGRERR_NONE) return false;

  // The line through its samples, with its summary.
  FeatureHandle feature(OGRFeature::CreateFeature(lines.GetLayerDefn()));
  auto walked = std::make_unique<OGRLineString>();
  for (const Vertex& v : l.path) walked->addPoint(v.x, v.y);
  const auto optional = [&](const char* field, bool has, double v) {
    has ? feature->SetField(field, v) : feature->SetFieldNull(feature->GetFieldIndex(field));
  };
  feature->SetField("line", static_cast<int>(f.line));
  feature->SetField("samples", static_cast<int>(f.samples));
  feature->SetField("placed", static_cast<int>(f.placed));
  feature->SetField("flagged", static_cast<int>(f.flagged));
  feature->SetField("length_m", f.length);
  feature->SetField("start_time_ms", static_cast<double>(f.startTime) / 10.0);
  feature->SetField("end_time_ms", static_cast<double>(f.endTime) / 10.0);
  feature->SetField("duration_s", f.durationSeconds);
  optional("mean_speed_m_s", f.hasMeanSpeed, f.meanSpeed);
  optional("max_speed_m_s", f.hasMaxSpeed, f.maxSpeed);
  feature->SetField("rtk_share", f.rtkShare);
  feature->SetField("dgps_share", f.dgpsShare);
  feature->SetField("gps_share", f.gpsShare);
  if (walked->getNumPoints() >= 2) feature->SetGeometryDirectly(walked.release());
  return lines.CreateFeature(feature.get()) == OGRERR_NONE;
}

// ---- the end ------------------------------------------------------------------------------

void GeoPackageWriter::Impl::stopThreads() {
  if (storeThread.joinable()) {
    toStore.close();
    storeThread.join();
  }
}

bool GeoPackageWriter::Impl::finish() {
  if (failed.load() || !storeThread.joinable()) return false;
  end();
  stopThreads();
  if (failed.load()) return false;
    // The run's threads freed their batches and the lines' tracks in arenas of their own, which
    // glibc keeps; GDAL's line strings of the end would come on top of them in the peak memory.
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return writeLines();
}

// The lines and the metadata through GDAL again, which keeps the line layers' R-trees and
// writes the metadata tables.
bool GeoPackageWriter::Impl::writeLines() {
  ErrorCapture errors;
  if (!temporaryFile.isAt(temporary)) {
    fail(kReplaced);
    return false;
  }
  {
    const ThreadConfig config{kWithoutSpatialite, {"OGR_SQLITE_SYNCHRONOUS", "OFF"}};
    const char* const drivers[] = {"GPKG", nullptr};
    dataset.reset(GDALDataset::Open(temporary.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
  }
  if (!dataset) {
    fail(errors.reason("cannot open the file again"));
    return false;
  }
  OGRLayer* tracks = dataset->GetLayerByName("track");
  OGRLayer* lines = dataset->GetLayerByName("lines");
  if (tracks == nullptr || lines == nullptr || dataset->StartTransaction() != OGRERR_NONE) {
    fail(errors.reason("cannot find the line layers"));
    return false;
  }
  bool written = true;
  if (!spool.forEach([&](const LineFeatures& l) { return written = writeLine(*tracks, *lines, l); })) {
    fail(!written                ? errors.reason("cannot add a line")
         : spool.error().empty() ? std::string("cannot read the lines back")
                                 : spool.error());
    return false;
  }
  if (dataset->CommitTransaction() != OGRERR_NONE) {
    fail(errors.reason("cannot commit the lines"));
    return false;
  }
  writeMetadata();
  // Closing writes the metadata and the line layers' extents.
  dataset.reset();
  if (!errors.firstFailure().empty()) {
    fail(errors.firstFailure());
    return false;
  }
  finished = true;
  return true;
}

void GeoPackageWriter::Impl::writeMetadata() {
  const RunFacts& f = facts;
  const auto yesNo = [](bool b) { return b ? "yes" : "no"; };
  std::vector<std::pair<std::string, std::string>> items;
  const auto put = [&items](std::string key, std::string value) {
    items.emplace_back(std::move(key), std::move(value));
  };

  put("recording", f.recordingName);
  put("exporter", std::string("PeltoExporter ") + PELTO_VERSION);
  put("statistics", f.statistics);
  if (f.consoleInfo) {
    put("serial", f.serial);
    put("device", f.deviceName);
    put("firmware", f.firmware);
  }
  std::string hz;
  for (std::size_t i = 0; i < std::min<std::size_t>(f.frequencies.NumFreq, kMaxFrequencies); ++i)
    hz += (i == 0 ? "" : ",") + std::to_string(frequencyHz(f.frequencies, i));
  put("frequencies_hz", hz);
  put("base_frequency_hz", std::to_string(f.frequencies.BaseFreq));
  put("stepping_mode", yesNo(f.frequencies.SteppingMode == 1));
  put("frequency_count", std::to_string(f.frequencyCount));
  put("frequency_table_changed", yesNo(f.frequencyTableChanged));
  put("utm_zone", f.gpsSurvey && f.utmZoneSet ? std::to_string(f.utmZone) + std::string(1, f.utmHemisphere) : "");
  put("crs_samples", samplesPlace.crs);
  put("crs_fixes", fixesPlace.crs);
  put("time_span", rowsSeen > 0 ? timeOfDay(firstRowTime) + "-" + timeOfDay(lastRowTime) : "");
  put("utc_span", firstUtc ? utcText(*firstUtc) + "-" + utcText(*lastUtc) : "");
  put("samples_counted", std::to_string(f.samplesCounted));
  put("samples_written", std::to_string(samples.stored));
  put("fixes", std::to_string(fixesStored));
  // A file found later tells an aborted export's rows from a whole survey's.
  put("export", ended.aborted ? "aborted" : "complete");
  if (ended.aborted) put("samples_reached", std::to_string(ended.samplesReached));

  // Every export option, named as pelto-export names it.
  static constexpr const char* kSurveys[] = {"gps-locked", "gps-all", "dead-reckoning"};
  const int survey = !f.gpsSurvey ? kDeadReckoning : f.exportAll ? kGpsExportAll : kGpsLocked;
  static constexpr const char* kInfoLines[] = {"hash", "semicolon", "none"};
  static constexpr const char* kCorners[] = {"nw", "ne", "sw", "se"};
  const Inv_Data& m = f.model;
  put("survey", kSurveys[survey]);
  put("latlong", yesNo(f.latLong));
  put("star", yesNo(f.starBlankGps));
  put("conductivity", yesNo(f.conductivity));
  put("conductivity_method", std::string(conductivityMethodText(f.conductivityMethod)));
  put("exclude_em", yesNo(f.suppressReadings));
  put("inversion", yesNo(f.inversion));
  put("geology_filter", f.geologyFilter ? std::to_string(f.geologyFilterSeconds) + " s" : "off");
  put("info_line", kInfoLines[std::clamp<int>(f.infoLine, 0, 2)]);
  put("debug", yesNo(f.debugListing));
  put("line_length_m", number(f.grid.LineLength));
  if (f.gpsSurvey) {
    // The grid's spacing is no setting of a GPS survey: its lines lie as far apart as measured.
    const std::optional<double> spacing = measures.lineSpacing;
    put("line_spacing_m", spacing ? number(*spacing) : "");
    put("line_spacing_from", spacing ? "the median distance between neighbouring lines' tracks, " +
                                           std::to_string(measures.lineSpacingPairs) + " pairs"
                                     : "not measured: no two neighbouring lines");
  } else {
    put("line_spacing_m", number(f.grid.LineSpacing));
    put("line_spacing_from", "grid");
  }
  put("x_start_m", number(f.grid.XStart));
  put("y_start_m", number(f.grid.YStart));
  put("lines", f.grid.Horizontal != 0 ? "horizontal" : "vertical");
  put("walk", f.grid.Bidirectional != 0 ? "bidirectional" : "unidirectional");
  put("start_corner", kCorners[std::clamp(f.grid.StartCorner, 0, 3)]);
  put("coil", m.HorizontalCoil != 0 ? "horizontal" : "vertical");
  put("coil_sep_m", number(m.CoilSep));
  put("coil_height_m", number(m.CoilHeight));
  put("layers", std::to_string(m.NumLayers));
  put("init_resist_ohm_m", listText(m.InitResist, m.NumLayers));
  put("init_thick_m", listText(m.InitThick, m.NumLayers - 1));
  put("weight_resist", listText(m.WeighResist, m.NumLayers));
  put("weight_thick", listText(m.WeighThick, m.NumLayers - 1));
  put("start", m.Independent != 0 ? "independent" : "previous");
  if (f.inversion) {
    // What the fits' measures (chi2, the standard deviations, the depth of investigation) are
    // taken against, and how the samples were fitted.
    put("noise", number(m.NoisePercent) + " %, " + number(m.NoiseFloorPpm) + " ppm");
    put("lateral", m.Lateral != 0 ? "yes, weight " + number(m.LateralWeight) : "no");
  }
  // The corrections the samples' points were placed with; the fixes and the tracks are as received.
  if (f.gpsSurvey && (f.antenna.placesByTime() || f.latency.used)) {
    put("antenna_offset_m", number(f.antenna.along) + "," + number(f.antenna.across));
    put("gps_latency_s", number(f.antenna.latency));
    put("gps_latency_from",
        f.latency.used ? (f.latency.estimated ? "estimated" : "not estimated: no pairs of lines walked both ways; 0")
                       : "given");
    if (f.latency.estimated)
      put("gps_latency_estimate", number(f.latency.latency) + " s, standard error " + number(f.latency.uncertainty) +
                                      " s, " + std::to_string(f.latency.pairs) + " pairs of lines walked both ways");
  }

  const quality::Limits& limits = f.qualityLimits;
  std::string flags = kFlagText;
  flags = replaced(flags, "{gap}", number(limits.gpsGapSeconds));
  flags = replaced(flags, "{speed}", number(limits.walkingSpeed));
  flags = replaced(flags, "{deviations}", number(limits.spikeDeviations));
  flags = replaced(flags, "{floor}", number(limits.spikeFloorPpm));
  flags = replaced(flags, "{share}", number(limits.spikeFloorShare * 100.0));
  flags = replaced(flags, "{fit}", number(limits.fitErrorPercent));
  put("flags", flags);

  for (const auto& [key, value] : items) dataset->SetMetadataItem(key.c_str(), value.c_str());
}

void GeoPackageWriter::Impl::discard() {
  abandoned.store(true);
  stopThreads();
  samples.release();
  fixes.release();
  db.close();
  {
    ErrorCapture quiet;  // a file given up needs no messages
    dataset.reset();
  }
  // Only this writer's own file goes: a file put at its name since is left alone.
  if (!published && !temporary.empty()) {
    if (temporaryFile.isAt(temporary)) ::unlink(temporary.c_str());
    for (const char* side : {"-journal", "-wal", "-shm"}) ::unlink((temporary + side).c_str());
  }
}

// ---- the sink -----------------------------------------------------------------------------

GeoPackageWriter::GeoPackageWriter() : impl_(std::make_unique<Impl>()) {}

GeoPackageWriter::~GeoPackageWriter() = default;

void GeoPackageWriter::begin(const RunFacts& facts) { impl_->start(facts); }

void GeoPackageWriter::write(const SampleRow& row) { impl_->row(row); }

void GeoPackageWriter::line(const LineSummary& line) { impl_->line(line); }

void GeoPackageWriter::survey(const SurveyMeasures& measures) { impl_->measures = measures; }

void GeoPackageWriter::ending(const RunEnd& end) {
  Impl& d = *impl_;
  d.ended = end;
  // Beside an earlier export's file, which stays: this one is published under its aborted name.
  if (end.besideEarlierExport) {
    d.path = abortedPath(d.path);
    d.name = abortedPath(d.name);
  }
}

bool GeoPackageWriter::finish() { return impl_->finish(); }

bool GeoPackageWriter::failed() const { return impl_->failed.load(std::memory_order_relaxed); }

std::string GeoPackageWriter::reportName() const { return impl_->name; }

std::string GeoPackageWriter::failureReason() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->reason;
}

std::string GeoPackageWriter::outputPath() const { return impl_->path; }

std::uint64_t GeoPackageWriter::outputRows() const { return static_cast<std::uint64_t>(impl_->samples.stored); }

std::size_t GeoPackageWriter::removedTemporaries() const { return impl_->removedLeft; }

bool GeoPackageWriter::publish() {
  Impl& d = *impl_;
  if (d.published) return true;
  if (!d.finished || d.failed.load()) return false;
  if (!d.temporaryFile.isAt(d.temporary)) {
    d.fail(kReplaced);
    return false;
  }
  if (::rename(d.temporary.c_str(), d.path.c_str()) != 0) {
    d.fail(std::strerror(errno));
    return false;
  }
  d.published = true;
  return true;
}

void GeoPackageWriter::sentence(std::uint32_t, std::span<const std::uint8_t>, bool) {}

void GeoPackageWriter::fix(const GPSData& fix) { impl_->onFix(fix); }

void GeoPackageWriter::damaged(std::uint64_t, std::uint64_t) {}

}  // namespace pelto::gis
