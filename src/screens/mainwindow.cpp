#include "screens/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "core/update.h"
#include "forms/placement.h"
#include "forms/running.h"
#include "screens/buttonbar.h"
#include "screens/canceldialog.h"
#include "screens/commandtable.h"
#include "screens/images.h"
#include "screens/messagebox.h"
#include "screens/qtui.h"
#include "screens/widgets.h"

namespace {

MainWindow* gMainWindow = nullptr;

constexpr const char* kTitle = "Zoltara - Sistema PDV";
constexpr int kStopWaitMs = 1000;        // timer 65521
constexpr int kActivityWatchMs = 250;

// Menu 101: the texts, mnemonics and command ids of every item (0: a
// separator).
struct Menu {
  const char* title;
  std::initializer_list<MenuItem> items;
};
const Menu kMenus[] = {
    {"&Arquivo", {{IDM_SETUP, "Confi&guração"}, {IDM_ATUALIZA, "A&tualiza"}, {IDM_DESCONECTA, "&Desconecta"},
                  {0, nullptr}, {IDM_EXIT, "Sai&r (Esc)"}}},
    {"&Transações",
     {{IDM_AUTORIZA, "Solicita &Autorização Quorvian\t(F3)"}, {IDM_FARM_POP, "Farmácia &Popular\t(F4)"},
      {IDM_VENDA, "Finalização de venda\t(F8)"}, {IDM_CANCELAUTO, "Cancela &Transação\t(F10)"}, {0, nullptr},
      {IDM_INIT, "&Inicialização\t(F5)"}, {IDM_FECHAMENTO, "&Fechamento\t(F6)"},
      {IDM_VALCOMM, "&Valida Comunicação\t(F11)"}}},
    {"&Consultas",
     {{IDM_CONSULT, "&Consulta Autorização"}, {IDM_CONS_CAN, "Consulta &Produtos"}, {IDM_SALDO, "Consulta &Saldo\t(F7)"}}},
    {"&Relatórios",
     {{IDM_PRINT_TRANS, "&Transações"}, {IDM_PRINT_CONV, "&Convênios"}, {IDM_PRINT_PROD, "&Produtos Consultados"},
      {IDM_PRINT_CONFIG, "Con&figuração"}, {IDM_PRINT_MOT, "&Motivos de Rejeição"}, {0, nullptr},
      {IDM_PRINT_RECIBO, "Última &Venda"}, {IDM_PRINT_VEND, "Produtos V&endidos"}}},
    {"Aj&uda", {{IDM_HELP, "Atalhos (F1)"}, {IDM_ABOUT, "&Sobre..."}}},
};

// Menu 105 of the notification-area icon.
constexpr std::initializer_list<MenuItem> kTrayMenu = {
    {IDM_CONSULT, "&Consulta"},     {IDM_FECHAMENTO, "&Fechamento"}, {IDM_INIT, "&Inicialização"},
    {IDM_SETUP, "Confi&guração"},   {IDM_ABOUT, "&Sobre..."},        {IDM_RESET_WINDOWS, "&Reset Windows"},
    {0, nullptr},                   {IDM_EXIT, "Sai&r"},
};

// Accelerators 121; all without modifiers but Ctrl+R.
struct AcceleratorKey {
  int key;
  Qt::KeyboardModifiers modifiers;
  int command;
};
constexpr AcceleratorKey kAccelerators[] = {
    {Qt::Key_F1, Qt::NoModifier, IDM_HELP},         {Qt::Key_F2, Qt::NoModifier, IDC_INCLUI},
    {Qt::Key_F3, Qt::NoModifier, IDM_AUTORIZA},     {Qt::Key_F4, Qt::NoModifier, IDM_FARM_POP},
    {Qt::Key_F5, Qt::NoModifier, IDM_INIT},         {Qt::Key_F6, Qt::NoModifier, IDM_FECHAMENTO},
    {Qt::Key_F7, Qt::NoModifier, IDM_SALDO},        {Qt::Key_F8, Qt::NoModifier, IDM_VENDA},
    {Qt::Key_F9, Qt::NoModifier, IDC_EXCLUI},       {Qt::Key_F10, Qt::NoModifier, IDM_CANCELAUTO},
    {Qt::Key_F11, Qt::NoModifier, IDM_VALCOMM},     {Qt::Key_F12, Qt::NoModifier, IDC_FINALIZA},
    {Qt::Key_Escape, Qt::NoModifier, IDM_EXIT},     {Qt::Key_Return, Qt::NoModifier, IDC_OK},
    {Qt::Key_Enter, Qt::NoModifier, IDC_OK},        {Qt::Key_R, Qt::ControlModifier, IDM_RESET_WINDOWS},
};

// The white client area with our picture in its middle.
class Background : public QWidget {
 public:
  explicit Background(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("background"));
    setFocusPolicy(Qt::StrongFocus);  // the main-window keys arrive here
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (picture_.isNull() || picture_.devicePixelRatio() != devicePixelRatioF()) picture_ = Backdrop(devicePixelRatioF());
    const QSizeF size = picture_.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), picture_);
  }

 private:
  QPixmap picture_;
};

}  // namespace

