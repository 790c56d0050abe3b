// A row packed and unpacked is the row again, whatever the shape of the rows before it: the
// spans it leaves out read as zero, the rest as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "row/RowSpans.h"

namespace pelto {
namespace {

struct Shape {
  std::uint8_t readings;
  int conductivities;  // < 0: not computed
  bool inverted;
};

// A row of the shape, every array filled as far as the row holds it and zero beyond, as the run
// makes them (the run's bounds hold at least 4 readings and 2 conductivities).
SampleRow rowOf(const Shape& s, std::uint32_t k) {
  SampleRow r;
  r.line = 1;
  r.sampleNumber = k + 1;
  r.mdTime = 1000 * k;
  r.x = 0.5 * k;
  r.raw.count = s.readings;
  const std::size_t readings = std::max<std::size_t>(s.readings, 4);
  for (std::size_t f = 0; f < readings; ++f) {
    const auto v = static_cast<float>(k * 100 + f + 1);
    r.raw.inPhase[f] = v;
    r.raw.quad[f] = -v;
    r.inPhase[f] = 2 * v;
    r.quad[f] = -2 * v;
  }
  if (s.conductivities >= 0) {
    r.conductivityComputed = true;
    r.conductivityCount = s.conductivities;
    for (std::size_t f = 0; f < std::max<std::size_t>(static_cast<std::size_t>(s.conductivities), 2); ++f) {
      r.conductivity[f] = 0.001 * static_cast<double>(k + f + 1);
      r.susceptibility[f] = -0.001 * static_cast<double>(k + f + 1);
    }
  }
  if (s.inverted) {
    r.inverted = true;
    r.layers = kMaxLayers;
    for (std::size_t l = 0; l < kMaxLayers; ++l) {
      r.resistivity[l] = 10.0 * static_cast<double>(k + l + 1);
      r.permeability[l] = 1.0;
    }
    for (std::size_t l = 0; l + 1 < kMaxLayers; ++l) r.thickness[l] = static_cast<double>(l + 1);
    r.fitError = 0.25 * k;
  }
  r.quality.flags = k;
  return r;
}

template <class T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST(RowSpans, RowsOfEveryShapeUnpackAsPacked) {
  const Shape shapes[] = {
      {3, -1, false},
      {kMaxFrequencies, kMaxFrequencies, true},
      {0, -1, false},
      {4, 2, false},
      {kMaxFrequencies, -1, true},
      {1, 3, true},
      {5, 0, false},
      {2, -1, false},
  };
  RunFacts facts;
  facts.frequencyCount = 4;
  facts.tacFrequencies = 2;
  const rowspans::Bounds bounds = rowspans::Bounds::of(facts);
  rowspans::Packer packer;
  rowspans::Unpacker unpacker;
  SampleRow unpacked;
  std::vector<std::byte> packed(rowspans::kMostPacked);
  std::uint32_t k = 0;
  // Each shape after every other: the spans an earlier row filled are cleared.
  for (const Shape& before : shapes) {
    for (const Shape& s : shapes) {
      for (const Shape& shape : {before, s}) {
        const SampleRow row = rowOf(shape, k++);
        const std::size_t bytes = packer.pack(row, bounds, packed.data());
        ASSERT_EQ(unpacker.unpack(packed.data(), bounds, unpacked), bytes);
        SCOPED_TRACE(testing::Message() << "row " << k << " of " << int{shape.readings} << " readings");
        EXPECT_EQ(unpacked.sampleNumber, row.sampleNumber);
        EXPECT_EQ(unpacked.x, row.x);
        EXPECT_EQ(unpacked.raw.count, row.raw.count);
        EXPECT_TRUE(sameBytes(unpacked.raw.inPhase, row.raw.inPhase));
        EXPECT_TRUE(sameBytes(unpacked.raw.quad, row.raw.quad));
        EXPECT_TRUE(sameBytes(unpacked.inPhase, row.inPhase));
        EXPECT_TRUE(sameBytes(unpacked.quad, row.quad));
        EXPECT_EQ(unpacked.conductivityComputed, row.conductivityComputed);
        EXPECT_EQ(unpacked.conductivityCount, row.conductivityCount);
        EXPECT_TRUE(sameBytes(unpacked.conductivity, row.conductivity));
        EXPECT_TRUE(sameBytes(unpacked.susceptibility, row.susceptibility));
        EXPECT_EQ(unpacked.inverted, row.inverted);
        EXPECT_TRUE(sameBytes(unpacked.resistivity, row.resistivity));
        EXPECT_TRUE(sameBytes(unpacked.thickness, row.thickness));
        EXPECT_TRUE(sameBytes(unpacked.permeability, row.permeability));
        EXPECT_EQ(unpacked.fitError, row.fitError);
        EXPECT_EQ(unpacked.quality.flags, row.quality.flags);
      }
    }
  }
}

}  // namespace
}  // namespace pelto
