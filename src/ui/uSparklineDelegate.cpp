/*
 * Paints the cell without the base class: the selection background first, then the bars that
 * SparklineBars lays out. The results are looked up by row at each paint and not kept, so a
 * repaint shows the current ones.
 */
#include "uSparklineDelegate.h"

#include <QPainter>

#include "uHistoryColumns.h"

namespace {

constexpr int Margin = 3;
const QColor LostColor(220, 30, 30);
const QColor AnsweredColor(40, 120, 200);

}  // namespace

TSparklineDelegate::TSparklineDelegate(TRecentOf ARecentOf, QObject* AParent)
    : QStyledItemDelegate(AParent), fRecentOf(std::move(ARecentOf)) {}

void TSparklineDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                               const QModelIndex& AIndex) const {
  const bool selected = AOption.state & QStyle::State_Selected;
  const QPalette::ColorGroup group = (AOption.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
  APainter->save();
  if (selected) APainter->fillRect(AOption.rect, AOption.palette.color(group, QPalette::Highlight));
  // Without a lookup or results, the cell shows its background alone.
  const std::deque<std::int64_t>* recent = fRecentOf ? fRecentOf(AIndex.row()) : nullptr;
  if (recent) {
    const QRect area = AOption.rect.adjusted(Margin, Margin, -Margin, -Margin);
    // On a selected row the answered bars take the highlighted text colour to stand out; lost ones
    // stay red.
    const QColor answered = selected ? AOption.palette.color(group, QPalette::HighlightedText) : AnsweredColor;
    for (const TSparkBar& bar : SparklineBars(*recent, area))
      APainter->fillRect(bar.Rect, bar.Lost ? LostColor : answered);
  }
  APainter->restore();
}
