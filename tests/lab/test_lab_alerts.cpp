// The alerts end to end in the lab: the real scan pings the lab's alert host (10.77.0.15,
// touched only by the tests that take its link down and up), the history judges, the monitor
// alerts, and the notifier tells a real dunst on a session bus of the test's own. The host's
// link goes down and up; then it drops one echo request in three (nftables in its namespace).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include "LabAlertHost.h"
#include "NotificationLab.h"
#include "uAlertMonitor.h"
#include "uDesktopNotifier.h"
#include "uNotificationText.h"
#include "uHeadlessScanWindow.h"
#include "uHistoryRecorder.h"
#include "uProberPingService.h"
#include "uScanCycle.h"
#include "uSettings.h"

namespace {

const QString kHostAddress = QStringLiteral("10.77.0.15");
const QString kHostName = QStringLiteral("Alert host");
constexpr int kDownAfter = 3;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_lab_alerts";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

bool InHost(const QStringList& ACommand) { return InAlertHost(ACommand); }
bool SetLink(bool AUp) { return SetAlertHostLink(AUp); }

const QString kDropTable = QStringLiteral("ostavel_alert_drop");

bool DropOneInThree() {
  return InHost({QStringLiteral("nft"), QStringLiteral("add table inet %1 { chain input { type filter hook input "
                                                       "priority 0; icmp type echo-request numgen inc mod 3 == 0 drop; }; }")
                                            .arg(kDropTable)});
}

// Puts the host back as the lab made it, whatever a test left.
struct THostRestorer {
  ~THostRestorer() {
    SetLink(true);
    InHost({QStringLiteral("nft"), QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), kDropTable});
  }
};

class LabAlerts : public testing::Test {
 protected:
  void SetUp() override {
    App();
    if (const QString why = lab.Start(true); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (!InHost({QStringLiteral("true")})) GTEST_SKIP() << "the lab's alert host (ostv-alert) is not there";
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(lab.Address(), QStringLiteral("notifier")));
    notifier = std::make_unique<TDesktopNotifier>(*bus);

    auto item = std::make_unique<TPingItem>();
    item->IP = kHostAddress;
    item->SetName(kHostName);
    settings.PingList.Add(std::move(item));
    settings.SetPingTimeout(300);
    settings.SetScanInterval(1);
    cycle = std::make_unique<TScanCycle>(window, std::make_unique<TProberPingService>());
    cycle->SetSettings(&settings);
    cycle->ListChanged();
    QObject::connect(&timer, &QTimer::timeout, [this] { cycle->PingTimerTimer(); });

    recorder.SetThresholds(kDownAfter, 1);
    monitor.SetThresholds(kDownAfter, 1);
    monitor.SetNotify(true);
    monitor.Follow(&recorder);
    QObject::connect(&cycle->Events(), &TScanEvents::PingResults, &recorder, &THistoryRecorder::PingResults);
    QObject::connect(&cycle->Events(), &TScanEvents::PingResults, &monitor, &TAlertMonitor::PingResults);
    QObject::connect(&cycle->Events(), &TScanEvents::PingResults, [this](const TPingOutcomes& AOutcomes) {
      for (const TPingOutcome& outcome : AOutcomes) (outcome.Online ? answered : lost) += 1;
    });
    QObject::connect(&monitor, &TAlertMonitor::Alert, notifier.get(), &TDesktopNotifier::Show);
    QObject::connect(&monitor, &TAlertMonitor::Alert, [this](const TAlert& AAlert) { alerts.push_back(AAlert); });
  }

  void TearDown() override {
    if (cycle) cycle->btPingStopClick();
    cycle.reset();
    notifier.reset();
    bus.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier"));
  }

  // Runs the event loop until ADone or AMs have passed; ADone's last answer.
  template <typename TDone>
  bool RunUntil(TDone ADone, int AMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!ADone() && !elapsed.hasExpired(AMs)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ADone();
  }
  void RunFor(int AMs) { RunUntil([] { return false; }, AMs); }
  bool AlertTo(TAlertState AState) const {
    return std::any_of(alerts.begin(), alerts.end(), [AState](const TAlert& AAlert) { return AAlert.New == AState; });
  }

  THostRestorer restorer;
  TNotificationLab lab;
  std::unique_ptr<QDBusConnection> bus;
  std::unique_ptr<TDesktopNotifier> notifier;
  TSettings settings;
  QTimer timer;
  THeadlessScanWindow window{&timer};
  std::unique_ptr<TScanCycle> cycle;
  THistoryRecorder recorder{SystemHistoryTime, nullptr};
  TAlertMonitor monitor{SystemHistoryTime, nullptr};
  std::vector<TAlert> alerts;
  int answered = 0;
  int lost = 0;
};

TEST_F(LabAlerts, LinkDownAndUpIsOneDownAndOneUpNotificationWithTheOutage) {
  cycle->btPingRunClick();
  ASSERT_TRUE(RunUntil([this] { return AlertTo(TAlertState::Up); }, 15'000)) << "the host never answered";

  ASSERT_TRUE(SetLink(false));
  const qint64 linkDown = QDateTime::currentMSecsSinceEpoch();
  ASSERT_TRUE(RunUntil([this] { return AlertTo(TAlertState::Down); }, 20'000)) << "never down";
  // Longer than the notifier's grouping, so the way up is a notification of its own.
  RunFor(TDesktopNotifier::kGroupWindowMs + 1'000);
  ASSERT_TRUE(SetLink(true));
  const qint64 linkUp = QDateTime::currentMSecsSinceEpoch();
  ASSERT_TRUE(RunUntil([this] { return alerts.back().New == TAlertState::Up; }, 20'000)) << "never up again";
  cycle->btPingStopClick();
  RunFor(500);  // the last call's answer

  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[1].New, TAlertState::Down);
  const TAlert& up = alerts[2];
  // From the first lost ping to the first answer: the link's time down within a round and
  // a time-out either way.
  const qint64 linkMs = linkUp - linkDown;
  EXPECT_NEAR(static_cast<double>(up.OutageMs), static_cast<double>(linkMs), 2'500.0);

  const std::vector<TNotifyCall> calls = lab.NotifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Summary, kHostName + QStringLiteral(" is down"));
  EXPECT_EQ(calls[0].ReplacesId, 0u);
  EXPECT_EQ(calls[1].Summary, kHostName + QStringLiteral(" is up"));
  EXPECT_NE(calls[1].ReplacesId, 0u) << "the way up takes the place of the down notification";
  EXPECT_EQ(calls[1].Urgency, 1) << "normal: the device is up";
  EXPECT_EQ(calls[1].Body, kHostAddress + QStringLiteral(" — down for ") + DurationText(up.OutageMs));
}

TEST_F(LabAlerts, OneLostPingInThreeNeverTurnsDown) {
  ASSERT_TRUE(DropOneInThree()) << "nft could not add the rule in the host";
  cycle->btPingRunClick();
  ASSERT_TRUE(RunUntil([this] { return answered + lost >= 15; }, 40'000));
  cycle->btPingStopClick();
  RunFor(500);
  EXPECT_GE(lost, 4) << "the rule did not drop one in three";
  EXPECT_FALSE(AlertTo(TAlertState::Down));
  EXPECT_TRUE(lab.NotifyCalls().empty());  // answering from the start is nothing to tell
}

}  // namespace
