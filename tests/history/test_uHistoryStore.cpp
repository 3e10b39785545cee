// The store and the reader on a file in a temporary folder, with a simulated clock: what goes
// in comes back out, aggregated and expired as the retention says.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <set>
#include <thread>

#include "HistoryTesting.h"
#include "uHistoryMaintenance.h"
#include "uHistoryReader.h"
#include "uHistorySchema.h"
#include "uHistoryStore.h"

namespace {

// Drives the store through its public calls on a real SQLite file and checks the outcome through
// THistoryReader and with plain SQL on the tables. What is recorded goes into a queue first, so a
// test flushes or destroys the store before it reads. Minutes, hours and expiry depend on the
// fixture's simulated clock: a test moves the clock, then calls CatchUp to have the due
// aggregation and deletion done before it looks. Times count from kTestStart, and ranges include
// their start but not their end.
constexpr THistoryTime kEnd = kTestStart + 100 * kYearMs;  // "up to any time" for the reader

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
  // The fixture does not create the subfolder, so a store opened on this path has to make it.
  QString Path() const { return fDir.filePath(QStringLiteral("Ostavel/History.sqlite")); }
  // May be called more than once in a test: the path stays the same, so a later store goes on with
  // the earlier one's file.
  std::unique_ptr<THistoryStore> Open(THistoryRetention ARetention = {}) {
    return std::make_unique<THistoryStore>(Path(), fClock.Clock(), ARetention);
  }
  // Asks the file, not the store, so rows still waiting in the store's queue are not counted.
  std::int64_t Count(const std::string& ATable) { return SqlInteger(Path(), "SELECT count(*) FROM " + ATable); }

  // Stores are locals of the test bodies, so they are destroyed before this folder and the clock
  // they were given.
  QTemporaryDir fDir;
  TSimClock fClock;
};

TEST_F(HistoryStoreTest, ResultsAndEventsComeBackAsRecorded) {
  auto store = Open();
  const THistoryTime t = kTestStart;
  store->Record({Answer(t, "10.0.0.1", 1234), Lost(t + 1000, "10.0.0.1"),
                 {t + 2000, "10.0.0.1", 3, 2500, "10.0.0.254"},  // unreachable, told by a router
                 Answer(t + 500, "10.0.0.2", 99)});
  store->RecordEvent({t + 3000, "10.0.0.1", "router", "unknown", "down", 0});
  store->RecordEvent({t + 9000, "10.0.0.1", "router", "down", "up", 6000});
  store->RecordEvent({t + 4000, "10.0.0.2", "printer", "unknown", "up", 0});
  store->Flush();
  EXPECT_TRUE(store->State().Recording);

  const THistoryReader reader(Path());  // while the writer still has the file open
  ASSERT_EQ(reader.Problem(), QString());
  // A raw point stands for one ping: Sent is 1, Lost is 0 or 1, and the median is that ping's own
  // round trip.
  const auto points = reader.Series("10.0.0.1", t, t + 3000, THistoryTier::Raw);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].At, t);
  EXPECT_EQ(points[0].Lost, 0);
  EXPECT_EQ(points[0].MedianMicros, 1234);
  EXPECT_EQ(points[1].Lost, 1);
  EXPECT_EQ(points[1].MinMicros, -1);
  EXPECT_EQ(points[2].Lost, 1) << "an unreachable error counts as lost even with its round trip";
  for (const auto& point : points) EXPECT_EQ(point.Sent, 1);
  // Of the results at t, t + 1000 and t + 2000 this range holds the middle one alone.
  EXPECT_EQ(reader.Series("10.0.0.1", t + 1, t + 2000, THistoryTier::Raw).size(), 1u) << "from included, to not";
  EXPECT_EQ(SqlText(Path(), "SELECT answered_by FROM results WHERE kind = 3"), "10.0.0.254");
  // The time-out is the one row with neither value: the file holds NULL where the reader gives -1.
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM results WHERE rtt_us IS NULL AND answered_by IS NULL"), 1);
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM results WHERE kind = 0 AND answered_by IS NULL"), 2)
      << "a target answering itself is not written out again";

  const auto all = reader.Events("", t, kEnd, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].At, t + 9000) << "newest first";
  EXPECT_EQ(all[0].OldState, "down");
  EXPECT_EQ(all[0].NewState, "up");
  EXPECT_EQ(all[0].OutageMs, 6000);
  EXPECT_EQ(all[0].Name, "router");
  EXPECT_EQ(all[1].Target, "10.0.0.2");
  EXPECT_EQ(reader.Events("10.0.0.1", t, kEnd, 10).size(), 2u);
  EXPECT_EQ(reader.Events("", t, kEnd, 1).size(), 1u);
  // The events are at t + 3000, t + 4000 and t + 9000; the first is before the range and the last
  // is on its excluded end.
  EXPECT_EQ(reader.Events("", t + 3500, t + 9000, 10).size(), 1u);
}

