// A thin owner of SQLite's connection and statement handles, so that each is closed or
// finalized on every path. Errors are thrown as ESqlite with SQLite's primary result code; the
// history store and reader catch them and turn them into a state or an empty answer.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class ESqlite : public std::runtime_error {
 public:
  ESqlite(int ACode, const std::string& AMessage, int ASystemErrno = 0);
  int Code() const { return fCode; }          // the primary result code (SQLITE_FULL, ...)
  int ExtendedCode() const { return fExtended; }
  int SystemErrno() const { return fSystemErrno; }  // the errno behind an I/O error, else 0

 private:
  int fCode;
  int fExtended;
  int fSystemErrno;
};

class TSqliteConnection {
 public:
  // AFlags are sqlite3_open_v2's; throws ESqlite when the file cannot be opened.
  TSqliteConnection(const QString& APath, int AFlags);
  ~TSqliteConnection();
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  sqlite3* Handle() const { return fDb; }
  // Runs one or more statements that return nothing of interest.
  void Execute(const char* ASql);
  // The first column of the first row of a query returning one integer (PRAGMA user_version).
  std::int64_t QueryInteger(const char* ASql);
  QString QueryText(const char* ASql);
  [[noreturn]] void Fail(int ACode) const;

 private:
  sqlite3* fDb = nullptr;
};

class TSqliteStatement {
 public:
  TSqliteStatement(const TSqliteConnection& AConnection, const char* ASql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // Parameters count from 1, as SQLite counts them.
  void Bind(int AIndex, std::int64_t AValue);
  void Bind(int AIndex, const QString& AText);
  void BindNull(int AIndex);
  // An integer, or NULL when absent.
  void Bind(int AIndex, std::optional<std::int64_t> AValue);
  void Bind(int AIndex, std::optional<double> AValue);
  // True while there is a row to read; throws on an error.
  bool Step();
  // Steps a statement that returns no row, then resets it for the next use.
  void Run();
  void Reset();

  bool IsNull(int AColumn) const;
  std::int64_t Integer(int AColumn) const;
  double Real(int AColumn) const;
  QString Text(int AColumn) const;

 private:
  const TSqliteConnection& fConnection;
  sqlite3_stmt* fStatement = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without Commit (an exception).
class TSqliteTransaction {
 public:
  explicit TSqliteTransaction(TSqliteConnection& AConnection);
  ~TSqliteTransaction();
  TSqliteTransaction(const TSqliteTransaction&) = delete;
  TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
  void Commit();

 private:
  TSqliteConnection& fConnection;
  bool fOpen = true;
};
