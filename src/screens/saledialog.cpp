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
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "forms/commands.h"
#include "forms/samples.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "iso8583/errors.h"
#include "printing/printer.h"
#include "printing/receipts.h"
#include "screens/messagebox.h"
#include "screens/paymentwidgets.h"
#include "screens/reportpreview.h"
#include "store/recordfile.h"
#include "transactions/workers.h"

namespace {

constexpr const char* kAtencao = "ATENÇÃO";
constexpr const char* kVenda = "Venda";
constexpr const char* kSystemCaption = "Zoltara - Sistema PDV";

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// Grid columns; "Reg." (the record in FILE_TPRD) is hidden, the quantity
// field sits in the last one.
enum GridColumn { kColCode, kColName, kColGranted, kColMaximum, kColPrice, kColToPay, kColReg, kColQuantity, kColumns };

bool WorkerBusy() { return bBusy(); }

}  // namespace

SaleDialog::SaleDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  // No close box: the screen is left by "Cancela (Esc)".
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Finalização de Venda"));
  BuildWidgets();
  searchTimer_.setInterval(500);
  saleTimer_.setInterval(500);
  connect(&searchTimer_, &QTimer::timeout, this, &SaleDialog::SearchDone);
  connect(&saleTimer_, &QTimer::timeout, this, &SaleDialog::SaleDone);
  SetNumberEntry(false);
  SetListing(false);
  OfferPaymentTypes();
}

SaleDialog::~SaleDialog() {
  searchTimer_.stop();
  saleTimer_.stop();
}

void SaleDialog::BuildWidgets() {
  auto* layout = new QVBoxLayout(this);

  const PaymentButtons payment = MakePaymentButtons(this, true, [this](PaymentType type) { ChoosePayment(type); });
  convenio_ = payment.convenio;
  pbm_ = payment.pbm;
  vodid_ = payment.vodid;
  layout->addWidget(payment.group);

  auto* fields = new QGridLayout;
  auto label = [this](const char* text, QWidget* buddy) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setBuddy(buddy);
    return l;
  };
  number_ = DigitsField(this, "number", 14, "[0-9 -]*");
  search_ = new QPushButton(QStringLiteral("&Pesquisa (F2)"), this);
  search_->setObjectName(QStringLiteral("search"));
  ecf_ = DigitsField(this, "ecf", 4);
  coupon_ = DigitsField(this, "coupon", 6);
  fields->addWidget(label("&Autorização", number_), 0, 0);
  fields->addWidget(number_, 0, 1);
  fields->addWidget(search_, 0, 2);
  fields->addWidget(label("Número do &ECF", ecf_), 0, 3);
  fields->addWidget(ecf_, 0, 4);
  fields->addWidget(label("Cupom Fi&scal", coupon_), 0, 5);
  fields->addWidget(coupon_, 0, 6);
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

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  leave_ = new QPushButton(QStringLiteral("&Cancela (Esc)"), this);
  leave_->setObjectName(QStringLiteral("c2"));
  finalize_ = new QPushButton(QStringLiteral("&Finaliza (F12)"), this);
  finalize_->setObjectName(QStringLiteral("c1116"));
  buttons->addWidget(leave_);
  buttons->addWidget(finalize_);
  layout->addLayout(buttons);
  connect(leave_, &QPushButton::clicked, this, &SaleDialog::Leave);
  connect(finalize_, &QPushButton::clicked, this, &SaleDialog::Finalize);
  for (QPushButton* b : {search_, leave_, finalize_}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  // Enter goes through the screen's own order, whatever has the focus; the
  // ECF, coupon and quantity fields select their text when entered.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  resize(1000, 560);
}

void SaleDialog::OfferPaymentTypes() {
  const char* flags = gstInit.FARM_FLAGS;
  if (flags[6] == '0') {
    vodid_->setEnabled(false);
    vodid_->hide();
  }
  if (flags[5] == '0') {
    convenio_->setEnabled(false);
    convenio_->hide();
    if (flags[6] == '0') {
      pbm_->setChecked(true);
      ChoosePayment(PaymentType::kPbm);
      pbm_->setEnabled(false);
      pbm_->hide();
      findChild<QGroupBox*>(QStringLiteral("payment"))->hide();
      number_->setFocus();
      return;
    }
  }
  for (QRadioButton* b : {convenio_, pbm_, vodid_})
    if (b->isEnabled()) {
      b->setFocus();
      break;
    }
}

