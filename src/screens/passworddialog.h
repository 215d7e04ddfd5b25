// The password screen (PASSDLG) in front of the setup screens ("Configuração")
// and the cancellation screen ("Cancelamento", command 40028): one masked
// field of up to four digits. It ends with 0 when the password matched and
// with 1 otherwise: a wrong or empty password shows its message and closes
// the screen, without a second try.
#pragma once

#include "screens/screen.h"

class QLineEdit;

class PasswordDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "PASSDLG";
  // `command`: the command it guards (its title follows it).
  PasswordDialog(QWidget* parent, int command);
  friend struct ScreenPictures;

  void reject() override;

 private:
  void Confirm();

  QLineEdit* password_;
};
