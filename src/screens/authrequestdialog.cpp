/*
 * A modal operator screen that collects an authorization request and sends it: the payment type,
 * identifier, card, prescription date, prescriber, state, attendant and a grid of products. Open
 * asks the request layer whether the mode may start, styles the screen, starts the scanner thread
 * and the dial-up links, offers the payment types, then loads the price source and looks up the
 * customer. Slow steps go through Wait, which disables the controls, runs work on the price worker
 * and then calls then_ on completion or cancelled_ on Esc; scans that arrive meanwhile queue in
 * scans_ for NextScan. Finalize starts the authorization worker with a progress dialog ticking
 * each second, and Completion shows the answer. The screen's own ways out end in CloseScreen, and
 * the destructor cancels a pending job, stops the scanner, waits for the dial and unloads the
 * price source.
 */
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
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/ui.h"
#include "forms/authresult.h"
#include "forms/commands.h"
#include "price/pricework.h"
#include "scanner/scanner.h"
#include "screens/authresultdialog.h"
#include "screens/fidelitydialog.h"
#include "screens/guithread.h"
#include "screens/images.h"
#include "screens/mainwindow.h"
#include "screens/messagebox.h"
#include "screens/paymentwidgets.h"
#include "screens/progressdialog.h"
#include "screens/widgets.h"

namespace {

constexpr const char* kAtencao = "ATENÇÃO";
constexpr const char* kSystemCaption = "Zoltara - Sistema PDV";

// The request layer speaks CP-1252 and Qt speaks UTF-16, so descriptions, names and daily
// quantities cross through these two converters, and ReadForm turns the grid's text back into
// CP-1252.
QString FromCp(std::string_view cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }
std::string ToCp(const QString& text) { return Utf8ToCp1252(text.toStdString()); }

// Grid columns: code, quantity, description, category (hidden), P.M.C.
// (hidden), store price, daily quantity (hidden).
enum GridColumn { kColCode, kColQuantity, kColDescription, kColCategory, kColPmc, kColStore, kColDaily, kColumns };

}  // namespace

// The scanner's reader hands its codes over here; the screen is reached on
// the GUI thread only, and only while it exists.
class RequestScanTarget : public ScanTarget {
 public:
  explicit RequestScanTarget(AuthorizationRequestDialog* screen) : screen_(screen) {}
  // Runs on the reader's thread; the QPointer is checked on the GUI thread, so a scan delivered
  // after the screen has been destroyed is dropped there.
  void EnterProduct(const std::string& code, const std::string& quantity, const std::string& daily) override {
    // Blocks the reader until the screen has included the product, as the
    // include command is delivered synchronously.
    RunOnGui(qApp, [this, code, quantity, daily] {
      if (screen_)
        screen_->EnterProduct(QString::fromStdString(code), QString::fromStdString(quantity), FromCp(daily));
    });
  }

 private:
  QPointer<AuthorizationRequestDialog> screen_;  // read on the GUI thread only
};

// The widgets are built before Open runs, because Open restyles them, hides fields and moves the
// focus.
AuthorizationRequestDialog::AuthorizationRequestDialog(QWidget* parent, int command) : OperatorScreen(parent, kName) {
  // No close box: the screen is left by "Sai (Esc)".
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  BuildWidgets();
  // While an authorization runs, each one-second tick advances the progress dialog.
  progress_.setInterval(1000);
  connect(&progress_, &QTimer::timeout, this, &AuthorizationRequestDialog::ProgressTick);
  // A refused mode or a scanner thread that fails to start makes Open return false; CloseScreen
  // only queues the rejection, so the constructor still returns normally.
  if (!Open(command)) CloseScreen();
}

AuthorizationRequestDialog::~AuthorizationRequestDialog() {
  // The children still to be destroyed give up the focus as they go: by
  // then this screen is only a QWidget, so it must not hear of it.
  QObject::disconnect(focusWatch_);
  Log(THREAD_GUI, "fAutorizaDlg: WM_DESTROY chamada");
  // What the screen waited for ends now and never comes back here.
  if (job_) job_->Cancel();
  StopTimers();
  if (scan_) StopScanner();
  // The dial-up connection started in Open is waited for here, so it does not outlive the screen.
  dial_.Wait();
  // The source is logged off and unloaded after whatever the price worker
  // is still doing, whether its loading succeeded or not.
  if (sourceOpened_) RunPriceJob([](const std::shared_ptr<PriceJob>&) { CloseRequestPriceSource(THREAD_GUI); });
  // progressDialog_ is a QPointer and the dialog deletes itself on close, so this deletes only a
  // dialog that is still open; a null pointer makes the delete do nothing.
  delete progressDialog_.data();
}