void SaleDialog::ChoosePayment(PaymentType type) {
  if (searching_ || selling_ || closing_) return;
  if (type == PaymentType::kVodid) {
    const std::string refusal = VodidTableRefusal(THREAD_GUI);
    if (!refusal.empty()) {
      RefuseVodid(this, vodid_, refusal);
      activateWindow();
      if (payment_ == PaymentType::kConvenio) convenio_->setChecked(true);
      if (payment_ == PaymentType::kPbm) pbm_->setChecked(true);
      return;
    }
  }
  payment_ = type;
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
  for (int r = 0; r < static_cast<int>(quantities_.size()); ++r) quantities_[r]->setEnabled(enabled);
}

void SaleDialog::ClearListing() {
  items_.clear();
  quantities_.clear();
  grid_->setRowCount(0);
}

QLineEdit* SaleDialog::QuantityField(int row) const {
  return row >= 0 && row < static_cast<int>(quantities_.size()) ? quantities_[row] : nullptr;
}

void SaleDialog::Refuse(const std::string& message, const char* caption, QWidget* focus) {
  ShowMessageBox(this, message.c_str(), caption, MB_OK | MB_ICONINFORMATION);
  // The keys come back to this screen, on the field the message is about.
  activateWindow();
  if (focus) focus->setFocus();
}

void SaleDialog::ShowStatus(const QString& text) {
  status_->setText(text);
  GetUi().StatusText(0, text.toStdString());
}

bool SaleDialog::CheckNumber() {
  std::string number;
  const std::string refusal = AuthorizationFieldRefusal(number_->text().toStdString(), &number);
  if (!refusal.empty()) {
    Refuse(refusal, kAtencao, number_);
    return false;
  }
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%s", number.c_str());
  return true;
}

void SaleDialog::Search() {
  if (closing_ || searching_ || selling_ || WorkerBusy() || !search_->isEnabled()) return;
  if (!CheckNumber()) return;
  if (!bPrepareSaleSearch(THREAD_GUI, gszNumAutorizacao, Convtp())) return;
  ClearListing();
  SetListing(false);
  search_->setEnabled(false);
  status_->clear();
  if (!StartAutoThread()) {
    ShowMessageBox(this, "Erro ao criar o processo AutoThread !", kSystemCaption, MB_OK | MB_ICONERROR);
    CloseScreen();
    return;
  }
  searching_ = true;
  searchTimer_.start();
}

void SaleDialog::SearchDone() {
  if (static_cast<bool>(gbEmAutorizacao)) return;
  searchTimer_.stop();
  searching_ = false;
  if (closing_) return;
  search_->setEnabled(true);
  if (giLastAuto != 0) {
    std::string text = LastErrorText();
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, text.find_first_not_of(' '));
    ShowStatus(QStringLiteral("Erro: ") + Q(text));
    activateWindow();
    number_->setFocus();
    return;
  }
  const std::uint8_t convtp = Convtp();
  const SaleListing listing = ListSaleItems(THREAD_GUI, gstTabelaTrans.LOT_NSUPOS, convtp);
  items_ = listing.items;
  grid_->setRowCount(static_cast<int>(items_.size()));
  for (int r = 0; r < static_cast<int>(items_.size()); ++r) {
    const SaleItem& item = items_[static_cast<std::size_t>(r)];
    const SaleRowText row = SaleRowCells(item.record, convtp);
    const std::string cells[] = {row.code, row.name, row.granted, row.maximum, row.price, row.toPay,
                                 std::to_string(item.recno)};
    for (int c = 0; c <= kColReg; ++c) {
      auto* cell = new QTableWidgetItem(Q(cells[c]));
      if (c == kColGranted) cell->setTextAlignment(Qt::AlignCenter);
      if (c >= kColMaximum && c <= kColToPay) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grid_->setItem(r, c, cell);
    }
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
  const std::string empty = EmptyListingMessage(listing);
  if (!empty.empty()) {
    if (!listing.readError) Refuse(empty, kVenda, number_);
    return;
  }
  SetListing(true);
  ecf_->setFocus();
}

