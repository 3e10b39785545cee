#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "MacThreadTesting.h"
#include "uPingList.h"

namespace {

using namespace std::chrono_literals;
using mactest::ProcessEventsUntil;

// A substitute for the neighbour table: answers each address with the MAC set for it (the
// empty text by default), raises for the addresses told to, and holds lookups of held
// addresses until they are released. Records the order lookups start in and how many ran at once.
class FakeLookups {
 public:
  std::string Lookup(const std::string& AIP) {
    std::unique_lock lock(fLock);
    fStarted.push_back(AIP);
    fMostAtOnce = std::max(fMostAtOnce, ++fRunning);
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return !fHeld.contains(AIP); });
    --fRunning;
    ++fFinished;
    fChanged.notify_all();
    if (fRaising.contains(AIP)) throw std::runtime_error("lookup failed");
    const auto answer = fAnswers.find(AIP);
    return answer == fAnswers.end() ? std::string() : answer->second;
  }

  void Answer(const std::string& AIP, const std::string& AMAC) {
    const std::lock_guard lock(fLock);
    fAnswers[AIP] = AMAC;
    fRaising.erase(AIP);
  }
  void Raise(const std::string& AIP) {
    const std::lock_guard lock(fLock);
    fRaising.insert(AIP);
  }
  void Hold(const std::string& AIP) {
    const std::lock_guard lock(fLock);
    fHeld.insert(AIP);
  }
  void Release(const std::string& AIP) {
    const std::lock_guard lock(fLock);
    fHeld.erase(AIP);
    fChanged.notify_all();
  }
  void ReleaseAll() {
    const std::lock_guard lock(fLock);
    fHeld.clear();
    fChanged.notify_all();
  }
  // Blocks the calling thread (without handling its events) until Count lookups have returned.
  bool WaitUntilFinished(int Count) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, 10s, [&] { return fFinished >= Count; });
  }
  std::vector<std::string> Started() {
    const std::lock_guard lock(fLock);
    return fStarted;
  }
  int MostAtOnce() {
    const std::lock_guard lock(fLock);
    return fMostAtOnce;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::map<std::string, std::string> fAnswers;
  std::set<std::string> fRaising;
  std::set<std::string> fHeld;
  std::vector<std::string> fStarted;
  int fRunning = 0;
  int fMostAtOnce = 0;
  int fFinished = 0;
};

struct MacEvent {
  QString IP;
  QString MAC;
};

// Makes the system refuse the lookup threads whose starts (counted from 0 while it is in
// place) are listed, as a process at its thread limit would; the others start as usual.
class RefusedThreads {
 public:
  explicit RefusedThreads(std::set<int> ARefused)
      : fPrevious(TMacThread::SetThreadStarter([this](std::function<void()> ABody) { Start(std::move(ABody)); })),
        fRefused(std::move(ARefused)) {}
  ~RefusedThreads() { TMacThread::SetThreadStarter(fPrevious); }
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;

 private:
  // Called on the window thread alone (lookups start there).
  void Start(std::function<void()> ABody) {
    if (fRefused.contains(fStarts++)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    fPrevious(std::move(ABody));
  }

  TThreadStarter fPrevious;
  std::set<int> fRefused;
  int fStarts = 0;
};

class MacThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    mactest::App();
    fake = std::make_shared<FakeLookups>();
    previous = TMacThread::SetLookupFunction([fake = fake](const std::string& AIP) { return fake->Lookup(AIP); });
  }

  void TearDown() override {
    // Leave no lookup behind for the next test.
    fake->ReleaseAll();
    EXPECT_TRUE(ProcessEventsUntil([] { return TMacThread::ThreadCount() == 0; }));
    TMacThread::SetLookupFunction(previous);
  }

  // An item whose OnMacUpdate events land in events, with the thread and the moment they ran.
  std::unique_ptr<TPingItem> Item(const QString& AIP) {
    auto item = std::make_unique<TPingItem>();
    item->IP = AIP;
    item->OnMacUpdate = [this](const QString& IP, const QString& MAC) {
      events.push_back({IP, MAC});
      if (std::this_thread::get_id() != windowThread) ++eventsOffTheWindowThread;
      if (!handlingEvents) ++eventsOutsideEventHandling;
    };
    return item;
  }

  bool ProcessUntil(std::function<bool()> Done) {
    handlingEvents = true;
    const bool done = ProcessEventsUntil(std::move(Done));
    handlingEvents = false;
    return done;
  }

  std::shared_ptr<FakeLookups> fake;
  TMacLookupFunction previous;
  std::vector<MacEvent> events;
  const std::thread::id windowThread = std::this_thread::get_id();
  bool handlingEvents = false;
  int eventsOffTheWindowThread = 0;
  int eventsOutsideEventHandling = 0;
};

}  // namespace

