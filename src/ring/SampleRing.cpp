// The sample ring and the three window tests that decide when a record enters the median
// lists, is written, and leaves the lists.

#include "ring/SampleRing.h"

#include "decode/EmEngine.h"

namespace pelto {

using ring::kWindowRecordLimit;
using ring::nextSlot;

std::int32_t EmEngine::ListSize(std::int32_t start, std::int32_t end) const { return ring::slotsBetween(start, end); }

std::int32_t EmEngine::ListTimeSeparation(std::int32_t t1, std::int32_t t2) const {
  if (t1 < 0) t1 = kRingSize - 1;
  if (t2 < 0) t2 = kRingSize - 1;
  const std::array<NEMStreamStructure, kRingSize>& ring = *EMStream;
  // Signed difference with 32-bit wrap-around: a later t1 gives a positive number of ticks.
  return static_cast<std::int32_t>(ring[static_cast<std::size_t>(t1)].mdTime -
                                   ring[static_cast<std::size_t>(t2)].mdTime);
}

bool EmEngine::TestProcessList() const {
  if (!FilterGeology || FilterGeologyRollup) return true;
  const std::int32_t span = ListTimeSeparation(ListEnd - 1, ListStart);
  if (span >= GeologyFilterSize) return true;
  if (span > 0) return false;
  return ListSize(ListStart, ListEnd) > kWindowRecordLimit;
}

bool EmEngine::TestAddList() const {
  const std::int32_t size = ListAddSize();
  if (size <= 0) return true;
  const std::int32_t separation = ListTimeSeparation(ListAdd - 1, ListStart);
  if (separation < 0) return false;
  return separation < GeologyFilterSize && size < kWindowRecordLimit;
}

bool EmEngine::TestRemoveList() const {
  if (ListRemoveSize() >= kWindowRecordLimit) return true;
  const std::int32_t separation = ListTimeSeparation(ListStart - 1, ListRemove);
  if (separation >= GeologyFilterSize) return true;
  return separation < 0;
}

void EmEngine::OutputEMPackets(RowReceiver* rows) {
  if (ListEnd == ListStart) return;
  do {
    if (!TestProcessList()) return;
    while (ListAdd != ListEnd && TestAddList()) {
      AddToList(static_cast<RecordLink>(ListAdd));
      ListAdd = nextSlot(ListAdd);
    }
    releaseRow((*EMStream)[static_cast<std::size_t>(ListStart)], rows);
    ListStart = nextSlot(ListStart);
    while (ListRemove != ListStart && TestRemoveList()) {
      RemoveFromList(static_cast<RecordLink>(ListRemove));
      ListRemove = nextSlot(ListRemove);
    }
  } while (ListEnd != ListStart);
}

void EmEngine::makeRoomForSample(RowReceiver* rows) {
  // Committing at ListEnd must leave at least one free slot, or a full ring would look empty.
  while (nextSlot(ListEnd) == ListRemove) {
    if (ListRemove == ListStart) {
      // The oldest record is still unwritten: write it now, its future window cut short.
      if (ListAdd == ListStart) {
        AddToList(static_cast<RecordLink>(ListAdd));
        ListAdd = nextSlot(ListAdd);
      }
      const bool heldForFix = GPSSynced == ListStart;
      releaseRow((*EMStream)[static_cast<std::size_t>(ListStart)], rows);
      ListStart = nextSlot(ListStart);
      // A stretch waiting for the next fix now starts at the next record.
      if (heldForFix) GPSSynced = ListStart == ListEnd ? -1 : ListStart;
    }
    RemoveFromList(static_cast<RecordLink>(ListRemove));
    ListRemove = nextSlot(ListRemove);
  }
}

}  // namespace pelto
