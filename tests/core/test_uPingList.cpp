/*
 * Checks how a ping item turns its engine's answer into events and a stored failure, and how the
 * list orders, finds and owns its items. Items that are pinged get a fake engine whose Respond
 * function picks the outcome, so one test can go through answers, time-outs and engine failures.
 * Ping() reports before it returns, so results are read straight after the call with no event
 * loop. The list tests never ping and use only addresses, positions and lifetimes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeIcmpClient.h"
#include "uPingList.h"

namespace {

struct Result {
  QString IP;
  bool Online;
};

// An item pinging through a substitute engine, recording every OnPingResult.
struct PingFixture : ::testing::Test {
  // Borrowed: the item owns the engine, so this pointer is valid only while item lives.
  FakeIcmpClient* engine = nullptr;
  std::unique_ptr<TPingItem> item;
  std::vector<Result> results;

  void SetUp() override {
    auto client = std::make_unique<FakeIcmpClient>();
    // Taken before the move below, which leaves client null.
    engine = client.get();
    item = std::make_unique<TPingItem>(std::move(client));
    item->IP = "10.0.0.7";
    item->PingTimeout = 750;
    item->OnPingResult = [this](const QString& AIP, bool Online) { results.push_back({AIP, Online}); };
  }
};

// Gives each item an engine of its own, since the item takes ownership of it.
std::unique_ptr<TPingItem> ItemWithIP(const QString& ip) {
  auto item = std::make_unique<TPingItem>(std::make_unique<FakeIcmpClient>());
  item->IP = ip;
  return item;
}

}  // namespace

TEST(PingItem, NameIsTrimmedOfBlanksAndControlCharacters) {
  // Only the ends are trimmed, and only of characters with codes up to 32: "a  b" keeps both inner
  // blanks. The no-break space is code 160, so it stays, although QString::trimmed() would remove
  // it.
  const struct { QString written, stored; } cases[] = {
      {"  Printer 2\t", "Printer 2"},
      {"   ", ""},
      {"", ""},
      {QString("\x01\x1f Gate way \r\n"), "Gate way"},
      {QString::fromUtf16(u"\u00a0Caf\u00e9\u00a0"), QString::fromUtf16(u"\u00a0Caf\u00e9\u00a0")},  // code > 32 stays
      {"a  b", "a  b"},
  };
  for (const auto& c : cases) {
    TPingItem item(std::make_unique<FakeIcmpClient>());
    item.SetName(c.written);
    EXPECT_EQ(item.Name(), c.stored) << c.written.toStdString();
  }
}

TEST(PingItem, StartsEmptyWithNoEventsAssigned) {
  TPingItem item;
  EXPECT_TRUE(item.Name().isEmpty());
  EXPECT_TRUE(item.IP.isEmpty());
  EXPECT_TRUE(item.MAC().isEmpty());
  EXPECT_FALSE(item.OnPingResult);
  EXPECT_FALSE(item.OnMacUpdate);
  EXPECT_FALSE(item.OnPingFailure);
  // A default TPingFailure, with an empty Reason, stands for no failure.
  EXPECT_EQ(item.LastFailure(), TPingFailure());
}

TEST(PingItem, EveryDeviceHasAnIdOfItsOwnThatKeepsThroughEdits) {
  std::vector<std::unique_ptr<TPingItem>> items;
  // A set drops duplicates, so three entries after three inserts prove that the ids differ.
  std::set<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    items.push_back(std::make_unique<TPingItem>());
    items.back()->IP = "10.0.0.7";  // one address for all: the id still tells them apart
    ids.insert(items.back()->Id());
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(0), 0u);
  const std::uint64_t before = items[0]->Id();
  items[0]->IP = "10.0.0.8";
  items[0]->SetName("Renamed");
  // Read before pop_back(), which destroys the item. The new item is made only afterwards, so an
  // id freed for reuse would show up here.
  EXPECT_EQ(items[0]->Id(), before);
  // A device made after another is deleted does not take over its id.
  const std::uint64_t deleted = items[2]->Id();
  items.pop_back();
  EXPECT_NE(TPingItem().Id(), deleted);
}

TEST_F(PingFixture, OnlyAnEchoAnswerCountsAsOnline) {
  const struct { TReplyStatusTypes status; bool online; } cases[] = {
      {rsEcho, true},           {rsTimeOut, false},          {rsError, false},
      {rsErrorUnreachable, false}, {rsErrorTTLExceeded, false}, {rsRedirect, false},
  };
  for (const auto& c : cases) {
    // Cleared for each status, so that a size of 1 means exactly one report per ping.
    results.clear();
    engine->Respond = [&](const std::string&) { return FakeIcmpClient::Outcome{c.status, false}; };
    item->Ping();
    ASSERT_EQ(results.size(), 1u) << int(c.status);
    EXPECT_EQ(results[0].IP, "10.0.0.7");
    EXPECT_EQ(results[0].Online, c.online) << int(c.status);
  }
}

TEST_F(PingFixture, PassesAddressAndTimeoutToTheEngine) {
  // Unlike the name, the address is not trimmed: both blanks must reach the engine.
  item->IP = " host.example ";  // handed over as typed
  item->Ping();
  ASSERT_EQ(engine->PingedHosts.size(), 1u);
  EXPECT_EQ(engine->PingedHosts[0], " host.example ");
  EXPECT_EQ(engine->Timeouts[0], 750);
}

TEST_F(PingFixture, AnEngineFailureIsSwallowedAndReportedOfflineOnce) {
  // The second field makes the engine fail. The status beside it is rsEcho, which alone would
  // count as online, so the offline report shows that the failure decides.
  engine->Respond = [](const std::string&) { return FakeIcmpClient::Outcome{rsEcho, true}; };
  EXPECT_NO_THROW(item->Ping());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].Online);
}

TEST_F(PingFixture, AFailingResultHandlerDoesNotCauseASecondReport) {
  int calls = 0;
  item->OnPingResult = [&](const QString&, bool) {
    ++calls;
    // If the item took this exception for an engine failure, it would report offline as well and
    // calls would reach 2.
    throw std::runtime_error("handler failed");
  };
  EXPECT_NO_THROW(item->Ping());
  EXPECT_EQ(calls, 1);
}

TEST_F(PingFixture, UnassignedResultEventCompletesSilently) {
  item->OnPingResult = nullptr;
  EXPECT_NO_THROW(item->Ping());
  // The first ping used the fake's default outcome; this one takes the failure path, which must
  // cope with an empty handler too.
  engine->Respond = [](const std::string&) { return FakeIcmpClient::Outcome{rsEcho, true}; };
  EXPECT_NO_THROW(item->Ping());
}

TEST_F(PingFixture, KeepsWhyTheLastPingFailedAndTellsItJustBeforeTheResult) {
  const std::string noSocket =
      "Socket Error # 1\r\nOperation not permitted. Give the program the capability: \"setcap cap_net_raw+ep "
      "/usr/bin/ostavel\" (as root), or ... \"sysctl -w net.ipv4.ping_group_range='0 0'\" (as root).";
  using Outcome = FakeIcmpClient::Outcome;
  // Each row pairs an engine outcome with the failure the item must keep. Local is true when the
  // engine itself failed and false when the ping ran but brought no echo. A missing text is filled
  // in: "Timeout" for rsTimeOut, "No echo reply" for rsRedirect.
  const struct {
    const char* name;
    Outcome outcome;
    TPingFailure failure;
  } cases[] = {
      {"answered", {rsEcho, false, "Echo"}, {}},
      {"time-out", {rsTimeOut, false, "Timeout"}, {"Timeout", false}},
      {"time-out without text", {rsTimeOut, false, ""}, {"Timeout", false}},
      {"unreachable", {rsErrorUnreachable, false, "host unreachable;"}, {"host unreachable;", false}},
      {"prohibited", {rsErrorUnreachable, false, "Communication Administratively Prohibited"},
       {"Communication Administratively Prohibited", false}},
      {"other answer without text", {rsRedirect, false, ""}, {"No echo reply", false}},
      {"no socket", {rsEcho, true, "", noSocket}, {QString::fromStdString(noSocket), true}},
      {"no such host", {rsEcho, true}, {"Host not found.", true}},
  };
  std::vector<std::string> events;
  std::vector<TPingFailure> told;
  item->OnPingFailure = [&](const QString& AIP, const TPingFailure& AFailure) {
    events.push_back("failure " + AIP.toStdString());
    told.push_back(AFailure);
  };
  item->OnPingResult = [&](const QString& AIP, bool Online) {
    events.push_back((Online ? "online " : "offline ") + AIP.toStdString());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each ping replaces what an earlier, different failure left.
    const TPingFailure earlier =
        c.failure.Local ? TPingFailure{"Timeout", false} : TPingFailure{"Host not found.", true};
    engine->Respond = [&](const std::string&) {
      return earlier.Local ? Outcome{rsEcho, true} : Outcome{rsTimeOut, false, "Timeout"};
    };
    item->Ping();
    ASSERT_EQ(item->LastFailure(), earlier);
    // The preparing ping fired both handlers as well, so its records are dropped before the one
    // under test.
    events.clear();
    told.clear();

    engine->Respond = [&](const std::string&) { return c.outcome; };
    item->Ping();
    EXPECT_EQ(item->LastFailure().Reason.toStdString(), c.failure.Reason.toStdString());
    EXPECT_EQ(item->LastFailure().Local, c.failure.Local);
    // An empty Reason marks the answered row: the exact comparison also proves that OnPingFailure
    // stayed silent.
    if (c.failure.Reason.isEmpty()) {
      EXPECT_EQ(events, (std::vector<std::string>{"online 10.0.0.7"}));
    } else {
      // Both handlers write to one vector, so this checks the order too: failure first, then
      // offline.
      EXPECT_EQ(events, (std::vector<std::string>{"failure 10.0.0.7", "offline 10.0.0.7"}));
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0], c.failure);
    }
  }
}

TEST_F(PingFixture, AFailingFailureHandlerIsNotTakenForTheDevicesFailure) {
  int failures = 0;
  item->OnPingFailure = [&](const QString&, const TPingFailure&) {
    ++failures;
    throw std::runtime_error("handler failed");
  };
  engine->Respond = [](const std::string&) { return FakeIcmpClient::Outcome{rsTimeOut, false, "Timeout"}; };
  EXPECT_NO_THROW(item->Ping());
  EXPECT_EQ(failures, 1);
  // The stored failure must still be the time-out, not the handler's exception text with Local
  // true.
  EXPECT_EQ(item->LastFailure(), (TPingFailure{"Timeout", false}));
}

TEST(PingList, IndexOfIPFindsTheFirstExactMatch) {
  TPingList list;
  EXPECT_EQ(list.IndexOfIP("10.0.0.5"), -1);
  for (const char* ip : {"10.0.0.5", "10.0.0.7", "10.0.0.5"}) list.Add(ItemWithIP(ip));
  const struct { QString ip; int index; } cases[] = {
      {"10.0.0.5", 0}, {"10.0.0.7", 1}, {" 10.0.0.7", -1}, {"10.0.0.07", -1}, {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(list.IndexOfIP(c.ip), c.index) << c.ip.toStdString();
}

TEST(PingList, IndexOfIPComparesCaseSensitively) {
  TPingList list;
  list.Add(ItemWithIP("Router.lan"));
  EXPECT_EQ(list.IndexOfIP("router.lan"), -1);
  EXPECT_EQ(list.IndexOfIP("Router.lan"), 0);
}

namespace {

std::vector<QString> Order(const TPingList& list) {
  std::vector<QString> ips;
  for (int i = 0; i < list.Count(); ++i) ips.push_back(list.GetItem(i)->IP);
  return ips;
}

}  // namespace

TEST(PingList, AddDeleteAndMoveKeepTheOrder) {
  TPingList list;
  for (const char* ip : {"a", "b", "c", "d"}) list.Add(ItemWithIP(ip));
  EXPECT_EQ(list.Add(ItemWithIP("e")), 4);

  list.Delete(1);
  EXPECT_EQ(Order(list), (std::vector<QString>{"a", "c", "d", "e"}));
  // The second argument is the position the item ends at, counted after its removal: "a" goes from
  // 0 to 3 and becomes last. Inserting before the old index 3 would give c, d, a, e instead.
  list.Move(0, 3);
  EXPECT_EQ(Order(list), (std::vector<QString>{"c", "d", "e", "a"}));
  list.Move(3, 1);
  EXPECT_EQ(Order(list), (std::vector<QString>{"c", "a", "d", "e"}));
  list.Move(2, 2);
  EXPECT_EQ(Order(list), (std::vector<QString>{"c", "a", "d", "e"}));
}

TEST(PingList, PositionsOutsideTheListAreRefused) {
  TPingList list;
  list.Add(ItemWithIP("a"));
  // With one item only index 0 exists, so 1, equal to Count(), is the first position refused.
  EXPECT_THROW(list.Delete(1), std::out_of_range);
  EXPECT_THROW(list.Delete(-1), std::out_of_range);
  EXPECT_THROW(list.Move(0, 1), std::out_of_range);
  EXPECT_THROW(list.GetItem(1), std::out_of_range);
  // The refused calls must leave the list as it was.
  EXPECT_EQ(list.Count(), 1);
}

namespace {

// Counts destructions of the engine, which dies with its item.
struct CountingClient : FakeIcmpClient {
  // Keeps a reference, so the counter must outlive the client.
  explicit CountingClient(int& destroyed) : fDestroyed(destroyed) {}
  ~CountingClient() override { ++fDestroyed; }
  int& fDestroyed;
};

}  // namespace

TEST(PingList, OwnsItsItemsAndTheirEngines) {
  // Declared outside the block because the list's destruction at its end still adds to it:
  // Delete(0) brings it to 1, the two remaining items to 3.
  int destroyed = 0;
  {
    TPingList list;
    for (int i = 0; i < 3; ++i) list.Add(std::make_unique<TPingItem>(std::make_unique<CountingClient>(destroyed)));
    list.Delete(0);
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 3);
}
