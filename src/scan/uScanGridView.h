// The window's subscriber to the scan's results: each device's tick or cross, why its ping
// failed in the Result cell's hint, and the address a host name was pinged at in the IP
// Address cell's hint, on the device's own row.
#pragma once

#include "uDeviceRows.h"
#include "uPingOutcome.h"
#include "uScanWindow.h"

// The IP Address cell's hint for the address a host name was resolved to; empty for none.
QString ResolvedHint(const QString& AResolved);

class TScanGridView {
 public:
  TScanGridView(TScanWindow& AWindow, const TDeviceRows& ARows) : fWindow(AWindow), fRows(ARows) {}

  void Show(const TPingOutcomes& AOutcomes);

 private:
  TScanWindow& fWindow;
  const TDeviceRows& fRows;
  bool fAnyResolved = false;  // a host name was pinged: cells may hold its address
};
