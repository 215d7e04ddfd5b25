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
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "forms/cancelform.h"
#include "forms/commands.h"
#include "forms/samples.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "scanner/scanner.h"
#include "screens/messagebox.h"
#include "screens/paymentwidgets.h"
#include "screens/reportpreview.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "transactions/workers.h"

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

std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

}  // namespace

// The scanner's reader hands its codes over here, on the GUI thread, and
// only while the screen exists.
class CancelScanTarget : public ScanTarget {
 public:
  explicit CancelScanTarget(CancelDialog* screen) : screen_(screen) {}
  void EnterProduct(const std::string& code, const std::string& quantity, const std::string&) override {
    QMetaObject::invokeMethod(
        qApp,
        [this, code, quantity] {
          if (screen_) screen_->EnterProduct(QString::fromStdString(code), QString::fromStdString(quantity));
        },
        Qt::BlockingQueuedConnection);
  }

 private:
  QPointer<CancelDialog> screen_;
};

CancelDialog::CancelDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Cancelamento de Autorização / Venda"));
  BuildWidgets();
  completion_.setInterval(500);
  connect(&completion_, &QTimer::timeout, this, &CancelDialog::Completion);

  gszNumAutorizacao[0] = '\0';
  GetUi().StatusText(0, "Digite os produtos a serem cancelados");
  const std::string port = GetProfileString(THREAD_GUI, "Scanner", "Port", "0", 10);
  if (!port.empty() && port[0] >= '1' && port[0] <= '9') {
    scan_ = std::make_shared<CancelScanTarget>(this);
    if (!StartScanThread(scan_)) {
      scan_.reset();
      ShowMessageBox(parentWidget(), "Erro ao criar o processo ScanThread !", "Atenção", MB_OK | MB_ICONINFORMATION);
      finished_ = true;
      QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
      return;
    }
  }
  POS_iFileDel(THREAD_GUI, FILE_TPRD);
  convenio_->setFocus();
}

CancelDialog::~CancelDialog() {
  completion_.stop();
  if (scan_) StopScanner();
}

void CancelDialog::BuildWidgets() {
  auto* layout = new QVBoxLayout(this);
  auto label = [this](const char* text, QWidget* buddy) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setBuddy(buddy);
    return l;
  };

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
  fields->addWidget(label("Convênio", convenios_), 0, 0);
  fields->addWidget(convenios_, 0, 1, 1, 3);
  fields->addWidget(label("&Número da Transação", number_), 1, 0);
  fields->addWidget(number_, 1, 1);
  fields->addWidget(new QLabel(QStringLiteral("(Sem o dígito verificador)"), this), 1, 2, 1, 2);
  fields->addWidget(label("Núm. do &ECF", ecf_), 2, 0);
  fields->addWidget(ecf_, 2, 1);
  fields->addWidget(label("Núm. do C&upom Fiscal", coupon_), 2, 2);
  fields->addWidget(coupon_, 2, 3);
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
  add_ = new QPushButton(QStringLiteral("Acrescenta"), productsBox_);
  add_->setObjectName(QStringLiteral("add"));
  remove_ = new QPushButton(QStringLiteral("Exclui"), productsBox_);
  remove_->setObjectName(QStringLiteral("remove"));
  products->addWidget(label("Código", product_), 0, 0);
  products->addWidget(label("Quant.", quantity_), 0, 1);
  products->addWidget(product_, 1, 0);
  products->addWidget(quantity_, 1, 1);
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

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("&OK"), this);
  ok_->setObjectName(QStringLiteral("c1"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("c2"));
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &CancelDialog::Confirm);
  connect(cancel_, &QPushButton::clicked, this, &CancelDialog::Leave);
  for (QPushButton* b : {add_, remove_, ok_, cancel_}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  // Enter goes through the screen's own order, whatever has the focus.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  resize(860, 400);
}

void CancelDialog::Choose(QRadioButton* button) {
  if (running_ || finished_ || leaving_) return;
  if (button == convenio_ || button == pbm_) FillConvenios(button == convenio_);
  ApplyChoices();
}

