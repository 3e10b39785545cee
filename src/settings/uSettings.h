// The settings object: the timings, the device list and the main window's saved state.
#pragma once

#include <cstdint>

#include "uPingList.h"

class TSettings {
 public:
  TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  std::int32_t PingTimeout() const { return fPingTimeout; }
  // Milliseconds, kept within 100..3000.
  void SetPingTimeout(std::int32_t Value);
  std::int32_t ScanInterval() const { return fScanInterval; }
  // Seconds, kept within 1..60.
  void SetScanInterval(std::int32_t Value);
  void SetDefaults();

  TPingList PingList;

 private:
  std::int32_t fPingTimeout = 0;
  std::int32_t fScanInterval = 0;
};
