// What Add Many will add: the devices read from a paste or a file, each marked when its
// address is already in the list or earlier in the same paste (compared as the list compares
// addresses: the texts code unit for code unit, an IPv6 address by its compressed form), and
// the reason nothing may be added at all.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "uAddressLines.h"

class TPingList;

struct TPreviewDevice {
  QString Name;
  QString Address;
  std::int32_t Line = 0;
  bool Duplicate = false;
};

struct TAddManyPreview {
  std::vector<TPreviewDevice> Devices;
  std::size_t DuplicateCount = 0;
  std::vector<TUnreadableLine> Unreadable;
  std::size_t UnreadableCount = 0;
  // Why the whole paste or file is refused (over a limit, a file that cannot be read);
  // empty when the devices may be added.
  QString Refusal;
  std::int32_t ListCount = 0;  // devices in the list when the preview was made
};

// AListAddresses: the addresses of the devices in the list now.
TAddManyPreview BuildAddManyPreview(TAddressReading AReading, const QStringList& AListAddresses);
// A preview holding only a refusal (a file that could not be read).
TAddManyPreview RefusedPreview(const QString& ARefusal);
// The devices to add: without the duplicates unless AWithDuplicates.
std::vector<TPreviewDevice> DevicesToAdd(const TAddManyPreview& APreview, bool AWithDuplicates);
// The addresses of the list's devices, in order.
QStringList ListAddresses(const TPingList& AList);
// Appends a device for each of ADevices to AList, named and addressed as previewed.
void AppendDevices(TPingList& AList, const std::vector<TPreviewDevice>& ADevices);
// Why adding ANewDevices to a list of AListCount devices is refused; empty when it is not.
QString ListLimitRefusal(std::int32_t AListCount, std::size_t ANewDevices);
