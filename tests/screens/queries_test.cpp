// The consultation, balance, dependent, validation and print screens as the
// operator drives them, against the host simulator: a balance query (F7)
// and its refusals, the link validation (F11) with a host that answers, one
// that refuses the connection and one that never answers (stopped by
// "Cancela"), an authorization whose patient is chosen on DEPDLG and then
// consulted and printed again from the list, and the print screen's preview
// and printer.
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../transactions/sim_fixture.h"
#include "base/cp1252.h"
#include "base/dailycheck.h"
#include "base/date6.h"
#include "base/state.h"
#include "forms/commands.h"
#include "fixture.h"
#include "hostflow.h"
#include "platform/clock.h"
#include "printing/printer.h"
#include "screens/authrequestdialog.h"
#include "screens/printdialog.h"
#include "screens/printerdevice.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/process.h"
#include "transactions/workers.h"

using screens_testing::AnswerNextBox;
using screens_testing::OnNextDialog;
using screens_testing::Terminal;
using testing_support::PutField;

namespace {

using hostflow::Child;
using hostflow::kCard;  // the host's card with a balance of 250,00
using hostflow::kConvenioButton;
using hostflow::kPbmButton;
using hostflow::kVodidButton;
using hostflow::kLosartana;
constexpr const char* kCardWithDependents = "6037000000000025";

// The convênios of the host's scenario: a programme with balances, the
// Farmácia Popular, and one without balances; the request screen's tables.
hostflow::Tables ScreenTables() {
  hostflow::Tables tables;
  tables.convs = {{"000000000101", "PROGRAMA VIDA MELHOR", '1'},
                  {"000000000305", "CONVÊNIO METALÚRGICOS ABC", '2'},
                  {"000000000185", "FARMÁCIA POPULAR", '3'}};
  tables.pricedAtPmc = true;
  tables.reasons = {"00PRODUTO AUTORIZADO"};
  return tables;
}

// Clicks OK on every message box while it lives; the texts seen.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        box->accept();
      }
    });
    timer_.start(50);
  }
  QStringList texts;

 private:
  QTimer timer_;
};

// The validation runs an initialization only when one is due: make it due.
void InitializationDue() {
  EditOper()->OPER_TRINIT = Date6{};
  QCOMPARE(WriteOper(0), 0);
}

