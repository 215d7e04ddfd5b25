/*
 * Runs the cancellation screen for an authorization or a sale, and its success screen. The
 * operator picks Convênio or PBM and then Autorização or Venda; CancelFieldsFor decides which
 * fields those choices enable. Enter walks the fields in a fixed order, and products come from the
 * keyboard or the scanner into a grid. Confirm hands the form to ConfirmCancellation, asks for a
 * yes and starts the cancellation, whose outcome Completion shows through CancelResultDialog or an
 * error box. finished_ and running_ make the handlers do nothing once the screen has ended or
 * while a cancellation runs.
 */
#include "screens/canceldialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/cp1252.h"
#include "base/state.h"
#include "base/ui.h"
#include "forms/cancelform.h"
#include "scanner/scanner.h"
#include "screens/guithread.h"
#include "screens/messagebox.h"
#include "screens/reportpreview.h"
#include "screens/widgets.h"

namespace {

constexpr const char* kAtencao = "ATENÇÃO";
constexpr const char* kSystemCaption = "Zoltara - Sistema PDV";

QFont Courier(int pixels) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(pixels);
  font.setBold(true);
  return font;
}

}  // namespace

// The scanner's reader hands its codes over here, on the GUI thread, and
// only while the screen exists.
class CancelScanTarget : public ScanTarget {
 public:
  // The QPointer turns null when the screen is destroyed, so a code queued to the GUI thread after
  // that is dropped. The third argument, the daily dose, is ignored.
  explicit CancelScanTarget(CancelDialog* screen) : screen_(screen) {}
  void EnterProduct(const std::string& code, const std::string& quantity, const std::string&) override {
    RunOnGui(qApp, [this, code, quantity] {
      if (screen_) screen_->EnterProduct(QString::fromStdString(code), QString::fromStdString(quantity));
    });
  }

 private:
  QPointer<CancelDialog> screen_;
};

CancelDialog::CancelDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Cancelamento de Autorização / Venda"));
  BuildWidgets();

  // The scanner starts only when OpenCancellation succeeds; otherwise the screen opens without
  // one.
  if (OpenCancellation(THREAD_GUI)) {
    scan_ = std::make_shared<CancelScanTarget>(this);
    if (!StartScanThread(scan_)) {
      scan_.reset();
      ShowMessageBox(parentWidget(), "Erro ao criar o processo ScanThread !", "Atenção", MB_OK | MB_ICONINFORMATION);
      // finished_ makes every handler ignore input until the queued done() runs. A done() called
      // now would not end the exec() that follows the constructor, so it is queued until the event
      // loop runs.
      finished_ = true;
      QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
      return;
    }
  }
  convenio_->setFocus();
}

CancelDialog::~CancelDialog() {
  // The scanner is stopped only when this screen started it.
  if (scan_) StopScanner();
}

