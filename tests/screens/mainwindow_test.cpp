// The main window driven as the operator drives it: by keys, then waiting
// for what follows.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <functional>
#include <vector>

#include "store/params.h"
#include "base/state.h"
#include "forms/commands.h"
#include "fixture.h"
#include "platform/fs.h"
#include "screens/buttonbar.h"
#include "store/settings.h"

using screens_testing::AnswerNextBox;
using screens_testing::CloseNextDialog;
using screens_testing::Terminal;

namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Logged(Terminal& t, const std::string& what) { return t.LogText().find(what) != std::string::npos; }

// A modeless screen with the authorization screen's payment-type buttons
// and its OK button disabled; it records the commands posted to it.
class RecordingScreen : public OperatorScreen {
 public:
  static constexpr const char* kName = "SOLICITAV4DLG";
  RecordingScreen(QWidget* parent, int) : OperatorScreen(parent, kName) {
    for (int id : {1077, 1075, 1076, 1}) {
      auto* b = new QPushButton(QStringLiteral("b%1").arg(id), this);
      b->setObjectName(QStringLiteral("c%1").arg(id));
      b->move(0, 30 * (id % 7));
    }
    findChild<QPushButton*>(QStringLiteral("c1"))->setEnabled(false);
  }
  void OnCommand(int id) override { commands.push_back(id); }
  std::vector<int> commands;
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void helpOnF1();
  void escAsksTheExitQuestion();
  void exitIsLoggedLikeTheOtherCommands();
  void exitConfirmedStopsThePollThreadAndEnds();
  void busyGuardWhileATransactionRuns();
  void commandsRefusedByTheFarmFlags();
  void serviceSequenceAsksAndReinitializes();
  void serviceResetWaitsForNoTransaction();
  void ctrlRResetsTheWindow();
  void placementSavedAndRestored();
  void withAnOpenScreenKeysGoToIt();
  void initializationDueGreysAndReminds();
  void unconfiguredTerminalAsksForTheSetup();
  void busyCursorFollowsTheWorkers();
  void housekeepingRemindsTheClosing();
};

void MainWindowTest::helpOnF1() {
  Terminal t;
  QVERIFY(t.started());
  QStringList lines;
  auto seen = CloseNextDialog(QStringLiteral("HELPDLG"), [&](QWidget* help) {
    for (QLabel* l : help->findChildren<QLabel*>(QStringLiteral("line"))) lines << l->text();
  });
  QTest::keyClick(&t.window(), Qt::Key_F1);
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->caption, QStringLiteral("Ajuda"));
  QCOMPARE(lines.size(), 13);
  QCOMPARE(lines.first(), QStringLiteral("F1 - Ajuda"));
  QCOMPARE(lines[3], QStringLiteral("F4 - Consulta autorização"));
  QCOMPARE(lines.last(), QStringLiteral("ESC - Encerra o programa"));
  QVERIFY(Logged(t, "Acionada IDM_HELP"));
  // Closing the help leaves the terminal as it was.
  QVERIFY(!QApplication::activeModalWidget());
  QCOMPARE(giEncerrando.load(), 0);
}

void MainWindowTest::escAsksTheExitQuestion() {
  Terminal t;
  auto seen = AnswerNextBox(QStringLiteral("&Não"));
  QTest::keyClick(&t.window(), Qt::Key_Escape);
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
  QCOMPARE(seen->text, QStringLiteral("Você deseja realmente fechar o Sistema ZOLT ?"));
  // No: nothing happens.
  QTest::qWait(100);
  QCOMPARE(giEncerrando.load(), 0);
  QVERIFY(!Logged(t, "Saida via IDM_EXIT confirmada"));
  QVERIFY(t.window().isVisible());
}

