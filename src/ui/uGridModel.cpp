/*
 * Stores the grid's cells in one flat vector and tells the views what changes in them. The setters
 * find their cell through MutableCell, leave quietly if nothing differs, and otherwise report to
 * Changed. That emits dataChanged at once or, inside a batch, widens a pending rectangle which the
 * outermost EndUpdate announces. Row and column changes run between Qt's begin and end calls, and
 * the size of fCells, the two counts and fHeaders must agree again when each is over.
 */
#include "uGridModel.h"

#include <QTextDocument>

#include <algorithm>
#include <cstdint>

namespace {

// Alignment does not count, as it only places an image: a cell that RemoveImage left with its
// alignment is still empty.
bool IsEmpty(const TGridModel::TCell& ACell) {
  return ACell.Text.isEmpty() && ACell.Hint.isEmpty() && ACell.ImageIdx < 0;
}

// The part of [AFrom, AFrom + ACount) that lies in [0, ALimit), as [first, end).
std::pair<int, int> ClampSpan(int AFrom, int ACount, int ALimit) {
  // Added in 64 bits, so a huge count meaning "to the end" cannot overflow. With a limit of 10,
  // (-2, 5) gives [0, 3) and (8, 5) gives [8, 10); (12, 5) gives the empty [12, 12).
  const std::int64_t first = std::max<std::int64_t>(AFrom, 0);
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{AFrom} + ACount, ALimit);
  return {static_cast<int>(first), static_cast<int>(std::max(first, end))};
}

}  // namespace

// There is at least one column, whatever is asked for, and fHeaders holds one entry per column,
// which headerData and SetHeaderText rely on.
TGridModel::TGridModel(int AColumnCount, QObject* AParent)
    : QAbstractTableModel(AParent), fColumnCount(std::max(AColumnCount, 1)) {
  for (int col = 0; col < fColumnCount; ++col) fHeaders.append(QString());
}

// A table's cells have no children, so a valid parent has no rows or columns.
int TGridModel::rowCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : fRowCount; }

int TGridModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : fColumnCount; }

// With 4 columns, row 2 and column 1 lie at 2 * 4 + 1 = 9. The pointer goes into fCells and is
// invalid once rows or columns are added or removed.
const TGridModel::TCell* TGridModel::Cell(int ARow, int ACol) const {
  if (ARow < 0 || ARow >= fRowCount || ACol < 0 || ACol >= fColumnCount) return nullptr;
  return &fCells[static_cast<std::size_t>(StoredRow(ARow)) * fColumnCount + ACol];
}

int TGridModel::StoredRow(int ARow) const {
  // Finds the first shift that starts beyond the row; the one before it applies. With the shifts
  // {2, 2} and {5, 3}, row 1 stays 1, row 4 is stored at 6 and row 5 at 8.
  const auto after = std::upper_bound(fShifts.begin(), fShifts.end(), ARow,
                                      [](int ARowAsked, const TRowShift& AShift) { return ARowAsked < AShift.From; });
  return after == fShifts.begin() ? ARow : ARow + std::prev(after)->Shift;
}

TGridModel::TCell* TGridModel::MutableCell(int ARow, int ACol) {
  return const_cast<TCell*>(static_cast<const TGridModel&>(*this).Cell(ARow, ACol));
}

QVariant TGridModel::data(const QModelIndex& AIndex, int ARole) const {
  // Looked up before the provider is asked, so the provider gets only rows and columns inside the
  // table.
  const TCell* cell = AIndex.isValid() ? Cell(AIndex.row(), AIndex.column()) : nullptr;
  if (!cell) return {};
  if (fProvider) {
    QVariant provided = fProvider(AIndex.row(), AIndex.column(), ARole);
    if (provided.isValid()) return provided;
  }
  switch (ARole) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell->Text;
    case Qt::ToolTipRole:
      // As rich text the tooltip wraps; a long plain line would run off the screen.
      if (cell->Hint.isEmpty()) return {};
      return Qt::convertFromPlainText(cell->Hint, Qt::WhiteSpaceNormal);
    case HintRole:
      return cell->Hint.isEmpty() ? QVariant() : QVariant(cell->Hint);
    case ImageRole:
      return cell->ImageIdx < 0 ? QVariant() : QVariant(cell->ImageIdx);
    case ImageHAlignRole:
      return static_cast<int>(cell->HAlign);
    case ImageVAlignRole:
      return static_cast<int>(cell->VAlign);
    default:
      return {};
  }
}