MainWindow::MainWindow(QtUi* ui) : ui_(ui) {
  gMainWindow = this;
  setObjectName(QStringLiteral("QUORVIAN_PDV"));
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowIcon(AppIcon());
  setMinimumSize(550, 430);
  resize(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
  BuildMenus();

  auto* client = new QWidget(this);
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new Background(client), 1);
  setCentralWidget(client);

  if (ui_) {
    ui_->SetView(this);
    ui_->SetDependentChooser(DependentChooserOnScreen());
  }
  qApp->installEventFilter(this);

  housekeeping_.setInterval(HOUSEKEEPING_INTERVAL_MS);  // timer 65524
  connect(&housekeeping_, &QTimer::timeout, this, &MainWindow::Housekeeping);
  stop_wait_.setInterval(kStopWaitMs);
  connect(&stop_wait_, &QTimer::timeout, this, &MainWindow::OnStopWait);
  activity_watch_.setInterval(kActivityWatchMs);
  connect(&activity_watch_, &QTimer::timeout, this, &MainWindow::WatchActivity);
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  if (ui_) ui_->SetView(nullptr);
  if (gMainWindow == this) gMainWindow = nullptr;
}

MainWindow* MainWindow::Instance() { return gMainWindow; }

QAction* MainWindow::action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void MainWindow::AddItems(QMenu* menu, std::initializer_list<MenuItem> items, const char* prefix) {
  for (const MenuItem& item : items) {
    if (item.id == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(QString::fromUtf8(item.text));
    a->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(item.id));
    connect(a, &QAction::triggered, this, [this, id = item.id] { Command(id); });
    // A second item of a command (the tray's) starts in the state of the first.
    if (QAction* twin = action(item.id)) a->setEnabled(twin->isEnabled());
    actions_.emplace(item.id, a);
  }
}

void MainWindow::BuildMenus() {
  for (const Menu& m : kMenus) AddItems(menuBar()->addMenu(QString::fromUtf8(m.title)), m.items, "c");
}

// Start-up ------------------------------------------------------------------

int MainWindow::Start() {
  StartupHooks hooks = TerminalStartupHooks();
  hooks.create_frame = [](unsigned) {
    if (gMainWindow) gMainWindow->CreateFrame();
  };
  hooks.show_frame = [](unsigned) {
    if (gMainWindow) gMainWindow->ShowFrame();
  };
  SetStartupHooks(hooks);

  state_ = State::kStarting;
  setCursor(Qt::WaitCursor);
  LogCleanup(0, 30);
  LogBanner(THREAD_GUI);
  const int rc = Startup(THREAD_GUI);
  unsetCursor();
  if (rc == 0) {
    state_ = State::kRunning;
    activity_watch_.start();
    return 0;
  }
  if (rc == 2) {  // a thread could not be created: whatever started is stopped
    if (ui_) ui_->Close();
    Shutdown(THREAD_GUI);
  }
  state_ = State::kGone;
  if (tray_) tray_->hide();
  hide();
  return 1;
}

