#include "uHistoryDatabase.h"

#include <sqlite3.h>

#include "uHistoryMaintenance.h"
#include "uHistorySchema.h"
#include "uSqlite.h"

struct THistoryDatabase::TStatements {
  explicit TStatements(TSqliteConnection& C)
      : FindTarget(C, "SELECT id FROM targets WHERE address = ?1"),
        InsertTarget(C, "INSERT INTO targets(address) VALUES (?1)"),
        // A target has one result a millisecond (the table's key): a second one in the same
        // millisecond is not taken, and InsertResult moves it on.
        InsertResult(C,
                     "INSERT INTO results(second, target, at, kind, rtt_us, answered_by)"
                     " VALUES (?2 / 1000, ?1, ?2, ?3, ?4, ?5)"
                     " ON CONFLICT DO NOTHING"),
        InsertEvent(C,
                    "INSERT INTO events(at, target, name, old_state, new_state, outage_ms)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
        // A second "down" while one outage is open does not open another.
        OpenOutage(C,
                   "INSERT INTO outages(target, started_at) SELECT ?1, ?2 WHERE NOT EXISTS"
                   " (SELECT 1 FROM outages WHERE target = ?1 AND ended_at IS NULL)"),
        CloseOutage(C, "UPDATE outages SET ended_at = ?2 WHERE target = ?1 AND ended_at IS NULL") {}
  TSqliteStatement FindTarget, InsertTarget, InsertResult, InsertEvent, OpenOutage, CloseOutage;
};

THistoryDatabase::THistoryDatabase(const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
                                   bool ACheck, const TChecking& AChecking)
    : fConnection(std::make_unique<TSqliteConnection>(
          APath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX)) {
  fConnection->Execute("PRAGMA busy_timeout = 5000");
  // The first page alone says the file is ours; damage further in would fail every start.
  if (ACheck) CheckPages(AChecking);
  if (fConnection->QueryText("PRAGMA journal_mode = WAL").compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
    throw ESqlite(SQLITE_CANTOPEN, "the file cannot be switched to WAL mode");
  // A commit survives the process being killed; only a power cut may lose the last ones.
  fConnection->Execute("PRAGMA synchronous = NORMAL");
  const QByteArray wal = QByteArray("PRAGMA wal_autocheckpoint = ") + QByteArray::number(kWalCheckpointPages) +
                         "; PRAGMA journal_size_limit = " + QByteArray::number(kWalKeptBytes);
  fConnection->Execute(wal.constData());
  MigrateHistorySchema(*fConnection);
  fStatements = std::make_unique<TStatements>(*fConnection);
  fMaintenance = std::make_unique<THistoryMaintenance>(*fConnection, std::move(AClock), ARetention);
}

THistoryDatabase::~THistoryDatabase() = default;

void THistoryDatabase::SetRetention(const THistoryRetention& ARetention) { fMaintenance->SetRetention(ARetention); }

void THistoryDatabase::CheckPages(const TChecking& AChecking) {
  // The check is one step of SQLite's machine, so no progress handler sees it: it is ended
  // from outside with sqlite3_interrupt, on the connection shown for that while it runs.
  struct TShown {
    const TChecking& Show;
    bool Passed = false;
    ~TShown() {
      if (Show) Show(nullptr, Passed);
    }
  } shown{AChecking};
  if (AChecking) AChecking(fConnection->Handle(), false);
  const QString verdict = fConnection->QueryText("PRAGMA quick_check(1)");
  if (verdict != QLatin1String("ok")) throw ESqlite(SQLITE_CORRUPT, "quick_check: " + verdict.toStdString());
  shown.Passed = true;
}

void THistoryDatabase::SetBusyTimeout(std::chrono::milliseconds ATimeout) {
  sqlite3_busy_timeout(fConnection->Handle(), static_cast<int>(ATimeout.count()));
}

bool THistoryDatabase::Maintain() { return fMaintenance->Step(); }

void THistoryDatabase::Commit(const std::vector<std::vector<THistoryResult>>& AResults,
                              const std::vector<THistoryEvent>& AEvents) {
  try {
    TSqliteTransaction transaction(*fConnection);
    for (const auto& chunk : AResults)
      for (const THistoryResult& result : chunk) InsertResult(result);
    fMaintenance->Recorded(AResults);
    for (const THistoryEvent& event : AEvents) InsertEvent(event);
    transaction.Commit();
  } catch (...) {
    fTargetIds.clear();  // ids handed out in the rolled-back transaction do not exist
    throw;
  }
}

std::int64_t THistoryDatabase::TargetId(const QString& AAddress) {
  const auto known = fTargetIds.constFind(AAddress);
  if (known != fTargetIds.cend()) return *known;
  TSqliteStatement& find = fStatements->FindTarget;
  find.Bind(1, AAddress);
  std::int64_t id = find.Step() ? find.Integer(0) : -1;
  find.Reset();
  if (id < 0) {
    fStatements->InsertTarget.Bind(1, AAddress);
    fStatements->InsertTarget.Run();
    id = sqlite3_last_insert_rowid(fConnection->Handle());
  }
  fTargetIds.insert(AAddress, id);
  return id;
}

void THistoryDatabase::InsertResult(const THistoryResult& AResult) {
  const std::int64_t target = TargetId(AResult.Target);
  TSqliteStatement& insert = fStatements->InsertResult;
  // Two results of one target in the same millisecond (two devices of one address): the later
  // one goes to the next free millisecond, so that none is lost.
  for (THistoryTime at = AResult.At; at < AResult.At + kMaxMoveMs; ++at) {
    insert.Bind(1, target);
    insert.Bind(2, at);
    insert.Bind(3, std::int64_t{AResult.Kind});
    insert.Bind(4, AResult.RoundTripMicros < 0 ? std::nullopt : std::optional<std::int64_t>(AResult.RoundTripMicros));
    // The target answering its own ping is the usual case: said by NULL rather than by its
    // address again in every row.
    if (AResult.From.isEmpty() || AResult.From == AResult.Target) insert.BindNull(5);
    else insert.Bind(5, AResult.From);
    insert.Run();
    if (sqlite3_changes(fConnection->Handle()) > 0) return;
  }
}

void THistoryDatabase::InsertEvent(const THistoryEvent& AEvent) {
  const std::int64_t target = TargetId(AEvent.Target);
  if (AEvent.OutageOnly) {
    fStatements->OpenOutage.Bind(1, target);
    fStatements->OpenOutage.Bind(2, AEvent.At);
    fStatements->OpenOutage.Run();
    return;
  }
  TSqliteStatement& insert = fStatements->InsertEvent;
  insert.Bind(1, AEvent.At);
  insert.Bind(2, target);
  insert.Bind(3, AEvent.Name);
  insert.Bind(4, AEvent.OldState);
  insert.Bind(5, AEvent.NewState);
  insert.Bind(6, AEvent.OutageMs);
  insert.Run();
  TSqliteStatement* outage = nullptr;
  if (AEvent.NewState == VerdictName(TVerdict::Down)) outage = &fStatements->OpenOutage;
  // Up again, or no longer known (Ostavel stopped watching): the outage ends there.
  else if (AEvent.NewState == VerdictName(TVerdict::Up) || AEvent.NewState == VerdictName(TVerdict::Unknown))
    outage = &fStatements->CloseOutage;
  if (!outage) return;
  outage->Bind(1, target);
  outage->Bind(2, AEvent.At);
  outage->Run();
}
