/*
 * Runs the sale screen: the operator chooses a payment type, types an authorization number and
 * searches, gets the authorized products in a grid with editable quantities, and finalizes with
 * ECF and coupon numbers. Search and Finalize start worker transactions whose outcomes come back
 * on the GUI thread in SearchDone and SaleDone; searching_ and selling_ block other actions
 * meanwhile, and closing_ makes every entry point return once the screen is on its way out. Enter
 * from any child goes through OnEnter's field order, and a successful sale shows SaleDoneDialog.
 */
#include "screens/saledialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/state.h"
#include "base/ui.h"
#include "forms/commands.h"
#include "screens/messagebox.h"
#include "screens/paymentwidgets.h"
#include "screens/reportpreview.h"
#include "screens/widgets.h"

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// Grid columns; "Reg." (the record in FILE_TPRD) is hidden, the quantity
// field sits in the last one.
enum GridColumn { kColCode, kColName, kColGranted, kColMaximum, kColPrice, kColToPay, kColReg, kColQuantity, kColumns };

}  // namespace

// The second argument is ignored. Number entry and listing start disabled; OfferPaymentTypes may
// enable the number at once when PBM is taken without asking.
SaleDialog::SaleDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  // No close box: the screen is left by "Cancela (Esc)".
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Finalização de Venda"));
  BuildWidgets();
  SetNumberEntry(false);
  SetListing(false);
  OfferPaymentTypes();
}

SaleDialog::~SaleDialog() {
}

void SaleDialog::BuildWidgets() {
  auto* layout = new QVBoxLayout(this);

  // The group is packed to the left and each click goes through ChoosePayment, which may refuse
  // the choice.
  const PaymentButtons payment = MakePaymentButtons(this, true, [this](PaymentType type) { ChoosePayment(type); });
  convenio_ = payment.convenio;
  pbm_ = payment.pbm;
  vodid_ = payment.vodid;
  layout->addWidget(payment.group);

  auto* fields = new QGridLayout;
  number_ = DigitsField(this, "number", 14, "[0-9 -]*");
  search_ = PushButton(this, QStringLiteral("&Pesquisa (F2)"), "c1045");
  ecf_ = DigitsField(this, "ecf", 4);
  coupon_ = DigitsField(this, "coupon", 6);
  AddLabelledRow(fields, 0, "&Autorização", number_, 0);
  fields->addWidget(search_, 0, 2);
  AddLabelledRow(fields, 0, "Número do &ECF", ecf_, 3);
  AddLabelledRow(fields, 0, "Cupom Fi&scal", coupon_, 5);
  fields->setColumnStretch(1, 2);
  fields->setColumnStretch(4, 1);
  fields->setColumnStretch(6, 1);
  layout->addLayout(fields);
  connect(search_, &QPushButton::clicked, this, &SaleDialog::Search);
  // Another number than the one searched must not be sold with the
  // products listed for the first one: the listing goes.
  connect(number_, &QLineEdit::textEdited, this, [this] {
    if (!items_.empty() || grid_->rowCount() > 0) {
      ClearListing();
      SetListing(false);
    }
  });

  grid_ = new QTableWidget(0, kColumns, this);
  grid_->setObjectName(QStringLiteral("products"));
  grid_->setHorizontalHeaderLabels({QStringLiteral("Cód. de Barras"), QStringLiteral("Descrição do Produto"),
                                    QStringLiteral("Quant.\nAut."), QStringLiteral("Preço Máx.\nConsumidor"),
                                    QStringLiteral("Preço de\nVenda"), QStringLiteral("Valor a\nPagar"),
                                    QStringLiteral("Reg."), QStringLiteral("Quan\ntid.")});
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setMinimumHeight(2 * grid_->fontMetrics().height() + 10);
  // The terminal's widths, a third wider for today's fonts.
  const int widths[] = {135, 330, 55, 95, 95, 95, 0, 52};
  for (int c = 0; c < kColumns; ++c) grid_->setColumnWidth(c, widths[c]);
  grid_->setColumnHidden(kColReg, true);
  grid_->horizontalHeader()->setSectionResizeMode(kColName, QHeaderView::Stretch);
  layout->addWidget(grid_, 1);

  status_ = PlainLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  layout->addWidget(status_);

  leave_ = PushButton(this, QStringLiteral("&Cancela (Esc)"), "c2");
  finalize_ = PushButton(this, QStringLiteral("&Finaliza (F12)"), "c1116");
  // Enter is taken by the event filter installed below, so no button is made the default.
  for (QPushButton* b : {search_, leave_, finalize_}) b->setDefault(false);
  layout->addLayout(ButtonRow({leave_, finalize_}, ButtonsAt::kRight));
  connect(leave_, &QPushButton::clicked, this, &SaleDialog::Leave);
  connect(finalize_, &QPushButton::clicked, this, &SaleDialog::Finalize);

  // Enter goes through the screen's own order, whatever has the focus; the
  // ECF, coupon and quantity fields select their text when entered.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  resize(1000, 560);
}

