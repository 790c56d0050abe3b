// A table written page by page read back by SQLite, as a file and as an image in memory: its
// structure passes SQLite's own check, every value of every row comes back as it went in
// (integers at every width SQLite has, reals, nulls, blobs, texts), and SQLite copies it whole
// into a table of its own making.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gis/Sqlite.h"
#include "gis/TableFile.h"
#include "support/TestSupport.h"

namespace pelto::gis {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE \"t\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \"i\" INTEGER, "
    "\"r\" REAL, \"b\" BLOB, \"s\" TEXT, \"n\" MEDIUMINT)";

// The integers at the edges of each width SQLite stores, and the two it keeps in the type.
const std::int64_t kIntegers[] = {0,
                                  1,
                                  -1,
                                  2,
                                  127,
                                  128,
                                  -128,
                                  -129,
                                  32767,
                                  32768,
                                  -32769,
                                  8388607,
                                  8388608,
                                  -8388609,
                                  2147483647,
                                  2147483648,
                                  -2147483649,
                                  (std::int64_t{1} << 47) - 1,
                                  std::int64_t{1} << 47,
                                  -(std::int64_t{1} << 47) - 1,
                                  std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()};
const double kReals[] = {0.1, -0.0, 1e300, -2.5, 5e-324, 42.0, std::numeric_limits<double>::max()};

// Row k's values: an id that skips, so the keys need more than one byte soon.
std::int64_t idOf(std::size_t k) { return 3 * static_cast<std::int64_t>(k) + 1; }
std::int64_t integerOf(std::size_t k) { return kIntegers[k % std::size(kIntegers)]; }
double realOf(std::size_t k) { return kReals[k % std::size(kReals)]; }
std::vector<std::uint8_t> blobOf(std::size_t k) {
  std::vector<std::uint8_t> b(k % 40);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(k * 7 + i);
  return b;
}
std::string textOf(std::size_t k) { return std::string(k % 13, static_cast<char>('a' + k % 26)); }

bool write(TableFile& file, std::size_t rows) {
  for (std::size_t k = 0; k < rows; ++k) {
    file.beginRow(idOf(k));
    file.integer(idOf(k));
    file.integer(integerOf(k));
    file.real(realOf(k));
    const std::vector<std::uint8_t> b = blobOf(k);
    file.blob(b.data(), b.size());
    file.text(textOf(k));
    if (k % 3 == 0) {
      file.null();
    } else {
      file.integer(static_cast<std::int64_t>(k));
    }
    if (!file.endRow()) return false;
  }
  return file.finish();
}

// Every row of table t in db as written.
void expectRows(Database& db, const std::string& table, std::size_t rows) {
  const StatementHandle s = db.prepare("SELECT id, i, r, b, s, n FROM " + table + " ORDER BY id");
  ASSERT_TRUE(s) << db.error();
  std::size_t k = 0;
  for (; sqlite3_step(s.get()) == SQLITE_ROW; ++k) {
    SCOPED_TRACE("row " + std::to_string(k));
    sqlite3_stmt* r = s.get();
    ASSERT_LT(k, rows);
    EXPECT_EQ(sqlite3_column_int64(r, 0), idOf(k));
    ASSERT_EQ(sqlite3_column_type(r, 1), SQLITE_INTEGER);
    EXPECT_EQ(sqlite3_column_int64(r, 1), integerOf(k));
    ASSERT_EQ(sqlite3_column_type(r, 2), SQLITE_FLOAT);
    const double real = sqlite3_column_double(r, 2);
    EXPECT_EQ(real, realOf(k));
    EXPECT_EQ(std::signbit(real), std::signbit(realOf(k)));
    const std::vector<std::uint8_t> b = blobOf(k);
    ASSERT_EQ(sqlite3_column_type(r, 3), SQLITE_BLOB);
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(r, 3));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(r, 3)), b);
    ASSERT_EQ(sqlite3_column_type(r, 4), SQLITE_TEXT);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(r, 4)), textOf(k));
    if (k % 3 == 0) {
      EXPECT_EQ(sqlite3_column_type(r, 5), SQLITE_NULL);
    } else {
      EXPECT_EQ(sqlite3_column_int64(r, 5), static_cast<std::int64_t>(k));
    }
  }
  EXPECT_EQ(k, rows);
}

