#pragma once

#include <QStyledItemDelegate>

namespace ionlog::app {

// Draws the grid's current cell with a red focus rectangle.
class FocusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace ionlog::app
