/*
 * Puts a sorted and filtered view in front of TGridModel without moving its cells. fShown gives
 * the table row for each view row and fShownAt the reverse, with -1 for a row not shown; the two
 * must be replaced together. While Arranged() is false neither is used and rows pass straight
 * through. Otherwise rows added or removed in the table reset the view to list order, and a timer
 * brings sort and filter back later. Removals made through RemoveTableRows keep the arrangement.
 */
#include "uGridProxy.h"

#include <QTimer>

#include <algorithm>
#include <numeric>

#include "uGridModel.h"

namespace {

// Number decides only within a group, and Text only when both are equal. Group 0 with number 9
// comes before group 1 with number 2.
int CompareKeys(const TGridProxy::TSortKey& A, const TGridProxy::TSortKey& B) {
  if (A.Group != B.Group) return A.Group < B.Group ? -1 : 1;
  if (A.Number != B.Number) return A.Number < B.Number ? -1 : 1;
  return A.Text.compare(B.Text, Qt::CaseInsensitive);
}

}  // namespace

TGridProxy::TGridProxy(TGridModel& ASource, QObject* AParent) : QAbstractProxyModel(AParent), fSource(ASource) {
  QAbstractProxyModel::setSourceModel(&fSource);
  Connect();
}

void TGridProxy::Connect() {
  // These four turn a row change into a reset while the view is arranged; the next four pass it
  // through in list order. Arranged() must answer the same before and after one change, or a begin
  // would lack its end.
  connect(&fSource, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { SourceRowsChanging(); });
  connect(&fSource, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { SourceRowsChanging(); });
  connect(&fSource, &QAbstractItemModel::rowsInserted, this, [this] { SourceRowsChanged(); });
  connect(&fSource, &QAbstractItemModel::rowsRemoved, this, [this] { SourceRowsChanged(); });
  // In list order the view hears of each run as the table announces it.
  connect(&fSource, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int AFirst, int ALast) {
    if (!Arranged() && !fRemoving) beginInsertRows(QModelIndex(), AFirst, ALast);
  });
  connect(&fSource, &QAbstractItemModel::rowsInserted, this, [this] {
    if (!Arranged() && !fResetting && !fRemoving) endInsertRows();
  });
  connect(&fSource, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int AFirst, int ALast) {
    if (!Arranged() && !fRemoving) beginRemoveRows(QModelIndex(), AFirst, ALast);
  });
  connect(&fSource, &QAbstractItemModel::rowsRemoved, this, [this] {
    if (!Arranged() && !fResetting && !fRemoving) endRemoveRows();
  });
  // Columns are the same on both sides, so their changes and the header's go on as they are.
  connect(&fSource, &QAbstractItemModel::columnsAboutToBeInserted, this,
          [this](const QModelIndex&, int AFirst, int ALast) { beginInsertColumns(QModelIndex(), AFirst, ALast); });
  connect(&fSource, &QAbstractItemModel::columnsInserted, this, [this] { endInsertColumns(); });
  connect(&fSource, &QAbstractItemModel::columnsAboutToBeRemoved, this,
          [this](const QModelIndex&, int AFirst, int ALast) { beginRemoveColumns(QModelIndex(), AFirst, ALast); });
  connect(&fSource, &QAbstractItemModel::columnsRemoved, this, [this] { endRemoveColumns(); });
  connect(&fSource, &QAbstractItemModel::dataChanged, this, &TGridProxy::SourceDataChanged);
  connect(&fSource, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
}

int TGridProxy::rowCount(const QModelIndex& AParent) const {
  if (AParent.isValid()) return 0;
  return Arranged() ? static_cast<int>(fShown.size()) : fSource.rowCount();
}

int TGridProxy::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : fSource.columnCount(); }

QModelIndex TGridProxy::index(int ARow, int ACol, const QModelIndex& AParent) const {
  if (AParent.isValid() || ARow < 0 || ARow >= rowCount() || ACol < 0 || ACol >= columnCount()) return {};
  return createIndex(ARow, ACol);
}

QModelIndex TGridProxy::parent(const QModelIndex&) const { return {}; }

// The reverse of ViewRow. If fShown is {3, 0, 2} for a table of 4 rows, TableRow(0) is 3,
// ViewRow(2) is 2 and ViewRow(1) is -1.
int TGridProxy::TableRow(int AViewRow) const {
  if (AViewRow < 0 || AViewRow >= rowCount()) return -1;
  return Arranged() ? fShown[static_cast<std::size_t>(AViewRow)] : AViewRow;
}

