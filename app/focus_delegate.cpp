/*
 * Paints the cell as usual but with the focus state cleared, so the style draws no focus frame of
 * its own. For a focused cell it then adds a one-pixel red dotted rectangle kept inside the cell.
 */
#include "app/focus_delegate.h"

#include <QPainter>

namespace ionlog::app {

void FocusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
  QStyleOptionViewItem plain = option;
  const bool focused = plain.state.testFlag(QStyle::State_HasFocus);
  plain.state.setFlag(QStyle::State_HasFocus, false);
  QStyledItemDelegate::paint(painter, plain, index);
  if (!focused) return;
  painter->save();
  painter->setPen(QPen(Qt::red, 1, Qt::DotLine));
  painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
  painter->restore();
}

}  // namespace ionlog::app
