// Paints the History column: a device's last results as bars, lost ones red. Only the rows a
// view paints are drawn, so a long list costs nothing off screen.
#pragma once

#include <QStyledItemDelegate>

#include <cstdint>
#include <deque>
#include <functional>

class TSparklineDelegate : public QStyledItemDelegate {
 public:
  // The recent results of the device in a table row (oldest first, -1 lost), or null.
  using TRecentOf = std::function<const std::deque<std::int64_t>*(int ATableRow)>;

  TSparklineDelegate(TRecentOf ARecentOf, QObject* AParent);

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;

 private:
  TRecentOf fRecentOf;
};