TEST_F(HistoryStoreTest, FlushCommitsEverythingHandedOverFromSeveralThreads) {
  auto store = Open();
  // 4 * 50 * 100 makes 20,000 results. A feeder has a target of its own, and its times c * 100 + i
  // run from 0 to 4,999 without a repeat, so a missing row is a lost one and not a clash of times.
  constexpr int kThreads = 4, kChunks = 50, kPerChunk = 100;
  std::vector<std::thread> feeders;
  for (int f = 0; f < kThreads; ++f)
    feeders.emplace_back([&, f] {
      for (int c = 0; c < kChunks; ++c) {
        std::vector<THistoryResult> chunk;
        for (int i = 0; i < kPerChunk; ++i)
          chunk.push_back(Answer(kTestStart + c * kPerChunk + i, QStringLiteral("host%1").arg(f), i + 1));
        store->Record(std::move(chunk));
      }
    });
  // The feeders must be done before the flush, which can only answer for what was handed over
  // before it was called.
  for (auto& feeder : feeders) feeder.join();
  store->Flush();
  EXPECT_EQ(Count("results"), kThreads * kChunks * kPerChunk);
  EXPECT_EQ(Count("targets"), kThreads);

  store->Record({Answer(kTestStart, "late", 1)});
  store.reset();  // the end commits what is still queued
  EXPECT_EQ(Count("results"), kThreads * kChunks * kPerChunk + 1);
  // WAL mode is kept in the file itself, so a new connection still sees it after the store has
  // closed. It is what lets a reader work while the writer has the file open.
  EXPECT_EQ(SqlText(Path(), "PRAGMA journal_mode"), "wal");
}

TEST_F(HistoryStoreTest, ResultsOfOneTargetInTheSameMillisecondAreAllKept) {
  auto store = Open();
  // Two devices of one address pinged in the same millisecond, then a result already at the
  // millisecond the second one moves to, in a later batch.
  store->Record({Answer(kTestStart, "twin", 10), Answer(kTestStart, "twin", 20), Answer(kTestStart, "other", 30)});
  // The second twin already took kTestStart + 1, so this result moves on to kTestStart + 2. The
  // check for a taken millisecond therefore has to look at earlier batches too, not just at its
  // own.
  store->Record({Answer(kTestStart + 1, "twin", 40)});
  store->Flush();
  const auto points = THistoryReader(Path()).Series("twin", kTestStart, kEnd, THistoryTier::Raw);
  ASSERT_EQ(points.size(), 3u);
  const std::vector<std::pair<THistoryTime, std::int64_t>> expected = {
      {kTestStart, 10}, {kTestStart + 1, 20}, {kTestStart + 2, 40}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(points[i].At, expected[i].first) << i;
    EXPECT_EQ(points[i].MedianMicros, expected[i].second) << i;
  }
  EXPECT_EQ(THistoryReader(Path()).Series("other", kTestStart, kEnd, THistoryTier::Raw).size(), 1u);
}

TEST_F(HistoryStoreTest, AddressTextsAreTargetsByteForByte) {
  auto store = Open();
  // Case, a trailing space and a leading zero each make a different target. Only "gateway" comes
  // twice, so six texts give five targets.
  const QStringList texts = {"Gateway", "gateway", "gateway ", "10.0.0.1", "010.0.0.1", "gateway"};
  std::vector<THistoryResult> results;
  for (int i = 0; i < texts.size(); ++i) results.push_back(Answer(kTestStart + i, texts[i], 100 + i));
  store->Record(results);
  store->Flush();
  EXPECT_EQ(Count("targets"), 5) << "only the repeated text shares a target";
  const THistoryReader reader(Path());
  EXPECT_EQ(reader.Series("gateway", kTestStart, kEnd, THistoryTier::Raw).size(), 2u);
  EXPECT_EQ(reader.Series("Gateway", kTestStart, kEnd, THistoryTier::Raw).size(), 1u);
  EXPECT_EQ(reader.Series("gateway ", kTestStart, kEnd, THistoryTier::Raw).size(), 1u);
  EXPECT_EQ(reader.Series("10.0.0.1", kTestStart, kEnd, THistoryTier::Raw).size(), 1u);
}

