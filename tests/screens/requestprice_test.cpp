// The request screen with its price sources and its customer, as the
// operator meets them: the Rarurizi customer's card sent with the request
// (field 63 against the host simulator, and the price exchange file), the
// exchange answer's message shown, the price library logged off and
// unloaded whenever the screen closes, the payment type the pharmacy's
// permissions give once the source has loaded, and a library or component
// that hangs: the window keeps answering, the screen waits and its Esc gives
// the wait up, and neither a screen closed meanwhile nor the terminal's end
// waits for the library.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

#include "store/params.h"
#include "../transactions/sim_fixture.h"
#include "base/state.h"
#include "fixture.h"
#include "forms/commands.h"
#include "hostflow.h"
#include "iso8583/request.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "price/chain_component.h"
#include "price/libhost.h"
#include "price/pricelookup.h"
#include "screens/authrequestdialog.h"
#include "support/testing.h"

using screens_testing::AnswerNextBox;
using screens_testing::OnNextDialog;
using screens_testing::Terminal;

namespace {

using hostflow::Child;
using hostflow::Key;
using hostflow::kCard;
using hostflow::kLosartana;
using hostflow::kPbmButton;
using hostflow::kVodidButton;
using hostflow::Type;
using hostflow::Today;

const std::string kLibs = PRICELIB_DIR;

// The price helper of this build, the test libraries' call log in `dir`.
void UsePriceHelper(const std::string& dir) {
  SetLibraryHostProgram(ZOLT_BINARY_DIR "/zolt-pdv-pricehost");
  ::setenv("ZOLT_TEST_PRICELOG", (dir + "calls.log").c_str(), 1);
  ::unlink((dir + "calls.log").c_str());
}
std::string Calls(const std::string& dir) { return testing_support::ReadAll(dir + "calls.log"); }

void UseSource(int mode, const std::string& dllCiac) {
  EditPfix()->PFIX_CONS_PREC = static_cast<std::uint8_t>(mode);
  Settings().gszPathDllCiac = dllCiac;
}

// Everything a test changed, back as the other tests expect it.
void Restore() {
  UseSource(0, "");
  Settings().gbConsRarurizi = false;
  Settings().gbDigitaPreco = false;
  SetPriceCallTimeouts(PRICE_CALL_TIMEOUT_MS, CUSTOMER_SEARCH_TIMEOUT_MS);
  for (const char* v : {"ZOLT_TEST_LOGON", "ZOLT_TEST_GATE", "ZOLT_TEST_CUSTOMER", "ZOLT_TEST_PRICELOG"}) ::unsetenv(v);
  std::memcpy(EditInit()->FARM_FLAGS, "11111111", 8);
}

AuthorizationRequestDialog* ActiveRequest(Terminal& t) {
  return qobject_cast<AuthorizationRequestDialog*>(t.window().ActiveScreen());
}

// Leaves the screen, answering "Sim" to the question when one comes.
bool LeaveScreen(Terminal& t) {
  if (!t.window().ActiveScreen()) return true;
  AnswerNextBox(QStringLiteral("&Sim"), 2000, QStringLiteral("Deseja abandonar a Solicitação atual?"));
  t.window().ActiveScreen()->OnCommand(IDC_CANCEL);
  return QTest::qWaitFor([&t] { return !t.window().ActiveScreen(); }, 5000);
}

// The automation software of the price exchange files: takes each request
// file as it comes and answers it with the next of its answers.
class PriceSoftware {
 public:
  explicit PriceSoftware(std::vector<std::string> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PriceSoftware() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void Run() {
    std::size_t next = 0;
    for (int i = 0; i < 3000 && !stop_ && next < answers_.size(); ++i) {
      for (const std::string& name : platform::ListDir(Settings().gszPathConvEnv.get())) {
        if (name.empty() || name[0] == '.') continue;  // a request still being written
        const std::string path = platform::JoinPath(Settings().gszPathConvEnv.get(), name);
        std::string bytes;
        if (!platform::ReadFile(path, &bytes)) continue;
        platform::POS_iDeleteFile(path);
        {
          std::lock_guard<std::mutex> lock(mu_);
          requests_.push_back(bytes);
        }
        platform::WriteFileAtomic(platform::JoinPath(Settings().gszPathConvResp.get(), name), answers_[next++]);
      }
      platform::SleepMs(10);
    }
  }
  std::vector<std::string> answers_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sees when the main window takes a posted event and a posted key.
class Probe : public QObject {
 public:
  explicit Probe(QWidget* window) : window_(window) { window_->installEventFilter(this); }
  ~Probe() override { window_->removeEventFilter(this); }
  void Post() {
    event_ = key_ = -1;
    clock_.start();
    QCoreApplication::postEvent(window_, new QEvent(QEvent::User));
    QCoreApplication::postEvent(window_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
  }
  bool answered() const { return event_ >= 0 && key_ >= 0; }
  // Milliseconds from the posting to the later of the two.
  qint64 latency() const { return std::max(event_, key_); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::User) {
      event_ = clock_.elapsed();
      return true;
    }
    if (watched == window_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) {
      key_ = clock_.elapsed();
      return true;
    }
    return false;
  }

 private:
  QWidget* window_;
  QElapsedTimer clock_;
  qint64 event_ = -1, key_ = -1;
};

}  // namespace

class RequestPriceTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { Restore(); }
  void raruriziCardGoesWithTheRequest();
  void priceSourceUnloadedWhenTheScreenCloses();
  void paymentTypeAfterTheOpeningWait();
  void windowAnswersWhileASourceHangs();
  void nothingWaitsForAHangingLibraryAtTheEnd();
};

// The card number the operator confirms in the Rarurizi customer lookup
// is the request's fidelity card: the price exchange file carries it in
// columns 66 to 95 and the authorization in field 63. An exchange answer of
// the wrong shape is shown to the operator.
void RequestPriceTest::raruriziCardGoesWithTheRequest() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  QVERIFY(hostflow::UseHost(central.Address()));
  UsePriceHelper(t.dir());
  Settings().gbConsRarurizi = true;
  UseSource(1, kLibs + "/customer");  // the customer component's directory; prices by exchange files
  ::setenv("ZOLT_TEST_CUSTOMER", "ok", 1);
  Settings().gszPathRarurizi = t.dir() + "RARURIZI";
  Settings().gszPathConvEnv = t.dir() + "PRECOENV";
  Settings().gszPathConvResp = t.dir() + "PRECORESP";
  QVERIFY(platform::MakeDirs(Settings().gszPathConvEnv.get()) && platform::MakeDirs(Settings().gszPathConvResp.get()));
  Settings().gdwTimeoutPreco = 20;
  const std::string line1 = "004260OK" + std::string(40, ' ') + "\r\n";
  const std::string line2 = std::string(13, ' ') + "00000007" + "LOSARTANA POTASSICA 50MG" + std::string(16, ' ') +
                            "  " + "0002489" + "0002200" + "\r\n";
  PriceSoftware software({line1 + std::string(76, '1') + "\r\n", line1 + line2});

