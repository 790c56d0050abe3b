#pragma once
// The spatial index (the GeoPackage's R-tree extension) of a point layer, written straight into
// the tables of the SQLite R-tree that GDAL created empty with the layer. SQLite's own R-tree
// takes about 10 us to insert a point; this packs the points into full nodes in the order they
// come, which for a survey's samples is the order they were walked, so each node holds a short
// stretch of one line: a small box, as a spatial filter wants it.
//
// The nodes are those SQLite's R-tree module writes (its rtree.c): the node's depth (in the
// root) and cell count as 16-bit big-endian integers, then per cell the 64-bit id and the box
// as four 32-bit floats, big-endian, rounded outwards. Node 1 is the root; every other node has
// a row in the parent table, every point a row in the rowid table.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gis/Sqlite.h"

namespace pelto::gis {

class PointIndex {
public:
  // rtree names the empty R-tree, e.g. "rtree_samples_geom".
  PointIndex(Database& db, std::string rtree);
  // Points in the order of their rows; false when storing a node failed.
  bool add(std::int64_t id, double x, double y);
  // Writes the nodes above the leaves and the root.
  bool finish();
  std::uint64_t points() const { return points_; }

private:
  struct Entry {
    std::int64_t id;           // the row's, or the child node's
    std::array<float, 4> box;  // min x, max x, min y, max y
  };
  bool writeNode(std::int64_t node, int depth, const std::vector<Entry>& cells);
  bool writeLeaf(std::int64_t node);
  static Entry around(std::int64_t id, const std::vector<Entry>& cells);

  Database& db_;
  std::string rtree_;
  bool ready_ = false;
  std::size_t nodeSize_ = 0;
  std::size_t capacity_ = 0;  // cells per node
  StatementHandle putNode_;
  std::unique_ptr<BulkInsert> rowids_;
  std::unique_ptr<BulkInsert> parents_;
  std::vector<Entry> leaf_;
  std::vector<Entry> leaves_;  // one per leaf written, for the level above
  std::int64_t nextNode_ = 2;
  std::uint64_t points_ = 0;
  std::vector<std::uint8_t> blob_;
};

}  // namespace pelto::gis