// Builds the layout once, top to bottom: the heading with the payment group, a four-column form,
// the products box with its entry fields over the grid, and the button row. Nothing is made
// enabled for input here, because Open calls SetFieldsEnabled(false) afterwards.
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
  // Each payment radio button reports its type to ChoosePayment, and the three buttons are kept as
  // members so that OnEnter, the focus watch and SetWaiting can tell them apart.
  const PaymentButtons payment = MakePaymentButtons(this, false, [this](PaymentType type) { ChoosePayment(type); });
  convenio_ = payment.convenio;
  pbm_ = payment.pbm;
  vodid_ = payment.vodid;
  head->addWidget(payment.group);
  layout->addLayout(head);
  // A preselected PBM takes effect once the focus leaves the payment group.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    auto isPayment = [this](QWidget* w) { return w == convenio_ || w == pbm_ || w == vodid_; };
    // The PBM is applied once (pbmApplied_) and only when the focus moves from one of the three
    // radio buttons to a widget outside them. Moving between the radio buttons, or focus changes
    // while closing, do nothing.
    if (pbmOnly_ && !pbmApplied_ && isPayment(old) && !isPayment(now) && pbm_->isChecked() && !closing_)
      ChoosePayment(PaymentType::kPbm);
  });

  auto* form = new QGridLayout;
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
  // textEdited fires for the operator's typing and not for setText, so uppercasing here does not
  // call itself again. The cursor is saved and put back because setText moves it to the end.
  connect(attendant_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const int at = attendant_->cursorPosition();
    attendant_->setText(text.toUpper());
    attendant_->setCursorPosition(at);
  });
  // The two buddy labels are kept as members because Open rewrites the card label for CPF and
  // PrescriberChanged rewrites the number label.
  cardLabel_ = BuddyLabel(this, "Número do &Cartão", card_);
  numberLabel_ = BuddyLabel(this, "Nú&mero do CRM", prescriberNumber_);
  AddLabelledRow(form, 0, "Ide&ntificador", identifiers_, 0, 3);
  form->addWidget(cardLabel_, 1, 0);
  form->addWidget(card_, 1, 1);
  AddLabelledRow(form, 1, "&Data da Receita", date_, 2);
  AddLabelledRow(form, 2, "&Prescritor", prescribers_);
  form->addWidget(numberLabel_, 2, 2);
  form->addWidget(prescriberNumber_, 2, 3);
  AddLabelledRow(form, 3, "&UF do Prescritor", states_);
  AddLabelledRow(form, 3, "Código do A&tendente", attendant_, 2);
  form->setColumnStretch(1, 1);
  form->setColumnStretch(3, 1);
  layout->addLayout(form);
  // FillLists blocks these two signals while it refills the combos, so adding items does not call
  // ChooseIdentifier or relabel the number for each item.
  connect(identifiers_, &QComboBox::currentIndexChanged, this, &AuthorizationRequestDialog::IdentifierChanged);
  connect(prescribers_, &QComboBox::currentIndexChanged, this, &AuthorizationRequestDialog::PrescriberChanged);
  // Every keystroke in the date is reformatted by DateEdited.
  connect(date_, &QLineEdit::textEdited, this, &AuthorizationRequestDialog::DateEdited);

  productsBox_ = new QGroupBox(QStringLiteral("Produtos"), this);
  productsBox_->setObjectName(QStringLiteral("productsBox"));
  auto* products = new QGridLayout(productsBox_);
  product_ = DigitsField(productsBox_, "product", 13);
  quantity_ = DigitsField(productsBox_, "quantity", 2);
  quantity_->setMaximumWidth(60);
  // The daily quantity accepts a comma as the decimal mark; it is shown only for Farmácia Popular.
  daily_ = DigitsField(productsBox_, "daily", 8, "[0-9,]*");
  daily_->setMaximumWidth(100);
  AddLabelOver(products, 0, "Código do Pr&oduto", product_);
  AddLabelOver(products, 0, "&Quant.", quantity_, 1);
  dailyLabel_ = BuddyLabel(productsBox_, "Quantidade diária prescrita", daily_);
  products->addWidget(dailyLabel_, 0, 2);
  products->addWidget(daily_, 1, 2);
  grid_ = new QTableWidget(0, kColumns, productsBox_);
  grid_->setObjectName(QStringLiteral("grid"));
  grid_->setHorizontalHeaderLabels({QStringLiteral("Código"), QStringLiteral("Quant."), QStringLiteral("Descrição"),
                                    QString(), QStringLiteral("P.M.C."), QStringLiteral("Preço Loja"),
                                    QStringLiteral("Quant2")});
  // The grid is read-only and selects whole rows one at a time, because Exclude removes the
  // current row.
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->verticalHeader()->hide();
  // The code in 13 digits, the quantity, the description over the rest,
  // the store price; the other columns only carry data for the request.
  grid_->setColumnWidth(kColCode, 120);
  grid_->setColumnWidth(kColQuantity, 55);
  grid_->setColumnWidth(kColStore, 95);
  // The hidden columns still hold the category, the P.M.C. and the daily quantity of each row,
  // which ReadForm reads back into the request.
  for (int c : {kColCategory, kColPmc, kColDaily}) grid_->setColumnHidden(c, true);
  grid_->horizontalHeader()->setSectionResizeMode(kColDescription, QHeaderView::Stretch);
  products->addWidget(grid_, 2, 0, 1, 4);
  products->setColumnStretch(3, 1);
  layout->addWidget(productsBox_, 1);

  // The F-key shortcuts named on these buttons are handled in keyPressEvent, which passes them
  // through OnCommand.
  include_ = PushButton(this, QStringLiteral("&Inclui (F2)"), "c1045");
  exclude_ = PushButton(this, QStringLiteral("E&xclui (F9)"), "c1049");
  finalize_ = PushButton(this, QStringLiteral("&Finaliza (F12)"), "c1116");
  leave_ = PushButton(this, QStringLiteral("Sai (Esc)"), "c2");
  layout->addLayout(ButtonRow({include_, exclude_, finalize_, leave_}, ButtonsAt::kRight));
  connect(include_, &QPushButton::clicked, this, &AuthorizationRequestDialog::Include);
  connect(exclude_, &QPushButton::clicked, this, &AuthorizationRequestDialog::Exclude);
  connect(finalize_, &QPushButton::clicked, this, &AuthorizationRequestDialog::Finalize);
  connect(leave_, &QPushButton::clicked, this, &AuthorizationRequestDialog::Leave);

  // Tab order: the order the Enter key follows.
  QWidget* order[] = {convenio_, pbm_, vodid_, identifiers_, card_, date_, prescribers_, prescriberNumber_,
                      states_, attendant_, product_, quantity_, daily_, grid_, include_, exclude_, finalize_, leave_};
  // Each widget is chained to the one before it, so the 18 widgets give 17 links. OnEnter moves
  // the focus by its own chain.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  resize(900, 640);
}

