/*
 * Runs the scan cycle against a fake ping service and a recording window on simulated time, so
 * that orders, pauses and grid contents can be checked exactly. ScanRig wires the parts together:
 * requests wait in the fake service until answered, the cycle turns the answers into a PingResults
 * event, and the grid view writes them into the maps of SimWindow, where the tests look. The
 * window's Now is the one clock, shared with the service for its send times. A change to the
 * device list has to be followed by ListChanged. After btPingRunClick a scan moves on either
 * through RunUntil, with automatic replies, or through answers a test gives by hand while
 * replyTimeMs is Never.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakePingService.h"
#include "uScanCycle.h"
#include "uScanGridView.h"
#include "uSettings.h"

namespace {

using Reply = FakePingService::Reply;

struct CellImage {
  int Index;
  TCellHAlign HAlign;
  TCellVAlign VAlign;
};

// The order of the fields is that of EnableButtons, so a literal such as {false, false, false,
// true, false} reads Stop, Pause, Run, Add, Delete and here means that Add alone is enabled.
// Reordering them would silently change the meaning of the expected values in the tests.
struct Buttons {
  bool Stop, Pause, Run, Add, Delete;
  bool operator==(const Buttons&) const = default;
};

// A recording grid with a simulated clock: the timer fires only when the test advances time.
// Needs no window system: it is also what a program without a window would give the cycle.
class SimWindow : public TScanWindow {
 public:
  std::int64_t Now = 0;
  // The three cell maps are keyed by column, then row. Row 0 is the heading, so the first device
  // of the list is on row 1. Reading with operator[] inserts an empty entry; ImageAt and count()
  // look without changing anything.
  std::map<std::pair<int, int>, CellImage> Images;
  std::map<std::pair<int, int>, QString> Texts;
  std::map<std::pair<int, int>, QString> Hints;
  std::vector<QString> StatusTold;  // every text handed to the status line, empty ones included
  int CurrentRow = 0;
  int TimerInterval = 100;
  bool TimerEnabled = false;
  // The moment the current interval counts from; RunUntil takes the timer to be due at
  // TimerArmedAt + TimerInterval.
  std::int64_t TimerArmedAt = 0;
  Buttons Enabled{};
  // Nesting level of BeginUpdate and EndUpdate. It must be back at 0 after a burst, and
  // MaxUpdateDepth keeps the deepest level seen, so a test can tell one plain update from nested
  // ones.
  int UpdateDepth = 0;
  int MaxUpdateDepth = 0;
  int Updates = 0;                 // BeginUpdate calls
  int CellChangesOutsideUpdate = 0;  // image and hint changes

  void RemoveImageIdx(int ACol, int ARow) override {
    NoteCellChange();
    Images.erase({ACol, ARow});
  }
  void AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign) override {
    NoteCellChange();
    Images[{ACol, ARow}] = {AIdx, AHAlign, AVAlign};
  }
  void SetCells(int ACol, int ARow, const QString& AText) override { Texts[{ACol, ARow}] = AText; }
  // Empties a column below its heading: images, texts and hints go together, row 0 stays. These
  // removals are not counted as cell changes, so they do not affect CellChangesOutsideUpdate.
  void ClearNormalCols(int ACol) override {
    std::erase_if(Images, [&](const auto& cell) { return cell.first.first == ACol && cell.first.second > 0; });
    std::erase_if(Texts, [&](const auto& cell) { return cell.first.first == ACol && cell.first.second > 0; });
    std::erase_if(Hints, [&](const auto& cell) { return cell.first.first == ACol && cell.first.second > 0; });
  }
  void SetRow(int ARow) override { CurrentRow = ARow; }
  void BeginUpdate() override {
    ++Updates;
    MaxUpdateDepth = std::max(MaxUpdateDepth, ++UpdateDepth);
  }
  void EndUpdate() override { --UpdateDepth; }
  // A new interval restarts the count from now, even when the value is the same. Set to 5000 at
  // time 40, the timer is due at 5040.
  void SetPingTimerInterval(int AMilliseconds) override {
    TimerInterval = AMilliseconds;
    TimerArmedAt = Now;
  }
  void SetPingTimerEnabled(bool AEnabled) override {
    // Enabling a timer that already runs leaves its due time alone; only the change from off to on
    // starts a new count.
    if (AEnabled && !TimerEnabled) TimerArmedAt = Now;
    TimerEnabled = AEnabled;
  }
  void EnableButtons(bool AStop, bool APause, bool ARun, bool AAdd, bool ADelete) override {
    Enabled = {AStop, APause, ARun, AAdd, ADelete};
  }
  // An empty text removes the entry instead of storing an empty string, so that Hints.empty() can
  // stand for "no cell has a hint".
  void SetCellHint(int ACol, int ARow, const QString& AText) override {
    NoteCellChange();
    if (AText.isEmpty())
      Hints.erase({ACol, ARow});
    else
      Hints[{ACol, ARow}] = AText;
  }
  void ShowStatus(const QString& AText) override { StatusTold.push_back(AText); }

  // Gives -1 for a cell without an image, which is how the tests see a cleared result. It uses
  // find, so asking about a cell does not create it.
  int ImageAt(int col, int row) const {
    const auto it = Images.find({col, row});
    return it == Images.end() ? -1 : it->second.Index;
  }
  // The map is sorted by column and then row, so the rows come out ascending and can be compared
  // with a plain list, whatever order the markers were set in.
  std::vector<int> MarkedRows() const {
    std::vector<int> rows;
    for (const auto& [cell, image] : Images)
      if (cell.first == ColMarker && image.Index == ImgPingMarker) rows.push_back(cell.second);
    return rows;
  }

 private:
  void NoteCellChange() {
    if (UpdateDepth == 0) ++CellChangesOutsideUpdate;
  }
};

// Stands both for a timer that is off and for replies that do not come by themselves. It is the
// largest value of its type, so nothing may be added to it: RunUntil tests replyTimeMs against it
// before it computes a due time.
constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

// A device list, a substitute ping service whose replies take simulated time, and the grid
// view subscribed as the window subscribes it.
struct ScanRig {
  // Runs when the members below exist already. The subscription captures this rig's address, and
  // the cycle and view refer to its window, which is why the rig must not be copied.
  ScanRig() {
    cycle.SetSettings(&settings);
    QObject::connect(&cycle.Events(), &TScanEvents::PingResults,
                     [this](const TPingOutcomes& AOutcomes) { view.Show(AOutcomes); });
  }
  ScanRig(const ScanRig&) = delete;

  // The order of these members matters. MakeService runs while cycle is being built, reads
  // window.Now and sets service, so both must come before cycle; declared after it, service would
  // be reset to null by its own initialiser. Destruction runs backwards, so the window and the
  // settings outlive the cycle that uses them.
  SimWindow window;
  TSettings settings;
  FakePingService* service = nullptr;  // owned by the cycle
  TScanCycle cycle{window, MakeService()};
  TScanGridView view{window, cycle.Rows()};
  std::map<std::string, Reply> replies;  // default: echo
  std::int64_t replyTimeMs = 20;         // Never: only the test answers

  // Keeps a plain pointer before ownership passes to the cycle, so the tests can still inspect and
  // answer requests. The pointer is good for as long as the cycle keeps this service.
  std::unique_ptr<TPingService> MakeService() {
    auto made = std::make_unique<FakePingService>(window.Now);
    service = made.get();
    return made;
  }

  // The list owns the item; the returned pointer lets a test edit the device later and is valid
  // until the item is deleted from the list. A test that changes an address or a name itself then
  // calls ListChanged to tell the cycle.
  TPingItem* AddDevice(const QString& ip) {
    auto item = std::make_unique<TPingItem>();
    item->IP = ip;
    TPingItem* added = item.get();
    settings.PingList.Add(std::move(item));
    cycle.ListChanged();  // as the window's refill does
    return added;
  }

  Reply ReplyFor(const std::string& host) const {
    const auto it = replies.find(host);
    return it == replies.end() ? Reply{} : it->second;
  }
  // Answers the requests out at these positions as one burst.
  void Answer(const std::vector<std::size_t>& positions) {
    // Positions count in service->Out as it stands at the call, not in the device list. With
    // devices 1, 2 and 3 out, {1} answers device 2; if device 4 then takes its place, position 1
    // means device 3 in the next call.
    service->AnswerBurst(positions, [this](const std::string& host) { return ReplyFor(host); });
  }
  void AnswerAll() {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < service->Out.size(); ++i) all.push_back(i);
    Answer(all);
  }

  // Advances the simulated clock to `until`: each request is answered replyTimeMs after it
  // went out, and the timer fires whenever it is due.
  void RunUntil(std::int64_t until) {
    // Handles one event per step, the earlier of the next reply and the next timer tick. Firing
    // the timer does not re-arm it here: the cycle must set a new interval or switch it off, or
    // the same due time comes up again. The bound on steps ends the loop even then.
    for (int steps = 0; steps < 100000; ++steps) {
      const std::int64_t timerDue = window.TimerEnabled ? window.TimerArmedAt + window.TimerInterval : Never;
      std::int64_t replyDue = Never;
      std::size_t replying = 0;
      // The strict comparison keeps the first of several requests due at the same moment. Requests
      // sent together are therefore answered one by one in the order they went out, not as one
      // burst.
      for (std::size_t i = 0; replyTimeMs != Never && i < service->Out.size(); ++i)
        if (service->Out[i].At + replyTimeMs < replyDue) {
          replyDue = service->Out[i].At + replyTimeMs;
          replying = i;
        }
      const std::int64_t next = std::min(timerDue, replyDue);
      // An event due exactly at until is still handled: a request sent at 0 with a 20 ms reply is
      // answered by RunUntil(20). With nothing due, next is Never and the loop ends here.
      if (next > until) break;
      window.Now = next;
      // When a reply and the timer fall on the same moment, the reply goes first, which makes such
      // runs repeatable.
      if (replyDue <= timerDue)
        Answer({replying});
      else
        cycle.PingTimerTimer();
    }
    if (window.Now < until) window.Now = until;
  }

  // Hosts lists what has been sent since the start, repeats included, so it shows order and double
  // sends. HostsOut lists just the requests still waiting for an answer.
  std::vector<std::string> Hosts() const {
    std::vector<std::string> hosts;
    for (const auto& sent : service->Log) hosts.push_back(sent.Request.Host);
    return hosts;
  }
  std::vector<std::string> HostsOut() const {
    std::vector<std::string> hosts;
    for (const auto& sent : service->Out) hosts.push_back(sent.Request.Host);
    return hosts;
  }
};

// Googletest builds a new fixture for each test, so a test starts with a stopped cycle and an
// empty list at time 0. Tests that loop over widths or cases build their own ScanRig f inside the
// loop for the same reason.
struct ScanFixture : ::testing::Test, ScanRig {};

using HostList = std::vector<std::string>;

}  // namespace

// ---- One ping at a time (SimultaneousPings 1) ----

TEST_F(ScanFixture, PingsInOrderWith100msBetweenDevicesAndTheIntervalAfterTheLast) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) AddDevice(ip);
  settings.SetScanInterval(5);
  cycle.btPingRunClick();
  // Long enough for the seventh request. The first round ends at 260, the second runs from 5260 to
  // 5520, and the third starts at 10520.
  RunUntil(20000);

  const auto& log = service->Log;
  ASSERT_GE(log.size(), 7u);
  const HostList hosts = Hosts();
  EXPECT_EQ(HostList(hosts.begin(), hosts.begin() + 7),
            (HostList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1"}));
  // Each pause counts from the previous result (its ping took replyTimeMs).
  EXPECT_EQ(log[0].At, 0);
  EXPECT_EQ(log[1].At, 20 + 100);
  EXPECT_EQ(log[2].At, 140 + 100);
  EXPECT_EQ(log[3].At, 260 + 5000);
  EXPECT_EQ(log[4].At, log[3].At + 120);
  for (const auto& sent : log) EXPECT_EQ(sent.Request.IPVersion, Id_IPv4);
}

// With a single device the first ping of a round is also the last, so the scan interval follows
// each result. Pings leave at 0, 2020, 4040 and 6060; the next would be at 8080, past the 7000 ms
// of the run, hence exactly four.
TEST_F(ScanFixture, OneDeviceIsPingedEveryScanIntervalWithoutThe100msPause) {
  AddDevice("10.0.0.1");
  settings.SetScanInterval(2);
  cycle.btPingRunClick();
  RunUntil(7000);
  const auto& log = service->Log;
  ASSERT_EQ(log.size(), 4u);
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].At - log[i - 1].At, 20 + 2000);
}

TEST_F(ScanFixture, CopiesTheCurrentTimeoutIntoTheDeviceAndItsRequestBeforeEachPing) {
  TPingItem* first = AddDevice("10.0.0.1");
  TPingItem* second = AddDevice("10.0.0.2");
  settings.SetPingTimeout(900);
  cycle.btPingRunClick();
  // Changed while the first ping is out. Device 1 left at 0 with 900; device 2 leaves at 120 and
  // must take the new value, which shows that the timeout is read at each send and not once at the
  // start.
  settings.SetPingTimeout(1500);
  RunUntil(200);
  ASSERT_EQ(service->Log.size(), 2u);
  EXPECT_EQ(service->Log[0].Request.TimeoutMs, 900);
  EXPECT_EQ(service->Log[1].Request.TimeoutMs, 1500);
  EXPECT_EQ(first->PingTimeout, 900);
  EXPECT_EQ(second->PingTimeout, 1500);
}

// The marker and the result move at different moments. The reply at 20 fills the result cell of
// row 1 but leaves the marker there; the marker moves to row 2 when device 2 is sent at 120, and
// its time-out shows at 140.
TEST_F(ScanFixture, MarksTheDeviceBeingPingedAndShowsEachResultOnItsRowWhenItComes) {
  AddDevice("10.0.0.1");
  AddDevice("10.0.0.2");
  replies["10.0.0.2"] = {rsTimeOut};
  settings.SetScanInterval(60);

  cycle.btPingRunClick();
  EXPECT_EQ(window.ImageAt(ColMarker, 1), ImgPingMarker);
  EXPECT_EQ((window.Images[{ColMarker, 1}].HAlign), haCenter);
  EXPECT_EQ((window.Images[{ColMarker, 1}].VAlign), vaCenter);
  EXPECT_EQ(window.ImageAt(ColResult, 1), -1);  // the ping is out
  RunUntil(20);
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOnline);
  EXPECT_EQ((window.Images[{ColResult, 1}].HAlign), haLeft);
  EXPECT_EQ((window.Images[{ColResult, 1}].VAlign), vaCenter);
  EXPECT_EQ(window.ImageAt(ColMarker, 1), ImgPingMarker);  // until the next device is sent

  RunUntil(200);
  EXPECT_EQ(window.MarkedRows(), std::vector<int>{2});
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOffline);
}

TEST_F(ScanFixture, AFailedPingShowsTheRedCrossAndTheScanGoesOn) {
  AddDevice("no such host");
  AddDevice("10.0.0.2");
  replies["no such host"] = {rsError, true, "Host not found."};
  cycle.btPingRunClick();
  RunUntil(200);
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOffline);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);
}

// Sending has to clear the result of the round before. The image from the reply at 20 would
// otherwise still stand at 1030, as if the ping now out had been answered; the new reply comes at
// 1040.
TEST_F(ScanFixture, ARowShowsNoResultWhileItsPingIsOut) {
  AddDevice("10.0.0.1");
  settings.SetScanInterval(1);
  cycle.btPingRunClick();
  RunUntil(1030);  // the second ping went out at 1020
  ASSERT_EQ(service->Log.size(), 2u);
  EXPECT_EQ(window.ImageAt(ColResult, 1), -1);
  RunUntil(1040);
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOnline);
}

TEST_F(ScanFixture, RunOnAnEmptyListStaysStopped) {
  cycle.btPingRunClick();
  EXPECT_EQ(cycle.PingStatus, psStopped);
  EXPECT_TRUE(service->Log.empty());
  EXPECT_FALSE(window.TimerEnabled);
  EXPECT_EQ(window.Enabled, (Buttons{false, false, false, true, false}));
}

// Sets PingStatus directly and calls UpdateButtons, so states are covered that a click would not
// lead to, such as running with an empty list. The list matters while stopped and while paused,
// where Run needs a device; while running it changes nothing.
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

// No reply can come here, so the buttons must have been updated by the click itself and not by the
// first result.
TEST_F(ScanFixture, RunUpdatesTheButtonsAtOnceWhileTheFirstPingIsOut) {
  AddDevice("10.0.0.1");
  replyTimeMs = Never;
  cycle.btPingRunClick();
  ASSERT_EQ(service->Out.size(), 1u);
  EXPECT_EQ(window.Enabled, (Buttons{true, true, false, false, false}));
}

// ---- Pause, Stop and list changes while pings are out ----

TEST_F(ScanFixture, PauseThenRunWhileNoPingIsOutResumesAtTheUnchangedIndex) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) AddDevice(ip);
  cycle.btPingRunClick();
  RunUntil(150);  // devices 1 and 2 answered; device 3 is due at 240
  ASSERT_EQ(service->Log.size(), 2u);
  cycle.btPingPauseClick();
  EXPECT_FALSE(window.TimerEnabled);
  EXPECT_EQ(cycle.PingStatus, psPaused);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);  // results stay
  RunUntil(5000);
  EXPECT_EQ(service->Log.size(), 2u);

  // The Run click sends device 3 at once, at 5000. It does not wait for what was left of the 100
  // ms pause that the Pause click cut short at 150.
  cycle.btPingRunClick();
  ASSERT_EQ(service->Log.size(), 3u);
  EXPECT_EQ(service->Log[2].Request.Host, "10.0.0.3");
  EXPECT_EQ(service->Log[2].At, 5000);
}

// Pause lets a ping that has left come to its end. There are five devices for widths of 1 and 3,
// so some are still unsent when the answers arrive, and a cycle that refilled the free places
// while paused would show up as a longer log.
TEST_F(ScanFixture, APingOutAtPauseFinishesAndShowsButNothingMoreIsSent) {
  for (const int width : {1, 3}) {
    SCOPED_TRACE(width);
    ScanRig f;
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) f.AddDevice(ip);
    f.settings.Options.SetSimultaneousPings(width);
    f.replyTimeMs = Never;
    f.cycle.btPingRunClick();
    ASSERT_EQ(f.service->Out.size(), std::size_t(width));
    f.cycle.btPingPauseClick();
    f.AnswerAll();
    for (int row = 1; row <= width; ++row) EXPECT_EQ(f.window.ImageAt(ColResult, row), ImgOnline) << row;
    EXPECT_FALSE(f.window.TimerEnabled);
    f.RunUntil(60000);
    EXPECT_EQ(f.service->Log.size(), std::size_t(width));
    EXPECT_EQ(f.cycle.PingStatus, psPaused);
  }
}

// Run after Pause must know which devices are still out. At width 2, devices 1 and 2 are out
// across both clicks, so the second Run adds nothing to the log and device 3 goes when a place is
// free. The 60 s interval keeps a second round out of the 1000 ms that are run.
TEST_F(ScanFixture, PauseThenRunBeforeTheResultSendsNoDeviceTwiceAndSkipsNone) {
  for (const int width : {1, 2}) {
    SCOPED_TRACE(width);
    ScanRig f;
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) f.AddDevice(ip);
    f.settings.Options.SetSimultaneousPings(width);
    f.settings.SetScanInterval(60);
    f.replyTimeMs = Never;
    f.cycle.btPingRunClick();
    f.cycle.btPingPauseClick();
    f.cycle.btPingRunClick();
    EXPECT_EQ(f.service->Log.size(), std::size_t(width));  // the device out is not sent again
    f.replyTimeMs = 20;
    f.RunUntil(1000);
    EXPECT_EQ(f.Hosts(), (HostList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(f.window.ImageAt(ColResult, row), ImgOnline) << row;
  }
}

// Stop clears the whole result column, texts included, and resets the index. By 150 devices 1 and
// 2 have been answered, so the marker stands on row 2 and stays there after the stop. The next Run
// must take it away again, or two rows would be marked.
TEST_F(ScanFixture, StopClearsResultsSelectsRowOneAndLeavesTheMarker) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) AddDevice(ip);
  window.Texts[{ColResult, 2}] = "stale";
  cycle.btPingRunClick();
  RunUntil(150);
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
  EXPECT_EQ(service->Log.size(), 2u);

  cycle.btPingRunClick();
  EXPECT_EQ(window.MarkedRows(), std::vector<int>{1});
  EXPECT_EQ(service->Log.back().Request.Host, "10.0.0.1");
}

// A cancel cannot call back a result already on its way, so the cycle has to recognise by the tag
// that it no longer waits for it. The results are built from the tags before the stop and
// delivered after it. The first is a local failure, which would also reach the hint and the status
// line if it were accepted.
TEST_F(ScanFixture, AResultOfAPingDroppedByStopShowsNothingAndStartsNothing) {
  // The service has the result in hand already when the stop comes: it still arrives.
  for (const int width : {1, 4}) {
    SCOPED_TRACE(width);
    ScanRig f;
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) f.AddDevice(ip);
    f.settings.Options.SetSimultaneousPings(width);
    f.replies["10.0.0.1"] = {rsError, true, "no socket"};
    f.replyTimeMs = Never;
    f.cycle.btPingRunClick();
    std::vector<TProbeResult> late;
    for (const auto& sent : f.service->Out) late.push_back(FakePingService::ResultOf(sent.Request.Tag, f.ReplyFor(sent.Request.Host)));
    f.cycle.btPingStopClick();
    EXPECT_TRUE(f.service->Out.empty());
    EXPECT_EQ(f.cycle.PingsOut(), 0);
    f.service->Deliver(late);
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(f.window.ImageAt(ColResult, row), -1) << row;
    EXPECT_TRUE(f.window.Hints.empty());
    EXPECT_TRUE(f.window.StatusTold.empty());
    EXPECT_FALSE(f.window.TimerEnabled);
    EXPECT_EQ(f.service->Log.size(), std::size_t(width));
  }
}

// The ping out was for the old address, so its result would be wrong for the edited device.
// ListChanged cancels it, and a late result with the old tag shows nothing. Run then begins with
// the same device at its new address instead of passing on to device 2.
TEST_F(ScanFixture, EditingADevicesAddressWhilePausedDropsItsPingAndSendsItAgainOnRun) {
  TPingItem* first = AddDevice("10.0.0.1");
  AddDevice("10.0.0.2");
  settings.SetScanInterval(60);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  cycle.btPingPauseClick();
  ASSERT_EQ(HostsOut(), HostList{"10.0.0.1"});
  const TProbeResult stale = FakePingService::ResultOf(service->Out[0].Request.Tag, Reply{});

  first->IP = "10.0.0.9";
  cycle.ListChanged();
  EXPECT_TRUE(service->Out.empty());
  service->Deliver({stale});  // came in before the cancel
  EXPECT_EQ(window.ImageAt(ColResult, 1), -1);

  cycle.btPingRunClick();
  EXPECT_EQ(HostsOut(), HostList{"10.0.0.9"});
  replyTimeMs = 20;
  RunUntil(1000);
  EXPECT_EQ(Hosts(), (HostList{"10.0.0.1", "10.0.0.9", "10.0.0.2"}));
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOnline);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);
}

// The opposite case to an edited address: a new name does not change what is being pinged, so
// nothing may be cancelled and the answer still belongs on its row.
TEST_F(ScanFixture, ARefillThatLeavesADevicesAddressAndRowAloneKeepsItsPing) {
  TPingItem* first = AddDevice("10.0.0.1");
  replyTimeMs = Never;
  cycle.btPingRunClick();
  cycle.btPingPauseClick();
  first->SetName("Renamed");
  cycle.ListChanged();
  EXPECT_EQ(service->Cancels, 0);
  AnswerAll();
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOnline);
}

TEST_F(ScanFixture, NewSettingsDropThePingsOutForTheOldList) {
  AddDevice("10.0.0.1");
  replyTimeMs = Never;
  cycle.btPingRunClick();
  const TProbeResult late = FakePingService::ResultOf(service->Out[0].Request.Tag, Reply{});
  // Null settings leave the cycle without a device list. The ping out must be dropped and the
  // timer stopped, since a late result or a tick would otherwise work on the list that was taken
  // away.
  cycle.SetSettings(nullptr);
  EXPECT_TRUE(service->Out.empty());
  service->Deliver({late});
  EXPECT_EQ(window.ImageAt(ColResult, 1), -1);
  EXPECT_FALSE(window.TimerEnabled);
}

// DropPings cancels what is out but, unlike Stop, leaves the status at running and the place in
// the list. When the timer is switched on again, the next tick sends device 1 once more, because
// its first ping brought no result, and then goes on to device 2.
TEST_F(ScanFixture, DroppedPingsAtCloseKeepTheStateAndGoOutAgainAtTheNextTick) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) AddDevice(ip);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  window.SetPingTimerEnabled(false);  // the closing window stops its timer
  cycle.DropPings();
  EXPECT_EQ(cycle.PingStatus, psRunning);
  EXPECT_TRUE(service->Out.empty());
  // The close failed, the window stays and restarts the timer.
  window.SetPingTimerEnabled(true);
  replyTimeMs = 20;
  RunUntil(1000);
  EXPECT_EQ(Hosts(), (HostList{"10.0.0.1", "10.0.0.1", "10.0.0.2"}));
}

// ---- Several pings at once ----

TEST_F(ScanFixture, SeveralAtOnceKeepEveryPlaceFilledInListOrderThenWaitTheInterval) {
  for (int i = 1; i <= 7; ++i) AddDevice(QStringLiteral("10.0.0.%1").arg(i));
  settings.Options.SetSimultaneousPings(3);
  settings.Options.SetRequestSpacing(250);
  settings.SetScanInterval(5);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(service->Spacings, std::vector<std::int32_t>{250});
  EXPECT_EQ(window.MarkedRows(), (std::vector<int>{1, 2, 3}));

  window.Now = 40;
  Answer({1});  // device 2 first: its place is filled at once, no 100 ms pause
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.1", "10.0.0.3", "10.0.0.4"}));
  EXPECT_EQ(service->Log.back().At, 40);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);
  EXPECT_EQ(window.MarkedRows(), (std::vector<int>{1, 3, 4}));

  Answer({0, 1, 2});
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.5", "10.0.0.6", "10.0.0.7"}));
  EXPECT_FALSE(window.TimerEnabled);
  Answer({0, 1});
  EXPECT_EQ(HostsOut(), HostList{"10.0.0.7"});  // nothing left to send
  EXPECT_FALSE(window.TimerEnabled);
  Answer({0});  // the round is over when the last one is back
  EXPECT_TRUE(window.MarkedRows().empty());
  for (int row = 1; row <= 7; ++row) EXPECT_EQ(window.ImageAt(ColResult, row), ImgOnline) << row;
  EXPECT_TRUE(window.TimerEnabled);
  EXPECT_EQ(window.TimerInterval, 5000);

  replyTimeMs = 20;
  RunUntil(40 + 5000);
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(service->Log.size(), 10u);
}

// Run goes on after the last device sent, not after the last one answered before the pause.
// Devices 1 to 3 have gone out and come back when Run is clicked, so the next two are 4 and 5.
TEST_F(ScanFixture, PauseWithSeveralOutLetsThemFinishAndRunResumesAtTheFirstNotSent) {
  for (int i = 1; i <= 6; ++i) AddDevice(QStringLiteral("10.0.0.%1").arg(i));
  settings.Options.SetSimultaneousPings(2);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  Answer({0});  // device 1 back, device 3 goes out
  cycle.btPingPauseClick();
  AnswerAll();  // devices 2 and 3 come back while paused
  EXPECT_EQ(window.ImageAt(ColResult, 3), ImgOnline);
  EXPECT_TRUE(service->Out.empty());
  EXPECT_TRUE(window.MarkedRows().empty());
  cycle.btPingRunClick();
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.4", "10.0.0.5"}));
}

// With several out, a marker means "ping out", so a stop that cancels them removes the markers
// too. With one at a time the marker shows the last device pinged and stays, as the test of Stop
// above expects.
TEST_F(ScanFixture, StopWithSeveralOutTakesTheirMarkersAway) {
  for (int i = 1; i <= 4; ++i) AddDevice(QStringLiteral("10.0.0.%1").arg(i));
  settings.Options.SetSimultaneousPings(3);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  ASSERT_EQ(window.MarkedRows(), (std::vector<int>{1, 2, 3}));
  cycle.btPingStopClick();
  EXPECT_TRUE(window.MarkedRows().empty());
}

// Width and spacing are fixed for a round when it starts. The old round goes on one at a time,
// with sends at 0, 120, 240 and 360 and the last reply at 380. The next round starts at 1380 with
// all four devices at once and the new spacing of 0.
TEST_F(ScanFixture, ANewSimultaneousPingsOrSpacingTakesEffectFromTheNextRound) {
  for (int i = 1; i <= 4; ++i) AddDevice(QStringLiteral("10.0.0.%1").arg(i));
  settings.SetScanInterval(1);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  settings.Options.SetSimultaneousPings(4);
  settings.Options.SetRequestSpacing(0);
  EXPECT_EQ(service->Out.size(), 1u);
  replyTimeMs = 20;
  RunUntil(20 + 3 * 120);  // the rest of the round, still one at a time
  EXPECT_EQ(service->Log.size(), 4u);
  EXPECT_EQ(service->Spacings, std::vector<std::int32_t>{1000});
  replyTimeMs = Never;
  RunUntil(service->Log.back().At + 20 + 1000);
  EXPECT_EQ(service->Out.size(), 4u);
  EXPECT_EQ(service->Spacings, (std::vector<std::int32_t>{1000, 0}));
}

// Results and MAC addresses must be matched to devices by tag and id, since the address does not
// tell these two apart.
TEST_F(ScanFixture, DevicesSharingAnAddressGetResultsAndMacsOnTheirOwnRows) {
  AddDevice("10.0.0.5");
  AddDevice("10.0.0.5");
  settings.Options.SetSimultaneousPings(2);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  ASSERT_EQ(service->Out.size(), 2u);
  // Gives the status by position. The replies map is keyed by host and would hand both devices the
  // same answer.
  const auto answer = [&](std::size_t position, TReplyStatusTypes status) {
    service->AnswerBurst({position}, [&](const std::string&) { return Reply{status}; });
  };
  answer(1, rsEcho);  // the second device's answer comes first
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);
  EXPECT_EQ(window.ImageAt(ColResult, 1), -1);
  answer(0, rsTimeOut);
  EXPECT_EQ(window.ImageAt(ColResult, 1), ImgOffline);
  EXPECT_EQ(window.ImageAt(ColResult, 2), ImgOnline);

  // Each device's own lookup fills its own row, the second's too.
  cycle.MacUpdate(settings.PingList.GetItem(1)->Id(), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ((window.Texts[{ColMAC, 2}]), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(window.Texts.count({ColMAC, 1}), 0u);
  cycle.MacUpdate(settings.PingList.GetItem(0)->Id(), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ((window.Texts[{ColMAC, 1}]), "00:1A:2B:3C:4D:5E");
  // The id is read before the delete, because the item is gone afterwards. An update for it must
  // find no row; the two cells written before are then still the only texts.
  const std::uint64_t gone = settings.PingList.GetItem(1)->Id();
  settings.PingList.Delete(1);
  cycle.ListChanged();
  cycle.MacUpdate(gone, "00:00:00:00:00:01");
  EXPECT_EQ(window.Texts.size(), 2u);
}

TEST_F(ScanFixture, ABurstOfResultsReachesTheGridInsideOneUpdate) {
  constexpr int devices = 3000;
  // Adds the items directly and calls ListChanged once at the end; AddDevice would call it for
  // each of the 3000.
  for (int i = 0; i < devices; ++i) {
    auto item = std::make_unique<TPingItem>();
    item->IP = QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1);
    settings.PingList.Add(std::move(item));
  }
  cycle.ListChanged();
  settings.Options.SetSimultaneousPings(1024);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  ASSERT_EQ(service->Out.size(), 1024u);
  const int updatesBefore = window.Updates;
  AnswerAll();
  // The results of the burst and the clearing and marking of the next 1024 rows share one update.
  // One update per result would make 1024 here.
  EXPECT_EQ(window.Updates, updatesBefore + 1);
  EXPECT_EQ(window.MaxUpdateDepth, 1);
  EXPECT_EQ(window.UpdateDepth, 0);
  EXPECT_EQ(window.CellChangesOutsideUpdate, 0);
  EXPECT_EQ(window.ImageAt(ColResult, 1024), ImgOnline);
  EXPECT_EQ(window.ImageAt(ColResult, 1025), -1);
  EXPECT_EQ(service->Out.size(), 1024u);  // the next 1024 are out
  // Row 1025 has i = 1024, and 1024 / 250 = 4 with 24 left over, so its address is 10.1.4.25.
  EXPECT_EQ(service->Out.front().Request.Host, "10.1.4.25");
}

// ---- Results as events ----

TEST_F(ScanFixture, AScanWithoutAWindowSubscriberStillDeliversEveryOutcomeToOtherSubscribers) {
  // No grid view is connected here: the only subscriber is not a window.
  SimWindow headless;
  TSettings settings2;
  FakePingService* fake = nullptr;
  auto made = std::make_unique<FakePingService>(headless.Now);
  fake = made.get();
  TScanCycle scan(headless, std::move(made));
  scan.SetSettings(&settings2);
  std::vector<std::uint64_t> ids;
  for (const char* ip : {"10.0.0.1", "10.0.0.1", "no such host", "10.0.0.4", "10.0.0.5"}) {
    auto item = std::make_unique<TPingItem>();
    item->IP = ip;
    item->SetName(QStringLiteral("dev ") + QString::fromLatin1(ip));
    ids.push_back(item->Id());
    settings2.PingList.Add(std::move(item));
  }
  scan.ListChanged();
  settings2.Options.SetSimultaneousPings(5);
  std::vector<TPingOutcome> received;
  int bursts = 0;
  QObject::connect(&scan.Events(), &TScanEvents::PingResults, [&](const TPingOutcomes& AOutcomes) {
    ++bursts;
    received.insert(received.end(), AOutcomes.begin(), AOutcomes.end());
  });
  scan.btPingRunClick();
  ASSERT_EQ(fake->Out.size(), 5u);
  // A reply object is reused from ping to ping: a time-out or a local failure may still carry
  // the address of an earlier answer, which must not pass for this ping's.
  const std::map<std::string, Reply> replies = {
      {"no such host", {rsError, true, "Host not found.", 0, "10.9.9.9"}},
      {"10.0.0.4", {rsErrorUnreachable, false, "host unreachable;", 3000, "10.0.0.254"}},
      {"10.0.0.5", {rsTimeOut, false, "", 1000000, "10.0.0.5"}}};
  // Answered from last to first. The outcomes must arrive in that order, so the expected table
  // starts with ids[4].
  fake->AnswerBurst({4, 3, 2, 1, 0}, [&](const std::string& host) {
    const auto it = replies.find(host);
    return it == replies.end() ? Reply{rsEcho, false, "", 1234, host} : it->second;
  });

  EXPECT_EQ(bursts, 1);
  ASSERT_EQ(received.size(), 5u);
  // From is empty for the time-out and the local failure although their replies carry an address,
  // while the unreachable error keeps the address of the host that reported it. The time-out has
  // no text of its own and gets "Timeout". The flag in the failure is true just for the error
  // raised on this machine.
  const struct {
    std::uint64_t id;
    const char* ip;
    bool online;
    TReplyStatusTypes status;
    std::int64_t micros;
    TPingFailure failure;
    const char* from;
  } expected[] = {
      {ids[4], "10.0.0.5", false, rsTimeOut, 1000000, {"Timeout", false}, ""},
      {ids[3], "10.0.0.4", false, rsErrorUnreachable, 3000, {"host unreachable;", false}, "10.0.0.254"},
      {ids[2], "no such host", false, rsError, 0, {"Host not found.", true}, ""},
      {ids[1], "10.0.0.1", true, rsEcho, 1234, {}, "10.0.0.1"},
      {ids[0], "10.0.0.1", true, rsEcho, 1234, {}, "10.0.0.1"},
  };
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].DeviceId, expected[i].id);
    EXPECT_EQ(received[i].IP, QString::fromLatin1(expected[i].ip));
    EXPECT_EQ(received[i].Online, expected[i].online);
    EXPECT_EQ(received[i].Status, expected[i].status);
    EXPECT_EQ(received[i].RoundTripMicros, expected[i].micros);
    EXPECT_EQ(received[i].Failure, expected[i].failure);
    EXPECT_EQ(received[i].From, QString::fromLatin1(expected[i].from));
    EXPECT_EQ(received[i].Name, QStringLiteral("dev ") + QString::fromLatin1(expected[i].ip));
  }
  // The round completed: the scan interval runs, and no result went into the grid.
  EXPECT_TRUE(headless.TimerEnabled);
  EXPECT_EQ(headless.TimerInterval, settings2.ScanInterval() * 1000);
  EXPECT_EQ(headless.ImageAt(ColResult, 1), -1);
  EXPECT_EQ(headless.StatusTold, std::vector<QString>{"Host not found."});
}

// ---- Why pings fail ----

namespace {

// A long text with a line break and quotation marks. The tests compare it whole, so it has to pass
// through the hint and the status line unshortened and unchanged.
const std::string NoSocketText =
    "Socket Error # 1\r\nOperation not permitted. Pinging needs a raw ICMP socket or the kernel's unprivileged ICMP "
    "socket, and neither may be opened. Give the program the capability: \"setcap cap_net_raw+ep /usr/bin/ostavel\" "
    "(as root), or let your group open unprivileged ICMP sockets: \"sysctl -w net.ipv4.ping_group_range='0 0'\" "
    "(as root).";

// A failure on this machine, as opposed to one reported by the network. The true flag is what
// sends the text to the status line; time-outs and unreachable errors carry false and stay out of
// it.
Reply Raises(const std::string& text) { return {rsError, true, text}; }

}  // namespace

TEST_F(ScanFixture, TheResultCellsHintTellsWhyTheDevicesLastPingFailedUntilItIsAnswered) {
  // The expected hint also decides the expected image: an empty one means the device answered.
  // Failures without a text fall back on a fixed one, "Timeout" for a time-out and "No echo reply"
  // for the unreachable error.
  const struct {
    const char* ip;
    Reply reply;
    QString hint;
  } devices[] = {
      {"10.0.0.1", {rsEcho, false, "Echo"}, ""},
      {"10.0.0.2", {rsTimeOut, false, "Timeout"}, "Timeout"},
      {"10.0.0.3", {rsTimeOut, false, ""}, "Timeout"},
      {"10.0.0.4", {rsErrorUnreachable, false, "host unreachable;"}, "host unreachable;"},
      {"10.0.0.5", {rsErrorUnreachable, false, ""}, "No echo reply"},
      {"no such host", Raises("Host not found."), "Host not found."},
      {"10.0.0.7", Raises(NoSocketText), QString::fromStdString(NoSocketText)},
  };
  for (const auto& d : devices) {
    AddDevice(d.ip);
    replies[d.ip] = d.reply;
  }
  settings.SetScanInterval(1);
  cycle.btPingRunClick();
  // Seven devices take 740 ms, with the last send at 720, so 900 falls in the pause after the
  // first pass. The second pass runs from 1740 to 2480, which makes 2800 the end of exactly two
  // passes.
  RunUntil(900);
  ASSERT_EQ(service->Log.size(), std::size(devices));
  for (int row = 1; row <= int(std::size(devices)); ++row) {
    const auto& d = devices[row - 1];
    SCOPED_TRACE(d.ip);
    EXPECT_EQ(window.ImageAt(ColResult, row), d.hint.isEmpty() ? ImgOnline : ImgOffline);
    // The lookup inserts an empty entry for the row that answered. The check for an empty map
    // further down therefore also needs that entry to be erased in the second pass.
    EXPECT_EQ((window.Hints[{ColResult, row}].toStdString()), d.hint.toStdString());
  }

  replies.clear();  // every device answers from now on
  RunUntil(2800);
  ASSERT_EQ(service->Log.size(), 2 * std::size(devices));
  for (int row = 1; row <= int(std::size(devices)); ++row) EXPECT_EQ(window.ImageAt(ColResult, row), ImgOnline) << row;
  EXPECT_TRUE(window.Hints.empty());
}

// A device typed as a host name tells the address it was pinged at in its IP Address cell's
// hint and on the device itself, answered or not; an address typed as an address tells none.
TEST_F(ScanFixture, TheAddressCellsHintTellsTheAddressAHostNameWasPingedAt) {
  // What counts is whether the typed text is an address, not whether it looks the same as the
  // answer: FD77:0::11 and fd77::11 are one address written in two ways, so there is no hint. The
  // name that timed out still has one, since it was resolved before the ping was lost.
  const struct {
    const char* ip;
    Reply reply;
    QString hint;
  } devices[] = {
      {"printer.test", {rsEcho, false, "", 1500, "fd77::11", "fd77::11"}, "Resolved to fd77::11"},
      {"quiet.test", {rsTimeOut, false, "Timeout", 1500, "", "10.0.0.9"}, "Resolved to 10.0.0.9"},
      {"LocalHost", {rsEcho, false, "", 1500, "127.0.0.1", "127.0.0.1"}, "Resolved to 127.0.0.1"},
      {"10.0.0.1", {rsEcho, false, "", 1500, "10.0.0.1"}, ""},
      {"FD77:0::11", {rsEcho, false, "", 1500, "fd77::11"}, ""},
      {"missing.test", Raises("Host not found."), ""},
  };
  std::vector<TPingItem*> items;
  for (const auto& d : devices) {
    items.push_back(AddDevice(d.ip));
    replies[d.ip] = d.reply;
  }
  settings.SetScanInterval(1);
  cycle.btPingRunClick();
  RunUntil(900);
  ASSERT_EQ(service->Log.size(), std::size(devices));
  for (int row = 1; row <= int(std::size(devices)); ++row) {
    const auto& d = devices[row - 1];
    SCOPED_TRACE(d.ip);
    EXPECT_EQ((window.Hints[{ColIP, row}].toStdString()), d.hint.toStdString());
    // ResolvedIP is expected to be the hint without its leading words. For an empty hint, mid
    // starts past the end and gives an empty string, so the same line covers devices that resolve
    // nothing.
    EXPECT_EQ(items[row - 1]->ResolvedIP().toStdString(), d.hint.mid(QStringLiteral("Resolved to ").size()).toStdString());
  }

  // An edit makes the device's address stale at once; the next ping of a name that is no longer
  // found takes the hint away.
  items[1]->IP = "10.0.0.2";
  EXPECT_EQ(items[1]->ResolvedIP(), QString());
  replies["printer.test"] = Raises("Host not found.");
  RunUntil(2800);
  ASSERT_EQ(service->Log.size(), 2 * std::size(devices));
  EXPECT_EQ((window.Hints[{ColIP, 1}].toStdString()), "");
  EXPECT_EQ(items[0]->ResolvedIP(), QString());
  EXPECT_EQ((window.Hints[{ColIP, 3}].toStdString()), "Resolved to 127.0.0.1");
}

// A failure that repeats in each pass is told once, and told again after a new start. At least
// three passes are run per start, so a message per pass or per device would lengthen the list. The
// stop itself must add nothing, not even an empty text.
TEST_F(ScanFixture, ALocalFailureReachesTheStatusLineOncePerScanStart) {
  using Replies = std::map<std::string, Reply>;
  const struct {
    const char* name;
    Replies replies;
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
  for (const int width : {1, 3}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(width);
      ScanRig f;
      for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) f.AddDevice(ip);
      f.settings.Options.SetSimultaneousPings(width);
      f.replies = c.replies;
      f.settings.SetScanInterval(1);
      std::vector<QString> expected;
      for (int start = 0; start < 2; ++start) {
        f.cycle.btPingRunClick();
        f.RunUntil(f.window.Now + 4000);  // three passes
        ASSERT_GE(f.service->Log.size(), std::size_t(9 * (start + 1)));
        expected.insert(expected.end(), c.toldPerStart.begin(), c.toldPerStart.end());
        EXPECT_EQ(f.window.StatusTold, expected) << "start " << start;
        f.cycle.btPingStopClick();
        EXPECT_EQ(f.window.StatusTold, expected) << "stop " << start;
      }
    }
  }
}

// The message is hidden by an empty text, and that needs a complete pass without a local failure.
// The passes end at 140, 1280 and 2420. In the second one device 2 still fails, so nothing is
// told; the third is free of failures and hides the line once, and later passes do not repeat it.
TEST_F(ScanFixture, TheStatusLineHidesAfterAPassWithoutALocalFailure) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
    AddDevice(ip);
    replies[ip] = Raises(NoSocketText);
  }
  settings.SetScanInterval(1);
  cycle.btPingRunClick();
  RunUntil(500);
  ASSERT_EQ(service->Log.size(), 2u);
  ASSERT_EQ(window.StatusTold, std::vector<QString>{QString::fromStdString(NoSocketText)});

  replies["10.0.0.1"] = {};  // half a pass fixed still leaves something to say
  RunUntil(1700);
  ASSERT_EQ(service->Log.size(), 4u);
  EXPECT_EQ(window.StatusTold.size(), 1u);

  replies.clear();  // this machine pings again
  RunUntil(2900);
  ASSERT_EQ(service->Log.size(), 6u);
  EXPECT_EQ(window.StatusTold, (std::vector<QString>{QString::fromStdString(NoSocketText), QString()}));
  RunUntil(6000);
  EXPECT_EQ(window.StatusTold.size(), 2u);
}

// A newer local failure with another text replaces the one shown, though it belongs to the same
// pass. At width 3 the replies still come one by one in list order, because RunUntil answers
// equally old requests separately, so the order of the two messages is the same for both widths.
TEST_F(ScanFixture, TheStatusLineShowsTheMostRecentLocalFailure) {
  const QString noSocket = QString::fromStdString(NoSocketText);
  for (const int width : {1, 3}) {
    SCOPED_TRACE(width);
    ScanRig f;
    for (const char* ip : {"printer.lan", "10.0.0.2", "10.0.0.3"}) f.AddDevice(ip);
    f.settings.Options.SetSimultaneousPings(width);
    f.settings.SetScanInterval(60);
    // A name that does not resolve comes first; the failure that names the fix comes after it.
    f.replies = {{"printer.lan", Raises("Host not found.")}, {"10.0.0.2", Raises(NoSocketText)}};
    f.cycle.btPingRunClick();
    f.RunUntil(1000);
    ASSERT_EQ(f.service->Log.size(), 3u);
    ASSERT_FALSE(f.window.StatusTold.empty());
    EXPECT_EQ(f.window.StatusTold.back(), noSocket);
    EXPECT_EQ(f.window.StatusTold, (std::vector<QString>{"Host not found.", noSocket}));
  }
}

// A name may fall back on IPv6 (a host with AAAA records only); an IPv6 address never does.
TEST_F(ScanFixture, AnIPv6AddressIsPingedOverIPv6AndANameOverIPv6OnlyWithoutAnIPv4Address) {
  // The typed text alone decides the version: addresses in IPv6 form, also with brackets, a zone
  // or capital letters, go out as IPv6, and the rest start as IPv4 with the fallback allowed. The
  // host is expected in the request exactly as typed, brackets included.
  const struct {
    const char* ip;
    TIdIPVersion version;
    bool fallback;
  } devices[] = {{"10.0.0.1", Id_IPv4, true},     {"fd77::11", Id_IPv6, false},   {"printer.lan", Id_IPv4, true},
                 {"::1", Id_IPv6, false},          {"fe80::1%eth0", Id_IPv6, false}, {"[fd77::11]", Id_IPv6, false},
                 {"FD77:0:0::11", Id_IPv6, false}, {"localhost", Id_IPv4, true}};
  for (const auto& d : devices) AddDevice(d.ip);
  settings.Options.SetSimultaneousPings(int(std::size(devices)));
  replyTimeMs = Never;
  cycle.btPingRunClick();
  ASSERT_EQ(service->Out.size(), std::size(devices));
  for (std::size_t i = 0; i < std::size(devices); ++i) {
    EXPECT_EQ(service->Out[i].Request.Host, devices[i].ip);
    EXPECT_EQ(service->Out[i].Request.IPVersion, devices[i].version) << devices[i].ip;
    EXPECT_EQ(service->Out[i].Request.IPv6Fallback, devices[i].fallback) << devices[i].ip;
  }
}

// The clock moves from 40 to 3000 between send and answer, so an outcome stamped on arrival would
// be off by 2960 ms. The send time comes from the service's epoch plus the simulated clock.
TEST_F(ScanFixture, AnOutcomeCarriesItsPingsSendTime) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) AddDevice(ip);
  settings.Options.SetSimultaneousPings(2);
  replyTimeMs = Never;
  std::vector<std::int64_t> sentAt;
  QObject::connect(&cycle.Events(), &TScanEvents::PingResults, [&](const TPingOutcomes& AOutcomes) {
    for (const TPingOutcome& outcome : AOutcomes) sentAt.push_back(outcome.SentAtMs);
  });
  window.Now = 40;
  cycle.btPingRunClick();
  window.Now = 3000;  // both come back much later, the second first
  Answer({1});
  Answer({0});
  EXPECT_EQ(sentAt, (std::vector<std::int64_t>{FakePingService::EpochMs + 40, FakePingService::EpochMs + 40}));
}

// Pause stops what the service still holds back as well: requests that had not left come
// back withdrawn, their rows show no marker and no result, nothing is sent while paused, and
// Run sends them again before going on.
TEST_F(ScanFixture, PauseWithdrawsWhatHasNotLeftAndRunSendsItAgain) {
  for (const int width : {1, 4, 1024}) {
    SCOPED_TRACE(width);
    ScanRig f;
    for (int i = 1; i <= 6; ++i) f.AddDevice(QStringLiteral("10.0.0.%1").arg(i));
    f.settings.Options.SetSimultaneousPings(width);
    f.settings.SetScanInterval(60);
    f.replyTimeMs = Never;
    f.cycle.btPingRunClick();
    // Width 1024 is more than the list holds, so just the six devices go out. At width 4, devices
    // 1 to 4 are out, 1 has left, and 2 to 4 are to be withdrawn.
    const std::size_t out = std::min<std::size_t>(std::size_t(width), 6);
    ASSERT_EQ(f.service->Out.size(), out);
    f.cycle.btPingPauseClick();
    EXPECT_EQ(f.service->Withdrawals, 1);
    // The first request had left; the others waited for their turn.
    std::vector<std::size_t> unsent;
    for (std::size_t i = 1; i < out; ++i) unsent.push_back(i);
    if (width == 1) unsent = {0};  // one at a time: the only one out had not left either
    // Plays the service's part: the Pause click merely asks for the withdrawal, and the requests
    // come back in this call. Afterwards the one that had left is alone in Out, at position 0.
    f.service->Withdraw(unsent);
    if (width > 1) {
      f.Answer({0});
      EXPECT_EQ(f.window.ImageAt(ColResult, 1), ImgOnline);
      EXPECT_TRUE(f.window.MarkedRows().empty());
    }
    for (int row = width > 1 ? 2 : 1; row <= int(out); ++row) EXPECT_EQ(f.window.ImageAt(ColResult, row), -1) << row;
    EXPECT_EQ(f.cycle.PingsOut(), 0);
    f.RunUntil(60000);
    EXPECT_EQ(f.service->Log.size(), out);  // nothing left while paused
    EXPECT_EQ(f.cycle.PingStatus, psPaused);

    f.cycle.btPingRunClick();
    // At width 4, Run sends 2, 3 and 4 again before 5 and 6, so these three have two sends and the
    // others one. The 60 s interval keeps the next round out of the 5 s that are run.
    f.replyTimeMs = 20;
    f.RunUntil(f.window.Now + 5000);
    // Every device was answered once in the round; only the withdrawn ones went twice.
    std::map<std::string, int> sends;
    for (const std::string& host : f.Hosts()) ++sends[host];
    for (int i = 1; i <= 6; ++i) {
      const std::string host = "10.0.0." + std::to_string(i);
      const bool withdrawn = width == 1 ? i == 1 : (i > 1 && i <= int(out));
      EXPECT_EQ(sends[host], withdrawn ? 2 : 1) << host;
      EXPECT_EQ(f.window.ImageAt(ColResult, i), ImgOnline) << host;
    }
    EXPECT_TRUE(f.window.TimerEnabled);
    EXPECT_EQ(f.window.TimerInterval, 60000);
  }
}

// A Run before the withdrawn requests came back: they go again once they are back.
TEST_F(ScanFixture, RunBeforeTheWithdrawnComeBackSendsThemWhenTheyDo) {
  for (int i = 1; i <= 3; ++i) AddDevice(QStringLiteral("10.0.0.%1").arg(i));
  settings.Options.SetSimultaneousPings(3);
  replyTimeMs = Never;
  cycle.btPingRunClick();
  cycle.btPingPauseClick();
  cycle.btPingRunClick();
  EXPECT_EQ(service->Log.size(), 3u);  // still out: not sent twice
  // The cycle is running again when devices 2 and 3 come back, so they are resent from within this
  // call, without a further click or tick. That makes 3 + 2 entries in the log.
  service->Withdraw({1, 2});
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(window.MarkedRows(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(service->Log.size(), 5u);
}

// On an attached network each request makes a neighbour entry: the scan keeps to its share of
// the kernel's table, in list order, whatever SimultaneousPings says.
TEST_F(ScanFixture, OnLinkDevicesWaitForAPlaceInTheNeighbourTable) {
  const TAttachedNetwork attached{0x0A000000, 0xFFFF0000};  // 10.0.0.0/16
  {
    SCOPED_TRACE("1024 at once to an attached /16");
    ScanRig f;
    // 512 entries may count at once, each for up to 60000 ms unless an answer releases it earlier.
    // The budget is smaller than the width of 1024 here, so it sets the limit.
    f.cycle.SetNeighbourBudget(512, 60000, {attached});
    for (int i = 0; i < 2000; ++i) f.AddDevice(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
    f.settings.Options.SetSimultaneousPings(1024);
    f.replyTimeMs = Never;
    f.cycle.btPingRunClick();
    EXPECT_EQ(f.service->Out.size(), 512u);
    EXPECT_TRUE(f.window.TimerEnabled);  // woken when the first entry stops counting
    EXPECT_LE(f.window.TimerInterval, 60000);
  }
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.9.0.1", "10.0.0.4"}) AddDevice(ip);
  cycle.SetNeighbourBudget(2, 60000, {attached});
  settings.Options.SetSimultaneousPings(5);
  replyTimeMs = Never;
  replies["10.0.0.1"] = {rsTimeOut, false, "Timeout"};
  cycle.btPingRunClick();
  // Two places; the device off the network waits its turn behind the third.
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.1", "10.0.0.2"}));
  Answer({0});  // lost: its entry is still being resolved
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.2"}));
  Answer({0});  // answered: its entry is resolved
  EXPECT_EQ(HostsOut(), (HostList{"10.0.0.3", "10.9.0.1"}));
  // Pause: what had not left comes back and frees its place.
  cycle.btPingPauseClick();
  service->Withdraw({0});
  cycle.btPingRunClick();
  EXPECT_EQ(HostsOut(), (HostList{"10.9.0.1", "10.0.0.3"}));
}
