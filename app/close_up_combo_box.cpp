/*
 * Posts closedUp through a queued call after the base class has hidden the list.
 */
#include "app/close_up_combo_box.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace ionlog::app {

CloseUpComboBox::CloseUpComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
}

void CloseUpComboBox::hidePopup() {
  QComboBox::hidePopup();
  QMetaObject::invokeMethod(this, &CloseUpComboBox::closedUp, Qt::QueuedConnection);
}

}  // namespace ionlog::app

namespace ionlog::app {

void CloseUpComboBox::wheelEvent(QWheelEvent* event) {
  const int before = currentIndex();
  QComboBox::wheelEvent(event);
  // Comparing the index before and after the base handler means a wheel step or key that changes
  // nothing, such as a step past the last item, emits nothing.
  if (currentIndex() != before) emit steppedTo();
}

void CloseUpComboBox::keyPressEvent(QKeyEvent* event) {
  const int before = currentIndex();
  QComboBox::keyPressEvent(event);
  if (currentIndex() != before) emit steppedTo();
}

}  // namespace ionlog::app