bool AuthorizationRequestDialog::Open(int command) {
  // consultation_ is set before the mode may be refused, so it is already known when the screen
  // closes at once.
  const RequestMode mode = RequestModeFor(command);
  consultation_ = mode == RequestMode::kConsultation;
  // An empty refusal text means the mode may start; any other text is shown to the operator and
  // the screen does not open.
  const std::string refusal = OpenRequest(THREAD_GUI, mode);
  if (!refusal.empty()) {
    ShowMessageBox(parentWidget(), refusal.c_str(), kAtencao, MB_OK | MB_ICONINFORMATION);
    return false;
  }
  // Farmácia Popular gets an orange background, its own logo and heading, and a CPF of at most 12
  // characters in the card field. The other modes get a white background and hide the daily
  // quantity.
  popular_ = mode == RequestMode::kFarmaciaPopular;
  mode_ = mode;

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

  // The scanner is optional per request, but when it is wanted and its thread cannot start, the
  // screen refuses to open.
  if (RequestScanner(THREAD_GUI)) {
    scan_ = std::make_shared<RequestScanTarget>(this);
    if (!StartScanThread(scan_)) {
      scan_.reset();
      ShowMessageBox(parentWidget(), "Erro ao criar o processo ScanThread !", "Atenção", MB_OK | MB_ICONINFORMATION);
      return false;
    }
  }

  // The dial-up links start connecting while the operator types.
  dial_.Start(THREAD_GUI);

  // The input fields stay disabled until a payment type is chosen; ChoosePayment enables them.
  SetFieldsEnabled(false);
  if (consultation_) setWindowTitle(QStringLiteral("Consulta de Produtos"));

  OfferPaymentTypes();

  // The price source, then the customer: both wait for libraries,
  // components or the operator's choice there, with the screen waiting.
  OpenPriceSource();
  return true;
}

// If this mode needs no price source, the screen goes straight to the customer. Otherwise
// sourceOpened_ is set before loading, so the destructor unloads the source whatever the outcome.
// The return code is shared between the worker's write and the GUI's read, and 0 means the source
// was loaded.
void AuthorizationRequestDialog::OpenPriceSource() {
  if (!RequestPriceSource()) {
    LookUpCustomer();
    return;
  }
  sourceOpened_ = true;
  auto rc = std::make_shared<int>(1);
  Wait([rc] { *rc = OpenRequestPriceSource(THREAD_GUI); },
       [this, rc] {
         if (*rc == 0) {
           LookUpCustomer();
           return;
         }
         // On a failed load the host link is closed before the error is shown and the screen
         // closes.
         dial_.CloseHost(THREAD_GUI);
         ShowMessageBox(parentWidget(), "Erro de acesso ao Siac / Scope / DLL-IG / DLL-DSP!", "Atenção",
                        MB_OK | MB_ICONINFORMATION);
         CloseScreen();
       },
       // Without its price source the screen cannot work.
       [this] {
         dial_.CloseHost(THREAD_GUI);
         CloseScreen();
       });
}

