#include "gis/Sqlite.h"

#include <algorithm>

namespace pelto::gis {

bool Database::open(const std::string& path) {
  close();
  // One thread uses the connection at a time: no mutex of SQLite's own.
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

bool Database::close() {
  if (db_ == nullptr) return true;
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    // A statement still open: close it when it goes.
    error_ = sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  return rc == SQLITE_OK;
}

bool Database::fail() {
  if (error_.empty()) error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "no database";
  return false;
}

bool Database::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error_.empty()) error_ = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

StatementHandle Database::prepare(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) fail();
  return StatementHandle(statement);
}

std::string Database::text(const std::string& sql) {
  const StatementHandle s = prepare(sql);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return {};
  const unsigned char* t = sqlite3_column_text(s.get(), 0);
  return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string sqlText(std::string_view s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

BulkInsert::BulkInsert(Database& db, std::string_view table, const std::vector<std::string>& columns)
    : db_(db), columns_(columns.size()) {
  head_ = "INSERT INTO " + quoted(table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) head_ += (i == 0 ? "" : ", ") + quoted(columns[i]);
  head_ += ") VALUES ";
  // SQLite's smallest limit of variables in a statement is 999.
  rowsPerStatement_ = std::clamp<std::size_t>(999 / std::max<std::size_t>(columns_, 1), 1, kMostRows);
  cells_.resize(rowsPerStatement_ * columns_);
  blobs_.resize(rowsPerStatement_);
  blobSizes_.resize(rowsPerStatement_);
  full_ = db_.prepare(sql(rowsPerStatement_));
}

std::string BulkInsert::sql(std::size_t rows) const {
  std::string one = "(";
  for (std::size_t i = 0; i < columns_; ++i) one += i == 0 ? "?" : ",?";
  one += ")";
  std::string out = head_;
  for (std::size_t r = 0; r < rows; ++r) out += (r == 0 ? "" : ",") + one;
  return out;
}

bool BulkInsert::add(const Cell* row) {
  std::copy(row, row + columns_, cells_.begin() + static_cast<std::ptrdiff_t>(buffered_ * columns_));
  if (++buffered_ < rowsPerStatement_) return true;
  return store(full_.get(), buffered_);
}

bool BulkInsert::flush() {
  if (buffered_ == 0) return true;
  const StatementHandle rest = db_.prepare(sql(buffered_));
  return rest ? store(rest.get(), buffered_) : false;
}

bool BulkInsert::store(sqlite3_stmt* statement, std::size_t rows) {
  int at = 1;
  for (std::size_t r = 0; r < rows; ++r) {
    const Cell* row = cells_.data() + r * columns_;
    for (std::size_t c = 0; c < columns_; ++c, ++at) {
      const Cell& cell = row[c];
      switch (cell.type) {
        case Cell::Type::Null:
          sqlite3_bind_null(statement, at);
          break;
        case Cell::Type::Text:
          sqlite3_bind_text(statement, at, cell.text, -1, SQLITE_STATIC);
          break;
        case Cell::Type::Blob:
          sqlite3_bind_blob(statement, at, blobs_[r].data(), static_cast<int>(blobSizes_[r]), SQLITE_STATIC);
          break;
        case Cell::Type::Integer:
          sqlite3_bind_int64(statement, at, cell.whole);
          break;
        case Cell::Type::Real:
          sqlite3_bind_double(statement, at, cell.real);
          break;
      }
    }
  }
  buffered_ = 0;
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc == SQLITE_DONE || db_.fail();
}

}  // namespace pelto::gis