  const QString cardNumber = QStringLiteral("6037000000000000123");  // the component's customer
  auto confirm = AnswerNextBox(QStringLiteral("&Sim"), 20000);
  QTest::keyClick(&t.window(), Qt::Key_F3);
  QTRY_VERIFY(ActiveRequest(t));
  AuthorizationRequestDialog* screen = ActiveRequest(t);
  QVERIFY(QTest::qWaitForWindowActive(screen));
  QTRY_VERIFY_WITH_TIMEOUT(confirm->seen && !screen->waiting(), 20000);
  QVERIFY2(confirm->text.contains(cardNumber), qPrintable(confirm->text));
  QCOMPARE(QString::fromStdString(MsgFidelityCard()), cardNumber);

  Child<QRadioButton>(screen, kPbmButton)->click();
  Child<QLineEdit>(screen, "card")->setText(QLatin1String(kCard));
  Child<QLineEdit>(screen, "date")->setText(Today());
  auto* grid = Child<QTableWidget>(screen, "grid");
  // The first answer has a short detail line: its message reaches the
  // operator and nothing is included.
  auto format = AnswerNextBox(QStringLiteral("OK"), 20000);
  Child<QLineEdit>(screen, "product")->setText(QLatin1String(kLosartana));
  QTest::keyClick(screen, Qt::Key_F2);
  QTRY_VERIFY_WITH_TIMEOUT(format->seen, 20000);
  QCOMPARE(format->text, QStringLiteral("Formato Inválido (2)"));
  QTRY_VERIFY(!screen->waiting());
  QCOMPARE(grid->rowCount(), 0);
  // The second one prices the product.
  Child<QLineEdit>(screen, "product")->setText(QLatin1String(kLosartana));
  QTest::keyClick(screen, Qt::Key_F2);
  QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), 1, 20000);
  QCOMPARE(grid->item(0, 5)->text(), QStringLiteral("22,00"));

  auto ok = [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); };
  OnNextDialog(QStringLiteral("SHOW_MSG"), ok, 30000);
  auto result = OnNextDialog(QStringLiteral("SHOWAUTODLG"), ok, 30000);
  QTest::keyClick(screen, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(result->seen && !t.window().ActiveScreen(), 30000);

  // Both price requests carried the card, right-aligned in 30 columns.
  const std::vector<std::string> requests = software.requests();
  QCOMPARE(requests.size(), std::size_t{2});
  for (const std::string& r : requests) {
    QCOMPARE(r.size(), std::size_t{99});
    QCOMPARE(QString::fromStdString(r.substr(66, 30)), QString(11, QLatin1Char(' ')) + cardNumber);
    QCOMPARE(r.substr(96), std::string("1\r\n"));
  }
  // The host got it in field 63, from position 24 (no patient name).
  const std::vector<nlohmann::json> sent = central.Requests("0100");
  QCOMPARE(sent.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(sent[0]["fields"].value("63", "")),
           QString(24, QLatin1Char(' ')) + cardNumber + QString(11, QLatin1Char(' ')));
  central.Stop();
  t.Stop();
}

