#pragma once

#include <QComboBox>

namespace ionlog::app {

// A pick-only drop-down list that reports when its list closes, whether or not the user picked
// an item. The report is posted, so the choice made by the click is already in place.
class CloseUpComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit CloseUpComboBox(QWidget* parent = nullptr);

  void hidePopup() override;

 signals:
  void closedUp();
  // The user changed the selected item without the drop-down: the wheel or a key.
  void steppedTo();

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace ionlog::app
