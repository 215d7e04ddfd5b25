#include "screens/authrequestdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "core/authresult.h"
#include "core/commands.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "iso8583/request.h"
#include "price/pricelookup.h"
#include "scanner/scanner.h"
#include "screens/authresultdialog.h"
#include "screens/images.h"
#include "screens/mainwindow.h"
#include "screens/messagebox.h"
#include "screens/paymentwidgets.h"
#include "screens/progressdialog.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "transactions/interface_files.h"
#include "transactions/workers.h"

namespace {

constexpr const char* kAtencao = "ATENÇÃO";
constexpr const char* kSystemCaption = "Zoltara - Sistema PDV";

QString FromCp(std::string_view cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }
std::string ToCp(const QString& text) { return Utf8ToCp1252(text.toStdString()); }

// Price-source modes whose library is loaded while the screen is open.
bool LoadsPriceSource() {
  const int m = gstPfix.PFIX_CONS_PREC;
  return m == 2 || m == 4 || m == 5 || m == 7;
}

// Grid columns: code, quantity, description, category (hidden), P.M.C.
// (hidden), store price, daily quantity (hidden).
enum GridColumn { kColCode, kColQuantity, kColDescription, kColCategory, kColPmc, kColStore, kColDaily, kColumns };

void AppendRow(QTableWidget* grid, const QString (&cells)[kColumns]) {
  const int row = grid->rowCount();
  grid->insertRow(row);
  for (int c = 0; c < kColumns; ++c) {
    auto* item = new QTableWidgetItem(cells[c]);
    if (c == kColQuantity) item->setTextAlignment(Qt::AlignCenter);
    if (c == kColStore || c == kColPmc) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->setItem(row, c, item);
  }
}

}  // namespace

// The scanner's reader hands its codes over here; the screen is reached on
// the GUI thread only, and only while it exists.
class RequestScanTarget : public ScanTarget {
 public:
  explicit RequestScanTarget(AuthorizationRequestDialog* screen) : screen_(screen) {}
  void EnterProduct(const std::string& code, const std::string& quantity, const std::string& daily) override {
    // Blocks the reader until the screen has included the product, as the
    // include command is delivered synchronously.
    QMetaObject::invokeMethod(
        qApp,
        [this, code, quantity, daily] {
          if (screen_)
            screen_->EnterProduct(QString::fromStdString(code), QString::fromStdString(quantity),
                                  FromCp(daily));
        },
        Qt::BlockingQueuedConnection);
  }

 private:
  QPointer<AuthorizationRequestDialog> screen_;  // read on the GUI thread only
};

AuthorizationRequestDialog::AuthorizationRequestDialog(QWidget* parent, int command) : OperatorScreen(parent, kName) {
  // No close box: the screen is left by "Sai (Esc)".
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  BuildWidgets();
  completion_.setInterval(500);
  progress_.setInterval(1000);
  connect(&completion_, &QTimer::timeout, this, &AuthorizationRequestDialog::Completion);
  connect(&progress_, &QTimer::timeout, this, &AuthorizationRequestDialog::ProgressTick);
  if (!Open(command)) CloseScreen();
}

AuthorizationRequestDialog::~AuthorizationRequestDialog() {
  // The children still to be destroyed give up the focus as they go: by
  // then this screen is only a QWidget, so it must not hear of it.
  QObject::disconnect(focusWatch_);
  Log(THREAD_GUI, "fAutorizaDlg: WM_DESTROY chamada");
  StopTimers();
  if (scan_) StopScanner();
  if (dial_.joinable()) dial_.join();
  if (priceLoaded_) DescarregaDll(THREAD_GUI);
  delete progressDialog_.data();
}

