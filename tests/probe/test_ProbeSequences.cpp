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
  EXPECT_EQ(sequences.Take(kNow + 500), first);
}

}  // namespace
