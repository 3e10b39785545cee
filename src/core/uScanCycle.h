// The scan cycle: pings the devices one after another, forever, while it runs.
#pragma once

#include <QString>

#include <cstdint>

#include "uPingList.h"
#include "uScanWindow.h"

class TSettings;

class TScanCycle {
 public:
  explicit TScanCycle(TScanWindow& AWindow);
  TScanCycle(const TScanCycle&) = delete;
  TScanCycle& operator=(const TScanCycle&) = delete;

  // The settings whose devices and timings the cycle uses; set before the first Run.
  void SetSettings(TSettings* ASettings) { fSettings = ASettings; }
  TSettings* Settings() const { return fSettings; }
  std::int32_t PingIndex() const { return fPingIndex; }

  // The only operation that changes the scan state (apart from the settings loader).
  void SetPingStatus(TPingStatus Value);
  void btPingRunClick() { SetPingStatus(psRunning); }
  void btPingPauseClick() { SetPingStatus(psPaused); }
  void btPingStopClick() { SetPingStatus(psStopped); }
  void PingTimerTimer();
  // Marks the current device and pings it.
  void PingNext();
  void PingResult(const QString& AIP, bool Online);
  void MacUpdate(const QString& AIP, const QString& AMAC);
  void UpdateButtons();

  TPingStatus PingStatus = psStopped;

 private:
  void StopActions();
  std::int32_t DeviceCount() const;

  TScanWindow& fWindow;
  TSettings* fSettings = nullptr;
  std::int32_t fPingIndex = 0;
};