void AuthorizationRequestDialog::BuildWidgets() {
  auto* layout = new QVBoxLayout(this);

  auto* head = new QHBoxLayout;
  logo_ = new QLabel(this);
  logo_->setObjectName(QStringLiteral("logo"));
  head->addWidget(logo_);
  heading_ = new QLabel(QStringLiteral("Autorizador Quorvian"), this);
  heading_->setObjectName(QStringLiteral("heading"));
  QFont headingFont(QStringLiteral("DejaVu Sans"));
  headingFont.setPixelSize(30);
  headingFont.setBold(true);
  heading_->setFont(headingFont);
  head->addWidget(heading_, 1);
  const PaymentButtons payment = MakePaymentButtons(this, false, [this](PaymentType type) { ChoosePayment(type); });
  convenio_ = payment.convenio;
  pbm_ = payment.pbm;
  vodid_ = payment.vodid;
  head->addWidget(payment.group);
  layout->addLayout(head);
  // A preselected PBM takes effect once the focus leaves the payment group.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    auto isPayment = [this](QWidget* w) { return w == convenio_ || w == pbm_ || w == vodid_; };
    if (pbmOnly_ && !pbmApplied_ && isPayment(old) && !isPayment(now) && pbm_->isChecked() && !closing_)
      ChoosePayment(PaymentType::kPbm);
  });

  auto* form = new QGridLayout;
  auto label = [this](const char* text, QWidget* buddy) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setBuddy(buddy);
    return l;
  };
  identifiers_ = new QComboBox(this);
  identifiers_->setObjectName(QStringLiteral("identifiers"));
  identifiers_->setMinimumContentsLength(30);
  card_ = DigitsField(this, "card", 19);
  date_ = DigitsField(this, "date", 9, "[0-9/]*");
  prescribers_ = new QComboBox(this);
  prescribers_->setObjectName(QStringLiteral("prescribers"));
  prescribers_->setMinimumContentsLength(20);
  prescriberNumber_ = DigitsField(this, "prescriberNumber", 7);
  states_ = new QComboBox(this);
  states_->setObjectName(QStringLiteral("states"));
  attendant_ = new QLineEdit(this);
  attendant_->setObjectName(QStringLiteral("attendant"));
  attendant_->setMaxLength(10);
  connect(attendant_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const int at = attendant_->cursorPosition();
    attendant_->setText(text.toUpper());
    attendant_->setCursorPosition(at);
  });
  cardLabel_ = label("Número do &Cartão", card_);
  numberLabel_ = label("Nú&mero do CRM", prescriberNumber_);
  form->addWidget(label("Ide&ntificador", identifiers_), 0, 0);
  form->addWidget(identifiers_, 0, 1, 1, 3);
  form->addWidget(cardLabel_, 1, 0);
  form->addWidget(card_, 1, 1);
  form->addWidget(label("&Data da Receita", date_), 1, 2);
  form->addWidget(date_, 1, 3);
  form->addWidget(label("&Prescritor", prescribers_), 2, 0);
  form->addWidget(prescribers_, 2, 1);
  form->addWidget(numberLabel_, 2, 2);
  form->addWidget(prescriberNumber_, 2, 3);
  form->addWidget(label("&UF do Prescritor", states_), 3, 0);
  form->addWidget(states_, 3, 1);
  form->addWidget(label("Código do A&tendente", attendant_), 3, 2);
  form->addWidget(attendant_, 3, 3);
  form->setColumnStretch(1, 1);
  form->setColumnStretch(3, 1);
  layout->addLayout(form);
  connect(identifiers_, &QComboBox::currentIndexChanged, this, &AuthorizationRequestDialog::IdentifierChanged);
  connect(prescribers_, &QComboBox::currentIndexChanged, this, &AuthorizationRequestDialog::PrescriberChanged);
  connect(date_, &QLineEdit::textEdited, this, &AuthorizationRequestDialog::DateEdited);

  productsBox_ = new QGroupBox(QStringLiteral("Produtos"), this);
  productsBox_->setObjectName(QStringLiteral("productsBox"));
  auto* products = new QGridLayout(productsBox_);
  product_ = DigitsField(productsBox_, "product", 13);
  quantity_ = DigitsField(productsBox_, "quantity", 2);
  quantity_->setMaximumWidth(60);
  daily_ = DigitsField(productsBox_, "daily", 8, "[0-9,]*");
  daily_->setMaximumWidth(100);
  products->addWidget(label("Código do Pr&oduto", product_), 0, 0);
  products->addWidget(product_, 1, 0);
  products->addWidget(label("&Quant.", quantity_), 0, 1);
  products->addWidget(quantity_, 1, 1);
  dailyLabel_ = label("Quantidade diária prescrita", daily_);
  products->addWidget(dailyLabel_, 0, 2);
  products->addWidget(daily_, 1, 2);
  grid_ = new QTableWidget(0, kColumns, productsBox_);
  grid_->setObjectName(QStringLiteral("grid"));
  grid_->setHorizontalHeaderLabels({QStringLiteral("Código"), QStringLiteral("Quant."), QStringLiteral("Descrição"),
                                    QString(), QStringLiteral("P.M.C."), QStringLiteral("Preço Loja"),
                                    QStringLiteral("Quant2")});
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->verticalHeader()->hide();
  // The code in 13 digits, the quantity, the description over the rest,
  // the store price; the other columns only carry data for the request.
  grid_->setColumnWidth(kColCode, 120);
  grid_->setColumnWidth(kColQuantity, 55);
  grid_->setColumnWidth(kColStore, 95);
  for (int c : {kColCategory, kColPmc, kColDaily}) grid_->setColumnHidden(c, true);
  grid_->horizontalHeader()->setSectionResizeMode(kColDescription, QHeaderView::Stretch);
  products->addWidget(grid_, 2, 0, 1, 4);
  products->setColumnStretch(3, 1);
  layout->addWidget(productsBox_, 1);

  auto* buttons = new QHBoxLayout;
  include_ = new QPushButton(QStringLiteral("&Inclui (F2)"), this);
  include_->setObjectName(QStringLiteral("c1045"));
  exclude_ = new QPushButton(QStringLiteral("E&xclui (F9)"), this);
  exclude_->setObjectName(QStringLiteral("c1049"));
  finalize_ = new QPushButton(QStringLiteral("&Finaliza (F12)"), this);
  finalize_->setObjectName(QStringLiteral("c1116"));
  leave_ = new QPushButton(QStringLiteral("Sai (Esc)"), this);
  leave_->setObjectName(QStringLiteral("c2"));
  buttons->addStretch(1);
  for (QPushButton* b : {include_, exclude_, finalize_, leave_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(include_, &QPushButton::clicked, this, &AuthorizationRequestDialog::Include);
  connect(exclude_, &QPushButton::clicked, this, &AuthorizationRequestDialog::Exclude);
  connect(finalize_, &QPushButton::clicked, this, &AuthorizationRequestDialog::Finalize);
  connect(leave_, &QPushButton::clicked, this, &AuthorizationRequestDialog::Leave);

  // Tab order: the order the Enter key follows.
  QWidget* order[] = {convenio_, pbm_, vodid_, identifiers_, card_, date_, prescribers_, prescriberNumber_,
                      states_, attendant_, product_, quantity_, daily_, grid_, include_, exclude_, finalize_, leave_};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  resize(900, 640);
}

bool AuthorizationRequestDialog::Open(int command) {
  // Screen state starts clear; the last answer of the host too.
  gszMsgHost.clear();
  MsgSetFidelityCard("");
  consultation_ = command == IDM_CONS_CAN;
  if (command == IDM_FARM_POP) {
    ConvRec conv{};
    if (!FindConvenioRecord(THREAD_GUI, CONV_FARMACIA_POPULAR, &conv)) {
      ShowMessageBox(parentWidget(), "Código Tabela Farmácia Popular não Informado!", kAtencao,
                     MB_OK | MB_ICONINFORMATION);
      return false;
    }
    popular_ = true;
  }
  mode_ = popular_ ? RequestMode::kFarmaciaPopular
                   : consultation_ ? RequestMode::kConsultation : RequestMode::kAuthorization;

  // Look.
  if (popular_) {
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(255, 204, 155));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    logo_->setPixmap(BarIcon("popular").pixmap(40, 40));
    heading_->setText(QStringLiteral("Autorizador Farmácia Popular"));
    cardLabel_->setText(QStringLiteral("Número do &CPF"));
    card_->setMaxLength(12);
  } else {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    logo_->setPixmap(BarIcon("authorize").pixmap(40, 40));
    dailyLabel_->hide();
    daily_->hide();
  }

  GetUi().StatusText(0, "Digite os parâmetros da consulta");

  const std::string port = GetProfileString(THREAD_GUI, "Scanner", "Port", "0", 10);
  if (!port.empty() && port[0] >= '1' && port[0] <= '9') {
    scan_ = std::make_shared<RequestScanTarget>(this);
    if (!StartScanThread(scan_)) {
      scan_.reset();
      ShowMessageBox(parentWidget(), "Erro ao criar o processo ScanThread !", "Atenção", MB_OK | MB_ICONINFORMATION);
      return false;
    }
  }

  // The dial-up links start connecting while the operator types.
  const char link = gstInit.COM_TIPOCON1;
  if (link != '2' && link != '3' && link != '5' && link != '6')
    dial_ = std::thread([] { iDialHost(THREAD_GUI, 1); });

  SetFieldsEnabled(false);
  if (consultation_) setWindowTitle(QStringLiteral("Consulta de Produtos"));

  if (LoadsPriceSource()) {
    if (iCarregaDll(THREAD_GUI) != 0) {
      if (dial_.joinable()) dial_.join();
      CloseHost(THREAD_GUI);
      ShowMessageBox(parentWidget(), "Erro de acesso ao Siac / Scope / DLL-IG / DLL-DSP!", "Atenção",
                     MB_OK | MB_ICONINFORMATION);
      return false;
    }
    priceLoaded_ = true;
  }

  OfferPaymentTypes();
  FocusLater(gstInit.FARM_FLAGS[6] == '0' ? static_cast<QWidget*>(convenio_) : vodid_);
  if (popular_) {
    // Every button is hidden: PBM with table 185 is chosen at once.
    ChoosePayment(PaymentType::kPbm);
    FocusLater(card_);
  }

  // The customer of the request.
  if (!consultation_) {
    if (gbConsRarurizi) {
      std::string category, number;
      ClienteRarurizi(THREAD_GUI, &category, &number);
      customerCategory_ = category;
    } else if (gbConsPagueMenos) {
      FidelityCardDialog fidelity(parentWidget(), 0);
      fidelity.exec();
    }
  }
  return true;
}

