/*
 * Supplies the texts of the optional columns and the Result tooltip through a data provider, Data,
 * which asks the recorder each time. Show sets fShown, whose order ties grid columns to history
 * columns for the other methods. Widths dragged with the mouse arrive in SectionResized and are
 * kept in fWidths, while fShowing keeps out the widths that Show sets itself. New results and the
 * timer only ask for cells to be refreshed. The destructor takes the provider and the delegates
 * back from the grid, which outlives this object.
 */
#include "uHistoryGrid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTextDocument>

#include <algorithm>

#include "uAdvStringGrid.h"
#include "uGridModel.h"
#include "uSparklineDelegate.h"

namespace {

constexpr int FirstOptionalColumn = ColResult + 1;
// Room for the cell's margins beside its text.
constexpr int CellPadding = 12;

}  // namespace

THistoryGrid::THistoryGrid(TAdvStringGrid& AGrid, const THistoryRecorder& ARecorder, const TDeviceRows& ARows,
                           TDeviceAt ADeviceAt, int ANameWidth)
    : fGrid(AGrid), fRecorder(ARecorder), fRows(ARows), fDeviceAt(std::move(ADeviceAt)), fNameWidth(ANameWidth) {
  fSparkline = new TSparklineDelegate(
      [this](int ATableRow) -> const std::deque<std::int64_t>* {
        // Table rows count from 0, and the matching grid row is one higher, here and in Data.
        const TDeviceStats* stats = StatsAt(ATableRow + 1);
        return stats ? &stats->Recent() : nullptr;
      },
      &fGrid);
  fGrid.SetDataProvider([this](int ATableRow, int ACol, int ARole) { return Data(ATableRow, ACol, ARole); });
  // The delegate is the context object, so deleting it in the destructor also ends this
  // connection, whose lambda holds this.
  QObject::connect(fGrid.horizontalHeader(), &QHeaderView::sectionResized, fSparkline,
                   [this](int ACol, int, int ANewSize) { SectionResized(ACol, ANewSize); });
  fTimeCellsTimer.setInterval(TimeCellsRefreshMs);
  QObject::connect(&fTimeCellsTimer, &QTimer::timeout, [this] { RefreshTimeCells(); });
}

THistoryGrid::~THistoryGrid() {
  // The provider holds this, and the grid keeps plain pointers to column delegates without owning
  // them, so both must be undone here. The delegates are unset before fSparkline is deleted, or
  // the grid would be left pointing at a dead one.
  fGrid.SetDataProvider({});
  for (int col = FirstOptionalColumn; col < fGrid.ColCount(); ++col) fGrid.setItemDelegateForColumn(col, nullptr);
  delete fSparkline;
}

const TDeviceStats* THistoryGrid::StatsAt(int AGridRow) const {
  const std::uint64_t id = fDeviceAt ? fDeviceAt(AGridRow) : 0;
  return id == 0 ? nullptr : fRecorder.StatsOf(id);
}

TSlowness THistoryGrid::SlownessAt(int AGridRow) const {
  const std::uint64_t id = fDeviceAt ? fDeviceAt(AGridRow) : 0;
  return id == 0 || !fSlownessOf ? TSlowness{} : fSlownessOf(id);
}

// With only Loss and History shown, History is second in fShown and so stands at ColResult + 2.
int THistoryGrid::GridColumnOf(THistoryColumn AColumn) const {
  const auto it = std::find(fShown.begin(), fShown.end(), AColumn);
  return it == fShown.end() ? -1 : FirstOptionalColumn + static_cast<int>(it - fShown.begin());
}

// Takes the wider of the bold header name and the sample texts, adds the padding, and uses
// HistoryColumnWidth as the floor: a widest text of 70 pixels makes Since 82 wide, one of 50
// leaves it at 76.
int THistoryGrid::FittedWidth(THistoryColumn AColumn) const {
  QFont bold = fGrid.horizontalHeader()->font();
  bold.setBold(true);
  int widest = QFontMetrics(bold).horizontalAdvance(HistoryColumnName(AColumn));
  const QFontMetrics metrics = fGrid.fontMetrics();
  for (const QString& text : HistoryColumnLongestTexts(AColumn)) widest = std::max(widest, metrics.horizontalAdvance(text));
  return std::max(HistoryColumnWidth(AColumn), widest + CellPadding);
}

void THistoryGrid::SectionResized(int ACol, int ANewSize) {
  const int index = ACol - FirstOptionalColumn;
  // Widths set by Show, and resizes of the columns up to Result, are no choice of the user's for
  // an optional column.
  if (fShowing || index < 0 || index >= static_cast<int>(fShown.size())) return;
  const THistoryColumn column = fShown[static_cast<std::size_t>(index)];
  // fWidths follows AllHistoryColumns, not the shown order, so a width outlasts its column being
  // hidden or moved.
  const auto slot = static_cast<std::size_t>(std::find(AllHistoryColumns.begin(), AllHistoryColumns.end(), column) -
                                             AllHistoryColumns.begin());
  // Back at its own width, the column is kept as it comes again.
  fWidths[slot] = ANewSize == FittedWidth(column) ? 0 : std::clamp(ANewSize, MinHistoryColumnWidth, MaxHistoryColumnWidth);
  fGrid.SetNameMinimumWidth(fNameWidth);  // Name gives or takes what changed
  if (OnWidthsChanged) OnWidthsChanged();
}