void SaleDialog::Finalize() {
  if (closing_ || searching_ || selling_ || WorkerBusy() || !finalize_->isEnabled()) return;
  if (!CheckNumber()) return;
  SaleForm form;
  form.ecf = ecf_->text().toStdString();
  form.coupon = coupon_->text().toStdString();
  form.convtp = Convtp();
  form.items = items_;
  for (QLineEdit* q : quantities_) form.quantities.push_back(q->text().toStdString());
  std::string saleNumber;
  const int rc = iPrepareSale(THREAD_GUI, form, &saleNumber);
  if (rc == SALE_NOTHING) {
    Refuse("Nenhum item para venda.", kVenda, nullptr);
    return;
  }
  if (rc != SALE_READY) return;  // reported by the store
  SetListing(false);
  SetNumberEntry(false);
  status_->clear();
  if (!StartVendThread(gszNumAutorizacao, saleNumber)) {
    ShowMessageBox(this, "Erro ao criar o processo VendThread !", kSystemCaption, MB_OK | MB_ICONERROR);
    CloseScreen();
    return;
  }
  selling_ = true;
  saleTimer_.start();
}

void SaleDialog::SaleDone() {
  if (static_cast<bool>(gbEmVenda)) return;
  saleTimer_.stop();
  selling_ = false;
  if (closing_) return;
  SetNumberEntry(true);
  if (giLastVenda == 0) {
    QWidget* owner = parentWidget();
    hide();
    SaleDoneDialog shown(owner);
    shown.exec();
    CloseHost(THREAD_GUI);
    ApplyFarmPermissions();
    CloseScreen();
    return;
  }
  std::string text = LastErrorText();
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, text.find_first_not_of(' '));
  ShowStatus(QStringLiteral("Erro: ") + Q(text));
  // The same products can be sold again, with other quantities.
  SetListing(true);
  activateWindow();
  finalize_->setFocus();
}

void SaleDialog::OnCommand(int id) {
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
    if (CheckNumber()) search_->setFocus();
  } else if (focus == search_) {
    Search();
  } else if (focus == ecf_) {
    coupon_->setFocus();
  } else if (focus == coupon_ || std::find(quantities_.begin(), quantities_.end(), focus) != quantities_.end()) {
    const auto at = std::find(quantities_.begin(), quantities_.end(), focus);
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
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      OnCommand(IDC_OK);
      return true;
    }
  } else if (event->type() == QEvent::FocusIn) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && edit != number_) QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
  }
  return OperatorScreen::eventFilter(watched, event);
}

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
  if (searching_ || selling_ || static_cast<bool>(gbEmAutorizacao) || static_cast<bool>(gbEmVenda)) {
    // The worker stops at its next step; the screen asks again until it
    // has ended, and never leaves one running behind it.
    giPedidoCancela = ISO8583_CANCEL;
    QTimer::singleShot(100, this, [this] { OnCommand(IDC_CANCEL); });
    return;
  }
  CloseHost(THREAD_GUI);
  ApplyFarmPermissions();
  CloseScreen();
}

void SaleDialog::CloseScreen() {
  if (closing_) return;
  closing_ = true;
  searchTimer_.stop();
  saleTimer_.stop();
  // From the event loop, so that a screen that fails while it opens is
  // closed once the main window has shown it.
  QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
}

// VENDA_SHOW --------------------------------------------------------------

SaleDoneDialog::SaleDoneDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QLatin1String(kName));
  setWindowTitle(QStringLiteral("Venda concluída"));
  const std::uint32_t nsu = gstTabelaTrans.LOT_NSUHOST;
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%012lu", static_cast<unsigned long>(nsu));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Número da venda:"), this));
  auto* number = new QLabel(Q(SaleNumberText(nsu)), this);
  number->setObjectName(QStringLiteral("number"));
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(30);
  font.setBold(true);
  number->setFont(font);
  number->setAlignment(Qt::AlignCenter);
  layout->addWidget(number, 1);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  auto* print = new QPushButton(QStringLiteral("Imprime Recibo..."), this);
  print->setObjectName(QStringLiteral("print"));
  print->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(print);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(print, &QPushButton::clicked, this, &SaleDoneDialog::PrintReceipt);
  ok->setFocus();
  resize(360, 180);
}

