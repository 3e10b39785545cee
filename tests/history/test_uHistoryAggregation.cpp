// Aggregation and retention against the clock: steps of it either way lose no tier, late
// results are aggregated, medians are exact, and a file of the first schema is taken over.
#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <map>
#include <set>
#include <memory>

#include "HistoryTesting.h"
#include "uHistoryMaintenance.h"
#include "uHistoryReader.h"
#include "uHistorySchema.h"
#include "uHistoryStore.h"
#include "uSqlite.h"

namespace {

constexpr THistoryTime kEnd = kTestStart + 100 * kYearMs;
constexpr THistoryTime kEvery = 30'000;  // one result every 30 s
const QString kTarget = QStringLiteral("10.0.0.1");

class HistoryClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
  QString Path() const { return fDir.filePath(QStringLiteral("History.sqlite")); }

  // Results as the scan would make them for ADuration, the time passing, with maintenance
  // catching up every ten minutes.
  void RecordFor(THistoryTime ADuration) {
    for (THistoryTime done = 0; done < ADuration; done += kEvery) {
      const THistoryTime at = fClock.Now();
      fStore->Record({Answer(at, kTarget, 1000 + (at / kEvery) % 50)});
      fRecorded.push_back(at);
      fClock.Advance(kEvery);
      fReal += kEvery;
      if ((done + kEvery) % (10 * kMinuteMs) == 0) fStore->CatchUp();
    }
    fStore->CatchUp();
  }
  // The present as retention should see it: the clock, never ahead of the time really passed.
  THistoryTime Present() const { return std::min(fClock.Now(), fReal); }

  // Every finished minute or hour of what was recorded is in its tier, sent as recorded.
  void ExpectTierWhole(THistoryTier ATier, THistoryTime AStep) {
    std::map<THistoryTime, std::int32_t> expected;
    for (const THistoryTime at : fRecorded)
      if (at - at % AStep + AStep + kAggregateGraceMs <= Present()) ++expected[at - at % AStep];
    std::map<THistoryTime, std::int32_t> found;
    for (const THistoryPoint& point : THistoryReader(Path()).Series(kTarget, 0, kEnd, ATier))
      if (point.At + AStep + kAggregateGraceMs <= Present()) found[point.At] = point.Sent;
    EXPECT_EQ(found, expected);
  }

  QTemporaryDir fDir;
  TSimClock fClock;
  THistoryTime fReal = kTestStart;
  std::unique_ptr<THistoryStore> fStore;
  std::vector<THistoryTime> fRecorded;
};

TEST_F(HistoryClockTest, StepsOfTheClockLoseNoTier) {
  fStore = std::make_unique<THistoryStore>(Path(), fClock.Clock(), THistoryRetention{});
  struct TStep {
    const char* Title;
    THistoryTime Step;      // the clock stepped by this
    THistoryTime Duration;  // then results for this long
  };
  const std::vector<TStep> steps = {
      {"a day and a half as usual", 0, kDayMs + 12 * kHourMs},
      {"stepped back 2 h: results stamped before ones aggregated", -2 * kHourMs, 3 * kHourMs},
      {"a year ahead for a minute", kYearMs, kMinuteMs},
      {"and back", -kYearMs, 3 * kHourMs},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Title);
    fClock.Step(step.Step);
    RecordFor(step.Duration);
    ExpectTierWhole(THistoryTier::Minute, kMinuteMs);
    ExpectTierWhole(THistoryTier::Hour, kHourMs);
    // What retention keeps of raw results is all there; only the expired went.
    // Deletion goes by whole minutes, in passes a minute apart.
    const THistoryTime cutoff = RawCutoff(Present(), THistoryRetention{});
    std::int64_t kept = 0;
    for (const THistoryTime at : fRecorded) kept += at >= cutoff - 2 * kMinuteMs;
    const std::int64_t young = std::count_if(fRecorded.begin(), fRecorded.end(), [&](THistoryTime AAt) { return AAt >= cutoff; });
    EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM results WHERE at >= " + std::to_string(cutoff)), young);
    EXPECT_LE(SqlInteger(Path(), "SELECT count(*) FROM results"), kept) << "retention still runs";
  }
  // The 7-day chart: a point for each finished hour with results, none missing.
  const THistoryTime now = Present();
  std::set<THistoryTime> hours;
  for (const THistoryTime at : fRecorded)
    if (at >= now - 7 * kDayMs && at - at % kHourMs + kHourMs + kAggregateGraceMs <= now) hours.insert(at - at % kHourMs);
  EXPECT_EQ(THistoryReader::TierFor(now - 7 * kDayMs, now, now, THistoryRetention{}), THistoryTier::Hour);
  EXPECT_EQ(THistoryReader(Path()).Series(kTarget, now - 7 * kDayMs, now, THistoryTier::Hour).size(), hours.size());
  EXPECT_EQ(hours.size(), 40u) << "hours 0 to 39 of the run; the 40th is under way";
}

