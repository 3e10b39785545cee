// The alert judge fed as the monitor feeds it: each ping goes to the history's verdict judge
// first and its change, if any, to the alert judge, then the result itself. A table of ping
// scripts and the changes they decide, on a simulated clock.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "uAlertJudge.h"
#include "uVerdict.h"

void PrintTo(TAlertState AState, std::ostream* AOut) { *AOut << AlertStateName(AState).toStdString(); }

namespace {

constexpr THistoryTime Start = 1'779'999'960'000;
constexpr std::int64_t FastMicros = 1'000;
constexpr std::int64_t SlowMicros = 500'000;

// Runs a script of space-separated steps, one second apart:
//   "."  an answer in 1 ms        "s"  an answer in 500 ms       "=" an answer in exactly
//   SlowAboveMs                   "x"  a lost ping               "wN" N seconds without a ping
// and writes each change as "old>new", then "!" when notified, "*" when the judge records it
// (with "(old)" when the record starts from another state), "@i" the ping its Since is, and
// "~Ns" its outage.
class TScript {
 public:
  explicit TScript(const TAlertThresholds& AThresholds)
      : fThresholds(AThresholds), fVerdict(AThresholds.DownAfter, AThresholds.UpAfter), fJudge(AThresholds) {}

  std::vector<std::string> Run(const std::string& ASteps) {
    std::istringstream steps(ASteps);
    std::string step;
    while (steps >> step) {
      if (step[0] == 'w') {
        fNow += std::stoll(step.substr(1)) * 1000;
        Note(fJudge.Tick(fNow));
        continue;
      }
      Ping(step[0]);
      fNow += 1000;
    }
    return fWritten;
  }

  TAlertState State() const { return fJudge.State(); }

 private:
  TAlertThresholds fThresholds;
  TVerdictJudge fVerdict;
  TAlertJudge fJudge;
  THistoryTime fNow = Start;
  std::vector<THistoryTime> fPingTimes;
  std::vector<std::string> fWritten;

  void Ping(char AKind) {
    fPingTimes.push_back(fNow);
    const bool answered = AKind != 'x';
    const std::int64_t micros = AKind == 's'   ? SlowMicros
                                : AKind == '=' ? static_cast<std::int64_t>(fThresholds.SlowAboveMs) * 1000
                                               : FastMicros;
    const THistoryTime downSince = fVerdict.Current() == TVerdict::Down ? fVerdict.Since() : 0;
    if (const auto change = fVerdict.Add(answered, fNow)) {
      const THistoryTime outage = change->Old == TVerdict::Down ? change->At - downSince : 0;
      Note(fJudge.OnVerdict(change->New, change->At, outage, fNow));
    }
    Note(fJudge.OnResult(answered, micros, fNow));
  }

  void Note(const std::vector<TJudgedChange>& AChanges) {
    for (const TJudgedChange& change : AChanges) {
      std::string text = AlertStateName(change.Old).toStdString() + ">" + AlertStateName(change.New).toStdString();
      if (change.Notify) text += "!";
      if (change.Record) text += "*";
      if (change.Record && change.RecordOld != change.Old)
        text += "(" + AlertStateName(change.RecordOld).toStdString() + ")";
      text += "@" + PingIndexOf(change.Since);
      if (change.OutageMs > 0) text += "~" + std::to_string(change.OutageMs / 1000) + "s";
      fWritten.push_back(text);
    }
  }