void MainWindow::CreateFrame() {
  if (!status_[0]) BuildStatusBar();
  if (!tray_menu_) BuildTray();
  if (!button_bar_) {
    button_bar_ = new ButtonBar(centralWidget());
    static_cast<QVBoxLayout*>(centralWidget()->layout())->insertWidget(0, button_bar_);
    connect(button_bar_, &ButtonBar::commandChosen, this, &MainWindow::Command);
    // The bar follows the menu items' state set so far.
    for (const auto& [id, a] : actions_) button_bar_->SetCommandEnabled(id, a->isEnabled());
  }
}

void MainWindow::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("c1301"));
  bar->setSizeGripEnabled(true);
  // Three parts with right edges at 350 and 430 pixels, the last to the
  // window's edge.
  const int widths[] = {350, 80, 0};
  for (int i = 0; i < 3; ++i) {
    status_[i] = PlainLabel(bar);
    status_[i]->setObjectName(QStringLiteral("part%1").arg(i));
    status_[i]->setFrameShape(QFrame::StyledPanel);
    status_[i]->setFrameShadow(QFrame::Sunken);
    if (widths[i]) status_[i]->setFixedWidth(widths[i]);
    bar->addWidget(status_[i], widths[i] ? 0 : 1);
  }
  bar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
}

bool MainWindow::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void MainWindow::BuildTray() {
  tray_menu_ = new QMenu(this);
  tray_menu_->setObjectName(QStringLiteral("tray105"));
  AddItems(tray_menu_, kTrayMenu, "tray");
  if (!TrayAvailable()) {
    Log(THREAD_GUI, "Bandeja do sistema indisponivel: sem icone de notificacao");
    return;
  }
  tray_ = new QSystemTrayIcon(AppIcon(), this);
  tray_->setToolTip(QStringLiteral("Sistema Quorvian"));
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
      BringBack();
    } else if (reason == QSystemTrayIcon::Trigger) {
      raise();
      activateWindow();
      tray_menu_->popup(QCursor::pos());
    }
  });
  tray_->show();
}

void MainWindow::ShowFrame() {
  // The setup screens open when the link is not configured.
  if (!gbConfigurado) QMetaObject::invokeMethod(this, [this] { RunPostedCommand(IDM_SETUP); }, Qt::QueuedConnection);
  RefreshActivity();
  // Disconnecting means something only on the links that keep a connection.
  SetCommandEnabled(IDM_DESCONECTA, !IsDirectLink());
  housekeeping_.start();
  ApplyPlacement();
}

