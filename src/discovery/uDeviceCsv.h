// The device list as a CSV file: one record a device, its name then its address, after a
// header record "Name,Address". Import also takes a file without the header.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

#include "uAddressLines.h"

// The file Export writes: header and one record for each (name, address) pair.
QByteArray DeviceCsv(const std::vector<std::pair<QString, QString>>& ADevices);

// Reads a file Export wrote, or one like it. Addresses are taken as they are written, as the
// list keeps them (no range expansion, no checks beyond "not empty"); a record without a
// name takes its address as the name. Empty records are skipped; a record with other than
// two fields, or with a character the settings file cannot keep, is unreadable; each is
// numbered by the line it starts on. A file that
// is not UTF-8 or whose quoting is broken gives AError and no entries; OverLimit is set
// when it holds more than ALimit devices.
TAddressReading ReadDeviceCsv(const QByteArray& ABytes, QString& AError, std::size_t ALimit = MaxAddressesAtOnce);
