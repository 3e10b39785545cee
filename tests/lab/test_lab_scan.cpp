// The scan cycle with the real prober in the lab's monitor namespace, with and without
// CAP_NET_RAW (CTest runs it both ways), and no window: 64 pings at once over the lab's
// hosts, its routed network and addresses nobody holds, over IPv4 and IPv6; one round shows
// a tick on the row of every device that answers and a cross on every other, with never more
// than 64 out.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "uProberPingService.h"
#include "uScanCycle.h"
#include "uScanGridView.h"
#include "uSettings.h"

namespace {

// Keeps the Result column and the status line; the timer is never started.
class RecordingWindow : public TScanWindow {
 public:
  std::map<int, int> Results;  // row -> image
  std::vector<QString> StatusTold;
  bool TimerEnabled = false;
  int TimerInterval = 0;

  void RemoveImageIdx(int ACol, int ARow) override {
    if (ACol == ColResult) Results.erase(ARow);
  }
  void AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign, TCellVAlign) override {
    if (ACol == ColResult) Results[ARow] = AIdx;
  }
  void SetCells(int, int, const QString&) override {}
  void ClearNormalCols(int ACol) override {
    if (ACol == ColResult) Results.clear();
  }
  void SetRow(int) override {}
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void SetPingTimerInterval(int AMilliseconds) override { TimerInterval = AMilliseconds; }
  void SetPingTimerEnabled(bool AEnabled) override { TimerEnabled = AEnabled; }
  void EnableButtons(bool, bool, bool, bool, bool) override {}
  void SetCellHint(int, int, const QString&) override {}
  void ShowStatus(const QString& AText) override { StatusTold.push_back(AText); }
};

struct LabDevice {
  QString IP;
  bool Answers;
};

std::vector<LabDevice> LabDevices() {
  std::vector<LabDevice> devices = {
      {"10.77.0.11", true},  {"10.77.0.12", true},  {"10.77.0.13", false},  // quiet
      {"10.77.0.14", true},                                                 // answers 400 ms late
      {"10.77.0.99", false}, {"10.78.0.2", true},   {"10.78.1.5", false},   // prohibited
      {"10.78.2.5", false},                                                 // unreachable
      {"10.78.3.5", false},                                                 // blackhole
      {"fd77::11", true},    {"fd77::12", true},    {"fd77::13", false},    // quiet
      {"fd77::14", true},                                                   // answers 400 ms late
      {"fd77::99", false},   {"fd78::2", true},     {"fd78:1::5", false},   // prohibited
      {"fd78:2::5", false},                                                 // unreachable
      {"fd78:3::5", false},                                                 // blackhole
  };
  for (int i = 1; i <= 150; ++i) devices.push_back({QStringLiteral("10.80.%1.%2").arg(i / 100).arg(i % 100 + 1), true});
  for (int i = 100; i < 120; ++i) devices.push_back({QStringLiteral("10.77.0.%1").arg(i), false});
  // Spread over fd80::/114, its last address included.
  for (int i = 1; i <= 50; ++i) devices.push_back({QStringLiteral("fd80::%1").arg(i * 0x147 + 0x3fff - 50 * 0x147, 0, 16), true});
  for (int i = 100; i < 110; ++i) devices.push_back({QStringLiteral("fd77::%1").arg(i), false});
  return devices;
}

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_lab_scan";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

}  // namespace

TEST(LabScan, SixtyFourAtOnceShowATickOrACrossOnEveryRowInOneRound) {
  App();
  RecordingWindow window;
  TSettings settings;
  TScanCycle cycle(window, std::make_unique<TProberPingService>());
  cycle.SetSettings(&settings);
  const std::vector<LabDevice> devices = LabDevices();
  for (const LabDevice& device : devices) {
    auto item = std::make_unique<TPingItem>();
    item->IP = device.IP;
    settings.PingList.Add(std::move(item));
  }
  cycle.ListChanged();
  settings.SetPingTimeout(1500);
  settings.SetScanInterval(60);
  settings.Options.SetSimultaneousPings(64);
  settings.Options.SetRequestSpacing(200);

  TScanGridView view(window, cycle.Rows());
  int mostOut = 0;
  int bursts = 0;
  QObject::connect(&cycle.Events(), &TScanEvents::PingResults, [&](const TPingOutcomes& AOutcomes) {
    view.Show(AOutcomes);
    ++bursts;
    mostOut = std::max(mostOut, cycle.PingsOut() + int(AOutcomes.size()));
  });

  cycle.btPingRunClick();
  EXPECT_EQ(cycle.PingsOut(), 64);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!window.TimerEnabled && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(window.TimerEnabled) << "the round did not end";
  EXPECT_EQ(window.TimerInterval, 60000);
  EXPECT_EQ(cycle.PingsOut(), 0);
  EXPECT_LE(mostOut, 64);
  EXPECT_GT(bursts, 0);
  EXPECT_TRUE(window.StatusTold.empty()) << window.StatusTold.front().toStdString();
  ASSERT_EQ(window.Results.size(), devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i)
    EXPECT_EQ(window.Results[int(i) + 1], devices[i].Answers ? ImgOnline : ImgOffline) << devices[i].IP.toStdString();
}

