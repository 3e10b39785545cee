#include "uScanCycle.h"

#include "uSettings.h"

namespace {

constexpr int NextDeviceDelayMs = 100;

}  // namespace

TScanCycle::TScanCycle(TScanWindow& AWindow) : fWindow(AWindow) {}

std::int32_t TScanCycle::DeviceCount() const { return fSettings ? fSettings->PingList.Count() : 0; }

void TScanCycle::SetPingStatus(TPingStatus Value) {
  PingStatus = Value;
  switch (Value) {
    case psStopped:
      StopActions();
      break;
    case psPaused:
      fWindow.SetPingTimerEnabled(false);
      break;
    case psRunning:
      fLocalFailureTold = false;
      if (DeviceCount() > 0)
        PingNext();
      else
        PingStatus = psStopped;
      break;
  }
  UpdateButtons();
}

void TScanCycle::StopActions() {
  fWindow.SetPingTimerEnabled(false);
  fPingIndex = 0;
  fPassHadLocalFailure = false;
  fWindow.SetRow(1);
  fWindow.ClearNormalCols(ColResult);
}

void TScanCycle::PingTimerTimer() {
  fWindow.SetPingTimerEnabled(false);
  PingNext();
}

void TScanCycle::PingNext() {
  const std::int32_t count = DeviceCount();
  if (count == 0) return;
  // The list only changes while stopped, which resets the index; keep it in range regardless.
  if (fPingIndex < 0 || fPingIndex >= count) fPingIndex = 0;

  for (int row = 1; row <= count; ++row) fWindow.RemoveImageIdx(ColMarker, row);
  fWindow.AddImageIdx(ColMarker, fPingIndex + 1, ImgPingMarker, haCenter, vaCenter);
  fWindow.RemoveImageIdx(ColResult, fPingIndex + 1);

  // Let the grid repaint and queued clicks run before the window thread blocks in the ping.
  fWindow.ProcessMessages();
  if (PingStatus != psRunning) return;

  TPingItem* item = fSettings->PingList.GetItem(fPingIndex);
  item->PingTimeout = fSettings->PingTimeout();
  item->Ping();
}

void TScanCycle::PingResult(const QString& AIP, bool Online) {
  if (!fSettings) return;
  const std::int32_t count = DeviceCount();
  if (fSettings->PingList.IndexOfIP(AIP) >= 0) {
    fWindow.AddImageIdx(ColResult, fPingIndex + 1, Online ? ImgOnline : ImgOffline, haLeft, vaCenter);
    if (Online) fWindow.SetCellHint(ColResult, fPingIndex + 1, QString());
  }

  if (fPingIndex < count - 1) {
    ++fPingIndex;
    fWindow.SetPingTimerInterval(NextDeviceDelayMs);
  } else {
    fPingIndex = 0;
    fWindow.SetPingTimerInterval(fSettings->ScanInterval() * 1000);
    EndPass();
  }
  if (PingStatus == psRunning) fWindow.SetPingTimerEnabled(true);
}

void TScanCycle::PingFailure(const QString& AIP, const TPingFailure& AFailure) {
  if (!fSettings) return;
  if (fSettings->PingList.IndexOfIP(AIP) >= 0) fWindow.SetCellHint(ColResult, fPingIndex + 1, AFailure.Reason);
  if (!AFailure.Local) return;
  fPassHadLocalFailure = true;
  // The text stays the same from ping to ping; telling it once keeps the line steady.
  if (fLocalFailureTold) return;
  fLocalFailureTold = true;
  fStatusShown = true;
  fWindow.ShowStatus(AFailure.Reason);
}

void TScanCycle::EndPass() {
  // A whole pass without a local failure: this machine pings again, nothing to say.
  if (fStatusShown && !fPassHadLocalFailure) {
    fStatusShown = false;
    fWindow.ShowStatus(QString());
  }
  fPassHadLocalFailure = false;
}

void TScanCycle::MacUpdate(const QString& AIP, const QString& AMAC) {
  if (!fSettings) return;
  const std::int32_t r = fSettings->PingList.IndexOfIP(AIP);
  if (r >= 0) fWindow.SetCells(ColMAC, r + 1, AMAC);
}

void TScanCycle::UpdateButtons() {
  const bool hasDevices = DeviceCount() > 0;
  fWindow.EnableButtons(/*AStop=*/PingStatus == psPaused || PingStatus == psRunning,
                        /*APause=*/PingStatus == psRunning,
                        /*ARun=*/(PingStatus == psStopped || PingStatus == psPaused) && hasDevices,
                        /*AAdd=*/PingStatus == psStopped,
                        /*ADelete=*/PingStatus == psStopped && hasDevices);
}
