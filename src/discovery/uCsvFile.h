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
  // More than the reader's record limit: Records stops there.
  bool OverLimit = false;
};

// Files larger than this are refused before reading: a list the program can hold is far
// smaller, and the whole file is held in memory while read.
inline constexpr qint64 MaxCsvBytes = 64 * 1024 * 1024;

// Reads the bytes as UTF-8 CSV; at most ARecordLimit records are kept.
TCsvTable ReadCsv(const QByteArray& ABytes, std::size_t ARecordLimit);
// One record, quoted where needed, ending in CR LF.
QString CsvRecord(const QStringList& AFields);
