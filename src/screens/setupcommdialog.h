// The communication setup screen (SETUPCOMM, "Configuração de
// Comunicações"): link type, host address or RENPAC NIU, the link test and
// its time-out, and the dial-up group (connection entry among the pppd
// peers, user, password, modem sound, compression), enabled only for
// "Internet Discada" but saved for every type. Confirming a modem type (own
// central, RENPAC) initializes the modem driver and shows the dialling
// dialog. What OK checks and stores is SetupCommConfirm (forms/setupforms.h).
#pragma once

#include "forms/setupforms.h"
#include "screens/screen.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

class SetupCommDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SETUPCOMM";
  SetupCommDialog(QWidget* parent, int param);
  friend struct ScreenPictures;

 private:
  void Confirm();
  void TypeChanged(int type);

  QComboBox* type_;
  QLabel* addressLabel_;
  QLineEdit* address_;
  QCheckBox* test_;
  QLineEdit* testTimeout_;
  QGroupBox* dialUp_;
  QComboBox* entry_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* retyped_;
  QCheckBox* sound_;
  QCheckBox* compress_;
  int shownType_ = -2;  // the type whose address the field shows
};