void CancelDialog::BuildWidgets() {
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  auto* payment = new QGroupBox(QStringLiteral("Tipo de Pagamento"), this);
  auto* paymentLayout = new QVBoxLayout(payment);
  convenio_ = new QRadioButton(QStringLiteral("&Convênio"), payment);
  convenio_->setObjectName(QStringLiteral("convenio"));
  pbm_ = new QRadioButton(QStringLiteral("&PBM"), payment);
  pbm_->setObjectName(QStringLiteral("pbm"));
  paymentLayout->addWidget(convenio_);
  paymentLayout->addWidget(pbm_);
  top->addWidget(payment);
  auto* what = new QGroupBox(QStringLiteral("Cancelar"), this);
  auto* whatLayout = new QVBoxLayout(what);
  authorization_ = new QRadioButton(QStringLiteral("&Autorização"), what);
  authorization_->setObjectName(QStringLiteral("authorization"));
  sale_ = new QRadioButton(QStringLiteral("&Venda"), what);
  sale_->setObjectName(QStringLiteral("sale"));
  whatLayout->addWidget(authorization_);
  whatLayout->addWidget(sale_);
  top->addWidget(what);
  // No button checked at first: each pair is its own group.
  auto* paymentGroup = new QButtonGroup(this);
  paymentGroup->addButton(convenio_);
  paymentGroup->addButton(pbm_);
  auto* whatGroup = new QButtonGroup(this);
  whatGroup->addButton(authorization_);
  whatGroup->addButton(sale_);
  for (QRadioButton* b : {convenio_, pbm_, authorization_, sale_})
    connect(b, &QRadioButton::clicked, this, [this, b] { Choose(b); });

  auto* fields = new QGridLayout;
  convenios_ = new QComboBox(this);
  convenios_->setObjectName(QStringLiteral("convenios"));
  convenios_->setMinimumContentsLength(30);
  number_ = DigitsField(this, "number", 8);
  ecf_ = DigitsField(this, "ecf", 4);
  coupon_ = DigitsField(this, "coupon", 6);
  AddLabelledRow(fields, 0, "Convênio", convenios_, 0, 3);
  AddLabelledRow(fields, 1, "&Número da Transação", number_);
  // The hint spans columns 2 and 3 beside the transaction number.
  fields->addWidget(new QLabel(QStringLiteral("(Sem o dígito verificador)"), this), 1, 2, 1, 2);
  AddLabelledRow(fields, 2, "Núm. do &ECF", ecf_);
  AddLabelledRow(fields, 2, "Núm. do C&upom Fiscal", coupon_, 2);
  fields->setColumnStretch(1, 1);
  fields->setColumnStretch(3, 1);
  auto* left = new QVBoxLayout;
  left->addLayout(top);
  left->addLayout(fields);
  left->addStretch(1);

  productsBox_ = new QGroupBox(QStringLiteral("P&rodutos da receita"), this);
  productsBox_->setObjectName(QStringLiteral("productsBox"));
  auto* products = new QGridLayout(productsBox_);
  product_ = DigitsField(productsBox_, "product", 13);
  quantity_ = DigitsField(productsBox_, "quantity", 2);
  quantity_->setMaximumWidth(50);
  add_ = PushButton(productsBox_, QStringLiteral("Acrescenta"), "add");
  remove_ = PushButton(productsBox_, QStringLiteral("Exclui"), "remove");
  AddLabelOver(products, 0, "Código", product_);
  AddLabelOver(products, 0, "Quant.", quantity_, 1);
  products->addWidget(add_, 1, 2);
  products->addWidget(remove_, 1, 3);
  grid_ = new QTableWidget(0, 2, productsBox_);
  grid_->setObjectName(QStringLiteral("products"));
  grid_->setHorizontalHeaderLabels({QStringLiteral("Código"), QStringLiteral("Quantidade")});
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->verticalHeader()->hide();
  grid_->setColumnWidth(0, 150);
  grid_->horizontalHeader()->setStretchLastSection(true);
  products->addWidget(grid_, 2, 0, 1, 4);
  connect(add_, &QPushButton::clicked, this, &CancelDialog::Add);
  connect(remove_, &QPushButton::clicked, this, &CancelDialog::Remove);

  auto* middle = new QHBoxLayout;
  middle->addLayout(left, 1);
  middle->addWidget(productsBox_, 1);
  layout->addLayout(middle, 1);

  ok_ = PushButton(this, QStringLiteral("&OK"), "c1");
  cancel_ = PushButton(this, QStringLiteral("Cancel"), "c2");
  // No button is default, so Enter is left entirely to the event filter installed below.
  for (QPushButton* b : {add_, remove_, ok_, cancel_}) b->setDefault(false);
  layout->addLayout(ButtonRow({ok_, cancel_}, ButtonsAt::kRight));
  connect(ok_, &QPushButton::clicked, this, &CancelDialog::Confirm);
  connect(cancel_, &QPushButton::clicked, this, &CancelDialog::Leave);
  // Enter goes through the screen's own order, whatever has the focus.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  resize(860, 400);
}

void CancelDialog::Choose(QRadioButton* button) {
  // Clicks are ignored while a cancellation runs or after the screen has ended.
  if (running_ || finished_) return;
  // Picking a payment type refills the convênio list for that class (true for Convênio, false for
  // PBM); picking a kind only reapplies the field states.
  if (button == convenio_ || button == pbm_) FillConvenios(button == convenio_);
  ApplyChoices();
}

void CancelDialog::ApplyChoices() {
  // Either state may be unset, and an unset state leaves its widgets as they are.
  const CancelFieldStates states =
      CancelFieldsFor(convenio_->isChecked(), pbm_->isChecked(), authorization_->isChecked());
  if (states.saleFields)
    for (QWidget* w : std::initializer_list<QWidget*>{ecf_, coupon_, productsBox_}) w->setEnabled(*states.saleFields);
  if (states.kinds)
    for (QWidget* w : std::initializer_list<QWidget*>{authorization_, sale_}) w->setEnabled(*states.kinds);
}

void CancelDialog::FillConvenios(bool convenioClass) {
  convenios_->clear();
  for (const CancelConvenio& c : CancelConvenios(THREAD_GUI, convenioClass))
    convenios_->addItem(QString::fromStdString(Cp1252ToUtf8(c.name)), QVariant::fromValue(c.code));
  // Index 0 when there is any entry, and -1 when the list is empty, which Confirm reads as no
  // convênio chosen.
  convenios_->setCurrentIndex(convenios_->count() > 0 ? 0 : -1);
}

void CancelDialog::Refuse(const std::string& message, QWidget* focus) {
  ShowMessageBox(this, message.c_str(), kAtencao, MB_OK | MB_ICONINFORMATION);
  // The window is made active again after the message box, so the focus can return to the field at
  // fault.
  activateWindow();
  if (focus) focus->setFocus();
}