TEST_F(MacThreads, CompletionStoresTheResultAndReportsIt) {
  const struct {
    const char* name;
    const char* answer;
    bool raise;
    const char* mac;
  } cases[] = {
      {"found", "00:1A:2B:3C:4D:5E", false, "00:1A:2B:3C:4D:5E"},
      {"nothing answers: the earlier MAC is cleared", "", false, ""},
      {"the lookup raises: the earlier MAC is cleared", "", true, ""},
  };
  for (const auto& c : cases) {
    events.clear();
    auto item = Item("10.0.0.7");
    fake->Answer("10.0.0.7", "02:00:00:00:00:01");
    item->UpdateMAC();
    ASSERT_TRUE(ProcessUntil([&] { return events.size() == 1; })) << c.name;
    ASSERT_EQ(item->MAC(), "02:00:00:00:00:01") << c.name;

    fake->Answer("10.0.0.7", c.answer);
    if (c.raise) fake->Raise("10.0.0.7");
    item->UpdateMAC();
    EXPECT_NE(item->MacThread(), nullptr) << c.name;
    ASSERT_TRUE(ProcessUntil([&] { return events.size() == 2; })) << c.name;
    EXPECT_EQ(item->MAC(), c.mac) << c.name;
    EXPECT_EQ(events[1].IP, "10.0.0.7") << c.name;
    EXPECT_EQ(events[1].MAC, c.mac) << c.name;
    EXPECT_EQ(item->MacThread(), nullptr) << c.name;
  }
  EXPECT_EQ(eventsOffTheWindowThread, 0);
  EXPECT_EQ(eventsOutsideEventHandling, 0);
}