void SaleDialog::OfferPaymentTypes() {
  const PaymentOffer offer = SalePaymentOffer();
  // The Vodid and Convênio buttons not on offer are disabled and hidden; PBM is hidden only when
  // it is taken at once.
  for (auto [button, offered] : {std::pair<QRadioButton*, bool>{vodid_, offer.vodid}, {convenio_, offer.convenio}})
    if (!offered) {
      button->setEnabled(false);
      button->hide();
    }
  // With PBM at once the whole payment group disappears and the screen starts on the number, as if
  // PBM had been chosen.
  if (offer.pbmAtOnce) {
    pbm_->setChecked(true);
    ChoosePayment(PaymentType::kPbm);
    pbm_->setEnabled(false);
    pbm_->hide();
    findChild<QGroupBox*>(QStringLiteral("payment"))->hide();
    number_->setFocus();
    return;
  }
  // Otherwise the focus goes to the first enabled button in group order, so Enter on it chooses
  // that type.
  for (QRadioButton* b : {convenio_, pbm_, vodid_})
    if (b->isEnabled()) {
      b->setFocus();
      break;
    }
}

void SaleDialog::ChoosePayment(PaymentType type) {
  // No type change while a worker runs or the screen is closing: it would clear a listing the
  // worker is about to fill or sell.
  if (searching_ || selling_ || closing_) return;
  if (type == PaymentType::kVodid) {
    const std::string refusal = VodidTableRefusal(THREAD_GUI);
    if (!refusal.empty()) {
      RefuseVodid(this, vodid_, refusal);
      activateWindow();
      // The button of the previous choice is checked again; with no previous choice none stays
      // checked, since RefuseVodid unchecked the Vodid one.
      if (payment_ == PaymentType::kConvenio) convenio_->setChecked(true);
      if (payment_ == PaymentType::kPbm) pbm_->setChecked(true);
      return;
    }
  }
  payment_ = type;
  // A new type starts over: the listing goes, the number can be typed and searched, and ECF,
  // coupon, grid and finalize stay off until a search answers.
  ClearListing();
  SetNumberEntry(true);
  SetListing(false);
}

void SaleDialog::SetNumberEntry(bool enabled) {
  number_->setEnabled(enabled);
  search_->setEnabled(enabled);
}

void SaleDialog::SetListing(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{ecf_, coupon_, grid_, finalize_}) w->setEnabled(enabled);
  // Only the quantity fields that exist are toggled; rows beyond SALE_QUANTITY_FIELDS have none.
  for (int r = 0; r < static_cast<int>(quantities_.size()); ++r) quantities_[r]->setEnabled(enabled);
}

void SaleDialog::ClearListing() {
  items_.clear();
  quantities_.clear();
  grid_->setRowCount(0);
}