void AuthorizationRequestDialog::OfferPaymentTypes() {
  const char* flags = gstInit.FARM_FLAGS;
  if (popular_ || flags[5] == '0') {
    pbm_->setChecked(true);
    convenio_->setEnabled(false);
    convenio_->hide();
    pbmOnly_ = true;
    if (popular_ || flags[6] == '0') {
      for (QRadioButton* b : {pbm_, vodid_}) {
        b->setEnabled(false);
        b->hide();
      }
      findChild<QGroupBox*>(QStringLiteral("payment"))->hide();
    }
  } else if (flags[6] == '0') {
    vodid_->setEnabled(false);
    vodid_->hide();
  }
}

void AuthorizationRequestDialog::ChoosePayment(PaymentType type) {
  if (running_ || closing_) return;
  if (consultation_)
    setWindowTitle(QStringLiteral("Consulta de Produtos PBM"));
  else
    setWindowTitle(QStringLiteral("Solicitação de Autorização"));
  switch (type) {
    case PaymentType::kConvenio:
      if (consultation_)
        setWindowTitle(QStringLiteral("Consulta de Produtos Convênio Farmácia"));
      else if (popular_)
        setWindowTitle(QStringLiteral("Solicitação de Autorização DATASUS"));
      else
        setWindowTitle(QStringLiteral("Solicitação de Autorização de Convênio Farmácia"));
      payment_ = type;
      SetFieldsEnabled(true);
      FillLists("2");
      break;
    case PaymentType::kPbm:
      payment_ = type;
      pbmApplied_ = true;
      SetFieldsEnabled(true);
      FillLists("13");
      break;
    case PaymentType::kVodid: {
      ConvRec conv{};
      if (!FindVodidConvenio(this, vodid_, &conv)) return;
      gstConvAtual = conv;
      payment_ = type;
      SetFieldsEnabled(true);
      FillLists(nullptr);
      break;
    }
    case PaymentType::kNone:
      return;
  }
  changed_ = true;
}

