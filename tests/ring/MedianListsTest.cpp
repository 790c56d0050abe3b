// Running-median lists of the geology filter: placement, removal by identity, rebalancing,
// NaN readings, frequency coverage, and a randomized check against a sorted window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "decode/EmEngine.h"

namespace pelto {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

enum class Component { InPhase, Quad };

struct Lists {
  std::vector<RecordLink> lower;
  std::vector<RecordLink> upper;
  int counter = 0;
};

class MedianListsTest : public ::testing::Test {
protected:
  void SetUp() override {
    engine.clearEngine();
    engine.num_frequencies = 1;
  }

  NEMStreamStructure& record(RecordLink k) { return (*engine.EMStream)[static_cast<std::size_t>(k)]; }

  // Stores v as frequency 0 of both components of slot k and enters the record.
  void add(RecordLink k, float v) {
    record(k).InPhase[0] = v;
    record(k).Quad[0] = v;
    engine.AddToList(k);
  }

  float value(Component c, RecordLink k, std::size_t i) {
    return c == Component::InPhase ? record(k).InPhase[i] : record(k).Quad[i];
  }

  RecordLink next(Component c, RecordLink k, std::size_t i) {
    return c == Component::InPhase ? record(k).NextInPhase[i] : record(k).NextQuad[i];
  }

  std::vector<RecordLink> walk(Component c, RecordLink head, std::size_t i) {
    std::vector<RecordLink> out;
    for (RecordLink k = head; k != kNoRecord && out.size() <= kRingSize; k = next(c, k, i)) out.push_back(k);
    return out;
  }

  Lists lists(Component c, std::size_t i = 0) {
    const bool r = c == Component::InPhase;
    return {walk(c, r ? engine.PPMR_med[i] : engine.PPMQ_med[i], i),
            walk(c, r ? engine.PPMR_top[i] : engine.PPMQ_top[i], i), r ? engine.PPMR_num[i] : engine.PPMQ_num[i]};
  }

  Settings settings;
  EmEngine engine{settings};
};

// Records are slots 0, 1, 2... in the order of `adds`; `removes` names slots, taken out in order.
struct ListCase {
  std::string name;
  std::vector<float> adds;
  std::vector<RecordLink> removes;
  std::vector<RecordLink> lower;
  std::vector<RecordLink> upper;
  int counter;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

const ListCase kListCases[] = {
    {"FirstRecordIsLowerHead", {4}, {}, {0}, {}, -1},
    {"FiveSevenNine", {5, 7, 9}, {}, {0}, {1, 2}, +1},
    {"FiveSevenNineRemoveFive", {5, 7, 9}, {0}, {1}, {2}, 0},
    {"FiveValues", {5, 7, 9, 3, 8}, {}, {0, 3}, {1, 4, 2}, +1},
    {"FiveValuesRemoveSeven", {5, 7, 9, 3, 8}, {1}, {0, 3}, {4, 2}, 0},
    {"FiveValuesRemoveSevenThenFive", {5, 7, 9, 3, 8}, {1, 0}, {4, 3}, {2}, -1},
    // Equal values: a new record goes in front of its equals, then the rebalance moves it.
    {"TwoEqual", {5, 5}, {}, {0}, {1}, 0},
    {"ThreeEqual", {5, 5, 5}, {}, {2, 0}, {1}, -1},
    {"EqualToUpperHeadGoesInFront", {5, 7, 7}, {}, {0}, {2, 1}, +1},
    {"EqualDeepInUpperListGoesInFront", {5, 6, 3, 8, 8}, {}, {0, 2}, {1, 4, 3}, +1},
    {"EqualDeepInLowerListGoesInFront", {5, 6, 3, 3}, {}, {3, 2}, {0, 1}, 0},
    {"ThreeEqualThenSmaller", {5, 5, 5, 3}, {}, {0, 3}, {2, 1}, 0},
    // b equals the lower head's value, so the lower list is searched first in vain.
    {"RemoveFromDeepInUpperList", {5, 5, 5, 3}, {1}, {0, 3}, {2}, -1},
    {"RemoveFromDeepInLowerList", {5, 7, 3, 1, 9}, {3}, {0, 2}, {1, 4}, 0},
    {"RemoveLastRecord", {4}, {0}, {}, {}, 0},
    {"RemoveAllInWindowOrder", {5, 7, 9, 3, 8}, {0, 1, 2, 3, 4}, {}, {}, 0},
    // NaN compares false everywhere: upper side unless the lower list is empty, and right
    // after the upper head there.
    {"NaNFirstIsLowerHead", {kNaN}, {}, {0}, {}, -1},
    {"NaNIntoEmptyUpperList", {5, kNaN}, {}, {0}, {1}, 0},
    {"NaNRightAfterUpperHead", {5, 7, 3, 9, kNaN}, {}, {0, 2}, {1, 4, 3}, +1},
    {"NaNRemovedByIdentity", {5, 7, 3, 9, kNaN}, {4}, {0, 2}, {1, 3}, 0},
    {"SmallerThanNaNLowerHeadGoesUp", {kNaN, 5, 3}, {}, {0}, {2, 1}, +1},
};

class MedianListsCase : public MedianListsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MedianListsCase, ListsAndCounter) {
  const ListCase& c = GetParam();
  for (std::size_t k = 0; k < c.adds.size(); ++k) add(static_cast<RecordLink>(k), c.adds[k]);
  for (RecordLink k : c.removes) engine.RemoveFromList(k);

