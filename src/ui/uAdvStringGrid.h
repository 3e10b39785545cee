// The device grid: a string grid with one fixed header row and a fixed marker column,
// cell images from an image list, whole-row selection and rows moved by dragging their
// marker cell. Rows are counted as the window counts them: row 0 is the header, so grid
// row r is the table's row r - 1. The cells live in a TGridModel, plain rows rather than
// an item per cell, so a grid of 16,000 devices stays cheap to fill and to update. The view
// shows them through a TGridProxy: a header click sorts what is shown, a filter hides rows,
// and grid rows stay the list's all the same. Many rows can be selected; the current row is
// the one a command for one device acts on.
#pragma once

#include <QTableView>

#include <functional>
#include <utility>
#include <vector>

#include "uGridProxy.h"
#include "uScanWindow.h"

using TGridSortKey = TGridProxy::TSortKey;

class QMenu;
class TGridModel;
class TGridProxy;
class TImageList;

class TAdvStringGrid : public QTableView {
  Q_OBJECT
 public:
  static constexpr int DefaultRowHeight = 22;

  explicit TAdvStringGrid(QWidget* AParent = nullptr);

  void SetImageList(const TImageList* AImageList);
  const TImageList* ImageList() const { return fImageList; }
  // The menu a right click (or the menu key) opens after selecting the row under the mouse.
  void SetPopupMenu(QMenu* AMenu) { fPopupMenu = AMenu; }

  int ColCount() const;
  // Columns are added or removed at the right; the others keep their cells.
  void SetColCount(int AColCount);
  void SetColumnHeader(int ACol, const QString& AText);
  // 0: the Name column takes whatever width the others leave, and the grid never scrolls
  // sideways. Above 0: the Name column is never narrower than that, and a grid too narrow
  // for all its columns scrolls sideways.
  void SetNameMinimumWidth(int AWidth);
  // Cells whose contents are worked out when shown (see TGridModel::TDataProvider); rows and
  // columns given to the provider are the table's, counted from 0.
  void SetDataProvider(std::function<QVariant(int ATableRow, int ACol, int ARole)> AProvider);
  // The provided contents of these cells (grid rows) changed.
  void RefreshCells(int ALeft, int ATop, int ARight, int ABottom);
  // The grid rows shown at the moment, or an empty range (first > last).
  std::pair<int, int> VisibleRows() const;

  // Number of rows, header included; never below 2 (header and one row).
  int RowCount() const { return TableRowCount() + 1; }
  void SetRowCount(int ARowCount);
  // Clears text and images of ARCount rows from ARowIndex on.
  void ClearRows(int ARowIndex, int ARCount);
  // Clears text and images of ACCount columns from AColIndex on, in every non-header row.
  void ClearNormalCols(int AColIndex, int ACCount);
  QString Cells(int ACol, int ARow) const;
  void SetCells(int ACol, int ARow, const QString& AText);
  void AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign);
  void RemoveImageIdx(int ACol, int ARow);
  // The image index shown in a cell, or -1.
  int CellImageIdx(int ACol, int ARow) const;
  // The plain text a cell shows as its tooltip, wrapped to a readable width; empty removes it.
  void SetCellHint(int ACol, int ARow, const QString& AText);
  QString CellHint(int ACol, int ARow) const;
  // The current row, 1 or more; 0 only while a filter hides every row.
  int GetRowEx() const;
  // Makes ARow current; a value below 1 selects row 1.
  void SetRowEx(int ARow);

  // Cell changes between these (nestable) reach the view as one change at the outermost
  // EndUpdate: a round of results repaints the grid once, not once per row.
  void BeginUpdate();
  void EndUpdate();

  // The grid rows selected, ascending.
  std::vector<int> SelectedRows() const;
  // Selects these grid rows (those shown) and nothing else; the first becomes current.
  void SelectRows(const std::vector<int>& ARows);
  // Removes these grid rows; the row that takes the first one's place becomes current.
  void RemoveRows(const std::vector<int>& ARows);
  // Sorted or filtered: the rows shown are not in list order, or not all of them.
  bool Arranged() const;
  // The header's sort: ACol below 0 for list order. A header click steps ascending,
  // descending, list order.
  void SortByColumn(int ACol, Qt::SortOrder AOrder);
  int SortColumn() const;
  // How rows compare for a sort (see TGridProxy); grid rows counted from 1.
  void SetSortKey(std::function<TGridSortKey(int ARow, int ACol)> AKeyOf);
  // Shows only the grid rows AKeep keeps; null shows all.
  void SetRowFilter(std::function<bool(int ARow)> AKeep);
  // The selected rows as lines of name, address and MAC separated by tabs.
  QString SelectedRowsText() const;

  // Moves row AFromRow to AToRow the way a finished drag does: asks OnRowMove first and
  // reports OnRowMoved when allowed. Returns whether the row was moved.
  bool MoveRow(int AFromRow, int AToRow);

  // Before a row drag begins; the handler sets Allow.
  std::function<void(int ARow, bool& Allow)> OnRowMove;
  // After a row was dropped at another row (both grid rows).
  std::function<void(int FromIndex, int ToIndex)> OnRowMoved;
  std::function<void(int ARow, int ACol)> OnDblClickCell;
  // Enter or Return pressed on the current cell.
  std::function<void(int ARow, int ACol)> OnEnterKey;

  // Keeps a batch open for its own lifetime, so no path out of a round leaves it open.
  class TUpdateScope {
   public:
    explicit TUpdateScope(TAdvStringGrid& AGrid) : fGrid(AGrid) { fGrid.BeginUpdate(); }
    ~TUpdateScope() { fGrid.EndUpdate(); }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

   private:
    TAdvStringGrid& fGrid;
  };

 protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void contextMenuEvent(QContextMenuEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  int TableRowCount() const;
  // The table row of the current cell, -1 without one.
  int CurrentTableRow() const;
  int CurrentColumn() const { return currentIndex().column(); }
  void SetCurrentCell(int ATableRow, int ACol);
  int DropRowAt(int AY) const;
  void EndDrag();
  // Selects the current row alone whenever the selection says anything else.
  void KeepCurrentRowSelected();
  void FitNameColumn();
  // A header click: ascending, descending, list order.
  void HeaderClicked(int ACol);
  // The table row at a view index, -1 for none.
  int TableRowOf(const QModelIndex& AViewIndex) const;
  QModelIndex ViewIndex(int ATableRow, int ACol) const;
  // Around a filter's reset of the view: the current row and the selection are kept for the
  // rows still shown.
  void SaveRows();
  void RestoreRows();

  TGridModel* fModel;  // owned as a child
  TGridProxy* fProxy;  // owned as a child; the view's model
  bool fRemovingRows = false;
  int fSavedCurrent = -1;  // table rows, while the view is reset
  std::vector<int> fSavedSelection;
  const TImageList* fImageList = nullptr;
  QMenu* fPopupMenu = nullptr;
  int fDragFrom = 0;  // grid row being dragged, 0 when no drag is under way
  int fDragTo = 0;
  bool fTrackedBeforeDrag = false;  // the viewport's mouse tracking outside a drag
  int fNameMinimumWidth = 0;
};
