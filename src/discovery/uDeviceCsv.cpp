/*
 * Writes devices as CSV under a Name, Address header and reads such a file back. Reading runs in
 * two stages: ReadCsv splits the file into records, then each record goes through
 * ReadAddressEntry, so an address field may also be a range or block.
 */
#include "uDeviceCsv.h"

#include "uCsvFile.h"

#include <QStringList>

namespace {

bool IsHeader(const QStringList& ARecord) {
  return ARecord.size() == 2 && ARecord[0].trimmed().compare(u"Name", Qt::CaseInsensitive) == 0 &&
         ARecord[1].trimmed().compare(u"Address", Qt::CaseInsensitive) == 0;
}

// The two characters cut off are the CR LF that CsvRecord adds.
QString RecordText(const QStringList& ARecord) { return CsvRecord(ARecord).chopped(2); }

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
  // Records read before a fault are not used: a broken file yields no devices.
  if (!AError.isEmpty()) return reading;
  for (std::size_t i = 0; i < table.Records.size(); ++i) {
    const QStringList& record = table.Records[i];
    const std::int32_t line = table.Lines[i];
    // Only the first record can be the header; the same words further down are read as a device.
    if (IsEmptyRecord(record) || (i == 0 && IsHeader(record))) continue;
    if (record.size() != 2) {
      AddUnreadable(reading, line, RecordText(record),
                    QStringLiteral("%1 fields where two (name, address) are expected").arg(record.size()));
      continue;
    }
    // The list is exactly full here, so a further record is refused before it is read.
    if (reading.Entries.size() == ALimit) {
      reading.OverLimit = true;
      reading.Refusal = OverLimitRefusal(line);
      return reading;
    }
    if (!ReadAddressEntry(record[0], record[1], line, RecordText(record), reading, ALimit)) return reading;
  }
  if (table.OverLimit) {
    reading.OverLimit = true;
    reading.Refusal = OverLimitRefusal(table.OverLimitLine);
  }
  return reading;
}
