// The history file's schema: what a file found at open is, and the steps that bring an empty
// file or an older one to this build's version (PRAGMA user_version).
#pragma once

#include <QString>

#include <cstdint>

class TSqliteConnection;

// Marks the file as Ostavel's history (PRAGMA application_id): 'OSTV'.
constexpr std::int32_t kHistoryApplicationId = 0x4F535456;
// The schema this build writes; one migration step per version leads here.
constexpr std::int32_t kHistorySchemaVersion = 2;

enum class THistoryFileKind : std::uint8_t {
  Missing,   // no file, or an empty one: a fresh start
  Ours,      // this build's schema or an older one of ours: migrate and use
  Newer,     // ours, from a newer build: leave it alone
  Foreign,   // a SQLite database that is not ours
  Damaged,   // not a SQLite database, or one SQLite cannot read
  InUse,     // damaged or foreign, and open in another program (so not renamed aside), or locked
};

// A quick look, not an integrity check: the header's magic text, then the application id,
// the version and whether any table exists.
THistoryFileKind ClassifyHistoryFile(const QString& APath);

// Brings the open file from its version to AVersion (tests make older files with it), each
// step in a transaction of its own. The file must be ours (or empty) and not newer.
void MigrateHistorySchema(TSqliteConnection& AConnection, std::int32_t AVersion = kHistorySchemaVersion);
