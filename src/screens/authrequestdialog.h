// The authorization request screen SOLICITAV4DLG, modeless, in its three
// modes (an authorization, a product consultation, a Farmácia Popular
// authorization): the payment type, the customer, the prescription and its
// products with their prices, then "Finaliza", which checks the input,
// writes the request and runs AutoThread under the progress window, and the
// answer on the result screen. Its rules (the lists, the price lookup, the
// checks, the request and what follows the answer) are forms/authrequest.h;
// this class wires them to the widgets. The fidelity card window it asks for
// is screens/fidelitydialog.h, its pictures tools/screenshots/requestpictures.cpp.
#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "forms/authrequest.h"
#include "screens/screen.h"

class PriceJob;
class ProgressDialog;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class RequestScanTarget;

class AuthorizationRequestDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SOLICITAV4DLG";
  // `command`: IDM_AUTORIZA, IDM_CONS_CAN or IDM_FARM_POP. The screen closes
  // itself (the main window learns it from finished()).
  AuthorizationRequestDialog(QWidget* parent, int command);
  ~AuthorizationRequestDialog() override;
  friend struct ScreenPictures;

  // Enter (1), Esc (2), F2 (1045), F9 (1049) and F12 (1116).
  void OnCommand(int id) override;
  // A code read by the scanner: the fields are filled and the product is
  // included as by F2 (GUI thread). A code read while the screen waits for
  // a price is included after it.
  void EnterProduct(const QString& code, const QString& quantity, const QString& daily);

  RequestMode mode() const { return mode_; }
  // The request is running (AutoThread and the progress window).
  bool running() const { return running_ != nullptr; }
  // The screen waits for its price source (the loading, the customer
  // search, a price): the hourglass, every control but "Sai (Esc)"
  // disabled; Esc or "Sai" gives the wait up.
  bool waiting() const { return waiting_; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QMetaObject::Connection focusWatch_;  // the focus leaving the payment group
  void BuildWidgets();
  // The opening steps; false when the screen has to close again.
  bool Open(int command);
  void OfferPaymentTypes();
  // The price source (modes 2, 4, 5, 7), then the customer of the request.
  void OpenPriceSource();
  void LookUpCustomer();
  // Runs `work` on the price worker with the screen in its wait state;
  // `then` runs on the GUI thread once the work has ended. Giving the wait
  // up cancels the job and runs `cancelled` at once instead; a screen
  // destroyed meanwhile cancels it too and is never reached from it.
  void Wait(std::function<void()> work, std::function<void()> then, std::function<void()> cancelled);
  void WorkDone();
  void CancelWait();
  void SetWaiting(bool waiting);
  void Priced(const PriceQuestion& question);
  void NextScan();
  void ChoosePayment(PaymentType type);
  // Fills the prescriber, identifier and state lists of the payment type
  // (ReadRequestLists); a read failure stops the filling.
  void FillLists();
  void IdentifierChanged();
  void PrescriberChanged();
  void DateEdited(const QString& text);
  void SetFieldsEnabled(bool enabled);
  void OnEnter();
  void Include();
  // A row of the grid, its texts as RequestRow has them.
  void AddRow(const RequestRow& row);
  void Exclude();
  void Finalize();
  // AutoThread's outcome, on the GUI thread.
  void Completion(const TransactionOutcome& outcome);
  void ProgressTick();
  void Leave();
  // Stops the timers and the scanner, drops the open-screen mark and closes.
  void CloseScreen();
  void StopTimers();
  void ShowRefusal(const std::string& message, QWidget* focus);
  QWidget* FieldFor(RequestField field) const;
  RequestForm ReadForm() const;
  void FocusLater(QWidget* w);

  RequestMode mode_ = RequestMode::kAuthorization;
  bool consultation_ = false;
  bool popular_ = false;
  bool changed_ = false;        // bChanged: a payment type was chosen
  bool productAdded_ = false;
  bool pbmOnly_ = false;
  bool pbmApplied_ = false;     // the preselected PBM has taken effect
  bool typeFixed_ = false;      // Enter on the group fixed the payment type
  std::shared_ptr<RunningTransaction> running_;  // the request under way
  bool closing_ = false;
  bool sourceOpened_ = false;   // the price source was asked to load
  bool waiting_ = false;
  PaymentType payment_ = PaymentType::kNone;
  std::string customerCategory_;  // from the Rarurizi customer lookup

  QLabel* heading_ = nullptr;
  QLabel* logo_ = nullptr;
  QRadioButton* convenio_ = nullptr;
  QRadioButton* pbm_ = nullptr;
  QRadioButton* vodid_ = nullptr;
  QComboBox* identifiers_ = nullptr;
  QLabel* cardLabel_ = nullptr;
  QLineEdit* card_ = nullptr;
  QLineEdit* date_ = nullptr;
  QComboBox* prescribers_ = nullptr;
  QLabel* numberLabel_ = nullptr;
  QLineEdit* prescriberNumber_ = nullptr;
  QComboBox* states_ = nullptr;
  QLineEdit* attendant_ = nullptr;
  QGroupBox* productsBox_ = nullptr;
  QLineEdit* product_ = nullptr;
  QLineEdit* quantity_ = nullptr;
  QLabel* dailyLabel_ = nullptr;
  QLineEdit* daily_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QPushButton* include_ = nullptr;
  QPushButton* exclude_ = nullptr;
  QPushButton* finalize_ = nullptr;
  QPushButton* leave_ = nullptr;

  QTimer progress_;    // 1 s: a step of the progress bar
  QPointer<ProgressDialog> progressDialog_;
  std::shared_ptr<RequestScanTarget> scan_;
  EarlyDial dial_;     // the early dial of the dial-up links

  std::shared_ptr<PriceJob> job_;  // what the screen waits for
  std::function<void()> then_, cancelled_;
  QList<QPointer<QWidget>> waitDisabled_;  // what the wait disabled
  QPointer<QWidget> waitFocus_;
  std::deque<std::array<QString, 3>> scans_;  // codes read during a wait
};
