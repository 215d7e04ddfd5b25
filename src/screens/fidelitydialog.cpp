/*
 * Asks for the fidelity card number and, on OK, hands the typed text to ChooseFidelityCard. A
 * refusal message keeps the dialog open with the field focused. Otherwise the dialog accepts and
 * keeps the padded number, if there is one.
 */
#include "screens/fidelitydialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/ui.h"
#include "forms/authrequest.h"
#include "screens/messagebox.h"

FidelityCardDialog::FidelityCardDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Cartão Fidelidade"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("Informe o número do\nCartão Fidelidade\ndeste cliente"), this);
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  number_ = new QLineEdit(this);
  number_->setObjectName(QStringLiteral("number"));
  number_->setMaxLength(30);
  layout->addWidget(number_);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  connect(ok, &QPushButton::clicked, this, &FidelityCardDialog::Ok);
  number_->setFocus();
}

void FidelityCardDialog::Ok() {
  std::string padded;
  // One call gives both outputs: a non-empty return is the message to show, and padded is read
  // only when that return is empty.
  const std::string refusal = ChooseFidelityCard(number_->text().toStdString(), &padded);
  if (!refusal.empty()) {
    ShowMessageBox(this, refusal.c_str(), "ATENÇÃO", MB_OK | MB_ICONINFORMATION);
    number_->setFocus();
    return;
  }
  if (!padded.empty()) card_ = padded;
  accept();
}
