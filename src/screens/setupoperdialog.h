// The operation-mode setup screen (SETUPOPER, "Modo de Operação"): the
// operation mode and the command and response directories, the interface
// directory, the price lookup mode with its directories, library directory,
// import file and time-out, the command-file layout, the dependents lookup,
// the default daily prescribed quantity and the customer lookup. Choices
// enable the fields they use while the operator edits. What OK checks and
// stores is SetupOperConfirm (forms/setupforms.h).
#pragma once

#include <map>

#include "forms/setupforms.h"
#include "screens/screen.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;

class SetupOperDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SETUPOPER";
  SetupOperDialog(QWidget* parent, int param);
  friend struct ScreenPictures;

 private:
  void Confirm();
  // Enabling of the fields for the choices; `edited`: the operator just
  // chose a price mode, whose own rule sets "Aceita digitação".
  void ApplyChoices(bool priceEdited);

  QButtonGroup* opmode_;
  QButtonGroup* price_;
  QButtonGroup* layout_;
  QButtonGroup* customer_;
  QLineEdit* commandDir_;
  QLineEdit* responseDir_;
  QLineEdit* interfaceDir_;
  QCheckBox* typePrice_;
  QLineEdit* priceTimeout_;
  QLineEdit* convEnv_;
  QLineEdit* convResp_;
  QLineEdit* dllDir_;
  QLineEdit* importFile_;
  QCheckBox* dependents_;
  QLineEdit* dependTimeout_;
  QLineEdit* quantDefault_;
  QLineEdit* mdDir_;
  std::map<int, QWidget*> fields_;  // SetupOperField -> its widget
};