void AuthorizationRequestDialog::FillLists(const char* kinds) {
  QSignalBlocker blockIds(identifiers_);
  QSignalBlocker blockPres(prescribers_);
  prescribers_->clear();
  identifiers_->clear();
  states_->clear();

  const int prescribers = POS_iFileRecords(THREAD_GUI, FILE_PRES, REC_LEN_PRES);
  for (int i = 0; i < prescribers; ++i) {
    PresRec pres{};
    if (POS_iFileRead(THREAD_GUI, FILE_PRES, i, REC_LEN_PRES, &pres) != 0) {
      ErrorReport(THREAD_GUI, "Erro Leitura Prescritores");
      return;
    }
    const std::string desc = FixedText(pres.DESC, sizeof pres.DESC);
    prescribers_->addItem(FromCp(desc), QByteArray::fromStdString(desc));
  }
  blockPres.unblock();
  PrescriberChanged();

  if (kinds) {
    int preselect = -1;
    const int count = POS_iFileRecords(THREAD_GUI, FILE_CONV, REC_LEN_CONV);
    for (int i = 0; i < count; ++i) {
      ConvRec conv{};
      if (POS_iFileRead(THREAD_GUI, FILE_CONV, i, REC_LEN_CONV, &conv) != 0) {
        ErrorReport(THREAD_GUI, "Erro Leitura de Convênios");
        return;
      }
      if (!std::strchr(kinds, conv.TIPO) || conv.TIPO == '\0') continue;
      const bool popularTable = FieldToUInt32(conv.CODIGO, sizeof conv.CODIGO) == CONV_FARMACIA_POPULAR;
      if (popularTable && !popular_) continue;
      if (identifiers_->count() == 0) gstConvAtual = conv;
      if (popularTable) preselect = identifiers_->count();
      identifiers_->addItem(FromCp(FixedText(conv.NOME, sizeof conv.NOME)),
                            QByteArray::fromStdString(IdentifierEntry(conv)));
    }
    if (popular_) {
      // Table 185 is the one convênio of Farmácia Popular, whatever the list.
      ConvRec conv{};
      if (FindConvenioRecord(THREAD_GUI, CONV_FARMACIA_POPULAR, &conv)) gstConvAtual = conv;
      if (preselect >= 0) identifiers_->setCurrentIndex(preselect);
    }
  }
  blockIds.unblock();

  const int states = POS_iFileRecords(THREAD_GUI, FILE_UFS, REC_LEN_UFS);
  int home = -1;
  for (int i = 0; i < states; ++i) {
    UfsRec uf{};
    if (POS_iFileRead(THREAD_GUI, FILE_UFS, i, REC_LEN_UFS, &uf) != 0) {
      ErrorReport(THREAD_GUI, "Erro Leitura Estados");
      return;
    }
    const std::string text(uf.UF, sizeof uf.UF);
    if (std::memcmp(uf.UF, gstInit.FARM_UF, 2) == 0) home = states_->count();
    states_->addItem(FromCp(text), QByteArray::fromStdString(text));
  }
  states_->setCurrentIndex(home >= 0 ? home : (states_->count() ? 0 : -1));
}

void AuthorizationRequestDialog::IdentifierChanged() {
  if (popular_) return;
  const QByteArray entry = identifiers_->currentData().toByteArray();
  ConvRec conv{};
  if (entry.isEmpty() || !FindConvenioRecord(THREAD_GUI, IdentifierCode(entry.toStdString()), &conv)) {
    ShowMessageBox(this, "Convênio Inválido", kAtencao, MB_OK | MB_ICONINFORMATION);
    return;
  }
  gstConvAtual = conv;
}

void AuthorizationRequestDialog::PrescriberChanged() {
  const QString text = prescribers_->currentText();
  numberLabel_->setText(QStringLiteral("Nú&mero do ") + text.left(3));
}

void AuthorizationRequestDialog::DateEdited(const QString& text) {
  date_->setText(QString::fromStdString(DateFieldText(text.toStdString())));
  date_->setCursorPosition(static_cast<int>(date_->text().size()));
}

void AuthorizationRequestDialog::SetFieldsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{card_, date_, prescribers_, prescriberNumber_, states_, attendant_,
                                                    product_, quantity_, daily_, grid_, include_, exclude_, finalize_})
    w->setEnabled(enabled);
  // Farmácia Popular has one convênio; Vodid Idoze Zovevadido none.
  identifiers_->setEnabled(enabled && !popular_ && payment_ != PaymentType::kVodid);
}