QVariant TGridModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 && ASection < fColumnCount)
    return fHeaders.at(ASection);
  return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& AIndex) const {
  return AIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TGridModel::SetHeaderText(int ACol, const QString& AText) {
  if (ACol < 0 || ACol >= fColumnCount || fHeaders.at(ACol) == AText) return;
  fHeaders[ACol] = AText;
  emit headerDataChanged(Qt::Horizontal, ACol, ACol);
}

void TGridModel::SetColumnCount(int AColumnCount) {
  const int columns = std::max(AColumnCount, 1);
  if (columns == fColumnCount) return;
  if (columns > fColumnCount) {
    // Growing from 4 to 6 columns announces columns 4 to 5 as inserted, and shrinking back
    // announces the same two as removed.
    beginInsertColumns(QModelIndex(), fColumnCount, columns - 1);
    ResizeColumns(columns);
    endInsertColumns();
  } else {
    beginRemoveColumns(QModelIndex(), columns, fColumnCount - 1);
    ResizeColumns(columns);
    endRemoveColumns();
  }
}

void TGridModel::ResizeColumns(int AColumnCount) {
  // A new row width moves the cells of every row but the first: going from 4 to 5 columns, row 1
  // starts at 5 instead of 4. Hence a fresh vector.
  std::vector<TCell> cells(static_cast<std::size_t>(fRowCount) * AColumnCount);
  const int kept = std::min(fColumnCount, AColumnCount);
  for (int row = 0; row < fRowCount; ++row)
    for (int col = 0; col < kept; ++col)
      cells[static_cast<std::size_t>(row) * AColumnCount + col] =
          std::move(fCells[static_cast<std::size_t>(row) * fColumnCount + col]);
  fCells = std::move(cells);
  while (fHeaders.size() > AColumnCount) fHeaders.removeLast();
  while (fHeaders.size() < AColumnCount) fHeaders.append(QString());
  // Set only now, as the loop above needs the old width to find the old cells.
  fColumnCount = AColumnCount;
  // A batch's pending rectangle may reach into columns that are gone.
  fPendingRight = std::min(fPendingRight, fColumnCount - 1);
}

// Cut to the table first, so a caller may pass bounds beyond it; a rectangle wholly outside ends
// up inverted and is dropped.
void TGridModel::Refresh(int ATop, int ALeft, int ABottom, int ARight) {
  const int top = std::max(ATop, 0);
  const int left = std::max(ALeft, 0);
  const int bottom = std::min(ABottom, fRowCount - 1);
  const int right = std::min(ARight, fColumnCount - 1);
  if (top > bottom || left > right) return;
  Changed(top, left, bottom, right);
}

void TGridModel::SetRowCount(int ARowCount) {
  const int rows = std::max(ARowCount, 0);
  if (rows == fRowCount) return;
  // Rows lie one after the other, so a change at the bottom only lengthens or cuts the vector and
  // the rows kept do not move. A pending rectangle is left alone here; AnnouncePending cuts it to
  // the rows there are.
  const std::size_t cells = static_cast<std::size_t>(rows) * fColumnCount;
  if (rows > fRowCount) {
    beginInsertRows(QModelIndex(), fRowCount, rows - 1);
    fCells.resize(cells);
    fRowCount = rows;
    endInsertRows();
  } else {
    beginRemoveRows(QModelIndex(), rows, fRowCount - 1);
    fCells.resize(cells);
    fRowCount = rows;
    endRemoveRows();
  }
}

// Works in two passes: first each run is announced while the cells stay put and fShifts redirects
// the lookups, then the cells are closed up in one go.
void TGridModel::RemoveRows(std::vector<int> ARows) {
  std::erase_if(ARows, [this](int ARow) { return ARow < 0 || ARow >= fRowCount; });
  std::sort(ARows.begin(), ARows.end());
  ARows.erase(std::unique(ARows.begin(), ARows.end()), ARows.end());
  if (ARows.empty()) return;
  const int storedRows = fRowCount;
  int removed = 0;
  for (std::size_t i = 0; i < ARows.size();) {
    std::size_t end = i + 1;
    while (end < ARows.size() && ARows[end] == ARows[end - 1] + 1) ++end;
    // Counted in the table as already shrunk. Removing rows 2, 3 and 7 of 10 announces 2 to 3,
    // then row 5 (7 less the 2 gone), and leaves the shifts {2, 2} and {5, 3}.
    const int first = ARows[i] - removed;
    const int count = static_cast<int>(end - i);
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    removed += count;
    fRowCount -= count;
    // Must be in place before endRemoveRows, because views may read cells from within that call.
    fShifts.push_back({first, removed});
    endRemoveRows();
    i = end;
  }
  // From here until the resize below nothing is emitted, so no view reads the cells half moved.
  fShifts.clear();
  std::size_t kept = 0;
  std::size_t next = 0;  // in ARows
  for (int row = 0; row < storedRows; ++row) {
    if (next < ARows.size() && ARows[next] == row) {
      ++next;
      continue;
    }
    // kept never exceeds row, so no cell is overwritten before it has been moved.
    for (int col = 0; col < fColumnCount; ++col)
      fCells[kept * fColumnCount + col] = std::move(fCells[static_cast<std::size_t>(row) * fColumnCount + col]);
    ++kept;
  }
  fCells.resize(kept * fColumnCount);
  // A batch's pending rectangle was drawn on rows that have moved.
  if (fPendingTop >= 0) {
    // Widened to all rows instead of being worked out anew. If none are left the bottom is -1 and
    // AnnouncePending emits nothing.
    fPendingTop = 0;
    fPendingBottom = fRowCount - 1;
  }
}

void TGridModel::SetText(int ARow, int ACol, const QString& AText) {
  TCell* cell = MutableCell(ARow, ACol);
  if (!cell || cell->Text == AText) return;
  cell->Text = AText;
  Changed(ARow, ACol, ARow, ACol);
}

void TGridModel::SetImage(int ARow, int ACol, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign) {
  TCell* cell = MutableCell(ARow, ACol);
  if (!cell) return;
  // Every negative index becomes -1, so that two ways of saying "no image" compare equal.
  const int idx = std::max(AIdx, -1);
  if (cell->ImageIdx == idx && cell->HAlign == AHAlign && cell->VAlign == AVAlign) return;
  cell->ImageIdx = idx;
  cell->HAlign = AHAlign;
  cell->VAlign = AVAlign;
  Changed(ARow, ACol, ARow, ACol);
}

void TGridModel::RemoveImage(int ARow, int ACol) {
  TCell* cell = MutableCell(ARow, ACol);
  if (!cell || cell->ImageIdx < 0) return;
  cell->ImageIdx = -1;
  Changed(ARow, ACol, ARow, ACol);
}

void TGridModel::SetHint(int ARow, int ACol, const QString& AText) {
  TCell* cell = MutableCell(ARow, ACol);
  if (!cell || cell->Hint == AText) return;
  cell->Hint = AText;
  Changed(ARow, ACol, ARow, ACol);
}

void TGridModel::ClearCells(int ARow, int ARowCount, int ACol, int AColCount) {
  const auto [firstRow, endRow] = ClampSpan(ARow, ARowCount, fRowCount);
  const auto [firstCol, endCol] = ClampSpan(ACol, AColCount, fColumnCount);
  // Starts inverted, and bottom stays -1 if no cell had content. Emptying (2, 5) and (4, 1)
  // announces rows 2 to 4 and columns 1 to 5 once.
  int top = endRow;
  int bottom = -1;
  int left = endCol;
  int right = -1;
  for (int row = firstRow; row < endRow; ++row)
    for (int col = firstCol; col < endCol; ++col) {
      TCell& cell = *MutableCell(row, col);
      if (IsEmpty(cell)) continue;
      cell = TCell();
      top = std::min(top, row);
      bottom = row;
      left = std::min(left, col);
      right = std::max(right, col);
    }
  if (bottom >= 0) Changed(top, left, bottom, right);
}

void TGridModel::BeginUpdate() { ++fUpdateDepth; }

void TGridModel::EndUpdate() {
  // An unmatched call is ignored; a depth of -1 would make Changed hold back announcements as if
  // in a batch.
  if (fUpdateDepth == 0) return;
  if (--fUpdateDepth == 0) AnnouncePending();
}

void TGridModel::Changed(int ATop, int ALeft, int ABottom, int ARight) {
  if (fUpdateDepth == 0) {
    emit dataChanged(index(ATop, ALeft), index(ABottom, ARight));
    return;
  }
  if (fPendingTop < 0) {
    fPendingTop = ATop;
    fPendingLeft = ALeft;
    fPendingBottom = ABottom;
    fPendingRight = ARight;
    return;
  }
  // One bounding rectangle is kept, so it may take in cells that did not change; they are merely
  // announced too.
  fPendingTop = std::min(fPendingTop, ATop);
  fPendingLeft = std::min(fPendingLeft, ALeft);
  fPendingBottom = std::max(fPendingBottom, ABottom);
  fPendingRight = std::max(fPendingRight, ARight);
}

void TGridModel::AnnouncePending() {
  if (fPendingTop < 0) return;
  // Rows removed later in the batch are gone, and their removal was announced already.
  const int bottom = std::min(fPendingBottom, fRowCount - 1);
  const int top = fPendingTop;
  // Reset before the signal, so that a change made in response to it starts a new rectangle.
  fPendingTop = -1;
  if (top > bottom || fPendingLeft > fPendingRight) return;
  emit dataChanged(index(top, fPendingLeft), index(bottom, fPendingRight));
}