void THistoryGrid::Show(const std::vector<THistoryColumn>& AColumns) {
  // Must stay set until all widths are done, or SectionResized would record them as the user's and
  // call OnWidthsChanged.
  fShowing = true;
  // The sparkline may move to another column or go, so the old assignments are cleared while the
  // old column count still holds.
  for (int col = FirstOptionalColumn; col < fGrid.ColCount(); ++col) fGrid.setItemDelegateForColumn(col, nullptr);
  fShown = AColumns;
  fGrid.SetColCount(FirstOptionalColumn + static_cast<int>(fShown.size()));
  QHeaderView* header = fGrid.horizontalHeader();
  for (std::size_t i = 0; i < fShown.size(); ++i) {
    const int col = FirstOptionalColumn + static_cast<int>(i);
    fGrid.SetColumnHeader(col, HistoryColumnName(fShown[i]));
    header->setSectionResizeMode(col, QHeaderView::Interactive);
    const auto slot = static_cast<std::size_t>(
        std::find(AllHistoryColumns.begin(), AllHistoryColumns.end(), fShown[i]) - AllHistoryColumns.begin());
    fGrid.setColumnWidth(col, fWidths[slot] > 0 ? fWidths[slot] : FittedWidth(fShown[i]));
    if (fShown[i] == THistoryColumn::History) fGrid.setItemDelegateForColumn(col, fSparkline);
  }
  fGrid.SetNameMinimumWidth(fShown.empty() ? 0 : fNameWidth);
  fShowing = false;
  // These two change with time alone; the other columns change only with new results and need no
  // timer.
  if (GridColumnOf(THistoryColumn::Since) >= 0 || GridColumnOf(THistoryColumn::Loss) >= 0)
    fTimeCellsTimer.start();
  else
    fTimeCellsTimer.stop();
}

void THistoryGrid::StatsChanged(const QVector<std::uint64_t>& ADeviceIds) {
  if (fShown.empty()) return;  // the tooltip is worked out when it is shown
  const int last = FirstOptionalColumn + static_cast<int>(fShown.size()) - 1;
  const TAdvStringGrid::TUpdateScope batch(fGrid);
  for (std::uint64_t id : ADeviceIds)
    if (const int row = fRows.RowOf(id)) fGrid.RefreshCells(FirstOptionalColumn, row, last, row);
}

void THistoryGrid::RefreshTimeCells() {
  // The loss over the last hour also moves on without results, as minutes leave the hour.
  const int loss = GridColumnOf(THistoryColumn::Loss);
  const int since = GridColumnOf(THistoryColumn::Since);
  // With one of the two shown, both ends are its column, and with neither, left is -1. With both,
  // the range runs from Loss to Since, which needs the columns given to Show to be in the grid's
  // order.
  const int left = loss >= 0 ? loss : since;
  const int right = since >= 0 ? since : loss;
  const auto [first, last] = fGrid.VisibleRows();
  if (left < 0 || first > last) return;
  const TAdvStringGrid::TUpdateScope batch(fGrid);
  fGrid.RefreshCells(left, first, right, last);
}

// Columns and roles not handled here get an invalid QVariant, while an optional column with
// nothing to say gets an empty string.
QVariant THistoryGrid::Data(int ATableRow, int ACol, int ARole) const {
  if (ACol == ColResult && ARole == Qt::ToolTipRole) {
    const TDeviceStats* stats = StatsAt(ATableRow + 1);
    if (!stats) return {};  // the failure reason alone, as the cell keeps it
    const QString tip =
        ResultTooltip(fGrid.CellHint(ColResult, ATableRow + 1), stats, fRecorder.Now(), QTimeZone::systemTimeZone(),
                      SlownessAt(ATableRow + 1));
    // Escapes characters such as the "<" in "< 0.1 %" and keeps the line ends; as rich text, a
    // long reason can wrap.
    return Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal);
  }
  const int index = ACol - FirstOptionalColumn;
  if (index < 0 || index >= static_cast<int>(fShown.size()) || ARole != Qt::DisplayRole) return {};
  const TDeviceStats* stats = StatsAt(ATableRow + 1);
  if (!stats) return QString();
  switch (fShown[static_cast<std::size_t>(index)]) {
    // The last round trip of a device that no longer answers is no latency of its now.
    case THistoryColumn::Latency:
      return stats->Verdict() == TVerdict::Down ? QStringLiteral("\u2014") : LatencyText(stats->LastRoundTripMicros());
    case THistoryColumn::Loss: return LossText(stats->LossPercentLastHour(fRecorder.Now()));
    case THistoryColumn::Since:
      return SinceText(stats->Verdict(), stats->Since(), fRecorder.Now(), SlownessAt(ATableRow + 1));
    case THistoryColumn::History: break;
  }
  return QString();  // the sparkline is painted, not written
}
