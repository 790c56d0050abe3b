#pragma once
// The image of a SQLite database file of one table, written page by page in memory without
// SQLite: its rows as records in full leaves, in the order of their ascending ids, the
// interior pages above them and the schema on page 1. SQLite's own encoding of a row costs
// about ten times what this does; SQLite reads the image like any file (sqlite3_deserialize,
// or written out), and copies its table into another database record by record (INSERT INTO
// ... SELECT *, which copies the records whole where the two tables match).
//
// The format is SQLite's file format 4: the 100-byte header on page 1, table B-tree pages
// (leaves 0x0D, interior 0x05), records of a header of serial types and a body of big-endian
// values. Rows must fit a leaf page (no overflow pages); a row that does not fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelto::gis {

class TableFile {
public:
  // Starts the image of the table that createSql makes, in buffer (whose memory it keeps
  // using); the table's root is page 2. pageSize is a power of two from 512 to 65536.
  bool create(std::string_view table, std::string_view createSql, std::size_t pageSize = 16384,
              std::vector<std::uint8_t> buffer = {});

  // A row's values, in the order of the table's columns, between beginRow() and endRow();
  // ids ascend.
  void beginRow(std::int64_t id);
  void null() { type(0); }
  void integer(std::int64_t v);
  void real(double v);
  void blob(const std::uint8_t* data, std::size_t size);
  void text(std::string_view t);
  bool endRow();

  // Writes the pages above the leaves, the root and page 1: the image is complete.
  bool finish();
  // The image, after finish(); the writer starts again with create().
  std::vector<std::uint8_t> takeImage();
  const std::string& error() const { return error_; }

private:
  bool fail(std::string why);
  std::uint8_t* page(std::uint32_t number) { return image_.data() + (number - 1) * pageSize_; }
  void flushLeaf();
  void startLeaf();

  struct Child {
    std::uint32_t page;
    std::int64_t lastId;
  };

  bool open_ = false;
  std::size_t pageSize_ = 0;
  std::vector<std::uint8_t> image_;  // whole pages: 1 and 2, then the leaves and the rest
  std::string table_;
  std::string createSql_;
  std::string error_;

  void type(std::uint64_t serialType);
  // Room for n more bytes of the body; null (the row too large) when there is none.
  std::uint8_t* room(std::size_t n);
  // The row's record into out, which has room for recordSize().
  std::size_t recordSize() const;
  void putRecord(std::uint8_t* out) const;

  // The row being built: its serial types and its body, each at most a page.
  std::int64_t id_ = 0;
  std::vector<std::uint8_t> types_;
  std::vector<std::uint8_t> body_;
  std::size_t typesSize_ = 0;
  std::size_t bodySize_ = 0;
  bool tooLarge_ = false;

  // The leaf being filled: cells from the end of the page down, pointers after the header.
  std::vector<std::uint8_t> leaf_;
  std::size_t cells_ = 0;
  std::size_t contentStart_ = 0;
  std::int64_t leafLastId_ = 0;
  std::vector<Child> leaves_;  // from page 3 on
};

}  // namespace pelto::gis