void MainWindow::ApplyPlacement() {
  setWindowState(Qt::WindowNoState);
  move(DEFAULT_WINDOW_LEFT, DEFAULT_WINDOW_TOP);
  resize(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
  WindowPlacement p;
  if (LoadPlacement(THREAD_GUI, &p)) {
    move(p.left, p.top);
    resize(p.right - p.left, p.bottom - p.top);
  }
  normal_ = QRect(pos(), size());
  if (p.iconic) {
    if (TrayAvailable()) {
      in_tray_ = true;
      hide();
      return;
    }
    // Hidden without a notification-area icon it could not be brought back.
    Log(THREAD_GUI, "Sem bandeja do sistema: janela minimizada em vez de oculta");
    showMinimized();
    return;
  }
  in_tray_ = false;
  if (p.show_cmd == SW_SHOWMAXIMIZED) {
    showMaximized();
  } else if (p.show_cmd == SW_SHOWMINIMIZED) {
    showMinimized();
  } else {
    showNormal();
  }
  raise();
  activateWindow();
}

void MainWindow::SavePlacement() {
  WindowPlacement p;
  const bool minimized = isMinimized() || in_tray_;
  p.show_cmd = minimized ? SW_SHOWMINIMIZED : isMaximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  if (minimized && (windowState() & Qt::WindowMaximized)) p.flag = WPF_RESTORETOMAXIMIZED;
  p.left = normal_.x();
  p.top = normal_.y();
  p.right = normal_.x() + normal_.width();
  p.bottom = normal_.y() + normal_.height();
  SaveExitPlacement(THREAD_GUI, p, minimized);
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (isVisible() && windowState() == Qt::WindowNoState) normal_.moveTopLeft(pos());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (isVisible() && windowState() == Qt::WindowNoState) normal_.setSize(size());
}

// Status and activity -------------------------------------------------------

void MainWindow::ShowStatus(int part, const QString& text) {
  if (part < 0 || part > 2 || !status_[part]) return;
  status_[part]->setText(text);
  if (part == 0 && progress_list_) progress_list_->addItem(text);
}

void MainWindow::SetProgressList(QListWidget* list) { progress_list_ = list; }

QString MainWindow::StatusText(int part) const {
  return part >= 0 && part <= 2 && status_[part] ? status_[part]->text() : QString();
}

void MainWindow::SetCommandEnabled(int id, bool enabled) {
  for (auto [it, end] = actions_.equal_range(id); it != end; ++it) it->second->setEnabled(enabled);
  if (button_bar_) button_bar_->SetCommandEnabled(id, enabled);
}

namespace {

// The activity flags as bits, to notice an operation that has ended.
unsigned RunningFlags() {
  unsigned running = 0;
  for (const Watched<bool>* flag : {&gbEmAutorizacao, &gbEmFechamento, &gbEmInicializacao, &gbEmCancelamento,
                                         &gbEmSaldo, &gbEmValidacao, &gbEmCarga, &gbEmVenda, &gbEmAutoInit})
    running = (running << 1) | (flag->load() ? 1u : 0u);
  return running;
}

}  // namespace

void MainWindow::RefreshActivity() {
  running_ = RunningFlags();
  ShowStatus(0, QString::fromUtf8(ActivityText()));
  ShowStatus(2, QString());
}

// The busy cursor, and the activity text once an operation has ended (the
// workers write their own texts while they run).
void MainWindow::WatchActivity() {
  const bool busy = TransactionRunning() || gbEmValidacao;
  if (busy != busy_shown_) {
    busy_shown_ = busy;
    busy ? setCursor(Qt::WaitCursor) : unsetCursor();
  }
  const unsigned running = RunningFlags();
  if (running_ & ~running) {
    RefreshActivity();
  } else {
    running_ = running;
  }
}

void MainWindow::Housekeeping() { ::Housekeeping(THREAD_GUI); }

// Commands ------------------------------------------------------------------

void MainWindow::Command(int id) {
  if (state_ != State::kRunning) return;
  const CommandSpec* c = FindCommand(id);
  if (!c) {
    Log(THREAD_GUI, "WM_COMMAND wParam:%d", id);
    return;
  }
  Run(*c);
}

void MainWindow::RunPostedCommand(int id) {
  // The poll thread asks for the setup screens at every pass while the link
  // is not configured; one request at a time is enough, and none once the
  // link is configured.
  if (id == IDM_SETUP) {
    if (setup_posted_ || gbEmConfiguracao || gbConfigurado) return;
    setup_posted_ = true;
    Command(id);
    setup_posted_ = false;
    return;
  }
  Command(id);
}

void MainWindow::Run(const CommandSpec& c) {
  if (c.steps & STEP_TO_SCREEN) {
    if (active_screen_) PostToScreen(c.id);
    return;
  }
  if (c.routine) {
    // A routine has no conditions: a named one is logged like the others.
    if (c.name) {
      Log(THREAD_GUI, "Acionada %s", c.name);
      LOG_MEMORY_STATUS(THREAD_GUI);
    }
    (this->*c.routine)();
    return;
  }
  if (!CommandAllowed(c.conditions, active_screen_ != nullptr)) return;
  if ((c.password && !ScreenAvailable(*c.password)) || (c.screen && !ScreenAvailable(*c.screen))) return;
  if (c.name) {
    Log(THREAD_GUI, "Acionada %s", c.name);
    LOG_MEMORY_STATUS(THREAD_GUI);
  }
  if ((c.steps & STEP_CLEAR_CANCEL) && giPedidoCancela == PEDIDO_CANCELA) giPedidoCancela = 0;
  if (c.report) giRelatorio = c.report;

  bool go = true;
  if (c.password) {
    // The password screen counts as a setup screen for the poll thread.
    gbEmConfiguracao = true;
    go = OpenModal(*c.password, c.id) == 0;
    gbEmConfiguracao = false;
  }
  if (go) {
    if (c.status) ShowStatus(0, QString::fromUtf8(c.status));
    if (c.worker) {
      // Nobody waits for it: it tells of itself on the status line and in
      // its messages.
      if (!StartCommandWorker(*c.worker)) return;
    } else if (c.screen && c.modeless) {
      OpenModeless(*c.screen, c.id);
    } else if (c.screen) {
      if (c.steps & STEP_SETUP_SCREENS) gbEmConfiguracao = true;
      OpenModal(*c.screen, c.id);
      gbEmConfiguracao = false;
    }
    RefreshActivity();
    LOG_MEMORY_STATUS(THREAD_GUI);
  }
  if (c.steps & STEP_FOREGROUND) {
    raise();
    activateWindow();
  }
  if (c.steps & STEP_INIT_CHECK_AFTER) bCheckInit(THREAD_GUI, false);
}

bool MainWindow::ScreenAvailable(const ScreenKind& kind) {
  if (kind.make) return true;
  for (const char* name : missing_logged_)
    if (name == kind.name) return false;
  missing_logged_.push_back(kind.name);
  Log(THREAD_GUI, "Tela %s ainda nao disponivel", kind.name);
  return false;
}

int MainWindow::OpenModal(const ScreenKind& kind, int param) {
  QPointer<OperatorScreen> screen = kind.make(this, param);
  const int rc = screen->exec();
  delete screen.data();
  return rc;
}

void MainWindow::OpenModeless(const ScreenKind& kind, int param) {
  OperatorScreen* screen = kind.make(this, param);
  screen->setAttribute(Qt::WA_DeleteOnClose);
  active_screen_ = screen;
  connect(screen, &QDialog::finished, this, [this, screen] {
    if (active_screen_ == screen) active_screen_ = nullptr;
    RefreshActivity();
  });
  screen->show();
  screen->raise();
  screen->activateWindow();
}

void MainWindow::PostToScreen(int id) {
  QPointer<OperatorScreen> screen = active_screen_;
  QMetaObject::invokeMethod(
      screen,
      [screen, id] {
        if (screen) screen->OnCommand(id);
      },
      Qt::QueuedConnection);
}

void MainWindow::Exit() {
  if (active_screen_) {
    PostToScreen(IDC_CANCEL);
    return;
  }
  if (ShowMessageBox(this, "Você deseja realmente fechar o Sistema ZOLT ?", "ATENÇÃO", MB_YESNO | MB_ICONWARNING) !=
      IDYES)
    return;
  if (state_ != State::kRunning) return;  // something else ended the terminal meanwhile
  state_ = State::kLeaving;
  RequestStop();
  // The poll thread drops the host connection once no worker uses it, and
  // answers 2; the window waits for that without blocking the screens.
  SavePlacement();
  Log(THREAD_GUI, "Saida via IDM_EXIT confirmada");
  WaitForPollThread(&MainWindow::Destroy);
}

void MainWindow::Disconnect() {
  Log(THREAD_GUI, "Solicitada Desconexão");
  giPedidoCancela = PEDIDO_CANCELA;
}

void MainWindow::ResetWindow() {
  setWindowState(Qt::WindowNoState);
  move(DEFAULT_WINDOW_LEFT, DEFAULT_WINDOW_TOP);
  resize(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
  normal_ = QRect(pos(), size());
}

void MainWindow::Update() { StartUpdate(THREAD_GUI, true); }

// The key "4": the cancellation result with its sample values.
void MainWindow::ShowCancelResultPreview() {
  if (!ScreenAvailable(CancelResultScreen())) return;
  OpenModal(CancelResultScreen(), CancelResultDialog::kSample);
}

// Keys ----------------------------------------------------------------------

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && Accelerator(static_cast<QKeyEvent*>(event), watched)) return true;
  return QMainWindow::eventFilter(watched, event);
}

