#include "row/RowSpans.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace pelto::rowspans {

namespace {

enum class Kind { Readings, Conductivity, Model };

struct Span {
  std::size_t offset;
  std::size_t size;
  Kind kind;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
constexpr std::size_t kRaw = offsetof(SampleRow, raw);
// In the order they lie in the row.
constexpr std::array<Span, kSpanCount> kSpans{{
    {kRaw + offsetof(SampleReadings, inPhase), sizeof(SampleReadings::inPhase), Kind::Readings},
    {kRaw + offsetof(SampleReadings, quad), sizeof(SampleReadings::quad), Kind::Readings},
    {offsetof(SampleRow, inPhase), sizeof(SampleRow::inPhase), Kind::Readings},
    {offsetof(SampleRow, quad), sizeof(SampleRow::quad), Kind::Readings},
    {offsetof(SampleRow, conductivity), sizeof(SampleRow::conductivity), Kind::Conductivity},
    {offsetof(SampleRow, susceptibility), sizeof(SampleRow::susceptibility), Kind::Conductivity},
    {offsetof(SampleRow, resistivity), sizeof(SampleRow::resistivity), Kind::Model},
    {offsetof(SampleRow, thickness), sizeof(SampleRow::thickness), Kind::Model},
    {offsetof(SampleRow, permeability), sizeof(SampleRow::permeability), Kind::Model},
    {offsetof(SampleRow, resistivitySdLog10), sizeof(SampleRow::resistivitySdLog10), Kind::Model},
    {offsetof(SampleRow, thicknessSdLog10), sizeof(SampleRow::thicknessSdLog10), Kind::Model},
}};
// What sizes a kind of span lies before its spans and after those of the kind before, so a
// row being unpacked finds it in the packed bytes before it needs it.
constexpr std::size_t kReadingsAt = kRaw + offsetof(SampleReadings, count);
constexpr std::size_t kComputedAt = offsetof(SampleRow, conductivityComputed);
constexpr std::size_t kConductivitiesAt = offsetof(SampleRow, conductivityCount);
constexpr std::size_t kInvertedAt = offsetof(SampleRow, inverted);
static_assert(kReadingsAt < kSpans[0].offset);
static_assert(kComputedAt > kSpans[3].offset + kSpans[3].size && kComputedAt < kSpans[4].offset);
static_assert(kConductivitiesAt > kSpans[3].offset + kSpans[3].size && kConductivitiesAt < kSpans[4].offset);
static_assert(kInvertedAt > kSpans[5].offset + kSpans[5].size && kInvertedAt < kSpans[6].offset);
static_assert(kSpans[3].kind == Kind::Readings && kSpans[4].kind == Kind::Conductivity &&
              kSpans[5].kind == Kind::Conductivity && kSpans[6].kind == Kind::Model);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
static_assert(std::is_trivially_copyable_v<SampleRow>);

// What of a row sizes its spans.
struct Sizes {
  std::uint8_t readings = 0;  // raw.count
  bool computed = false;      // conductivityComputed
  std::int32_t conductivities = 0;
  bool inverted = false;
};

// The bytes of a span a row holds: its readings as far as it or the run has frequencies, the
// conductivities of a computed row, the model of an inverted one.
std::size_t heldBytes(const Span& p, const Sizes& r, const Bounds& b) {
  switch (p.kind) {
    case Kind::Readings:
      return std::min<std::size_t>(std::max<std::size_t>(r.readings, b.frequencies), kMaxFrequencies) * sizeof(float);
    case Kind::Conductivity: {
      if (!r.computed) return 0;
      const auto computed = static_cast<std::size_t>(std::clamp(r.conductivities, 0, kMaxFrequencies));
      return std::max(computed, b.conductivities) * sizeof(double);
    }
    case Kind::Model:
      return r.inverted ? p.size : 0;
  }
  return p.size;
}

// A field of the row at offset, from a packed row that left out `left` bytes before it.
template <class T>
T packedField(const std::byte* from, std::size_t offset, std::size_t left) {
  T value;
  std::memcpy(&value, from + offset - left, sizeof(T));
  return value;
}

}  // namespace

Bounds Bounds::of(const RunFacts& facts) {
  return {static_cast<std::size_t>(std::clamp(facts.frequencyCount, 0, kMaxFrequencies)),
          static_cast<std::size_t>(std::clamp(facts.tacFrequencies, 0, kMaxFrequencies))};
}

void Layout::shape(const Held& held) {
  bool same = shaped_;
  for (std::size_t i = 0; i < held.size(); ++i) same = same && held[i] == held_[i];
  if (same) return;
  shaped_ = true;
  held_ = held;
  count_ = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < kSpans.size(); ++i) {
    const Span& p = kSpans[i];
    if (held[i] == p.size) continue;  // whole: the stretch goes on through it
    stretches_[count_++] = {start, p.offset + held[i] - start};
    start = p.offset + p.size;
  }
  stretches_[count_++] = {start, sizeof(SampleRow) - start};
}

