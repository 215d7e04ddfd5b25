/*
 * An operator screen where each edit of the price field is passed through ManualPriceText, which
 * rewrites the shown text and stores the amount in cents_; it ends with 1 from OK or 0 from
 * Cancel, so a caller reads cents() after a result of 1.
 */
#include "screens/manualpricedialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "price/pricelookup.h"
#include "screens/widgets.h"

ManualPriceDialog::ManualPriceDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Consulta de Preço"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  amount_ = new QLineEdit(this);
  amount_->setObjectName(QStringLiteral("amount"));
  amount_->setAlignment(Qt::AlignRight);
  // The longest amount: 11 digits with the dots and the comma of its text.
  amount_->setMaxLength(16);
  row->addWidget(BuddyLabel(this, "&Preço (R$):", amount_));
  row->addWidget(amount_, 1);
  layout->addLayout(row);
  connect(amount_, &QLineEdit::textEdited, this, &ManualPriceDialog::Edited);

  const OkCancelButtons buttons = MakeOkCancel(this, "OK");
  connect(buttons.box, &QDialogButtonBox::accepted, this, &ManualPriceDialog::accept);
  connect(buttons.box, &QDialogButtonBox::rejected, this, &ManualPriceDialog::reject);
  layout->addWidget(buttons.box);
  amount_->setFocus();
  // At least 260 pixels wide, with the height the layout asks for.
  setFixedSize(sizeHint().expandedTo(QSize(260, 0)));
}

// textEdited fires only for the operator's own edits; the blocker keeps the rewrite from raising
// the field's signals again, and the cursor is put back at the end of the rewritten text.
void ManualPriceDialog::Edited(const QString& text) {
  const std::string shown = ManualPriceText(text.toStdString(), &cents_);
  const QSignalBlocker block(amount_);
  amount_->setText(QString::fromStdString(shown));
  amount_->setCursorPosition(amount_->text().size());
}

void ManualPriceDialog::accept() { done(1); }

void ManualPriceDialog::reject() { done(0); }