void AuthorizationRequestDialog::FocusLater(QWidget* w) {
  QPointer<QWidget> target = w;
  QMetaObject::invokeMethod(
      this, [target] {
        if (target) target->setFocus();
      },
      Qt::QueuedConnection);
  w->setFocus();
}

void AuthorizationRequestDialog::OnCommand(int id) {
  if (closing_) return;
  switch (id) {
    case IDC_OK:
      OnEnter();
      break;
    case IDC_CANCEL:
      Leave();
      break;
    case IDC_INCLUI:
      if (!running_ && include_->isEnabled()) Include();
      break;
    case IDC_EXCLUI:
      if (!running_ && exclude_->isEnabled()) Exclude();
      break;
    case IDC_FINALIZA:
      if (!running_ && finalize_->isEnabled()) Finalize();
      break;
    default:
      OperatorScreen::OnCommand(id);
  }
}

void AuthorizationRequestDialog::keyPressEvent(QKeyEvent* event) {
  // The same keys when the screen is not the main window's open screen.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      OnCommand(IDC_OK);
      return;
    case Qt::Key_Escape:
      OnCommand(IDC_CANCEL);
      return;
    case Qt::Key_F2:
      OnCommand(IDC_INCLUI);
      return;
    case Qt::Key_F9:
      OnCommand(IDC_EXCLUI);
      return;
    case Qt::Key_F12:
      OnCommand(IDC_FINALIZA);
      return;
    default:
      OperatorScreen::keyPressEvent(event);
  }
}

void AuthorizationRequestDialog::reject() { OnCommand(IDC_CANCEL); }

void AuthorizationRequestDialog::closeEvent(QCloseEvent* event) {
  // Only the screen's own way out closes it.
  if (!closing_) {
    event->ignore();
    return;
  }
  OperatorScreen::closeEvent(event);
}

void AuthorizationRequestDialog::OnEnter() {
  if (running_) return;
  QWidget* focus = QApplication::focusWidget();
  const bool onPayment = focus == convenio_ || focus == pbm_ || focus == vodid_;
  if (onPayment) {
    if (payment_ == PaymentType::kNone || (pbmOnly_ && !pbmApplied_)) {
      if (focus == convenio_) {
        convenio_->setChecked(true);
        ChoosePayment(PaymentType::kConvenio);
      } else if (focus == pbm_) {
        pbm_->setChecked(true);
        ChoosePayment(PaymentType::kPbm);
      } else {
        vodid_->setChecked(true);
        ChoosePayment(PaymentType::kVodid);
      }
      return;
    }
    for (QRadioButton* b : {convenio_, pbm_, vodid_}) b->setEnabled(false);
    typeFixed_ = true;
    (payment_ == PaymentType::kVodid ? card_ : static_cast<QWidget*>(identifiers_))->setFocus();
    if (!identifiers_->isEnabled()) card_->setFocus();
    return;
  }
  if (focus == identifiers_) {
    card_->setFocus();
  } else if (focus == card_) {
    date_->setFocus();
  } else if (focus == date_) {
    prescribers_->setFocus();
  } else if (focus == prescribers_) {
    prescriberNumber_->setFocus();
  } else if (focus == prescriberNumber_) {
    states_->setFocus();
  } else if (focus == states_) {
    product_->setFocus();
  } else if (focus == product_) {
    if (product_->text().isEmpty()) {
      finalize_->setFocus();
    } else if (LeadingNumber(product_->text().toStdString()) == 0) {
      ShowRefusal("Código de Produto Inválido", product_);
    } else {
      quantity_->setText(QStringLiteral("1"));
      daily_->setText(FromCp(GetProfileString(THREAD_GUI, "Diretorios", "QuantRecDefault", "1", 20)));
      quantity_->setFocus();
      quantity_->selectAll();
    }
  } else if (focus == quantity_) {
    (popular_ ? static_cast<QWidget*>(daily_) : include_)->setFocus();
  } else if (focus == daily_) {
    include_->setFocus();
  } else if (focus == include_) {
    if (!product_->text().isEmpty())
      Include();
    else
      exclude_->setFocus();
  } else if (focus == exclude_) {
    finalize_->setFocus();
  } else if (focus == finalize_) {
    Finalize();
  } else {
    card_->setFocus();
  }
}

void AuthorizationRequestDialog::ShowRefusal(const std::string& message, QWidget* focus) {
  ShowMessageBox(this, message.c_str(), kAtencao, MB_OK | MB_ICONINFORMATION);
  // The keys go back to this screen, on the field the message is about.
  activateWindow();
  if (focus) focus->setFocus();
}

void AuthorizationRequestDialog::EnterProduct(const QString& code, const QString& quantity, const QString& daily) {
  if (closing_ || running_ || !include_->isEnabled()) return;
  product_->setText(code);
  quantity_->setText(quantity);
  daily_->setText(daily);
  Include();
}

