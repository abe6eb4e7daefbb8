#pragma once

#include <QFrame>

namespace ionlog::app {

// A raised panel that reports clicks on its own empty area, not on the controls it holds.
class ClickablePanel : public QFrame {
  Q_OBJECT

 public:
  explicit ClickablePanel(QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

}  // namespace ionlog::app
