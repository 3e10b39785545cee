#include "uDeviceCsv.h"

#include "uCsvFile.h"

#include <QStringList>

namespace {

bool IsHeader(const QStringList& ARecord) {
  return ARecord.size() == 2 && ARecord[0].trimmed().compare(u"Name", Qt::CaseInsensitive) == 0 &&
         ARecord[1].trimmed().compare(u"Address", Qt::CaseInsensitive) == 0;
}

// Control characters other than tab, CR and LF have no place in an XML 1.0 file.
bool HasUnkeepableCharacter(const QString& AText) {
  for (QChar c : AText) {
    const char16_t u = c.unicode();
    if ((u < 32 && u != u'\t' && u != u'\r' && u != u'\n') || u == 0xFFFE || u == 0xFFFF) return true;
  }
  return false;
}

QString RecordText(const QStringList& ARecord) { return CsvRecord(ARecord).chopped(2); }

QString RecordProblem(const QStringList& ARecord) {
  if (ARecord.size() != 2)
    return QStringLiteral("%1 fields where two (name, address) are expected").arg(ARecord.size());
  if (ARecord[1].isEmpty()) return QStringLiteral("no address");
  if (HasUnkeepableCharacter(ARecord[0]) || HasUnkeepableCharacter(ARecord[1]))
    return QStringLiteral("a control character the settings file cannot keep");
  return QString();
}

bool IsEmptyRecord(const QStringList& ARecord) { return ARecord.size() == 1 && ARecord[0].isEmpty(); }

}  // namespace

QByteArray DeviceCsv(const std::vector<std::pair<QString, QString>>& ADevices) {
  QString text = CsvRecord({QStringLiteral("Name"), QStringLiteral("Address")});
  for (const auto& [name, address] : ADevices) text += CsvRecord({name, address});
  return text.toUtf8();
}

TAddressReading ReadDeviceCsv(const QByteArray& ABytes, QString& AError, std::size_t ALimit) {
  TAddressReading reading;
  // The header and empty records take room too; what is over the limit is found below.
  const TCsvTable table = ReadCsv(ABytes, 2 * ALimit + 2);
  AError = table.Error;
  if (!AError.isEmpty()) return reading;
  for (std::size_t i = 0; i < table.Records.size(); ++i) {
    const QStringList& record = table.Records[i];
    const std::int32_t line = table.Lines[i];
    if (IsEmptyRecord(record) || (i == 0 && IsHeader(record))) continue;
    if (const QString problem = RecordProblem(record); !problem.isEmpty()) {
      ++reading.UnreadableCount;
      if (reading.Unreadable.size() < MaxListedUnreadable)
        reading.Unreadable.push_back({line, RecordText(record).left(200), problem});
      continue;
    }
    if (reading.Entries.size() == ALimit) {
      reading.OverLimit = true;
      break;
    }
    reading.Entries.push_back({record[0].isEmpty() ? record[1] : record[0], record[1], line});
  }
  reading.OverLimit = reading.OverLimit || table.OverLimit;
  return reading;
}
