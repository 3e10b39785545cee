// Any bytes as a CSV file: a file that reads must write back and read again to the same
// records, within the bounds on fields; a device file that reads must export and import to
// the same devices, each with an address the reader takes and a short reason for each refusal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "uCsvFile.h"
#include "uAddressReader.h"
#include "uDeviceCsv.h"

namespace {

// Handed to both readers; a device reading may hold one entry more, so up to 301.
constexpr std::size_t Limit = 300;

// Aborting makes the fuzzer record the input as a crash; callers rely on it never returning.
[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_csv: %s\n", AWhat);
  std::abort();
}

// The bounds are checked first, so they also hold for a table that carries an error or went over
// the limit.
void CheckRecordsRoundTrip(const QByteArray& ABytes) {
  const TCsvTable table = ReadCsv(ABytes, Limit);
  if (table.Error.size() > 200) Fail("a long error");
  for (const QStringList& record : table.Records) {
    if (record.size() > MaxCsvFields) Fail("a record over the field bound");
    for (const QString& field : record)
      if (field.size() > MaxCsvFieldLength) Fail("a field over its bound");
  }
  // Only a complete, error-free table is written back.
  if (!table.Error.isEmpty() || table.OverLimit) return;
  QString written;
  for (const QStringList& record : table.Records) written += CsvRecord(record);
  // Records are compared, not bytes: the input may quote its fields differently from CsvRecord.
  const TCsvTable again = ReadCsv(written.toUtf8(), Limit);
  if (!again.Error.isEmpty()) Fail("written records do not read back");
  if (again.Records != table.Records) Fail("written records read back changed");
}

void CheckDevicesRoundTrip(const QByteArray& ABytes) {
  QString error;
  const TAddressReading reading = ReadDeviceCsv(ABytes, error, Limit);
  if (!error.isEmpty()) {
    // An error must leave no entries, so that a broken file is never half imported.
    if (!reading.Entries.empty()) Fail("devices from a broken file");
    return;
  }
  if (reading.Entries.size() > Limit + 1) Fail("more devices than the limit and one");
  for (const TUnreadableLine& line : reading.Unreadable)
    if (line.Reason.isEmpty() || line.Reason.size() > 200) Fail("a refusal without a short reason");
  // A reading refused as a whole is not exported, though its refused lines were checked above.
  if (!reading.Refusal.isEmpty()) return;
  std::vector<std::pair<QString, QString>> devices;
  for (const TAddressEntry& entry : reading.Entries) {
    if (entry.Name.isEmpty() || entry.Address.isEmpty()) Fail("a device without a name or an address");
    if (!ReadAddressSpan(entry.Address).Reason.isEmpty()) Fail("a device with an address the reader refuses");
    devices.emplace_back(entry.Name, entry.Address);
  }
  // The same limit applies again, so 301 entries exported must come back as 301. The error is
  // still empty here, so one found afterwards belongs to this second reading.
  const TAddressReading again = ReadDeviceCsv(DeviceCsv(devices), error, Limit);
  if (!error.isEmpty() || again.UnreadableCount != 0 || again.Entries.size() != devices.size())
    Fail("exported devices do not import back");
  // Equal sizes were established just above, and Fail does not return, so indexing both lists by i
  // stays in range. Order counts too: each device must come back in its old place.
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (again.Entries[i].Name != devices[i].first || again.Entries[i].Address != devices[i].second)
      Fail("an exported device imports changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
  CheckRecordsRoundTrip(bytes);
  CheckDevicesRoundTrip(bytes);
  return 0;
}