// The accelerators act on the main window and on the open modeless screen,
// not while a modal screen, a message box or a pop-up (a menu, an open list)
// has the keys. A greyed command takes no accelerator.
bool MainWindow::Accelerator(QKeyEvent* key, QObject* target) {
  if (state_ != State::kRunning) return false;
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
  auto* widget = qobject_cast<QWidget*>(target);
  if (!widget) return false;
  QWidget* window = widget->window();
  if (window != this && (!active_screen_ || window != active_screen_)) return false;
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  for (const AcceleratorKey& a : kAccelerators) {
    if (a.key != key->key() || a.modifiers != modifiers) continue;
    if (QAction* menu = action(a.command); menu && !menu->isEnabled()) return false;
    Command(a.command);
    return true;
  }
  return false;
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (state_ != State::kRunning) return;
  const int key = event->key();
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    const int digit = key - Qt::Key_0;
    if (event->modifiers() & Qt::KeypadModifier) {
      ServiceKey(digit);
      return;
    }
    const int command = DigitKeyCommand(digit);
    if (command == KEY_CANCEL_SAMPLE) {
      ShowCancelResultPreview();
      return;
    }
    if (command != KEY_NO_COMMAND) {
      if (command != KEY_REFUSED) Command(command);
      // "0" also begins the service key sequence.
      if (digit == 0) service_.Arm();
      return;
    }
  }
  KeyClick();
  service_.Reset();
}