void AuthorizationRequestDialog::Include() {
  const std::string code = product_->text().toStdString();
  if (code.empty() || LeadingNumber(code) == 0) {
    ShowRefusal("Código de Produto Inválido", product_);
    return;
  }
  if (popular_) {
    ConvRec conv{};
    if (FindConvenioRecord(THREAD_GUI, CONV_FARMACIA_POPULAR, &conv)) gstConvAtual = conv;
  }
  PriceInfo price;
  if (!consultation_ && gbConsRarurizi) price.category = customerCategory_;
  // The price exchange file carries the request's class.
  if (gstPfix.PFIX_CONS_PREC == 1) gstTabelaTrans.LOT_CONVTP = convenio_->isChecked() ? TRANS_CONV : TRANS_PBM;
  const std::string table = FixedText(gstConvAtual.TABPRC, sizeof gstConvAtual.TABPRC);
  const int found = iSolicitaPreco(THREAD_GUI, table, code, &price);
  if (found == PRECO_ABORTADO) {
    Log(THREAD_GUI, "fAutorizaDlg: Consulta de preços abortada, saindo...");
    changed_ = false;
    Leave();
    return;
  }
  if (found != PRECO_OBTIDO) {
    const int m = gstPfix.PFIX_CONS_PREC;
    if (m != 5 && m != 6 && m != 7) return;
    if (ShowMessageBox(this, "Não foi encontrado preço para este produto\nDeseja consultar novamente ?", kAtencao,
                       MB_YESNO | MB_ICONQUESTION) == IDYES) {
      activateWindow();
      product_->setFocus();
      return;
    }
    activateWindow();
    price.description = "Produto nao identificado";
    price.category = "00000000";
    price.pmc = "0000000";
    price.store = "0000000";
  }
  productAdded_ = true;
  int quantity = 0;
  if (!bRequestQuantity(quantity_->text().toStdString(), &quantity)) {
    ShowRefusal("Quantidade de Produtos Inválida", quantity_);
    return;
  }
  std::string daily;
  if (popular_) {
    long hundredths = 0;
    if (!bDailyQuantity(ToCp(daily_->text()), &hundredths)) {
      ShowRefusal("Quantidade Receitada Inválida", daily_);
      return;
    }
    daily = std::to_string(hundredths);
  }
  auto cents = [](const std::string& digits) { return static_cast<std::int64_t>(LeadingNumber(digits)); };
  std::int64_t store = cents(price.store);
  if (store == 0 && gbConsRarurizi) store = cents(price.pmc);
  const QString cells[kColumns] = {QString::fromStdString(GridCode(code)),
                                   QString::number(quantity),
                                   FromCp(price.description).trimmed(),
                                   FromCp(price.category),
                                   QString::fromStdString(MoneyText(cents(price.pmc))),
                                   QString::fromStdString(MoneyText(store)),
                                   QString::fromStdString(daily)};
  AppendRow(grid_, cells);
  product_->clear();
  quantity_->clear();
  daily_->clear();
  product_->setFocus();
  grid_->selectRow(0);
}

void AuthorizationRequestDialog::Exclude() {
  if (grid_->rowCount() > 0) {
    const int row = grid_->currentRow() >= 0 ? grid_->currentRow() : 0;
    grid_->removeRow(row);
  }
  product_->setFocus();
}

RequestForm AuthorizationRequestDialog::ReadForm() const {
  RequestForm f;
  f.mode = mode_;
  f.payment = payment_;
  f.card = card_->text().toStdString();
  if (identifiers_->currentIndex() >= 0) f.identifier = identifiers_->currentData().toByteArray().toStdString();
  f.date = date_->text().toStdString();
  for (int r = 0; r < grid_->rowCount(); ++r) {
    auto cell = [&](int c) { return grid_->item(r, c) ? ToCp(grid_->item(r, c)->text()) : std::string(); };
    RequestRow row;
    row.code = cell(kColCode);
    row.quantity = static_cast<int>(LeadingNumber(cell(kColQuantity)));
    row.description = cell(kColDescription);
    row.category = cell(kColCategory);
    row.pmc = cell(kColPmc);
    row.store = cell(kColStore);
    row.daily = cell(kColDaily);
    f.rows.push_back(row);
  }
  if (prescribers_->currentIndex() >= 0) f.prescriber = prescribers_->currentData().toByteArray().toStdString();
  f.prescriberNumber = prescriberNumber_->text().toStdString();
  if (states_->currentIndex() >= 0) f.state = states_->currentData().toByteArray().toStdString();
  f.attendant = ToCp(attendant_->text());
  f.productAdded = productAdded_;
  return f;
}

QWidget* AuthorizationRequestDialog::FieldFor(RequestField field) const {
  switch (field) {
    case RequestField::kCard: return card_;
    case RequestField::kIdentifier: return identifiers_;
    case RequestField::kDate: return date_;
    case RequestField::kProductCode: return product_;
    case RequestField::kPrescriber: return prescribers_;
    case RequestField::kState: return states_;
    case RequestField::kNone: break;
  }
  return nullptr;
}