// A port that takes connections and never answers.
class SilentHost {
 public:
  SilentHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentHost() { ::close(fd_); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// A port nobody listens on.
std::string ClosedAddress() {
  SilentHost taken;
  return taken.Address();  // closed again when `taken` goes
}

QStringList ListLines(QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// Ends the dialog when the checks inside it stop early (a failed QVERIFY
// returns from them), so that a failure never leaves the test waiting.
class EndAtExit {
 public:
  explicit EndAtExit(QWidget* w) : dialog_(qobject_cast<QDialog*>(w)) {}
  ~EndAtExit() {
    if (dialog_ && dialog_->isVisible()) dialog_->done(1);
  }

 private:
  QPointer<QDialog> dialog_;
};

std::string gPdf;

// A balance query of `card` on SALDODLG (F7), by Enter as the operator does;
// the result label (c1043) is read by `inspect` before Esc closes the screen.
bool QueryBalance(Terminal& t, const char* card, const std::function<void(QLabel*)>& inspect) {
  auto screen = OnNextDialog(
      QStringLiteral("SALDODLG"),
      [&](QWidget* w) {
        EndAtExit end(w);
        BoxAnswerer boxes;  // a refusal is reported in a box as well
        Child(w, "c1041")->setFocus();
        QTest::keyClicks(Child(w, "c1041"), QLatin1String(card));
        QTest::keyClick(Child(w, "c1041"), Qt::Key_Return);
        QTRY_COMPARE(w->focusWidget(), Child(w, "c1"));
        QTest::keyClick(Child(w, "c1"), Qt::Key_Return);
        auto* second = Child<QLabel>(w, "c1043");
        QTRY_VERIFY_WITH_TIMEOUT(second->text() != QStringLiteral("Consultando...") && !gbEmSaldo, 30000);
        inspect(second);
        QTest::keyClick(w, Qt::Key_Escape);
      },
      10000);
  QTest::keyClick(&t.window(), Qt::Key_F7);
  return QTest::qWaitFor([&] { return screen->seen && !QApplication::activeModalWidget(); }, 40000);
}

// A request of kCard for `product` on the request screen (F3) that the host
// refuses: its box answered, the screen left.
bool RefusedRequest(Terminal& t, const char* product) {
  QTest::keyClick(&t.window(), Qt::Key_F3);
  auto* screen = qobject_cast<AuthorizationRequestDialog*>(t.window().ActiveScreen());
  if (!screen || !QTest::qWaitForWindowActive(screen)) return false;
  Child<QRadioButton>(screen, kPbmButton)->click();
  Child<QLineEdit>(screen, "card")->setText(QLatin1String(kCard));
  Child<QLineEdit>(screen, "date")->setText(hostflow::Today());
  Child<QLineEdit>(screen, "prescriberNumber")->setText(QStringLiteral("45678"));
  Child<QLineEdit>(screen, "product")->setText(QLatin1String(product));
  QTest::keyClick(screen, Qt::Key_F2);
  if (!QTest::qWaitFor([&] { return Child<QTableWidget>(screen, "grid")->rowCount() == 1; }, 5000)) return false;
  auto refusal = AnswerNextBox(QStringLiteral("OK"), 30000);
  QTest::keyClick(screen, Qt::Key_F12);
  if (!QTest::qWaitFor([&] { return refusal->seen && !screen->running() && !gbEmAutorizacao; }, 30000)) return false;
  AnswerNextBox(QStringLiteral("&Sim"), 5000);
  return hostflow::Leave(t);
}

// A label that shows a host's text as it came, its markup as characters.
void ExpectAsItCame(QLabel* label, const QString& text) {
  QVERIFY2(label->text().contains(text), qPrintable(label->text()));
  QCOMPARE(label->textFormat(), Qt::PlainText);
}
}  // namespace

class QueriesTest : public QObject {
  Q_OBJECT

 private slots:
  void balanceQueryAndItsRefusals();
  void validationWithAHostThatAnswers();
  void validationWithAHostThatDoesNot();
  void dependentChosenThenConsultedAndReprinted();
  void dependentScreenRefusesNoChoice();
  void consultationOfNothingAndOfTheFarmaciaPopular();
  void printScreenPreviewAndPrinter();
  void balanceSendsNoProductOfAnEarlierRequest();
  void hostTextsShowAsTheyCame();
};

void QueriesTest::balanceQueryAndItsRefusals() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  QVERIFY(hostflow::UseHost(central.Address(), ScreenTables(), "05"));
  const std::size_t lotsBefore = hostflow::Lots().size();

  struct Case {
    const char* card;
    const char* first;   // result lines expected
    const char* second;  // (a prefix for the host's refusal)
    bool sent;           // the query reached the host
  } cases[] = {
      {"0000", "", "Número de cartão inválido", false},
      {"", "", "Número de cartão inválido", false},
      {kCard, "Saldo: R$  250,00", "Paciente:", true},
      {"6037000000000099", "", "Erro: ", true},  // a card the host does not know
  };
  QStringList seen;
  auto screen = OnNextDialog(
      QStringLiteral("SALDODLG"),
      [&](QWidget* w) {
        EndAtExit end(w);
        auto* identifiers = Child<QComboBox>(w, "c1040");
        QCOMPARE(identifiers->count(), 2);  // the convênios with balances
        QCOMPARE(identifiers->currentText(), QStringLiteral("PROGRAMA VIDA MELHOR"));
        QCOMPARE(identifiers->itemText(1), QStringLiteral("FARMÁCIA POPULAR"));
        BoxAnswerer boxes;  // the host's refusal is reported as well
        for (const Case& c : cases) {
          // Enter moves from the identifier to the card and to "Consulta",
          // where it runs the query.
          auto key = [w] { QTest::keyClick(w->focusWidget(), Qt::Key_Return); };
          identifiers->setFocus();
          QTRY_COMPARE(w->focusWidget(), identifiers);
          key();
          QTRY_COMPARE(w->focusWidget(), Child(w, "c1041"));
          Child<QLineEdit>(w, "c1041")->clear();
          QTest::keyClicks(w->focusWidget(), QLatin1String(c.card));
          key();
          QTRY_COMPARE(w->focusWidget(), Child(w, "c1"));
          const std::size_t before = central.Requests("0100").size();
          key();
          auto* first = Child<QLabel>(w, "c1042");
          auto* second = Child<QLabel>(w, "c1043");
          QTRY_VERIFY_WITH_TIMEOUT(second->text() != QStringLiteral("Consultando...") && !gbEmSaldo, 30000);
          seen << second->text();
          QCOMPARE(first->text(), QString::fromUtf8(c.first));
          QVERIFY2(second->text().startsWith(QString::fromUtf8(c.second)), qPrintable(second->text()));
          QCOMPARE(central.Requests("0100").size(), before + (c.sent ? 1 : 0));
          // A refused card gives the focus back to the card number.
          QTRY_COMPARE(w->focusWidget(), Child(w, c.sent ? "c1040" : "c1041"));
        }
        QTest::keyClick(w, Qt::Key_Escape);  // "Fecha (Esc)"
      },
      10000);
  QTest::keyClick(&t.window(), Qt::Key_F7);
  QTRY_VERIFY(screen->seen);
  QCOMPARE(screen->caption, QStringLiteral("Consulta de Saldo"));
  QCOMPARE(seen.size(), 4);
  // What the host saw: one balance inquiry per query, the card typed and the
  // programme's convênio; nothing was stored.
  const std::vector<nlohmann::json> requests = central.Requests("0100");
  QCOMPARE(requests.size(), std::size_t{2});
  QCOMPARE(QString::fromStdString(requests[0]["fields"].value("3", "")), QStringLiteral("310000"));
  QCOMPARE(QString::fromStdString(requests[0]["fields"].value("2", "")), QLatin1String(kCard));
  QCOMPARE(hostflow::Lots().size(), lotsBefore);
  QVERIFY(t.LogText().find("Iniciando pesquisa do saldo") != std::string::npos);
  central.Stop();
  t.Stop();
}

void QueriesTest::validationWithAHostThatAnswers() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  QVERIFY(hostflow::UseHost(central.Address(), ScreenTables(), "05"));
  InitializationDue();
  QStringList texts;
  auto screen = OnNextDialog(
      QStringLiteral("VALDLG"),
      [&](QWidget* w) {
        EndAtExit end(w);
        auto* button = Child<QPushButton>(w, "c1");
        QCOMPARE(button->text(), QStringLiteral("Cancela"));
        auto* status = Child<QLabel>(w, "c1060");
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
          if (texts.isEmpty() || texts.last() != status->text()) texts << status->text();
        });
        watch.start(5);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("OK"), 60000);
        watch.stop();
        texts << status->text();
        // Esc does not close it while the validation runs; now it does.
        button->click();
      },
      10000);
  QTest::keyClick(&t.window(), Qt::Key_F11);
  QTRY_VERIFY_WITH_TIMEOUT(screen->seen, 60000);
  QCOMPARE(screen->caption, QStringLiteral("Validação da Comunicação"));
  QCOMPARE(texts.last(), QStringLiteral("Comunicação Normal"));
  QVERIFY2(texts.contains(QStringLiteral("Fechamento")), qPrintable(texts.join(QLatin1Char('/'))));
  // An initialization and a closing reached the host.
  QVERIFY(!central.Requests("0820").empty());
  QVERIFY(!central.Requests("0500").empty());
  QTRY_VERIFY(!gbEmValidacao);
  central.Stop();
  t.Stop();
}

