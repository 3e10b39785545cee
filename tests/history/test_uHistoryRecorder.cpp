// The recorder on a simulated clock, with a sink that keeps what it is handed.
#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "uHistoryRecorder.h"

namespace {

constexpr THistoryTime Minute = 60 * 1000;
constexpr THistoryTime Start = 1'779'999'960'000;  // in 2026, on a whole minute

class FakeSink : public THistorySink {
 public:
  std::vector<std::vector<THistoryResult>> Batches;
  std::vector<THistoryEvent> Events;
  void Record(std::vector<THistoryResult> AResults) override { Batches.push_back(std::move(AResults)); }
  void RecordEvent(const THistoryEvent& AEvent) override { Events.push_back(AEvent); }
};

TPingOutcome Outcome(std::uint64_t AId, const char* AIP, bool AOnline, std::int64_t AMicros = 2500) {
  TPingOutcome outcome;
  outcome.DeviceId = AId;
  outcome.IP = QString::fromLatin1(AIP);
  outcome.Name = QStringLiteral("device %1").arg(AId);
  outcome.Online = AOnline;
  outcome.Status = AOnline ? rsEcho : rsTimeOut;
  outcome.RoundTripMicros = AMicros;
  outcome.From = AOnline ? outcome.IP : QString();
  return outcome;
}

class RecorderFixture : public testing::Test {
 protected:
  RecorderFixture() {
    QObject::connect(&recorder, &THistoryRecorder::StatsChanged,
                     [this](const QVector<std::uint64_t>& AIds) { statsChanged.push_back(AIds); });
    QObject::connect(&recorder, &THistoryRecorder::VerdictChanged,
                     [this](std::uint64_t AId, const THistoryEvent& AEvent) { verdicts.push_back({AId, AEvent}); });
  }

  // One result of device 1 at the given time.
  void PingAt(THistoryTime AAt, bool AOnline, const char* AIP = "10.0.0.1") {
    now = AAt;
    recorder.PingResults({Outcome(1, AIP, AOnline)});
  }

