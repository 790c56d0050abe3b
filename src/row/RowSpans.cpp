#include "row/RowSpans.h"

#include <algorithm>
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
// What sizes a span lies before it, so a row being unpacked knows it before the span comes.
static_assert(offsetof(SampleRow, raw) + offsetof(SampleReadings, count) < kRaw + offsetof(SampleReadings, inPhase));
static_assert(offsetof(SampleRow, conductivityComputed) < offsetof(SampleRow, conductivity) &&
              offsetof(SampleRow, conductivityCount) < offsetof(SampleRow, conductivity));
static_assert(offsetof(SampleRow, inverted) < offsetof(SampleRow, resistivity));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
static_assert(std::is_trivially_copyable_v<SampleRow>);

// The bytes of a span a row holds: its readings as far as it or the run has frequencies, the
// conductivities of a computed row, the model of an inverted one.
std::size_t heldBytes(const Span& p, const SampleRow& r, const Bounds& b) {
  switch (p.kind) {
    case Kind::Readings:
      return std::min<std::size_t>(std::max<std::size_t>(r.raw.count, b.frequencies), kMaxFrequencies) * sizeof(float);
    case Kind::Conductivity: {
      if (!r.conductivityComputed) return 0;
      const auto computed = static_cast<std::size_t>(std::clamp(r.conductivityCount, 0, kMaxFrequencies));
      return std::max(computed, b.conductivities) * sizeof(double);
    }
    case Kind::Model:
      return r.inverted ? p.size : 0;
  }
  return p.size;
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
  Layout::Held held;
  for (std::size_t i = 0; i < kSpans.size(); ++i) held[i] = heldBytes(kSpans[i], row, bounds);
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
  auto* to = reinterpret_cast<std::byte*>(&row);
  const std::byte* const start = from;
  // What sizes each span lies before it in the packed row too: the row is unpacked span by
  // span.
  Layout::Held held;
  std::size_t at = 0;      // in the row, up to which it is unpacked
  std::size_t packed = 0;  // in the packed bytes
  for (std::size_t i = 0; i < kSpans.size(); ++i) {
    const Span& p = kSpans[i];
    std::memcpy(to + at, from + packed, p.offset - at);
    packed += p.offset - at;
    held[i] = heldBytes(p, row, bounds);
    std::memcpy(to + p.offset, from + packed, held[i]);
    packed += held[i];
    at = p.offset + p.size;
    // Past the span's bytes only what an earlier row left is cleared.
    if (dirty_[i] > held[i]) std::memset(to + p.offset + held[i], 0, dirty_[i] - held[i]);
    dirty_[i] = held[i];
  }
  std::memcpy(to + at, from + packed, sizeof(SampleRow) - at);
  packed += sizeof(SampleRow) - at;
  from += packed;
  return static_cast<std::size_t>(from - start);
}

void RunRowCopy::copy(const SampleRow& from, SampleRow& to) {
  readings_ = std::max<std::size_t>(readings_, std::min<std::size_t>(from.raw.count, kMaxFrequencies));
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