void QueriesTest::validationWithAHostThatDoesNot() {
  Terminal t;
  QVERIFY(t.started());
  struct Case {
    const char* name;
    bool silent;  // takes the connection and never answers; else refused
    bool cancel;  // "Cancela" while it runs
  } cases[] = {{"connection refused", false, false}, {"no answer, cancelled", true, true}};
  for (const Case& c : cases) {
    auto silent = std::make_unique<SilentHost>();
    QVERIFY(hostflow::UseHost(c.silent ? silent->Address() : ClosedAddress(), ScreenTables(), "05"));
    InitializationDue();
    BoxAnswerer boxes;
    QString result;
    bool stayed = false;
    auto screen = OnNextDialog(
        QStringLiteral("VALDLG"),
        [&](QWidget* w) {
        EndAtExit end(w);
          auto* button = Child<QPushButton>(w, "c1");
          if (c.cancel) {
            QTRY_VERIFY(gbEmValidacao);
            QTest::qWait(300);
            button->click();  // "Cancela": the worker is asked to stop, the screen stays
            QTest::keyClick(w, Qt::Key_Escape);
            stayed = w->isVisible();
            silent.reset();  // the host goes: the attempts end at once
          }
          QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("OK"), 60000);
          result = Child<QLabel>(w, "c1060")->text();
          button->click();
        },
        10000);
    QTest::keyClick(&t.window(), Qt::Key_F11);
    QTRY_VERIFY_WITH_TIMEOUT(screen->seen, 90000);
    QTRY_VERIFY_WITH_TIMEOUT(!gbEmValidacao, 10000);
    QVERIFY2(result == QStringLiteral("Erro na Comunicação com Gestor"), qPrintable(QString::fromUtf8(c.name) + result));
    if (c.cancel) QVERIFY(stayed);
  }
  t.Stop();
}

