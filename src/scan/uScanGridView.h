// The window's subscriber to the scan's results: each device's tick or cross, and why its
// ping failed in the Result cell's hint, on the device's own row.
#pragma once

#include "uDeviceRows.h"
#include "uPingOutcome.h"
#include "uScanWindow.h"

class TScanGridView {
 public:
  TScanGridView(TScanWindow& AWindow, const TDeviceRows& ARows) : fWindow(AWindow), fRows(ARows) {}

  void Show(const TPingOutcomes& AOutcomes);

 private:
  TScanWindow& fWindow;
  const TDeviceRows& fRows;
};
