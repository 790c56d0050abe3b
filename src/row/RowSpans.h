#pragma once
// The arrays of the row value that a row fills only so far (readings up to its frequencies,
// conductivities, the model), listed once: what moves a row between threads or into a window
// leaves out the spans that hold nothing, a plain export's row being a fifth of the whole.

#include <array>
#include <cstddef>

#include "row/RowSink.h"
#include "row/SampleRow.h"

namespace pelto::rowspans {

// What a row of the run holds at least, from its facts.
struct Bounds {
  std::size_t frequencies = 0;     // readings
  std::size_t conductivities = 0;  // conductivities of a computed row
  static Bounds of(const RunFacts& facts);
};

// The largest a packed row takes.
inline constexpr std::size_t kMostPacked = sizeof(SampleRow);
inline constexpr std::size_t kSpanCount = 11;

// The stretches of a row that go over, for the bytes each span holds: rows of one shape follow
// each other, so the stretches are worked out when the shape changes only.
class Layout {
public:
  using Held = std::array<std::size_t, kSpanCount>;
  // The stretches for a row whose spans hold held bytes.
  void shape(const Held& held);
  const Held& held() const { return held_; }
  template <class F>
  void forEach(F&& f) const {
    for (std::size_t i = 0; i < count_; ++i) f(stretches_[i].from, stretches_[i].length);
  }

private:
  struct Stretch {
    std::size_t from;
    std::size_t length;
  };
  Held held_{};
  std::array<Stretch, kSpanCount + 1> stretches_{};
  std::size_t count_ = 0;
  bool shaped_ = false;
};

// Packs rows at to (room for kMostPacked bytes): the arrays as far as the row holds them, the
// rest of the row as it is.
class Packer {
public:
  // The bytes written.
  std::size_t pack(const SampleRow& row, const Bounds& bounds, std::byte* to);

private:
  Layout layout_;
};

// Unpacks rows into row, which keeps being the target of one stream of packed rows and is
// changed by no one else within its arrays: the spans left out read as zero.
class Unpacker {
public:
  // The bytes read.
  std::size_t unpack(const std::byte* from, const Bounds& bounds, SampleRow& row);

private:
  Layout layout_;
  std::array<std::size_t, kSpanCount> dirty_{};  // bytes of each span that may not be zero in the target
};

// Copies the rows of one run, each into a row that held only copies of the run's rows or was
// default: what no row of the run has filled yet is zero on both sides and is left alone, so
// each copy is the whole row's. The stages fill the conductivities and the model of every row
// when the run has them, the release step a row's readings up to its count.
class RunRowCopy {
public:
  explicit RunRowCopy(const RunFacts& facts = {}) : conductivity_(facts.conductivity), model_(facts.inversion) {}
  void copy(const SampleRow& from, SampleRow& to);

private:
  std::size_t readings_ = 0;  // the most readings a row of the run has had
  bool shaped_ = false;       // layout_ holds the stretches for readings_
  bool conductivity_;
  bool model_;
  Layout layout_;
};

}  // namespace pelto::rowspans