// When RaruriziCustomer holds for the mode, the customer is searched on the price worker and
// TakeRequestCustomer fills customerCategory_, which PreparePriceLookup uses later. Otherwise, if
// the mode asks for a fidelity card, that dialog runs modally at once.
void AuthorizationRequestDialog::LookUpCustomer() {
  if (RaruriziCustomer(mode_)) {
    auto customer = std::make_shared<RequestCustomer>();
    Wait([customer] { *customer = SearchRequestCustomer(THREAD_GUI); },
         [this, customer] { TakeRequestCustomer(*customer, &customerCategory_); },
         [] {});  // given up: a request without a known customer
  } else if (FidelityCardAsked(mode_)) {
    FidelityCardDialog fidelity(parentWidget(), 0);
    fidelity.exec();
  }
}

// Only one wait is held at a time: then_ and cancelled_ are overwritten, so a new Wait must start
// only after the previous one has ended in WorkDone or CancelWait.
void AuthorizationRequestDialog::Wait(std::function<void()> work, std::function<void()> then,
                                      std::function<void()> cancelled) {
  SetWaiting(true);
  then_ = std::move(then);
  cancelled_ = std::move(cancelled);
  AuthorizationRequestDialog* self = this;
  // job_ keeps the handle of the queued work so that CancelWait and the destructor can mark it
  // cancelled.
  job_ = RunPriceJob([self, work = std::move(work)](const std::shared_ptr<PriceJob>& job) {
    work();
    PostToGui(qApp, [self, job] {
      // A job given up (Esc, or the screen destroyed) was cancelled on
      // this thread before this runs: the screen may be gone.
      if (!job->cancelled()) self->WorkDone();
    });
  });
}

// All wait state is cleared before then runs, and then is moved into a local first, so then may
// start a new Wait of its own. OpenPriceSource's continuation does this through LookUpCustomer.
void AuthorizationRequestDialog::WorkDone() {
  job_.reset();
  SetWaiting(false);
  cancelled_ = nullptr;
  const std::function<void()> then = std::move(then_);
  then_ = nullptr;
  if (then) then();
  // Scans queued during the wait are replayed from the event loop, one per NextScan. An inclusion
  // that starts another wait leads back here, so the next scan is taken only after that wait ends.
  if (!scans_.empty()) QMetaObject::invokeMethod(this, &AuthorizationRequestDialog::NextScan, Qt::QueuedConnection);
}

// Does nothing when no wait is running. The queued scans are dropped, and cancelled runs last,
// after all state has been reset, because it may close the screen or move the focus.
void AuthorizationRequestDialog::CancelWait() {
  if (!waiting_) return;
  Log(THREAD_GUI, "fAutorizaDlg: espera cancelada pelo operador");
  if (job_) job_->Cancel();
  job_.reset();
  SetWaiting(false);
  then_ = nullptr;
  const std::function<void()> cancelled = std::move(cancelled_);
  cancelled_ = nullptr;
  scans_.clear();
  if (cancelled) cancelled();
}

// Only controls that were enabled get disabled and recorded, so ending the wait does not enable a
// hidden payment button or a field that was off before. leave_ is not in the list, so "Sai (Esc)"
// stays usable to give the wait up; the grid is disabled through productsBox_.
void AuthorizationRequestDialog::SetWaiting(bool waiting) {
  if (waiting == waiting_) return;
  waiting_ = waiting;
  if (waiting) {
    waitFocus_ = focusWidget();
    for (QWidget* w : std::initializer_list<QWidget*>{convenio_, pbm_, vodid_, identifiers_, card_, date_, prescribers_,
                                                      prescriberNumber_, states_, attendant_, productsBox_, include_,
                                                      exclude_, finalize_}) {
      if (!w->isEnabled()) continue;
      w->setEnabled(false);
      waitDisabled_.append(w);
    }
    setCursor(Qt::WaitCursor);
    return;
  }
  for (const QPointer<QWidget>& w : waitDisabled_)
    if (w) w->setEnabled(true);
  waitDisabled_.clear();
  unsetCursor();
  // What the price worker asked meanwhile (the customer found, a library
  // error, a price typed by hand) came in windows of the main window, which
  // kept the keys when they closed: they come back to this screen, on the
  // control that had them (unless a modal window is open now: it keeps
  // them).
  if (isVisible() && !isActiveWindow() && !QApplication::activeModalWidget()) activateWindow();
  // The focus goes back to the control that had it when the wait began, if that control still
  // exists and is enabled.
  if (waitFocus_ && waitFocus_->isEnabled()) waitFocus_->setFocus();
  waitFocus_ = nullptr;
}