void SaleDialog::ShowItems(const std::vector<SaleItem>& items) {
  items_ = items;
  grid_->setRowCount(static_cast<int>(items_.size()));
  for (int r = 0; r < static_cast<int>(items_.size()); ++r) {
    const SaleItem& item = items_[static_cast<std::size_t>(r)];
    // The record number goes into the hidden column, so each row keeps the FILE_TPRD record it
    // came from.
    const SaleRowText row = SaleRowCells(item.record, Convtp());
    const std::string cells[] = {row.code, row.name, row.granted, row.maximum, row.price, row.toPay,
                                 std::to_string(item.recno)};
    for (int c = 0; c <= kColReg; ++c) {
      auto* cell = new QTableWidgetItem(Q(cells[c]));
      if (c == kColGranted) cell->setTextAlignment(Qt::AlignCenter);
      if (c >= kColMaximum && c <= kColToPay) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grid_->setItem(r, c, cell);
    }
    // Only the first SALE_QUANTITY_FIELDS rows get a quantity field, so the field of row r is
    // quantities_[r]. It starts at the approved quantity and gets the event filter for Enter and
    // select-on-focus.
    if (r < SALE_QUANTITY_FIELDS) {
      QLineEdit* quantity = DigitsField(grid_, "", 2);
      quantity->setObjectName(QStringLiteral("quantity%1").arg(r));
      quantity->setAlignment(Qt::AlignCenter);
      quantity->setText(QString::number(item.record.PRD_QTDAPROV));
      quantity->installEventFilter(this);
      grid_->setCellWidget(r, kColQuantity, quantity);
      quantities_.push_back(quantity);
    }
  }
}

QLineEdit* SaleDialog::QuantityField(int row) const {
  // Null for a row with no field, which OnEnter takes as the end of the quantity chain.
  return row >= 0 && row < static_cast<int>(quantities_.size()) ? quantities_[row] : nullptr;
}

void SaleDialog::Refuse(const SaleRefusal& refusal) {
  ShowMessageBox(this, refusal.message.c_str(), refusal.caption, MB_OK | MB_ICONINFORMATION);
  // The keys come back to this screen, on the field the message is about.
  activateWindow();
  if (refusal.focus == SaleField::kNumber) number_->setFocus();
}

void SaleDialog::ShowStatus(const QString& text) {
  status_->setText(text);
  // The text goes both to the screen's own label and to status part 0 of the interface.
  GetUi().StatusText(0, text.toStdString());
}

// A worker that could not be created ends the screen.
void SaleDialog::Fail(const SaleRefusal& refusal) {
  ShowMessageBox(this, refusal.message.c_str(), refusal.caption, MB_OK | MB_ICONERROR);
  CloseScreen();
}

void SaleDialog::Search() {
  if (closing_ || searching_ || selling_ || !search_->isEnabled()) return;
  SaleRefusal refusal;
  const int rc =
      StartSaleSearch(THREAD_GUI, number_->text().toStdString(), Convtp(),
                       CompletionOn(this, [this](const TransactionOutcome& o) { SearchDone(o); }), &running_, &refusal);
  // SALE_STEP_REFUSED shows the refusal and returns; SALE_STEP_STARTED clears the listing and
  // waits for SearchDone; SALE_STEP_NO_THREAD clears it and ends the screen through Fail; any
  // other code returns with nothing changed.
  if (rc == SALE_STEP_REFUSED) Refuse(refusal);
  if (rc != SALE_STEP_STARTED && rc != SALE_STEP_NO_THREAD) return;
  ClearListing();
  SetListing(false);
  search_->setEnabled(false);
  status_->clear();
  if (rc == SALE_STEP_NO_THREAD) {
    Fail(refusal);
    return;
  }
  // Set only once a worker started, so SearchDone is the one place that clears it; the search
  // button stays off until then.
  searching_ = true;
}