// 961 answers at 10 ms and 2,639 at 100 ms in one hour, 31 minutes of them with more answers
// at 10 ms than at 100 ms: the median of the minutes' medians, weighted by their answers, is
// 10 ms, the hour's is 100 ms.
TEST_F(HistoryClockTest, HourMediansAreTheMediansOfTheirResults) {
  fStore = std::make_unique<THistoryStore>(Path(), fClock.Clock(), THistoryRetention{});
  std::vector<THistoryResult> results;
  auto minute = [&](int AMinute, int AFast, int ASlow) {
    for (int i = 0; i < AFast + ASlow; ++i)
      results.push_back(Answer(kTestStart + AMinute * kMinuteMs + i * 900, kTarget, i < AFast ? 10'000 : 100'000));
  };
  for (int m = 0; m < 31; ++m) minute(m, 31, 30);
  for (int m = 31; m < 60; ++m) minute(m, 0, m < 58 ? 59 : 58);
  ASSERT_EQ(results.size(), 3600u);
  fStore->Record(std::move(results));
  fClock.Set(kTestStart + kHourMs + kAggregateGraceMs);
  fStore->CatchUp();
  const THistoryReader reader(Path());
  const auto hours = reader.Series(kTarget, kTestStart, kEnd, THistoryTier::Hour);
  ASSERT_EQ(hours.size(), 1u);
  EXPECT_EQ(hours[0].Sent, 3600);
  EXPECT_EQ(hours[0].MedianMicros, 100'000);
  const auto minutes = reader.Series(kTarget, kTestStart, kEnd, THistoryTier::Minute);
  ASSERT_EQ(minutes.size(), 60u);
  EXPECT_EQ(minutes[0].MedianMicros, 10'000);
  EXPECT_EQ(minutes[59].MedianMicros, 100'000);
}

// A result that comes after its minute and hour were aggregated (its clock was behind) is
// aggregated into them, with those already there; one older than the raw results kept is not,
// so that it cannot replace an aggregate whose results are gone.
TEST_F(HistoryClockTest, LateResultsAreAggregatedWhileTheirMinuteCanBeRemade) {
  fStore = std::make_unique<THistoryStore>(Path(), fClock.Clock(), THistoryRetention{});
  fStore->Record({Answer(kTestStart, kTarget, 100), Answer(kTestStart + 1000, kTarget, 300)});
  fClock.Set(kTestStart + 2 * kDayMs);
  fStore->CatchUp();
  fStore->Record({Answer(kTestStart + 2000, kTarget, 500)});  // its raw company is deleted
  fStore->Record({Answer(kTestStart + kDayMs + kHourMs, kTarget, 10), Answer(kTestStart + kDayMs + kHourMs + 1, kTarget, 30)});
  fClock.Advance(kMinuteMs);
  fStore->CatchUp();
  fStore->Record({Answer(kTestStart + kDayMs + kHourMs + 2, kTarget, 50)});  // late, its company kept
  fClock.Advance(kMinuteMs);
  fStore->CatchUp();
  const THistoryReader reader(Path());
  for (const THistoryTier tier : {THistoryTier::Minute, THistoryTier::Hour}) {
    SCOPED_TRACE(static_cast<int>(tier));
    const auto points = reader.Series(kTarget, kTestStart, kEnd, tier);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].Sent, 2) << "the aggregate of the deleted results stays as it was";
    EXPECT_EQ(points[0].MedianMicros, 200);
    EXPECT_EQ(points[1].Sent, 3);
    EXPECT_EQ(points[1].MedianMicros, 30) << "10, 30 and the late 50";
  }
}

// A file of the first schema with results its marks had not reached: taken over, what it
// still owed is marked pending and aggregated, and the events get their state index.
TEST_F(HistoryClockTest, AFileOfTheFirstSchemaIsTakenOver) {
  {
    TSqliteConnection db(Path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    MigrateHistorySchema(db, 1);
    db.Execute("INSERT INTO targets(id, address) VALUES (1, '10.0.0.1');");
    const std::string at = std::to_string(kTestStart);
    const std::string rows = "INSERT INTO results(second, target, at, kind, rtt_us) VALUES (" +
                             std::to_string(kTestStart / 1000) + ", 1, " + at + ", 0, 40), (" +
                             std::to_string(kTestStart / 1000 + 1) + ", 1, " + at + " + 1000, 0, 60);" +
                             "UPDATE aggregated SET until = " + at + " WHERE tier IN ('minute', 'hour');";
    db.Execute(rows.c_str());
  }
  fStore = std::make_unique<THistoryStore>(Path(), fClock.Clock(), THistoryRetention{});
  fStore->Record({Answer(kTestStart + 5 * kMinuteMs, "10.0.0.2", 70)});
  fStore->Flush();
  EXPECT_EQ(SqlInteger(Path(), "PRAGMA user_version"), kHistorySchemaVersion);
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM pending"), 3) << "the old results' minute, the new one's, the hour";
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM sqlite_schema WHERE name = 'events_by_state'"), 1);
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM sqlite_schema WHERE name = 'aggregated'"), 0);
  fClock.Set(kTestStart + kHourMs + kAggregateGraceMs);
  fStore->CatchUp();
  const THistoryReader reader(Path());
  const auto hours = reader.Series(kTarget, kTestStart, kEnd, THistoryTier::Hour);
  ASSERT_EQ(hours.size(), 1u);
  EXPECT_EQ(hours[0].MedianMicros, 50);
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM pending"), 0);
}

}  // namespace