// "Sai" logs "Acionada IDM_EXIT" and a memory-status block as every IDM_
// command does, whichever way it comes and whatever follows.
void MainWindowTest::exitIsLoggedLikeTheOtherCommands() {
  Terminal t;
  struct Case {
    const char* what;
    std::function<void()> send;
  } cases[] = {
      {"Esc", [&t] { QTest::keyClick(&t.window(), Qt::Key_Escape); }},
      {"the menu", [&t] { t.window().action(IDM_EXIT)->trigger(); }},
  };
  int times = 0;
  for (const Case& c : cases) {
    auto seen = AnswerNextBox(QStringLiteral("&Não"));
    c.send();
    QTRY_VERIFY2(seen->seen, c.what);
    ++times;
    const std::string log = t.LogText();
    QCOMPARE(Count(log, "Acionada IDM_EXIT"), times);
    const std::size_t at = log.rfind("Acionada IDM_EXIT");
    QVERIFY2(log.find("Memory Status", at) != std::string::npos, c.what);
  }
  // With a modeless screen open it cancels the screen, logged the same way.
  t.window().OpenModeless(Screen<RecordingScreen>(), IDM_AUTORIZA);
  auto* screen = static_cast<RecordingScreen*>(t.window().ActiveScreen());
  QVERIFY(screen && QTest::qWaitForWindowActive(screen));
  t.window().action(IDM_EXIT)->trigger();
  QTRY_COMPARE(screen->commands, (std::vector<int>{IDC_CANCEL}));
  QCOMPARE(Count(t.LogText(), "Acionada IDM_EXIT"), times + 1);
  screen->reject();
  QTRY_VERIFY(!t.window().ActiveScreen());
}

void MainWindowTest::exitConfirmedStopsThePollThreadAndEnds() {
  Terminal t;
  auto seen = AnswerNextBox(QStringLiteral("&Sim"));
  QTest::keyClick(&t.window(), Qt::Key_Escape);
  int code = -1;
  QVERIFY(t.WaitTerminated(15000, &code));
  QCOMPARE(code, 0);
  QCOMPARE(giEncerrando.load(), 2);  // the poll thread's answer
  const std::string log = t.LogText();
  const auto confirmed = log.find("Saida via IDM_EXIT confirmada");
  const auto terminated = log.find("Session terminated.");
  QVERIFY(confirmed != std::string::npos);
  QVERIFY(terminated != std::string::npos && terminated > confirmed);
  QVERIFY(testing_support::ReadAll(t.dir() + "quorvian_pos.reg").find("Stopped=1") != std::string::npos);
}

void MainWindowTest::busyGuardWhileATransactionRuns() {
  Terminal t;
  struct Case {
    int key;
    const char* command;
  } cases[] = {{Qt::Key_F5, "IDM_INIT"}, {Qt::Key_F11, "IDM_VALCOMM"}, {Qt::Key_F3, "IDM_AUTORIZA"},
               {Qt::Key_F4, "IDM_FARM_POP"}};
  gbEmFechamento = true;  // a closing runs
  for (const Case& c : cases) {
    auto seen = AnswerNextBox(QStringLiteral("OK"));
    QTest::keyClick(&t.window(), static_cast<Qt::Key>(c.key));
    QTRY_VERIFY2(seen->seen, c.command);
    QCOMPARE(seen->caption, QStringLiteral("Atenção"));
    QCOMPARE(seen->text, QStringLiteral("Transação em curso no momento\nAguarde"));
    QVERIFY2(!Logged(t, std::string("Acionada ") + c.command), c.command);
  }
  gbEmFechamento = false;
}

