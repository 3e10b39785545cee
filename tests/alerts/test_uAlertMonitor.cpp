// The monitor between a real history recorder and a sink that keeps what it is handed, fed
// results as the scan hands them, on a simulated clock.
#include <gtest/gtest.h>

#include <QObject>

#include <string>
#include <vector>

#include "uAlertMonitor.h"
#include "uHistoryRecorder.h"
#include "uOptions.h"

namespace {

constexpr THistoryTime Start = 1'779'999'960'000;

class FakeSink : public THistorySink {
 public:
  std::vector<std::string> Events;  // "target old>new ~outage"
  void Record(std::vector<THistoryResult>) override {}
  void RecordEvent(const THistoryEvent& AEvent) override {
    Events.push_back(AEvent.Target.toStdString() + " " + AEvent.OldState.toStdString() + ">" +
                     AEvent.NewState.toStdString() + (AEvent.OutageMs ? " ~" + std::to_string(AEvent.OutageMs) : ""));
  }
};

TPingOutcome Outcome(std::uint64_t AId, const char* AIP, bool AOnline, std::int64_t AMicros) {
  TPingOutcome outcome;
  outcome.DeviceId = AId;
  outcome.IP = QString::fromLatin1(AIP);
  outcome.Name = QStringLiteral("device %1").arg(AId);
  outcome.Online = AOnline;
  outcome.Status = AOnline ? rsEcho : rsTimeOut;
  outcome.RoundTripMicros = AMicros;
  return outcome;
}

// The monitor may be connected to the scan before or after the recorder: either way the same.
class MonitorFixture : public testing::TestWithParam<bool> {
 protected:
  MonitorFixture() {
    monitor.Follow(&recorder);
    monitor.SetThresholds(3, 1);
    monitor.SetFlapChanges(3);
    monitor.SetSlowAboveMs(100);
    monitor.SetNotify(true);
    recorder.SetThresholds(3, 1);
    QObject::connect(&monitor, &TAlertMonitor::Alert, [this](const TAlert& AAlert) { alerts.push_back(AAlert); });
  }

  void Round(const TPingOutcomes& AOutcomes) {
    now += 1000;
    if (GetParam()) {
      monitor.PingResults(AOutcomes);
      recorder.PingResults(AOutcomes);
    } else {
      recorder.PingResults(AOutcomes);
      monitor.PingResults(AOutcomes);
    }
  }
  // One device's pings: '.' in time, 's' slow, 'x' lost.
  void Pings(std::uint64_t AId, const char* AIP, const std::string& AKinds) {
    for (char kind : AKinds) Round({Outcome(AId, AIP, kind != 'x', kind == 's' ? 300'000 : 2'000)});
  }

