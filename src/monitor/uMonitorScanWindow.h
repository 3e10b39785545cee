// The scan cycle's window as the monitor hands it on: every grid operation goes to the owner's
// grid, and the status (why pings fail on this machine) to the monitor, which tells it.
#pragma once

#include <functional>
#include <utility>

#include "uScanWindow.h"

class TMonitorScanWindow final : public TScanWindow {
 public:
  // AGrid stays the caller's.
  TMonitorScanWindow(TScanWindow& AGrid, std::function<void(const QString&)> AStatus)
      : fGrid(AGrid), fStatus(std::move(AStatus)) {}

  void RemoveImageIdx(int ACol, int ARow) override { fGrid.RemoveImageIdx(ACol, ARow); }
  void AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign) override {
    fGrid.AddImageIdx(ACol, ARow, AIdx, AHAlign, AVAlign);
  }
  void SetCells(int ACol, int ARow, const QString& AText) override { fGrid.SetCells(ACol, ARow, AText); }
  void ClearNormalCols(int ACol) override { fGrid.ClearNormalCols(ACol); }
  void SetRow(int ARow) override { fGrid.SetRow(ARow); }
  void BeginUpdate() override { fGrid.BeginUpdate(); }
  void EndUpdate() override { fGrid.EndUpdate(); }
  void SetPingTimerInterval(int AMilliseconds) override { fGrid.SetPingTimerInterval(AMilliseconds); }
  void SetPingTimerEnabled(bool AEnabled) override { fGrid.SetPingTimerEnabled(AEnabled); }
  void EnableButtons(bool AStop, bool APause, bool ARun, bool AAdd, bool ADelete) override {
    fGrid.EnableButtons(AStop, APause, ARun, AAdd, ADelete);
  }
  void SetCellHint(int ACol, int ARow, const QString& AText) override { fGrid.SetCellHint(ACol, ARow, AText); }
  void ShowStatus(const QString& AText) override { fStatus(AText); }

 private:
  TScanWindow& fGrid;
  std::function<void(const QString&)> fStatus;
};
