// SALDODLG, the card balance query: the identifier (the convênios that have
// balances), the card number, "&Consulta" and the two result lines. The
// query runs in SaldThread, whose outcome the screen shows. "Fecha (Esc)"
// closes the screen at any time (a query under way then ends by itself, and
// its outcome finds no screen).
#pragma once

#include <memory>

#include "screens/screen.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class BalanceDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SALDODLG";
  BalanceDialog(QWidget* parent, int param);
  friend struct ScreenPictures;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Enter: identifier, then card number, then the query.
  void Advance();
  void Query();
  void StartWorker();
  // SaldThread's outcome, on the GUI thread.
  void Done(const TransactionOutcome& outcome);

  QComboBox* identifiers_;
  QLineEdit* card_;
  QPushButton* query_;
  QLabel* first_;
  QLabel* second_;
  std::shared_ptr<RunningTransaction> running_;  // the query under way
};