  std::string PingIndexOf(THistoryTime AAt) const {
    for (std::size_t i = 0; i < fPingTimes.size(); ++i)
      if (fPingTimes[i] == AAt) return std::to_string(i);
    return "?";
  }
};

struct TCase {
  const char* Name;
  TAlertThresholds Thresholds;  // DownAfter, UpAfter, FlapChanges, SlowAboveMs
  std::string Steps;
  std::vector<std::string> Changes;
  TAlertState Final;
};

using enum TAlertState;

const TCase Cases[] = {
    // The verdict's own changes pass through, recorded by the history and not here.
    {"up quietly at the start, then down and up with the outage", {3, 1, 5, 0}, ". x x x x .",
     {"unknown>up@0", "up>down!@1", "down>up!@5~4s"}, Up},
    {"down from the start is told", {3, 1, 5, 0}, "x x x", {"unknown>down!@0"}, Down},

    // Flapping: more than FlapChanges changes in ten minutes.
    {"exactly FlapChanges changes is not flapping", {1, 1, 3, 0}, ". x . x",
     {"unknown>up@0", "up>down!@1", "down>up!@2~1s", "up>down!@3"}, Down},
    {"one change more is flapping, told once", {1, 1, 3, 0}, ". x . x .",
     {"unknown>up@0", "up>down!@1", "down>up!@2~1s", "up>down!@3", "down>up@4~1s", "up>flapping!*@4"}, Flapping},
    {"changes while flapping are recorded by the history but not told", {1, 1, 3, 0}, ". x . x . x . x",
     {"unknown>up@0", "up>down!@1", "down>up!@2~1s", "up>down!@3", "down>up@4~1s", "up>flapping!*@4",
      "up>down@5", "down>up@6~1s", "up>down@7"},
     Flapping},
    {"stable for ten minutes leaves flapping, told", {1, 1, 3, 0}, ". x . x . w599 w1",
     {"unknown>up@0", "up>down!@1", "down>up!@2~1s", "up>down!@3", "down>up@4~1s", "up>flapping!*@4",
      "flapping>up!*@4"},
     Up},
    {"nine minutes 59 of calm is not enough", {1, 1, 3, 0}, ". x . x . w598", 
     {"unknown>up@0", "up>down!@1", "down>up!@2~1s", "up>down!@3", "down>up@4~1s", "up>flapping!*@4"}, Flapping},
    {"a change while flapping restarts the ten minutes", {1, 1, 3, 0}, ". x . x . w300 x w300 . w598",
     {"unknown>up@0", "up>down!@1", "down>up!@2~1s", "up>down!@3", "down>up@4~1s", "up>flapping!*@4",
      "up>down@5", "down>up@6~301s"},
     Flapping},
    {"the window slides: four changes over twelve minutes are not flapping", {1, 1, 3, 0},
     ". x w239 . w239 x w239 . w239 x",
     {"unknown>up@0", "up>down!@1", "down>up!@2~240s", "up>down!@3", "down>up!@4~240s", "up>down!@5"}, Down},
    {"four changes in nine minutes are", {1, 1, 3, 0}, ". x w179 . w179 x w179 .",
     {"unknown>up@0", "up>down!@1", "down>up!@2~180s", "up>down!@3", "down>up@4~180s", "up>flapping!*@4"},
     Flapping},
    {"FlapChanges 0 never flaps", {1, 1, 0, 0}, ". x . x . x . x",
     {"unknown>up@0", "up>down!@1", "down>up!@2~1s", "up>down!@3", "down>up!@4~1s", "up>down!@5", "down>up!@6~1s",
      "up>down!@7"},
     Down},

    // Slow: DownAfter answers above SlowAboveMs in a row, up again after UpAfter below.
    {"DownAfter slow answers make it slow, dated by the first", {3, 2, 5, 100}, ". s s s",
     {"unknown>up@0", "up>slow!*@1"}, Slow},
    {"UpAfter answers in time make it up again", {3, 2, 5, 100}, ". s s s . .",
     {"unknown>up@0", "up>slow!*@1", "slow>up!*@4"}, Up},
    {"one answer in time is not enough with UpAfter 2", {3, 2, 5, 100}, ". s s s . s", {"unknown>up@0", "up>slow!*@1"},
     Slow},
    {"a lost ping neither counts nor breaks the run", {3, 2, 5, 100}, ". s x s x s", {"unknown>up@0", "up>slow!*@1"},
     Slow},
    {"an answer in time breaks the run", {3, 2, 5, 100}, ". s s . s s", {"unknown>up@0"}, Up},
    {"exactly the threshold is not above it", {3, 2, 5, 100}, ". = = = =", {"unknown>up@0"}, Up},
    {"SlowAboveMs 0 is never slow", {3, 2, 5, 0}, ". s s s s s", {"unknown>up@0"}, Up},
    {"slow then lost is down, not slow, and recorded by the history", {3, 2, 5, 100}, ". s s s x x x",
     {"unknown>up@0", "up>slow!*@1", "slow>down!@4"}, Down},
    {"after an outage the answers are judged afresh", {3, 2, 5, 100}, ". s s s x x x s s s s",
     {"unknown>up@0", "up>slow!*@1", "slow>down!@4", "down>up!@7~3s", "up>slow!*@7"}, Slow},
    {"slow known before the verdict turns up: down to slow, recorded from up", {2, 3, 5, 100}, "x x s s s",
     {"unknown>down!@0", "down>slow!*(up)@2~2s"}, Slow},
};

class AlertJudgeCases : public testing::TestWithParam<TCase> {};

TEST_P(AlertJudgeCases, DecidesTheChanges) {
  const TCase& c = GetParam();
  TScript script(c.Thresholds);
  EXPECT_EQ(script.Run(c.Steps), c.Changes);
  EXPECT_EQ(script.State(), c.Final);
}

void PrintTo(const TCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

INSTANTIATE_TEST_SUITE_P(Table, AlertJudgeCases, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& AInfo) {
                           std::string name;
                           for (const char* p = AInfo.param.Name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(AlertJudge, ThresholdsChangedMidwayCountTheRunUnderWay) {
  TAlertJudge judge({3, 1, 5, 100});
  THistoryTime now = Start;
  judge.OnVerdict(TVerdict::Up, now, 0, now);
  judge.OnResult(true, SlowMicros, now += 1000);
  judge.OnResult(true, SlowMicros, now += 1000);
  EXPECT_EQ(judge.State(), Up);
  judge.SetThresholds({2, 1, 5, 100});
  const std::vector<TJudgedChange> changes = judge.OnResult(true, SlowMicros, now += 1000);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].New, Slow);
  judge.SetThresholds({2, 1, 5, 0});  // turned off: the next result clears it
  const std::vector<TJudgedChange> cleared = judge.OnResult(true, SlowMicros, now += 1000);
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].New, Up);
}