// From an empty table (its root an empty leaf) through one leaf, two, and trees of three and
// four levels of small pages, to the largest pages; each written into the memory of the one
// before, the last few rows into that of the largest.
TEST(TableFileTest, SqliteReadsAndCopiesEveryRow) {
  const struct {
    std::size_t rows;
    std::size_t pageSize;
  } cases[] = {{0, 4096}, {1, 4096}, {40, 4096}, {200, 4096}, {3000, 1024}, {20000, 512}, {30000, 65536}, {5, 4096}};
  std::vector<std::uint8_t> spare;
  TableFile file;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows in pages of " + std::to_string(c.pageSize));
    test::TempDir dir;
    const std::string path = dir.file("t.db");
    ASSERT_TRUE(file.create("t", kCreate, c.pageSize, std::move(spare))) << file.error();
    ASSERT_TRUE(write(file, c.rows)) << file.error();
    std::vector<std::uint8_t> image = file.takeImage();
    ASSERT_EQ(image.size() % c.pageSize, 0u);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    Database db;
    ASSERT_TRUE(db.open(path)) << db.error();
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.text("PRAGMA page_size"), std::to_string(c.pageSize));
    EXPECT_EQ(db.text("SELECT sql FROM sqlite_master WHERE name = 't'"), kCreate);
    expectRows(db, "t", c.rows);
    db.close();

    // The image copied as it is into a table SQLite made.
    Database into;
    ASSERT_TRUE(into.open(dir.file("into.db"), true));
    ASSERT_TRUE(into.exec("PRAGMA page_size = 16384"));
    ASSERT_TRUE(into.exec(kCreate));
    ASSERT_TRUE(into.exec("ATTACH ':memory:' AS chunk"));
    ASSERT_TRUE(into.deserialize("chunk", image)) << into.error();
    EXPECT_EQ(into.text("PRAGMA chunk.integrity_check"), "ok");
    ASSERT_TRUE(into.exec("INSERT INTO t SELECT * FROM chunk.t")) << into.error();
    EXPECT_EQ(into.changes(), static_cast<std::int64_t>(c.rows));
    ASSERT_TRUE(into.exec("DETACH chunk"));
    expectRows(into, "t", c.rows);
    // The next id follows the copied ones.
    ASSERT_TRUE(into.exec("INSERT INTO t (i) VALUES (5)")) << into.error();
    EXPECT_EQ(into.text("SELECT max(id) FROM t"), std::to_string(c.rows == 0 ? 1 : idOf(c.rows - 1) + 1));
    EXPECT_EQ(into.text("PRAGMA integrity_check"), "ok");
    into.close();
    spare = std::move(image);
  }
}

TEST(TableFileTest, WhatDoesNotFitFails) {
  {
    // A row beyond a leaf would need overflow pages.
    TableFile file;
    ASSERT_TRUE(file.create("t", kCreate, 1024));
    const std::vector<std::uint8_t> big(1000, 7);
    file.beginRow(1);
    file.integer(1);
    file.blob(big.data(), big.size());
    EXPECT_FALSE(file.endRow());
    EXPECT_EQ(file.error(), "a row larger than a page");
    // Far beyond a page too.
    TableFile other;
    ASSERT_TRUE(other.create("t", kCreate, 512));
    other.beginRow(1);
    for (int i = 0; i < 200; ++i) other.real(1.0);
    EXPECT_FALSE(other.endRow());
  }
  {
    // The schema's row on page 1.
    TableFile file;
    ASSERT_TRUE(file.create("t", std::string(600, ' ') + kCreate, 512));
    EXPECT_FALSE(file.finish());
    EXPECT_EQ(file.error(), "the table's schema is larger than a page");
  }
  TableFile file;
  EXPECT_FALSE(file.create("t", kCreate, 1000));
  EXPECT_EQ(file.error(), "bad page size");
  EXPECT_FALSE(file.endRow());
}

}  // namespace
}  // namespace pelto::gis
