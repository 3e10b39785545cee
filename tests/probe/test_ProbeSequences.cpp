// The prober's sequence numbers: none handed out twice while held or resting.
#include <gtest/gtest.h>

#include <set>

#include "ProbeSequences.h"

namespace {

constexpr std::int64_t kNow = 1'000'000'000;

TEST(ProbeSequences, NumbersAreHandedOutInTurnAndNeverTwiceWhileHeld) {
  TProbeSequences sequences;
  std::set<std::uint16_t> taken;
  for (int i = 0; i < 65536; ++i) {
    const auto sequence = sequences.Take(kNow);
    ASSERT_TRUE(sequence.has_value()) << i;
    EXPECT_TRUE(taken.insert(*sequence).second) << *sequence;
    EXPECT_TRUE(sequences.IsHeld(*sequence));
  }
  EXPECT_FALSE(sequences.Take(kNow).has_value()) << "all 65536 are held";
  sequences.Release(40000, kNow);
  EXPECT_FALSE(sequences.IsHeld(40000));
  EXPECT_EQ(sequences.Take(kNow), std::optional<std::uint16_t>(40000));
}

TEST(ProbeSequences, AReleasedNumberRestsUntilItsTime) {
  TProbeSequences sequences;
  const auto first = sequences.Take(kNow);
  ASSERT_TRUE(first.has_value());
  sequences.Release(*first, kNow + 500);
  // The next ones come from further on, and the released one is skipped while it rests, even
  // once the counter comes round to it again.
  for (int i = 1; i < 65536; ++i) ASSERT_NE(sequences.Take(kNow + 499), first);
  EXPECT_FALSE(sequences.Take(kNow + 499).has_value());
  EXPECT_EQ(sequences.NoneFreeUntil(), kNow + 500);
  EXPECT_EQ(sequences.Take(kNow + 500), first);
}

// Once a round found every number held or resting, the next free one is known; a number
// released meanwhile, to be free earlier, is found all the same.
TEST(ProbeSequences, ANumberReleasedWhileAllRestIsFoundAtItsTime) {
  TProbeSequences sequences;
  for (int i = 0; i < 65536; ++i) ASSERT_TRUE(sequences.Take(kNow).has_value());
  sequences.Release(7, kNow + 900);
  EXPECT_FALSE(sequences.Take(kNow).has_value());
  EXPECT_EQ(sequences.NoneFreeUntil(), kNow + 900);
  sequences.Release(9, kNow + 100);
  EXPECT_FALSE(sequences.Take(kNow + 99).has_value());
  EXPECT_EQ(sequences.Take(kNow + 100), std::optional<std::uint16_t>(9));
  EXPECT_FALSE(sequences.Take(kNow + 899).has_value());
  EXPECT_EQ(sequences.Take(kNow + 900), std::optional<std::uint16_t>(7));
}

}  // namespace
