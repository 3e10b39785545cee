// Export of the device list as CSV (uDeviceCsv.h).
#pragma once

#include <QString>

class TPingList;

// Writes the list's names and addresses to APath atomically; returns the system's reason on
// failure, empty on success.
QString ExportPingList(const TPingList& AList, const QString& APath);
