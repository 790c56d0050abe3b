// Running medians for the geology filter. Per frequency and component the records of the
// current window sit in two sorted lists threaded through their own link fields: the lower
// list (at or below the median, largest first) and the upper list (at or above it, smallest
// first). The balance counter is upper size minus lower size; the lower head is the median.
//
// Comparisons are written exactly as the ordering rules read, never negated: any comparison
// with a NaN is false, and that decides where a NaN reading lands.

#include <algorithm>

#include "decode/EmEngine.h"

namespace pelto {

namespace {

using Pool = std::array<NEMStreamStructure, kRingSize>;
using ValueField = std::array<float, kMaxFrequencies> NEMStreamStructure::*;
using LinkField = std::array<RecordLink, kMaxFrequencies> NEMStreamStructure::*;

// One list pair: frequency i of one component, with its heads and counter.
class ListPair {
public:
  ListPair(Pool& pool, ValueField values, LinkField links, std::size_t i, RecordLink& lower, RecordLink& upper,
           std::int8_t& counter)
      : pool_(pool), values_(values), links_(links), i_(i), lower_(lower), upper_(upper), counter_(counter) {}

  void add(RecordLink n) {
    const double v = value(n);
    if (lower_ == kNoRecord || v <= value(lower_)) {
      grow(-1);
      if (lower_ == kNoRecord || v >= value(lower_)) {
        pushFront(lower_, n);
      } else {
        RecordLink at = lower_;
        while (next(at) != kNoRecord && value(next(at)) > v) at = next(at);
        insertAfter(at, n);
      }
    } else {
      grow(+1);
      if (upper_ == kNoRecord || v <= value(upper_)) {
        pushFront(upper_, n);
      } else {
        RecordLink at = upper_;
        while (next(at) != kNoRecord && value(next(at)) < v) at = next(at);
        insertAfter(at, n);
      }
    }
    rebalance(1);
  }

  void remove(RecordLink n) {
    const double v = value(n);
    // The value only picks the likelier list; the record is found by identity.
    const bool lowerFirst = lower_ != kNoRecord && v <= value(lower_);
    if (n == lower_) {
      lower_ = next(n);
      grow(+1);
    } else if (n == upper_) {
      upper_ = next(n);
      grow(-1);
    } else if (!unlink(lowerFirst, n)) {
      unlink(!lowerFirst, n);
    }
    rebalance(0);
  }

private:
  double value(RecordLink k) const { return static_cast<double>((record(k).*values_)[i_]); }
  RecordLink& next(RecordLink k) const { return (record(k).*links_)[i_]; }
  NEMStreamStructure& record(RecordLink k) const { return pool_[static_cast<std::size_t>(k)]; }

  void grow(int by) { counter_ = static_cast<std::int8_t>(counter_ + by); }

  void pushFront(RecordLink& head, RecordLink n) {
    next(n) = head;
    head = n;
  }

  void insertAfter(RecordLink at, RecordLink n) {
    next(n) = next(at);
    next(at) = n;
  }

  // Takes n out of the lower or upper list when it sits behind that list's head.
  bool unlink(bool lower, RecordLink n) {
    RecordLink at = lower ? lower_ : upper_;
    while (at != kNoRecord && next(at) != n) at = next(at);
    if (at == kNoRecord) return false;
    next(at) = next(n);
    grow(lower ? +1 : -1);
    return true;
  }

  // After an addition the upper list may be one longer than the lower list, after a
  // removal it may not. The head checks only guard against a pair that is already broken.
  void rebalance(int upperSurplus) {
    if (counter_ > upperSurplus && upper_ != kNoRecord) {
      const RecordLink moved = upper_;
      upper_ = next(moved);
      pushFront(lower_, moved);
      grow(-2);
    }
    if (counter_ < -1 && lower_ != kNoRecord) {
      const RecordLink moved = lower_;
      lower_ = next(moved);
      pushFront(upper_, moved);
      grow(+2);
    }
  }

  Pool& pool_;
  ValueField values_;
  LinkField links_;
  std::size_t i_;
  RecordLink& lower_;
  RecordLink& upper_;
  std::int8_t& counter_;
};

ListPair inPhaseLists(EmEngine& e, std::size_t i) {
  return {*e.EMStream,  &NEMStreamStructure::InPhase, &NEMStreamStructure::NextInPhase, i, e.PPMR_med[i], e.PPMR_top[i],
          e.PPMR_num[i]};
}

ListPair quadLists(EmEngine& e, std::size_t i) {
  return {*e.EMStream,  &NEMStreamStructure::Quad, &NEMStreamStructure::NextQuad, i, e.PPMQ_med[i], e.PPMQ_top[i],
          e.PPMQ_num[i]};
}

// Every frequency of the recording is covered, whatever the record's own count: readings
// beyond it are 0 and take part as such.
std::size_t coveredFrequencies(std::int32_t numFrequencies) {
  return static_cast<std::size_t>(std::clamp(numFrequencies, 0, kMaxFrequencies));
}

}  // namespace

void EmEngine::AddToList(RecordLink n) {
  for (std::size_t i = 0; i < coveredFrequencies(num_frequencies); ++i) {
    inPhaseLists(*this, i).add(n);
    quadLists(*this, i).add(n);
  }
}

void EmEngine::RemoveFromList(RecordLink n) {
  NEMStreamStructure& r = (*EMStream)[static_cast<std::size_t>(n)];
  for (std::size_t i = 0; i < coveredFrequencies(num_frequencies); ++i) {
    inPhaseLists(*this, i).remove(n);
    quadLists(*this, i).remove(n);
    r.NextInPhase[i] = kNoRecord;
    r.NextQuad[i] = kNoRecord;
  }
}

}  // namespace pelto