TEST_F(MacThreads, CompletionWaitsWhileTheWindowThreadIsBlocked) {
  auto item = Item("10.0.0.7");
  fake->Answer("10.0.0.7", "00:1A:2B:3C:4D:5E");
  item->UpdateMAC();
  // The window thread blocks as in a ping's wait: the answer is in, but nothing may reach the item.
  ASSERT_TRUE(fake->WaitUntilFinished(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(item->MAC().isEmpty());
  EXPECT_NE(item->MacThread(), nullptr);

  ASSERT_TRUE(ProcessUntil([&] { return events.size() == 1; }));
  EXPECT_EQ(item->MAC(), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(eventsOffTheWindowThread, 0);
}

// A modal dialog runs an event loop of its own; completions must get through it, also when
// the dialog was opened by a completion.
TEST_F(MacThreads, CompletionsRunInsideAModalLoopOpenedByACompletion) {
  auto first = Item("10.0.0.1");
  auto second = Item("10.0.0.2");
  fake->Hold("10.0.0.2");
  bool secondSeenInsideDialog = false;
  first->OnMacUpdate = [&](const QString&, const QString&) {
    QEventLoop dialog;
    second->OnMacUpdate = [&](const QString&, const QString&) {
      secondSeenInsideDialog = true;
      dialog.quit();
    };
    QTimer::singleShot(20s, &dialog, &QEventLoop::quit);
    fake->Release("10.0.0.2");
    dialog.exec();
  };
  first->UpdateMAC();
  second->UpdateMAC();
  ASSERT_TRUE(ProcessUntil([&] { return secondSeenInsideDialog; }));
  EXPECT_EQ(first->MacThread(), nullptr);
  EXPECT_EQ(second->MacThread(), nullptr);
}

TEST_F(MacThreads, OnlyTheNewestOfOverlappingLookupsIsApplied) {
  for (const bool newestFirst : {true, false}) {
    SCOPED_TRACE(newestFirst ? "the newest lookup ends first" : "the oldest lookup ends first");
    events.clear();
    fake->Answer("10.0.0.1", "02:00:00:00:00:01");
    fake->Answer("10.0.0.2", "02:00:00:00:00:02");
    fake->Hold("10.0.0.1");
    fake->Hold("10.0.0.2");
    auto item = Item("10.0.0.1");
    item->UpdateMAC();
    item->IP = "10.0.0.2";  // edited while its lookup is pending
    item->UpdateMAC();

    const char* order[] = {"10.0.0.2", "10.0.0.1"};
    if (!newestFirst) std::swap(order[0], order[1]);
    fake->Release(order[0]);
    ASSERT_TRUE(ProcessUntil([] { return TMacThread::ThreadCount() == 1; }));  // its completion has run
    fake->Release(order[1]);
    ASSERT_TRUE(ProcessUntil([] { return TMacThread::ThreadCount() == 0; }));

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].IP, "10.0.0.2");
    EXPECT_EQ(events[0].MAC, "02:00:00:00:00:02");
    EXPECT_EQ(item->MAC(), "02:00:00:00:00:02");
    EXPECT_EQ(item->MacThread(), nullptr);
  }
}

TEST_F(MacThreads, TwoQuickRefillsEndWithNoLookupNamed) {
  TPingList list;
  for (int i = 1; i <= 20; ++i) {
    const QString ip = QString("10.0.1.%1").arg(i);
    fake->Answer(ip.toStdString(), QString("02:00:00:00:01:%1").arg(i, 2, 16, QChar('0')).toUpper().toStdString());
    list.Add(Item(ip));
  }
  list.UpdateMACs();
  list.UpdateMACs();
  ASSERT_TRUE(ProcessUntil([&] { return TMacThread::ThreadCount() == 0; }));
  for (int i = 0; i < list.Count(); ++i) {
    const TPingItem* item = list.GetItem(i);
    EXPECT_EQ(item->MacThread(), nullptr) << item->IP.toStdString();
    EXPECT_EQ(item->MAC(), QString("02:00:00:00:01:%1").arg(i + 1, 2, 16, QChar('0')).toUpper());
  }
  // Both refills were made before any completion could run: the older lookups report nothing.
  EXPECT_EQ(events.size(), 20u);
}

TEST_F(MacThreads, DestroyedDevicesDetachEveryPendingLookup) {
  for (const bool wholeList : {false, true}) {
    SCOPED_TRACE(wholeList ? "the list is destroyed" : "one device is deleted");
    events.clear();
    fake->Hold("10.0.0.2");
    auto list = std::make_unique<TPingList>();
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) list->Add(Item(ip));
    list->UpdateMACs();
    list->UpdateMACs();  // two lookups pending for 10.0.0.2: both must be detached
    ASSERT_TRUE(ProcessUntil([] { return TMacThread::ThreadCount() == 2; }));
    const std::size_t before = events.size();
    if (wholeList)
      list.reset();
    else
      list->Delete(1);
    fake->Release("10.0.0.2");
    ASSERT_TRUE(ProcessUntil([] { return TMacThread::ThreadCount() == 0; }));
    EXPECT_EQ(events.size(), before);
    for (const auto& event : events) EXPECT_NE(event.IP, "10.0.0.2");
    if (!wholeList) {
      EXPECT_EQ(list->Count(), 2);
      EXPECT_EQ(list->GetItem(0)->MacThread(), nullptr);
      EXPECT_EQ(list->GetItem(1)->MacThread(), nullptr);
    }
  }
}

TEST_F(MacThreads, AFailingCompletionHandlerStopsNothing) {
  auto failing = Item("10.0.0.1");
  failing->OnMacUpdate = [](const QString&, const QString&) { throw std::runtime_error("handler failed"); };
  auto other = Item("10.0.0.2");
  failing->UpdateMAC();
  other->UpdateMAC();
  ASSERT_TRUE(ProcessUntil([&] { return events.size() == 1 && TMacThread::ThreadCount() == 0; }));
  EXPECT_EQ(failing->MacThread(), nullptr);
}

