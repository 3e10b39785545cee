#include "uHistorySchema.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "uSqlite.h"

namespace {

// Version 1: targets, raw results, minute and hour aggregates, events, outages, and how far
// each aggregate tier is complete. README.md ("History file") describes every column.
// No tier has a rowid or a second index: 30 days of 100 devices take half the space they
// would with one. Raw results are keyed by (second, target, at), second being at / 1000: a
// batch appends at the end of the table, however many targets it holds, and aggregation and
// deletion read it in order, while one target's results are still found by a seek a second.
// Minutes and hours are keyed by (target, at): written once a minute, read by target; work
// by time seeks each target's range there.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE targets (
  id      INTEGER PRIMARY KEY,
  address TEXT NOT NULL UNIQUE
);
CREATE TABLE results (
  second      INTEGER NOT NULL,
  target      INTEGER NOT NULL REFERENCES targets(id),
  at          INTEGER NOT NULL,
  kind        INTEGER NOT NULL,
  rtt_us      INTEGER,
  answered_by TEXT,
  PRIMARY KEY (second, target, at)
) WITHOUT ROWID;
CREATE TABLE minutes (
  target    INTEGER NOT NULL REFERENCES targets(id),
  at        INTEGER NOT NULL,
  sent      INTEGER NOT NULL,
  lost      INTEGER NOT NULL,
  min_us    INTEGER,
  median_us INTEGER,
  max_us    INTEGER,
  mean_us   REAL,
  PRIMARY KEY (target, at)
) WITHOUT ROWID;
CREATE TABLE hours (
  target    INTEGER NOT NULL REFERENCES targets(id),
  at        INTEGER NOT NULL,
  sent      INTEGER NOT NULL,
  lost      INTEGER NOT NULL,
  min_us    INTEGER,
  median_us INTEGER,
  max_us    INTEGER,
  mean_us   REAL,
  PRIMARY KEY (target, at)
) WITHOUT ROWID;
CREATE TABLE events (
  id        INTEGER PRIMARY KEY,
  at        INTEGER NOT NULL,
  target    INTEGER NOT NULL REFERENCES targets(id),
  name      TEXT NOT NULL,
  old_state TEXT NOT NULL,
  new_state TEXT NOT NULL,
  outage_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX events_by_time ON events(at);
CREATE INDEX events_by_target ON events(target, at);
CREATE TABLE outages (
  id         INTEGER PRIMARY KEY,
  target     INTEGER NOT NULL REFERENCES targets(id),
  started_at INTEGER NOT NULL,
  ended_at   INTEGER
);
CREATE INDEX outages_by_target ON outages(target, started_at);
CREATE INDEX outages_by_end ON outages(ended_at);
CREATE TABLE aggregated (
  tier  TEXT PRIMARY KEY,
  until INTEGER NOT NULL
);
INSERT INTO aggregated(tier, until) VALUES ('minute', 0), ('hour', 0);
)sql";

// Version 2: aggregation no longer follows a mark of the clock (a clock stepped back left
// every later result under the mark, unaggregated; one stepped ahead moved the mark a year on).
// Instead each minute and hour that got results is marked pending until it is aggregated from
// them, whatever its time; raw_since says from when raw results are complete (retention
// deleted those before), so that a late result of a deleted time is not aggregated over an
// aggregate it cannot complete. The events get an index for the Events window's state filter.
// What version 1 still owed (the results from its marks on) is marked pending.
constexpr const char* kVersion2 = R"sql(
CREATE TABLE pending (
  tier TEXT NOT NULL,
  at   INTEGER NOT NULL,
  PRIMARY KEY (tier, at)
) WITHOUT ROWID;
CREATE TABLE raw_since (
  at INTEGER NOT NULL
);
INSERT INTO pending(tier, at)
  SELECT DISTINCT 'minute', second / 60 * 60000 FROM results
  WHERE second >= (SELECT until FROM aggregated WHERE tier = 'minute') / 1000;
