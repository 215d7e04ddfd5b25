// The cancellation screens: CANCELDLG ("Cancelamento de Autorização /
// Venda"), modal, opened after the password screen: the payment type and
// convênio, an authorization or a sale by its number, for a sale the fiscal
// printer and coupon numbers and the products (typed or read by the
// scanner), the last confirmation and CancThread; and SHOWCANDLG, the
// cancellation done, with its receipt. The rules are forms/cancelform.h;
// the pictures tools/screenshots/cancelpictures.cpp.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>

#include "screens/screen.h"

class CancelScanTarget;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

class CancelDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "CANCELDLG";
  CancelDialog(QWidget* parent, int command);
  ~CancelDialog() override;
  friend struct ScreenPictures;

  // A code read by the scanner: the fields filled and "Acrescenta" (GUI
  // thread).
  void EnterProduct(const QString& code, const QString& quantity);
  bool running() const { return running_ != nullptr; }

 protected:
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWidgets();
  // A click on one of the four choices.
  void Choose(QRadioButton* button);
  void ApplyChoices();
  void FillConvenios(bool convenioClass);
  void OnEnter();
  void Add();
  void Remove();
  void Confirm();
  // CancThread's outcome, on the GUI thread.
  void Completion(const TransactionOutcome& outcome);
  void Leave();
  void Refuse(const std::string& message, QWidget* focus);

  std::shared_ptr<RunningTransaction> running_;  // CancThread runs for this screen
  bool finished_ = false;  // closed, or closing

  QRadioButton* convenio_ = nullptr;
  QRadioButton* pbm_ = nullptr;
  QRadioButton* authorization_ = nullptr;
  QRadioButton* sale_ = nullptr;
  QComboBox* convenios_ = nullptr;
  QLineEdit* number_ = nullptr;
  QLineEdit* ecf_ = nullptr;
  QLineEdit* coupon_ = nullptr;
  QGroupBox* productsBox_ = nullptr;
  QLineEdit* product_ = nullptr;
  QLineEdit* quantity_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;

  std::shared_ptr<CancelScanTarget> scan_;
};

// SHOWCANDLG: "Cancelamento Efetuado com Sucesso", the authorization (or
// sale) code and the cancellation code, and "Imprime" for the receipt.
class CancelResultDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SHOWCANDLG";
  // The parameter of the main window's key "4": fixed sample values.
  static constexpr int kSample = 4;
  // `param`: 0 shows the authorization-number buffer in both fields (as the
  // cancellation left it), kSample the sample values.
  CancelResultDialog(QWidget* parent, int param);
  friend struct ScreenPictures;
};