// A command refused by FARM_FLAGS does nothing; granted, it goes on (here to
// its screen, which is left again, or logs that it is not built yet).
void MainWindowTest::commandsRefusedByTheFarmFlags() {
  struct Case {
    int flag;
    int command;
    const char* name;
    const char* screen;
  } cases[] = {{FLAG_AUTHORIZATION, IDM_AUTORIZA, "IDM_AUTORIZA", "SOLICITAV4DLG"},
               {FLAG_AUTHORIZATION, IDM_CONSULT, "IDM_CONSULT", "CONSULTDLG"},
               {FLAG_SALE, IDM_VENDA, "IDM_VENDA", "VENDADLG"},
               {FLAG_CANCELLATION, IDM_CANCELAUTO, "IDM_CANCELAUTO", "CANCELDLG"}};
  {
    Terminal t;
    for (const Case& c : cases) {
      auto proceeded = [&] {
        return Logged(t, std::string("Acionada ") + c.name) ||
               Logged(t, std::string("Tela ") + c.screen + " ainda nao disponivel");
      };
      EditInit()->FARM_FLAGS[c.flag] = '0';
      t.window().Command(c.command);
      QVERIFY2(!proceeded(), c.name);
      EditInit()->FARM_FLAGS[c.flag] = '1';
      // The cancellation asks for the password first; the consultation is
      // modal.
      if (c.command == IDM_CANCELAUTO) CloseNextDialog(QStringLiteral("PASSDLG"));
      if (c.command == IDM_CONSULT) CloseNextDialog(QStringLiteral("CONSULTDLG"));
      t.window().Command(c.command);
      QVERIFY2(proceeded(), c.name);
      if (OperatorScreen* screen = t.window().ActiveScreen()) screen->OnCommand(IDC_CANCEL);
      QTRY_VERIFY2(!t.window().ActiveScreen(), c.name);
    }
  }
  // The key "1" asks for an authorization only while the flag is "1"; the
  // permissions grey the F3 command, so its accelerator does nothing either.
  Terminal t;
  EditInit()->FARM_FLAGS[FLAG_AUTHORIZATION] = '0';
  ApplyFarmPermissions();
  QVERIFY(!t.window().action(IDM_AUTORIZA)->isEnabled());
  QVERIFY(!t.window().buttonBar()->button(IDM_AUTORIZA)->isEnabled());
  QTest::keyClick(&t.window(), Qt::Key_1);
  QTest::keyClick(&t.window(), Qt::Key_F3);
  QTest::qWait(50);
  QVERIFY(!Logged(t, "Acionada IDM_AUTORIZA"));
}

// The key "0": the configuration report opens first (closed here), then the
// service sequence is armed.
static void ZeroKey(Terminal& t) {
  auto report = CloseNextDialog(QStringLiteral("PRINTDLG"));
  QTest::keyClick(&t.window(), Qt::Key_0);
  QTRY_VERIFY(report->seen);
}

void MainWindowTest::serviceSequenceAsksAndReinitializes() {
  Terminal t;
  auto keypad = [&](Qt::Key k) { QTest::keyClick(&t.window(), k, Qt::KeypadModifier); };
  // Out of order: no question.
  auto early = AnswerNextBox(QStringLiteral("&Não"), 400);
  ZeroKey(t);
  keypad(Qt::Key_7);
  keypad(Qt::Key_9);
  keypad(Qt::Key_3);
  QTest::qWait(500);
  QVERIFY(!early->seen);
  // Another key between the "0" and the keypad keys breaks the sequence too.
  ZeroKey(t);
  QTest::keyClick(&t.window(), Qt::Key_A);
  auto broken = AnswerNextBox(QStringLiteral("&Não"), 400);
  keypad(Qt::Key_7);
  keypad(Qt::Key_3);
  keypad(Qt::Key_9);
  QTest::qWait(500);
  QVERIFY(!broken->seen);

  // In order, answered no: nothing happens.
  auto no = AnswerNextBox(QStringLiteral("&Não"));
  ZeroKey(t);
  keypad(Qt::Key_7);
  keypad(Qt::Key_3);
  keypad(Qt::Key_9);
  QTRY_VERIFY(no->seen);
  QCOMPARE(no->caption, QStringLiteral("ATENÇÃO"));
  QCOMPARE(no->text, QStringLiteral("Deseja Reinicializar ?"));
  QTest::qWait(100);
  QVERIFY(!Logged(t, "Sistema de Arquivos Inicializado 4"));

  // Yes: the record files are initialized and the whole start-up runs again
  // (the poll thread stopped and started once more). The link is no longer
  // configured then, so the setup request's password screen comes: left.
  auto yes = AnswerNextBox(QStringLiteral("&Sim"));
  auto setup = CloseNextDialog(QStringLiteral("PASSDLG"), {}, 20000);
  ZeroKey(t);
  keypad(Qt::Key_7);
  keypad(Qt::Key_3);
  keypad(Qt::Key_9);
  QTRY_VERIFY(yes->seen);
  QTRY_VERIFY_WITH_TIMEOUT(Count(t.LogText(), ">> Launching...") == 2, 15000);
  const std::string log = t.LogText();
  QVERIFY(log.find("Sistema de Arquivos Inicializado 4") < log.rfind(">> Launching..."));
  QCOMPARE(giEncerrando.load(), 0);
  QVERIFY(testing_support::ReadAll(t.dir() + "quorvian_pos.reg").find("Stopped=0") != std::string::npos);
  // The terminal answers the keys again. Configured once more, so that the
  // setup request the poll thread repeats meanwhile cannot come over the
  // help screen.
  gbConfigurado = true;
  auto help = CloseNextDialog(QStringLiteral("HELPDLG"));
  QTest::keyClick(&t.window(), Qt::Key_F1);
  QTRY_VERIFY(help->seen);
}