void CancelDialog::ApplyChoices() {
  const bool conv = convenio_->isChecked();
  const bool pbm = pbm_->isChecked();
  if (conv || (pbm && authorization_->isChecked())) {
    for (QWidget* w : std::initializer_list<QWidget*>{ecf_, coupon_, productsBox_}) w->setEnabled(false);
  } else if (pbm) {
    for (QWidget* w : std::initializer_list<QWidget*>{ecf_, coupon_, productsBox_}) w->setEnabled(true);
  }
  if (conv) {
    authorization_->setEnabled(false);
    sale_->setEnabled(false);
  } else if (pbm) {
    authorization_->setEnabled(true);
    sale_->setEnabled(true);
  }
}

void CancelDialog::FillConvenios(bool convenioClass) {
  convenios_->clear();
  for (const CancelConvenio& c : CancelConvenios(THREAD_GUI, convenioClass))
    convenios_->addItem(QString::fromStdString(Cp1252ToUtf8(c.name)), QVariant::fromValue(c.code));
  convenios_->setCurrentIndex(convenios_->count() > 0 ? 0 : -1);
}

void CancelDialog::Refuse(const std::string& message, QWidget* focus) {
  ShowMessageBox(this, message.c_str(), kAtencao, MB_OK | MB_ICONINFORMATION);
  activateWindow();
  if (focus) focus->setFocus();
}

void CancelDialog::EnterProduct(const QString& code, const QString& quantity) {
  if (finished_ || leaving_ || running_ || !add_->isEnabled() || !productsBox_->isEnabled()) return;
  product_->setText(code);
  quantity_->setText(quantity);
  Add();
}

void CancelDialog::Add() {
  std::string code;
  int count = 0;
  const std::string refusal =
      CancelProductRefusal(product_->text().toStdString(), quantity_->text().toStdString(), &code, &count);
  if (!refusal.empty()) {
    Refuse(refusal, refusal == "Código de Produto Inválido" ? product_ : quantity_);
    return;
  }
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
  if (running_ || finished_ || leaving_) return;
  CancelForm form;
  form.convenioChecked = convenio_->isChecked();
  form.authorizationChecked = authorization_->isChecked();
  form.convenioSelected = convenios_->currentIndex() >= 0;
  form.convenioCode = convenios_->currentData().toUInt();
  form.convenioPosition = convenios_->currentIndex();
  form.number = number_->text().toStdString();
  form.ecf = ecf_->text().toStdString();
  form.coupon = coupon_->text().toStdString();
  for (int r = 0; r < grid_->rowCount(); ++r)
    form.products.emplace_back(grid_->item(r, 0)->text().toStdString(), grid_->item(r, 1)->text().toInt());
  std::string authNumber, saleNumber;
  CancelRefusal refusal;
  const int rc = iPrepareCancellation(THREAD_GUI, form, &authNumber, &saleNumber, &refusal);
  if (rc == CANCEL_REFUSED) {
    Refuse(refusal.message, refusal.focus == CancelField::kConvenio ? static_cast<QWidget*>(convenios_) : number_);
    return;
  }
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%s", authNumber.c_str());
  if (rc != CANCEL_READY) return;
  if (ShowMessageBox(this,
                     "Esta operação excluirá completamente\na transação informada. Não será mais\npossível "
                     "utiliza-la mais tarde.\n\nVocê deseja realmente excluir esta transação ?",
                     kAtencao, MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  ok_->setEnabled(false);
  number_->setEnabled(false);
  if (!StartCancThread(CANC_PREPARED, gszNumAutorizacao, saleNumber)) {
    ShowMessageBox(this, "Erro ao criar o processo CancThread !", kSystemCaption, MB_OK | MB_ICONERROR);
    finished_ = true;
    done(QDialog::Rejected);
    return;
  }
  running_ = true;
  if (scan_) StopScanner();
  completion_.start();
}

void CancelDialog::Completion() {
  if (static_cast<bool>(gbEmCancelamento)) return;
  completion_.stop();
  running_ = false;
  if (finished_ || leaving_) return;
  finished_ = true;
  if (giLastCanc == 0) {
    hide();
    CancelResultDialog result(parentWidget(), 0);
    result.exec();
  } else {
    const std::string text = "Falha no Cancelamento da Autorização !\r\n" + Trimmed(LastErrorText());
    ShowMessageBox(this, text.c_str(), kSystemCaption, MB_OK | MB_ICONERROR);
  }
  done(giLastCanc == 0 ? QDialog::Accepted : QDialog::Rejected);
}

void CancelDialog::reject() { Leave(); }

void CancelDialog::Leave() {
  if (finished_) return;
  if (scan_) StopScanner();
  completion_.stop();
  if (static_cast<bool>(gbEmCancelamento)) {
    // The worker stops at its next step; the screen asks again until it
    // has ended, and its answer is not shown.
    leaving_ = true;
    giPedidoCancela = ISO8583_CANCEL;
    QTimer::singleShot(100, this, &CancelDialog::Leave);
    return;
  }
  finished_ = true;
  running_ = false;
  CloseHost(THREAD_GUI);
  done(QDialog::Rejected);
}

bool CancelDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      OnEnter();
      return true;
    }
  }
  return OperatorScreen::eventFilter(watched, event);
}

