// Comma-separated values as RFC 4180 writes them: fields holding a comma, a quote, CR or LF
// are quoted and their quotes doubled; records end in CR LF. The reader also takes LF or a
// lone CR as a record end, and a UTF-8 byte order mark in front.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

struct TCsvTable {
  std::vector<QStringList> Records;
  std::vector<int> Lines;  // the line (from 1) each record starts on
  // Why the text could not be read (not UTF-8, broken quoting, too big); Records then
  // holds what came before the fault.
  QString Error;
  // More than the reader's record limit: Records stops there, and OverLimitLine is the line
  // the first record past it starts on.
  bool OverLimit = false;
  int OverLimitLine = 0;
};

// Files larger than this are refused before reading: the whole file is held in memory while
// read, twice (its bytes and its text), and 65,536 devices with names of 60 characters take
// less than half of it.
inline constexpr qint64 MaxCsvBytes = 8 * 1024 * 1024;
// A record of more fields, or a field of more characters, makes the file unreadable (the
// line named): no record the program reads has more than two fields, nor a field longer than
// a name, and 8 MB of commas would otherwise be four million fields.
inline constexpr qsizetype MaxCsvFields = 16;
inline constexpr qsizetype MaxCsvFieldLength = 64 * 1024;

// Reads the bytes as UTF-8 CSV; at most ARecordLimit records are kept.
TCsvTable ReadCsv(const QByteArray& ABytes, std::size_t ARecordLimit);
// One record, quoted where needed, ending in CR LF.
QString CsvRecord(const QStringList& AFields);