void QueriesTest::dependentChosenThenConsultedAndReprinted() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  QVERIFY(hostflow::UseHost(central.Address(), ScreenTables(), "05"));

  // F3, a request for the card with dependents.
  QTest::keyClick(&t.window(), Qt::Key_F3);
  QTRY_VERIFY(t.window().ActiveScreen());
  auto* request = qobject_cast<AuthorizationRequestDialog*>(t.window().ActiveScreen());
  QVERIFY(request);
  QVERIFY(QTest::qWaitForWindowActive(request));
  Child<QRadioButton>(request, kPbmButton)->click();
  Child<QLineEdit>(request, "card")->setText(QLatin1String(kCardWithDependents));
  const platform::LocalTime now = platform::NowLocal();
  Child<QLineEdit>(request, "date")->setText(QString::asprintf("%02d%02d%02d", now.day, now.month, now.year % 100));
  Child<QLineEdit>(request, "prescriberNumber")->setText(QStringLiteral("45678"));
  Child<QLineEdit>(request, "product")->setText(QLatin1String(kLosartana));
  QTest::keyClick(request, Qt::Key_F2);
  QTRY_COMPARE(Child<QTableWidget>(request, "grid")->rowCount(), 1);

  // The host offers the holder's dependents; the operator picks one.
  QStringList offered;
  auto dependents = OnNextDialog(
      QStringLiteral("DEPDLG"),
      [&](QWidget* w) {
        EndAtExit end(w);
        auto* list = Child<QComboBox>(w, "c1070");
        for (int i = 0; i < list->count(); ++i) offered << list->itemText(i);
        QCOMPARE(list->currentIndex(), -1);
        list->setCurrentIndex(list->findText(QStringLiteral("LUCAS PEREIRA")));
        Child<QPushButton>(w, "c1")->click();
      },
      30000);
  OnNextDialog(QStringLiteral("SHOW_MSG"), [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); }, 30000);
  auto result = OnNextDialog(
      QStringLiteral("SHOWAUTODLG"), [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); }, 60000);
  QTest::keyClick(request, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(dependents->seen, 30000);
  QTRY_VERIFY_WITH_TIMEOUT(result->seen, 60000);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window().ActiveScreen(), 10000);
  QVERIFY2(offered.contains(QStringLiteral("ANA PAULA PEREIRA")) && offered.contains(QStringLiteral("LUCAS PEREIRA")),
           qPrintable(offered.join(QLatin1Char('/'))));
  QVERIFY(t.LogText().find("PDV_iGetDep: Retorno: 0") != std::string::npos);
  // The dependent is the stored patient and was named to the host.
  std::vector<LotRec> lots = hostflow::Lots();
  QCOMPARE(lots.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(Cp1252ToUtf8(std::string(lots[0].LOT_NOME_PACIENTE, 13))),
           QStringLiteral("LUCAS PEREIRA"));
  const std::vector<nlohmann::json> requests = central.Requests("0100");
  QVERIFY(requests.size() >= 2);
  QVERIFY(QString::fromStdString(requests.back()["fields"].value("63", "")).contains(QStringLiteral("LUCAS PEREIRA")));

  // The consultation lists it; OK shows it again, and its receipt is
  // printed from there (on the preview: no printer) as any receipt of it,
  // not as a reprint.
  const std::uint32_t host = lots[0].LOT_NSUHOST;
  QStringList row;
  QStringList receipt;
  auto reprint = OnNextDialog(
      QStringLiteral("PRINTDLG"),
      [&](QWidget* w) {
        EndAtExit end(w);
        receipt = ListLines(Child<QListWidget>(w, "c1012"));
        QVERIFY(!Child<QPushButton>(w, "c1013")->isEnabled());
        Child<QPushButton>(w, "c1")->click();
      },
      30000);
  auto shown = OnNextDialog(
      QStringLiteral("SHOWAUTODLG"),
      [&](QWidget* w) {
        EndAtExit end(w);
        Child<QPushButton>(w, "c2")->click();  // Imprime
        QTRY_VERIFY(reprint->seen);
        Child<QPushButton>(w, "c1")->click();
      },
      30000);
  auto list = OnNextDialog(
      QStringLiteral("CONSULTDLG"),
      [&](QWidget* w) {
        EndAtExit end(w);
        auto* grid = Child<QTableWidget>(w, "c1050");
        QCOMPARE(grid->rowCount(), 1);
        for (int c = 0; c < 4; ++c) row << grid->item(0, c)->text();
        Child<QPushButton>(w, "c1")->click();
      },
      10000);
  ThisTransaction().authNumber[0] = '\0';
  QTest::keyClick(&t.window(), Qt::Key_2);
  QTRY_VERIFY(list->seen);
  QTRY_VERIFY_WITH_TIMEOUT(shown->seen, 30000);
  QVERIFY2(row.value(0).startsWith(QString::number(host) + QLatin1Char('-')), qPrintable(row.join(QLatin1Char('|'))));
  QCOMPARE(row.value(1), QStringLiteral("LUCAS PEREIRA"));
  QCOMPARE(row.value(2), QStringLiteral("   ") + QLatin1String(kCardWithDependents));
  QCOMPARE(QString::fromLatin1(ThisTransaction().authNumber), QString::number(host));
  QVERIFY2(!receipt.join(QLatin1Char('\n')).contains(QStringLiteral("REIMPRESSAO")),
           qPrintable(receipt.join(QLatin1Char('\n'))));
  QVERIFY(receipt.contains(QStringLiteral("Usuario.:LUCAS PEREIRA  ")));
  // Nothing more was sent to the host.
  QCOMPARE(central.Requests("0100").size(), requests.size());
  central.Stop();
  t.Stop();
}

