// The rows of the Add Many preview: every device read, then every unreadable line; a model
// rather than a table of items, as a paste may hold 65,536 devices.
#pragma once

#include <QAbstractTableModel>

#include "uAddManyPreview.h"

class TPreviewModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { ColName, ColAddress, ColNote, ColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  void SetPreview(const TAddManyPreview* APreview);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

 private:
  const TAddManyPreview* fPreview = nullptr;  // owned by the dialog
  QVariant DeviceData(const TPreviewDevice& ADevice, int AColumn, int ARole) const;
  QVariant UnreadableData(const TUnreadableLine& ALine, int AColumn, int ARole) const;
};
