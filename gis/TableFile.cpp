/*
 * Builds a one-table SQLite database in memory, from the leaves up. After create(), each row goes
 * through beginRow(), its values and endRow(), which packs it into the current leaf; full leaves
 * are appended to image_ and listed in leaves_ with their page number and last id. finish() stacks
 * interior pages over that list and fills pages 1 and 2, reserved at the start, and takeImage()
 * then hands the bytes over. Ids are taken as given, so the caller must keep them ascending for
 * lookups to work.
 */
#include "gis/TableFile.h"

#include <sqlite3.h>

#include <cstring>

namespace pelto::gis {

namespace {

constexpr std::size_t kLeafHeader = 8;
// Four bytes more than a leaf's header, for the right-most child's page number.
constexpr std::size_t kInteriorHeader = 12;
constexpr std::size_t kFileHeader = 100;
constexpr std::uint8_t kTableLeaf = 0x0D;
constexpr std::uint8_t kTableInterior = 0x05;

// Big-endian, low 16 bits only: 65536 would come out as 0, so callers treat that value separately.
void put16(std::uint8_t* at, std::size_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}

void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::size_t varintLength(std::uint64_t v) {
  // Eight bytes carry 56 bits; anything higher needs the ninth. Negative ids, cast to unsigned,
  // always land here.
  if (v >> 56 != 0) return 9;
  std::size_t n = 1;
  while ((v >>= 7) != 0) ++n;
  return n;
}

// SQLite's variable-length integer: 7 bits a byte, most significant first, the high bit set on
// all but the last; a ninth byte carries 8 bits.
std::size_t putVarint(std::uint8_t* at, std::uint64_t v) {
  const std::size_t n = varintLength(v);
  if (n == 9) {
    at[8] = static_cast<std::uint8_t>(v);
    v >>= 8;
    for (int i = 7; i >= 0; --i, v >>= 7) at[i] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
    return 9;
  }
  // 300 has the groups 2 and 44, written as 0x82 0x2C.
  for (std::size_t i = n; i-- > 0; v >>= 7) at[i] = static_cast<std::uint8_t>((v & 0x7F) | (i + 1 < n ? 0x80 : 0));
  return n;
}

// Which children of level from start on one interior page holds: its cells, then the last as
// its right-most child; the index of that last.
template <class Child>
std::size_t interiorEnd(const std::vector<Child>& level, std::size_t start, std::size_t pageSize, std::size_t header) {
  std::size_t used = header;
  std::size_t i = start;
  // The last child never becomes a cell, as it can go in the header. With 512-byte pages and
  // two-byte ids a child costs 4 + 2 + 2 = 8 bytes, so 62 cells fit after the header, and the page
  // holds 63 children.
  while (i + 1 < level.size()) {
    const std::size_t cell = 4 + varintLength(static_cast<std::uint64_t>(level[i].lastId));
    if (used + cell + 2 > pageSize) break;
    used += cell + 2;
    ++i;
  }
  return i;
}

}  // namespace

bool TableFile::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool TableFile::create(std::string_view table, std::string_view createSql, std::size_t pageSize,
                       std::vector<std::uint8_t> buffer) {
  open_ = false;
  error_.clear();
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return fail("bad page size");
  pageSize_ = pageSize;
  table_ = table;
  createSql_ = createSql;
  // The assign below keeps the buffer's capacity, so a large buffer from an earlier image saves
  // growing again.
  image_ = std::move(buffer);
  image_.assign(2 * pageSize_, 0);  // pages 1 and 2 come last
  leaf_.assign(pageSize_, 0);
  types_.assign(pageSize_, 0);
  body_.assign(pageSize_, 0);
  leaves_.clear();
  startLeaf();
  open_ = true;
  return true;
}

std::vector<std::uint8_t> TableFile::takeImage() {
  // Rows and finish() are refused from here until the next create().
  open_ = false;
  return std::move(image_);
}

void TableFile::startLeaf() {
  cells_ = 0;
  contentStart_ = pageSize_;
}

void TableFile::beginRow(std::int64_t id) {
  id_ = id;
  typesSize_ = 0;
  bodySize_ = 0;
  tooLarge_ = false;
}

void TableFile::type(std::uint64_t serialType) {
  // 9 is the longest varint. tooLarge_ stays set until the next beginRow(), so the value methods
  // need not report failure; endRow() does.
  if (typesSize_ + 9 > types_.size()) {
    tooLarge_ = true;
    return;
  }
  typesSize_ += putVarint(types_.data() + typesSize_, serialType);
}

std::uint8_t* TableFile::room(std::size_t n) {
  if (bodySize_ + n > body_.size()) {
    tooLarge_ = true;
    return nullptr;
  }
  std::uint8_t* at = body_.data() + bodySize_;
  bodySize_ += n;
  return at;
}

void TableFile::integer(std::int64_t v) {
  // Format 4 keeps 0 and 1 in the type alone.
  if (v == 0 || v == 1) return type(8 + static_cast<std::uint64_t>(v));
  // Widths skip 5 and 7 bytes: serial type 5 means six bytes and type 6 eight.
  std::size_t bytes = 8;
  std::uint64_t serialType = 6;
  if (v >= -128 && v <= 127) {
    bytes = 1, serialType = 1;
  } else if (v >= -32768 && v <= 32767) {
    bytes = 2, serialType = 2;
  } else if (v >= -8388608 && v <= 8388607) {
    bytes = 3, serialType = 3;
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    bytes = 4, serialType = 4;
  } else if (v >= -(std::int64_t{1} << 47) && v < (std::int64_t{1} << 47)) {
    bytes = 6, serialType = 5;
  }
  type(serialType);
  std::uint8_t* at = room(bytes);
  if (at == nullptr) return;
  const auto u = static_cast<std::uint64_t>(v);
  // The lowest bytes in two's complement, high one first: 200 is past the one-byte range and
  // becomes 00 C8, while -2 is the single byte FE.
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * (bytes - 1 - i)));
}

