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

  // Shows these columns (in the grid's order) after Result; none leaves the five columns. Each
  // is as wide as the user made it, else as its longest text needs; the mouse resizes them.
  void Show(const std::vector<THistoryColumn>& AColumns);
  // The widths the user gave, as the option ColumnWidths keeps them; set before Show.
  QString WidthsOption() const { return HistoryColumnWidthsOption(fWidths); }
  void SetWidthsOption(const QString& AOption) { fWidths = HistoryColumnWidthsFromOption(AOption); }
  // The width a column takes until the user changes it.
  int FittedWidth(THistoryColumn AColumn) const;
  // After the user resized an optional column.
  std::function<void()> OnWidthsChanged;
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
  void SectionResized(int ACol, int ANewSize);
  TSlowness SlownessAt(int AGridRow) const;

  TAdvStringGrid& fGrid;
  const THistoryRecorder& fRecorder;
  const TDeviceRows& fRows;
  TDeviceAt fDeviceAt;
  TSlownessOf fSlownessOf;
  int fNameWidth;
  std::vector<THistoryColumn> fShown;
  THistoryColumnWidths fWidths{};
  bool fShowing = false;  // widths set here are no user's
  TSparklineDelegate* fSparkline;  // a child of the grid, deleted with this
  QTimer fTimeCellsTimer;
};
