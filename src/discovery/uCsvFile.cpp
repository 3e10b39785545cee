/*
 * Reads CSV bytes into a table of records and writes single records back as text. ReadCsv checks
 * the size, decodes the bytes and then calls TCsvParser::ReadRecord until it returns false, which
 * means either the end of the text or a fault noted in the table's Error. The parser moves one
 * position and one line counter through the text; the field readers stop on the separator and
 * ReadRecord consumes it.
 */
#include "uCsvFile.h"

#include <QStringDecoder>

namespace {

bool NeedsQuotes(const QString& AField) {
  for (QChar c : AField)
    if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') return true;
  return false;
}

// Line ends in the text: CR LF, LF and a lone CR count one each, as between records.
int LineEnds(QStringView AText) {
  int ends = 0;
  // A CR before an LF is left to the LF, so CR LF counts once: "a\r\nb\rc" has two line ends.
  for (qsizetype i = 0; i < AText.size(); ++i)
    if (AText[i] == u'\n' || (AText[i] == u'\r' && (i + 1 == AText.size() || AText[i + 1] != u'\n'))) ++ends;
  return ends;
}

QString QuotedField(const QString& AField) {
  if (!NeedsQuotes(AField)) return AField;
  QString quoted = AField;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

// A record-by-record reader over the decoded text.
class TCsvParser {
 public:
  // Both arguments are kept by reference and must outlive the parser.
  TCsvParser(const QString& AText, TCsvTable& ATable) : fText(AText), fTable(ATable) {}

  // Reads one record into fTable; false at the end of the text or on a fault.
  bool ReadRecord() {
    // A line end at the very end of the text therefore adds no empty record.
    if (fPos >= fText.size()) return false;
    const int firstLine = fLine;
    QStringList fields;
    for (;;) {
      QString field;
      if (!ReadField(field)) return false;
      // Tested before the field is added: the sixteenth is taken, the seventeenth fails. The
      // unfinished record is dropped.
      if (fields.size() == MaxCsvFields)
        return Fail(QStringLiteral("a record of more than %1 fields").arg(MaxCsvFields));
      fields.push_back(field);
      if (fPos >= fText.size()) break;
      const QChar c = fText[fPos++];
      // After a comma another field always follows, even at the end of the text: "a," gives two
      // fields, the second empty.
      if (c == u',') continue;
      if (c == u'\r' && fPos < fText.size() && fText[fPos] == u'\n') ++fPos;
      ++fLine;
      break;
    }
    fTable.Records.push_back(fields);
    // A quoted field may span lines and move fLine, so the line noted at the start is stored.
    fTable.Lines.push_back(firstLine);
    return true;
  }

 private:
  const QString& fText;
  TCsvTable& fTable;
  qsizetype fPos = 0;
  int fLine = 1;

  bool Fail(const QString& AWhat) {
    fTable.Error = QStringLiteral("Line %1: %2").arg(fLine).arg(AWhat);
    return false;
  }

  bool FailLong() { return Fail(QStringLiteral("a field of more than %1 characters").arg(MaxCsvFieldLength)); }

  static bool EndsField(QChar c) { return c == u',' || c == u'\r' || c == u'\n'; }

  bool ReadField(QString& AField) {
    if (fPos < fText.size() && fText[fPos] == u'"') return ReadQuotedField(AField);
    const qsizetype start = fPos;
    while (fPos < fText.size() && !EndsField(fText[fPos])) {
      if (fText[fPos] == u'"') return Fail(QStringLiteral("a quote inside a field that does not start with one"));
      if (++fPos - start > MaxCsvFieldLength) return FailLong();
    }
    AField = fText.mid(start, fPos - start);
    return true;
  }

  bool ReadQuotedField(QString& AField) {
    const int startLine = fLine;
    ++fPos;
    for (;;) {
      const qsizetype quote = fText.indexOf(u'"', fPos);
      if (quote < 0) {
        // The message names the line of the opening quote, where the mistake can be found.
        fLine = startLine;
        return Fail(QStringLiteral("a quoted field is never closed"));
      }
      const QStringView part = QStringView(fText).mid(fPos, quote - fPos);
      fLine += LineEnds(part);
      if (AField.size() + part.size() > MaxCsvFieldLength) return FailLong();
      AField += part;
      fPos = quote + 1;
      // A doubled quote stands for one and the field goes on: "a""b" is read in two parts and
      // gives a"b.
      if (fPos < fText.size() && fText[fPos] == u'"') {
        AField += u'"';
        ++fPos;
        continue;
      }
      // The separator is only looked at here; ReadRecord steps over it.
      if (fPos < fText.size() && !EndsField(fText[fPos]))
        return Fail(QStringLiteral("text after a closing quote"));
      return true;
    }
  }
};

}  // namespace

TCsvTable ReadCsv(const QByteArray& ABytes, std::size_t ARecordLimit) {
  TCsvTable table;
  if (ABytes.size() > MaxCsvBytes) {
    table.Error = QStringLiteral("The file is larger than %1 MB").arg(MaxCsvBytes / (1024 * 1024));
    return table;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = decoder.decode(ABytes);
  if (decoder.hasError()) {
    table.Error = QStringLiteral("The file is not UTF-8 text");
    return table;
  }
  // A UTF-8 byte order mark in front (Qt's decoder keeps it unless told otherwise).
  const QString body = text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
  TCsvParser parser(body, table);
  while (parser.ReadRecord()) {
    // One record past the limit is parsed to prove there is more, then taken out again. Its line
    // is saved before Lines loses it.
    if (table.Records.size() > ARecordLimit) {
      table.Records.pop_back();
      table.OverLimitLine = table.Lines.back();
      table.Lines.pop_back();
      table.OverLimit = true;
      break;
    }
  }
  return table;
}

QString CsvRecord(const QStringList& AFields) {
  QString record;
  for (qsizetype i = 0; i < AFields.size(); ++i) {
    if (i > 0) record += u',';
    record += QuotedField(AFields[i]);
  }
  return record + QStringLiteral("\r\n");
}
