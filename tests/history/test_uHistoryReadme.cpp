// The example queries of README.md's "History file" section run on a file the store wrote
// and find what was recorded.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "HistoryTesting.h"
#include "uHistoryStore.h"

namespace {

// Takes the fenced sql blocks out of the README's history section and runs them read-only on a
// database the store has just written. The test records results and events, lets the store close,
// and compares the first column of a query's rows with the targets expected, in order. Blocks are
// addressed by their position, so their number and order in the README are part of what is tested.
QStringList ReadmeQueries() {
  QFile readme(OSTAVEL_README);
  if (!readme.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromUtf8(readme.readAll());
  const qsizetype start = text.indexOf("\n## History file\n");
  if (start < 0) return {};
  const qsizetype end = text.indexOf("\n## ", start + 1);
  // A length of -1 makes mid() run to the end of the text, for a section with no heading after it.
  const QString section = text.mid(start, end < 0 ? -1 : end - start);
  QStringList queries;
  static const QRegularExpression block(R"(```sql\n(.*?)```)", QRegularExpression::DotMatchesEverythingOption);
  for (auto match = block.globalMatch(section); match.hasNext();) queries << match.next().captured(1);
  return queries;
}

// Runs ASql read-only on APath; answers its rows' first columns, or throws SQLite's message.
QStringList Rows(const QString& APath, const QString& ASql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* query = nullptr;
  QStringList rows;
  std::string error;
  if (sqlite3_prepare_v2(db, ASql.toUtf8().constData(), -1, &query, nullptr) != SQLITE_OK) error = sqlite3_errmsg(db);
  for (int rc = query ? sqlite3_step(query) : SQLITE_DONE; rc != SQLITE_DONE; rc = sqlite3_step(query)) {
    if (rc != SQLITE_ROW) {
      error = sqlite3_errmsg(db);
      break;
    }
    rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  // Thrown only once the statement and the connection are closed. The message was copied before
  // that, as sqlite3_errmsg's text belongs to the connection.
  if (!error.empty()) throw std::runtime_error(error);
  return rows;
}

TEST(HistoryReadme, ExampleQueriesRunOnTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("History.sqlite");
  const THistoryTime now = SystemHistoryTime();
  {
    THistoryStore store(path, SystemHistoryTime, THistoryRetention{});
    store.Record({Answer(now - 2000, "10.0.0.1", 800), Lost(now - 1000, "10.0.0.1"), Answer(now - 500, "10.0.0.2", 90)});
    store.RecordEvent({now - 60'000, "10.0.0.1", "router", "up", "down", 0});
    store.RecordEvent({now - 30'000, "10.0.0.1", "router", "down", "up", 30'000});
    store.RecordEvent({now - 10'000, "10.0.0.2", "printer", "up", "down", 0});
    store.Flush();
  }
  const QStringList queries = ReadmeQueries();
  ASSERT_EQ(queries.size(), 2);
  EXPECT_EQ(Rows(path, queries[0]), QStringList({"10.0.0.1", "10.0.0.2"})) << "the one with a loss first";
  EXPECT_EQ(Rows(path, queries[1]), QStringList({"10.0.0.2", "10.0.0.1"})) << "the newest outage first";
}

}  // namespace
