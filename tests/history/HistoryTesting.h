// Helpers for the history tests: a clock the test moves, and plain SQL on the file (the way a
// user with sqlite3 sees it).
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "uHistoryTypes.h"

// 2023-11-14 22:00:00 UTC: a whole hour, so minutes and hours start where the test says.
constexpr THistoryTime kTestStart = 1'700'000'000'000 - 1'700'000'000'000 % 3'600'000;

// A clock the test moves: Set and Advance are time passing, Step is the clock being stepped
// (its time moves, the time really passed does not).
class TSimClock {
 public:
  explicit TSimClock(THistoryTime AStart = kTestStart) : fNow(AStart) {}
  THistoryClock Clock() {
    return THistoryClock([this] { return fNow.load(); }, [this] { return fElapsed.load(); });
  }
  void Set(THistoryTime ANow) { Advance(ANow - fNow); }
  void Advance(THistoryTime AMs) {
    fNow += AMs;
    fElapsed += AMs;
  }
  void Step(THistoryTime AMs) { fNow += AMs; }
  THistoryTime Now() const { return fNow; }

 private:
  std::atomic<THistoryTime> fNow;
  std::atomic<THistoryTime> fElapsed{0};
};

// Opens APath on a connection of its own and answers the first column of the first row.
inline std::int64_t SqlInteger(const QString& APath, const std::string& ASql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + APath.toStdString());
  }
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, ASql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

inline std::string SqlText(const QString& APath, const std::string& ASql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, ASql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// Runs statements that return nothing; throws on an error.
inline void SqlExecute(const QString& APath, const std::string& ASql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, ASql.c_str(), nullptr, nullptr, nullptr);
  const std::string error = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(error);
}

inline THistoryResult Answer(THistoryTime AAt, const QString& ATarget, std::int64_t ARoundTrip) {
  return {AAt, ATarget, 0, ARoundTrip, ATarget};
}

inline THistoryResult Lost(THistoryTime AAt, const QString& ATarget, std::int32_t AKind = 2) {
  return {AAt, ATarget, AKind, -1, {}};
}