void SaleDialog::SearchDone(const TransactionOutcome& outcome) {
  searching_ = false;
  running_.reset();
  // An outcome arriving after Leave or CloseScreen, or one set aside, is dropped without touching
  // the widgets.
  if (closing_ || outcome.setAside) return;
  search_->setEnabled(true);
  const SaleSearchAnswer answer = FinishSaleSearch(THREAD_GUI, outcome, Convtp());
  // A non-empty status replaces the listing: it goes on the status line and the focus returns to
  // the number for another try.
  if (!answer.status.empty()) {
    ShowStatus(Q(answer.status));
    activateWindow();
    number_->setFocus();
    return;
  }
  ShowItems(answer.listing.items);
  // An empty listing keeps ECF, coupon and finalize off; the refusal is shown only when it carries
  // a message.
  if (items_.empty()) {
    if (!answer.refusal.message.empty()) Refuse(answer.refusal);
    return;
  }
  SetListing(true);
  ecf_->setFocus();
}

void SaleDialog::Finalize() {
  if (closing_ || searching_ || selling_ || !finalize_->isEnabled()) return;
  SaleForm form;
  form.ecf = ecf_->text().toStdString();
  form.coupon = coupon_->text().toStdString();
  form.convtp = Convtp();
  form.items = items_;
  // items_ and quantities_ share row order, so each quantity text goes with the item of its row;
  // rows without a field add none.
  for (QLineEdit* q : quantities_) form.quantities.push_back(q->text().toStdString());
  SaleRefusal refusal;
  const int rc = StartSale(THREAD_GUI, number_->text().toStdString(), form,
                            CompletionOn(this, [this](const TransactionOutcome& o) { SaleDone(o); }), &running_,
                            &refusal);
  if (rc == SALE_STEP_REFUSED) Refuse(refusal);
  // Same codes as in Search: a refusal leaves everything editable, a started sale locks the screen
  // until SaleDone.
  if (rc != SALE_STEP_STARTED && rc != SALE_STEP_NO_THREAD) return;
  SetListing(false);
  SetNumberEntry(false);
  status_->clear();
  if (rc == SALE_STEP_NO_THREAD) {
    Fail(refusal);
    return;
  }
  selling_ = true;
}

void SaleDialog::SaleDone(const TransactionOutcome& outcome) {
  selling_ = false;
  running_.reset();
  if (closing_ || outcome.setAside) return;
  SetNumberEntry(true);
  std::string status;
  // On success the sale screen hides and the modal sale number dialog opens over its owner; the
  // sale screen is closed only once that dialog ends.
  if (SaleSucceeded(outcome, &status)) {
    QWidget* owner = parentWidget();
    hide();
    SaleDoneDialog shown(owner);
    shown.exec();
    CloseSaleScreen(THREAD_GUI);
    CloseScreen();
    return;
  }
  ShowStatus(Q(status));
  // The same products can be sold again, with other quantities.
  SetListing(true);
  activateWindow();
  finalize_->setFocus();
}

void SaleDialog::OnCommand(int id) {
  // Every command is dropped once closing_ is set; IDC_INCLUI searches and IDC_FINALIZA finalizes.
  if (closing_) return;
  switch (id) {
    case IDC_OK:
      OnEnter();
      break;
    case IDC_CANCEL:
      Leave();
      break;
    case IDC_INCLUI:
      Search();
      break;
    case IDC_FINALIZA:
      Finalize();
      break;
    default:
      break;  // F9 does nothing here
  }
}