void AuthorizationRequestDialog::Finalize() {
  SetFieldsEnabled(false);
  RequestRefusal refusal;
  const int rc = iPrepareAuthorization(THREAD_GUI, ReadForm(), platform::NowLocal(), &refusal);
  if (rc == REQUEST_STORE) return;  // reported by the store; the operator can still leave
  if (rc == REQUEST_REFUSED) {
    SetFieldsEnabled(true);
    ShowRefusal(refusal.message, FieldFor(refusal.focus));
    return;
  }
  // A dial still under way ends before the worker takes the link.
  if (dial_.joinable()) dial_.join();
  gszNumAutorizacao[0] = '\0';
  if (!StartAutoThread()) {
    ShowMessageBox(this, "Erro ao criar o processo AutoThread !", kSystemCaption, MB_OK | MB_ICONERROR);
    CloseScreen();
    return;
  }
  running_ = true;
  completion_.start();
  progressDialog_ = new ProgressDialog(this, MainWindow::Instance());
  progressDialog_->setAttribute(Qt::WA_DeleteOnClose);
  progressDialog_->show();
  progress_.start();
  if (popular_) GetUi().StatusText(0, "Solicitando Autorização ao DATASUS");
}

void AuthorizationRequestDialog::ProgressTick() {
  if (progressDialog_) progressDialog_->Step();
}

void AuthorizationRequestDialog::StopTimers() {
  completion_.stop();
  progress_.stop();
}

void AuthorizationRequestDialog::Completion() {
  if (static_cast<bool>(gbEmAutorizacao)) return;
  if (scan_) StopScanner();
  StopTimers();
  if (progressDialog_) progressDialog_->close();
  running_ = false;
  const int last = giLastAuto.load();
  Log(THREAD_GUI, "fAutorizaDlg: giLastAuto=%d", last);
  if (last != 0) {
    // The worker has reported the failure: the operator may correct and
    // finalize again.
    SetFieldsEnabled(true);
    product_->setFocus();
    return;
  }
  const std::uint32_t number = static_cast<std::uint32_t>(LeadingNumber(gszNumAutorizacao));
  const std::string text = AuthorizationNumberText(gszNumAutorizacao);
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%s", text.c_str());
  GenerateFile(THREAD_GUI);
  if (!consultation_ && gbConsRarurizi) iGravaMPRarurizi(THREAD_GUI, gstTabelaTrans);
  const int resultMode = consultation_ ? RESULT_CONSULTATION : popular_ ? RESULT_FARMACIA_POPULAR : RESULT_AUTHORIZATION;
  // The answer's screens belong to the main window: this one closes now.
  QWidget* owner = parentWidget();
  hide();
  const int answer = ShowAuthorizationResult(owner, resultMode);
  if (consultation_) {
    if (answer == AuthorizationResultDialog::kConfirm) {
      CloseScreen();
      AuthorizationNumberDialog prescription(owner, number);
      prescription.exec();
      return;
    }
    // Not confirmed: the consultation is cancelled at once and the
    // cancellation runs on by itself.
    if (!StartCancThread(CANC_BY_NUMBER, gszNumAutorizacao, "")) {
      ShowMessageBox(owner, "Erro ao criar o processo CancThread !", kSystemCaption, MB_OK | MB_ICONERROR);
    }
  }
  CloseScreen();
}