void QueriesTest::dependentScreenRefusesNoChoice() {
  Terminal t;
  QVERIFY(t.started());
  struct Case {
    const char* name;
    int pick;          // index chosen before OK; -1: none
    bool cancel;       // "Cancel" instead
    int expected;      // what the worker gets
  } cases[] = {{"OK without a choice, then Cancel", -1, true, -1}, {"second", 1, false, 1}};
  for (const Case& c : cases) {
    QString message;
    auto screen = OnNextDialog(
        QStringLiteral("DEPDLG"),
        [&](QWidget* w) {
        EndAtExit end(w);
          auto* list = Child<QComboBox>(w, "c1070");
          if (c.pick < 0) {
            auto box = AnswerNextBox(QStringLiteral("OK"));
            Child<QPushButton>(w, "c1")->click();
            QTRY_VERIFY(box->seen);
            message = box->text + QLatin1Char('|') + box->caption;
            QVERIFY(w->isVisible());  // the screen stays
            QTRY_COMPARE(w->focusWidget(), list);
          } else {
            list->setCurrentIndex(c.pick);
          }
          Child<QPushButton>(w, c.cancel ? "c2" : "c1")->click();
        },
        10000);
    std::atomic<int> chosen{-2};
    std::thread worker([&] { chosen = GetUi().ChooseDependent({"JOS\xC9 TITULAR", "MARIA DEPENDENTE"}); });
    QTRY_VERIFY2(chosen.load() != -2, c.name);
    worker.join();
    QCOMPARE(chosen.load(), c.expected);
    if (c.pick < 0) QCOMPARE(message, QStringLiteral("Dependente Inválido|ATENÇÃO"));
    QVERIFY(screen->seen);
  }
  QVERIFY(t.LogText().find("PDV_iGetDep Solicitado CANCEL") != std::string::npos);
  t.Stop();
}