void MainWindowTest::serviceResetWaitsForNoTransaction() {
  Terminal t;
  gbEmInicializacao = true;
  auto yes = AnswerNextBox(QStringLiteral("&Sim"), 10000, QStringLiteral("Deseja Reinicializar ?"));
  auto busy = AnswerNextBox(QStringLiteral("OK"), 10000, QStringLiteral("Transação em curso no momento\nAguarde"));
  ZeroKey(t);
  for (Qt::Key k : {Qt::Key_7, Qt::Key_3, Qt::Key_9}) QTest::keyClick(&t.window(), k, Qt::KeypadModifier);
  QTRY_VERIFY(yes->seen);
  QTRY_VERIFY(busy->seen);
  gbEmInicializacao = false;
  QTest::qWait(100);
  QVERIFY(!Logged(t, "Sistema de Arquivos Inicializado 4"));
  QCOMPARE(giEncerrando.load(), 0);
}

void MainWindowTest::ctrlRResetsTheWindow() {
  Terminal t;
  t.window().move(200, 150);
  t.window().resize(600, 450);
  QTRY_COMPARE(t.window().pos(), QPoint(200, 150));
  QTest::keyClick(&t.window(), Qt::Key_R, Qt::ControlModifier);
  QTRY_COMPARE(t.window().pos(), QPoint(0, 0));
  QCOMPARE(t.window().size(), QSize(775, 550));
  // Below the minimum size the window does not go.
  t.window().resize(300, 200);
  QCOMPARE(t.window().size(), QSize(550, 430));
}

void MainWindowTest::placementSavedAndRestored() {
  testing_support::TempDir dir;
  {
    Terminal t(true, dir.path());
    t.window().move(120, 80);
    t.window().resize(640, 480);
    QTRY_COMPARE(t.window().pos(), QPoint(120, 80));
    auto yes = AnswerNextBox(QStringLiteral("&Sim"));
    QTest::keyClick(&t.window(), Qt::Key_Escape);
    QVERIFY(t.WaitTerminated(15000));
  }
  {
    Terminal t(true, dir.path());
    QCOMPARE(t.window().pos(), QPoint(120, 80));
    QCOMPARE(t.window().size(), QSize(640, 480));
    QVERIFY(!t.window().isMaximized());
    for (auto [key, value] : {std::pair{"LEFT", "120"}, {"TOP", "80"}, {"RIGHT", "760"}, {"BOTTOM", "560"},
                              {"SHOWCMD", "1"}, {"ICONIC", "0"}})
      QCOMPARE(GetProfileString(THREAD_GUI, "Tela", key, "-"), std::string(value));
    // Maximized at exit: maximized at the next start, over the same normal
    // placement.
    t.window().showMaximized();
    QTRY_VERIFY(t.window().isMaximized());
    auto yes = AnswerNextBox(QStringLiteral("&Sim"));
    QTest::keyClick(&t.window(), Qt::Key_Escape);
    QVERIFY(t.WaitTerminated(15000));
  }
  {
    Terminal t(true, dir.path());
    QVERIFY(t.window().isMaximized());
    t.window().showNormal();
    QTRY_COMPARE(t.window().pos(), QPoint(120, 80));
    // Without RIGHT the saved placement is not used.
    POS_WriteProfileString(THREAD_GUI, "Tela", "RIGHT", "0", SettingsFile().c_str());
    POS_WriteProfileString(THREAD_GUI, "Tela", "SHOWCMD", "1", SettingsFile().c_str());
    QVERIFY(t.Stop());
  }
  Terminal t(true, dir.path());
  QCOMPARE(t.window().pos(), QPoint(0, 0));
  QCOMPARE(t.window().size(), QSize(775, 550));
}