void AuthorizationRequestDialog::Leave() {
  if (closing_) return;
  Log(THREAD_GUI, "fAutorizaDlg: IDCANCEL");
  if (changed_ && ShowMessageBox(this, "Deseja abandonar a Solicitação atual?", kAtencao,
                                 MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  // The request may have ended while the question was open: its answer has
  // been shown and the screen closed then.
  if (closing_) return;
  Log(THREAD_GUI, "fAutorizaDlg: Respondeu positivamente à primeira pergunta ou bChanged=%d", changed_ ? 1 : 0);
  if (running_ && static_cast<bool>(gbEmAutorizacao)) {
    if (ShowMessageBox(this, "Ainda há uma transação em curso\nDeseja REALMENTE abandonar a Solicitação atual?",
                       kAtencao, MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
    if (closing_) return;
    Log(THREAD_GUI, "fAutorizaDlg: Respondeu positivamente à segunda pergunta");
    // The worker stops on the cancel request at its next step; its answer
    // is neither stored nor shown, and nobody waits for it here. Its own
    // activity flag stays until it has really ended, so that no other
    // transaction starts beside it.
    giPedidoCancela = ISO8583_CANCEL;
    if (progressDialog_) progressDialog_->close();
  }
  if (dial_.joinable()) dial_.join();
  CloseHost(THREAD_GUI);
  CloseScreen();
}

void AuthorizationRequestDialog::CloseScreen() {
  if (closing_) return;
  closing_ = true;
  StopTimers();
  if (scan_) StopScanner();
  if (progressDialog_) progressDialog_->close();
  // Closing runs from the event loop, so that a screen that fails while it
  // opens is closed once the main window has shown it.
  QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
}

// FIDELIDLG ----------------------------------------------------------------

FidelityCardDialog::FidelityCardDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Cartão Fidelidade"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("Informe o número do\nCartão Fidelidade\ndeste cliente"), this);
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  number_ = new QLineEdit(this);
  number_->setObjectName(QStringLiteral("number"));
  number_->setMaxLength(30);
  layout->addWidget(number_);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  connect(ok, &QPushButton::clicked, this, &FidelityCardDialog::Ok);
  number_->setFocus();
}

void FidelityCardDialog::Ok() {
  std::string padded;
  const std::string refusal = FidelityCardRefusal(number_->text().toStdString(), &padded);
  if (!refusal.empty()) {
    ShowMessageBox(this, refusal.c_str(), kAtencao, MB_OK | MB_ICONINFORMATION);
    number_->setFocus();
    return;
  }
  if (!padded.empty()) {
    card_ = padded;
    MsgSetFidelityCard(padded.c_str());
  }
  accept();
}

// Pictures ----------------------------------------------------------------

namespace {

// The tables the screen reads, for the pictures of a new terminal: the
// convênios of each payment type, prescribers and states.
void SampleTables() {
  if (POS_iFileRecords(THREAD_GUI, FILE_PRES, REC_LEN_PRES) == 0) {
    const char* prescribers[][2] = {{"0", "CRM - M\xC9" "DICO"}, {"1", "CRO - DENTISTA"}};
    for (int i = 0; i < 2; ++i) {
      PresRec p{};
      p.CODIGO[0] = prescribers[i][0][0];
      std::memset(p.DESC, ' ', sizeof p.DESC);
      std::memcpy(p.DESC, prescribers[i][1], std::strlen(prescribers[i][1]));
      POS_iFileWrite(THREAD_GUI, FILE_PRES, i, REC_LEN_PRES, &p);
    }
  }
  if (POS_iFileRecords(THREAD_GUI, FILE_UFS, REC_LEN_UFS) == 0) {
    int at = 0;
    for (const char* uf : {"MG", "PR", "RJ", "SP"}) {
      UfsRec u{};
      std::memcpy(u.UF, uf, 2);
      POS_iFileWrite(THREAD_GUI, FILE_UFS, at++, REC_LEN_UFS, &u);
    }
  }
  struct Conv {
    std::uint32_t code;
    const char* name;
    char kind;
  } convs[] = {{101, "PROGRAMA VIDA MELHOR", '1'},
               {305, "CONV\xCANIO METAL\xDARGICOS ABC", '2'},
               {CONV_FARMACIA_POPULAR, "FARM\xC1" "CIA POPULAR", '3'},
               {CONV_VODID, "VODID IDOZE ZOVEVADIDO", '1'}};
  for (const Conv& c : convs) {
    ConvRec found{};
    if (FindConvenioRecord(THREAD_GUI, c.code, &found)) continue;
    ConvRec conv{};
    const std::string code = ZeroPadded(std::to_string(c.code), 12);
    std::memcpy(conv.CODIGO, code.data(), 12);
    std::memset(conv.NOME, ' ', sizeof conv.NOME);
    std::memcpy(conv.NOME, c.name, std::strlen(c.name));
    conv.TIPO = c.kind;
    std::memcpy(conv.TABPRC, "PMC    ", 7);
    POS_iFileWrite(THREAD_GUI, FILE_CONV, POS_iFileRecords(THREAD_GUI, FILE_CONV, REC_LEN_CONV), REC_LEN_CONV, &conv);
  }
}

}  // namespace

void AuthorizationRequestDialog::Shoot(QWidget* parent, ScreenShots& shots) {
  SampleTables();
  const LotRec saved = gstTabelaTrans;
  struct State {
    const char* name;
    int command;
    bool filled;
  } states[] = {
      {"SOLICITAV4DLG", IDM_AUTORIZA, false},
      {"SOLICITAV4DLG-filled", IDM_AUTORIZA, true},
      {"SOLICITAV4DLG-consultation", IDM_CONS_CAN, true},
      {"SOLICITAV4DLG-farmacia-popular", IDM_FARM_POP, true},
  };
  for (const State& s : states) {
    AuthorizationRequestDialog screen(parent, s.command);
    if (s.filled) {
      if (!screen.popular_) {
        screen.pbm_->setChecked(true);
        screen.ChoosePayment(PaymentType::kPbm);
      }
      screen.card_->setText(screen.popular_ ? QStringLiteral("12345678909") : QStringLiteral("6037000000000017"));
      screen.date_->setText(QStringLiteral("25/11/26"));
      screen.prescriberNumber_->setText(QStringLiteral("45678"));
      screen.attendant_->setText(QStringLiteral("ANA"));
      const char* rows[][4] = {{"7891192601815", "2", "LOSARTANA POT\xC1SSICA 50MG 30 CPR", "2489"},
                               {"7891199083010", "1", "CLORIDRATO DE METFORMINA 850MG 30 CPR", "1290"},
                               {"7896308657977", "3", "DIPIRONA S\xD3" "DICA 500MG 10 CPR", "890"}};
      for (const auto& r : rows) {
        const QString cells[kColumns] = {QLatin1String(r[0]), QLatin1String(r[1]), FromCp(r[2]), QString(),
                                         QString(), QString::fromStdString(MoneyText(std::atoll(r[3]))),
                                         screen.popular_ ? QStringLiteral("150") : QString()};
        AppendRow(screen.grid_, cells);
      }
      screen.product_->setText(QStringLiteral("7896041862522"));
      screen.quantity_->setText(QStringLiteral("1"));
      if (screen.popular_) screen.daily_->setText(QStringLiteral("1,5"));
    }
    shots.Save(&screen, QLatin1String(s.name));
    screen.closing_ = true;  // no question when the picture's screen goes
  }
  FidelityCardDialog fidelity(parent, 0);
  shots.Save(&fidelity, QStringLiteral("FIDELIDLG"));
  gstTabelaTrans = saved;
}
