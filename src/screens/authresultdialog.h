// The answer of an authorization on screen: SHOWAUTODLG (the products with
// the quantities asked and granted, prices, refusal reasons, totals, balance
// and the authorization number, and the receipt printed from it), SHOW_MSG
// (the host's free-text message shown before it) and SHOW_AUTO_DLG (an
// authorization or prescription number in large digits). What they show is
// composed by forms/authresult.h.
#pragma once

#include <QDialog>
#include <cstdint>

#include "forms/authresult.h"
#include "screens/screen.h"

class QLabel;
class QPushButton;
class QTableWidget;

class AuthorizationResultDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SHOWAUTODLG";
  // `mode`: RESULT_AUTHORIZATION, RESULT_CONSULTATION, RESULT_STORED or
  // RESULT_FARMACIA_POPULAR. Shows the transaction context and the
  // authorization-number buffer.
  AuthorizationResultDialog(QWidget* parent, int mode);
  friend struct ScreenPictures;

  // Ends with 1 ("OK" / "Cancela") or 2 ("Confirma", consultation only).
  static constexpr int kOk = 1;
  static constexpr int kConfirm = 2;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The button with id 2: confirms a consultation, prints otherwise.
  void SecondButton();
  void PrintReceipt();

  int mode_;
  ResultView view_;
};

// Opens the result as the request screen and the list of authorizations do:
// the host's message first (SHOW_MSG) when there is one, then SHOWAUTODLG.
// Returns the result screen's answer.
int ShowAuthorizationResult(QWidget* parent, int mode);

// SHOW_MSG: the host's message "title@body", the body in large bold text.
class HostMessageDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SHOW_MSG";
  HostMessageDialog(QWidget* parent, const std::string& hostMessage);
};

// SHOW_AUTO_DLG: a prescription number with its check digit, or (for 0) the
// authorization-number buffer, with "Detalhes..." opening the receipt's
// preview.
class AuthorizationNumberDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SHOW_AUTO_DLG";
  AuthorizationNumberDialog(QWidget* parent, std::uint32_t prescription);
};
