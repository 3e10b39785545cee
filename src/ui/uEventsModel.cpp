/*
 * Serves a vector of events to a Qt view as a flat, read-only table. SetEvents replaces the whole
 * content at once; the view then asks rowCount, columnCount, data and headerData for what it
 * shows. Rows index fEvents directly, in the order given, and nothing here sorts them.
 */
#include "uEventsModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include "uHistoryView.h"

TEventsModel::TEventsModel(QObject* AParent) : QAbstractTableModel(AParent) {}

void TEventsModel::SetEvents(std::vector<THistoryEvent> AEvents) {
  // The swap must lie between these two calls, so that views drop their indexes to the old rows
  // before they read the new ones.
  beginResetModel();
  fEvents = std::move(AEvents);
  endResetModel();
}

int TEventsModel::rowCount(const QModelIndex& AParent) const {
  // Cells have no children, so a valid parent has no rows; only the invisible root has the events.
  return AParent.isValid() ? 0 : static_cast<int>(fEvents.size());
}

int TEventsModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : colCount; }

QString TEventsModel::CellText(const THistoryEvent& AEvent, int AColumn) const {
  switch (AColumn) {
    case colTime:
      // Shown in the machine's local time zone, as no time specification is passed.
      return QDateTime::fromMSecsSinceEpoch(AEvent.At).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case colName:
      return AEvent.Name;
    case colAddress:
      return AEvent.Target;
    case colOldState:
      return AEvent.OldState;
    case colNewState:
      return AEvent.NewState;
    case colOutage:
      // An event without an outage gets an empty cell, not a zero duration.
      return AEvent.OutageMs > 0 ? DurationText(AEvent.OutageMs) : QString();
    default:
      return QString();
  }
}

QVariant TEventsModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= rowCount()) return {};
  const THistoryEvent& event = fEvents[static_cast<std::size_t>(AIndex.row())];
  if (ARole == Qt::DisplayRole) return CellText(event, AIndex.column());
  // Which way it went, at a glance.
  if (ARole == Qt::ForegroundRole && AIndex.column() == colNewState) {
    // The match is exact and case-sensitive; any other state keeps the view's own text colour.
    if (event.NewState == QLatin1String("down")) return QBrush(QColor(200, 30, 30));
    if (event.NewState == QLatin1String("up")) return QBrush(QColor(20, 130, 40));
  }
  return {};
}

QVariant TEventsModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return {};
  // The captions are matched to TColumn by position, so a new or moved column needs the same
  // change here.
  static const char* const captions[colCount] = {"Time", "Name", "Address", "From", "To", "Outage"};
  return ASection >= 0 && ASection < colCount ? QString::fromLatin1(captions[ASection]) : QVariant();
}
