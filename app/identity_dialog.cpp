/*
 * Builds the operator and sample dialog: two line edits prefilled from the current identity, each
 * limited to 255 characters, and OK and Cancel buttons wired to accept and reject. Result reads
 * whatever the edits hold at the time of the call, with no check of its own.
 */
#include "app/identity_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ionlog::app {
namespace {

// A sample becomes a note of 255 bytes; an operator name goes into every event.
constexpr int kMaxLength = 255;

}  // namespace

IdentityDialog::IdentityDialog(const Identity& current, QWidget* parent) : QDialog(parent) {
  setObjectName("IdentityDialog");
  setWindowTitle(tr("Оператор и проба"));
  operator_ = new QLineEdit(current.operatorName, this);
  operator_->setObjectName("OperatorEdit");
  operator_->setMaxLength(kMaxLength);
  sample_ = new QLineEdit(current.sample, this);
  sample_->setObjectName("SampleEdit");
  sample_->setMaxLength(kMaxLength);
  // The placeholder shows only while the sample edit is empty.
  sample_->setPlaceholderText(tr("пусто: примечание опроса не меняется"));

  auto* form = new QFormLayout();
  form->addRow(tr("Оператор:"), operator_);
  form->addRow(tr("Проба:"), sample_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("ОК"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Отмена"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // The width is fixed at 380, and the height comes from the laid-out size hint, so the dialog
  // opens no taller than its contents.
  resize(380, sizeHint().height());
}

Identity IdentityDialog::Result() const {
  // Texts are returned as typed, without trimming.
  return {operator_->text(), sample_->text()};
}

}  // namespace ionlog::app
