// The scan cycle's window for a program that has none: every grid operation does nothing;
// the ping timer, when one is given, is real.
#pragma once

#include <QTimer>

#include "uScanWindow.h"

class THeadlessScanWindow : public TScanWindow {
 public:
  // ATimer (may be null: then the cycle's timer never runs) stays the caller's.
  explicit THeadlessScanWindow(QTimer* ATimer = nullptr) : fTimer(ATimer) {}

  void RemoveImageIdx(int, int) override {}
  void AddImageIdx(int, int, int, TCellHAlign, TCellVAlign) override {}
  void SetCells(int, int, const QString&) override {}
  void ClearNormalCols(int) override {}
  void SetRow(int) override {}
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void SetPingTimerInterval(int AMilliseconds) override {
    if (fTimer) fTimer->setInterval(AMilliseconds);
  }
  void SetPingTimerEnabled(bool AEnabled) override {
    if (!fTimer) return;
    if (!AEnabled)
      fTimer->stop();
    else if (!fTimer->isActive())
      fTimer->start();
  }
  void EnableButtons(bool, bool, bool, bool, bool) override {}
  void SetCellHint(int, int, const QString&) override {}
  void ShowStatus(const QString&) override {}

 private:
  QTimer* fTimer;
};
