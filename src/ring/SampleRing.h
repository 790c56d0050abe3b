#pragma once
// Slot arithmetic of the sample ring: kRingSize records, reused in turn, with the engine's
// four cursors (ListRemove <= ListAdd, ListStart <= ListEnd, going round). The windows and
// the release step that use it are the engine's operations (ring/*.cpp).

#include <cstdint>

#include "records/Records.h"

namespace pelto::ring {

// Records on each side of the geology window, at most.
inline constexpr std::int32_t kWindowRecordLimit = 1500;

constexpr std::int32_t nextSlot(std::int32_t slot) { return (slot + 1) % kRingSize; }

// Records from start up to, not including, end, going round.
constexpr std::int32_t slotsBetween(std::int32_t start, std::int32_t end) {
  return end >= start ? end - start : end - start + kRingSize;
}

}  // namespace pelto::ring
