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

// Reads a file Export wrote, or one like it. Each record's name and address are read by the
// address reader (uAddressReader.h) as a pasted line's are: trimmed, checked, a range or
// block expanded; a record without a name takes its address as the name. Empty records are
// skipped; a record with other than two fields, or one the reader refuses, is unreadable;
// each is numbered by the line it starts on. A file that is not UTF-8, whose quoting is
// broken or that passes a bound of uCsvFile.h gives AError and no entries; OverLimit and
// Refusal are set when it holds more than ALimit devices.
TAddressReading ReadDeviceCsv(const QByteArray& ABytes, QString& AError, std::size_t ALimit = MaxAddressesAtOnce);
