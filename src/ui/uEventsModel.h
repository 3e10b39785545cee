// The Events window's table: one row per event, newest first, read-only.
#pragma once

#include <QAbstractTableModel>

#include <vector>

#include "uHistoryTypes.h"

// Holds its own copy of the events and adds no editing: neither flags nor setData is overridden,
// so the cells stay read-only.
class TEventsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The values are the column numbers the view uses. colCount must stay last, as it gives the
  // number of columns.
  enum TColumn { colTime, colName, colAddress, colOldState, colNewState, colOutage, colCount };

  explicit TEventsModel(QObject* AParent = nullptr);

  void SetEvents(std::vector<THistoryEvent> AEvents);
  // The reference follows the model's content: the next SetEvents replaces what it shows.
  const std::vector<THistoryEvent>& Events() const { return fEvents; }

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

 private:
  QString CellText(const THistoryEvent& AEvent, int AColumn) const;
  std::vector<THistoryEvent> fEvents;
};