// Whenever the screen closes, the library it loaded is logged off (where it
// has a logoff) and released, a library whose logon failed included.
void RequestPriceTest::priceSourceUnloadedWhenTheScreenCloses() {
  Terminal t;
  QVERIFY(t.started());
  UsePriceHelper(t.dir());
  struct Case {
    const char* what;
    int mode;
    std::string dll;
    bool logonFails;
    const char* calls;  // what the library saw, in order
  } cases[] = {
      {"Siac/Scope", 2, kLibs + "/siac", false, "logon KoVu****\nlogoff\nunload\n"},
      {"Siac/Scope, logon refused", 2, kLibs + "/siac", true, "logon KoVu****\nlogoff\nunload\n"},
      {"DSP", 7, kLibs + "/dsp", false, "logon Api Usuario own-dir=1\nlogoff own-dir=1\nunload\n"},
      {"DSP, logon refused", 7, kLibs + "/dsp", true, "logon Api Usuario own-dir=1\nlogoff own-dir=1\nunload\n"},
      {"standard", 5, kLibs + "/standard", false, "unload\n"},
  };
  for (const Case& c : cases) {
    ::unlink((t.dir() + "calls.log").c_str());
    if (c.logonFails)
      ::setenv("ZOLT_TEST_LOGON", "fail", 1);
    else
      ::unsetenv("ZOLT_TEST_LOGON");
    UseSource(c.mode, c.dll);
    std::shared_ptr<screens_testing::Seen> refused;
    if (c.logonFails)
      refused = AnswerNextBox(QStringLiteral("OK"), 10000,
                              QStringLiteral("Erro de acesso ao Siac / Scope / DLL-IG / DLL-DSP!"));
    QTest::keyClick(&t.window(), Qt::Key_F3);
    if (c.logonFails) {
      QTRY_VERIFY2(refused->seen, c.what);
      QTRY_VERIFY2(!t.window().ActiveScreen(), c.what);
    } else {
      QTRY_VERIFY2(ActiveRequest(t) && !ActiveRequest(t)->waiting(), c.what);
      QVERIFY2(LeaveScreen(t), c.what);
    }
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(Calls(t.dir())), QString::fromLatin1(c.calls), 10000);
  }
  t.Stop();
}