int TGridProxy::ViewRow(int ATableRow) const {
  if (ATableRow < 0 || ATableRow >= fSource.rowCount()) return -1;
  if (!Arranged()) return ATableRow;
  // A table that has grown since IndexShown ran has rows beyond fShownAt; they count as not shown.
  return static_cast<std::size_t>(ATableRow) < fShownAt.size() ? fShownAt[static_cast<std::size_t>(ATableRow)] : -1;
}

QModelIndex TGridProxy::mapToSource(const QModelIndex& AProxyIndex) const {
  if (!AProxyIndex.isValid()) return {};
  const int row = TableRow(AProxyIndex.row());
  return row < 0 ? QModelIndex() : fSource.index(row, AProxyIndex.column());
}

QModelIndex TGridProxy::mapFromSource(const QModelIndex& ASourceIndex) const {
  if (!ASourceIndex.isValid()) return {};
  const int row = ViewRow(ASourceIndex.row());
  return row < 0 ? QModelIndex() : index(row, ASourceIndex.column());
}

// Returns every table row, hidden ones included; Arrange applies the filter afterwards.
std::vector<int> TGridProxy::SortedRows() const {
  std::vector<int> rows(static_cast<std::size_t>(fSource.rowCount()));
  std::iota(rows.begin(), rows.end(), 0);
  if (fSortColumn < 0) return rows;
  // Each row's key once: a comparison must not work out texts.
  std::vector<TSortKey> keys(rows.size());
  for (int row : rows) {
    TSortKey& key = keys[static_cast<std::size_t>(row)];
    if (fKeyOf)
      key = fKeyOf(row, fSortColumn);
    else
      key.Text = fSource.data(fSource.index(row, fSortColumn)).toString();
  }
  const bool descending = fSortOrder == Qt::DescendingOrder;
  // Stable: rows that compare equal keep their list order either way.
  std::stable_sort(rows.begin(), rows.end(), [&keys, descending](int A, int B) {
    const int order = CompareKeys(keys[static_cast<std::size_t>(A)], keys[static_cast<std::size_t>(B)]);
    // Descending tests for greater instead of negating less: a negated test would be true for
    // equal rows, which stable_sort does not allow.
    return descending ? order > 0 : order < 0;
  });
  return rows;
}

// Only fills the two arrays. The caller has to wrap it in a layout change or a model reset.
void TGridProxy::Arrange() {
  fShown.clear();
  fShownAt.clear();
  if (!Arranged()) return;
  fShown = SortedRows();
  // erase_if keeps the order, so the rows left are still sorted.
  if (fKeep) std::erase_if(fShown, [this](int ARow) { return !fKeep(ARow); });
  IndexShown();
}

void TGridProxy::IndexShown() {
  fShownAt.assign(static_cast<std::size_t>(fSource.rowCount()), -1);
  for (std::size_t i = 0; i < fShown.size(); ++i) fShownAt[static_cast<std::size_t>(fShown[i])] = static_cast<int>(i);
}