void QueriesTest::consultationOfNothingAndOfTheFarmaciaPopular() {
  Terminal t;
  QVERIFY(t.started());
  struct Case {
    const char* name;
    std::uint32_t conv;  // of the one stored authorization; 0: none stored
    bool popular;        // the result screen's Farmácia Popular look
  } cases[] = {{"nothing stored", 0, false}, {"programme", 101, false}, {"Farmácia Popular", 185, true}};
  for (const Case& c : cases) {
    POS_iFileDel(0, FILE_LOT);
    if (c.conv) {
      LotRec lot{};
      lot.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
      lot.LOT_DATA_TRANS = Date6Now();
      lot.LOT_NSUHOST = 4242;
      lot.LOT_NSUPOS = 7;
      lot.LOT_CONVTP = TRANS_PBM;
      lot.LOT_CONV = c.conv;
      PutField(lot.LOT_NOME_PACIENTE, "ANTÔNIO FERREIRA LIMA");
      POS_iFileWrite(0, FILE_LOT, 0, REC_LEN_LOT, &lot);
    }
    QColor background;
    std::shared_ptr<screens_testing::Seen> result;
    if (c.conv)
      result = OnNextDialog(
          QStringLiteral("SHOWAUTODLG"),
          [&](QWidget* w) {
            EndAtExit end(w);
            background = w->palette().color(QPalette::Window);
            Child<QPushButton>(w, "c1")->click();
          },
          10000);
    bool stayed = false;
    auto list = OnNextDialog(
        QStringLiteral("CONSULTDLG"),
        [&](QWidget* w) {
          EndAtExit end(w);
          QCOMPARE(Child<QTableWidget>(w, "c1050")->rowCount(), c.conv ? 1 : 0);
          Child<QPushButton>(w, "c1")->click();
          stayed = w->isVisible();  // with no line OK does nothing
          if (stayed) Child<QPushButton>(w, "c2")->click();
        },
        10000);
    t.window().Command(IDM_CONSULT);
    QTRY_VERIFY2(list->seen, c.name);
    QCOMPARE(stayed, c.conv == 0);
    if (c.conv) {
      QTRY_VERIFY2(result->seen, c.name);
      QCOMPARE(background == QColor(255, 204, 155), c.popular);
    } else {
      QTest::qWait(300);
      QVERIFY(!QApplication::activeModalWidget());  // no result screen
    }
  }
  t.Stop();
}