void CancelDialog::OnEnter() {
  if (running_ || finished_ || leaving_) return;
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
  const bool sample = param == kSample;
  setWindowTitle(QStringLiteral("Cancelamento"));
  QString authorization = QString::fromLatin1(gszNumAutorizacao);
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
  const bool saleCancelled = !sample && gstTabelaTrans.LOT_TIPOTR == 4;
  auto* first = new QLabel(saleCancelled ? QStringLiteral("Código da Venda") : QStringLiteral("Código da Autorização"),
                           this);
  first->setObjectName(QStringLiteral("firstLabel"));
  fields->addWidget(first, 0, 0);
  fields->addWidget(value(authorization, "authorization"), 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("Código do Cancelamento"), this), 1, 0);
  fields->addWidget(value(cancellation, "cancellation"), 1, 1);
  layout->addLayout(fields);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  auto* print = new QPushButton(QStringLiteral("Imprime"), this);
  print->setObjectName(QStringLiteral("print"));
  print->setAutoDefault(false);
  // The sample is no cancellation: it has no receipt.
  print->setEnabled(!sample);
  buttons->addWidget(ok);
  buttons->addWidget(print);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(print, &QPushButton::clicked, this, [this] { OpenReportPreview(this, 9); });
  ok->setFocus();
}

// Pictures ----------------------------------------------------------------

void CancelDialog::Shoot(QWidget* parent, ScreenShots& shots) {
  {
    CancelDialog screen(parent, 0);
    shots.Save(&screen, QStringLiteral("CANCELDLG"));
    screen.finished_ = true;
  }
  {
    CancelDialog screen(parent, 0);
    screen.pbm_->setChecked(true);
    screen.Choose(screen.pbm_);
    screen.sale_->setChecked(true);
    screen.Choose(screen.sale_);
    screen.number_->setText(QStringLiteral("100004"));
    screen.ecf_->setText(QStringLiteral("12"));
    screen.coupon_->setText(QStringLiteral("4521"));
    for (const char* code : {"7891199083010", "7891192601815"}) {
      screen.product_->setText(QLatin1String(code));
      screen.quantity_->setText(QStringLiteral("1"));
      screen.Add();
    }
    screen.product_->setText(QStringLiteral("7896308657977"));
    screen.quantity_->setText(QStringLiteral("2"));
    shots.Save(&screen, QStringLiteral("CANCELDLG-sale"));
    screen.finished_ = true;
  }
  {
    CancelDialog screen(parent, 0);
    screen.convenio_->setChecked(true);
    screen.Choose(screen.convenio_);
    screen.number_->setText(QStringLiteral("100001"));
    shots.Save(&screen, QStringLiteral("CANCELDLG-convenio"));
    screen.finished_ = true;
  }
}

void CancelResultDialog::Shoot(QWidget* parent, ScreenShots& shots) {
  SampleContext context;
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%s", "100001");
  LotRec lot = gstTabelaTrans;
  lot.LOT_TIPOTR = 3;
  context.Show(lot);
  {
    CancelResultDialog dialog(parent, 0);
    shots.Save(&dialog, QStringLiteral("SHOWCANDLG"));
  }
  lot.LOT_TIPOTR = 4;
  context.Show(lot);
  {
    CancelResultDialog dialog(parent, 0);
    shots.Save(&dialog, QStringLiteral("SHOWCANDLG-sale"));
  }
  CancelResultDialog sample(parent, kSample);
  shots.Save(&sample, QStringLiteral("SHOWCANDLG-sample"));
  gszNumAutorizacao[0] = '\0';
}
