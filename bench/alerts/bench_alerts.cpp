// From the DownAfter-th lost ping handed to the history and the alerts to the Notify call on
// the bus (dbus-monitor's timestamps), and 1,000 devices going down in one round. On a bus of
// its own with dunst under Xvfb; prints the measured numbers.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "NotificationLab.h"
#include "uAlertMonitor.h"
#include "uDesktopNotifier.h"
#include "uHistoryRecorder.h"

namespace {

constexpr int kDownAfter = 3;
constexpr int kRepeats = 20;
constexpr int kBurstDevices = 1000;

// Wall-clock time, so that it can be subtracted from the times of the calls seen on the bus. It is
// cut to whole milliseconds, so a latency counted from it can come out up to 1 ms too long.
double NowSeconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

TPingOutcome Outcome(std::uint64_t AId, bool AOnline) {
  TPingOutcome outcome;
  outcome.DeviceId = AId;
  outcome.IP = QStringLiteral("10.80.%1.%2").arg(AId / 250).arg(AId % 250 + 1);
  outcome.Name = QStringLiteral("device %1").arg(AId);
  outcome.Online = AOnline;
  outcome.Status = AOnline ? rsEcho : rsTimeOut;
  outcome.RoundTripMicros = AOnline ? 800 : 1'000'000;
  return outcome;
}

// The product's chain: the scan's results to the recorder and the monitor, alerts to the
// notifier.
struct TChain {
  explicit TChain(const QDBusConnection& ABus) : notifier(ABus) {
    recorder.SetThresholds(kDownAfter, 1);
    monitor.SetThresholds(kDownAfter, 1);
    monitor.SetNotify(true);
    monitor.Follow(&recorder);
    QObject::connect(&monitor, &TAlertMonitor::Alert, &notifier, &TDesktopNotifier::Show);
    // A failed call raises done too, so a wait ends on an error as well as on a success.
    QObject::connect(&notifier, &TDesktopNotifier::CallFinished, [this](bool AOk, quint32) { ok += AOk ? 1 : 0; ++done; });
  }
  void Round(const TPingOutcomes& AOutcomes) {
    recorder.PingResults(AOutcomes);
    monitor.PingResults(AOutcomes);
  }
  // ACount is a total since the chain was made, not a number of further calls. Events are handled
  // while waiting because done only rises from a signal delivered on this thread; false means the
  // time ran out first.
  bool WaitForCalls(int ACount) {
    QElapsedTimer timer;
    timer.start();
    while (done < ACount && !timer.hasExpired(TNotificationLab::kWaitMs))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done >= ACount;
  }
  // Members are destroyed in reverse order, so the monitor goes before the recorder it follows.
  THistoryRecorder recorder{SystemHistoryTime, nullptr};
  TAlertMonitor monitor{SystemHistoryTime, nullptr};
  TDesktopNotifier notifier;
  int done = 0;
  int ok = 0;
};

void Latency(TNotificationLab& ALab) {
  TChain chain(ALab.Bus());
  std::vector<double> millis;
  for (int i = 0; i < kRepeats; ++i) {
    // A new device each time, so no verdict or loss count carries over from the repeat before.
    const std::uint64_t id = static_cast<std::uint64_t>(i) + 1;
    chain.Round({Outcome(id, true)});
    // With kDownAfter at 3 this hands over two losses untimed; the third, below, is the one that
    // is timed.
    for (int lost = 1; lost < kDownAfter; ++lost) chain.Round({Outcome(id, false)});
    const int before = chain.done;
    const double handed = NowSeconds();
    chain.Round({Outcome(id, false)});
    if (!chain.WaitForCalls(before + 1)) {
      std::printf("latency: no answer from the server\n");
      return;
    }
    const std::vector<TNotifyCall> calls = ALab.NotifyCalls();
    // The newest call on the bus is taken as this device's, so each repeat must wait for its own
    // call before the next begins.
    millis.push_back((calls.back().Time - handed) * 1000.0);
  }
  std::sort(millis.begin(), millis.end());
  // With 20 sorted values the median printed is millis[10], the upper of the two middle ones.
  std::printf("DownAfter-th lost ping to Notify on the bus, %d devices one after another (the first a new\n"
              "notification, the rest replacements within 10 s): min %.2f ms, median %.2f ms, max %.2f ms"
              " (target <= 100 ms)\n",
              kRepeats, millis.front(), millis[millis.size() / 2], millis.back());
}

void Burst(TNotificationLab& ALab) {
  TChain chain(ALab.Bus());
  TPingOutcomes up;
  TPingOutcomes lost;
  for (std::uint64_t id = 1; id <= kBurstDevices; ++id) {
    up.push_back(Outcome(id, true));
    lost.push_back(Outcome(id, false));
  }
  chain.Round(up);
  for (int round = 1; round < kDownAfter; ++round) chain.Round(lost);
  // The lab's list still holds the calls made by Latency, so their number is kept here and that
  // many are dropped from the front below.
  const std::size_t callsBefore = ALab.NotifyCalls().size();
  const double handed = NowSeconds();
  QElapsedTimer handling;
  handling.start();
  chain.Round(lost);
  // Read before the event loop turns again, so work left to later events is not in this figure.
  const double handlingMs = static_cast<double>(handling.nsecsElapsed()) / 1e6;
  // The result is not needed: if fewer than two calls come, the count printed below shows it.
  chain.WaitForCalls(2);
  // Give a third call, were there one, the time to show.
  QElapsedTimer settle;
  settle.start();
  while (!settle.hasExpired(500)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  std::vector<TNotifyCall> calls = ALab.NotifyCalls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(callsBefore));
  std::printf("%d devices down in one round: %zu Notify calls (target 2: one, then one grouped replacement)\n",
              kBurstDevices, calls.size());
  std::printf("  the round's results handled by recorder and monitor in %.1f ms (window thread; target <= 50 ms)\n",
              handlingMs);
  for (std::size_t i = 0; i < calls.size(); ++i)
    std::printf("  call %zu at +%.2f ms, replaces %u: \"%s\" / \"%s\"\n", i + 1, (calls[i].Time - handed) * 1000.0,
                calls[i].ReplacesId, qPrintable(calls[i].Summary), qPrintable(calls[i].Body.left(80)));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TNotificationLab lab;
  // An empty text means the lab is up; otherwise it is the reason for skipping, which still exits
  // with 0.
  if (const QString why = lab.Start(true); !why.isEmpty()) {
    std::printf("skipped: %s\n", qPrintable(why));
    return 0;
  }
  Latency(lab);
  Burst(lab);
  return 0;
}
