#include "app/close_up_combo_box.h"

namespace ionlog::app {

CloseUpComboBox::CloseUpComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
}

void CloseUpComboBox::hidePopup() {
  QComboBox::hidePopup();
  QMetaObject::invokeMethod(this, &CloseUpComboBox::closedUp, Qt::QueuedConnection);
}

}  // namespace ionlog::app
