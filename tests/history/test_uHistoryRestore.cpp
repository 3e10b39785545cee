// A history round trip: a run records, stops (closing the outages of the devices down), and the
// next run reads back what the file knows and goes on from it, on a real file.
#include <gtest/gtest.h>

#include <QObject>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "HistoryTesting.h"
#include "uHistoryRecorder.h"
#include "uHistoryRestore.h"
#include "uHistoryStore.h"

namespace {

constexpr THistoryTime Round = 10'000;
constexpr THistoryTime OffFor = 10 * 60'000;  // Ostavel was not running this long

struct TDeviceCase {
  const char* target;
  std::vector<bool> before;  // one answer or loss a round, in the run before the stop
  std::vector<bool> after;   // in the run after the start
  TVerdict restored;
  int sinceRound;            // the restored verdict began with this round of the first run
  std::string eventsAfter;   // what the file got after the start, "old>new" comma separated
  bool outageOpen;           // the file has an outage going on at the end
};

const TDeviceCase kDevices[] = {
    {"10.0.0.1", {true, false, false, false}, {false, false}, TVerdict::Down, 1, "", true},
    {"10.0.0.2", {true, true, true, true}, {true}, TVerdict::Up, 0, "", false},
    {"10.0.0.3", {true, false, false, false}, {true}, TVerdict::Down, 1, "down>up", false},
    {"10.0.0.4", {true, true, true, true}, {false, false, false}, TVerdict::Up, 0, "up>down", true},
    {"10.0.0.5", {}, {false, false, false}, TVerdict::Unknown, 0, "unknown>down", true},
};

TPingOutcome Outcome(std::size_t AIndex, bool AOnline) {
  TPingOutcome outcome;
  outcome.DeviceId = AIndex + 1;
  outcome.IP = QString::fromLatin1(kDevices[AIndex].target);
  outcome.Name = QStringLiteral("device %1").arg(AIndex + 1);
  outcome.Online = AOnline;
  outcome.Status = AOnline ? rsEcho : rsTimeOut;
  outcome.RoundTripMicros = AOnline ? 2500 : 1'000'000;
  outcome.From = AOnline ? outcome.IP : QString();
  return outcome;
}

// Round ARound of every device that has one in its list (before or after).
void PingRound(TSimClock& AClock, THistoryRecorder& ARecorder, THistoryTime AAt, std::size_t ARound, bool AAfter) {
  AClock.Set(AAt);
  TPingOutcomes outcomes;
  for (std::size_t i = 0; i < std::size(kDevices); ++i) {
    const std::vector<bool>& answers = AAfter ? kDevices[i].after : kDevices[i].before;
    if (ARound < answers.size()) outcomes.push_back(Outcome(i, answers[ARound]));
  }
  ARecorder.PingResults(outcomes);
}

TEST(HistoryRestore, ARestartGoesOnFromWhatTheFileKnows) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("History.sqlite"));
  TSimClock clock;
  {
    THistoryStore store(path, clock.Clock(), THistoryRetention{});
    THistoryRecorder recorder(clock.Clock(), &store);
    for (std::size_t round = 0; round < 4; ++round)
      PingRound(clock, recorder, kTestStart + static_cast<THistoryTime>(round) * Round, round, false);
    recorder.SetSink(nullptr);  // Ostavel closes: the outages going on end at the last result
    store.Flush();  // a close while the new file's pages are checked would give up what is queued
  }
  const THistoryTime started = kTestStart + 3 * Round + OffFor;
  clock.Set(started);

  std::vector<QString> targets;
  std::vector<THistoryRecorder::TRestoreDevice> devices;
  for (std::size_t i = 0; i < std::size(kDevices); ++i) {
    targets.push_back(QString::fromLatin1(kDevices[i].target));
    devices.push_back({i + 1, targets.back(), QStringLiteral("device %1").arg(i + 1)});
  }
  const std::atomic<bool> cancel{false};
  QString problem;
  const std::vector<THistoryRestored> restored =
      ReadHistoryRestore(path, targets, started, 60, THistoryRestorePart::Verdicts, cancel, problem);
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  const std::vector<THistoryRestored> results =
      ReadHistoryRestore(path, targets, started, 60, THistoryRestorePart::Results, cancel, problem);
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(restored.size(), std::size(kDevices));
  ASSERT_EQ(results.size(), std::size(kDevices));
  for (std::size_t i = 0; i < std::size(kDevices); ++i) {
    SCOPED_TRACE(kDevices[i].target);
    const TDeviceCase& c = kDevices[i];
    EXPECT_EQ(restored[i].Verdict, c.restored);
    if (c.restored != TVerdict::Unknown) {
      EXPECT_EQ(restored[i].Since, kTestStart + c.sinceRound * Round);
    }
    EXPECT_TRUE(restored[i].Recent.empty());  // the verdicts alone, quickly
    EXPECT_EQ(results[i].Verdict, TVerdict::Unknown);
    ASSERT_EQ(results[i].Recent.size(), c.before.size());
    for (std::size_t r = 0; r < c.before.size(); ++r) EXPECT_EQ(results[i].Recent[r], c.before[r] ? 2500 : -1);
    if (!c.before.empty()) {
      EXPECT_EQ(results[i].LastAt, kTestStart + 3 * Round);
      ASSERT_EQ(results[i].Minutes.size(), 1u);
      EXPECT_EQ(results[i].Minutes[0].Sent, static_cast<std::int32_t>(c.before.size()));
    }
  }

  {
    THistoryStore store(path, clock.Clock(), THistoryRetention{});
    THistoryRecorder recorder(clock.Clock(), &store);
    std::vector<std::string> changes;
    QObject::connect(&recorder, &THistoryRecorder::VerdictChanged, [&](std::uint64_t, const THistoryEvent& AEvent) {
      changes.push_back((AEvent.OldState + QLatin1Char('>') + AEvent.NewState).toStdString());
    });
    recorder.HoldForRestore();  // the first round comes in before the file's answer
    PingRound(clock, recorder, started, 0, true);
    recorder.Restore(devices, restored);
    for (std::size_t round = 1; round < 3; ++round)
      PingRound(clock, recorder, started + static_cast<THistoryTime>(round) * Round, round, true);
    store.Flush();
    // A restart with nothing new is no change to anyone: neither the alerts nor the Events window hear of it.
    EXPECT_EQ(changes, (std::vector<std::string>{"down>up", "up>down", "unknown>down"}));
  }
  for (const TDeviceCase& c : kDevices) {
    SCOPED_TRACE(c.target);
    const std::string target = std::string("(SELECT id FROM targets WHERE address = '") + c.target + "')";
    EXPECT_EQ(SqlText(path, "SELECT group_concat(old_state || '>' || new_state, ',') FROM (SELECT * FROM events"
                            " WHERE target = " + target + " AND at >= " + std::to_string(started) +
                            " ORDER BY at, id)"),
              c.eventsAfter);
    EXPECT_EQ(SqlInteger(path, "SELECT count(*) FROM outages WHERE ended_at IS NULL AND target = " + target),
              c.outageOpen ? 1 : 0);
  }
  // The way up after the restart tells the whole outage, the time Ostavel was off included.
  EXPECT_EQ(SqlInteger(path, "SELECT outage_ms FROM events WHERE new_state = 'up' AND at >= " +
                                 std::to_string(started)),
            started - (kTestStart + Round));
}

TEST(HistoryRestore, AMissingFileRestoresNothingAndIsNoProblem) {
  QTemporaryDir dir;
  const std::atomic<bool> cancel{false};
  QString problem;
  EXPECT_TRUE(ReadHistoryRestore(dir.filePath(QStringLiteral("none.sqlite")), {QStringLiteral("10.0.0.1")}, kTestStart,
                                 60, THistoryRestorePart::Verdicts, cancel, problem)
                  .empty());
  EXPECT_TRUE(problem.isEmpty());
}

TEST(HistoryRestore, AFileThatIsNotAHistoryIsAProblemNotACrash) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("History.sqlite"));
  SqlExecute(path, "CREATE TABLE other(x)");
  const std::atomic<bool> cancel{false};
  QString problem;
  EXPECT_TRUE(ReadHistoryRestore(path, {QStringLiteral("10.0.0.1")}, kTestStart, 60, THistoryRestorePart::Verdicts,
                                 cancel, problem)
                  .empty());
  EXPECT_FALSE(problem.isEmpty());
}

}  // namespace