void CancelDialog::EnterProduct(const QString& code, const QString& quantity) {
  // A scanned code is dropped when the screen has ended or is running, or when product entry is
  // disabled. A scan therefore adds only the rows the operator could add by hand.
  if (finished_ || running_ || !add_->isEnabled() || !productsBox_->isEnabled()) return;
  product_->setText(code);
  quantity_->setText(quantity);
  Add();
}

void CancelDialog::Add() {
  std::string code;
  int count = 0;
  const CancelRefusal refusal =
      CancelProductRefusal(product_->text().toStdString(), quantity_->text().toStdString(), &code, &count);
  // An empty refusal message means the product is accepted, with `code` and `count` filled in.
  if (!refusal.message.empty()) {
    Refuse(refusal.message, refusal.focus == CancelField::kProduct ? product_ : quantity_);
    return;
  }
  // The newest row goes on top at row 0. Remove also deletes row 0, so "Exclui" undoes the last
  // "Acrescenta" whatever row is selected.
  grid_->insertRow(0);
  grid_->setItem(0, 0, new QTableWidgetItem(QString::fromStdString(code)));
  auto* q = new QTableWidgetItem(QString::number(count));
  q->setTextAlignment(Qt::AlignCenter);
  grid_->setItem(0, 1, q);
  product_->clear();
  quantity_->clear();
  product_->setFocus();
}

void CancelDialog::Remove() {
  if (grid_->rowCount() > 0) grid_->removeRow(0);
}

void CancelDialog::Confirm() {
  if (running_ || finished_) return;
  CancelForm form;
  form.convenioChecked = convenio_->isChecked();
  form.authorizationChecked = authorization_->isChecked();
  // With no convênio the index is -1, the item data is invalid and toUInt gives 0.
  form.convenioSelected = convenios_->currentIndex() >= 0;
  form.convenioCode = convenios_->currentData().toUInt();
  form.convenioPosition = convenios_->currentIndex();
  form.number = number_->text().toStdString();
  form.ecf = ecf_->text().toStdString();
  form.coupon = coupon_->text().toStdString();
  // Products are read in grid order, newest first.
  for (int r = 0; r < grid_->rowCount(); ++r)
    form.products.emplace_back(grid_->item(r, 0)->text().toStdString(), grid_->item(r, 1)->text().toInt());
  std::string saleNumber;
  CancelRefusal refusal;
  const int rc = ConfirmCancellation(THREAD_GUI, form, &saleNumber, &refusal);
  // A refusal names the field for the focus. CANCEL_READY fills saleNumber, and any other code
  // leaves the screen as it is without a message.
  if (rc == CANCEL_REFUSED) {
    Refuse(refusal.message, refusal.focus == CancelField::kConvenio ? static_cast<QWidget*>(convenios_) : number_);
    return;
  }
  if (rc != CANCEL_READY) return;
  // Only an explicit yes goes on; a no or a closed box leaves the form as it was.
  if (ShowMessageBox(this,
                     "Esta operação excluirá completamente\na transação informada. Não será mais\npossível "
                     "utiliza-la mais tarde.\n\nVocê deseja realmente excluir esta transação ?",
                     kAtencao, MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  // OK and the transaction number stay disabled while the cancellation runs; the other handlers
  // return on running_.
  ok_->setEnabled(false);
  number_->setEnabled(false);
  running_ = StartCancellation(saleNumber, CompletionOn(this, [this](const TransactionOutcome& o) { Completion(o); }));
  if (!running_) {
    ShowMessageBox(this, "Erro ao criar o processo CancThread !", kSystemCaption, MB_OK | MB_ICONERROR);
    finished_ = true;
    done(QDialog::Rejected);
    return;
  }
  // The scanner stops once the cancellation is under way, so the products can no longer change.
  if (scan_) StopScanner();
}

void CancelDialog::Completion(const TransactionOutcome& outcome) {
  running_.reset();
  // running_ is cleared in any case. An outcome that arrives after the screen has ended, or that
  // is marked setAside, changes nothing more.
  if (finished_ || outcome.setAside) return;
  finished_ = true;
  std::string failure;
  const bool cancelled = CancellationDone(outcome, &failure);
  if (cancelled) {
    // The screen hides before the success screen opens, and that screen takes this screen's
    // parent, so only it shows.
    hide();
    CancelResultDialog result(parentWidget(), 0);
    result.exec();
  } else {
    ShowMessageBox(this, failure.c_str(), kSystemCaption, MB_OK | MB_ICONERROR);
  }
  // The screen ends Accepted only when the cancellation went through.
  done(cancelled ? QDialog::Accepted : QDialog::Rejected);
}

// Esc and every other reject go through Leave, so the scanner and a running cancellation are
// stopped first.
void CancelDialog::reject() { Leave(); }

void CancelDialog::Leave() {
  // Once finished_ is set, Leave does nothing, since done() has already been called or queued.
  if (finished_) return;
  if (scan_) StopScanner();
  // A cancellation under way stops at its next step; nothing of its answer
  // is stored or shown, and the screen does not wait for it.
  if (running_) running_->Cancel();
  running_.reset();
  finished_ = true;
  LeaveCancellation(THREAD_GUI);
  done(QDialog::Rejected);
}

bool CancelDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter and Return are swallowed on every filtered child and handled by OnEnter instead.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      OnEnter();
      return true;
    }
  }
  return OperatorScreen::eventFilter(watched, event);
}

