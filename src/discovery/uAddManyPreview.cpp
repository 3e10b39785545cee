/*
 * Turns a reading of pasted addresses into a preview, then the preview into list items.
 * BuildAddManyPreview gives each address a key, marks those already seen and checks the size
 * limit. DevicesToAdd filters that result and AppendDevices creates the items, so the list itself
 * changes only in that last step.
 */
#include "uAddManyPreview.h"

#include "uIPv6.h"
#include "uPingList.h"

#include <QLocale>
#include <QSet>

namespace {

QString Number(std::size_t AValue) { return QLocale(QLocale::English).toString(static_cast<qulonglong>(AValue)); }

}  // namespace

TAddManyPreview BuildAddManyPreview(TAddressReading AReading, const QStringList& AListAddresses) {
  TAddManyPreview preview;
  preview.ListCount = static_cast<std::int32_t>(AListAddresses.size());
  preview.Unreadable = std::move(AReading.Unreadable);
  preview.UnreadableCount = AReading.UnreadableCount;
  // The unreadable lines and ListCount are filled in before this return, so a refused reading
  // still reports them; Devices stays empty.
  if (!AReading.Refusal.isEmpty()) {
    preview.Refusal = std::move(AReading.Refusal);
    return preview;
  }
  QSet<QString> seen;
  seen.reserve(static_cast<qsizetype>(AListAddresses.size() + AReading.Entries.size()));
  for (const QString& address : AListAddresses) seen.insert(AddressKey(address));
  preview.Devices.reserve(AReading.Entries.size());
  for (TAddressEntry& entry : AReading.Entries) {
    QString key = AddressKey(entry.Address);
    // The first occurrence of a new address is not a duplicate. With A in the list, a paste of A,
    // B, B is marked true, false, true, and DuplicateCount becomes 2.
    const bool duplicate = seen.contains(key);
    if (duplicate)
      ++preview.DuplicateCount;
    else
      seen.insert(std::move(key));
    preview.Devices.push_back({std::move(entry.Name), std::move(entry.Address), entry.Line, duplicate});
  }
  // Only devices not marked count: 5 read with 2 duplicates asks for room for 3. Devices stays
  // filled beside a refusal, but DevicesToAdd then returns nothing.
  preview.Refusal = ListLimitRefusal(preview.ListCount, preview.Devices.size() - preview.DuplicateCount);
  return preview;
}

TAddManyPreview RefusedPreview(const QString& ARefusal) {
  TAddManyPreview preview;
  preview.Refusal = ARefusal;
  return preview;
}

std::vector<TPreviewDevice> DevicesToAdd(const TAddManyPreview& APreview, bool AWithDuplicates) {
  std::vector<TPreviewDevice> devices;
  if (!APreview.Refusal.isEmpty()) return devices;
  devices.reserve(APreview.Devices.size());
  for (const TPreviewDevice& device : APreview.Devices)
    if (AWithDuplicates || !device.Duplicate) devices.push_back(device);
  return devices;
}

QString ListLimitRefusal(std::int32_t AListCount, std::size_t ANewDevices) {
  const std::size_t total = static_cast<std::size_t>(AListCount) + ANewDevices;
  if (total <= static_cast<std::size_t>(MaxDevices)) return QString();
  return QStringLiteral("The list would hold %1 devices; it holds at most %2")
      .arg(Number(total), Number(static_cast<std::size_t>(MaxDevices)));
}

QStringList ListAddresses(const TPingList& AList) {
  QStringList addresses;
  addresses.reserve(AList.Count());
  for (std::int32_t i = 0; i < AList.Count(); ++i) addresses << AList.GetItem(i)->IP;
  return addresses;
}

void AppendDevices(TPingList& AList, const std::vector<TPreviewDevice>& ADevices) {
  for (const TPreviewDevice& device : ADevices) {
    auto item = std::make_unique<TPingItem>();
    item->SetName(device.Name);
    item->IP = device.Address;
    AList.Add(std::move(item));
  }
}
