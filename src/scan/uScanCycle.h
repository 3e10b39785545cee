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
  // Comes just before the offline result of the same ping: the reason goes into the Result
  // cell's hint, and a local failure, once per scan start, into the status line.
  void PingFailure(const QString& AIP, const TPingFailure& AFailure);
  void MacUpdate(const QString& AIP, const QString& AMAC);
  void UpdateButtons();

  TPingStatus PingStatus = psStopped;

 private:
  void StopActions();
  void EndPass();
  std::int32_t DeviceCount() const;

  TScanWindow& fWindow;
  TSettings* fSettings = nullptr;
  std::int32_t fPingIndex = 0;
  bool fLocalFailureTold = false;     // since the scan last started
  bool fPassHadLocalFailure = false;  // in the pass under way
  bool fStatusShown = false;
};