// While a modeless screen is open, Enter, F2, F9 and F12 go to it as its
// commands, also from the payment-type buttons with its OK button disabled;
// Esc cancels it instead of asking to leave; the commands that open screens
// do nothing and the window does not close.
void MainWindowTest::withAnOpenScreenKeysGoToIt() {
  Terminal t;
  t.window().OpenModeless(Screen<RecordingScreen>(), IDM_AUTORIZA);
  auto* screen = static_cast<RecordingScreen*>(t.window().ActiveScreen());
  QVERIFY(screen);
  QVERIFY(QTest::qWaitForWindowActive(screen));
  auto* pbm = screen->findChild<QPushButton*>(QStringLiteral("c1076"));
  pbm->setFocus();
  QTest::keyClick(pbm, Qt::Key_Return);
  QTest::keyClick(screen->findChild<QPushButton*>(QStringLiteral("c1077")), Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(pbm, Qt::Key_F2);
  QTest::keyClick(pbm, Qt::Key_F9);
  QTest::keyClick(pbm, Qt::Key_F12);
  QTest::keyClick(pbm, Qt::Key_Escape);
  QTRY_COMPARE(screen->commands, (std::vector<int>{1, 1, 1045, 1049, 1116, 2}));

  QTest::keyClick(&t.window(), Qt::Key_F1);
  t.window().Command(IDM_ABOUT);
  t.window().close();
  QTest::qWait(50);
  QVERIFY(!QApplication::activeModalWidget());
  QVERIFY(!Logged(t, "Acionada IDM_HELP"));
  QVERIFY(!Logged(t, "Acionada IDM_ABOUT"));
  QVERIFY(t.window().isVisible());

  // Finished, it is no longer the open screen.
  screen->reject();
  QTRY_VERIFY(!t.window().ActiveScreen());
  auto help = CloseNextDialog(QStringLiteral("HELPDLG"));
  QTest::keyClick(&t.window(), Qt::Key_F1);
  QTRY_VERIFY(help->seen);
}

void MainWindowTest::initializationDueGreysAndReminds() {
  gbEmConfiguracao = true;  // as if the setup screens were open: no setup request of its own
  Terminal t(false);
  for (int id : {IDM_CONS_CAN, IDM_AUTORIZA, IDM_CONSULT, IDM_FARM_POP, IDM_CANCELAUTO, IDM_SALDO, IDM_PRINT_CONV,
                 IDM_PRINT_PROD, IDM_PRINT_TRANS, IDM_PRINT_MOT})
    QVERIFY2(!t.window().action(id)->isEnabled(), qPrintable(QString::number(id)));
  QVERIFY(!t.window().buttonBar()->button(IDM_SALDO)->isEnabled());
  QVERIFY(t.window().action(IDM_INIT)->isEnabled());
  // The closing checks the day's initialization first and reminds the
  // operator of it.
  auto seen = AnswerNextBox(QStringLiteral("OK"));
  QTest::keyClick(&t.window(), Qt::Key_F6);
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
  QCOMPARE(seen->text, QStringLiteral("Efetue uma Transação de Inicialização"));
  QVERIFY(!Logged(t, "Acionada IDM_FECHAMENTO"));
  gbEmConfiguracao = false;
}

// A terminal whose link is not configured keeps "Erro na Configuração" on
// its status line and asks for the setup screens: the password screen, then
// the main setup screen; left unconfigured, it asks again.
void MainWindowTest::unconfiguredTerminalAsksForTheSetup() {
  screens_testing::OnNextDialog(QStringLiteral("PASSDLG"), [](QWidget* screen) {
    QTest::keyClicks(screen->findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("4817"));
    QTest::keyClick(screen, Qt::Key_Return);
  });
  auto setup = CloseNextDialog(QStringLiteral("SETUPMAIN"));
  // The password screen again, closed each time once the setup has been
  // seen. Watched from the start: asked again while the test still waits for
  // the setup, it would hold that wait in its own event loop for ever.
  int asked = 0;
  QTimer closer;
  connect(&closer, &QTimer::timeout, [&asked, setup] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!setup->seen || !modal || modal->objectName() != QStringLiteral("PASSDLG")) return;
    ++asked;
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  closer.start(20);
  Terminal t(false);
  QTRY_VERIFY(setup->seen);
  QTRY_COMPARE(t.window().StatusText(0), QStringLiteral("Erro na Configuração"));
  t.window().ShowStatus(0, QStringLiteral("Ocioso"));
  QTRY_COMPARE(t.window().StatusText(0), QStringLiteral("Erro na Configuração"));
  QTRY_VERIFY(asked > 0);
  // Once configured it stops insisting.
  gbConfigurado = true;
  QTest::qWait(700);
  const int before = asked;
  t.window().ShowStatus(0, QStringLiteral("Ocioso"));
  QTest::qWait(700);
  QCOMPARE(t.window().StatusText(0), QStringLiteral("Ocioso"));
  QCOMPARE(asked, before);
}

// While a worker runs the pointer is the hourglass and the worker's texts
// stay on the status line; when it ends the activity text comes back.
void MainWindowTest::busyCursorFollowsTheWorkers() {
  Terminal t;
  QTRY_COMPARE(t.window().StatusText(0), QStringLiteral("Ocioso"));  // the table preload has ended
  QCOMPARE(t.window().cursor().shape(), Qt::ArrowCursor);
  gbEmSaldo = true;
  t.window().ShowStatus(0, QStringLiteral("Consultando saldo"));
  QTRY_COMPARE(t.window().cursor().shape(), Qt::WaitCursor);
  QTest::qWait(300);
  QCOMPARE(t.window().StatusText(0), QStringLiteral("Consultando saldo"));
  gbEmSaldo = false;
  QTRY_COMPARE(t.window().StatusText(0), QStringLiteral("Ocioso"));
  QCOMPARE(t.window().cursor().shape(), Qt::ArrowCursor);
}

// Every five minutes, while no transaction runs, the closing of the day is
// asked for when it is due.
void MainWindowTest::housekeepingRemindsTheClosing() {
  Terminal t;
  QTimer& housekeeping = t.window().housekeepingTimer();
  QVERIFY(housekeeping.isActive());
  QCOMPARE(housekeeping.interval(), 300000);
  EditOper()->OPER_TRFECH = Date6Now();
  EditOper()->OPER_TRFECH.day = Oper().OPER_TRFECH.day == 1 ? 2 : 1;
  gbEmAutorizacao = true;
  auto busy = AnswerNextBox(QStringLiteral("OK"), 300);
  QMetaObject::invokeMethod(&housekeeping, "timeout");
  QTest::qWait(400);
  QVERIFY(!busy->seen);
  gbEmAutorizacao = false;
  auto seen = AnswerNextBox(QStringLiteral("OK"));
  QMetaObject::invokeMethod(&housekeeping, "timeout");
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
  QCOMPARE(seen->text, QStringLiteral("Sistema Quorvian\nEfetue uma Transação de Fechamento"));
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