// Each case is a target's pings within one minute: a round trip, or -1 for a lost ping.
struct TAggregateCase {
  const char* Target;
  // In the order sent, one a second.
  std::vector<std::int64_t> Pings;
  std::int32_t Lost;
  // Taken over the answered pings alone; all of them, the mean included, are -1 when every ping
  // was lost.
  std::int64_t Min, Median, Max;
  double Mean;
};

TEST_F(HistoryStoreTest, MinutesAggregateSentLostAndRoundTrips) {
  // The round trips are not sent in order of size, so the median must come from sorting by value:
  // 30, 10, 20 gives 20, while the middle one by time is 10.
  const std::vector<TAggregateCase> cases = {
      {"one", {500}, 0, 500, 500, 500, 500.0},
      {"odd", {30, 10, 20}, 0, 10, 20, 30, 20.0},
      {"even", {40, 10, 31, 20}, 0, 10, 25, 40, 25.25},  // (20 + 31) / 2 rounded down
      {"all lost", {-1, -1, -1}, 3, -1, -1, -1, -1},
      {"some lost", {-1, 7, -1, 9}, 2, 7, 8, 9, 8.0},
  };
  auto store = Open();
  const THistoryTime minute = kTestStart + 5 * kMinuteMs;
  for (const auto& c : cases) {
    std::vector<THistoryResult> results;
    for (std::size_t i = 0; i < c.Pings.size(); ++i) {
      const THistoryTime at = minute + static_cast<THistoryTime>(i) * 1000;
      results.push_back(c.Pings[i] < 0 ? Lost(at, c.Target) : Answer(at, c.Target, c.Pings[i]));
    }
    store->Record(results);
  }
  store->Record({Answer(minute + kMinuteMs, "one", 1)});  // the next minute: not in this one
  store->Flush();
  // The clock stands the grace time past the end of the cases' minute. That is enough for this
  // minute to be built, while the next one, which holds a single result, is still running.
  fClock.Set(minute + kMinuteMs + kAggregateGraceMs);
  store->CatchUp();

  const THistoryReader reader(Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const auto points = reader.Series(c.Target, kTestStart, kEnd, THistoryTier::Minute);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].At, minute);
    EXPECT_EQ(points[0].Sent, static_cast<std::int32_t>(c.Pings.size()));
    EXPECT_EQ(points[0].Lost, c.Lost);
    EXPECT_EQ(points[0].MinMicros, c.Min);
    EXPECT_EQ(points[0].MedianMicros, c.Median);
    EXPECT_EQ(points[0].MaxMicros, c.Max);
    EXPECT_DOUBLE_EQ(points[0].MeanMicros, c.Mean);
  }
  EXPECT_EQ(Count("minutes"), static_cast<std::int64_t>(cases.size())) << "the unfinished minute waits";
  EXPECT_EQ(Count("hours"), 0) << "the hour is not over";
}

