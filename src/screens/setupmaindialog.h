// The main setup screen (SETUPMAIN): terminal number, CNPJ, default printer
// (the CUPS queues), line availability and configuration password, the
// summary of the whole configuration, and the buttons that open the
// communication, operation-mode and scanner screens (the summary is rebuilt
// after each). What OK checks and stores is SetupMainConfirm
// (forms/setupforms.h).
#pragma once

#include "forms/setupforms.h"
#include "screens/screen.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QHBoxLayout;
class QPushButton;

// Shows a setup screen's refusal (its caption and icon) over `owner` and
// puts the focus on the field, its text selected.
void ShowSetupRefusal(QWidget* owner, const SetupRefusal& refusal, QWidget* field);
// The terminal number (its code and check digit, as stored) the setup
// screens opened from SETUPMAIN show at their top: a label "terminal".
QHBoxLayout* TerminalNumberRow(QWidget* parent);

class SetupMainDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SETUPMAIN";
  SetupMainDialog(QWidget* parent, int command);
  friend struct ScreenPictures;

  void reject() override;

 private:
  void Confirm();
  void Edited();
  void OpenSubScreen(OperatorScreen* screen);
  void FillSummary();

  QLineEdit* terminal_;
  QLineEdit* cnpj_;
  QComboBox* printer_;
  QComboBox* line_;
  QLineEdit* password_;
  QLineEdit* retyped_;
  QPlainTextEdit* summary_;
  QPushButton* ok_;
};