  for (Component comp : {Component::InPhase, Component::Quad}) {
    SCOPED_TRACE(comp == Component::InPhase ? "in-phase" : "quadrature");
    const Lists l = lists(comp);
    EXPECT_EQ(l.lower, c.lower);
    EXPECT_EQ(l.upper, c.upper);
    EXPECT_EQ(l.counter, c.counter);
  }
  for (RecordLink k : c.removes) {
    EXPECT_EQ(record(k).NextInPhase[0], kNoRecord);
    EXPECT_EQ(record(k).NextQuad[0], kNoRecord);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MedianListsCase, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& param) { return param.param.name; });

TEST_F(MedianListsTest, ComponentsKeepSeparateLists) {
  // In-phase rises while quadrature falls: each pair is ordered by its own readings.
  const float inPhase[] = {1, 2, 3};
  const float quad[] = {30, 20, 10};
  for (RecordLink k = 0; k < 3; ++k) {
    record(k).InPhase[0] = inPhase[k];
    record(k).Quad[0] = quad[k];
    engine.AddToList(k);
  }
  EXPECT_EQ(lists(Component::InPhase).lower, (std::vector<RecordLink>{0}));
  EXPECT_EQ(lists(Component::InPhase).upper, (std::vector<RecordLink>{1, 2}));
  EXPECT_EQ(lists(Component::Quad).lower, (std::vector<RecordLink>{1, 2}));
  EXPECT_EQ(lists(Component::Quad).upper, (std::vector<RecordLink>{0}));
  EXPECT_EQ(lists(Component::Quad).counter, -1);
}

TEST_F(MedianListsTest, EngineFrequencyCountDecidesCoverage) {
  engine.num_frequencies = 4;
  record(0).NumFreq = 4;
  record(0).InPhase = {1, 1, 1, 2};
  engine.AddToList(0);
  // A record with three frequencies enters frequency 3 with its zero reading.
  record(1).NumFreq = 3;
  record(1).InPhase = {1, 1, 1};
  engine.AddToList(1);
  const Lists f3 = lists(Component::InPhase, 3);
  EXPECT_EQ(f3.lower, (std::vector<RecordLink>{1}));
  EXPECT_EQ(f3.upper, (std::vector<RecordLink>{0}));
  EXPECT_EQ(record(engine.PPMR_med[3]).InPhase[3], 0.0F);
  EXPECT_EQ(lists(Component::Quad, 3).lower.size() + lists(Component::Quad, 3).upper.size(), 2U);
  EXPECT_EQ(engine.PPMR_med[4], kNoRecord);
  EXPECT_EQ(engine.PPMQ_top[4], kNoRecord);

  // Removal clears the links of the covered frequencies only.
  record(0).NextInPhase[4] = 7;
  engine.RemoveFromList(0);
  EXPECT_EQ(lists(Component::InPhase, 3).lower, (std::vector<RecordLink>{1}));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(record(0).NextInPhase[i], kNoRecord);
    EXPECT_EQ(record(0).NextQuad[i], kNoRecord);
  }
  EXPECT_EQ(record(0).NextInPhase[4], 7);
}

