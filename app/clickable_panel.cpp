#include "app/clickable_panel.h"

#include <QMouseEvent>

namespace ionlog::app {

ClickablePanel::ClickablePanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
}

void ClickablePanel::mousePressEvent(QMouseEvent* event) {
  // Labels let mouse presses through; a click on one still belongs to the label, not the panel.
  pressed_ = event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr;
  QFrame::mousePressEvent(event);
}

void ClickablePanel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  QFrame::mouseReleaseEvent(event);
  if (click) emit clicked();
}

}  // namespace ionlog::app
