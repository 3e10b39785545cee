// What the scan cycle needs of the window: grid cells and their hints, the current row, a
// bracket around a burst of cell changes, the ping timer, the toolbar buttons and the status
// line. A program without a window implements these as it likes (a timer, nothing else).
#pragma once

#include <QString>

#include <cstdint>

enum TCellHAlign : std::uint8_t { haLeft, haCenter, haRight };
enum TCellVAlign : std::uint8_t { vaTop, vaCenter, vaBottom };

// Images of the window's image list that the cycle shows.
constexpr int ImgOnline = 3;
constexpr int ImgOffline = 4;
constexpr int ImgPingMarker = 15;

// Grid columns: 0 marker, 1 Name, 2 IP Address, 3 MAC Address, 4 Result. Row 0 is the header.
constexpr int ColMarker = 0;
constexpr int ColName = 1;
constexpr int ColIP = 2;
constexpr int ColMAC = 3;
constexpr int ColResult = 4;

class TScanWindow {
 public:
  virtual ~TScanWindow() = default;

  virtual void RemoveImageIdx(int ACol, int ARow) = 0;
  virtual void AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign) = 0;
  virtual void SetCells(int ACol, int ARow, const QString& AText) = 0;
  // Clears text and images of every non-header cell of column ACol.
  virtual void ClearNormalCols(int ACol) = 0;
  // Makes ARow the grid's current (selected) row.
  virtual void SetRow(int ARow) = 0;
  // Cell changes between the two are shown together, once EndUpdate is called; never nested.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void SetPingTimerInterval(int AMilliseconds) = 0;
  virtual void SetPingTimerEnabled(bool AEnabled) = 0;
  virtual void EnableButtons(bool AStop, bool APause, bool ARun, bool AAdd, bool ADelete) = 0;
  // The text a cell shows when the mouse rests on it; empty removes it.
  virtual void SetCellHint(int ACol, int ARow, const QString& AText) = 0;
  // Shows AText in the status line under the grid; empty hides the line.
  virtual void ShowStatus(const QString& AText) = 0;
};