TEST_F(MedianListsTest, CoverageStopsAtTwentyFiveAndAtZero) {
  engine.num_frequencies = 40;
  engine.AddToList(0);
  for (std::size_t i = 0; i < kMaxFrequencies; ++i) {
    EXPECT_EQ(engine.PPMR_med[i], 0);
    EXPECT_EQ(engine.PPMQ_med[i], 0);
  }
  engine.RemoveFromList(0);
  EXPECT_EQ(engine.PPMR_med[24], kNoRecord);
  EXPECT_EQ(engine.PPMR_num[24], 0);

  engine.num_frequencies = 0;
  engine.AddToList(1);
  EXPECT_EQ(engine.PPMR_med[0], kNoRecord);
  EXPECT_EQ(engine.PPMQ_num[0], 0);
}

// Adds and window-order removals with many ties: after every step each list pair must
// hold exactly the window, sorted, balanced, with the median at the lower head.
class RandomWindow : public MedianListsTest {
protected:
  // Empty when the pair of frequency i is sound for the window `members` (sorted slots).
  std::string pairFault(Component c, std::size_t i, const std::vector<RecordLink>& members, bool afterAdd) {
    const Lists l = lists(c, i);
    std::vector<float> lower, upper, all;
    for (RecordLink k : l.lower) lower.push_back(value(c, k, i));
    for (RecordLink k : l.upper) upper.push_back(value(c, k, i));
    if (!std::is_sorted(lower.begin(), lower.end(), std::greater<>())) return "lower list out of order";
    if (!std::is_sorted(upper.begin(), upper.end())) return "upper list out of order";

    std::vector<RecordLink> held = l.lower;
    held.insert(held.end(), l.upper.begin(), l.upper.end());
    std::sort(held.begin(), held.end());
    if (held != members) return "lists do not hold the window";

    if (l.counter != static_cast<int>(upper.size()) - static_cast<int>(lower.size())) return "counter off";
    if (l.counter < -1 || l.counter > (afterAdd ? 1 : 0)) return "unbalanced";
    if (members.empty()) return "";

    for (RecordLink k : members) all.push_back(value(c, k, i));
    std::sort(all.begin(), all.end());
    // After a removal the head is the lower median; an addition may leave the upper list
    // one longer, and the head then sits just below the middle.
    const std::size_t n = members.size();
    const std::size_t median = afterAdd && l.counter == 1 ? (n - 3) / 2 : (n - 1) / 2;
    if (lower.front() != all[median]) return "lower head is not the median";
    return "";
  }
};

TEST_F(RandomWindow, MatchesSortedValues) {
  constexpr std::size_t kFrequencies = 3;
  engine.num_frequencies = static_cast<std::int32_t>(kFrequencies);
  std::mt19937 rng{20240611U};
  std::uniform_int_distribution<int> reading{-6, 6};
  std::uniform_int_distribution<int> coin{0, 99};
  std::deque<RecordLink> window;
  RecordLink nextSlot = 0;

  for (int step = 0; step < 4000; ++step) {
    // Alternate growing and shrinking stretches so the window runs both full and empty.
    const int addPercent = (step / 250) % 2 == 0 ? 70 : 30;
    const bool adding = window.empty() || (window.size() < 100 && coin(rng) < addPercent);
    if (adding) {
      NEMStreamStructure& r = record(nextSlot);
      for (std::size_t i = 0; i < kFrequencies; ++i) {
        r.InPhase[i] = static_cast<float>(reading(rng)) * 0.5F;
        r.Quad[i] = static_cast<float>(reading(rng));
      }
      engine.AddToList(nextSlot);
      window.push_back(nextSlot);
      nextSlot = static_cast<RecordLink>((nextSlot + 1) % kRingSize);
    } else {
      const RecordLink gone = window.front();
      window.pop_front();
      engine.RemoveFromList(gone);
      for (std::size_t i = 0; i < kFrequencies; ++i) {
        ASSERT_EQ(record(gone).NextInPhase[i], kNoRecord) << "step " << step;
        ASSERT_EQ(record(gone).NextQuad[i], kNoRecord) << "step " << step;
      }
    }

    std::vector<RecordLink> members(window.begin(), window.end());
    std::sort(members.begin(), members.end());
    for (std::size_t i = 0; i < kFrequencies; ++i) {
      ASSERT_EQ(pairFault(Component::InPhase, i, members, adding), "") << "step " << step << " frequency " << i;
      ASSERT_EQ(pairFault(Component::Quad, i, members, adding), "") << "step " << step << " frequency " << i;
    }
  }
}

}  // namespace
}  // namespace pelto
