// The device grid as shown: the table's rows in list order, sorted by a column, or only those
// a filter keeps. The list never moves: the table's rows stay the list's, and this maps them
// to the rows on screen. A sort or a filter is taken when asked (a header click, a keystroke)
// and stays put while results come in, so rows do not jump under the mouse; rows added or
// removed meanwhile are placed anew as soon as the window is idle. In list order without a
// filter every row is its own, and changes pass straight through.
#pragma once

#include <QAbstractProxyModel>
#include <QString>

#include <functional>
#include <vector>

class TGridModel;

class TGridProxy : public QAbstractProxyModel {
  Q_OBJECT
 public:
  // Compared in this order; Text without regard to case.
  struct TSortKey {
    int Group = 0;
    double Number = 0;
    QString Text;
  };
  using TKeyOf = std::function<TSortKey(int ATableRow, int ACol)>;
  using TKeep = std::function<bool(int ATableRow)>;

  explicit TGridProxy(TGridModel& ASource, QObject* AParent = nullptr);

  // How rows compare in a column; by default the text they show.
  void SetKeyOf(TKeyOf AKeyOf) { fKeyOf = std::move(AKeyOf); }
  // Sorts by ACol, or goes back to list order for a column below 0. Rows keep their
  // selection and the current row stays current.
  void sort(int ACol, Qt::SortOrder AOrder = Qt::AscendingOrder) override;
  int SortColumn() const { return fSortColumn; }
  Qt::SortOrder SortOrder() const { return fSortOrder; }
  // Shows only the rows AKeep keeps; null shows all. The view is reset.
  void SetFilter(TKeep AKeep);
  bool Filtered() const { return static_cast<bool>(fKeep); }
  // Sorted or filtered: the rows shown are not the list's.
  bool Arranged() const { return fSortColumn >= 0 || fKeep; }
  // Above this many runs of neighbouring rows a removal resets the view once: each run
  // announced costs the view a pass over all its rows.
  static constexpr std::size_t MaxRunsAnnounced = 64;
  // Removes table rows. In list order each run of rows is announced (up to
  // MaxRunsAnnounced runs); arranged, or with more runs, the view is reset once.
  void RemoveTableRows(std::vector<int> ARows);
  // The table row shown at a view row, or -1.
  int TableRow(int AViewRow) const;
  // The view row showing a table row, or -1 when the filter hides it.
  int ViewRow(int ATableRow) const;

  QModelIndex mapToSource(const QModelIndex& AProxyIndex) const override;
  QModelIndex mapFromSource(const QModelIndex& ASourceIndex) const override;
  QModelIndex index(int ARow, int ACol, const QModelIndex& AParent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& AChild) const override;
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;

 private:
  void Connect();
  // fShown and fShownAt from the sort and the filter.
  void Arrange();
  std::vector<int> SortedRows() const;
  void IndexShown();
  void SourceRowsChanging();
  void SourceRowsChanged();
  void SourceDataChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight, const QList<int>& ARoles);
  // Rows came or went while arranged: shown for now as they are, arranged anew when idle.
  void RearrangeLater();

  TGridModel& fSource;
  TKeyOf fKeyOf;
  TKeep fKeep;
  int fSortColumn = -1;
  Qt::SortOrder fSortOrder = Qt::AscendingOrder;
  std::vector<int> fShown;    // table rows in view order, while arranged
  std::vector<int> fShownAt;  // view row of each table row, -1 hidden; while arranged
  bool fRemoving = false;     // RemoveTableRows resets the view itself
  bool fResetting = false;
  bool fRearrangeDue = false;
};