void TGridProxy::sort(int ACol, Qt::SortOrder AOrder) {
  // A column outside the table means no sorting, and SortedRows then gives list order.
  const int column = ACol >= 0 && ACol < columnCount() ? ACol : -1;
  // The rows change places, not number: the selection and the current row follow their rows.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Collected after the signal above, since selections and views may create persistent indexes in
  // response to it.
  const QModelIndexList before = persistentIndexList();
  std::vector<int> tableRows;
  tableRows.reserve(static_cast<std::size_t>(before.size()));
  // Translated to table rows while the old arrays still stand; after Arrange the view rows mean
  // something else.
  for (const QModelIndex& index : before) tableRows.push_back(TableRow(index.row()));
  fSortColumn = column;
  fSortOrder = AOrder;
  Arrange();
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    const int row = ViewRow(tableRows[static_cast<std::size_t>(i)]);
    after.append(row < 0 ? QModelIndex() : index(row, before[i].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A reset, because the number of rows may change; unlike sort it does not carry the selection
// over.
void TGridProxy::SetFilter(TKeep AKeep) {
  beginResetModel();
  fKeep = std::move(AKeep);
  Arrange();
  endResetModel();
}

void TGridProxy::RemoveTableRows(std::vector<int> ARows) {
  std::sort(ARows.begin(), ARows.end());
  ARows.erase(std::unique(ARows.begin(), ARows.end()), ARows.end());
  std::size_t runs = ARows.empty() ? 0 : 1;
  // Counts the breaks between neighbours: rows 2, 3 and 7 make 2 runs.
  for (std::size_t i = 1; i < ARows.size(); ++i) runs += ARows[i] != ARows[i - 1] + 1 ? 1 : 0;
  // A few runs in list order are announced one by one, which keeps the view's selection. More
  // runs, or an arranged view, are covered by the single reset below.
  if (!Arranged() && runs <= MaxRunsAnnounced) return fSource.RemoveRows(std::move(ARows));
  beginResetModel();
  // Silences the row handlers set up in Connect, which would otherwise begin changes of their own
  // inside this reset.
  fRemoving = true;
  std::vector<int> newRow(static_cast<std::size_t>(fSource.rowCount()), 0);
  // Done before RemoveRows, which takes over ARows and changes the row count. Rows outside the
  // table are skipped here as they are there.
  for (int row : ARows)
    if (row >= 0 && row < fSource.rowCount()) newRow[static_cast<std::size_t>(row)] = -1;
  int next = 0;
  // Of 5 rows with 1 and 3 removed, newRow becomes 0, -1, 1, -1, 2. An fShown of {4, 1, 0} then
  // turns into {2, 0}: same order, with no key or filter asked again.
  for (int& row : newRow) row = row < 0 ? -1 : next++;
  fSource.RemoveRows(std::move(ARows));
  fRemoving = false;
  if (!Arranged()) return endResetModel();
  std::vector<int> shown;
  shown.reserve(fShown.size());
  for (int row : fShown)
    if (newRow[static_cast<std::size_t>(row)] >= 0) shown.push_back(newRow[static_cast<std::size_t>(row)]);
  fShown = std::move(shown);
  IndexShown();
  endResetModel();
}

void TGridProxy::SourceRowsChanging() {
  // The reset has to begin before the table changes; fResetting tells SourceRowsChanged that there
  // is one to end.
  if (!Arranged() || fRemoving || fResetting) return;
  fResetting = true;
  beginResetModel();
}

void TGridProxy::SourceRowsChanged() {
  if (!fResetting) return;
  // For now every row in list order; the sort and the filter come back when the table has
  // been filled.
  fShown.resize(static_cast<std::size_t>(fSource.rowCount()));
  std::iota(fShown.begin(), fShown.end(), 0);
  IndexShown();
  // Cleared before the reset ends, so that a row change made in response can begin a reset of its
  // own.
  fResetting = false;
  endResetModel();
  RearrangeLater();
}

void TGridProxy::RearrangeLater() {
  if (fRearrangeDue) return;
  fRearrangeDue = true;
  // A zero timer fires once control is back in the event loop, so many row changes in a row cost
  // one rearrangement. With a filter it goes through SetFilter, as the number of rows may change;
  // sort alone keeps the selection.
  QTimer::singleShot(0, this, [this] {
    fRearrangeDue = false;
    // Sort and filter may both have been taken off in the meantime.
    if (!Arranged()) return;
    if (fKeep)
      SetFilter(fKeep);
    else
      sort(fSortColumn, fSortOrder);
  });
}

// Only announces the change: a row whose sort key or filter result is now different stays where it
// is until the next arrangement.
void TGridProxy::SourceDataChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight,
                                   const QList<int>& ARoles) {
  if (!Arranged()) {
    emit dataChanged(index(ATopLeft.row(), ATopLeft.column()), index(ABottomRight.row(), ABottomRight.column()), ARoles);
    return;
  }
  // With nothing shown there is no last row to build an index from.
  if (fShown.empty()) return;
  // One table row is one view row or none. Several neighbouring table rows may lie anywhere in the
  // view, so they are not mapped singly.
  if (ATopLeft.row() == ABottomRight.row()) {
    const int row = ViewRow(ATopLeft.row());
    if (row >= 0) emit dataChanged(index(row, ATopLeft.column()), index(row, ABottomRight.column()), ARoles);
    return;
  }
  // Rows spread over the view: the view repaints what it shows of them.
  emit dataChanged(index(0, ATopLeft.column()), index(rowCount() - 1, ABottomRight.column()), ARoles);
}