  THistoryTime now = Start;
  FakeSink sink;
  THistoryRecorder recorder{[this] { return now; }, &sink};
  TAlertMonitor monitor{[this] { return now; }, &sink};
  std::vector<TAlert> alerts;
};

TEST_P(MonitorFixture, EachChangeReachesTheStoreOnce) {
  Pings(1, "10.0.0.1", ".sssxxx..");
  const std::vector<std::string> expected{
      "10.0.0.1 unknown>up",  // the recorder's
      "10.0.0.1 up>slow",     // the monitor's
      "10.0.0.1 up>down",     // the recorder's; the monitor does not repeat it as slow>down
      "10.0.0.1 down>up ~3000"};
  EXPECT_EQ(sink.Events, expected);
  ASSERT_EQ(alerts.size(), 4u);
  EXPECT_EQ(alerts[2].Old, TAlertState::Slow);
  EXPECT_EQ(alerts[2].New, TAlertState::Down);
  EXPECT_EQ(alerts[3].OutageMs, 3000);
  EXPECT_EQ(monitor.StateOf(1), TAlertState::Up);
}

TEST_P(MonitorFixture, AnAlertSaysWhoAndWhen) {
  Pings(7, "printer.lan", ".xxx");
  ASSERT_EQ(alerts.size(), 2u);
  const TAlert& down = alerts[1];
  EXPECT_EQ(down.DeviceId, 7u);
  EXPECT_EQ(down.Name, QStringLiteral("device 7"));
  EXPECT_EQ(down.Address, QStringLiteral("printer.lan"));
  EXPECT_EQ(down.New, TAlertState::Down);
  EXPECT_EQ(down.At, Start + 4000);     // decided by the third lost ping
  EXPECT_EQ(down.Since, Start + 2000);  // dated by the first
  EXPECT_TRUE(down.Notify);
  EXPECT_FALSE(alerts[0].Notify);  // answering from the start is nothing to tell
}

TEST_P(MonitorFixture, NotificationsOffStillTellsEveryChange) {
  monitor.SetNotify(false);
  Pings(1, "10.0.0.1", ".xxx.");
  ASSERT_EQ(alerts.size(), 3u);
  for (const TAlert& alert : alerts) EXPECT_FALSE(alert.Notify);
}

TEST_P(MonitorFixture, FlappingIsRecordedAndToldOnce) {
  monitor.SetThresholds(1, 1);
  recorder.SetThresholds(1, 1);
  Pings(1, "10.0.0.1", ".x.x.x.");
  int told = 0;
  for (const TAlert& alert : alerts) told += alert.Notify ? 1 : 0;
  EXPECT_EQ(told, 4);  // down, up, down, flapping
  EXPECT_EQ(monitor.StateOf(1), TAlertState::Flapping);
  EXPECT_EQ(std::count(sink.Events.begin(), sink.Events.end(), "10.0.0.1 up>flapping"), 1);
  EXPECT_EQ(sink.Events.size(), 8u);  // seven verdicts by the recorder, flapping by the monitor
}

TEST_P(MonitorFixture, ForgottenOrReaddressedDevicesStartAfresh) {
  monitor.SetThresholds(1, 1);
  recorder.SetThresholds(1, 1);
  Pings(1, "10.0.0.1", ".x.x");  // three changes: one more would be flapping
  Pings(2, "10.0.0.2", ".x.x");
  monitor.KeepOnly({2});
  recorder.KeepOnly({2});
  EXPECT_EQ(monitor.StateOf(1), TAlertState::Unknown);
  alerts.clear();
  Pings(1, "10.0.0.1", ".x");
  Pings(2, "10.0.0.9", ".x");  // edited address: another target
  for (const TAlert& alert : alerts) EXPECT_NE(alert.New, TAlertState::Flapping);
  EXPECT_EQ(monitor.StateOf(1), TAlertState::Down);
  EXPECT_EQ(monitor.StateOf(2), TAlertState::Down);
}

TEST_P(MonitorFixture, NoSinkStillAlerts) {
  monitor.SetSink(nullptr);
  recorder.SetSink(nullptr);
  Pings(1, "10.0.0.1", ".sss");
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].New, TAlertState::Slow);
  EXPECT_TRUE(sink.Events.empty());
}

TEST_P(MonitorFixture, TheOptionsSetThresholdsAndNotifications) {
  TOptions options;
  options.SetInt(opDownAfter, 2);
  options.SetInt(opUpAfter, 2);
  options.SetInt(opSlowAboveMs, 100);
  options.SetInt(opFlapChanges, 1);
  options.SetBool(opNotify, false);
  monitor.ApplyOptions(options);
  recorder.SetThresholds(2, 2);
  Pings(1, "10.0.0.1", "..ss.");  // up after two answers, slow after two slow ones
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].New, TAlertState::Slow);
  EXPECT_FALSE(alerts[1].Notify);
  options.SetBool(opNotify, true);
  monitor.ApplyOptions(options);
  Pings(1, "10.0.0.1", ".");  // two answers in time: up again, a second change is flapping
  ASSERT_EQ(alerts.size(), 4u);
  EXPECT_EQ(alerts[3].New, TAlertState::Flapping);
  EXPECT_TRUE(alerts[3].Notify);
}

INSTANTIATE_TEST_SUITE_P(ConnectionOrder, MonitorFixture, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? std::string("MonitorFirst") : std::string("RecorderFirst");
                         });

}  // namespace