namespace {

// A scan over the given addresses with the real prober, no window.
struct LabScanRig {
  explicit LabScanRig(const std::vector<QString>& AAddresses) {
    App();
    cycle.SetSettings(&settings);
    for (const QString& address : AAddresses) {
      auto item = std::make_unique<TPingItem>();
      item->IP = address;
      settings.PingList.Add(std::move(item));
    }
    cycle.ListChanged();
    settings.SetPingTimeout(1500);
    settings.SetScanInterval(60);
    QObject::connect(&cycle.Events(), &TScanEvents::PingResults, [this](const TPingOutcomes& AOutcomes) {
      view.Show(AOutcomes);
      outcomes += AOutcomes;
    });
  }
  // Handles events until ADone or 30 s.
  template <typename TDone>
  bool RunUntil(TDone ADone) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ADone() && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ADone();
  }

  RecordingWindow window;
  TSettings settings;
  TScanCycle cycle{window, std::make_unique<TProberPingService>()};
  TScanGridView view{window, cycle.Rows()};
  TPingOutcomes outcomes;
};

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// An IPv6 address typed as a device's address, in any of its text forms, is pinged over
// ICMPv6: the lab's hosts answer, and nothing is told as this machine's failure.
TEST(LabScan, IPv6AddressesArePingedAndAnswer) {
  LabScanRig rig({"fd77::11", "10.77.0.11", "fd77::12", "[fd77::12]", "FD77:0:0::11"});
  rig.settings.Options.SetSimultaneousPings(5);
  rig.cycle.btPingRunClick();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.window.TimerEnabled; })) << "the round did not end";
  EXPECT_TRUE(rig.window.StatusTold.empty()) << rig.window.StatusTold.front().toStdString();
  for (int row = 1; row <= 5; ++row) EXPECT_EQ(rig.window.Results[row], ImgOnline) << row;
}

// Pause at 64 at once, with the requests spaced 20 ms apart: no request leaves after it; those
// out come back and show, those not sent go on Run, and the round ends with every row answered.
TEST(LabScan, PauseSendsNothingMoreAtSixtyFourAtOnce) {
  std::vector<QString> addresses;
  for (int i = 1; i <= 64; ++i) addresses.push_back(QStringLiteral("10.80.1.%1").arg(i));
  LabScanRig rig(addresses);
  rig.settings.Options.SetSimultaneousPings(64);
  rig.settings.Options.SetRequestSpacing(20000);
  rig.cycle.btPingRunClick();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.outcomes.size() >= 5; }));
  const std::int64_t pausedAt = WallMs();
  rig.cycle.btPingPauseClick();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.cycle.PingsOut() == 0; }));
  const qsizetype answeredBeforeRun = rig.outcomes.size();
  EXPECT_LT(answeredBeforeRun, 64);
  for (const TPingOutcome& outcome : rig.outcomes)
    EXPECT_LE(outcome.SentAtMs, pausedAt) << outcome.IP.toStdString() << " left after the pause";
  EXPECT_EQ(rig.window.Results.size(), std::size_t(answeredBeforeRun));

  rig.cycle.btPingRunClick();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.window.TimerEnabled; })) << "the round did not end";
  EXPECT_EQ(rig.outcomes.size(), 64);
  for (int row = 1; row <= 64; ++row) EXPECT_EQ(rig.window.Results[row], ImgOnline) << row;
}
