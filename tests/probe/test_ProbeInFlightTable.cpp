// The prober's table of requests out: every request found by its number until erased, whatever
// the order of inserts and erases, the dense array kept in step with the index.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "ProbeInFlightTable.h"

namespace {

using TTable = TProbeInFlightTable<std::uint64_t>;

// Checks that ATable holds exactly AExpected, both by look-up and by walking the dense array.
void ExpectHolds(TTable& ATable, const std::map<std::uint16_t, std::uint64_t>& AExpected) {
  ASSERT_EQ(ATable.Size(), AExpected.size());
  EXPECT_EQ(ATable.Empty(), AExpected.empty());
  std::map<std::uint16_t, std::uint64_t> walked;
  for (std::size_t i = 0; i < ATable.Size(); ++i)
    EXPECT_TRUE(walked.emplace(ATable.At(i).Sequence, ATable.At(i).Value).second) << "twice: " << ATable.At(i).Sequence;
  EXPECT_EQ(walked, AExpected);
  for (const auto& [sequence, value] : AExpected) {
    const std::uint64_t* found = ATable.Find(sequence);
    ASSERT_NE(found, nullptr) << sequence;
    EXPECT_EQ(*found, value) << sequence;
  }
}

TEST(ProbeInFlightTable, AnEmptyTableFindsNothingAndErasesNothing) {
  TTable table;
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(65535), nullptr);
  table.Erase(7);
  ExpectHolds(table, {});
}

TEST(ProbeInFlightTable, ErasingFirstMiddleLastOrAbsentKeepsTheRest) {
  struct TCase {
    const char* Name;
    std::uint16_t Erased;
  };
  const TCase cases[] = {{"first inserted", 10}, {"middle", 20}, {"last inserted", 65535}, {"absent", 11},
                         {"number 0", 0}};
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    TTable table;
    std::map<std::uint16_t, std::uint64_t> expected;
    for (const std::uint16_t sequence : {10, 20, 0, 30, 65535}) {
      table.Insert(sequence, sequence * 3u + 1);
      expected[sequence] = sequence * 3u + 1;
    }
    table.Erase(item.Erased);
    expected.erase(item.Erased);
    ExpectHolds(table, expected);
    EXPECT_EQ(table.Find(item.Erased), nullptr);
    // The number can be taken again after its erase, and is found with its new value.
    table.Insert(item.Erased, 999);
    expected[item.Erased] = 999;
    ExpectHolds(table, expected);
  }
}

TEST(ProbeInFlightTable, ManyInsertsAndErasesInAnyOrderMatchAMap) {
  TTable table;
  std::map<std::uint16_t, std::uint64_t> expected;
  std::mt19937 random(12345);
  for (int step = 0; step < 20000; ++step) {
    const auto sequence = std::uint16_t(random() % 512);
    if (expected.contains(sequence)) {
      table.Erase(sequence);
      expected.erase(sequence);
    } else {
      table.Insert(sequence, std::uint64_t(step));
      expected[sequence] = std::uint64_t(step);
    }
    if (step % 1000 == 0) ExpectHolds(table, expected);
  }
  ExpectHolds(table, expected);
}

TEST(ProbeInFlightTable, AValueFoundCanBeChangedInPlace) {
  TTable table;
  table.Insert(5, 1);
  *table.Find(5) = 2;
  EXPECT_EQ(*table.Find(5), 2u);
}

}  // namespace
