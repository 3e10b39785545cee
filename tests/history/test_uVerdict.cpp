// The verdict judge, as a table of ping sequences and the changes they decide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uVerdict.h"

namespace {

// Ping i happens at this time: uneven steps, so a wrong ping's time shows.
THistoryTime PingTime(std::size_t AIndex) { return 1000 + static_cast<THistoryTime>(AIndex * AIndex) * 10 + AIndex; }

// Both positions count pings from 0 and skip any '|' in the string: in ".x|xxx" the last 'x' is
// ping 4, though it is the sixth character.
struct TExpectedChange {
  std::size_t DecidedBy;  // the ping whose result decided it
  TVerdict Old;
  TVerdict New;
  // The first ping of the run that reached the threshold, so never later than DecidedBy. In
  // "..xxx." with a down threshold of 3, ping 4 decides and ping 2 dates the change, at 1042.
  std::size_t DatedBy;  // the ping whose time it carries
};

struct TCase {
  const char* Name;
  std::int32_t DownAfter;
  std::int32_t UpAfter;
  // '.' an answer, 'x' a lost ping, '|' the thresholds become NewDownAfter/NewUpAfter.
  std::string Pings;
  // Read only when Pings holds a '|'; the rows without one put 0 in both.
  std::int32_t NewDownAfter;
  std::int32_t NewUpAfter;
  std::vector<TExpectedChange> Changes;
};

using enum TVerdict;

const TCase Cases[] = {
    {"defaults: up at once, down from the first of three lost", 3, 1, "..xxx.", 0, 0,
     {{0, Unknown, Up, 0}, {4, Up, Down, 2}, {5, Down, Up, 5}}},
    {"two lost are not an outage", 3, 1, ".xx.xx.", 0, 0, {{0, Unknown, Up, 0}}},
    {"lost from the start: unknown until the third", 3, 1, "xxxx.", 0, 0,
     {{2, Unknown, Down, 0}, {4, Down, Up, 4}}},
    {"unknown stays unknown while no run is long enough", 3, 3, "xx..xx..", 0, 0, {}},
    {"one and one: every change of result is a change of verdict", 1, 1, "x.x..x", 0, 0,
     {{0, Unknown, Down, 0}, {1, Down, Up, 1}, {2, Up, Down, 2}, {3, Down, Up, 3}, {5, Up, Down, 5}}},
    {"up after three answers, dated by the first of them", 3, 3, "xxx..x...", 0, 0,
     {{2, Unknown, Down, 0}, {8, Down, Up, 6}}},
    {"a lower down threshold counts the run under way", 3, 1, ".xx|x", 2, 1,
     {{0, Unknown, Up, 0}, {3, Up, Down, 1}}},
    {"a lower threshold waits for the next ping", 3, 1, ".xx|", 1, 1, {{0, Unknown, Up, 0}}},
    {"a run broken after the change decides nothing", 3, 1, ".xx|.", 2, 1, {{0, Unknown, Up, 0}}},
    {"a higher down threshold needs the longer run", 2, 1, ".x|xxx", 4, 1, {{0, Unknown, Up, 0}, {4, Up, Down, 1}}},
    {"a higher threshold leaves a decided verdict alone", 2, 1, "xx|xxx.", 5, 2,
     {{1, Unknown, Down, 0}}},
    {"a long outage then one answer", 3, 1, std::string(500, 'x') + ".", 0, 0,
     {{2, Unknown, Down, 0}, {500, Down, Up, 500}}},
};

class VerdictTable : public testing::TestWithParam<TCase> {};

TEST_P(VerdictTable, DecidesTheChangesAtTheFirstPingOfTheDecidingRun) {
  const TCase& c = GetParam();
  TVerdictJudge judge(c.DownAfter, c.UpAfter);
  EXPECT_EQ(judge.Current(), Unknown);
  EXPECT_EQ(judge.Since(), 0);
  std::vector<TExpectedChange> got;
  // What the judge must report between changes. These two move only when Add returns a change, so
  // a verdict or time that shifted silently fails at that very ping.
  TVerdict expectedNow = Unknown;
  THistoryTime expectedSince = 0;
  std::size_t ping = 0;
  for (const char step : c.Pings) {
    if (step == '|') {
      // Skips the increment below, so a threshold change takes up no ping number and the run
      // before it continues in the numbering after it.
      judge.SetThresholds(c.NewDownAfter, c.NewUpAfter);
      continue;
    }
    const std::optional<TVerdictChange> change = judge.Add(step == '.', PingTime(ping));
    if (change) {
      // The last field is a placeholder until the search below has found the ping.
      got.push_back({ping, change->Old, change->New, 0});
      // Which ping's time it carries.
      std::size_t dated = 0;
      while (dated <= ping && PingTime(dated) != change->At) ++dated;
      // Ping times strictly increase, so at most one matches. With no match the search stops at
      // ping + 1, which no row expects, and the comparison below fails.
      got.back().DatedBy = dated;
      expectedNow = change->New;
      expectedSince = change->At;
    }
    EXPECT_EQ(judge.Current(), expectedNow) << "after ping " << ping;
    EXPECT_EQ(judge.Since(), expectedSince) << "after ping " << ping;
    ++ping;
  }
  // Must stop the test here: the loop indexes c.Changes by the size of got and would run past its
  // end if more changes came than expected.
  ASSERT_EQ(got.size(), c.Changes.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].DecidedBy, c.Changes[i].DecidedBy);
    EXPECT_EQ(got[i].Old, c.Changes[i].Old);
    EXPECT_EQ(got[i].New, c.Changes[i].New);
    EXPECT_EQ(got[i].DatedBy, c.Changes[i].DatedBy);
  }
}

// gtest allows only letters, digits and underscores in these names, so the index is used; the
// readable Name has spaces.
INSTANTIATE_TEST_SUITE_P(Sequences, VerdictTable, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& AInfo) { return "case" + std::to_string(AInfo.index); });

TEST(VerdictJudge, ThresholdsBelowOneCountAsOne) {
  TVerdictJudge judge(0, -5);
  EXPECT_TRUE(judge.Add(false, 10).has_value());
  EXPECT_EQ(judge.Current(), TVerdict::Down);
  // The judge is now down, so only the up threshold matters: 0 acts as 1 and a single answer is
  // enough.
  judge.SetThresholds(3, 0);
  EXPECT_TRUE(judge.Add(true, 20).has_value());
  EXPECT_EQ(judge.Current(), TVerdict::Up);
}

}  // namespace