TEST_F(MacThreads, BeyondTheCapLookupsQueueAndStartInOrder) {
  constexpr int Devices = TMacThread::MaxThreads + 44;
  TPingList list;
  std::vector<std::string> ips;
  for (int i = 0; i < Devices; ++i) {
    ips.push_back("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    fake->Hold(ips.back());
    list.Add(Item(QString::fromStdString(ips.back())));
  }
  list.UpdateMACs();
  for (int i = 0; i < Devices; ++i) ASSERT_NE(list.GetItem(i)->MacThread(), nullptr) << "queued lookups are named too";

  ASSERT_TRUE(ProcessUntil([&] { return fake->Started().size() == TMacThread::MaxThreads; }));
  EXPECT_EQ(TMacThread::ThreadCount(), TMacThread::MaxThreads);
  // Each lookup that ends frees its thread for the next one queued, in the order of the list.
  for (int i = 0; i < Devices - TMacThread::MaxThreads; ++i) {
    fake->Release(ips[i]);
    ASSERT_TRUE(ProcessUntil([&] { return fake->Started().size() == TMacThread::MaxThreads + i + 1u; }));
    EXPECT_EQ(fake->Started().back(), ips[TMacThread::MaxThreads + i]);
  }
  fake->ReleaseAll();
  ASSERT_TRUE(ProcessUntil([&] { return events.size() == Devices; }));
  EXPECT_EQ(fake->MostAtOnce(), TMacThread::MaxThreads);
  for (int i = 0; i < Devices; ++i) EXPECT_EQ(list.GetItem(i)->MacThread(), nullptr);
}

TEST_F(MacThreads, TenThousandDevicesNeverRunMoreThanTheCap) {
  constexpr int Devices = 10000;
  const auto macOf = [](int i) { return "02:00:00:00:" + std::to_string(10 + i / 256) + ":" + std::to_string(10 + i % 90); };
  TPingList list;
  for (int i = 0; i < Devices; ++i) {
    const std::string ip = "10.3." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    fake->Answer(ip, macOf(i));
    list.Add(Item(QString::fromStdString(ip)));
  }
  list.UpdateMACs();
  int mostThreads = 0;
  ASSERT_TRUE(ProcessUntil([&] {
    mostThreads = std::max(mostThreads, TMacThread::ThreadCount());
    return events.size() == Devices;
  }));
  EXPECT_LE(mostThreads, TMacThread::MaxThreads);
  EXPECT_LE(fake->MostAtOnce(), TMacThread::MaxThreads);
  for (int i = 0; i < Devices; i += 997) EXPECT_EQ(list.GetItem(i)->MAC().toStdString(), macOf(i));
}

// The system refusing a thread: as a user other than root with no processes allowed, in a
// process of its own. Ends that process with 0 when EThread came with its text and the item
// still names its earlier lookup.
[[noreturn]] void UpdateMACWithThreadsRefused(TPingItem& AItem) {
  AItem.UpdateMAC();
  const TMacThread* earlier = AItem.MacThread();
  const rlimit none{0, 0};
  if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
      ::setrlimit(RLIMIT_NPROC, &none) != 0)
    _exit(2);
  try {
    AItem.UpdateMAC();
  } catch (const EThread& error) {
    const bool textRight = std::string(error.what()) == "Thread creation error: Resource temporarily unavailable";
    _exit(textRight && AItem.MacThread() == earlier ? 0 : 4);
  }
  _exit(3);
}

TEST_F(MacThreads, RefusedThreadRaisesEThreadAndKeepsTheEarlierLookup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user whose process limit can be set to 0";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto item = Item("10.0.0.7");
  fake->Hold("10.0.0.7");
  EXPECT_EXIT(UpdateMACWithThreadsRefused(*item), ::testing::ExitedWithCode(0), "");
}

