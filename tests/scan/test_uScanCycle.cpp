#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "FakeIcmpClient.h"
#include "uScanCycle.h"
#include "uSettings.h"

namespace {

struct CellImage {
  int Index;
  TCellHAlign HAlign;
  TCellVAlign VAlign;
};

struct Buttons {
  bool Stop, Pause, Run, Add, Delete;
  bool operator==(const Buttons&) const = default;
};

// A recording grid with a simulated clock: the timer fires only when the test advances time.
class SimWindow : public TScanWindow {
 public:
  std::int64_t Now = 0;
  std::map<std::pair<int, int>, CellImage> Images;
  std::map<std::pair<int, int>, QString> Texts;
  std::map<std::pair<int, int>, QString> Hints;
  std::vector<QString> StatusTold;  // every text handed to the status line, empty ones included
  int CurrentRow = 0;
  int TimerInterval = 100;
  bool TimerEnabled = false;
  std::int64_t TimerArmedAt = 0;
  Buttons Enabled{};
  int EventPasses = 0;
  std::function<void()> DuringEventPass;

  void RemoveImageIdx(int ACol, int ARow) override { Images.erase({ACol, ARow}); }
  void AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign) override {
    Images[{ACol, ARow}] = {AIdx, AHAlign, AVAlign};
  }
  void SetCells(int ACol, int ARow, const QString& AText) override { Texts[{ACol, ARow}] = AText; }
  void ClearNormalCols(int ACol) override {
    std::erase_if(Images, [&](const auto& cell) { return cell.first.first == ACol && cell.first.second > 0; });
    std::erase_if(Texts, [&](const auto& cell) { return cell.first.first == ACol && cell.first.second > 0; });
    std::erase_if(Hints, [&](const auto& cell) { return cell.first.first == ACol && cell.first.second > 0; });
  }
  void SetRow(int ARow) override { CurrentRow = ARow; }
  void ProcessMessages() override {
    ++EventPasses;
    if (DuringEventPass) DuringEventPass();
  }
  void SetPingTimerInterval(int AMilliseconds) override {
    TimerInterval = AMilliseconds;
    TimerArmedAt = Now;
  }
  void SetPingTimerEnabled(bool AEnabled) override {
    if (AEnabled && !TimerEnabled) TimerArmedAt = Now;
    TimerEnabled = AEnabled;
  }
  void EnableButtons(bool AStop, bool APause, bool ARun, bool AAdd, bool ADelete) override {
    Enabled = {AStop, APause, ARun, AAdd, ADelete};
  }
  void SetCellHint(int ACol, int ARow, const QString& AText) override {
    if (AText.isEmpty())
      Hints.erase({ACol, ARow});
    else
      Hints[{ACol, ARow}] = AText;
  }
  void ShowStatus(const QString& AText) override { StatusTold.push_back(AText); }

  int ImageAt(int col, int row) const {
    const auto it = Images.find({col, row});
    return it == Images.end() ? -1 : it->second.Index;
  }
};

struct Ping {
  std::string Host;
  std::int64_t At;
  std::int32_t Timeout;
};

// A device list with substitute engines whose replies take simulated time.
struct ScanRig {
  ScanRig() { cycle.SetSettings(&settings); }
  ScanRig(const ScanRig&) = delete;

  SimWindow window;
  TSettings settings;
  TScanCycle cycle{window};
  std::vector<Ping> pings;
  std::map<std::string, FakeIcmpClient::Outcome> outcomes;  // default: echo
  int replyTimeMs = 20;