void QueriesTest::printScreenPreviewAndPrinter() {
  Terminal t;
  QVERIFY(t.started());
  hostflow::WriteTables(ScreenTables());
  // The refusal reasons: on the preview, then on the printer (a PDF file).
  gPdf = t.dir() + "motivos.pdf";
  screens_testing::PrintToPdf(gPdf);
  POS_WriteProfileString(0, "POSKit", "PrnDev", "arquivo", SettingsFile().c_str());
  LoadPrinterSettings(0, SettingsFile().c_str());
  struct Case {
    bool available;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    gbImpressoraDisponivel = c.available;
    QStringList lines;
    bool enabled = false;
    auto screen = OnNextDialog(
        QStringLiteral("PRINTDLG"),
        [&](QWidget* w) {
        EndAtExit end(w);
          auto* list = Child<QListWidget>(w, "c1012");
          lines = ListLines(list);
          QCOMPARE(list->currentRow(), list->count() - 1);  // the last line chosen
          enabled = Child<QPushButton>(w, "c1013")->isEnabled();
          if (enabled) Child<QPushButton>(w, "c1013")->click();
          QCOMPARE(ListLines(list), lines);  // printing leaves the preview as it was
          QVERIFY(!PrinterOutput());
          Child<QPushButton>(w, "c1")->click();
        },
        10000);
    t.window().Command(IDM_PRINT_MOT);
    QTRY_VERIFY(screen->seen);
    QCOMPARE(screen->caption, QStringLiteral("Impressão"));
    QCOMPARE(enabled, c.available);
    QVERIFY2(lines.size() == 3 && lines[1].trimmed() == QStringLiteral("00  PRODUTO AUTORIZADO"),
             qPrintable(lines.join(QLatin1Char('\n'))));
  }
  QTRY_VERIFY_WITH_TIMEOUT(!PrinterJobOpen(), 10000);
  std::string text;
  QCOMPARE(testing_support::RunProgram("/usr/bin/pdftotext", {"-layout", gPdf, "-"}, 30000, &text), 0);
  QVERIFY2(text.find("PRODUTO AUTORIZADO") != std::string::npos, text.c_str());
  ClosePrinter(0);
  SetPrinterOpener(nullptr);
  gbImpressoraDisponivel = false;
  t.Stop();
}

// The balance query (F7) is a request of its own: the products an earlier
// request left in the temporary product file do not go with it.
void QueriesTest::balanceSendsNoProductOfAnEarlierRequest() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  tx_test::SimOptions options;
  // The host refuses an authorization with the metformina.
  options.patch = {{"rules",
                    {{{"product", hostflow::kMetformina}, {"mti", "0100"}, {"processing_code", "00000"}, {"code", "51"},
                      {"text", "SISTEMA INDISPONIVEL"}}}}};
  QVERIFY(central.Start(t.dir(), options));
  QVERIFY(hostflow::UseHost(central.Address(), ScreenTables(), "05"));
  struct Case {
    const char* what;
    const char* product;
    bool granted;
  } cases[] = {
      {"after a refused request", hostflow::kMetformina, false},
      {"after a granted request", kLosartana, true},
  };
  for (const Case& c : cases) {
    if (c.granted)
      QVERIFY2(hostflow::Authorize(t, {{c.product, "1"}}) != 0, c.what);
    else
      QVERIFY2(RefusedRequest(t, c.product), c.what);
    QVERIFY2(POS_iFileRecords(0, FILE_TPRD, REC_LEN_PRD) > 0, c.what);  // the request's product is still there
    QString shown;
    QVERIFY2(QueryBalance(t, kCard, [&](QLabel* second) { shown = second->text(); }), c.what);
    QVERIFY2(shown.startsWith(QStringLiteral("Paciente:")), qPrintable(shown));
    const nlohmann::json balance = central.Requests("0100").back();
    QCOMPARE(QString::fromStdString(balance["fields"].value("3", "")), QStringLiteral("310000"));
    QVERIFY2(!balance["fields"].contains("61") && !balance["fields"].contains("62"),
             qPrintable(QString::fromStdString(balance["fields"].dump())));
  }
  central.Stop();
  t.Stop();
}