  THistoryTime now = Start;
  FakeSink sink;
  THistoryRecorder recorder{[this] { return now; }, &sink};
  std::vector<QVector<std::uint64_t>> statsChanged;
  std::vector<std::pair<std::uint64_t, THistoryEvent>> verdicts;
};

TEST_F(RecorderFixture, ABurstIsOneBatchStampedWithTheClockAtArrival) {
  now = Start + 1234;
  TPingOutcome unreachable = Outcome(3, "10.0.0.3", false, 3000);
  unreachable.Status = rsErrorUnreachable;
  unreachable.From = QStringLiteral("10.0.0.254");
  recorder.PingResults({Outcome(1, "10.0.0.1", true, 420), Outcome(2, "host.lan", false, 1'000'000), unreachable});

  ASSERT_EQ(sink.Batches.size(), 1u);
  const std::vector<THistoryResult>& batch = sink.Batches[0];
  ASSERT_EQ(batch.size(), 3u);
  const struct {
    const char* target;
    std::int32_t kind;
    std::int64_t micros;
    const char* from;
  } expected[] = {{"10.0.0.1", rsEcho, 420, "10.0.0.1"},
                  {"host.lan", rsTimeOut, -1, ""},  // the time waited is no round trip
                  {"10.0.0.3", rsErrorUnreachable, -1, "10.0.0.254"}};
  for (std::size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(batch[i].At, Start + 1234);
    EXPECT_EQ(batch[i].Target, QString::fromLatin1(expected[i].target));
    EXPECT_EQ(batch[i].Kind, expected[i].kind);
    EXPECT_EQ(batch[i].RoundTripMicros, expected[i].micros);
    EXPECT_EQ(batch[i].From, QString::fromLatin1(expected[i].from));
  }
  ASSERT_EQ(statsChanged.size(), 1u);
  EXPECT_EQ(statsChanged[0], (QVector<std::uint64_t>{1, 2, 3}));
  // Only the answer decided anything at once.
  ASSERT_EQ(sink.Events.size(), 1u);
  EXPECT_EQ(sink.Events[0].Target, QStringLiteral("10.0.0.1"));
  EXPECT_EQ(recorder.StatsOf(1)->LastRoundTripMicros(), 420);
  EXPECT_EQ(recorder.StatsOf(2)->LastRoundTripMicros(), -1);
  EXPECT_EQ(recorder.StatsOf(2)->Verdict(), TVerdict::Unknown);
  EXPECT_EQ(recorder.StatsOf(4), nullptr);
}

TEST_F(RecorderFixture, AnOutageIsDatedByItsFirstLostPingAndItsLengthComesWithTheWayUp) {
  PingAt(Start + 1000, true);
  PingAt(Start + 2000, false);
  PingAt(Start + 3000, false);
  EXPECT_EQ(recorder.StatsOf(1)->Verdict(), TVerdict::Up);
  PingAt(Start + 4500, false);
  PingAt(Start + 6000, false);
  PingAt(Start + 9500, true);

  const struct {
    THistoryTime at;
    const char* oldState;
    const char* newState;
    THistoryTime outage;
  } expected[] = {{Start + 1000, "unknown", "up", 0}, {Start + 2000, "up", "down", 0}, {Start + 9500, "down", "up", 7500}};
  ASSERT_EQ(sink.Events.size(), std::size(expected));
  ASSERT_EQ(verdicts.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const THistoryEvent& event = sink.Events[i];
    EXPECT_EQ(event.At, expected[i].at);
    EXPECT_EQ(event.Target, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(event.Name, QStringLiteral("device 1"));
    EXPECT_EQ(event.OldState, QString::fromLatin1(expected[i].oldState));
    EXPECT_EQ(event.NewState, QString::fromLatin1(expected[i].newState));
    EXPECT_EQ(event.OutageMs, expected[i].outage);
    EXPECT_EQ(verdicts[i].first, 1u);
    EXPECT_EQ(verdicts[i].second.At, event.At);
    EXPECT_EQ(verdicts[i].second.NewState, event.NewState);
  }
  EXPECT_EQ(recorder.StatsOf(1)->Since(), Start + 9500);
}

TEST_F(RecorderFixture, ThresholdsApplyToDevicesAlreadySeenAndToNewOnes) {
  recorder.SetThresholds(1, 2);
  PingAt(Start, false);
  EXPECT_EQ(recorder.StatsOf(1)->Verdict(), TVerdict::Down);
  PingAt(Start + 1000, true);
  EXPECT_EQ(recorder.StatsOf(1)->Verdict(), TVerdict::Down);
  recorder.SetThresholds(1, 1);
  PingAt(Start + 2000, true);
  EXPECT_EQ(recorder.StatsOf(1)->Verdict(), TVerdict::Up);
  EXPECT_EQ(recorder.StatsOf(1)->Since(), Start + 1000);
}

TEST_F(RecorderFixture, LossCoversTheLastHourOfMinutesAsTimeGoesOn) {
  // Two pings a minute for an hour: both lost in the first half hour, both answered after.
  for (THistoryTime minute = 0; minute < 60; ++minute) {
    PingAt(Start + minute * Minute + 1000, minute >= 30);
    PingAt(Start + minute * Minute + 31000, minute >= 30);
  }
  const TDeviceStats& stats = *recorder.StatsOf(1);
  const struct {
    THistoryTime at;
    double percent;
  } expected[] = {
      {Start + 59 * Minute + 59000, 50.0},        // the whole hour
      {Start + 60 * Minute, 100.0 * 58 / 118},    // the first minute has left it
      {Start + 75 * Minute + 30000, 100.0 * 28 / 88},
      {Start + 89 * Minute + 59999, 0.0},         // only the answered half hour is left
      {Start + 118 * Minute + 59999, 0.0},        // the last answered minute alone
      {Start + 119 * Minute, -1.0},               // no ping in the last hour
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.at - Start);
    EXPECT_NEAR(stats.LossPercentLastHour(e.at), e.percent, 1e-9);
  }
  // Pings again after a quiet hour: the old minutes are gone, not counted again.
  PingAt(Start + 130 * Minute, false);
  EXPECT_NEAR(recorder.StatsOf(1)->LossPercentLastHour(now), 100.0, 1e-9);
}

TEST_F(RecorderFixture, KeepsTheLastSixtyResultsAndTheLastAnswer) {
  constexpr int Count = 75;
  for (int i = 0; i < Count; ++i) {
    now = Start + i * 1000;
    recorder.PingResults({Outcome(1, "10.0.0.1", i % 3 != 0, 100 + i)});
  }
  const std::deque<std::int64_t>& recent = recorder.StatsOf(1)->Recent();
  ASSERT_EQ(recent.size(), TDeviceStats::kRecentCount);
  for (std::size_t k = 0; k < recent.size(); ++k) {
    const int i = Count - static_cast<int>(TDeviceStats::kRecentCount) + static_cast<int>(k);
    EXPECT_EQ(recent[k], i % 3 != 0 ? 100 + i : -1) << k;
  }
  // The last ping (74) was answered; 72 was lost: a loss does not clear the last answer.
  now += 1000;
  recorder.PingResults({Outcome(1, "10.0.0.1", false)});
  EXPECT_EQ(recorder.StatsOf(1)->LastRoundTripMicros(), 100 + 74);
  EXPECT_EQ(recorder.StatsOf(1)->Recent().back(), -1);
}

TEST_F(RecorderFixture, AnEditedAddressStartsAfresh) {
  for (int i = 0; i < 4; ++i) PingAt(Start + i * 1000, false, "10.0.0.1");
  ASSERT_EQ(recorder.StatsOf(1)->Verdict(), TVerdict::Down);
  sink.Events.clear();

  PingAt(Start + 10'000, true, "10.0.0.9");
  const TDeviceStats& stats = *recorder.StatsOf(1);
  EXPECT_EQ(stats.Recent().size(), 1u);
  EXPECT_NEAR(stats.LossPercentLastHour(now), 0.0, 1e-9);
  EXPECT_EQ(stats.Verdict(), TVerdict::Up);
  ASSERT_EQ(sink.Events.size(), 1u);
  // Not the end of the old address's outage: the new address was never seen down.
  EXPECT_EQ(sink.Events[0].OldState, QStringLiteral("unknown"));
  EXPECT_EQ(sink.Events[0].OutageMs, 0);
  EXPECT_EQ(sink.Events[0].Target, QStringLiteral("10.0.0.9"));
}

TEST_F(RecorderFixture, KeepOnlyForgetsTheDevicesNoLongerListed) {
  now = Start;
  recorder.PingResults({Outcome(1, "10.0.0.1", true), Outcome(2, "10.0.0.2", true), Outcome(3, "10.0.0.3", true)});
  recorder.KeepOnly({3, 1, 7});
  EXPECT_NE(recorder.StatsOf(1), nullptr);
  EXPECT_EQ(recorder.StatsOf(2), nullptr);
  EXPECT_NE(recorder.StatsOf(3), nullptr);
  EXPECT_EQ(recorder.StatsOf(7), nullptr);
  // A device forgotten and seen again starts unknown.
  recorder.PingResults({Outcome(2, "10.0.0.2", true)});
  EXPECT_EQ(sink.Events.back().OldState, QStringLiteral("unknown"));
  recorder.KeepOnly({});
  EXPECT_EQ(recorder.StatsOf(1), nullptr);
}

TEST(Recorder, WorksWithoutASink) {
  THistoryTime now = Start;
  THistoryRecorder recorder([&now] { return now; }, nullptr);
  int changes = 0;
  QObject::connect(&recorder, &THistoryRecorder::VerdictChanged, [&changes] { ++changes; });
  recorder.PingResults({Outcome(5, "::1", true, 80)});
  recorder.PingResults({});
  ASSERT_NE(recorder.StatsOf(5), nullptr);
  EXPECT_EQ(recorder.StatsOf(5)->LastRoundTripMicros(), 80);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(recorder.Now(), Start);
}

}  // namespace

// A result, and the verdict it decides, are dated when the ping was sent, not when its result
// came in (a time-out's comes a whole time-out later); an outcome without a send time takes
// the clock.
TEST_F(RecorderFixture, ResultsAndEventsAreStampedWithTheSendTime) {
  now = Start + 10'000;
  TPingOutcome answered = Outcome(1, "10.0.0.1", true, 420);
  answered.SentAtMs = Start + 9'999;
  TPingOutcome lost = Outcome(2, "10.0.0.2", false, 3'000'000);
  lost.SentAtMs = Start + 7'000;
  const TPingOutcome unstamped = Outcome(3, "10.0.0.3", true);
  recorder.PingResults({answered, lost, unstamped});
  ASSERT_EQ(sink.Batches.size(), 1u);
  ASSERT_EQ(sink.Batches[0].size(), 3u);
  EXPECT_EQ(sink.Batches[0][0].At, Start + 9'999);
  EXPECT_EQ(sink.Batches[0][1].At, Start + 7'000);
  EXPECT_EQ(sink.Batches[0][2].At, Start + 10'000);

  // Device 2 goes down with its third lost ping: the outage starts at the first one's send.
  recorder.SetThresholds(2, 1);
  now = Start + 20'000;
  lost.SentAtMs = Start + 17'000;
  recorder.PingResults({lost});
  ASSERT_EQ(sink.Events.size(), 3u);  // up, up, and now down
  EXPECT_EQ(sink.Events[2].Target, QStringLiteral("10.0.0.2"));
  EXPECT_EQ(sink.Events[2].NewState, QStringLiteral("down"));
  EXPECT_EQ(sink.Events[2].At, Start + 7'000);
  EXPECT_EQ(sink.Events[0].At, Start + 9'999);  // device 1 up, at its send
}

namespace {

// A restart: device 1's verdict comes back from the file while its first results are held.
// What it was (down since Start, or up since Start), then what the pings after the start say.
struct TRestoreCase {
  const char* name;
  TVerdict restored;
  std::vector<bool> answers;  // one a minute from Start + 1 h
  // What the sink hears ("old>new", "outage" for an outage going on without an event) and
  // what the alerts hear ("old>new").
  std::vector<std::string> told;
  std::vector<std::string> changes;
  TVerdict verdict;
  THistoryTime since;
};

std::string Told(const THistoryEvent& AEvent) {
  return AEvent.OutageOnly ? "outage" : (AEvent.OldState + QLatin1Char('>') + AEvent.NewState).toStdString();
}

constexpr THistoryTime Hour = 60 * Minute;

const TRestoreCase kRestoreCases[] = {
    {"DownStaysDownWithoutEvent", TVerdict::Down, {false, false, false, false}, {"outage"}, {}, TVerdict::Down, Start},
    {"DownComesUpFromDown", TVerdict::Down, {true, true}, {"down>up"}, {"down>up"}, TVerdict::Up, Start + Hour},
    {"DownThenUpAfterLosses", TVerdict::Down, {false, true}, {"outage", "down>up"}, {"down>up"}, TVerdict::Up,
     Start + Hour + Minute},
    {"UpStaysUpQuietly", TVerdict::Up, {true, true, true}, {}, {}, TVerdict::Up, Start},
    {"UpWentDownIsOneEvent", TVerdict::Up, {false, false, false}, {"up>down"}, {"up>down"}, TVerdict::Down,
     Start + Hour},
    {"NothingRestoredStartsUnknown", TVerdict::Unknown, {false, false, false}, {"unknown>down"}, {"unknown>down"},
     TVerdict::Down, Start + Hour},
};

class RecorderRestoreTest : public RecorderFixture, public testing::WithParamInterface<TRestoreCase> {};

TEST_P(RecorderRestoreTest, GoesOnFromTheRestoredVerdict) {
  const TRestoreCase& c = GetParam();
  recorder.HoldForRestore();
  for (std::size_t i = 0; i < c.answers.size(); ++i) PingAt(Start + Hour + static_cast<THistoryTime>(i) * Minute, c.answers[i]);
  // Held: nothing judged, nothing told, until the file's answer is in.
  EXPECT_TRUE(sink.Events.empty());
  EXPECT_EQ(recorder.StatsOf(1), nullptr);

  THistoryRestored restored;
  restored.Target = QStringLiteral("10.0.0.1");
  restored.Verdict = c.restored;
  restored.Since = c.restored == TVerdict::Unknown ? 0 : Start;
  const std::vector<THistoryRecorder::TRestoreDevice> devices{{1, QStringLiteral("10.0.0.1"), QStringLiteral("device 1")}};
  recorder.Restore(devices, {restored});

  std::vector<std::string> told;
  for (const THistoryEvent& event : sink.Events) told.push_back(Told(event));
  std::vector<std::string> changes;
  for (const auto& [id, event] : verdicts) changes.push_back(Told(event));
  EXPECT_EQ(told, c.told);
  EXPECT_EQ(changes, c.changes);
  const TDeviceStats* stats = recorder.StatsOf(1);
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->Verdict(), c.verdict);
  EXPECT_EQ(stats->Since(), c.since);
  // The outage told on the way up covers the whole of it, the time Ostavel was off included.
  for (const THistoryEvent& event : sink.Events)
    if (event.NewState == QStringLiteral("up")) {
      EXPECT_EQ(event.OutageMs, event.At - Start);
    }
  // The earlier run's last results, read after the verdicts, go before this run's.
  restored.Recent = {1500, -1};
  restored.Minutes = {{Start + Hour - 2 * Minute, 2, 1}};
  recorder.RestoreResults(devices, {restored});
  ASSERT_EQ(stats->Recent().size(), c.answers.size() + 2);
  EXPECT_EQ(stats->Recent()[0], 1500);
  EXPECT_EQ(stats->Recent()[1], -1);
  EXPECT_EQ(stats->Recent()[2], c.answers[0] ? 2500 : -1);
  const double lost = static_cast<double>(1 + std::count(c.answers.begin(), c.answers.end(), false));
  EXPECT_DOUBLE_EQ(stats->LossPercentLastHour(Start + Hour + 3 * Minute), 100.0 * lost / static_cast<double>(2 + c.answers.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecorderRestoreTest, testing::ValuesIn(kRestoreCases),
                         [](const testing::TestParamInfo<TRestoreCase>& AInfo) { return std::string(AInfo.param.name); });

TEST_F(RecorderFixture, RestoredLossCountsTheEarlierRunsMinutes) {
  recorder.HoldForRestore();
  THistoryRestored restored;
  restored.Target = QStringLiteral("10.0.0.1");
  restored.Verdict = TVerdict::Up;
  restored.Since = Start;
  restored.Minutes = {{Start + 10 * Minute, 4, 1}, {Start + 20 * Minute, 4, 3}};
  restored.Recent = {-1, 800, -1};
  recorder.Restore({{1, QStringLiteral("10.0.0.1"), QStringLiteral("device 1")}}, {restored});
  EXPECT_EQ(recorder.StatsOf(1)->LossPercentLastHour(Start + 30 * Minute), -1);  // the verdict first, then the results
  recorder.RestoreResults({{1, QStringLiteral("10.0.0.1"), QStringLiteral("device 1")}}, {restored});
  EXPECT_DOUBLE_EQ(recorder.StatsOf(1)->LossPercentLastHour(Start + 30 * Minute), 50.0);
  ASSERT_FALSE(statsChanged.empty());
  EXPECT_EQ(statsChanged.back(), QVector<std::uint64_t>{1});
}

TEST_F(RecorderFixture, AnotherAddressOrADeviceJudgedMeanwhileIsNotRestored) {
  THistoryRestored restored;
  restored.Target = QStringLiteral("10.0.0.9");  // the file's answer for an address since edited
  restored.Verdict = TVerdict::Down;
  restored.Since = Start;
  recorder.HoldForRestore();
  recorder.Restore({{1, QStringLiteral("10.0.0.1"), QStringLiteral("device 1")}}, {restored});
  EXPECT_EQ(recorder.StatsOf(1), nullptr);
  PingAt(Start + Minute, true);
  ASSERT_EQ(sink.Events.size(), 1u);
  EXPECT_EQ(Told(sink.Events[0]), "unknown>up");
}

}  // namespace