  void AddDevice(const QString& ip) {
    auto client = std::make_unique<FakeIcmpClient>();
    FakeIcmpClient* engine = client.get();
    engine->Respond = [this, engine](const std::string& host) {
      pings.push_back({host, window.Now, engine->ReceiveTimeout()});
      window.Now += replyTimeMs;
      const auto it = outcomes.find(host);
      return it == outcomes.end() ? FakeIcmpClient::Outcome{} : it->second;
    };
    auto item = std::make_unique<TPingItem>(std::move(client));
    item->IP = ip;
    item->OnPingResult = [this](const QString& AIP, bool Online) { cycle.PingResult(AIP, Online); };
    item->OnMacUpdate = [this](const QString& AIP, const QString& AMAC) { cycle.MacUpdate(AIP, AMAC); };
    item->OnPingFailure = [this](const QString& AIP, const TPingFailure& AFailure) {
      cycle.PingFailure(AIP, AFailure);
    };
    settings.PingList.Add(std::move(item));
  }

  // Advances the simulated clock to `until`, firing the timer whenever it is due.
  void RunUntil(std::int64_t until) {
    for (int ticks = 0; ticks < 10000 && window.TimerEnabled && window.TimerArmedAt + window.TimerInterval <= until;
         ++ticks) {
      window.Now = window.TimerArmedAt + window.TimerInterval;
      cycle.PingTimerTimer();
    }
    if (window.Now < until) window.Now = until;
  }

  std::vector<std::string> Hosts() const {
    std::vector<std::string> hosts;
    for (const auto& p : pings) hosts.push_back(p.Host);
    return hosts;
  }
};

struct ScanFixture : ::testing::Test, ScanRig {};

}  // namespace

TEST_F(ScanFixture, PingsInOrderWith100msBetweenDevicesAndTheIntervalAfterTheLast) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) AddDevice(ip);
  settings.SetScanInterval(5);
  cycle.btPingRunClick();
  RunUntil(20000);

  ASSERT_GE(pings.size(), 7u);
  const std::vector<std::string> hosts = Hosts();
  EXPECT_EQ(std::vector<std::string>(hosts.begin(), hosts.begin() + 7),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.3",
                                      "10.0.0.1"}));
  // Each pause counts from the previous result (its ping took replyTimeMs).
  EXPECT_EQ(pings[0].At, 0);
  EXPECT_EQ(pings[1].At, 20 + 100);
  EXPECT_EQ(pings[2].At, 140 + 100);
  EXPECT_EQ(pings[3].At, 260 + 5000);
  EXPECT_EQ(pings[4].At, pings[3].At + 120);
}

TEST_F(ScanFixture, OneDeviceIsPingedEveryScanIntervalWithoutThe100msPause) {
  AddDevice("10.0.0.1");
  settings.SetScanInterval(2);
  cycle.btPingRunClick();
  RunUntil(7000);
  ASSERT_EQ(pings.size(), 4u);
  for (std::size_t i = 1; i < pings.size(); ++i) EXPECT_EQ(pings[i].At - pings[i - 1].At, 20 + 2000);
}

TEST_F(ScanFixture, CopiesTheCurrentTimeoutIntoTheDeviceBeforeEachPing) {
  AddDevice("10.0.0.1");
  AddDevice("10.0.0.2");
  settings.SetPingTimeout(900);
  cycle.btPingRunClick();
  settings.SetPingTimeout(1500);
  RunUntil(200);
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[0].Timeout, 900);
  EXPECT_EQ(pings[1].Timeout, 1500);
}

TEST_F(ScanFixture, MarksTheDeviceBeingPingedAndShowsEachResultOnItsRow) {
  AddDevice("10.0.0.1");
  AddDevice("10.0.0.2");
  outcomes["10.0.0.2"] = {rsTimeOut, false};
  settings.SetScanInterval(60);

  cycle.btPingRunClick();
  EXPECT_EQ(window.ImageAt(ColMarker, 1), ImgPingMarker);
  EXPECT_EQ((window.Images[{ColMarker, 1}].HAlign), haCenter);
  EXPECT_EQ((window.Images[{ColMarker, 1}].VAlign), vaCenter);
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOnline);
  EXPECT_EQ((window.Images[{ColResult, 1}].HAlign), haLeft);
  EXPECT_EQ((window.Images[{ColResult, 1}].VAlign), vaCenter);

  RunUntil(200);
  EXPECT_EQ(window.ImageAt(ColMarker, 1), -1);
  EXPECT_EQ(window.ImageAt(ColMarker, 2), ImgPingMarker);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOffline);
}

