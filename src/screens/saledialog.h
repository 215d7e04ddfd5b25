// The sale finalization screen VENDADLG, modeless: the payment type, the
// authorization number with its check digit, "Pesquisa", which asks the
// host for that authorization's products through AutoThread, the products
// still to be sold with a quantity field beside each of the first twenty,
// the fiscal printer and coupon numbers, and "Finaliza", which runs
// VendThread; a sale done is shown by VENDA_SHOW with its receipt. The rules
// are forms/saleform.h; this class wires them to the widgets. Its pictures
// are tools/screenshots/salepictures.cpp.
#pragma once

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "forms/authrequest.h"
#include "forms/saleform.h"
#include "screens/screen.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

class SaleDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "VENDADLG";
  SaleDialog(QWidget* parent, int command);
  ~SaleDialog() override;
  friend struct ScreenPictures;

  // Enter (1), Esc (2), F2 (1045: "Pesquisa"), F12 (1116); F9 does nothing.
  void OnCommand(int id) override;

  bool searching() const { return searching_; }
  bool selling() const { return selling_; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWidgets();
  void OfferPaymentTypes();
  void ChoosePayment(PaymentType type);
  // The number entry, the listing (ECF, coupon, grid, Finaliza, quantities).
  void SetNumberEntry(bool enabled);
  void SetListing(bool enabled);
  void ClearListing();
  // The grid rows of the products listed, a quantity field beside each of
  // the first ones.
  void ShowItems(const std::vector<SaleItem>& items);
  void OnEnter();
  void Search();
  // AutoThread's outcome of the search, on the GUI thread.
  void SearchDone(const TransactionOutcome& outcome);
  void Finalize();
  // VendThread's outcome, on the GUI thread.
  void SaleDone(const TransactionOutcome& outcome);
  void Leave();
  void CloseScreen();
  void ShowStatus(const QString& text);
  void Refuse(const SaleRefusal& refusal);
  void Fail(const SaleRefusal& refusal);
  std::uint8_t Convtp() const { return payment_ == PaymentType::kConvenio ? TRANS_CONV : TRANS_PBM; }
  QLineEdit* QuantityField(int row) const;

  PaymentType payment_ = PaymentType::kNone;
  bool searching_ = false;
  bool selling_ = false;
  bool closing_ = false;
  std::vector<SaleItem> items_;  // the grid's products, as the search left them

  QRadioButton* convenio_ = nullptr;
  QRadioButton* pbm_ = nullptr;
  QRadioButton* vodid_ = nullptr;
  QLineEdit* number_ = nullptr;
  QPushButton* search_ = nullptr;
  QLineEdit* ecf_ = nullptr;
  QLineEdit* coupon_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QPushButton* leave_ = nullptr;
  QPushButton* finalize_ = nullptr;
  QLabel* status_ = nullptr;
  std::vector<QLineEdit*> quantities_;

  std::shared_ptr<RunningTransaction> running_;  // the search or the sale under way
};

// VENDA_SHOW, "Venda concluída": the sale's number in large digits, and
// "Imprime Recibo..." for the linked coupon (printer or preview).
class SaleDoneDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kName = "VENDA_SHOW";
  // Shows the context's host NSU; sets the authorization-number buffer to it.
  explicit SaleDoneDialog(QWidget* parent);

 private:
  void PrintReceipt();
};
