/*
 * Presents a preview as one flat, read-only table. Row numbers split at Devices.size(): lower rows
 * go to DeviceData, the others to UnreadableData, and rowCount adds up the same two lists. The
 * preview is borrowed, not copied, so it must stay alive while it is set, and a change to its
 * lists has to go through SetPreview for the views to notice.
 */
#include "uPreviewModel.h"

#include <QBrush>
#include <QColor>

void TPreviewModel::SetPreview(const TAddManyPreview* APreview) {
  beginResetModel();
  fPreview = APreview;
  endResetModel();
}

int TPreviewModel::rowCount(const QModelIndex& AParent) const {
  // Rows have no children, so a valid parent has none; without a preview the table is empty.
  if (AParent.isValid() || !fPreview) return 0;
  return static_cast<int>(fPreview->Devices.size() + fPreview->Unreadable.size());
}

int TPreviewModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : ColumnCount; }

QVariant TPreviewModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!fPreview || !AIndex.isValid()) return QVariant();
  const auto row = static_cast<std::size_t>(AIndex.row());
  if (row < fPreview->Devices.size()) return DeviceData(fPreview->Devices[row], AIndex.column(), ARole);
  // With 3 devices and 2 unreadable lines, row 4 gives index 1, the second unreadable line; row 5
  // would give 2 and fall through to an empty value.
  const std::size_t unreadable = row - fPreview->Devices.size();
  if (unreadable < fPreview->Unreadable.size())
    return UnreadableData(fPreview->Unreadable[unreadable], AIndex.column(), ARole);
  return QVariant();
}

QVariant TPreviewModel::DeviceData(const TPreviewDevice& ADevice, int AColumn, int ARole) const {
  // Checked before the column, so a duplicate is grey across its whole row.
  if (ARole == Qt::ForegroundRole && ADevice.Duplicate) return QBrush(QColor(128, 128, 128));
  if (ARole != Qt::DisplayRole) return QVariant();
  switch (AColumn) {
    case ColName:
      return ADevice.Name;
    case ColAddress:
      return ADevice.Address;
    case ColNote:
      return ADevice.Duplicate ? QStringLiteral("Duplicate") : QString();
    default:
      return QVariant();
  }
}

QVariant TPreviewModel::UnreadableData(const TUnreadableLine& ALine, int AColumn, int ARole) const {
  if (ARole == Qt::ForegroundRole) return QBrush(QColor(176, 0, 0));
  if (ARole != Qt::DisplayRole) return QVariant();
  switch (AColumn) {
    case ColName:
      return QStringLiteral("Line %1").arg(ALine.Line);
    case ColAddress:
      return ALine.Text;
    case ColNote:
      return ALine.Reason;
    default:
      return QVariant();
  }
}

QVariant TPreviewModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return QVariant();
  static const char* const headers[] = {"Name", "IP Address", "Note"};
  return ASection >= 0 && ASection < ColumnCount ? QString::fromLatin1(headers[ASection]) : QVariant();
}