TEST_F(ScanFixture, AFailedPingShowsTheRedCrossAndTheScanGoesOn) {
  AddDevice("no such host");
  AddDevice("10.0.0.2");
  outcomes["no such host"] = {rsEcho, true};
  cycle.btPingRunClick();
  RunUntil(200);
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOffline);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);
}

TEST_F(ScanFixture, ARowShowsNoResultWhileItsPingIsUnderWay) {
  AddDevice("10.0.0.1");
  settings.SetScanInterval(1);
  cycle.btPingRunClick();
  ASSERT_EQ(window.ImageAt(ColResult, 1), ImgOnline);
  int imageDuringPass = -2;
  window.DuringEventPass = [&] { imageDuringPass = window.ImageAt(ColResult, 1); };
  RunUntil(1100);
  EXPECT_EQ(imageDuringPass, -1);
}

TEST_F(ScanFixture, PauseThenRunResumesAtTheUnchangedIndex) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) AddDevice(ip);
  cycle.btPingRunClick();
  RunUntil(130);  // devices 1 and 2 answered; device 3 is due at 240
  ASSERT_EQ(pings.size(), 2u);
  cycle.btPingPauseClick();
  EXPECT_FALSE(window.TimerEnabled);
  EXPECT_EQ(cycle.PingStatus, psPaused);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);  // results stay
  RunUntil(5000);
  EXPECT_EQ(pings.size(), 2u);

  cycle.btPingRunClick();
  ASSERT_EQ(pings.size(), 3u);
  EXPECT_EQ(pings[2].Host, "10.0.0.3");
  EXPECT_EQ(pings[2].At, 5000);
}

TEST_F(ScanFixture, StopClearsResultsSelectsRowOneAndLeavesTheMarker) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) AddDevice(ip);
  window.Texts[{ColResult, 2}] = "stale";
  cycle.btPingRunClick();
  RunUntil(130);
  window.CurrentRow = 3;
  cycle.btPingStopClick();

  EXPECT_EQ(cycle.PingStatus, psStopped);
  EXPECT_FALSE(window.TimerEnabled);
  EXPECT_EQ(cycle.PingIndex(), 0);
  EXPECT_EQ(window.CurrentRow, 1);
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(window.ImageAt(ColResult, row), -1) << row;
  EXPECT_EQ(window.Texts.count({ColResult, 2}), 0u);
  EXPECT_EQ(window.ImageAt(ColMarker, 2), ImgPingMarker);  // the last device pinged
  RunUntil(10000);
  EXPECT_EQ(pings.size(), 2u);

  cycle.btPingRunClick();
  EXPECT_EQ(window.ImageAt(ColMarker, 1), ImgPingMarker);
  EXPECT_EQ(window.ImageAt(ColMarker, 2), -1);
  EXPECT_EQ(pings.back().Host, "10.0.0.1");
}

