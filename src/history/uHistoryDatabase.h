// The writer's side of the open history file: the connection in WAL mode with its schema
// brought up to date, the prepared statements that write results and events, the cache of
// target ids, and the background aggregation and retention. Used by one thread only.
#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "uHistoryTypes.h"

struct sqlite3;
class TSqliteConnection;
class THistoryMaintenance;

class THistoryDatabase {
 public:
  // The WAL is checkpointed once it holds this many pages (of 4 KB), and cut back to
  // kWalKeptBytes after: it stays well under a megabyte, so that it cannot fill a small disk by
  // itself (SQLite's default lets it reach 4 MB and keeps that).
  static constexpr int kWalCheckpointPages = 128;
  static constexpr int kWalKeptBytes = 512 * 1024;

  // Opens or creates APath; throws ESqlite. With ACheck, PRAGMA quick_check reads every page
  // first, and damage anywhere throws SQLITE_CORRUPT before anything is written. It takes
  // seconds on a large file: AChecking (when given) is called with the connection before the
  // check and with nullptr after it (APassed true when the file was found whole), so that
  // another thread may end it with sqlite3_interrupt (then SQLITE_INTERRUPT is thrown).
  using TChecking = std::function<void(sqlite3* AConnection, bool APassed)>;
  THistoryDatabase(const QString& APath, THistoryClock AClock, THistoryRetention ARetention, bool ACheck,
                   const TChecking& AChecking = {});
  ~THistoryDatabase();
  THistoryDatabase(const THistoryDatabase&) = delete;
  THistoryDatabase& operator=(const THistoryDatabase&) = delete;

  // One transaction for all of them; throws ESqlite, and then nothing of them is written.
  void Commit(const std::vector<std::vector<THistoryResult>>& AResults, const std::vector<THistoryEvent>& AEvents);
  void SetRetention(const THistoryRetention& ARetention);
  // How long a write waits for another program's lock before it fails with SQLITE_BUSY.
  void SetBusyTimeout(std::chrono::milliseconds ATimeout);
  // One bounded piece of aggregation or deletion; false when there is nothing to do now.
  bool Maintain();

 private:
  // How far a result is moved on at most to find a free millisecond of its target.
  static constexpr THistoryTime kMaxMoveMs = 1000;
  struct TStatements;
  void CheckPages(const TChecking& AChecking);
  std::int64_t TargetId(const QString& AAddress);
  void InsertResult(const THistoryResult& AResult);
  void InsertEvent(const THistoryEvent& AEvent);

  std::unique_ptr<TSqliteConnection> fConnection;
  std::unique_ptr<TStatements> fStatements;
  std::unique_ptr<THistoryMaintenance> fMaintenance;
  QHash<QString, std::int64_t> fTargetIds;  // compared as QString compares: byte for byte
};
