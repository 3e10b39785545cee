/*
 * Runs real pings through TProberPingService and checks how their results reach the callback.
 * Results gather in the service, where Undelivered() counts them, and the callback gets them in
 * bursts once the owner thread handles Qt events. The tests steer this by choosing when events
 * run: ProcessEventsUntil lets handovers happen, while WaitForUndelivered holds them back so that
 * a burst, a cancel or a destruction meets results still waiting.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "uProberPingService.h"

// Pings go to loopback only. Without the right to ping, the results come back as local
// failures, which travel the same road.

namespace {

// Each test calls this first, since event handling and the thread check in Recorder need an
// application object. argc and argv are static because QCoreApplication keeps referring to them
// for as long as it lives.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_uProberPingService";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

std::vector<TProbeRequest> Loopback(std::initializer_list<std::uint64_t> ATags) {
  std::vector<TProbeRequest> requests;
  for (std::uint64_t tag : ATags) {
    TProbeRequest request;
    request.Tag = tag;
    request.Host = "127.0.0.1";
    request.TimeoutMs = 2000;
    requests.push_back(request);
  }
  return requests;
}

// Handles events until ADone holds, for at most ten seconds.
bool ProcessEventsUntil(const std::function<bool()>& ADone) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ADone() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns as soon as nothing is pending, so without this pause the loop would
    // spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asked once more, so a condition met by the last pass counts even when the deadline has gone
  // by.
  return ADone();
}

// Waits, handling no events, until the service holds ACount results it has not handed over.
bool WaitForUndelivered(TProberPingService& AService, std::size_t ACount = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (AService.Undelivered() < ACount && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return AService.Undelivered() >= ACount;
}

struct Received {
  std::vector<TProbeResult> Results;
  int Bursts = 0;
  bool OffThread = false;
};

// The callback shares ownership of the record, so a test can still read it after the service and
// its callback are gone. OffThread stays set once any burst arrives on a thread other than the
// application's.
TPingService::TOnResults Recorder(const std::shared_ptr<Received>& AReceived) {
  return [AReceived](std::vector<TProbeResult>&& ABurst) {
    ++AReceived->Bursts;
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) AReceived->OffThread = true;
    for (TProbeResult& result : ABurst) AReceived->Results.push_back(std::move(result));
  };
}

}  // namespace

TEST(ProberPingService, HandsEveryResultOverOnTheOwnerThreadOnce) {
  App();
  auto received = std::make_shared<Received>();
  TProberPingService service;
  service.SetOnResults(Recorder(received));
  service.Submit(Loopback({1, 2, 3}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return received->Results.size() >= 3; }));
  EXPECT_FALSE(received->OffThread);
  // A multiset keeps duplicates, so tag 1 handed over twice would show; the order of arrival is
  // left open.
  std::multiset<std::uint64_t> tags;
  for (const TProbeResult& result : received->Results) {
    tags.insert(result.Tag);
    EXPECT_TRUE(result.Failed || result.Reply.ReplyStatusType() == rsEcho) << result.Reply.Msg();
  }
  EXPECT_EQ(tags, (std::multiset<std::uint64_t>{1, 2, 3}));
  EXPECT_LE(received->Bursts, 3);
}

TEST(ProberPingService, ResultsThatCameInTogetherAreHandedOverAsOneBurst) {
  App();
  auto received = std::make_shared<Received>();
  TProberPingService service;
  service.SetOnResults(Recorder(received));
  service.Submit(Loopback({1, 2, 3}));
  // All three come in while the owner thread is busy elsewhere.
  ASSERT_TRUE(WaitForUndelivered(service, 3));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !received->Results.empty(); }));
  // The wait above ends at the first burst; these passes give a second one the chance to show up
  // in the count.
  for (int pass = 0; pass < 5; ++pass) QCoreApplication::processEvents();
  EXPECT_EQ(received->Bursts, 1);
  EXPECT_EQ(received->Results.size(), 3u);
}

TEST(ProberPingService, ACancelTakesBackResultsNotYetHandedOver) {
  App();
  const struct {
    const char* name;
    std::function<void(TProberPingService&)> cancel;
  } cases[] = {
      {"cancel the tag", [](TProberPingService& s) { s.Cancel(5); }},
      {"cancel all", [](TProberPingService& s) { s.CancelAll(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = std::make_shared<Received>();
    TProberPingService service;
    service.SetOnResults(Recorder(received));
    service.Submit(Loopback({5}));
    ASSERT_TRUE(WaitForUndelivered(service));
    c.cancel(service);
    EXPECT_EQ(service.Undelivered(), 0u);
    // A later request still comes back, and the cancelled one never does.
    service.Submit(Loopback({6}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !received->Results.empty(); }));
    // Request 6 marks the end of the wait: a leftover 5 in the same burst would make the size 2,
    // and one arriving earlier would fail the tag check.
    ASSERT_EQ(received->Results.size(), 1u);
    EXPECT_EQ(received->Results[0].Tag, 6u);
  }
}

TEST(ProberPingService, DestroyedWithResultsOrPingsOutItHandsNothingOverAfterwards) {
  App();
  const struct {
    const char* name;
    bool waitForResults;
  } cases[] = {{"results not yet handed over", true}, {"requests still queued or out", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = std::make_shared<Received>();
    {
      // The inner scope destroys the service while the record lives on. In the second case that
      // happens straight after Submit.
      TProberPingService service;
      service.SetOnResults(Recorder(received));
      service.SetRequestSpacing(1000000);  // one request a second: most stay queued
      service.Submit(Loopback({1, 2, 3, 4}));
      if (c.waitForResults) {
        ASSERT_TRUE(WaitForUndelivered(service));
      }
    }
    // A handover still queued for the destroyed service would run in these passes and raise Bursts
    // above 0.
    for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(received->Bursts, 0);
  }
}
