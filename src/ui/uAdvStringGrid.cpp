/*
 * Draws the device table and turns clicks, keys, header clicks and marker drags into selection,
 * sorting and callbacks. Cell reads and writes go straight to fModel by table row, while
 * selection, scrolling and painting work on view rows of fProxy; ViewIndex and TableRowOf
 * translate between the two, so a view row must not be used as a table row once the grid is sorted
 * or filtered. A reset of fProxy passes through SaveRows and RestoreRows, which carry the current
 * row and the selection across. Mouse, paint, focus and hide handlers share fDragFrom and fDragTo,
 * and a finished drag only reports the move: reordering the data is left to OnRowMoved.
 */
#include "uAdvStringGrid.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <algorithm>

#include "uGridModel.h"
#include "uImageList.h"

namespace {

// The column count the grid starts with, and the floor that SetColCount keeps.
constexpr int ColumnCount = 5;
constexpr int ImageRole = TGridModel::ImageRole;
constexpr int ImageHAlignRole = TGridModel::ImageHAlignRole;
constexpr int ImageVAlignRole = TGridModel::ImageVAlignRole;
constexpr int CellPadding = 2;

// Draws a cell the way the grid shows it: the fixed marker column in the button colour,
// the image at its alignment, the text after a left-aligned image.
class TGridCellDelegate : public QStyledItemDelegate {
 public:
  explicit TGridCellDelegate(TAdvStringGrid& AGrid) : QStyledItemDelegate(&AGrid), fGrid(AGrid) {}

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    // The marker column never takes the highlight, so it looks fixed even in a selected row.
    const bool fixed = AIndex.column() == ColMarker;
    const bool selected = !fixed && (AOption.state & QStyle::State_Selected);
    const QPalette::ColorGroup group = (AOption.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const QRect rect = AOption.rect;

    // The painter is shared with the cells drawn next; save and restore keep this cell's font and
    // pen from leaking into them.
    APainter->save();
    if (fixed)
      APainter->fillRect(rect, AOption.palette.color(group, QPalette::Button));
    else if (selected)
      APainter->fillRect(rect, AOption.palette.color(group, QPalette::Highlight));

    // Text starts at the left padding unless a left-aligned image pushes it right; a centred or
    // right-aligned image reserves no room for itself.
    int textLeft = rect.left() + CellPadding;
    const QVariant image = AIndex.data(ImageRole);
    if (image.isValid() && fGrid.ImageList()) {
      const int hAlign = AIndex.data(ImageHAlignRole).toInt();
      const int vAlign = AIndex.data(ImageVAlignRole).toInt();
      const int size = TImageList::ImageSize;
      int x = rect.left() + CellPadding;
      if (hAlign == haCenter) x = rect.left() + (rect.width() - size) / 2;
      // QRect::right() is the last pixel inside the cell, hence the + 1. In a cell with left 0 and
      // width 100, right() is 99, so the image ends at pixel 97 and pixels 98 and 99 stay free as
      // padding.
      if (hAlign == haRight) x = rect.right() - CellPadding - size + 1;
      int y = rect.top() + (rect.height() - size) / 2;
      if (vAlign == vaTop) y = rect.top() + CellPadding;
      if (vAlign == vaBottom) y = rect.bottom() - CellPadding - size + 1;
      fGrid.ImageList()->Draw(*APainter, QPoint(x, y), image.toInt());
      if (hAlign == haLeft) textLeft = x + size + CellPadding;
    }

    const QString text = AIndex.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
      APainter->setFont(AOption.font);
      APainter->setPen(AOption.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
      // The + 1 again makes up for the inclusive right edge: without an image, a cell of width 100
      // at left 0 gives text 96 pixels from pixel 2 to pixel 97.
      const QRect textRect(textLeft, rect.top(), rect.right() - textLeft - CellPadding + 1, rect.height());
      const QString shown = AOption.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width());
      APainter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    // Shows which cell Enter edits.
    if ((AOption.state & QStyle::State_HasFocus) && fGrid.hasFocus()) {
      QStyleOptionFocusRect focus;
      // initFrom also fills in the widget's own rectangle, so the cell's rectangle has to be set
      // after it.
      focus.initFrom(fGrid.viewport());
      focus.rect = rect.adjusted(1, 1, -1, -1);
      focus.backgroundColor = AOption.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
      fGrid.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, APainter, &fGrid);
    }
    APainter->restore();
  }