std::size_t Packer::pack(const SampleRow& row, const Bounds& bounds, std::byte* to) {
  const Sizes sizes{row.raw.count, row.conductivityComputed, row.conductivityCount, row.inverted};
  Layout::Held held;
  for (std::size_t i = 0; i < kSpans.size(); ++i) held[i] = heldBytes(kSpans[i], sizes, bounds);
  layout_.shape(held);
  const auto* from = reinterpret_cast<const std::byte*>(&row);
  std::byte* const start = to;
  layout_.forEach([&](std::size_t at, std::size_t length) {
    std::memcpy(to, from + at, length);
    to += length;
  });
  return static_cast<std::size_t>(to - start);
}

std::size_t Unpacker::unpack(const std::byte* from, const Bounds& bounds, SampleRow& row) {
  // What sizes each kind of span lies before its spans, in the packed row too, so the sizes
  // are read from the packed bytes first; then the row goes over stretch by stretch.
  Layout::Held held;
  Sizes sizes;
  std::size_t left = 0;  // bytes left out before the span
  for (std::size_t i = 0; i < kSpans.size(); ++i) {
    const Span& p = kSpans[i];
    if (i == 0) sizes.readings = packedField<std::uint8_t>(from, kReadingsAt, left);
    if (p.kind == Kind::Conductivity && kSpans[i - 1].kind != Kind::Conductivity) {
      sizes.computed = packedField<bool>(from, kComputedAt, left);
      sizes.conductivities = packedField<std::int32_t>(from, kConductivitiesAt, left);
    }
    if (p.kind == Kind::Model && kSpans[i - 1].kind != Kind::Model)
      sizes.inverted = packedField<bool>(from, kInvertedAt, left);
    held[i] = heldBytes(p, sizes, bounds);
    left += p.size - held[i];
  }
  layout_.shape(held);
  auto* to = reinterpret_cast<std::byte*>(&row);
  std::size_t packed = 0;
  layout_.forEach([&](std::size_t at, std::size_t length) {
    std::memcpy(to + at, from + packed, length);
    packed += length;
  });
  // Past each span's bytes only what an earlier row left is cleared.
  for (std::size_t i = 0; i < kSpans.size(); ++i) {
    if (dirty_[i] > held[i]) std::memset(to + kSpans[i].offset + held[i], 0, dirty_[i] - held[i]);
    dirty_[i] = held[i];
  }
  return packed;
}

void RunRowCopy::copy(const SampleRow& from, SampleRow& to) {
  const std::size_t readings = std::min<std::size_t>(from.raw.count, kMaxFrequencies);
  // The stretches change only when a row holds more readings than any before it.
  if (readings <= readings_ && shaped_) {
    const auto* src = reinterpret_cast<const std::byte*>(&from);
    auto* dst = reinterpret_cast<std::byte*>(&to);
    layout_.forEach([&](std::size_t at, std::size_t length) { std::memcpy(dst + at, src + at, length); });
    return;
  }
  readings_ = std::max(readings_, readings);
  shaped_ = true;
  Layout::Held held;
  for (std::size_t i = 0; i < kSpans.size(); ++i) {
    const Span& p = kSpans[i];
    held[i] = p.kind == Kind::Readings       ? readings_ * sizeof(float)
              : p.kind == Kind::Conductivity ? (conductivity_ ? p.size : 0)
                                             : (model_ ? p.size : 0);
  }
  layout_.shape(held);
  const auto* src = reinterpret_cast<const std::byte*>(&from);
  auto* dst = reinterpret_cast<std::byte*>(&to);
  layout_.forEach([&](std::size_t at, std::size_t length) { std::memcpy(dst + at, src + at, length); });
}

}  // namespace pelto::rowspans
