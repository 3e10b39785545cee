// The device grid's contents: a table of plain rows (text, image and hint per cell) behind
// a QTableView. A scan round changes one cell in every row; between BeginUpdate and
// EndUpdate those changes are merged and announced as one dataChanged, so a view repaints
// once instead of once per cell. Rows and columns here are the table's, counted from 0.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <vector>

#include "uScanWindow.h"

class TGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Roles the grid's painter reads besides the text and the tooltip.
  enum TRole {
    ImageRole = Qt::UserRole,  // image index, absent when the cell shows none
    ImageHAlignRole,
    ImageVAlignRole,
    HintRole,  // the hint as given; Qt::ToolTipRole gives it wrapped
  };

  struct TCell {
    QString Text;
    QString Hint;
    int ImageIdx = -1;
    TCellHAlign HAlign = haLeft;
    TCellVAlign VAlign = vaCenter;
  };

  // What a cell shows that is not stored in it (texts worked out from live data when a view
  // asks): an invalid QVariant leaves the cell's own data.
  using TDataProvider = std::function<QVariant(int ARow, int ACol, int ARole)>;

  explicit TGridModel(int AColumnCount, QObject* AParent = nullptr);

  void SetDataProvider(TDataProvider AProvider) { fProvider = std::move(AProvider); }
  // Columns are added or removed at the right; the cells of the columns kept stay.
  void SetColumnCount(int AColumnCount);
  // The cells in the rectangle show something new (their provided data changed).
  void Refresh(int ATop, int ALeft, int ABottom, int ARight);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

  void SetHeaderText(int ACol, const QString& AText);
  // Rows kept keep their cells; new rows are empty.
  void SetRowCount(int ARowCount);
  // Removes these rows (any order; repeats and rows outside the table are ignored): each run
  // of neighbouring rows is announced as one removal, and the cells are moved once.
  void RemoveRows(std::vector<int> ARows);
  // The cell, or nullptr outside the table.
  const TCell* Cell(int ARow, int ACol) const;
  void SetText(int ARow, int ACol, const QString& AText);
  void SetImage(int ARow, int ACol, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign);
  void RemoveImage(int ARow, int ACol);
  void SetHint(int ARow, int ACol, const QString& AText);
  // Empties every cell of ARowCount rows from ARow and AColCount columns from ACol that lie
  // inside the table.
  void ClearCells(int ARow, int ARowCount, int ACol, int AColCount);

  // Nestable; changes are announced at the outermost EndUpdate. Structural changes (the row
  // count) are announced at once even inside a batch, as views need them in order.
  void BeginUpdate();
  void EndUpdate();

 private:
  TCell* MutableCell(int ARow, int ACol);
  // Where a row's cells are stored: its own place, but while RemoveRows announces its runs
  // the cells stay where they were and the rows after a removed run sit further down.
  int StoredRow(int ARow) const;
  // Announces a changed rectangle now, or adds it to the batch's.
  void Changed(int ATop, int ALeft, int ABottom, int ARight);
  void AnnouncePending();

  void ResizeColumns(int AColumnCount);

  TDataProvider fProvider;
  int fColumnCount;
  int fRowCount = 0;
  std::vector<TCell> fCells;  // row by row, fColumnCount cells each
  QStringList fHeaders;
  // While RemoveRows announces: from row From of the shrinking table on, the rows are stored
  // Shift places further down. Ascending in From.
  struct TRowShift {
    int From;
    int Shift;
  };
  std::vector<TRowShift> fShifts;
  int fUpdateDepth = 0;
  // The batch's bounding rectangle of changed cells; fPendingTop < 0 when nothing changed.
  int fPendingTop = -1;
  int fPendingLeft = 0;
  int fPendingBottom = 0;
  int fPendingRight = 0;
};
