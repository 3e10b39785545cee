// The grid's optional history columns after Result and the Result cell's tooltip, worked out
// from the recorder's stats when a row is shown: a burst of results only marks its rows, and
// "Since" and "Loss" move on by a coarse timer over the rows on screen.
#pragma once

#include <QTimer>
#include <QVector>

#include <cstdint>
#include <functional>
#include <vector>

#include "uDeviceRows.h"
#include "uHistoryColumns.h"
#include "uHistoryRecorder.h"

class TAdvStringGrid;
class TSparklineDelegate;

class THistoryGrid {
 public:
  static constexpr int TimeCellsRefreshMs = 5000;
  // The device at a grid row, 0 for none.
  using TDeviceAt = std::function<std::uint64_t(int AGridRow)>;
  // Whether a device answers slowly (the alerts judge it).
  using TSlownessOf = std::function<TSlowness(std::uint64_t ADeviceId)>;

  // ANameWidth: the Name column's least width once the grid may scroll sideways.
  THistoryGrid(TAdvStringGrid& AGrid, const THistoryRecorder& ARecorder, const TDeviceRows& ARows, TDeviceAt ADeviceAt,
               int ANameWidth);
  // The grid lives on after this (it dies with its window) and is left asking nothing of it.
  ~THistoryGrid();
  THistoryGrid(const THistoryGrid&) = delete;
  THistoryGrid& operator=(const THistoryGrid&) = delete;

  // Shows these columns (in the grid's order) after Result; none leaves the five columns.
  void Show(const std::vector<THistoryColumn>& AColumns);
  const std::vector<THistoryColumn>& Shown() const { return fShown; }
  // The grid column of an optional column, or -1 when it is not shown.
  int GridColumnOf(THistoryColumn AColumn) const;
  // Since and the Result tooltip say when a device is slow; without this, never.
  void SetSlownessOf(TSlownessOf ASlownessOf) { fSlownessOf = std::move(ASlownessOf); }
  // The rows of these devices show their new stats.
  void StatsChanged(const QVector<std::uint64_t>& ADeviceIds);
  // The Since and Loss cells on screen show how things stand by now.
  void RefreshTimeCells();

 private:
  QVariant Data(int ATableRow, int ACol, int ARole) const;
  const TDeviceStats* StatsAt(int AGridRow) const;
  TSlowness SlownessAt(int AGridRow) const;

  TAdvStringGrid& fGrid;
  const THistoryRecorder& fRecorder;
  const TDeviceRows& fRows;
  TDeviceAt fDeviceAt;
  TSlownessOf fSlownessOf;
  int fNameWidth;
  std::vector<THistoryColumn> fShown;
  TSparklineDelegate* fSparkline;  // a child of the grid, deleted with this
  QTimer fTimeCellsTimer;
};