// A refill goes on past a device whose thread the system refused: every other device gets its
// lookup, the refused ones keep no MAC, and the refill raises the first refusal once, at its end.
TEST_F(MacThreads, RefusedThreadsLeaveTheRestOfTheRefillRunning) {
  const struct {
    const char* name;
    std::set<int> refused;
  } cases[] = {
      {"the first device", {0}},
      {"one in the middle", {2}},
      {"the first and the last", {0, 4}},
      {"every device", {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    TPingList list;
    for (int i = 0; i < 5; ++i) {
      const QString ip = QString("10.0.2.%1").arg(i);
      fake->Answer(ip.toStdString(), "02:00:00:00:02:0" + std::to_string(i));
      list.Add(Item(ip));
    }
    int raised = 0;
    {
      const RefusedThreads refusing(c.refused);
      try {
        list.UpdateMACs();
      } catch (const EThread& error) {
        ++raised;
        EXPECT_STREQ(error.what(), "Thread creation error: Resource temporarily unavailable");
      }
    }
    EXPECT_EQ(raised, 1);
    ASSERT_TRUE(ProcessUntil([] { return TMacThread::ThreadCount() == 0; }));
    std::set<QString> reported;
    for (const MacEvent& event : events) reported.insert(event.IP);
    for (int i = 0; i < list.Count(); ++i) {
      const TPingItem* item = list.GetItem(i);
      const bool refused = c.refused.contains(i);
      EXPECT_EQ(item->MAC().toStdString(), refused ? std::string() : "02:00:00:00:02:0" + std::to_string(i)) << i;
      EXPECT_EQ(reported.contains(item->IP), !refused) << i;
      EXPECT_EQ(item->MacThread(), nullptr) << i;
    }
    EXPECT_EQ(events.size(), reported.size());
  }
}

// Quick refills of a list longer than the cap, and deletions, while every lookup hangs: the
// lookups still queued for a deleted device or an older refill are dropped unstarted, so only
// the newest refill reaches the devices, each once, in the order of the list.
TEST_F(MacThreads, QueuedLookupsThatCanNoLongerApplyNeverStart) {
  constexpr int Devices = TMacThread::MaxThreads + 200;
  const auto ipOf = [](int i) { return "10.4." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  TPingList list;
  for (int i = 0; i < Devices; ++i) {
    fake->Hold(ipOf(i));
    fake->Answer(ipOf(i), "02:00:00:04:" + std::to_string(10 + i / 256) + ":" + std::to_string(10 + i % 90));
    list.Add(Item(QString::fromStdString(ipOf(i))));
  }
  list.UpdateMACs();
  ASSERT_TRUE(ProcessUntil([&] { return fake->Started().size() == TMacThread::MaxThreads; }));
  // One device whose lookup runs, and the last five, whose lookups wait in the queue.
  list.Delete(0);
  for (int i = 0; i < 5; ++i) list.Delete(list.Count() - 1);
  list.UpdateMACs();
  QCoreApplication::processEvents();
  list.UpdateMACs();
  QCoreApplication::processEvents();
  list.UpdateMACs();

  fake->ReleaseAll();
  ASSERT_TRUE(ProcessUntil([] { return TMacThread::ThreadCount() == 0; }));
  // Beyond the lookups that were running already, each device of the list started once.
  const std::vector<std::string> started = fake->Started();
  ASSERT_EQ(started.size(), std::size_t(TMacThread::MaxThreads + list.Count()));
  const std::multiset<std::string> startedLater(started.begin() + TMacThread::MaxThreads, started.end());
  std::multiset<std::string> reported;
  for (const MacEvent& event : events) reported.insert(event.IP.toStdString());
  std::multiset<std::string> expected;
  for (int i = 0; i < list.Count(); ++i) expected.insert(list.GetItem(i)->IP.toStdString());
  EXPECT_EQ(startedLater, expected);
  EXPECT_EQ(reported, expected);
  for (int i = 0; i < list.Count(); ++i) {
    const TPingItem* item = list.GetItem(i);
    EXPECT_EQ(item->MAC().toStdString(), "02:00:00:04:" + std::to_string(10 + (i + 1) / 256) + ":" + std::to_string(10 + (i + 1) % 90));
    EXPECT_EQ(item->MacThread(), nullptr);
  }
}
