// A settings folder with a settings file of N loopback devices, for the window benchmarks.
#pragma once

#include <QString>

// Writes <AConfigHome>/Kelvaro/Ostavel/Settings.xml with ADevices devices at loopback
// addresses, the scan stopped.
void WriteBenchSettings(const QString& AConfigHome, int ADevices);