TEST_F(ScanFixture, PauseOrStopHandledDuringTheEventPassSendsNoRequest) {
  const struct { const char* name; std::function<void(TScanCycle&)> press; TPingStatus after; } cases[] = {
      {"pause", [](TScanCycle& c) { c.btPingPauseClick(); }, psPaused},
      {"stop", [](TScanCycle& c) { c.btPingStopClick(); }, psStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanRig f;
    f.AddDevice("10.0.0.1");
    f.AddDevice("10.0.0.2");
    f.cycle.btPingRunClick();
    ASSERT_EQ(f.pings.size(), 1u);
    f.window.DuringEventPass = [&] { c.press(f.cycle); };
    f.RunUntil(200);
    EXPECT_EQ(f.pings.size(), 1u);
    EXPECT_FALSE(f.window.TimerEnabled);
    EXPECT_EQ(f.cycle.PingStatus, c.after);
  }
}

TEST_F(ScanFixture, RunOnAnEmptyListStaysStopped) {
  cycle.btPingRunClick();
  EXPECT_EQ(cycle.PingStatus, psStopped);
  EXPECT_TRUE(pings.empty());
  EXPECT_EQ(window.EventPasses, 0);
  EXPECT_FALSE(window.TimerEnabled);
  EXPECT_EQ(window.Enabled, (Buttons{false, false, false, true, false}));
}

TEST_F(ScanFixture, DevicesSharingAnAddressGetResultsOnTheirOwnRowsAndOneMac) {
  AddDevice("10.0.0.5");
  AddDevice("10.0.0.5");
  outcomes["10.0.0.5"] = {rsTimeOut, false};
  cycle.btPingRunClick();
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOffline);
  EXPECT_EQ(window.ImageAt(ColResult, 2), -1);
  outcomes["10.0.0.5"] = {rsEcho, false};
  RunUntil(150);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOffline);

  cycle.MacUpdate("10.0.0.5", "00:1A:2B:3C:4D:5E");
  EXPECT_EQ((window.Texts[{ColMAC, 1}]), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(window.Texts.count({ColMAC, 2}), 0u);
  cycle.MacUpdate("10.0.0.9", "00:00:00:00:00:01");
  EXPECT_EQ(window.Texts.size(), 1u);
}

TEST_F(ScanFixture, ButtonsFollowTheStateAndTheList) {
  const struct { TPingStatus state; bool devices; Buttons enabled; } cases[] = {
      {psStopped, false, {false, false, false, true, false}},
      {psStopped, true, {false, false, true, true, true}},
      {psPaused, true, {true, false, true, false, false}},
      {psPaused, false, {true, false, false, false, false}},
      {psRunning, true, {true, true, false, false, false}},
      {psRunning, false, {true, true, false, false, false}},
  };
  for (const auto& c : cases) {
    ScanRig f;
    if (c.devices) f.AddDevice("10.0.0.1");
    f.cycle.PingStatus = c.state;
    f.cycle.UpdateButtons();
    EXPECT_EQ(f.window.Enabled, c.enabled) << int(c.state) << " devices " << c.devices;
  }
}

TEST_F(ScanFixture, RunUpdatesTheButtonsAfterTheFirstPing) {
  AddDevice("10.0.0.1");
  Buttons duringPing{};
  window.DuringEventPass = [&] { duringPing = window.Enabled; };
  cycle.btPingRunClick();
  EXPECT_EQ(window.Enabled, (Buttons{true, true, false, false, false}));
  EXPECT_NE(duringPing, window.Enabled);
}

namespace {

const std::string NoSocketText =
    "Socket Error # 1\r\nOperation not permitted. Pinging needs a raw ICMP socket or the kernel's unprivileged ICMP "
    "socket, and neither may be opened. Give the program the capability: \"setcap cap_net_raw+ep /usr/bin/ostavel\" "
    "(as root), or let your group open unprivileged ICMP sockets: \"sysctl -w net.ipv4.ping_group_range='0 0'\" "
    "(as root).";

FakeIcmpClient::Outcome Raises(const std::string& text) { return {rsEcho, true, "", text}; }

}  // namespace