INSERT INTO pending(tier, at)
  SELECT DISTINCT 'hour', second / 3600 * 3600000 FROM results
  WHERE second >= (SELECT until FROM aggregated WHERE tier = 'hour') / 1000
    AND second >= (SELECT min(second) + 3599 FROM results) / 3600 * 3600;
INSERT INTO raw_since(at)
  SELECT coalesce((SELECT min(second) * 1000 FROM results), (SELECT until FROM aggregated WHERE tier = 'minute'));
DROP TABLE aggregated;
CREATE INDEX events_by_state ON events(new_state, at);
)sql";

// Step N takes a file from version N-1 to N; a later version adds its step here.
constexpr std::array<const char*, kHistorySchemaVersion> kSteps = {kVersion1, kVersion2};

bool HasSqliteHeader(const QString& APath) {
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly)) return true;  // unreadable: let SQLite say why
  static constexpr char kMagic[] = "SQLite format 3";  // with its NUL, 16 bytes
  return file.read(sizeof kMagic) == QByteArray(kMagic, sizeof kMagic);
}

// Another program reading or writing the file holds one of SQLite's POSIX locks on it or on
// its -shm file. (Our own process's locks are not reported, so the writer's own do not count.)
bool LockedByAnotherProcess(const QString& APath) {
  const int fd = ::open(APath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

THistoryFileKind ClassifyOpen(TSqliteConnection& AConnection) {
  const std::int64_t applicationId = AConnection.QueryInteger("PRAGMA application_id");
  const std::int64_t version = AConnection.QueryInteger("PRAGMA user_version");
  const std::int64_t objects = AConnection.QueryInteger("SELECT count(*) FROM sqlite_schema");
  if (applicationId == 0 && version == 0 && objects == 0) return THistoryFileKind::Missing;
  if (applicationId != kHistoryApplicationId) return THistoryFileKind::Foreign;
  if (version > kHistorySchemaVersion) return THistoryFileKind::Newer;
  return THistoryFileKind::Ours;
}

THistoryFileKind ClassifyContents(const QString& APath) {
  if (!HasSqliteHeader(APath)) return THistoryFileKind::Damaged;
  try {
    // Read-write, so that a WAL file left by a crash is recovered rather than refused.
    TSqliteConnection connection(APath, SQLITE_OPEN_READWRITE);
    connection.Execute("PRAGMA busy_timeout = 2000");
    return ClassifyOpen(connection);
  } catch (const ESqlite& e) {
    if (e.Code() == SQLITE_NOTADB || e.Code() == SQLITE_CORRUPT) return THistoryFileKind::Damaged;
    if (e.Code() == SQLITE_BUSY || e.Code() == SQLITE_LOCKED) return THistoryFileKind::InUse;
    throw;
  }
}

}  // namespace

THistoryFileKind ClassifyHistoryFile(const QString& APath) {
  const QFileInfo info(APath);
  if (!info.exists() || info.size() == 0) return THistoryFileKind::Missing;
  const THistoryFileKind kind = ClassifyContents(APath);
  // A reader beside the writer is what WAL is for: only a file that would be renamed aside is
  // left alone while another program has it open.
  if ((kind == THistoryFileKind::Damaged || kind == THistoryFileKind::Foreign) &&
      (LockedByAnotherProcess(APath) || LockedByAnotherProcess(APath + QStringLiteral("-shm"))))
    return THistoryFileKind::InUse;
  return kind;
}

void MigrateHistorySchema(TSqliteConnection& AConnection, std::int32_t AVersion) {
  for (;;) {
    TSqliteTransaction transaction(AConnection);
    const std::int64_t version = AConnection.QueryInteger("PRAGMA user_version");
    if (version >= std::min(AVersion, kHistorySchemaVersion)) return;  // the transaction rolls back: nothing done
    AConnection.Execute(kSteps[static_cast<std::size_t>(version)]);
    const QByteArray stamp = QByteArray("PRAGMA application_id = ") + QByteArray::number(kHistoryApplicationId) +
                             "; PRAGMA user_version = " + QByteArray::number(version + 1);
    AConnection.Execute(stamp.constData());
    transaction.Commit();
  }
}
