// A settings folder with a settings file of N loopback devices, for the window benchmarks.
#pragma once

#include <QString>
#include <QStringList>

// Writes <AConfigHome>/Kelvaro/Ostavel/Settings.xml with ADevices devices at loopback
// addresses, the scan stopped.
void WriteBenchSettings(const QString& AConfigHome, int ADevices);

// Writes <AConfigHome>/Kelvaro/Ostavel/Settings.xml with the addresses AAddresses (each its
// own name), the ping time-out APingTimeoutMs and the scan running when ARunning.
void WriteBenchSettings(const QString& AConfigHome, const QStringList& AAddresses, int APingTimeoutMs, bool ARunning);