TEST_F(ScanFixture, TheResultCellsHintTellsWhyTheDevicesLastPingFailedUntilItIsAnswered) {
  const struct {
    const char* ip;
    FakeIcmpClient::Outcome outcome;
    QString hint;
  } devices[] = {
      {"10.0.0.1", {rsEcho, false, "Echo"}, ""},
      {"10.0.0.2", {rsTimeOut, false, "Timeout"}, "Timeout"},
      {"10.0.0.3", {rsErrorUnreachable, false, "host unreachable;"}, "host unreachable;"},
      {"no such host", Raises("Host not found."), "Host not found."},
      {"10.0.0.5", Raises(NoSocketText), QString::fromStdString(NoSocketText)},
  };
  for (const auto& d : devices) {
    AddDevice(d.ip);
    outcomes[d.ip] = d.outcome;
  }
  settings.SetScanInterval(1);
  cycle.btPingRunClick();
  RunUntil(600);
  ASSERT_EQ(pings.size(), std::size(devices));
  for (int row = 1; row <= int(std::size(devices)); ++row) {
    const auto& d = devices[row - 1];
    SCOPED_TRACE(d.ip);
    EXPECT_EQ(window.ImageAt(ColResult, row), d.hint.isEmpty() ? ImgOnline : ImgOffline);
    EXPECT_EQ((window.Hints[{ColResult, row}].toStdString()), d.hint.toStdString());
  }

  outcomes.clear();  // every device answers from now on
  RunUntil(2200);
  ASSERT_EQ(pings.size(), 2 * std::size(devices));
  for (int row = 1; row <= int(std::size(devices)); ++row) EXPECT_EQ(window.ImageAt(ColResult, row), ImgOnline) << row;
  EXPECT_TRUE(window.Hints.empty());
}

TEST_F(ScanFixture, ALocalFailureReachesTheStatusLineOncePerScanStart) {
  using Outcomes = std::map<std::string, FakeIcmpClient::Outcome>;
  const struct {
    const char* name;
    Outcomes outcomes;
    std::vector<QString> toldPerStart;
  } cases[] = {
      {"no socket for any device",
       {{"10.0.0.1", Raises(NoSocketText)}, {"10.0.0.2", Raises(NoSocketText)}, {"10.0.0.3", Raises(NoSocketText)}},
       {QString::fromStdString(NoSocketText)}},
      {"the first device's name does not resolve", {{"10.0.0.1", Raises("Host not found.")}}, {"Host not found."}},
      {"only the last device fails here", {{"10.0.0.3", Raises(NoSocketText)}}, {QString::fromStdString(NoSocketText)}},
      {"time-outs and ICMP errors are not this machine's",
       {{"10.0.0.1", {rsTimeOut, false, "Timeout"}}, {"10.0.0.2", {rsErrorUnreachable, false, "host unreachable;"}}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanRig f;
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) f.AddDevice(ip);
    f.outcomes = c.outcomes;
    f.settings.SetScanInterval(1);
    std::vector<QString> expected;
    for (int start = 0; start < 2; ++start) {
      f.cycle.btPingRunClick();
      f.RunUntil(f.window.Now + 4000);  // three passes
      ASSERT_GE(f.pings.size(), std::size_t(9 * (start + 1)));
      expected.insert(expected.end(), c.toldPerStart.begin(), c.toldPerStart.end());
      EXPECT_EQ(f.window.StatusTold, expected) << "start " << start;
      f.cycle.btPingStopClick();
      EXPECT_EQ(f.window.StatusTold, expected) << "stop " << start;
    }
  }
}

TEST_F(ScanFixture, TheStatusLineHidesAfterAPassWithoutALocalFailure) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
    AddDevice(ip);
    outcomes[ip] = Raises(NoSocketText);
  }
  settings.SetScanInterval(1);
  cycle.btPingRunClick();
  RunUntil(500);
  ASSERT_EQ(pings.size(), 2u);
  ASSERT_EQ(window.StatusTold, std::vector<QString>{QString::fromStdString(NoSocketText)});

  outcomes["10.0.0.1"] = {};  // half a pass fixed still leaves something to say
  RunUntil(1700);
  ASSERT_EQ(pings.size(), 4u);
  EXPECT_EQ(window.StatusTold.size(), 1u);

  outcomes.clear();  // this machine pings again
  RunUntil(2900);
  ASSERT_EQ(pings.size(), 6u);
  EXPECT_EQ(window.StatusTold, (std::vector<QString>{QString::fromStdString(NoSocketText), QString()}));
  RunUntil(6000);
  EXPECT_EQ(window.StatusTold.size(), 2u);
}
