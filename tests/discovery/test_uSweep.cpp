/*
 * Sweeps real loopback addresses and watches the signals TSweep sends while the Qt event loop
 * runs. Each test connects its slots first, then calls Start and turns the loop in WaitForEnd
 * until Running is false, since an empty range can finish inside Start. The slots capture local
 * variables by reference, so everything runs on one thread and the results are read after the end.
 * The main function at the bottom creates the application object that the event loop needs.
 */
#include <gtest/gtest.h>

#include "uAddressLines.h"
#include "uIPv4.h"
#include "uSweep.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QFile>

#include <set>

namespace {

// The address as a number with the first octet on top: Loopback(40) is 127.0.0.40.
std::uint32_t Loopback(std::uint32_t AHost) { return (127u << 24) | AHost; }

// Runs the event loop until the sweep ends, at most 20 s.
bool WaitForEnd(const TSweep& ASweep) {
  // Each turn waits at most 50 ms for an event, so the deadline is noticed even when nothing
  // arrives.
  QDeadlineTimer deadline(20000);
  while (ASweep.Running() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return !ASweep.Running();
}

struct TLimitCase {
  std::int32_t MaxInFlight;
  std::int32_t NeighbourCapacity;
  bool LoopbackOnLink;  // loopback makes no neighbour entries; counted here as if it did
};

class SweepLimits : public ::testing::TestWithParam<TLimitCase> {};

// Every loopback address answers: each must be reported once, and the limits held.
TEST_P(SweepLimits, ReportsEveryAnswerOnceWithinItsLimits) {
  TSweep sweep;
  sweep.SetMaxInFlight(GetParam().MaxInFlight);
  sweep.SetNeighbourCapacity(GetParam().NeighbourCapacity);
  if (GetParam().LoopbackOnLink) sweep.SetAttachedNetworks({{Loopback(0), 0xFF000000u}});
  // A multiset keeps repeats: its size shows how many answers came, and the set built from it
  // below how many were different.
  std::multiset<std::uint32_t> answered;
  QObject::connect(&sweep, &TSweep::Answered, [&](quint32 AAddress, qint64) { answered.insert(AAddress); });
  std::uint64_t lastDone = 0;
  bool progressInOrder = true;
  QObject::connect(&sweep, &TSweep::Progress, [&](quint64 ADone, quint64 ATotal) {
    // Progress must rise by exactly one each time, with no step skipped or repeated, and the total
    // must be the full range from the start.
    progressInOrder = progressInOrder && ADone == lastDone + 1 && ATotal == 40;
    lastDone = ADone;
  });
  int finished = 0;
  QObject::connect(&sweep, &TSweep::Finished, [&] { ++finished; });
  sweep.Start(Loopback(1), Loopback(40), 2000);
  ASSERT_TRUE(WaitForEnd(sweep));
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(progressInOrder);
  EXPECT_EQ(answered.size(), 40u);
  EXPECT_EQ(std::set<std::uint32_t>(answered.begin(), answered.end()).size(), 40u);
  EXPECT_EQ(*answered.begin(), Loopback(1));
  EXPECT_EQ(*answered.rbegin(), Loopback(40));
  EXPECT_LE(sweep.PeakInFlight(), GetParam().MaxInFlight);
  EXPECT_LE(sweep.PeakUnresolved(), GetParam().NeighbourCapacity);
  if (!GetParam().LoopbackOnLink) {
    EXPECT_EQ(sweep.PeakUnresolved(), 0);
  }
}

// The rows let each limit bind in turn. With 1 and 1 the addresses go strictly one after another;
// in the last row a capacity of 1 must not count, as nothing is on link.
INSTANTIATE_TEST_SUITE_P(Limits, SweepLimits,
                         ::testing::Values(TLimitCase{256, 512, true}, TLimitCase{3, 512, true},
                                           TLimitCase{256, 5, true}, TLimitCase{1, 1, true},
                                           TLimitCase{256, 1, false}));

TEST(Sweep, CancelStopsEverySignal) {
  TSweep sweep;
  sweep.SetMaxInFlight(2);
  int answers = 0;
  int finished = 0;
  QObject::connect(&sweep, &TSweep::Answered, [&](quint32, qint64) {
    // Cancels from inside a slot of the sweep's own signal, so Cancel has to work while the sweep
    // is still emitting. With two in flight, another answer may already be on its way.
    if (++answers == 3) sweep.Cancel();
  });
  QObject::connect(&sweep, &TSweep::Finished, [&] { ++finished; });
  sweep.Start(Loopback(1), Loopback(200), 2000);
  ASSERT_TRUE(WaitForEnd(sweep));
  // Results already queued at the cancel must not show up either.
  QDeadlineTimer settle(300);
  while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(answers, 3);
  // A cancelled sweep does not send Finished, so whoever cancels must not wait for it.
  EXPECT_EQ(finished, 0);
  EXPECT_LT(sweep.Done(), 200u);
}

TEST(Sweep, AnEmptyOrSingleRangeEnds) {
  TSweep sweep;
  int finished = 0;
  QObject::connect(&sweep, &TSweep::Finished, [&] { ++finished; });
  // The last address lies before the first: nothing to send, and Finished comes before Start
  // returns.
  sweep.Start(Loopback(5), Loopback(4), 1000);
  EXPECT_FALSE(sweep.Running());
  EXPECT_EQ(finished, 1);
  // The same object can be started again, and Done counts from zero for the new range.
  sweep.Start(Loopback(9), Loopback(9), 1000);
  ASSERT_TRUE(WaitForEnd(sweep));
  EXPECT_EQ(sweep.Done(), 1u);
  EXPECT_EQ(finished, 2);
}

// An IPv6 range goes out over ICMPv6, and its answers come back as address texts. Only ::1 is
// swept: this machine may route every other IPv6 address off it.
TEST(Sweep, AnIPv6RangeIsSweptOverICMPv6) {
  // The kernel lists each address here as 32 hex digits without colons, so ::1 is 31 zeros and a
  // 1.
  QFile inet6(QStringLiteral("/proc/net/if_inet6"));
  if (!inet6.open(QIODevice::ReadOnly) || !inet6.readAll().contains("00000000000000000000000000000001"))
    GTEST_SKIP() << "this machine has no ::1";
  const TSweepRange range = ReadSweepRange(QStringLiteral("::1"));
  ASSERT_TRUE(range.Reason.isEmpty()) << range.Reason.toStdString();
  TSweep sweep;
  QStringList answered;
  int answeredIPv4 = 0;
  QObject::connect(&sweep, &TSweep::AnsweredAddress, [&](const QString& AAddress, qint64) { answered << AAddress; });
  // Answered carries a 32-bit number, which cannot hold an IPv6 address; such answers come through
  // AnsweredAddress alone.
  QObject::connect(&sweep, &TSweep::Answered, [&](quint32, qint64) { ++answeredIPv4; });
  sweep.Start(range, 2000);
  ASSERT_TRUE(WaitForEnd(sweep));
  EXPECT_EQ(answered, QStringList{QStringLiteral("::1")});
  EXPECT_EQ(answeredIPv4, 0);
  EXPECT_EQ(sweep.Done(), 1u);
}

// IPv4 answers come as texts too, once each, for the dialog that lists both.
TEST(Sweep, IPv4AnswersComeAsTextsToo) {
  TSweep sweep;
  QStringList answered;
  QObject::connect(&sweep, &TSweep::AnsweredAddress, [&](const QString& AAddress, qint64) { answered << AAddress; });
  sweep.Start(Loopback(7), Loopback(8), 2000);
  ASSERT_TRUE(WaitForEnd(sweep));
  // Answers can arrive in either order, so they are sorted before the comparison.
  answered.sort();
  EXPECT_EQ(answered, (QStringList{QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.8")}));
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the tests run, as they process events.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