void MainWindow::KeyClick() { QApplication::beep(); }

// The service reset: "0", then the three keypad keys, then the question.
// It re-initializes the record files, so it waits for no transaction to run
// and stops the poll thread first: nothing may be writing them meanwhile.
void MainWindow::ServiceKey(int digit) {
  KeyClick();
  if (service_.Keypad(digit) != ServiceSequence::kComplete) return;
  if (ShowMessageBox(this, "Deseja Reinicializar ?", "ATENÇÃO", MB_YESNO | MB_ICONWARNING) != IDYES) return;
  if (state_ != State::kRunning) return;
  if (TransactionRunning() || gbEmValidacao || active_screen_) {
    ShowMessageBox(this, "Transação em curso no momento\nAguarde", "Atenção", MB_OK | MB_TASKMODAL | MB_ICONERROR);
    return;
  }
  state_ = State::kRestarting;
  RequestStop();
  WaitForPollThread(&MainWindow::Restart);
}

// Stop and restart ----------------------------------------------------------

void MainWindow::WaitForPollThread(void (MainWindow::*then)()) {
  after_stop_ = then;
  stop_wait_.start();
}

void MainWindow::OnStopWait() {
  // The poll thread answers 2 when it has stopped; the table preload may
  // still be reading.
  if (giEncerrando.load() < 2 || gbEmCarga) return;
  stop_wait_.stop();
  if (after_stop_) (this->*after_stop_)();
}

void MainWindow::Restart() {
  activity_watch_.stop();
  housekeeping_.stop();
  ServiceReset(THREAD_GUI);
  if (Start() != 0) emit terminated(1);
}

void MainWindow::LeaveWithoutAsking() {
  if (state_ == State::kLeaving || state_ == State::kGone) return;
  RequestStop();
  state_ = State::kLeaving;
  WaitForPollThread(&MainWindow::Destroy);
}

void MainWindow::Destroy() {
  state_ = State::kGone;
  stop_wait_.stop();
  housekeeping_.stop();
  activity_watch_.stop();
  // No worker may wait for an answer the window will not give while the
  // threads are joined.
  if (ui_) ui_->Close();
  Shutdown(THREAD_GUI);
  if (tray_) tray_->hide();
  hide();
  emit terminated(0);
}

// Window --------------------------------------------------------------------

void MainWindow::BringBack() {
  in_tray_ = false;
  if (isMinimized() || !isVisible()) showNormal();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (state_ != State::kRunning || active_screen_) return;
  // In PDV mode the checkout drives the terminal: the close box only hides it.
  if (InPdvMode() && !isMinimized() && isVisible()) {
    hide();
    return;
  }
  Command(IDM_EXIT);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
  if (active_screen_) {
    // Not while a modeless screen is open.
    QMetaObject::invokeMethod(this, [this] { setWindowState(windowState() & ~Qt::WindowMinimized); },
                              Qt::QueuedConnection);
    return;
  }
  if (TrayAvailable() && tray_) {
    // Minimized, the terminal lives in the notification area.
    in_tray_ = true;
    QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    return;
  }
  if (!no_tray_logged_) {
    no_tray_logged_ = true;
    Log(THREAD_GUI, "Sem bandeja do sistema: janela minimizada sem ocultar");
  }
}
