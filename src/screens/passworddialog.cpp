/*
 * Builds the password screen and decides its result: the title follows the guarded command,
 * Confirm checks the typed digits through CheckScreenPassword and ends with 0 on a match, and
 * every other way out ends with 1.
 */
#include "screens/passworddialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/ui.h"
#include "forms/commands.h"
#include "forms/setupforms.h"
#include "screens/messagebox.h"
#include "screens/widgets.h"

PasswordDialog::PasswordDialog(QWidget* parent, int command) : OperatorScreen(parent, kName) {
  setWindowTitle(command == IDM_CANCELAUTO ? QStringLiteral("Cancelamento") : QStringLiteral("Configuração"));
  auto* layout = new QVBoxLayout(this);
  password_ = PasswordField(this, "password", 4);
  layout->addWidget(BuddyLabel(this, "Informe a Senha", password_));
  layout->addWidget(password_);

  const OkCancelButtons buttons = MakeOkCancel(this, "&OK");
  connect(buttons.ok, &QPushButton::clicked, this, &PasswordDialog::Confirm);
  connect(buttons.cancel, &QPushButton::clicked, this, &PasswordDialog::reject);
  layout->addWidget(buttons.box);
  password_->setFocus();
  setFixedSize(sizeHint().expandedTo(QSize(240, 0)));
}

void PasswordDialog::Confirm() {
  // CheckScreenPassword answers an empty message on a match; any other message is shown and the
  // screen still ends with 1, so the caller gets no second attempt.
  const std::string message = CheckScreenPassword(password_->text().toStdString());
  if (!message.empty()) {
    ShowMessageBox(this, message.c_str(), "ATENÇÃO", MB_OK);
    done(1);
    return;
  }
  done(0);
}

// Esc, Cancel and the window's close button: the command does not go on.
void PasswordDialog::reject() { done(1); }