// Payment types that are not offered are disabled and hidden, and the whole group is hidden when
// none is offered.
void AuthorizationRequestDialog::OfferPaymentTypes() {
  const PaymentOffer offer = RequestPaymentOffer(mode_);
  pbmOnly_ = offer.pbmPreselected;
  if (offer.pbmPreselected) pbm_->setChecked(true);
  for (auto [button, offered] : {std::pair<QRadioButton*, bool>{convenio_, offer.convenio}, {pbm_, offer.pbm},
                                 {vodid_, offer.vodid}})
    if (!offered) {
      button->setEnabled(false);
      button->hide();
    }
  if (!offer.convenio && !offer.pbm && !offer.vodid) findChild<QGroupBox*>(QStringLiteral("payment"))->hide();
  if (offer.pbmAtOnce) {
    // No button is shown: PBM (with table 185 for Farmácia Popular) is
    // chosen at once and the card number takes the keys.
    ChoosePayment(PaymentType::kPbm);
    FocusLater(card_);
  } else {
    // Any focus other than kConvenio lands on the Vodid button.
    FocusLater(offer.focus == PaymentType::kConvenio ? static_cast<QWidget*>(convenio_) : vodid_);
  }
}

void AuthorizationRequestDialog::ChoosePayment(PaymentType type) {
  // Choices are ignored while an authorization runs, a wait lasts or the screen closes.
  if (running_ || closing_ || waiting_) return;
  setWindowTitle(QString::fromUtf8(RequestWindowTitle(mode_, type)));
  switch (type) {
    case PaymentType::kConvenio:
      payment_ = type;
      SetFieldsEnabled(true);
      FillLists();
      break;
    case PaymentType::kPbm:
      payment_ = type;
      // pbmApplied_ keeps the focus watch from applying the preselected PBM a second time.
      pbmApplied_ = true;
      SetFieldsEnabled(true);
      FillLists();
      break;
    case PaymentType::kVodid: {
      // Vodid must be accepted by ChooseVodid; on a refusal RefuseVodid reports it, and payment_
      // and changed_ stay as they were.
      const std::string refusal = ChooseVodid(THREAD_GUI);
      if (!refusal.empty()) {
        RefuseVodid(this, vodid_, refusal);
        return;
      }
      payment_ = type;
      SetFieldsEnabled(true);
      FillLists();
      break;
    }
    case PaymentType::kNone:
      return;
  }
  // A chosen type counts as a change, so Leave asks before the request is abandoned.
  changed_ = true;
}

// The lists are filled in order: prescribers, identifiers, then states. Each stage stops when its
// list could not be read, leaving the later combos empty. Every item shows converted text and
// keeps the raw CP-1252 bytes as its data, which ReadForm sends.
void AuthorizationRequestDialog::FillLists() {
  const RequestLists lists = ReadRequestLists(THREAD_GUI, mode_, payment_);
  QSignalBlocker blockIds(identifiers_);
  QSignalBlocker blockPres(prescribers_);
  prescribers_->clear();
  identifiers_->clear();
  states_->clear();

  for (const std::string& desc : lists.prescribers) prescribers_->addItem(FromCp(desc), QByteArray::fromStdString(desc));
  if (!lists.prescribersRead) return;
  blockPres.unblock();
  // The prescriber's signal is released before this single explicit call, so the number label
  // matches the first prescriber.
  PrescriberChanged();

  for (const RequestIdentifier& id : lists.identifiers)
    identifiers_->addItem(FromCp(id.name), QByteArray::fromStdString(id.entry));
  if (!lists.identifiersRead) return;
  if (lists.preselected >= 0) identifiers_->setCurrentIndex(lists.preselected);
  // The identifier signal is released only after the preselection, so filling the list never calls
  // ChooseIdentifier.
  blockIds.unblock();

  for (const std::string& uf : lists.states) states_->addItem(FromCp(uf), QByteArray::fromStdString(uf));
  if (!lists.statesRead) return;
  // The home state is chosen when known; otherwise the first state, or no selection on an empty
  // list. For example, home -1 with 27 states selects index 0.
  states_->setCurrentIndex(lists.home >= 0 ? lists.home : (states_->count() ? 0 : -1));
}

