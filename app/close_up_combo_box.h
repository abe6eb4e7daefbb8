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
};

}  // namespace ionlog::app