// A price source loaded as the screen opens, with the screen waiting, and
// the payment types of the pharmacy. One of PBM alone types the card number
// as soon as the wait is over: the card field enabled, with the keys, also
// when the window was already active during the wait and when the Rarurizi
// customer search follows it. A PBM checked in advance takes effect when
// the operator leaves the payment group, not because a wait disabled the
// payment button that had the keys.
void RequestPriceTest::paymentTypeAfterTheOpeningWait() {
  Terminal t;
  QVERIFY(t.started());
  hostflow::WriteTables(false);
  UsePriceHelper(t.dir());
  // Siac/Scope beside the customer component: a source, then a search.
  const std::string both = t.dir() + "both";
  QVERIFY(platform::MakeDirs(both));
  for (const char* file : {"siac/ScCep32.so", "customer/" ZOLT_CUSTOMER_COMPONENT_FILE}) {
    const std::filesystem::path from = kLibs + "/" + file;
    std::error_code error;
    std::filesystem::copy_file(from, std::filesystem::path(both) / from.filename(), error);
    QVERIFY2(!error, file);
  }
  // A held logon waits for this file.
  const std::string gate = t.dir() + "gate";
  ::setenv("ZOLT_TEST_GATE", gate.c_str(), 1);
  ::setenv("ZOLT_TEST_CUSTOMER", "ok", 1);
  struct Case {
    const char* what;
    const char* flags;  // FARM_FLAGS: [5] convênio class, [6] Vodid Idoze Zovevadido
    int mode;
    std::string dir;
    bool held;      // the logon waits until the window is active
    bool customer;  // the Rarurizi customer search follows the loading
  } cases[] = {
      {"PBM alone, Siac/Scope", "11111001", 2, kLibs + "/siac", false, false},
      {"PBM alone, DSP", "11111001", 7, kLibs + "/dsp", false, false},
      {"PBM alone, standard", "11111001", 5, kLibs + "/standard", false, false},
      {"PBM alone, logon held", "11111001", 2, kLibs + "/siac", true, false},
      {"PBM alone, logon held, customer search", "11111001", 2, both, true, true},
      {"PBM in advance, logon held, customer search", "11111011", 2, both, true, true},
      {"PBM in advance, DSP", "11111011", 7, kLibs + "/dsp", false, false},
  };
  for (const Case& c : cases) {
    std::memcpy(EditInit()->FARM_FLAGS, c.flags, 8);
    UseSource(c.mode, c.dir);
    Settings().gbConsRarurizi = c.customer;
    ::unlink(gate.c_str());
    if (c.held)
      ::setenv("ZOLT_TEST_LOGON", "gate", 1);
    else
      ::unsetenv("ZOLT_TEST_LOGON");
    // The customer found is confirmed.
    std::shared_ptr<screens_testing::Seen> confirm;
    if (c.customer) confirm = AnswerNextBox(QStringLiteral("&Sim"), 20000);
    QTest::keyClick(&t.window(), Qt::Key_F3);
    QTRY_VERIFY2(ActiveRequest(t), c.what);
    AuthorizationRequestDialog* screen = ActiveRequest(t);
    if (c.held) {
      QVERIFY2(QTest::qWaitForWindowActive(screen), c.what);
      QVERIFY2(screen->waiting(), c.what);
      QVERIFY2(!Child(screen, "card")->isEnabled(), c.what);
      QVERIFY(platform::WriteFileAtomic(gate, "open"));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(!screen->waiting() && (!confirm || confirm->seen), c.what, 20000);
    QVERIFY2(QTest::qWaitForWindowActive(screen), c.what);
    QVERIFY2(Child<QRadioButton>(screen, kPbmButton)->isChecked(), c.what);
    if (c.flags[FLAG_VODID] == '0') {
      // PBM alone: in effect, the card number takes what is typed, Enter
      // goes on to the date.
      QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "card"));
      QVERIFY2(Child(screen, "card")->isEnabled(), c.what);
      QCOMPARE(screen->windowTitle(), QStringLiteral("Solicitação de Autorização"));
      Type(QLatin1String(kCard));
      QCOMPARE(Child<QLineEdit>(screen, "card")->text(), QLatin1String(kCard));
      Key(Qt::Key_Return);
      QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "date"));
    } else {
      // Checked in advance: the keys are back on the button they started
      // on and PBM is not in effect yet; leaving the group puts it in.
      QTRY_COMPARE(QApplication::focusWidget(), Child(screen, kVodidButton));
      QVERIFY2(!Child(screen, "card")->isEnabled(), c.what);
      Key(Qt::Key_Tab);
      QTRY_VERIFY2(Child(screen, "card")->isEnabled(), c.what);
      QCOMPARE(Child<QComboBox>(screen, "identifiers")->currentText(), QStringLiteral("PROGRAMA VIDA MELHOR"));
    }
    QVERIFY2(LeaveScreen(t), c.what);
  }
  t.Stop();
}