void SaleDialog::OnEnter() {
  if (searching_ || selling_) return;
  QWidget* focus = QApplication::focusWidget();
  // On a payment button, the first Enter chooses that type; once a type is chosen, Enter moves on
  // to the number.
  if (focus == convenio_ || focus == pbm_ || focus == vodid_) {
    if (payment_ == PaymentType::kNone) {
      auto* button = static_cast<QRadioButton*>(focus);
      button->setChecked(true);
      ChoosePayment(focus == convenio_ ? PaymentType::kConvenio
                    : focus == pbm_    ? PaymentType::kPbm
                                       : PaymentType::kVodid);
    } else {
      number_->setFocus();
    }
    return;
  }
  if (focus == finalize_ || focus == grid_) {
    Finalize();
  } else if (focus == leave_) {
    Leave();
  } else if (focus == number_) {
    // The number is checked before the search is offered; a refused number shows its refusal
    // instead of moving on.
    const SaleRefusal refusal = CheckSaleNumber(number_->text().toStdString());
    if (refusal.message.empty())
      search_->setFocus();
    else
      Refuse(refusal);
  } else if (focus == search_) {
    Search();
  } else if (focus == ecf_) {
    coupon_->setFocus();
  } else if (focus == coupon_ || std::find(quantities_.begin(), quantities_.end(), focus) != quantities_.end()) {
    const auto at = std::find(quantities_.begin(), quantities_.end(), focus);
    // Enter walks coupon, quantity 0, 1 and so on, then finalize: from the coupon next is 0; from
    // field 2 next is 3, and with no field 3, or a disabled one, the focus goes to finalize.
    const int next = at == quantities_.end() ? 0 : static_cast<int>(at - quantities_.begin()) + 1;
    QLineEdit* field = QuantityField(next);
    if (field && field->isEnabled())
      field->setFocus();
    else
      finalize_->setFocus();
  }
}

bool SaleDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter is consumed here and routed through OnCommand(IDC_OK), whatever widget has the focus.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      OnCommand(IDC_OK);
      return true;
    }
  } else if (event->type() == QEvent::FocusIn) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // selectAll runs from the event loop, after the focus change has been handled; the number
    // field keeps its text unselected.
    if (edit && edit != number_) QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
  }
  return OperatorScreen::eventFilter(watched, event);
}

// Esc and any rejection go through Leave, so a running worker is cancelled and the sale screen
// closed rather than simply hidden.
void SaleDialog::reject() { OnCommand(IDC_CANCEL); }

void SaleDialog::closeEvent(QCloseEvent* event) {
  // Only the screen's own way out closes it.
  if (!closing_) {
    event->ignore();
    return;
  }
  OperatorScreen::closeEvent(event);
}

void SaleDialog::Leave() {
  if (closing_) return;
  // A search or a sale under way stops at its next step; nothing of its
  // answer is stored or shown, and the screen does not wait for it.
  if (running_) running_->Cancel();
  running_.reset();
  searching_ = selling_ = false;
  CloseSaleScreen(THREAD_GUI);
  CloseScreen();
}

void SaleDialog::CloseScreen() {
  if (closing_) return;
  // closing_ is set at once, so every entry point and any late worker outcome is ignored from
  // here, while the dialog itself ends later.
  closing_ = true;
  // From the event loop, so that a screen that fails while it opens is
  // closed once the main window has shown it.
  QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
}

// VENDA_SHOW --------------------------------------------------------------

SaleDoneDialog::SaleDoneDialog(QWidget* parent) : QDialog(parent) {
  // Shows the number from SaleDoneNumber in large bold type; OK closes it and the print button
  // prints the receipt or previews it.
  setObjectName(QLatin1String(kName));
  setWindowTitle(QStringLiteral("Venda concluída"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Número da venda:"), this));
  auto* number = new QLabel(Q(SaleDoneNumber()), this);
  number->setObjectName(QStringLiteral("number"));
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(30);
  font.setBold(true);
  number->setFont(font);
  number->setAlignment(Qt::AlignCenter);
  layout->addWidget(number, 1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  QPushButton* print = PushButton(this, QStringLiteral("Imprime Recibo..."), "print");
  layout->addLayout(ButtonRow({ok, print}, ButtonsAt::kCentre));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(print, &QPushButton::clicked, this, &SaleDoneDialog::PrintReceipt);
  ok->setFocus();
  resize(360, 180);
}

void SaleDoneDialog::PrintReceipt() {
  // Without a printer the linked coupon shows on the preview (report 7).
  if (!PrintLinkedCoupon(THREAD_GUI)) OpenReportPreview(this, VIEW_LAST_SALE_RECEIPT);
}