TEST_F(HistoryStoreTest, HoursAggregateTheirMinutes) {
  auto store = Open();
  const THistoryTime hour = kTestStart;
  // Minute 0: 10, 20, 30 and one lost; minute 7: 100; minute 59: all lost.
  store->Record({Answer(hour, "h", 10), Answer(hour + 1, "h", 20), Answer(hour + 2, "h", 30), Lost(hour + 3, "h"),
                 Answer(hour + 7 * kMinuteMs, "h", 100), Lost(hour + 59 * kMinuteMs, "h")});
  store->Flush();
  fClock.Set(hour + kHourMs + kAggregateGraceMs);
  store->CatchUp();
  const THistoryReader reader(Path());
  const auto hours = reader.Series("h", kTestStart, kEnd, THistoryTier::Hour);
  ASSERT_EQ(hours.size(), 1u);
  EXPECT_EQ(hours[0].At, hour);
  // The minute with only a lost ping has no round trips but still counts: 4 + 1 + 1 sent, 1 + 0 +
  // 1 lost.
  EXPECT_EQ(hours[0].Sent, 6);
  EXPECT_EQ(hours[0].Lost, 2);
  EXPECT_EQ(hours[0].MinMicros, 10);
  EXPECT_EQ(hours[0].MaxMicros, 100);
  // Weighted by answers: (10 + 20 + 30 + 100) / 4 = 40. Averaging the minutes' means, 20 and 100,
  // would give 60.
  EXPECT_DOUBLE_EQ(hours[0].MeanMicros, 40.0);
  // The median cannot be had from the minutes' medians either: 20 and 100 would give 60, while the
  // four answers give (20 + 30) / 2 = 25. The hour needs its raw results, so they must not be
  // deleted before it is built.
  EXPECT_EQ(hours[0].MedianMicros, 25) << "the median of the hour's answers 10, 20, 30 and 100";
  EXPECT_EQ(reader.Series("h", kTestStart, kEnd, THistoryTier::Minute).size(), 3u);
}

TEST_F(HistoryStoreTest, RetentionDeletesWhatExpiredInEachTier) {
  // Raw results for 24 hours, minutes for 30 days, hours and events for 5 years.
  const THistoryRetention retention{24, 30, 5};
  auto store = Open(retention);
  // A result every 10 minutes for two days, one outage that ended and one that lasts.
  std::vector<THistoryTime> times;
  // 288 results, each in a minute of its own and six to an hour, so 288 minutes and 48 hours
  // before anything expires.
  for (THistoryTime at = kTestStart; at < kTestStart + 2 * kDayMs; at += 10 * kMinuteMs) times.push_back(at);
  std::vector<THistoryResult> results;
  for (const THistoryTime at : times) results.push_back(Answer(at, "r", 10));
  store->Record(results);
  store->RecordEvent({kTestStart + kHourMs, "r", "r", "unknown", "down", 0});
  store->RecordEvent({kTestStart + 2 * kHourMs, "r", "r", "down", "up", kHourMs});
  store->RecordEvent({kTestStart + 3 * kHourMs, "r", "r", "up", "down", 0});
  store->Flush();

  // Works out the rows a tier should still have: each time is rounded down to its step, and the
  // distinct starts not before the cutoff are counted. A step of 1 leaves the times as they are,
  // which counts the raw results.
  auto countFrom = [&](THistoryTime ACutoff, THistoryTime AStep) {
    std::set<THistoryTime> kept;
    for (const THistoryTime at : times)
      if (at - at % AStep >= ACutoff) kept.insert(at - at % AStep);
    return static_cast<std::int64_t>(kept.size());
  };
  // The clock only goes forward, since what one step deletes cannot come back for the next. The
  // first step expires part of the raw results, the second is past all minutes, and the last two
  // are beyond the five years of hours and events.
  const std::vector<THistoryTime> nows = {kTestStart + 2 * kDayMs + kHourMs, kTestStart + 40 * kDayMs,
                                          kTestStart + 5 * kYearMs + kDayMs, kTestStart + 5 * kYearMs + 2 * kDayMs};
  for (const THistoryTime now : nows) {
    SCOPED_TRACE(now - kTestStart);
    fClock.Set(now);
    store->CatchUp();
    EXPECT_EQ(Count("results"), countFrom(RawCutoff(now, retention), 1));
    EXPECT_EQ(Count("minutes"), countFrom(MinuteCutoff(now, retention), kMinuteMs));
    EXPECT_EQ(Count("hours"), countFrom(HourCutoff(now, retention), kHourMs));
    // The latest event answers for all three, as no step puts the cutoff between them.
    const bool eventsKept = kTestStart + 3 * kHourMs >= HourCutoff(now, retention);
    EXPECT_EQ(Count("events"), eventsKept ? 3 : 0);
    EXPECT_EQ(Count("outages"), eventsKept ? 2 : 1) << "the outage that lasts is kept";
  }
  EXPECT_EQ(Count("hours"), 0) << "the last step is past every tier";
}

