// The event log's queries on a file the real store writes: the newest events first, bounded,
// filtered by target and by the state entered; the targets with their latest names; the states.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <string>

#include "HistoryTesting.h"
#include "uHistoryReader.h"
#include "uHistoryStore.h"

namespace {

class HistoryEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fDir.isValid());
    THistoryStore store(Path(), fClock.Clock(), THistoryRetention{});
    const THistoryTime t = kTestStart;
    // Two events in the same millisecond (the later recorded is the newer), a rename of B
    // between its events, and a state a later alert kind adds.
    store.RecordEvent({t + 1000, "10.0.0.1", "A", "unknown", "up", 0});
    store.RecordEvent({t + 2000, "10.0.0.2", "B old", "unknown", "down", 0});
    store.RecordEvent({t + 3000, "10.0.0.1", "A", "up", "down", 0});
    store.RecordEvent({t + 3000, "10.0.0.1", "A", "down", "up", 1});
    store.RecordEvent({t + 4000, "10.0.0.2", "B", "down", "up", 2000});
    store.RecordEvent({t + 5000, "10.0.0.3", "C", "up", "slow", 0});
    store.Flush();
  }
  QString Path() const { return fDir.filePath(QStringLiteral("History.sqlite")); }

  QTemporaryDir fDir;
  TSimClock fClock;
};

struct TEventQueryCase {
  const char* Title;
  QString Target;
  QString State;
  std::int32_t Limit;
  std::vector<THistoryTime> Expected;  // the events' offsets from kTestStart, newest first
  std::vector<THistoryTime> ExpectedOutage;
};

TEST_F(HistoryEventsTest, NewestEventsComeFilteredAndBounded) {
  const std::vector<TEventQueryCase> cases = {
      {"all", "", "", 100, {5000, 4000, 3000, 3000, 2000, 1000}, {0, 2000, 1, 0, 0, 0}},
      {"bounded to the newest", "", "", 2, {5000, 4000}, {0, 2000}},
      {"one target", "10.0.0.1", "", 100, {3000, 3000, 1000}, {1, 0, 0}},
      {"one state", "", "up", 100, {4000, 3000, 1000}, {2000, 1, 0}},
      {"target and state", "10.0.0.2", "down", 100, {2000}, {0}},
      {"a target without events", "10.0.0.9", "", 100, {}, {}},
      {"a limit of none", "", "", 0, {}, {}},
  };
  const THistoryReader reader(Path());
  ASSERT_EQ(reader.Problem(), QString());
  for (const TEventQueryCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const auto events = reader.NewestEvents(c.Target, c.State, c.Limit);
    std::vector<THistoryTime> at, outage;
    for (const THistoryEvent& event : events) {
      at.push_back(event.At - kTestStart);
      outage.push_back(event.OutageMs);
      if (!c.Target.isEmpty()) {
        EXPECT_EQ(event.Target, c.Target);
      }
      if (!c.State.isEmpty()) {
        EXPECT_EQ(event.NewState, c.State);
      }
    }
    EXPECT_EQ(at, c.Expected);
    EXPECT_EQ(outage, c.ExpectedOutage) << "the later of two events in one millisecond comes first";
  }
}

TEST_F(HistoryEventsTest, TargetsCarryTheirNewestNameAndStatesAreDistinct) {
  const THistoryReader reader(Path());
  const auto targets = reader.EventTargets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].Target, "10.0.0.1");
  EXPECT_EQ(targets[1].Target, "10.0.0.2");
  EXPECT_EQ(targets[1].Name, "B") << "the name of the newest event, not the first";
  EXPECT_EQ(targets[2].Name, "C");
  EXPECT_EQ(reader.EventStates(), (std::vector<QString>{"down", "slow", "up"}));
}

// The details of SQLite's plan for ASql on the file, one a line.
std::vector<std::string> QueryPlan(const QString& APath, const std::string& ASql) {
  sqlite3* db = nullptr;
  std::vector<std::string> details;
  sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* plan = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + ASql).c_str(), -1, &plan, nullptr) == SQLITE_OK)
    while (sqlite3_step(plan) == SQLITE_ROW) details.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
  sqlite3_finalize(plan);
  sqlite3_close(db);
  return details;
}

// The Events window's filters go through an index newest first and stop at the limit: no
// pass over every event, no sort of them.
TEST_F(HistoryEventsTest, FiltersWalkAnIndex) {
  struct TCase {
    const char* Title;
    std::string Sql;
    const char* Index;
  };
  const std::vector<TCase> cases = {
      {"every event", THistoryReader::NewestEventsQuery("", ""), "events_by_time"},
      {"one device", THistoryReader::NewestEventsQuery("10.0.0.1", ""), "events_by_target"},
      {"one state", THistoryReader::NewestEventsQuery("", "up"), "events_by_state"},
      {"device and state", THistoryReader::NewestEventsQuery("10.0.0.1", "up"), "events_by_target"},
      {"the states to choose from", THistoryReader::EventStatesQuery(), "events_by_state"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const std::vector<std::string> plan = QueryPlan(Path(), c.Sql);
    ASSERT_FALSE(plan.empty());
    std::string text;
    for (const std::string& detail : plan) text += detail + "\n";
    EXPECT_NE(text.find(std::string("INDEX ") + c.Index), std::string::npos) << text;
    EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
    for (const std::string& detail : plan) EXPECT_NE(detail, "SCAN e") << text;
    for (const std::string& detail : plan) EXPECT_NE(detail, "SCAN events") << text;
  }
}

TEST(HistoryEventsMissingFile, AnswersNothing) {
  QTemporaryDir dir;
  const THistoryReader reader(dir.filePath(QStringLiteral("none/History.sqlite")));
  EXPECT_FALSE(reader.Problem().isEmpty());
  EXPECT_TRUE(reader.NewestEvents("", "", 10).empty());
  EXPECT_TRUE(reader.EventTargets().empty());
  EXPECT_TRUE(reader.EventStates().empty());
}

}  // namespace