void AuthorizationRequestDialog::IdentifierChanged() {
  // Farmácia Popular has a single convênio, so nothing is asked of the request layer there. A
  // refusal is only shown, and the selection stays.
  if (popular_) return;
  const std::string refusal = ChooseIdentifier(THREAD_GUI, identifiers_->currentData().toByteArray().toStdString());
  if (!refusal.empty()) ShowMessageBox(this, refusal.c_str(), kAtencao, MB_OK | MB_ICONINFORMATION);
}

void AuthorizationRequestDialog::PrescriberChanged() {
  const QString text = prescribers_->currentText();
  // The label takes the first three characters of the prescriber's description, so a description
  // starting with "CRO" gives "Nú&mero do CRO".
  numberLabel_->setText(QStringLiteral("Nú&mero do ") + text.left(3));
}

void AuthorizationRequestDialog::DateEdited(const QString& text) {
  // The formatted text replaces what was typed and the cursor goes to its end, even when the edit
  // was made in the middle.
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

// Sets the focus now and again once the event loop turns, so focus moves made before then are
// overridden. The QPointer skips a widget deleted in between.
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
  // While a wait lasts only Esc acts, and it gives the wait up rather than leaving the screen.
  if (waiting_) {
    // Only giving the wait up is possible while it lasts.
    if (id == IDC_CANCEL) CancelWait();
    return;
  }
  switch (id) {
    case IDC_OK:
      OnEnter();
      break;
    case IDC_CANCEL:
      Leave();
      break;
    case IDC_INCLUI:
      // The buttons' enabled state is checked, so a function key cannot do what a disabled button
      // would not.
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

// QDialog's own Esc path goes through OnCommand, so waits and the abandon questions apply to it as
// well.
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
  // Enter on a payment button first chooses the focused type (the preselected PBM counts only once
  // it has taken effect), and a second Enter fixes the type chosen.
  if (onPayment) {
    // The first Enter chooses the focused type (the preselected PBM counts
    // only once it has taken effect); the next one fixes the type chosen.
    if (payment_ == PaymentType::kNone) {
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
    // Disabling the radio buttons fixes the type for the rest of the request.
    for (QRadioButton* b : {convenio_, pbm_, vodid_}) b->setEnabled(false);
    typeFixed_ = true;
    (payment_ == PaymentType::kVodid ? card_ : static_cast<QWidget*>(identifiers_))->setFocus();
    // When the identifier is disabled (Farmácia Popular or Vodid), the card field takes the focus
    // instead.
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
    // An empty product code moves on to Finaliza. An invalid code is refused. A valid code sets
    // the quantity to 1 and the daily quantity to the default, then selects the quantity for
    // overtyping.
    if (product_->text().isEmpty()) {
      finalize_->setFocus();
    } else if (!ProductCode(product_->text().toStdString())) {
      ShowRefusal("Código de Produto Inválido", product_);
    } else {
      quantity_->setText(QStringLiteral("1"));
      daily_->setText(FromCp(DefaultDailyQuantity(THREAD_GUI)));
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
    // Any other focus, such as the attendant, the grid or Sai, returns to the card field.
    card_->setFocus();
  }
}

// After the modal message the keys go back to this screen, on the field the message is about; a
// null field leaves the focus where it lands.
void AuthorizationRequestDialog::ShowRefusal(const std::string& message, QWidget* focus) {
  ShowMessageBox(this, message.c_str(), kAtencao, MB_OK | MB_ICONINFORMATION);
  // The keys go back to this screen, on the field the message is about.
  activateWindow();
  if (focus) focus->setFocus();
}

void AuthorizationRequestDialog::EnterProduct(const QString& code, const QString& quantity, const QString& daily) {
  // Scans that arrive during a wait are queued in order. A scan is dropped when the screen closes,
  // a request runs or inclusion is disabled because no payment type has been chosen yet.
  if (waiting_ && !closing_) {
    scans_.push_back({code, quantity, daily});
    return;
  }
  if (closing_ || running_ || !include_->isEnabled()) return;
  product_->setText(code);
  quantity_->setText(quantity);
  daily_->setText(daily);
  Include();
}

void AuthorizationRequestDialog::NextScan() {
  if (scans_.empty() || waiting_) return;
  // The scan is copied before it is removed from the queue, because EnterProduct may queue further
  // scans.
  const std::array<QString, 3> scan = scans_.front();
  scans_.pop_front();
  EnterProduct(scan[0], scan[1], scan[2]);
}

void AuthorizationRequestDialog::Include() {
  auto question = std::make_shared<PriceQuestion>();
  // The code is checked and the price question is prepared on the GUI thread. The question is
  // shared, so both the worker and the continuation hold it.
  if (!PreparePriceLookup(THREAD_GUI, mode_, convenio_->isChecked(), product_->text().toStdString(),
                           customerCategory_, question.get())) {
    ShowRefusal("Código de Produto Inválido", product_);
    return;
  }
  Wait([question] { AskProductPrice(THREAD_GUI, question.get()); }, [this, question] { Priced(*question); },
       // Given up: nothing is included; the operator may try again.
       [this] { product_->setFocus(); });
}

void AuthorizationRequestDialog::Priced(const PriceQuestion& question) {
  PriceInfo price = question.price;
  switch (ProductPriceAnswer(THREAD_GUI, question)) {
    case PriceAnswer::kAborted:
      // An aborted lookup clears changed_, so Leave closes without asking unless a request is
      // running.
      changed_ = false;
      Leave();
      return;
    case PriceAnswer::kNotFound:
      return;
    case PriceAnswer::kOfferRetry:
      // "Yes" sends the operator back to the product code to look it up again; "No" includes the
      // product at the price set for an unidentified product.
      if (ShowMessageBox(this, "Não foi encontrado preço para este produto\nDeseja consultar novamente ?", kAtencao,
                         MB_YESNO | MB_ICONQUESTION) == IDYES) {
        activateWindow();
        product_->setFocus();
        return;
      }
      activateWindow();
      UnidentifiedProductPrice(&price);
      break;
    case PriceAnswer::kFound:
      break;
  }
  // productAdded_ is set once a priced product reaches this point, even when IncludedRow then
  // refuses the row, and it is sent with the form.
  productAdded_ = true;
  RequestRow row;
  const RequestRefusal refusal =
      IncludedRow(mode_, question.code, price, quantity_->text().toStdString(), ToCp(daily_->text()), &row);
  if (!refusal.message.empty()) {
    ShowRefusal(refusal.message, FieldFor(refusal.focus));
    return;
  }
  AddRow(row);
  // The entry fields are cleared only after the row is accepted; a refused row keeps them for
  // correction.
  product_->clear();
  quantity_->clear();
  daily_->clear();
  product_->setFocus();
  // The first row is selected after each inclusion, so Exclude with no other selection removes the
  // top row.
  grid_->selectRow(0);
}

void AuthorizationRequestDialog::AddRow(const RequestRow& row) {
  // Each row is appended at the bottom. The description is trimmed, the quantity is centred and
  // the prices are aligned right.
  const QString cells[kColumns] = {QString::fromStdString(row.code), QString::number(row.quantity),
                                   FromCp(row.description).trimmed(), FromCp(row.category),
                                   QString::fromStdString(row.pmc),   QString::fromStdString(row.store),
                                   QString::fromStdString(row.daily)};
  const int at = grid_->rowCount();
  grid_->insertRow(at);
  for (int c = 0; c < kColumns; ++c) {
    auto* item = new QTableWidgetItem(cells[c]);
    if (c == kColQuantity) item->setTextAlignment(Qt::AlignCenter);
    if (c == kColStore || c == kColPmc) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid_->setItem(at, c, item);
  }
}

void AuthorizationRequestDialog::Exclude() {
  if (grid_->rowCount() > 0) {
    // The current row is removed, or row 0 when there is none; an empty grid is left alone.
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
  // The combos send their raw item data rather than the displayed text, and an empty string when
  // nothing is selected.
  if (identifiers_->currentIndex() >= 0) f.identifier = identifiers_->currentData().toByteArray().toStdString();
  f.date = date_->text().toStdString();
  for (int r = 0; r < grid_->rowCount(); ++r) {
    // Cells are converted back to CP-1252 and a missing cell gives an empty string. The quantity
    // keeps only its leading number.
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

// RequestField::kNone maps to nullptr, and ShowRefusal then moves no focus.
QWidget* AuthorizationRequestDialog::FieldFor(RequestField field) const {
  switch (field) {
    case RequestField::kCard: return card_;
    case RequestField::kIdentifier: return identifiers_;
    case RequestField::kDate: return date_;
    case RequestField::kProductCode: return product_;
    case RequestField::kPrescriber: return prescribers_;
    case RequestField::kState: return states_;
    case RequestField::kQuantity: return quantity_;
    case RequestField::kDaily: return daily_;
    case RequestField::kNone: break;
  }
  return nullptr;
}

void AuthorizationRequestDialog::Finalize() {
  // The fields are disabled before the request is prepared. On REQUEST_STORE they stay disabled
  // and the operator can only leave; on a refusal they are enabled again.
  SetFieldsEnabled(false);
  RequestRefusal refusal;
  const int rc = PrepareAuthorizationRequest(THREAD_GUI, ReadForm(), platform::NowLocal(), &refusal);
  if (rc == REQUEST_STORE) return;  // reported by the store; the operator can still leave
  if (rc == REQUEST_REFUSED) {
    SetFieldsEnabled(true);
    ShowRefusal(refusal.message, FieldFor(refusal.focus));
    return;
  }
  // A dial still under way ends before the worker takes the link.
  dial_.Wait();
  // running_ holds the worker's handle, and its Done and Cancel are used by Leave. A null handle
  // means the worker did not start.
  running_ = StartAuthorization(CompletionOn(this, [this](const TransactionOutcome& o) { Completion(o); }));
  if (!running_) {
    ShowMessageBox(this, "Erro ao criar o processo AutoThread !", kSystemCaption, MB_OK | MB_ICONERROR);
    CloseScreen();
    return;
  }
  // The progress dialog deletes itself when closed, and progressDialog_ is a QPointer, so every
  // later use checks it first.
  progressDialog_ = new ProgressDialog(this, MainWindow::Instance());
  progressDialog_->setAttribute(Qt::WA_DeleteOnClose);
  progressDialog_->show();
  progress_.start();
  if (popular_) GetUi().StatusText(0, "Solicitando Autorização ao DATASUS");
}

void AuthorizationRequestDialog::ProgressTick() {
  if (progressDialog_) progressDialog_->Step();
}

void AuthorizationRequestDialog::StopTimers() { progress_.stop(); }

void AuthorizationRequestDialog::Completion(const TransactionOutcome& outcome) {
  // An abandoned request's end: the screen has moved on.
  if (closing_ || !running_ || outcome.setAside) return;
  // The scanner stops once an answer has come, because no more products can join this request.
  if (scan_) StopScanner();
  StopTimers();
  if (progressDialog_) progressDialog_->close();
  running_.reset();
  std::uint32_t number = 0;
  int resultMode = RESULT_AUTHORIZATION;
  // FinishAuthorization returns the authorization number and the result screen's mode; a false
  // return leaves the screen open for correction.
  if (!FinishAuthorization(THREAD_GUI, outcome, mode_, &number, &resultMode)) {
    // The worker has reported the failure: the operator may correct and
    // finalize again.
    SetFieldsEnabled(true);
    product_->setFocus();
    return;
  }
  // The answer's screens belong to the main window: this one closes now.
  QWidget* owner = parentWidget();
  hide();
  const int answer = ShowAuthorizationResult(owner, resultMode);
  if (consultation_) {
    if (answer == AuthorizationResultDialog::kConfirm) {
      // CloseScreen only queues the close, so the prescription-number dialog still runs here,
      // owned by the main window.
      CloseScreen();
      AuthorizationNumberDialog prescription(owner, number);
      prescription.exec();
      return;
    }
    // Not confirmed: the consultation is cancelled at once and the
    // cancellation runs on by itself.
    if (!CancelConsultation()) {
      ShowMessageBox(owner, "Erro ao criar o processo CancThread !", kSystemCaption, MB_OK | MB_ICONERROR);
    }
  }
  CloseScreen();
}

void AuthorizationRequestDialog::Leave() {
  if (closing_) return;
  if (waiting_) {
    // "Sai" during a wait gives the wait up first.
    CancelWait();
    return;
  }
  Log(THREAD_GUI, "fAutorizaDlg: IDCANCEL");
  // A changed request asks for confirmation before it is abandoned. Because each modal question
  // lets the request's end run meanwhile, closing_ is checked again after each one.
  if (changed_ && ShowMessageBox(this, "Deseja abandonar a Solicitação atual?", kAtencao,
                                 MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  // The request may have ended while the question was open: its answer has
  // been shown and the screen closed then.
  if (closing_) return;
  Log(THREAD_GUI, "fAutorizaDlg: Respondeu positivamente à primeira pergunta ou bChanged=%d", changed_ ? 1 : 0);
  // A second question is asked only while the worker has not finished.
  if (running_ && !running_->Done()) {
    if (ShowMessageBox(this, "Ainda há uma transação em curso\nDeseja REALMENTE abandonar a Solicitação atual?",
                       kAtencao, MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
    if (closing_) return;
    Log(THREAD_GUI, "fAutorizaDlg: Respondeu positivamente à segunda pergunta");
    // The worker stops at its next step; its answer is neither stored nor
    // shown, and nobody waits for it here. Its activity flag stays until it
    // has really ended, and its turn at the link with it, so that no other
    // transaction starts beside it.
    running_->Cancel();
    if (progressDialog_) progressDialog_->close();
  }
  // The host link is closed before the screen goes, on both paths.
  dial_.CloseHost(THREAD_GUI);
  CloseScreen();
}

// Calling it again does nothing. Setting closing_ also lets closeEvent accept, and it blocks later
// commands, payment choices and scans.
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
