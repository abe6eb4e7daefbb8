#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace ionlog::app {

// Who measures and what: the operator every change is put down to, and the sample whose name
// becomes the note of the rows polled while it is set.
struct Identity {
  QString operatorName;
  QString sample;
};

// "Оператор и проба": two lines of text.
class IdentityDialog : public QDialog {
  Q_OBJECT

 public:
  explicit IdentityDialog(const Identity& current, QWidget* parent = nullptr);

  QLineEdit* OperatorEdit() const { return operator_; }
  QLineEdit* SampleEdit() const { return sample_; }
  Identity Result() const;

 private:
  QLineEdit* operator_;
  QLineEdit* sample_;
};

}  // namespace ionlog::app