 private:
  // The grid is also the delegate's parent, so the reference holds for as long as the delegate
  // paints for it.
  const TAdvStringGrid& fGrid;
};

}  // namespace

// The proxy is built on *fModel, so fModel must stay declared before fProxy: members are
// initialised in the order of their declaration.
TAdvStringGrid::TAdvStringGrid(QWidget* AParent)
    : QTableView(AParent), fModel(new TGridModel(ColumnCount, this)), fProxy(new TGridProxy(*fModel, this)) {
  fModel->SetRowCount(1);
  // setModel creates the selection model, so the connections to selectionModel() further down have
  // to come after it.
  setModel(fProxy);
  setItemDelegate(new TGridCellDelegate(*this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Shift- and Ctrl-click and Shift+arrows select many rows, for a command that takes them all.
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setTabKeyNavigation(false);  // Tab leaves the grid for the toolbar
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setMinimumSectionSize(1);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(DefaultRowHeight);

  QHeaderView* header = horizontalHeader();
  // A click sorts the rows shown; the arrow shows only while they are sorted.
  header->setSectionsClickable(true);
  // Only the arrow is switched on, not setSortingEnabled: the view would then sort by itself on a
  // click, and the third step back to list order in HeaderClicked would be lost.
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  connect(header, &QHeaderView::sectionClicked, this, [this](int ACol) { HeaderClicked(ACol); });
  header->setSectionsMovable(false);
  header->setHighlightSections(false);
  header->setMinimumSectionSize(1);
  header->setFixedHeight(DefaultRowHeight);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // A Ctrl+click, Ctrl+Space or a click below the last row must not leave nothing selected:
  // the current row is then the selection.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { KeepCurrentRowSelected(); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { KeepCurrentRowSelected(); });
  // Slots run in the order they were connected. The view connected its own reset in setModel, so
  // RestoreRows runs after the view has dropped its selection and what it restores is not wiped
  // again.
  connect(fProxy, &QAbstractItemModel::modelAboutToBeReset, this, [this] { SaveRows(); });
  connect(fProxy, &QAbstractItemModel::modelReset, this, [this] { RestoreRows(); });
  // Comes last, so that the first current row is already set under the selection rules connected
  // above.
  SetCurrentCell(0, ColName);
}

// Runs on each change of selection or current cell. Its own select() emits selectionChanged and
// enters it again, but by then there is a selection and the second call returns at once. A
// selection of several rows is left alone.
void TAdvStringGrid::KeepCurrentRowSelected() {
  if (fRemovingRows) return;
  const QModelIndex current = currentIndex();
  if (!current.isValid() || selectionModel()->hasSelection()) return;
  selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TAdvStringGrid::TableRowOf(const QModelIndex& AViewIndex) const {
  return AViewIndex.isValid() ? fProxy->TableRow(AViewIndex.row()) : -1;
}

int TAdvStringGrid::CurrentTableRow() const { return TableRowOf(currentIndex()); }

// A row the proxy does not show gives an invalid index, which callers take as "nothing to select"
// rather than as an error.
QModelIndex TAdvStringGrid::ViewIndex(int ATableRow, int ACol) const {
  const int row = fProxy->ViewRow(ATableRow);
  return row < 0 ? QModelIndex() : fProxy->index(row, ACol);
}

// Ranges come in view order and may cover the same row twice, so the result is sorted and made
// unique. If the view shows table rows 4, 0, 2 and its first two rows are selected, the loop
// collects 5 and 1 and returns 1, 5.
std::vector<int> TAdvStringGrid::SelectedRows() const {
  std::vector<int> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row)
      if (const int table = fProxy->TableRow(row); table >= 0) rows.push_back(table + 1);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Rows hidden by the filter are dropped; if none of the rows is shown, the old selection and
// current row stay as they are.
void TAdvStringGrid::SelectRows(const std::vector<int>& ARows) {
  std::vector<int> viewRows;
  for (int row : ARows)
    if (const int view = fProxy->ViewRow(row - 1); view >= 0) viewRows.push_back(view);
  std::sort(viewRows.begin(), viewRows.end());
  QItemSelection selection;
  // Neighbouring view rows are merged into one range, so a long block costs one range and not one
  // per row: view rows 2, 3, 4, 7 become the ranges 2 to 4 and 7.
  for (std::size_t i = 0; i < viewRows.size();) {
    std::size_t end = i + 1;
    while (end < viewRows.size() && viewRows[end] == viewRows[end - 1] + 1) ++end;
    selection.select(fProxy->index(viewRows[i], 0), fProxy->index(viewRows[end - 1], ColCount() - 1));
    i = end;
  }
  if (selection.isEmpty()) return;
  // CurrentColumn() is -1 without a current cell; the max then falls back to the Name column.
  const QModelIndex first = ViewIndex(fProxy->TableRow(viewRows.front()), std::max(CurrentColumn(), ColName));
  // The current cell goes first and the selection second: with nothing selected, this change makes
  // KeepCurrentRowSelected select the row, and the ClearAndSelect below then replaces that with
  // the wanted rows.
  selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Grid rows outside the table are ignored, and a call with none left changes nothing.
void TAdvStringGrid::RemoveRows(const std::vector<int>& ARows) {
  std::vector<int> tableRows;
  tableRows.reserve(ARows.size());
  for (int row : ARows)
    if (row >= 1 && row <= TableRowCount()) tableRows.push_back(row - 1);
  if (tableRows.empty()) return;
  // Taken before the removal, because the list is moved into the proxy below and the current
  // column may change with the rows.
  const int first = *std::min_element(tableRows.begin(), tableRows.end());
  const int col = std::max(CurrentColumn(), ColName);
  {
    // The rows go with their selection; each removal moving the current row is not a choice
    // of the user's.
    fRemovingRows = true;
    // While fRemovingRows is set, KeepCurrentRowSelected, SaveRows and RestoreRows do nothing, so
    // no row is selected in between only to be removed next.
    selectionModel()->clearSelection();
    fProxy->RemoveTableRows(std::move(tableRows));
    fRemovingRows = false;
  }
  // Removing grid rows 2 and 4 of 5 gives first = 1, where the old grid row 3 now stands. Removing
  // rows 4 and 5 gives first = 3 with three rows left, so the last one, table row 2, is taken.
  const int row = std::min(first, TableRowCount() - 1);
  QModelIndex next = ViewIndex(row, col);
  // The row in that place may be hidden by the filter; the first row shown is taken instead.
  if (!next.isValid() && fProxy->rowCount() > 0) next = fProxy->index(0, col);
  if (next.isValid())
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool TAdvStringGrid::Arranged() const { return fProxy->Arranged(); }

int TAdvStringGrid::SortColumn() const { return fProxy->SortColumn(); }

void TAdvStringGrid::SortByColumn(int ACol, Qt::SortOrder AOrder) {
  fProxy->sort(ACol, AOrder);
  // The arrow follows the column the proxy reports, not ACol, so it cannot show a sort that the
  // proxy did not take on.
  horizontalHeader()->setSortIndicator(fProxy->SortColumn(), AOrder);
  // The current row keeps its identity but may now lie far from where it was on screen.
  if (currentIndex().isValid()) scrollTo(currentIndex());
}

void TAdvStringGrid::HeaderClicked(int ACol) {
  // The header flips its arrow itself on a click; the marker column sorts nothing.
  if (ACol == ColMarker) return horizontalHeader()->setSortIndicator(fProxy->SortColumn(), fProxy->SortOrder());
  // Three clicks on one column give ascending, descending and then -1, list order; a click on
  // another column starts again at ascending.
  if (fProxy->SortColumn() != ACol)
    SortByColumn(ACol, Qt::AscendingOrder);
  else if (fProxy->SortOrder() == Qt::AscendingOrder)
    SortByColumn(ACol, Qt::DescendingOrder);
  else
    SortByColumn(-1, Qt::AscendingOrder);
}

void TAdvStringGrid::SetSortKey(std::function<TGridSortKey(int ARow, int ACol)> AKeyOf) {
  // An empty function must be passed on as null: wrapped in the lambda it would look set, and
  // calling it would throw. SetRowFilter does the same for its filter.
  if (!AKeyOf) return fProxy->SetKeyOf(nullptr);
  fProxy->SetKeyOf([keyOf = std::move(AKeyOf)](int ATableRow, int ACol) { return keyOf(ATableRow + 1, ACol); });
}

void TAdvStringGrid::SetRowFilter(std::function<bool(int ARow)> AKeep) {
  if (!AKeep) return fProxy->SetFilter(nullptr);
  fProxy->SetFilter([keep = std::move(AKeep)](int ATableRow) { return keep(ATableRow + 1); });
}

// fSavedCurrent is a table row counted from 0, with -1 for none, while fSavedSelection holds grid
// rows counted from 1, as SelectRows expects them.
void TAdvStringGrid::SaveRows() {
  if (fRemovingRows) return;
  fSavedCurrent = CurrentTableRow();
  fSavedSelection = SelectedRows();
}

void TAdvStringGrid::RestoreRows() {
  if (fRemovingRows) return;
  const int col = std::max(CurrentColumn(), ColName);
  const std::vector<int> selection = std::exchange(fSavedSelection, {});
  // SelectRows makes its first row current, so the saved current row is put back only afterwards.
  // If that row is now hidden, the first selected row stays current; if no selected row is shown
  // either, the first row shown is used.
  SelectRows(selection);
  QModelIndex current = ViewIndex(std::exchange(fSavedCurrent, -1), col);
  if (!current.isValid() && fProxy->rowCount() > 0 && !selectionModel()->hasSelection()) current = fProxy->index(0, col);
  if (current.isValid()) {
    selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    // With NoUpdate the selection is untouched; this call covers the case where no selected row
    // survived the filter.
    KeepCurrentRowSelected();
    scrollTo(current);
  }
}

// Lines follow list order even when the grid is sorted, and the last line has no line break.
QString TAdvStringGrid::SelectedRowsText() const {
  QStringList lines;
  for (int row : SelectedRows())
    lines.append(Cells(ColName, row) + QLatin1Char('\t') + Cells(ColIP, row) + QLatin1Char('\t') + Cells(ColMAC, row));
  return lines.join(QLatin1Char('\n'));
}

// The pointer is kept and never deleted here, and the delegate reads it at each paint, so the list
// must outlive its use by the grid.
void TAdvStringGrid::SetImageList(const TImageList* AImageList) {
  fImageList = AImageList;
  viewport()->update();
}

int TAdvStringGrid::ColCount() const { return fModel->columnCount(); }

int TAdvStringGrid::TableRowCount() const { return fModel->rowCount(); }

void TAdvStringGrid::SetColumnHeader(int ACol, const QString& AText) { fModel->SetHeaderText(ACol, AText); }

void TAdvStringGrid::SetColCount(int AColCount) {
  const int current = CurrentColumn();
  fModel->SetColumnCount(std::max(AColCount, ColumnCount));
  // The column that held the current cell may be gone; the cell then returns to the Name column of
  // the same row.
  if (current >= ColCount()) SetCurrentCell(std::max(CurrentTableRow(), 0), ColName);
  FitNameColumn();
}

void TAdvStringGrid::SetNameMinimumWidth(int AWidth) {
  fNameMinimumWidth = std::max(AWidth, 0);
  QHeaderView* header = horizontalHeader();
  if (fNameMinimumWidth == 0) {
    header->setSectionResizeMode(ColName, QHeaderView::Stretch);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return;
  }
  // A stretched section ignores widths set from code, so the mode must be Fixed before
  // FitNameColumn can size the column.
  header->setSectionResizeMode(ColName, QHeaderView::Fixed);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FitNameColumn();
}

// The Name column fills what the others leave, down to its minimum; below that the grid scrolls.
void TAdvStringGrid::FitNameColumn() {
  if (fNameMinimumWidth == 0) return;
  int others = 0;
  for (int col = 0; col < ColCount(); ++col)
    if (col != ColName) others += columnWidth(col);
  // With a minimum of 120 and a viewport of 500, other columns of 300 leave 200 for the Name
  // column; others of 450 would leave 50, so it stays at 120 and the grid scrolls sideways.
  const int width = std::max(fNameMinimumWidth, viewport()->width() - others);
  if (columnWidth(ColName) != width) setColumnWidth(ColName, width);
}

void TAdvStringGrid::resizeEvent(QResizeEvent* AEvent) {
  QTableView::resizeEvent(AEvent);
  FitNameColumn();
}

void TAdvStringGrid::SetDataProvider(std::function<QVariant(int ATableRow, int ACol, int ARole)> AProvider) {
  fModel->SetDataProvider(std::move(AProvider));
}

void TAdvStringGrid::RefreshCells(int ALeft, int ATop, int ARight, int ABottom) {
  // The model takes top, left, bottom, right, another order than this method's parameters; only
  // the rows shift by one.
  fModel->Refresh(ATop - 1, ALeft, ABottom - 1, ARight);
}

// The span may hold rows that are not on screen: if the view shows table rows 7, 2 and 5, the
// result is 3 to 8.
std::pair<int, int> TAdvStringGrid::VisibleRows() const {
  const int rows = fProxy->rowCount();
  if (rows == 0) return {1, 0};
  const int first = rowAt(0);
  if (first < 0) return {1, 0};
  int last = rowAt(viewport()->height() - 1);
  // rowAt gives -1 below the last row, which happens when the rows do not fill the viewport.
  if (last < 0) last = rows - 1;
  // Sorted, the rows on screen lie anywhere in the table: the span that holds them all.
  int top = fProxy->TableRow(first);
  int bottom = top;
  for (int row = first + 1; row <= last; ++row) {
    top = std::min(top, fProxy->TableRow(row));
    bottom = std::max(bottom, fProxy->TableRow(row));
  }
  return {top + 1, bottom + 1};
}

// The row alone is selected, as a click on it selects it.
void TAdvStringGrid::SetCurrentCell(int ATableRow, int ACol) {
  const QModelIndex index = ViewIndex(ATableRow, ACol);
  if (index.isValid())
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TAdvStringGrid::SetRowCount(int ARowCount) {
  // ARowCount includes the header, so 11 means ten table rows, and anything below 2 still leaves
  // one.
  const int rows = std::max(ARowCount, 2) - 1;
  // Read before the change, since shrinking the model can move the current cell. With grid row 15
  // current and ten rows left, row 10 becomes current.
  const int current = GetRowEx();
  fModel->SetRowCount(rows);
  // There is always a current row; one that no longer exists becomes the last one.
  if (CurrentTableRow() < 0 || current > rows) SetRowEx(std::min(current, rows));
}

void TAdvStringGrid::ClearRows(int ARowIndex, int ARCount) {
  const int first = std::max(ARowIndex, 1);
  // The sum is made in long long, so a huge count cannot overflow. Starting at row 0 with a count
  // of 3 gives end 3 and first 1, so two rows are cleared and the header's share is dropped rather
  // than shifted down.
  const long long end = static_cast<long long>(ARowIndex) + ARCount;
  const int count = static_cast<int>(std::clamp<long long>(end - first, 0, TableRowCount()));
  fModel->ClearCells(first - 1, count, 0, ColCount());
}

void TAdvStringGrid::ClearNormalCols(int AColIndex, int ACCount) {
  const int first = std::max(AColIndex, 0);
  const long long end = static_cast<long long>(AColIndex) + ACCount;
  const int count = static_cast<int>(std::clamp<long long>(end - first, 0, ColCount()));
  fModel->ClearCells(0, TableRowCount(), first, count);
}

// Reads the model and not the proxy, so rows hidden by the filter can be read too and the sort
// plays no part.
QString TAdvStringGrid::Cells(int ACol, int ARow) const {
  return fModel->data(fModel->index(ARow - 1, ACol), Qt::DisplayRole).toString();
}

void TAdvStringGrid::SetCells(int ACol, int ARow, const QString& AText) { fModel->SetText(ARow - 1, ACol, AText); }

void TAdvStringGrid::AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign) {
  fModel->SetImage(ARow - 1, ACol, AIdx, AHAlign, AVAlign);
}

void TAdvStringGrid::RemoveImageIdx(int ACol, int ARow) { fModel->RemoveImage(ARow - 1, ACol); }

int TAdvStringGrid::CellImageIdx(int ACol, int ARow) const {
  const TGridModel::TCell* cell = fModel->Cell(ARow - 1, ACol);
  return cell ? cell->ImageIdx : -1;
}

void TAdvStringGrid::SetCellHint(int ACol, int ARow, const QString& AText) { fModel->SetHint(ARow - 1, ACol, AText); }

QString TAdvStringGrid::CellHint(int ACol, int ARow) const {
  const TGridModel::TCell* cell = fModel->Cell(ARow - 1, ACol);
  return cell ? cell->Hint : QString();
}

void TAdvStringGrid::BeginUpdate() { fModel->BeginUpdate(); }

void TAdvStringGrid::EndUpdate() { fModel->EndUpdate(); }

int TAdvStringGrid::GetRowEx() const {
  // Without a filter, a missing current cell counts as row 1; only under a filter does it give 0.
  if (fProxy->Filtered() && !currentIndex().isValid()) return 0;
  return std::max(CurrentTableRow(), 0) + 1;
}

void TAdvStringGrid::SetRowEx(int ARow) {
  const int row = std::clamp(ARow, 1, TableRowCount());
  const int col = std::max(CurrentColumn(), ColName);
  SetCurrentCell(row - 1, col);
}

// Nothing is moved here: OnRowMove must allow it, and without that handler the answer is no. True
// means the move was allowed and reported, which is why the handler has to reorder the data.
bool TAdvStringGrid::MoveRow(int AFromRow, int AToRow) {
  const int rows = TableRowCount();
  if (AFromRow < 1 || AFromRow > rows || AToRow < 1 || AToRow > rows || AFromRow == AToRow) return false;
  bool allow = false;
  if (OnRowMove) OnRowMove(AFromRow, allow);
  if (!allow) return false;
  if (OnRowMoved) OnRowMoved(AFromRow, AToRow);
  return true;
}

int TAdvStringGrid::DropRowAt(int AY) const {
  const int row = rowAt(AY);
  if (row >= 0) return row + 1;
  return AY < 0 ? 1 : TableRowCount();
}

void TAdvStringGrid::mousePressEvent(QMouseEvent* AEvent) {
  // A drag still under way at a new press lost its release to a menu or a dialog.
  if (fDragFrom != 0) EndDrag();
  const QModelIndex index = indexAt(AEvent->position().toPoint());
  // Only a plain left press on the marker can start a drag; with Shift or Ctrl held the press goes
  // to the view and extends or toggles the selection.
  if (AEvent->button() == Qt::LeftButton && index.isValid() && index.column() == ColMarker &&
      AEvent->modifiers() == Qt::NoModifier) {
    const int row = TableRowOf(index) + 1;
    bool allow = false;
    if (OnRowMove) OnRowMove(row, allow);
    if (allow) {
      SetRowEx(row);
      // A nonzero fDragFrom is what marks a drag as under way. Starting with both ends equal means
      // a press and release on the same row draws no line and reports no move.
      fDragFrom = fDragTo = row;
      viewport()->setCursor(Qt::SizeVerCursor);
      // Moves with the button up reach the grid only when tracked: they tell it the
      // release went elsewhere.
      fTrackedBeforeDrag = viewport()->hasMouseTracking();
      viewport()->setMouseTracking(true);
      // The view must not see this press, or it would start selecting rows as the mouse moves.
      return;
    }
  }
  QTableView::mousePressEvent(AEvent);
}

void TAdvStringGrid::mouseMoveEvent(QMouseEvent* AEvent) {
  // The button came up somewhere else: the drag is over without a drop.
  if (fDragFrom != 0 && !(AEvent->buttons() & Qt::LeftButton)) EndDrag();
  if (fDragFrom == 0) {
    QTableView::mouseMoveEvent(AEvent);
    return;
  }
  const int to = DropRowAt(AEvent->position().toPoint().y());
  // Repaints only when the target row changes, not for each pixel the mouse moves.
  if (to != fDragTo) {
    fDragTo = to;
    viewport()->update();
  }
}

void TAdvStringGrid::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (fDragFrom == 0 || AEvent->button() != Qt::LeftButton) {
    QTableView::mouseReleaseEvent(AEvent);
    return;
  }
  // Both rows are copied because EndDrag sets them to 0. The drag ends before the handler runs, so
  // a dialog opened there finds no drag still pending.
  const int from = fDragFrom;
  const int to = fDragTo;
  EndDrag();
  if (from != to && OnRowMoved) OnRowMoved(from, to);
}

void TAdvStringGrid::EndDrag() {
  // Called from several handlers, often with no drag under way; fTrackedBeforeDrag is then out of
  // date and must not be written back to the viewport.
  if (fDragFrom == 0) return;
  fDragFrom = fDragTo = 0;
  viewport()->setMouseTracking(fTrackedBeforeDrag);
  viewport()->unsetCursor();
  viewport()->update();
}

void TAdvStringGrid::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  const QModelIndex index = indexAt(AEvent->position().toPoint());
  if (AEvent->button() != Qt::LeftButton || !index.isValid()) {
    QTableView::mouseDoubleClickEvent(AEvent);
    return;
  }
  // The base class is not called for a cell, so the view's own doubleClicked signal is not
  // emitted; OnDblClickCell takes its place, for the marker column too.
  if (OnDblClickCell) OnDblClickCell(TableRowOf(index) + 1, index.column());
}

void TAdvStringGrid::keyPressEvent(QKeyEvent* AEvent) {
  const int row = GetRowEx();
  // Many rows copy as lines of name, address and MAC; one still copies the current cell.
  if (AEvent->matches(QKeySequence::Copy) && selectionModel()->selectedRows().size() > 1) {
    QGuiApplication::clipboard()->setText(SelectedRowsText());
    return;
  }
  switch (AEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The key is used up even without a handler. When a filter hides all rows, the handler gets
      // row 0 and column -1.
      if (OnEnterKey) OnEnterKey(row, CurrentColumn());
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // Ctrl+Up and Ctrl+Down move the current row, as a drag of its marker cell would.
      if (AEvent->modifiers() & Qt::ControlModifier) {
        // At the ends this asks for row 0 or one past the last, which MoveRow refuses; the key is
        // used up either way.
        MoveRow(row, AEvent->key() == Qt::Key_Up ? row - 1 : row + 1);
        return;
      }
      break;
    default:
      break;
  }
  QTableView::keyPressEvent(AEvent);
}

void TAdvStringGrid::contextMenuEvent(QContextMenuEvent* AEvent) {
  if (!fPopupMenu) return;
  QPoint at = AEvent->globalPos();
  if (AEvent->reason() == QContextMenuEvent::Mouse) {
    // A click on a row of the selection keeps the selection, for a command on them all.
    const QModelIndex index = indexAt(AEvent->pos());
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), QModelIndex()))
      SetRowEx(TableRowOf(index) + 1);
    else if (index.isValid())
      selectionModel()->setCurrentIndex(fProxy->index(index.row(), std::max(CurrentColumn(), ColName)),
                                        QItemSelectionModel::NoUpdate);
  } else {
    // The menu key has no mouse position, so the menu opens under the current row's Name cell.
    // visualRect is in viewport coordinates, hence the mapping through the viewport and not the
    // grid.
    const QRect current = visualRect(currentIndex().sibling(currentIndex().row(), ColName));
    at = viewport()->mapToGlobal(current.bottomLeft());
  }
  // popup returns at once, so the chosen command runs after this handler has ended.
  fPopupMenu->popup(at);
}

void TAdvStringGrid::paintEvent(QPaintEvent* AEvent) {
  // The cells are painted first, so that the drop line lies on top of them.
  QTableView::paintEvent(AEvent);
  if (fDragFrom == 0 || fDragTo == fDragFrom) return;
  // The line where the dragged row will land.
  const int tableRow = fDragTo - 1;
  const int y = fDragTo < fDragFrom ? rowViewportPosition(tableRow)
                                    : rowViewportPosition(tableRow) + rowHeight(tableRow) - 1;
  QPainter painter(viewport());
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.drawLine(0, y, viewport()->width(), y);
}

// A menu, a dialog or another window that takes the focus also takes the mouse, and with
// it the release that would have dropped the row: the drag is forgotten.
void TAdvStringGrid::focusOutEvent(QFocusEvent* AEvent) {
  EndDrag();
  QTableView::focusOutEvent(AEvent);
}

void TAdvStringGrid::hideEvent(QHideEvent* AEvent) {
  // Otherwise the grid could be shown again with the drag cursor and mouse tracking still on.
  EndDrag();
  QTableView::hideEvent(AEvent);
}