// A library or component that hangs in the loading, the logon, the
// customer search or a price: the main window goes on answering (a posted
// event and a key within 200 ms), the screen shows its wait state, and its
// Esc gives the wait up.
void RequestPriceTest::windowAnswersWhileASourceHangs() {
  Terminal t;
  QVERIFY(t.started());
  hostflow::WriteTables(false);
  UsePriceHelper(t.dir());
  // A lookup that hung on the GUI thread would freeze the window this long.
  SetPriceCallTimeouts(3000, 3000);
  struct Case {
    const char* what;
    int mode;
    std::string dll;
    const char* variable;  // of the test library, set to "hang"
    bool customer;         // the Rarurizi customer lookup is on
    bool price;            // the hang comes with the price of a product
    bool screenStays;      // after Esc
  } cases[] = {
      {"logon", 2, kLibs + "/siac", "ZOLT_TEST_LOGON", false, false, false},
      {"customer search", 0, kLibs + "/customer", "ZOLT_TEST_CUSTOMER", true, false, true},
      {"price", 5, kLibs + "/hang/misbehave.so", nullptr, false, true, true},
  };
  Probe probe(&t.window());
  for (const Case& c : cases) {
    if (c.variable) ::setenv(c.variable, "hang", 1);
    UseSource(c.mode, c.dll);
    Settings().gbConsRarurizi = c.customer;
    // What F3, or F2 on the screen, does, queued with the probes behind it.
    std::function<void()> start = [&t] { t.window().Command(IDM_AUTORIZA); };
    if (c.price) {
      QTest::keyClick(&t.window(), Qt::Key_F3);
      QTRY_VERIFY2(ActiveRequest(t) && !ActiveRequest(t)->waiting(), c.what);
      AuthorizationRequestDialog* screen = ActiveRequest(t);
      QVERIFY(QTest::qWaitForWindowActive(screen));
      Child<QRadioButton>(screen, kPbmButton)->click();
      Child<QLineEdit>(screen, "product")->setText(QLatin1String(kLosartana));
      start = [screen] { screen->OnCommand(IDC_INCLUI); };
    }
    QMetaObject::invokeMethod(&t.window(), start, Qt::QueuedConnection);
    probe.Post();
    QTRY_VERIFY2_WITH_TIMEOUT(probe.answered(), c.what, 10000);
    QVERIFY2(probe.latency() < 200, qPrintable(QStringLiteral("%1: %2 ms").arg(QLatin1String(c.what)).arg(probe.latency())));

    AuthorizationRequestDialog* screen = ActiveRequest(t);
    QVERIFY2(screen && screen->waiting(), c.what);
    QTRY_VERIFY2(Calls(t.dir()).find(c.price ? "misbehave" : c.customer ? "search hang" : "logon") !=
                     std::string::npos,
                 c.what);
    QCOMPARE(screen->cursor().shape(), Qt::WaitCursor);
    QVERIFY(Child(screen, "c2")->isEnabled());
    QVERIFY(!Child(screen, "c1116")->isEnabled());
    QVERIFY(!Child(screen, kPbmButton)->isEnabled());

    QTest::keyClick(screen, Qt::Key_Escape);
    if (c.screenStays) {
      QTRY_VERIFY2(!screen->waiting(), c.what);
      QCOMPARE(t.window().ActiveScreen(), screen);
      QCOMPARE(screen->cursor().shape(), Qt::ArrowCursor);
      QVERIFY(Child(screen, kPbmButton)->isEnabled());
      QCOMPARE(Child<QTableWidget>(screen, "grid")->rowCount(), 0);
      QVERIFY(LeaveScreen(t));
    } else {
      // Without its price source the screen cannot work.
      QTRY_VERIFY2(!t.window().ActiveScreen(), c.what);
    }
    if (c.variable) ::unsetenv(c.variable);
  }
  QVERIFY(t.LogText().find("fAutorizaDlg: espera cancelada pelo operador") != std::string::npos);
  t.Stop();
}

// The screen closed by the terminal's end while a library hangs in a
// lookup: the end does not wait for the library, and nothing comes back to
// the screen that is gone.
void RequestPriceTest::nothingWaitsForAHangingLibraryAtTheEnd() {
  {
    Terminal t;
    QVERIFY(t.started());
    hostflow::WriteTables(false);
    UsePriceHelper(t.dir());
    SetPriceCallTimeouts(600000, 600000);  // the library hangs for good
    UseSource(5, kLibs + "/hang/misbehave.so");
    QTest::keyClick(&t.window(), Qt::Key_F3);
    QTRY_VERIFY(ActiveRequest(t) && !ActiveRequest(t)->waiting());
    AuthorizationRequestDialog* screen = ActiveRequest(t);
    Child<QRadioButton>(screen, kPbmButton)->click();
    Child<QLineEdit>(screen, "product")->setText(QLatin1String(kLosartana));
    QTest::keyClick(screen, Qt::Key_F2);
    QTRY_VERIFY(screen->waiting() && Calls(t.dir()).find("misbehave") != std::string::npos);
    QVERIFY(t.Stop());
  }  // the window and its screen go, and the price worker ends
  // Whatever was queued for the screen that went runs now, and finds it gone.
  QTest::qWait(100);
  for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<AuthorizationRequestDialog*>(w));
}

QTEST_MAIN(RequestPriceTest)
#include "requestprice_test.moc"