// Texts from the host reach the operator as they came: markup in them shows
// as characters, on the host's message, a balance's refusal and the sale
// screen's status line.
void QueriesTest::hostTextsShowAsTheyCame() {
  Terminal t;
  QVERIFY(t.started());
  constexpr const char* kBlocked = "6037000000000058";
  tx_test::Central central;
  tx_test::SimOptions options;
  options.patch = {
      {"programmes",
       {{{"id", "VIDA"}, {"name", "PROGRAMA VIDA MELHOR"}, {"discount", 20},
         {"message", "<b>AVISO</b>@<i>LEIA</i> <img src=\"x.png\">"}}}},
      {"cards",
       {{{"number", kCard}, {"holder", "MARIA"}, {"programme", "VIDA"}, {"balance", 25000},
         {"balance_validity", "1226"}},
        {{"number", kBlocked}, {"holder", "PEDRO"}, {"programme", "VIDA"}, {"balance", 0},
         {"balance_validity", "1226"}}}},
      {"rules",
       {{{"card", kBlocked}, {"processing_code", "31000"}, {"code", "62"}, {"text", "<u>CARTAO</u> BLOQUEADO"}},
        {{"product", kLosartana}, {"mti", "0200"}, {"code", "51"}, {"text", "<s>SISTEMA</s> INDISPONIVEL"}}}}};
  QVERIFY(central.Start(t.dir(), options));
  QVERIFY(hostflow::UseHost(central.Address(), ScreenTables(), "05"));

  // The host's message before the answer.
  QString message;
  Qt::TextFormat messageFormat = Qt::AutoText;
  const std::uint32_t auth = hostflow::Authorize(t, {{kLosartana, "1"}}, [&](QWidget* w) {
    if (w->objectName() != QStringLiteral("SHOW_MSG")) return;
    message = Child<QLabel>(w, "text")->text();
    messageFormat = Child<QLabel>(w, "text")->textFormat();
  });
  QVERIFY(auth != 0);
  QCOMPARE(message, QStringLiteral("<i>LEIA</i> <img src=\"x.png\">"));
  QCOMPARE(messageFormat, Qt::PlainText);

  // A balance refused, with the host's text.
  QVERIFY(QueryBalance(t, kBlocked, [](QLabel* second) {
    ExpectAsItCame(second, QStringLiteral("Erro: 62 <u>CARTAO</u> BLOQUEADO"));
  }));

  // The sale screen's status line after a sale the host refused.
  QTest::keyClick(&t.window(), Qt::Key_F8);
  QWidget* sale = t.window().ActiveScreen();
  QVERIFY(sale && QTest::qWaitForWindowActive(sale));
  Child<QRadioButton>(sale, kPbmButton)->click();
  Child<QLineEdit>(sale, "number")->setText(hostflow::WithDigit(auth));
  QTest::keyClick(sale, Qt::Key_F2);
  QTRY_COMPARE_WITH_TIMEOUT(Child<QTableWidget>(sale, "products")->rowCount(), 1, 30000);
  auto refusal = AnswerNextBox(QStringLiteral("OK"), 30000);
  QTest::keyClick(sale, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(refusal->seen, 30000);
  QTRY_VERIFY_WITH_TIMEOUT(Child<QLabel>(sale, "status")->text().startsWith(QStringLiteral("Erro:")), 10000);
  ExpectAsItCame(Child<QLabel>(sale, "status"), QStringLiteral("Erro: 51 <s>SISTEMA</s> INDISPONIVEL"));
  QVERIFY(hostflow::Leave(t));
  central.Stop();
  t.Stop();
}

QTEST_MAIN(QueriesTest)
#include "queries_test.moc"