// More results in a minute, and more expired ones, than maintenance takes in one step: the
// pieces must neither skip nor count twice a result where one step ends and the next begins.
TEST_F(HistoryStoreTest, LargeMinutesAreAggregatedAndDeletedPieceByPiece) {
  constexpr int kTargets = 600;
  constexpr int kSeconds = 50;  // 30,000 results in one minute
  // Fails the build if the step size grows so far that one step could take the whole minute, which
  // would leave the seams between steps untested.
  static_assert(kTargets * kSeconds > THistoryMaintenance::kRowsPerStep);
  auto store = Open(THistoryRetention{1, 30, 5});
  const THistoryTime minute = kTestStart + 3 * kMinuteMs;
  for (int second = 0; second < kSeconds; ++second) {
    std::vector<THistoryResult> results;
    for (int t = 0; t < kTargets; ++t) {
      // With t below 600 the targets have different milliseconds within a second, and the last
      // ping is 49,599 ms into the minute, so none spills into the next.
      const THistoryTime at = minute + second * 1000 + t % 1000;
      // Seconds 4, 9 and so on to 49 are lost, 10 of a target's 50. The answers run from 100 in
      // second 0 to 148 in second 48, the figures the query on minutes asks for. A result skipped
      // or counted twice would change them.
      results.push_back(second % 5 == 4 ? Lost(at, QString::number(t)) : Answer(at, QString::number(t), 100 + second));
    }
    store->Record(std::move(results));
  }
  store->Flush();
  fClock.Set(minute + kMinuteMs + kAggregateGraceMs);
  store->CatchUp();
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM minutes WHERE sent = 50 AND lost = 10 AND min_us = 100 AND"
                               " max_us = 148"),
            kTargets);
  EXPECT_EQ(Count("results"), kTargets * kSeconds) << "raw results are kept for an hour";

  // Past the one hour of raw results but well within the 30 days of minutes: the raw rows go, and
  // the minutes built from them stay.
  fClock.Set(minute + 2 * kHourMs);
  store->CatchUp();
  EXPECT_EQ(Count("results"), 0);
  EXPECT_EQ(Count("minutes"), kTargets);
  const THistoryReader reader(Path());
  EXPECT_EQ(reader.Series(QStringLiteral("7"), kTestStart, kEnd, THistoryTier::Minute).size(), 1u);
}

// One target's raw results come back in time order, whatever else shares their seconds, and
// only within the range asked.
TEST_F(HistoryStoreTest, RawSeriesOfOneTargetAmongMany) {
  auto store = Open();
  std::vector<THistoryResult> results;
  // Within a second a higher target number gets an earlier time, so the results are handed over
  // out of time order.
  for (int second = 0; second < 30; ++second)
    for (int t = 0; t < 20; ++t)
      results.push_back(Answer(kTestStart + second * 1000 + 999 - t, QString::number(t), second * 100 + t));
  store->Record(std::move(results));
  store->Flush();
  const THistoryReader reader(Path());
  // Target 3 answers 996 ms into each second. The range starts exactly on its result of second 4
  // and ends on that of second 10, so seconds 4 to 9 are left.
  const auto points = reader.Series(QStringLiteral("3"), kTestStart + 4996, kTestStart + 10'996, THistoryTier::Raw);
  std::vector<std::int64_t> roundTrips;
  for (const THistoryPoint& point : points) roundTrips.push_back(point.MinMicros);
  EXPECT_EQ(roundTrips, (std::vector<std::int64_t>{403, 503, 603, 703, 803, 903})) << "from included, to not";
  EXPECT_TRUE(reader.Series(QStringLiteral("3"), 0, kTestStart, THistoryTier::Raw).empty());
  EXPECT_TRUE(reader.Series(QStringLiteral("nobody"), kTestStart, kEnd, THistoryTier::Raw).empty());
}

TEST_F(HistoryStoreTest, OutagesRunFromDownToUp) {
  auto store = Open();
  const THistoryTime t = kTestStart;
  store->RecordEvent({t + 100, "a", "a", "unknown", "down", 0});
  store->RecordEvent({t + 200, "a", "a", "down", "down", 0});  // no second outage while one is open
  store->RecordEvent({t + 1000, "a", "a", "down", "up", 900});
  store->RecordEvent({t + 5000, "a", "a", "up", "down", 0});
  // The second outage of a is open while these are recorded; b's way up must end b's outage and
  // leave that one alone.
  store->RecordEvent({t + 300, "b", "b", "unknown", "down", 0});
  store->RecordEvent({t + 400, "b", "b", "down", "up", 100});
  store->Flush();
  const THistoryReader reader(Path());
  const auto outages = reader.Outages("a", t, kEnd);
  ASSERT_EQ(outages.size(), 2u);
  EXPECT_EQ(outages[0].Start, t + 100);
  EXPECT_EQ(outages[0].End, t + 1000);
  EXPECT_EQ(outages[1].Start, t + 5000);
  EXPECT_EQ(outages[1].End, 0) << "it still lasts";
  // The first outage ends where this range starts and the second starts where it ends. Starting
  // one millisecond earlier, at t + 999, the range overlaps the first.
  EXPECT_EQ(reader.Outages("a", t + 1000, t + 5000).size(), 0u) << "touching the range is not overlapping";
  EXPECT_EQ(reader.Outages("a", t + 999, t + 5000).size(), 1u);
  // The End of 0 means no end yet and must not be compared as a time, or the outage would seem to
  // be over before the range began.
  EXPECT_EQ(reader.Outages("a", t + 6000, kEnd).size(), 1u) << "an open outage overlaps everything after it";
  const auto b = reader.Outages("b", t, kEnd);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].End, t + 400);
}