// Moves the focus along the screen's fixed order. With PBM and Venda the walk goes PBM, convênio
// list, coupon; from the sale choice it goes to the transaction number, then ECF, coupon, product,
// quantity and "Acrescenta". With Convênio or Autorização, Enter on the transaction number
// confirms at once.
void CancelDialog::OnEnter() {
  if (running_ || finished_) return;
  QWidget* focus = QApplication::focusWidget();
  const bool conv = convenio_->isChecked();
  if (focus == ok_) {
    Confirm();
  } else if (focus == convenio_) {
    pbm_->setFocus();
  } else if (focus == pbm_) {
    convenios_->setFocus();
  } else if (focus == convenios_) {
    // With "Convênio" the next field ("Autorização") is disabled: the focus
    // stays.
    if (!conv) coupon_->setFocus();
  } else if (focus == authorization_) {
    sale_->setFocus();
  } else if (focus == sale_) {
    number_->setFocus();
  } else if (focus == number_) {
    if (conv || authorization_->isChecked())
      Confirm();
    else
      ecf_->setFocus();
  } else if (focus == ecf_) {
    coupon_->setFocus();
  } else if (focus == coupon_) {
    product_->setFocus();
  } else if (focus == product_) {
    quantity_->setFocus();
  } else if (focus == quantity_) {
    add_->setFocus();
  } else if (focus == add_) {
    // On "Acrescenta", Enter adds the product when a code is typed, and otherwise moves on to
    // "Exclui" and then to "OK".
    if (!product_->text().isEmpty())
      Add();
    else
      remove_->setFocus();
  } else if (focus == remove_) {
    ok_->setFocus();
  } else if (conv) {
    number_->setFocus();
  } else if (pbm_->isChecked()) {
    authorization_->setFocus();
  } else {
    convenio_->setFocus();
  }
}

// SHOWCANDLG --------------------------------------------------------------

CancelResultDialog::CancelResultDialog(QWidget* parent, int param) : OperatorScreen(parent, kName) {
  // With kSample the screen shows fixed numbers instead of the transaction's, and its print button
  // is disabled.
  const bool sample = param == kSample;
  setWindowTitle(QStringLiteral("Cancelamento"));
  QString authorization = QString::fromLatin1(ThisTransaction().authNumber);
  // Both numbers come from the same authorization-number buffer, read as Latin-1.
  QString cancellation = authorization;
  if (sample) {
    authorization = QStringLiteral("123456789");
    cancellation = QStringLiteral("791519878");
  }
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("Cancelamento Efetuado\ncom Sucesso"), this);
  heading->setObjectName(QStringLiteral("heading"));
  heading->setFont(Courier(36));
  heading->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);
  auto* fields = new QGridLayout;
  auto value = [this](const QString& text, const char* name) {
    auto* v = new QLabel(text, this);
    v->setObjectName(QLatin1String(name));
    v->setFont(Courier(24));
    v->setFrameShape(QFrame::StyledPanel);
    v->setAlignment(Qt::AlignCenter);
    v->setMinimumWidth(220);
    return v;
  };
  // CancelledNumberLabel picks the first row's label from the sample flag and the transaction
  // context.
  auto* first = new QLabel(QString::fromUtf8(CancelledNumberLabel(sample, TransactionContext())), this);
  first->setObjectName(QStringLiteral("firstLabel"));
  fields->addWidget(first, 0, 0);
  fields->addWidget(value(authorization, "authorization"), 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("Código do Cancelamento"), this), 1, 0);
  fields->addWidget(value(cancellation, "cancellation"), 1, 1);
  layout->addLayout(fields);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  QPushButton* print = PushButton(this, QStringLiteral("Imprime"), "print");
  // The sample is no cancellation: it has no receipt.
  print->setEnabled(!sample);
  layout->addLayout(ButtonRow({ok, print}, ButtonsAt::kCentre));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(print, &QPushButton::clicked, this, [this] { OpenReportPreview(this, VIEW_CANCELLATION_RECEIPT); });
  ok->setFocus();
}
