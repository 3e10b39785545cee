/*
 * Wraps SQLite's C calls so that a result code other than success becomes an ESqlite exception. A
 * connection opens the file, statements are prepared on it and keep a reference to it for
 * reporting errors, so it must outlive them. A statement is used in the order bind, Step while
 * there are rows, read columns, Reset. A transaction spans several such uses and rolls back unless
 * Commit succeeded.
 */
#include "uSqlite.h"

#include <sqlite3.h>

// The low byte of an extended code is its primary code: 266 (SQLITE_IOERR_READ) gives 266 & 0xff =
// 10, SQLITE_IOERR.
ESqlite::ESqlite(int ACode, const std::string& AMessage, int ASystemErrno)
    : std::runtime_error(AMessage), fCode(ACode & 0xff), fExtended(ACode), fSystemErrno(ASystemErrno) {}

TSqliteConnection::TSqliteConnection(const QString& APath, int AFlags) {
  const int rc = sqlite3_open_v2(APath.toUtf8().constData(), &fDb, AFlags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = fDb ? sqlite3_errmsg(fDb) : sqlite3_errstr(rc);
    // The destructor does not run when the constructor throws, so the handle is closed here, after
    // its message was copied.
    sqlite3_close_v2(fDb);  // a handle comes back even on failure
    fDb = nullptr;
    throw ESqlite(rc, message);
  }
  sqlite3_extended_result_codes(fDb, 1);
}

TSqliteConnection::~TSqliteConnection() { sqlite3_close_v2(fDb); }

void TSqliteConnection::Fail(int ACode) const {
  throw ESqlite(ACode, sqlite3_errmsg(fDb), sqlite3_system_errno(fDb));
}

void TSqliteConnection::Execute(const char* ASql) {
  const int rc = sqlite3_exec(fDb, ASql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

std::int64_t TSqliteConnection::QueryInteger(const char* ASql) {
  TSqliteStatement statement(*this, ASql);
  return statement.Step() ? statement.Integer(0) : 0;
}

QString TSqliteConnection::QueryText(const char* ASql) {
  TSqliteStatement statement(*this, ASql);
  return statement.Step() ? statement.Text(0) : QString();
}

TSqliteStatement::TSqliteStatement(const TSqliteConnection& AConnection, const char* ASql)
    : fConnection(AConnection) {
  const int rc = sqlite3_prepare_v3(AConnection.Handle(), ASql, -1, SQLITE_PREPARE_PERSISTENT,
                                    &fStatement, nullptr);
  if (rc != SQLITE_OK) AConnection.Fail(rc);
}

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(fStatement); }

void TSqliteStatement::Bind(int AIndex, std::int64_t AValue) {
  const int rc = sqlite3_bind_int64(fStatement, AIndex, AValue);
  if (rc != SQLITE_OK) fConnection.Fail(rc);
}

void TSqliteStatement::Bind(int AIndex, const QString& AText) {
  const QByteArray utf8 = AText.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is gone when this returns.
  const int rc = sqlite3_bind_text(fStatement, AIndex, utf8.constData(), static_cast<int>(utf8.size()),
                                   SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fConnection.Fail(rc);
}

void TSqliteStatement::BindNull(int AIndex) {
  const int rc = sqlite3_bind_null(fStatement, AIndex);
  if (rc != SQLITE_OK) fConnection.Fail(rc);
}

void TSqliteStatement::Bind(int AIndex, std::optional<std::int64_t> AValue) {
  if (AValue) Bind(AIndex, *AValue);
  else BindNull(AIndex);
}

void TSqliteStatement::Bind(int AIndex, std::optional<double> AValue) {
  if (!AValue) return BindNull(AIndex);
  const int rc = sqlite3_bind_double(fStatement, AIndex, *AValue);
  if (rc != SQLITE_OK) fConnection.Fail(rc);
}

bool TSqliteStatement::Step() {
  const int rc = sqlite3_step(fStatement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed run so the statement can be used again; SQLite keeps the error's message for
  // Fail to read.
  sqlite3_reset(fStatement);
  fConnection.Fail(rc);
}

void TSqliteStatement::Run() {
  while (Step()) {
  }
  Reset();
}

void TSqliteStatement::Reset() {
  sqlite3_reset(fStatement);
  // sqlite3_reset keeps the bound values; clearing them leaves NULL in a parameter the next use
  // forgets to bind.
  sqlite3_clear_bindings(fStatement);
}

bool TSqliteStatement::IsNull(int AColumn) const {
  return sqlite3_column_type(fStatement, AColumn) == SQLITE_NULL;
}

std::int64_t TSqliteStatement::Integer(int AColumn) const { return sqlite3_column_int64(fStatement, AColumn); }

double TSqliteStatement::Real(int AColumn) const { return sqlite3_column_double(fStatement, AColumn); }

QString TSqliteStatement::Text(int AColumn) const {
  // The text is fetched before its length, since fetching may convert the value and change its
  // byte count.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(fStatement, AColumn));
  return QString::fromUtf8(text, sqlite3_column_bytes(fStatement, AColumn));
}

TSqliteTransaction::TSqliteTransaction(TSqliteConnection& AConnection) : fConnection(AConnection) {
  // Takes the write lock at once, so a lock held elsewhere shows up here and not midway through
  // the writes.
  fConnection.Execute("BEGIN IMMEDIATE");
}

TSqliteTransaction::~TSqliteTransaction() {
  // Calls SQLite directly because Execute could throw from a destructor; the result is ignored.
  if (fOpen) sqlite3_exec(fConnection.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteTransaction::Commit() {
  fConnection.Execute("COMMIT");
  // Reached only when COMMIT succeeded; after a failure the destructor still rolls back.
  fOpen = false;
}