// Slow since the first ping of the run that made it so; nothing once it answers in time or
// goes down.
TEST(AlertJudge, SlowSinceIsTheFirstSlowAnswerOfTheRun) {
  TAlertJudge judge({3, 1, 5, 100});
  THistoryTime now = Start;
  judge.OnVerdict(TVerdict::Up, now, 0, now);
  judge.OnResult(true, 1000, now += 1000);
  const THistoryTime first = now + 1000;
  for (int i = 0; i < 3; ++i) judge.OnResult(true, SlowMicros, now += 1000);
  EXPECT_EQ(judge.SlowSince(), first);
  judge.OnResult(true, SlowMicros, now += 1000);
  EXPECT_EQ(judge.SlowSince(), first);
  judge.OnVerdict(TVerdict::Down, now, 0, now);
  EXPECT_EQ(judge.SlowSince(), 0);
}

// A verdict read back at start is no change: nothing is reported of it, but the next change
// is reported from it (a device down before the restart that answers is told as up again).
TEST(AlertJudge, ARestoredVerdictIsNoChangeButTheNextOneCounts) {
  TAlertJudge judge({3, 1, 5, 0});
  judge.Restore(TVerdict::Down, Start);
  EXPECT_EQ(judge.State(), Down);
  const std::vector<TJudgedChange> changes = judge.OnVerdict(TVerdict::Up, Start + 5000, 5000, Start + 5000);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Old, Down);
  EXPECT_TRUE(changes[0].Notify);
  EXPECT_EQ(changes[0].OutageMs, 5000);
}

}  // namespace