void SaleDoneDialog::PrintReceipt() {
  if (!gbImpressoraDisponivel) {
    OpenReportPreview(this, 7);
    return;
  }
  int rc;
  {
    ScopedPrinterOutput output;
    rc = iImpRecibo(THREAD_GUI);
  }
  if (rc < 0) ISO8583_Error(THREAD_GUI, rc);
}

// Pictures ----------------------------------------------------------------

void SaleDialog::Shoot(QWidget* parent, ScreenShots& shots) {
  SampleContext sample;
  {
    SaleDialog screen(parent, IDM_VENDA);
    shots.Save(&screen, QStringLiteral("VENDADLG"));
    screen.closing_ = true;
  }
  {
    SaleDialog screen(parent, IDM_VENDA);
    screen.pbm_->setChecked(true);
    screen.ChoosePayment(PaymentType::kPbm);
    screen.number_->setText(QStringLiteral("100001-9"));
    struct Example {
      const char* code;
      const char* name;
      int granted;
      std::uint32_t pmc, factory, final;
    } examples[] = {{"7891192601815", "LOSARTANA POT\xC1SSICA 50MG 30 CPR", 3, 2489, 1799, 1991},
                    {"7891199083010", "CLORIDRATO DE METFORMINA 850MG 30 CPR", 1, 1290, 990, 1032},
                    {"7896308657977", "DIPIRONA S\xD3" "DICA 500MG 10 CPR", 2, 890, 610, 712}};
    std::vector<SaleItem> items;
    int recno = 0;
    for (const Example& e : examples) {
      SaleItem item;
      item.recno = recno++;
      std::memcpy(item.record.PRD_CODIGO, e.code, 13);
      std::memcpy(item.record.PRD_NOME, e.name, std::strlen(e.name));
      item.record.PRD_QTDAPROV = static_cast<std::uint16_t>(e.granted);
      item.record.PRD_PMC = e.pmc;
      item.record.PRD_PFABRICA = e.factory;
      item.record.PRD_PFINAL = e.final;
      items.push_back(item);
    }
    screen.items_ = items;
    screen.grid_->setRowCount(static_cast<int>(items.size()));
    for (int r = 0; r < static_cast<int>(items.size()); ++r) {
      const SaleRowText row = SaleRowCells(items[static_cast<std::size_t>(r)].record, TRANS_PBM);
      const std::string cells[] = {row.code, row.name, row.granted, row.maximum, row.price, row.toPay};
      for (int c = 0; c < 6; ++c) {
        auto* cell = new QTableWidgetItem(Q(cells[c]));
        if (c == kColGranted) cell->setTextAlignment(Qt::AlignCenter);
        if (c >= kColMaximum) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        screen.grid_->setItem(r, c, cell);
      }
      QLineEdit* quantity = DigitsField(screen.grid_, "", 2);
      quantity->setAlignment(Qt::AlignCenter);
      quantity->setText(QString::number(r == 2 ? 0 : items[static_cast<std::size_t>(r)].record.PRD_QTDAPROV));
      screen.grid_->setCellWidget(r, kColQuantity, quantity);
      screen.quantities_.push_back(quantity);
    }
    screen.SetListing(true);
    screen.ecf_->setText(QStringLiteral("12"));
    screen.coupon_->setText(QStringLiteral("4521"));
    shots.Save(&screen, QStringLiteral("VENDADLG-listed"));
    screen.status_->setText(QStringLiteral("Erro: AUTORIZACAO JA UTILIZADA"));
    shots.Save(&screen, QStringLiteral("VENDADLG-sale-failed"));
    screen.closing_ = true;
  }
  LotRec done_sale = gstTabelaTrans;
  done_sale.LOT_NSUHOST = 100004;
  sample.Show(done_sale);
  SaleDoneDialog done(parent);
  shots.Save(&done, QStringLiteral("VENDA_SHOW"));
  gszNumAutorizacao[0] = '\0';
}
