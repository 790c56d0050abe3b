/*
 * Builds the R-tree from the leaves up: add() gathers points in leaf_ and stores it as a node when
 * a further point finds it full, keeping that node's box in leaves_. finish() then stores the last
 * leaf and packs the boxes level by level until they fit one node, the root. It comes once, after
 * the last point, because it uses leaves_ up. When the constructor cannot set up, ready_ stays
 * false and both calls end in db_.fail().
 */
#include "gis/PointIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pelto::gis {

namespace {

// A double as the nearest float on the side that keeps the box around it.
float down(double d) {
  // The cast rounds to the nearest float, which may lie above d: near 5,000,000 floats are 0.5
  // apart, so 5000000.3 becomes 5000000.5 and is stepped back to 5000000.0.
  float f = static_cast<float>(d);
  if (static_cast<double>(f) > d) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float up(double d) {
  float f = static_cast<float>(d);
  if (static_cast<double>(f) < d) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

void putBigEndian(std::uint8_t* at, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    at[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

PointIndex::PointIndex(Database& db, std::string rtree) : db_(db), rtree_(std::move(rtree)) {
  // The node size SQLite chose for the page size when the R-tree was made is the root's length.
  const std::string size = db_.text("SELECT length(data) FROM " + quoted(rtree_ + "_node") + " WHERE nodeno = 1");
  nodeSize_ = size.empty() ? 0 : static_cast<std::size_t>(std::stoul(size));
  // A cell is an 8-byte id and four 4-byte floats, after 4 bytes of header: a node of 1228 bytes
  // holds (1228 - 4) / 24 = 51.
  constexpr std::size_t kCell = 8 + 4 * 4;
  capacity_ = nodeSize_ > 4 ? (nodeSize_ - 4) / kCell : 0;
  // With one cell per node no level would be shorter than the one below it, and the loop in
  // finish() would not end.
  if (capacity_ < 2) {
    db_.fail();
    return;
  }
  // REPLACE because the empty tree already has a row for node 1, which finish() overwrites.
  putNode_ = db_.prepare("INSERT OR REPLACE INTO " + quoted(rtree_ + "_node") + " (nodeno, data) VALUES (?, ?)");
  rowids_ = std::make_unique<BulkInsert>(db_, rtree_ + "_rowid", std::vector<std::string>{"rowid", "nodeno"});
  parents_ = std::make_unique<BulkInsert>(db_, rtree_ + "_parent", std::vector<std::string>{"nodeno", "parentnode"});
  ready_ = putNode_ && rowids_->ready() && parents_->ready();
  blob_.resize(nodeSize_);
  leaf_.reserve(capacity_);
}

PointIndex::Entry PointIndex::around(std::int64_t id, const std::vector<Entry>& cells) {
  Entry e{id, cells.front().box};
  for (const Entry& c : cells) {
    e.box[0] = std::min(e.box[0], c.box[0]);
    e.box[1] = std::max(e.box[1], c.box[1]);
    e.box[2] = std::min(e.box[2], c.box[2]);
    e.box[3] = std::max(e.box[3], c.box[3]);
  }
  return e;
}

bool PointIndex::writeNode(std::int64_t node, int depth, const std::vector<Entry>& cells) {
  std::fill(blob_.begin(), blob_.end(), std::uint8_t{0});
  // Only the root's depth is read.
  putBigEndian(blob_.data(), node == 1 ? static_cast<std::uint64_t>(depth) : 0, 2);
  putBigEndian(blob_.data() + 2, cells.size(), 2);
  std::uint8_t* at = blob_.data() + 4;
  for (const Entry& c : cells) {
    putBigEndian(at, static_cast<std::uint64_t>(c.id), 8);
    at += 8;
    for (const float f : c.box) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, sizeof bits);
      putBigEndian(at, bits, 4);
      at += 4;
    }
  }
  sqlite3_bind_int64(putNode_.get(), 1, node);
  // SQLITE_STATIC makes SQLite read blob_ in place, so it must stay unchanged until the step is
  // done.
  sqlite3_bind_blob(putNode_.get(), 2, blob_.data(), static_cast<int>(blob_.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(putNode_.get());
  sqlite3_reset(putNode_.get());
  return rc == SQLITE_DONE || db_.fail();
}

bool PointIndex::writeLeaf(std::int64_t node) {
  if (!writeNode(node, 0, leaf_)) return false;
  for (const Entry& e : leaf_) {
    const Cell row[2] = {Cell::integer(e.id), Cell::integer(node)};
    if (!rowids_->add(row)) return false;
  }
  return true;
}

bool PointIndex::add(std::int64_t id, double x, double y) {
  if (!ready_) return db_.fail();
  // Writing waits for the next point: with 51 cells per node, 51 points stay in leaf_ for finish()
  // to store as the root, and a 52nd sends them to node 2.
  if (leaf_.size() == capacity_) {
    const std::int64_t node = nextNode_++;
    if (!writeLeaf(node)) return false;
    leaves_.push_back(around(node, leaf_));
    leaf_.clear();
  }
  leaf_.push_back({id, {down(x), up(x), down(y), up(y)}});
  ++points_;
  return true;
}

bool PointIndex::finish() {
  if (!ready_) return db_.fail();
  // All points in one node: the root is their leaf.
  if (leaves_.empty()) return writeLeaf(1) && rowids_->flush();
  if (!leaf_.empty()) {
    const std::int64_t node = nextNode_++;
    if (!writeLeaf(node)) return false;
    leaves_.push_back(around(node, leaf_));
    leaf_.clear();
  }
  std::vector<Entry> level = std::move(leaves_);
  int depth = 1;
  const auto adopt = [&](std::int64_t parent, const std::vector<Entry>& children) {
    for (const Entry& c : children) {
      const Cell row[2] = {Cell::integer(c.id), Cell::integer(parent)};
      if (!parents_->add(row)) return false;
    }
    return true;
  };
  // With 51 cells per node, 2602 points make 52 leaves, nodes 2 to 53; one pass puts them under
  // nodes 54 and 55 at depth 1, and the root holds those two at depth 2.
  while (level.size() > capacity_) {
    std::vector<Entry> above;
    std::vector<Entry> cells;
    for (std::size_t i = 0; i < level.size(); i += capacity_) {
      cells.assign(level.begin() + static_cast<std::ptrdiff_t>(i),
                   level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), i + capacity_)));
      const std::int64_t node = nextNode_++;
      if (!writeNode(node, depth, cells) || !adopt(node, cells)) return false;
      above.push_back(around(node, cells));
    }
    level = std::move(above);
    ++depth;
  }
  return writeNode(1, depth, level) && adopt(1, level) && rowids_->flush() && parents_->flush();
}

}  // namespace pelto::gis