void TableFile::real(double v) {
  type(7);
  std::uint8_t* at = room(8);
  if (at == nullptr) return;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

void TableFile::blob(const std::uint8_t* data, std::size_t size) {
  // Blobs have even serial types from 12 and texts odd ones from 13, so the type also gives the
  // length: 5 bytes are 22 as a blob, 23 as a text.
  type(12 + 2 * static_cast<std::uint64_t>(size));
  if (std::uint8_t* at = room(size); at != nullptr && size > 0) std::memcpy(at, data, size);
}

void TableFile::text(std::string_view t) {
  type(13 + 2 * static_cast<std::uint64_t>(t.size()));
  if (std::uint8_t* at = room(t.size()); at != nullptr && !t.empty()) std::memcpy(at, t.data(), t.size());
}

// A record: the header's length (which counts its own varint), the serial types, the body.
std::size_t TableFile::recordSize() const {
  // The length's own varint may grow the header it measures. With 127 bytes of types the guess is
  // 128, which needs two bytes, so the loop settles on 129.
  std::size_t header = typesSize_ + 1;
  while (typesSize_ + varintLength(header) != header) header = typesSize_ + varintLength(header);
  return header + bodySize_;
}

void TableFile::putRecord(std::uint8_t* out) const {
  const std::size_t header = recordSize() - bodySize_;
  out += putVarint(out, header);
  std::memcpy(out, types_.data(), typesSize_);
  if (bodySize_ > 0) std::memcpy(out + typesSize_, body_.data(), bodySize_);
}

bool TableFile::endRow() {
  if (!open_) return fail("no table begun");
  const std::size_t payload = recordSize();
  // More would spill to overflow pages.
  if (tooLarge_ || payload > pageSize_ - 35) return fail("a row larger than a page");
  // Two varints of at most 9 bytes: the payload's size and the row id.
  std::uint8_t prefix[18];
  std::size_t n = putVarint(prefix, payload);
  n += putVarint(prefix + n, static_cast<std::uint64_t>(id_));
  const std::size_t size = n + payload;
  // The pointer array, with this row's entry, must not meet the cells. A row within the limit
  // above always fits an empty leaf: 8 + 2 + 18 + (pageSize_ - 35) is 7 bytes short of the page.
  if (contentStart_ < kLeafHeader + 2 * (cells_ + 1) + size) {
    flushLeaf();
    startLeaf();
  }
  contentStart_ -= size;
  std::memcpy(leaf_.data() + contentStart_, prefix, n);
  putRecord(leaf_.data() + contentStart_ + n);
  put16(leaf_.data() + kLeafHeader + 2 * cells_, contentStart_);
  ++cells_;
  // Set only after a possible flush, which records the previous row's id as the old leaf's last.
  leafLastId_ = id_;
  return true;
}

void TableFile::flushLeaf() {
  std::uint8_t* h = leaf_.data();
  h[0] = kTableLeaf;
  put16(h + 1, 0);  // no free blocks
  put16(h + 3, cells_);
  // The format reads 0 as 65536, which occurs when a leaf of that page size has no cells.
  put16(h + 5, contentStart_ == 65536 ? 0 : contentStart_);
  h[7] = 0;
  // The unused middle of the page as zeros, not a previous leaf's bytes.
  const std::size_t used = kLeafHeader + 2 * cells_;
  std::memset(h + used, 0, contentStart_ - used);
  // Pages count from 1, and two are reserved, so the first leaf is page 3.
  const auto number = static_cast<std::uint32_t>(image_.size() / pageSize_ + 1);
  image_.insert(image_.end(), leaf_.begin(), leaf_.end());
  leaves_.push_back({number, leafLastId_});
}

bool TableFile::finish() {
  if (!open_) return fail("no table begun");
  // A table without rows still needs a root, so one empty leaf is written.
  if (cells_ > 0 || leaves_.empty()) {
    flushLeaf();
    startLeaf();
  }
  std::vector<std::uint8_t> page(pageSize_, 0);
  if (leaves_.size() == 1) {
    // One leaf: the root.
    std::memcpy(this->page(2), this->page(3), pageSize_);
    // The copy on page 2 replaces page 3, which would otherwise remain as a page nothing refers
    // to.
    image_.resize(2 * pageSize_);
  } else {
    // Children from up to last - 1 become cells of page number and largest id; last goes into the
    // header without an id.
    const auto putInterior = [&](const std::vector<Child>& level, std::size_t from, std::size_t last) {
      std::fill(page.begin(), page.end(), std::uint8_t{0});
      std::size_t content = pageSize_;
      std::uint8_t* pointers = page.data() + kInteriorHeader;
      for (std::size_t i = from; i < last; ++i, pointers += 2) {
        std::uint8_t cell[13];
        put32(cell, level[i].page);
        const std::size_t n = 4 + putVarint(cell + 4, static_cast<std::uint64_t>(level[i].lastId));
        content -= n;
        std::memcpy(page.data() + content, cell, n);
        put16(pointers, content);
      }
      page[0] = kTableInterior;
      put16(page.data() + 3, last - from);
      put16(page.data() + 5, content == 65536 ? 0 : content);
      put32(page.data() + 8, level[last].page);
    };
    std::vector<Child> level = std::move(leaves_);
    // Adds levels until one page can hold all that is left; that page becomes the root. At 63
    // children a page, 100 leaves give interior pages of 63 and 37, and the root points to these
    // two.
    while (interiorEnd(level, 0, pageSize_, kInteriorHeader) + 1 < level.size()) {
      std::vector<Child> above;
      for (std::size_t from = 0; from < level.size();) {
        const std::size_t last = interiorEnd(level, from, pageSize_, kInteriorHeader);
        putInterior(level, from, last);
        const auto at = static_cast<std::uint32_t>(image_.size() / pageSize_ + 1);
        image_.insert(image_.end(), page.begin(), page.end());
        // The right-most child's last id is the largest under the new page, so it serves as that
        // page's key one level up.
        above.push_back({at, level[last].lastId});
        from = last + 1;
      }
      level = std::move(above);
    }
    putInterior(level, 0, level.size() - 1);
    std::memcpy(this->page(2), page.data(), pageSize_);
  }
  const auto pages = static_cast<std::uint32_t>(image_.size() / pageSize_);

  // Page 1: the file's header, then the schema's leaf with the table's row.
  std::fill(page.begin(), page.end(), std::uint8_t{0});
  std::uint8_t* h = page.data();
  // 16 bytes with the terminating nul, which is part of the signature.
  std::memcpy(h, "SQLite format 3", 16);
  // 65536 does not fit in two bytes; the format writes it as 1.
  put16(h + 16, pageSize_ == 65536 ? 1 : pageSize_);
  h[18] = 1;  // rollback journal, not WAL
  h[19] = 1;
  // Byte 20, the space reserved at the end of each page, stays 0; the size limits here count on
  // the whole page being usable.
  h[21] = 64;  // payload fractions, fixed
  h[22] = 32;
  h[23] = 32;
  put32(h + 24, 1);  // change counter
  put32(h + 28, pages);
  put32(h + 40, 1);  // schema cookie
  put32(h + 44, 4);  // schema format
  put32(h + 56, 1);  // UTF-8
  put32(h + 92, 1);  // the size at 28 is valid for change 1
  put32(h + 96, SQLITE_VERSION_NUMBER);

  // The schema's row: type, name, table, root page, SQL.
  beginRow(1);
  // Uses the same row buffers as the data, which is possible because the last leaf is already
  // flushed. endRow() is not used, as it would put the row in a table leaf.
  text("table");
  text(table_);
  text(table_);
  // The root's page, matching where the root was copied above.
  integer(2);
  text(createSql_);
  const std::size_t payload = recordSize();
  std::uint8_t prefix[18];
  std::size_t n = putVarint(prefix, payload);
  n += putVarint(prefix + n, 1);
  // Page 1 has 100 bytes less to give: with 512-byte pages, 402 remain for the prefix and the
  // record.
  if (tooLarge_ || kFileHeader + kLeafHeader + 2 + n + payload > pageSize_ || payload > pageSize_ - 35)
    return fail("the table's schema is larger than a page");
  // Offsets count from the start of the page, not from the leaf header at byte 100.
  const std::size_t content = pageSize_ - n - payload;
  std::memcpy(page.data() + content, prefix, n);
  putRecord(page.data() + content + n);
  std::uint8_t* leaf = page.data() + kFileHeader;
  leaf[0] = kTableLeaf;
  put16(leaf + 3, 1);
  put16(leaf + 5, content);
  put16(leaf + kLeafHeader, content);
  std::memcpy(this->page(1), page.data(), pageSize_);
  return true;
}

}  // namespace pelto::gis