TEST(HistoryTier, IsTheFinestThatCoversTheRangeInAFewThousandPoints) {
  const THistoryRetention retention{24, 30, 5};
  const THistoryTime now = kTestStart;
  struct TCase {
    // Back is how long before now the range starts, Span how long it is.
    THistoryTime Back, Span;
    THistoryTier Tier;
  };
  // The first five ranges reach up to now and get coarser with length: a day is 1,440 minutes, but
  // a week would be 10,080, so it goes to hours. The last two are only an hour long, and there the
  // age decides: raw results are kept 24 hours, minutes 30 days.
  const std::vector<TCase> cases = {
      {kHourMs, kHourMs, THistoryTier::Raw},
      {kDayMs, kDayMs, THistoryTier::Minute},
      {7 * kDayMs, 7 * kDayMs, THistoryTier::Hour},
      {30 * kDayMs, 30 * kDayMs, THistoryTier::Hour},
      {kYearMs, kYearMs, THistoryTier::Hour},
      {2 * kDayMs, kHourMs, THistoryTier::Minute},  // raw results of then are gone
      {40 * kDayMs, kHourMs, THistoryTier::Hour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Back);
    EXPECT_EQ(THistoryReader::TierFor(now - c.Back, now - c.Back + c.Span, now, retention), c.Tier);
  }
}

TEST_F(HistoryStoreTest, AnEmptyFileAndAVersionOneFileBothOpen) {
  QDir().mkpath(QFileInfo(Path()).absolutePath());
  {
    // Opened for writing and closed again, the file exists with no bytes in it. The store has to
    // set up its tables there as in a new file.
    QFile empty(Path());
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  }
  {
    auto store = Open();
    store->Record({Answer(kTestStart, "x", 5)});
    store->Flush();
    EXPECT_TRUE(store->State().Recording);
  }
  EXPECT_EQ(SqlInteger(Path(), "PRAGMA user_version"), kHistorySchemaVersion);
  {
    // The second store finds the tables and the target "x" already there. It must add to them, so
    // the file ends with two results but one target.
    auto store = Open();
    store->Record({Answer(kTestStart + 1, "x", 6)});
    store->Flush();
    EXPECT_TRUE(store->State().Recording);
    EXPECT_TRUE(store->State().Note.isEmpty());
  }
  EXPECT_EQ(Count("results"), 2);
  EXPECT_EQ(Count("targets"), 1);
  EXPECT_EQ(QDir(QFileInfo(Path()).absolutePath()).entryList({"*.bad-*"}).size(), 0);
}

TEST(HistoryPath, IsInTheDataFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // On Linux this variable replaces the user's data folder, so the expected path can be built from
  // a folder the test knows.
  qputenv("XDG_DATA_HOME", dir.path().toUtf8());
  EXPECT_EQ(DefaultHistoryPath(), dir.filePath("Kelvaro/Ostavel/History.sqlite"));
}

}  // namespace
