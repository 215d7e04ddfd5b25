// The authorization request screen as the operator drives it: a whole
// request against the host simulator (keys, the scanner on a
// pseudo-terminal, prices from the import file, the progress list, the
// answer and its receipt), the refusals of "Finaliza" with their focus, the
// include step's messages and the way out.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "../transactions/sim_fixture.h"
#include "base/cp1252.h"
#include "base/dailycheck.h"
#include "base/date6.h"
#include "base/state.h"
#include "base/textformat.h"
#include "forms/commands.h"
#include "fixture.h"
#include "hostflow.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "printing/printer.h"
#include "scanner/scanner.h"
#include "screens/authrequestdialog.h"
#include "screens/printerdevice.h"
#include "screens/progressdialog.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "store/stats.h"
#include "support/process.h"
#include "transactions/workers.h"

using screens_testing::AnswerNextBox;
using screens_testing::OnNextDialog;
using screens_testing::Terminal;
using testing_support::PutField;

namespace {

using hostflow::Child;
using hostflow::kCard;
using hostflow::kConvenioButton;
using hostflow::kPbmButton;
using hostflow::kVodidButton;
using hostflow::Key;
using hostflow::kLosartana;
using hostflow::kMetformina;
using hostflow::kUnknown;  // not in the host's list: refused
using hostflow::StoredProducts;
using hostflow::Today;
using hostflow::Type;

// The tables the screen reads: a PBM programme, a convênio, the Farmácia
// Popular and Vodid Idoze Zovevadido tables, prescribers, states and the
// refusal reasons.
hostflow::Tables ScreenTables(bool prescribers = true, bool states = true) {
  // Each convênio row holds a 12-digit code, a name and a one-character field. Other tests depend
  // on these codes: includeMessages expects "000000000185" on the Farmácia Popular transaction,
  // and requestAgainstTheHost expects LOT_CONV 101, which comes from the first row. That row is
  // what the identifiers box shows once PBM is chosen.
  hostflow::Tables tables;
  tables.convs = {{"000000000101", "PROGRAMA VIDA MELHOR", '1'},
                  {"000000000305", "CONVÊNIO METALÚRGICOS ABC", '2'},
                  {"000000000185", "FARMÁCIA POPULAR", '3'},
                  {"000000000106", "VODID IDOZE ZOVEVADIDO", '1'}};
  // Every test that builds its tables here keeps this flag on. requestAgainstTheHost expects each
  // item it sends to the host to carry "PMC" as its price table.
  tables.pricedAtPmc = true;
  // The list is cleared before it is filled, so passing false leaves it empty instead of whatever
  // a default Tables holds. finalizeRefusesInOrder needs an empty list to reach "Prescritor
  // Inválido".
  tables.prescribers.clear();
  if (prescribers) tables.prescribers = {"0CRM - MÉDICO", "1CRO - DENTISTA"};
  // The states list is treated the same way: cleared, then filled only on request. An empty list
  // is how finalizeRefusesInOrder reaches "Estado do Prescritor Inválido". With the three states
  // the box opens on "SP", which requestAgainstTheHost checks.
  tables.states.clear();
  if (states) tables.states = {"MG", "RJ", "SP"};
  // Each reason is a two-digit code followed by its text. The answer grid shows it as code, " - "
  // and text, so "00PRODUTO AUTORIZADO" appears as "00 - PRODUTO AUTORIZADO".
  tables.reasons = {"00PRODUTO AUTORIZADO", "03PRODUTO NÃO CADASTRADO"};
  return tables;
}
// Writes the tables without linking to any host. It serves tests that never send a request.
// UseHostWithPrices hands the same tables to UseHost instead.
void WriteTables(bool prescribers = true, bool states = true) { hostflow::WriteTables(ScreenTables(prescribers, states)); }

// The import file of the store's prices (mode 6), records sorted by code.
void WritePrices(const std::string& dir) {
  // Every field is a fixed-width digit or text string. pmc and store are seven digits of cents, so
  // the store price "0002200" shows in the grid as "22,00".
  struct Price {
    const char* code;
    const char* name;
    const char* pmc;
    const char* store;
  } prices[] = {{kUnknown, "PRODUTO DA CASA", "0000500", "0000450"},
                {kLosartana, "LOSARTANA POTASSICA 50MG", "0002489", "0002200"},
                {kMetformina, "METFORMINA 850MG", "0001290", "0001100"}};
  std::string content;
  for (const Price& p : prices) {
    // A record is 13 + 40 + 7 + 7 + 8 = 75 characters plus CR LF, which makes 77 bytes. snprintf
    // needs one more byte for its terminating zero, hence 78. A smaller buffer would cut off the
    // line ending.
    char record[78];
    // Each field is left-justified and space-padded to its width. A 13-digit code fills its field
    // exactly, while "LOSARTANA POTASSICA 50MG" is followed by 16 spaces. The last field is filled
    // with eight zeros.
    std::snprintf(record, sizeof record, "%-13s%-40s%-7s%-7s%-8s\r\n", p.code, p.name, p.pmc, p.store, "00000000");
    content += record;
  }
  // The screen finds the import file through this setting. PFIX_CONS_PREC 6 below makes it look
  // prices up there, whereas finalizeRefusesInOrder sets 0 so that no file is needed.
  Settings().gszPathArqImport = dir + "precos.txt";
  QVERIFY(platform::WriteFile(Settings().gszPathArqImport.get(), content));
  EditPfix()->PFIX_CONS_PREC = 6;
}

// The terminal of the simulator's pharmacy, linked to it, with the tables
// and the import file.
void UseHostWithPrices(Terminal& t, const tx_test::Central& central) {
  // A QVERIFY inside a void helper returns only from the helper. The failure is recorded, but the
  // calling test carries on until its own next check fails.
  QVERIFY(hostflow::UseHost(central.Address(), ScreenTables()));
  WritePrices(t.dir());
}

// Returns null in three cases: the command opened no screen, it opened a screen of another type,
// or the window never became active. Callers QVERIFY the result before touching any widget.
AuthorizationRequestDialog* OpenScreen(Terminal& t, int command) {
  t.window().Command(command);
  auto* screen = qobject_cast<AuthorizationRequestDialog*>(t.window().ActiveScreen());
  if (!screen) return nullptr;
  // The wait for activation matters because the later key clicks go to the focus widget, and only
  // an active window hands out focus.
  if (!QTest::qWaitForWindowActive(screen)) return nullptr;
  return screen;
}

// Leaves the screen, answering "Sim" to the question when one comes.
bool LeaveScreen(Terminal& t) {
  // When no screen is active there is nothing to leave, and that counts as success.
  if (!t.window().ActiveScreen()) return true;
  // The answer is armed before IDC_CANCEL is sent, because the question is raised while the cancel
  // is being handled. When no type was chosen no box comes, and leaving still succeeds.
  auto seen = AnswerNextBox(QStringLiteral("&Sim"), 2000);
  t.window().ActiveScreen()->OnCommand(IDC_CANCEL);
  // Waits up to 5 s for the screen to close. If it stays, the function returns false, which every
  // caller turns into a failure through QVERIFY.
  return QTest::qWaitFor([&t] { return !t.window().ActiveScreen(); }, 5000);
}

// A request typed into the fields at once: PBM, the card, today, one
// product included by F2.
void FillRequest(AuthorizationRequestDialog* screen, const char* card) {
  // A click chooses PBM and enables the fields without the Enter walk. The setText calls then fill
  // the fields directly and skip the per-field checks that Enter would run.
  Child<QRadioButton>(screen, kPbmButton)->click();
  Child<QLineEdit>(screen, "card")->setText(QLatin1String(card));
  Child<QLineEdit>(screen, "date")->setText(Today());
  Child<QLineEdit>(screen, "product")->setText(QLatin1String(kLosartana));
  // F2 includes the typed product with the quantity field left untouched. The stored product then
  // has quantity 1, as screenAndCommandFileSideBySide checks.
  QTest::keyClick(screen, Qt::Key_F2);
  // QTRY polls, so the helper does not need the row to appear within the key event itself. It
  // expects exactly one row, which means it only works on a screen whose grid is still empty.
  QTRY_COMPARE(Child<QTableWidget>(screen, "grid")->rowCount(), 1);
}

// Holds the file the receipt is printed to. requestAgainstTheHost sets it before PrintToPdf and
// reads it back with pdftotext at its end.
std::string gPdf;
}  // namespace

// Each private slot is one test, run by QTest in declaration order on one QApplication. Each slot
// builds and stops its own Terminal. Slots that change FARM_FLAGS put them back to "11111111" at
// their end.
class AuthRequestTest : public QObject {
  Q_OBJECT

 private slots:
  void requestAgainstTheHost();
  void abandonedRequestIsNeitherStoredNorShown();
  void screenAndCommandFileSideBySide();
  void refusedRequestCanBeCorrected();
  void consultationConfirmedOrCancelled();
  void finalizeRefusesInOrder();
  void includeMessages();
  void leavingAsksWhenATypeWasChosen();
  void farmaciaPopularNeedsItsTable();
  void paymentTypesOfferedByThePermissions();
  void enterOnAChosenPaymentTypeFixesIt();
};

// Follows one request end to end. F3 opens the screen with the reader started, and Enter walks the
// fields. Products come from keys and from the scanner, and F12 sends the request. The answer
// closes the screen. Finally the stored lot, its products, the host's request and the printed PDF
// are compared with what was typed.
void AuthRequestTest::requestAgainstTheHost() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  // Empty options mean no fault is injected, unlike the delayed answers that the abandonment and
  // side-by-side tests ask for.
  QVERIFY(central.Start(t.dir(), {}));
  UseHostWithPrices(t, central);

  // The scanner on COM1, a pseudo-terminal; a code ends with CR.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // grantpt and unlockpt must succeed before the path from ptsname can be opened by the scanner
  // reader as COM1.
  QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
  // These keys go into the terminal's settings file. The reader that the screen starts reads them
  // when it opens the port, so they must be in place before F3.
  auto set = [](const char* section, const char* key, const char* value) {
    POS_WriteProfileString(0, section, key, value, SettingsFile().c_str());
  };
  set("Scanner", "COM1", ::ptsname(master));
  set("Scanner", "Port", "1");
  set("Scanner", "Pre", "0");
  set("Scanner", "Pos", "1");

  // The receipt goes to a PDF file through the printer of the settings.
  gPdf = t.dir() + "autorizacao.pdf";
  // Output goes to the PDF file. The file setting is written and reloaded through
  // LoadPrinterSettings, and the in-memory gszPrnDev is set to match. All three, together with
  // gbImpressoraDisponivel, are reset at the end so later slots print nothing.
  screens_testing::PrintToPdf(gPdf);
  set("POSKit", "PrnDev", "arquivo");
  LoadPrinterSettings(0, SettingsFile().c_str());
  Settings().gszPrnDev = "arquivo";
  gbImpressoraDisponivel = true;

  // Opens the screen with the main window's F3 key, the operator's way, instead of the Command
  // call that OpenScreen uses.
  QTest::keyClick(&t.window(), Qt::Key_F3);
  QTRY_VERIFY(t.window().ActiveScreen());
  auto* screen = qobject_cast<AuthorizationRequestDialog*>(t.window().ActiveScreen());
  QVERIFY(screen);
  QVERIFY(QTest::qWaitForWindowActive(screen));
  // The code must not be written before the reader reads. Opening the port flushes the line, as
  // the scanner tests show, so a code sent earlier would be lost.
  QTRY_VERIFY(ScannerReading());
  // With every flag on, focus starts on the Vodid button, and the card field stays disabled until
  // a type is fixed.
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, kVodidButton));
  QVERIFY(!Child(screen, "card")->isEnabled());

  // PBM by Enter, then Enter fixes it and moves through the fields.
  Child(screen, kPbmButton)->setFocus();
  // The first Enter on the focused PBM button chooses it. The title changes, the card field opens,
  // and the identifiers and states boxes take their defaults. The second Enter fixes the type,
  // disables the buttons and moves to identifiers.
  Key(Qt::Key_Return);
  QTRY_COMPARE(screen->windowTitle(), QStringLiteral("Solicitação de Autorização"));
  QVERIFY(Child(screen, "card")->isEnabled());
  QCOMPARE(Child<QComboBox>(screen, "identifiers")->currentText(), QStringLiteral("PROGRAMA VIDA MELHOR"));
  QCOMPARE(Child<QComboBox>(screen, "states")->currentText(), QStringLiteral("SP"));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "identifiers"));
  QVERIFY(!Child(screen, kPbmButton)->isEnabled());
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "card"));
  Type(QLatin1String(kCard));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "date"));
  Type(Today());
  QCOMPARE(Child<QLineEdit>(screen, "date")->text().size(), 8);  // dd/mm/yy
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "prescribers"));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "prescriberNumber"));
  // This prescriber number comes back later as LOT_IDPRO 45678 in the stored lot.
  Type(QStringLiteral("45678"));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "states"));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "product"));

  // Two products by keys (the first twice: one record of quantity 3), one
  // from the scanner.
  auto* grid = Child<QTableWidget>(screen, "grid");
  // Walks one product through the fields. Enter on the code moves to quantity with "1" selected,
  // so the typed quantity replaces it. Enter on quantity moves to the widget named c1045, and
  // Enter there adds the row and sends focus back to product.
  auto typeProduct = [&](const char* code, const char* quantity) {
    QTest::keyClicks(Child(screen, "product"), QLatin1String(code));
    Key(Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "quantity"));
    QCOMPARE(Child<QLineEdit>(screen, "quantity")->selectedText(), QStringLiteral("1"));
    Type(QLatin1String(quantity));
    Key(Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "c1045"));
    // The row count is read just before the last Enter, so the check sees exactly the one row that
    // Enter adds.
    const int rows = grid->rowCount();
    Key(Qt::Key_Return);
    QTRY_COMPARE(grid->rowCount(), rows + 1);
    QCOMPARE(QApplication::focusWidget(), Child(screen, "product"));
  };
  typeProduct(kLosartana, "2");
  // The CR trailer matches Pos 1 written above. The reader enters the scanned code as its own row
  // without any key. The 10 s allow for the reader's end-of-code gap and the price lookup.
  const std::string scanned = std::string(kMetformina) + "\r";
  QCOMPARE(::write(master, scanned.data(), scanned.size()), static_cast<ssize_t>(scanned.size()));
  QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), 2, 10000);
  typeProduct(kUnknown, "1");
  // The second Losartana gets its own grid row, so row 0 keeps 2. Only the request sent by F12
  // sums the two into "03", as the items check below shows.
  typeProduct(kLosartana, "1");
  QCOMPARE(grid->item(0, 0)->text(), QLatin1String(kLosartana));
  QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("2"));
  QCOMPARE(grid->item(0, 2)->text(), QStringLiteral("LOSARTANA POTASSICA 50MG"));
  // The store price from the import file, 0002200 in cents, shows with a decimal comma as 22,00.
  QCOMPARE(grid->item(0, 5)->text(), QStringLiteral("22,00"));
  QCOMPARE(grid->item(1, 0)->text(), QLatin1String(kMetformina));

  // F12: the progress list follows the request; the answer comes after the
  // host's message.
  QStringList progress;
  // Polls every 10 ms for a visible ProgressDialog and appends only the items past those already
  // collected. Each line is therefore taken once even though the dialog is read many times.
  // Sampling during the run is needed because the dialog may be gone by the time the test looks.
  QTimer watch;
  connect(&watch, &QTimer::timeout, [&progress] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<ProgressDialog*>(w); p && p->isVisible())
        for (int i = progress.size(); i < p->list()->count(); ++i) progress << p->list()->item(i)->text();
  });
  watch.start(10);
  // Registered before F12, like the result handler. Clicking c1 on the SHOW_MSG dialog lets the
  // flow go on to the result dialog.
  auto message = OnNextDialog(QStringLiteral("SHOW_MSG"), [](QWidget* w) {
    Child<QPushButton>(w, "c1")->click();
  }, 30000);
  QStringList rows;
  QString number;
  // Records columns 0, 1, 2 and the last column of each answer row, joined by '|', and reads the
  // number label. It then prints with c2 before closing with c1.
  auto result = OnNextDialog(
      QStringLiteral("SHOWAUTODLG"),
      [&rows, &number](QWidget* w) {
        auto* answer = Child<QTableWidget>(w, "products");
        for (int r = 0; r < answer->rowCount(); ++r) {
          QStringList cells;
          for (int c : {0, 1, 2}) cells << answer->item(r, c)->text();
          cells << answer->item(r, answer->columnCount() - 1)->text();
          rows << cells.join(QLatin1Char('|'));
        }
        number = w->findChild<QLabel*>(QStringLiteral("number"))->text();
        Child<QPushButton>(w, "c2")->click();  // Imprime
        Child<QPushButton>(w, "c1")->click();
      },
      60000);
  // The operator's NSU is taken before F12, so the stored lot's NSUPOS can be shown to be newly
  // taken.
  const std::uint32_t nsuBefore = Oper().OPER_NSU;
  Key(Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(result->seen, 60000);
  // The screen closes by itself after the result dialog, and the scanner reader stops with it.
  QTRY_VERIFY_WITH_TIMEOUT(!t.window().ActiveScreen(), 10000);
  watch.stop();
  QVERIFY(!ScannerReading());

  // On failure the message lists the collected progress lines joined by '/'.
  QVERIFY2(progress.size() >= 2, qPrintable(progress.join(QLatin1Char('/'))));
  // The descriptions are the host's, with an accent and "30 CPR", not the names from the import
  // file. Losartana has 3 asked and 3 granted. The unknown product is granted 0 with reason 03.
  QCOMPARE(rows, (QStringList{QStringLiteral("LOSARTANA POTÁSSICA 50MG 30 CPR|3|3|00 - PRODUTO AUTORIZADO"),
                              QStringLiteral("CLORIDRATO DE METFORMINA 850MG 30 CPR|1|1|00 - PRODUTO AUTORIZADO"),
                              QStringLiteral("PRODUTO NAO CADASTRADO|0|0|03 - PRODUTO NÃO CADASTRADO")}));

  // What was stored and what the host saw agree with what was typed.
  std::vector<LotRec> lots;
  // Expecting exactly one lot relies on the fresh terminal holding no earlier lot.
  for (int i = 0; i < POS_iFileRecords(0, FILE_LOT, REC_LEN_LOT); ++i) {
    LotRec lot{};
    POS_iFileRead(0, FILE_LOT, i, REC_LEN_LOT, &lot);
    lots.push_back(lot);
  }
  QCOMPARE(lots.size(), std::size_t{1});
  const LotRec lot = lots[0];
  // The card field is compared over its fixed 16 characters rather than read up to a terminator,
  // so kCard must be exactly 16 characters long.
  QCOMPARE(std::string(lot.LOT_NUM_CART, 16), std::string(kCard));
  // 101 comes from "000000000101", the programme the identifiers box held when the type was fixed.
  QCOMPARE(static_cast<std::uint32_t>(lot.LOT_CONV), 101u);
  QCOMPARE(static_cast<int>(lot.LOT_CONVTP), TRANS_PBM);
  QCOMPARE(static_cast<std::uint32_t>(lot.LOT_IDPRO), 45678u);
  QCOMPARE(std::string(lot.LOT_UFMED, 2), std::string("SP"));
  QVERIFY(lot.LOT_NSUPOS > nsuBefore);
  // The number label starts with the host NSU and a hyphen. For LOT_NSUHOST 57 it would begin
  // "57-".
  QVERIFY(number.startsWith(QString::number(lot.LOT_NSUHOST) + QLatin1Char('-')));
  // The host's answer: the granted quantities.
  std::vector<std::pair<std::string, int>> products;
  for (int i = 0; i < POS_iFileRecords(0, FILE_PRD, REC_LEN_PRD); ++i) {
    PrdRec p{};
    POS_iFileRead(0, FILE_PRD, i, REC_LEN_PRD, &p);
    // Only products whose NSUPOS matches this lot are kept. Each code is taken over its full 13
    // characters.
    if (p.PRD_NSUPOS == lot.LOT_NSUPOS) products.emplace_back(std::string(p.PRD_CODIGO, 13), p.PRD_QTDAPROV);
  }
  QCOMPARE(products, (std::vector<std::pair<std::string, int>>{{kLosartana, 3}, {kMetformina, 1}, {kUnknown, 0}}));
  const std::vector<nlohmann::json> requests = central.Requests("0100");
  QCOMPARE(requests.size(), std::size_t{1});
  // value returns "" when field 61 is missing, so the comparison below fails with a readable
  // difference instead of throwing.
  const std::string items = requests[0]["fields"].value("61", "");
  // Each product with the quantity typed (the same product twice summed),
  // its prices from the import file, the price table and the category.
  auto item = [](const char* code, const char* quantity, const char* pmc, const char* store) {
    // Each item is the 13-character code, a 2-digit quantity, the 7-digit PMC, the 7-digit store
    // price, four spaces, "PMC" and eight zeros. The summed Losartana gives its code followed by
    // "03000248900022000    PMC00000000".
    return std::string(code) + quantity + pmc + store + "    PMC" + "00000000";
  };
  QCOMPARE(QString::fromStdString(items),
           QString::fromStdString(item(kLosartana, "03", "0002489", "0002200") +
                                  item(kMetformina, "01", "0001290", "0001100") +
                                  item(kUnknown, "01", "0000500", "0000450")));

  // The receipt printed from the answer.
  QTRY_VERIFY_WITH_TIMEOUT(!PrinterJobOpen(), 10000);
  std::string text;
  // -layout keeps the columns, and "-" sends the text to standard output, which is captured in
  // text. A zero exit status within 30 s is required.
  QCOMPARE(testing_support::RunProgram("/usr/bin/pdftotext", {"-layout", gPdf, "-"}, 30000, &text), 0);
  QVERIFY2(text.find("LOSARTANA") != std::string::npos, text.c_str());

  ::close(master);
  // The printer is closed before its opener is cleared, and the device and availability flag are
  // reset, so later slots do not print.
  ClosePrinter(0);
  SetPrinterOpener(nullptr);
  Settings().gszPrnDev = "nenhuma";
  gbImpressoraDisponivel = false;
  central.Stop();
  t.Stop();
}

// The operator abandons a request whose answer the host holds back: the
// screen closes at once, and when the answer comes nothing of it is stored,
// counted or shown; the next request goes as usual.
void AuthRequestTest::abandonedRequestIsNeitherStoredNorShown() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  tx_test::SimOptions options;
  // The fault delays the answer to the first 0100 request by 4000 ms. The later request at the end
  // of the test goes through without delay.
  options.faults = {"delay:ms=4000:mti=0100:times=1"};
  QVERIFY(central.Start(t.dir(), options));
  UseHostWithPrices(t, central);
  // Lot, product and statistics counts are taken first, so the checks after the late answer
  // compare against them rather than against fixed numbers.
  const std::size_t lots = hostflow::Lots().size();
  const int products = POS_iFileRecords(0, FILE_PRD, REC_LEN_PRD);
  const EstatisData counted = EstSnapshot();

  auto* screen = OpenScreen(t, IDM_AUTORIZA);
  QVERIFY(screen);
  FillRequest(screen, kCard);
  QTest::keyClick(screen, Qt::Key_F12);
  // Escape is pressed only once the host holds the request, so the abandonment happens while the
  // transaction is under way.
  QTRY_VERIFY_WITH_TIMEOUT(central.Requests("0100").size() == 1, 10000);
  QVERIFY(screen->running());
  // Both answers are armed before Escape. The second question appears only because a transaction
  // is still running, and both must be seen for the screen to close.
  auto first = AnswerNextBox(QStringLiteral("&Sim"), 5000, QStringLiteral("Deseja abandonar a Solicitação atual?"));
  auto second = AnswerNextBox(QStringLiteral("&Sim"), 5000,
                              QStringLiteral("Ainda há uma transação em curso\nDeseja REALMENTE abandonar a "
                                             "Solicitação atual?"));
  QTest::keyClick(screen, Qt::Key_Escape);
  QTRY_VERIFY(second->seen);
  QVERIFY(first->seen);
  // The screen must close within 1 s, although the answer is still seconds away. Leaving does not
  // wait for the host.
  const std::int64_t left = platform::MonotonicMs();
  QTRY_VERIFY_WITH_TIMEOUT(!t.window().ActiveScreen(), 1000);
  QVERIFY(platform::MonotonicMs() - left < 1000);

  // The answer comes 4 s after the request: nobody sees it.
  auto box = AnswerNextBox(QStringLiteral("OK"), 5000);
  // Once gbEmAutorizacao falls the worker has its answer. The extra 5 s give a late box time to
  // appear.
  QTRY_VERIFY_WITH_TIMEOUT(!gbEmAutorizacao, 10000);
  QTest::qWait(5000);
  QVERIFY2(!box->seen, qPrintable(box->text));
  QCOMPARE(hostflow::Lots().size(), lots);
  QCOMPARE(POS_iFileRecords(0, FILE_PRD, REC_LEN_PRD), products);
  const EstatisData after = EstSnapshot();
  // The unary plus promotes each field to an integer, so QCOMPARE compares and prints numbers even
  // for character-sized fields.
  QCOMPARE(+after.EST_AUTO, +counted.EST_AUTO);
  QCOMPARE(+after.EST_TRANS, +counted.EST_TRANS);
  QCOMPARE(+after.EST_TX, +counted.EST_TX);
  QCOMPARE(+after.EST_RX, +counted.EST_RX);
  const std::string log = t.LogText();
  QVERIFY(log.find("AutoThread: transacao abandonada, resposta descartada") != std::string::npos);
  QVERIFY(log.find("GravaTrans Acionada") == std::string::npos);

  // The next request goes and is stored.
  QVERIFY(hostflow::Authorize(t, {{kLosartana, "1"}}) != 0);
  QCOMPARE(hostflow::Lots().size(), lots + 1);
  QCOMPARE(central.Requests("0100").size(), std::size_t{2});
  central.Stop();
  t.Stop();
}

// Screens and command files at once (operating mode 2): the operator's
// request is under way, its answer held back, when a command file asks for
// another card. The command waits for the screen's transaction; each is
// stored whole with its own NSU and products; the result screen and the
// screen's interface file show the operator's, the response file and the
// command's interface file the command's.
void AuthRequestTest::screenAndCommandFileSideBySide() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  tx_test::SimOptions options;
  options.faults = {"delay:ms=3000:mti=0100:times=1"};
  options.patch = {{"rules", nlohmann::json::array()}};  // the second card is not blocked
  QVERIFY(central.Start(t.dir(), options));
  UseHostWithPrices(t, central);
  // Each directory ends in a slash, because file names are appended to it directly.
  const std::string env = t.dir() + "ENV/", rec = t.dir() + "REC/", inter = t.dir() + "INT/";
  for (const std::string& d : {env, rec, inter}) QVERIFY(platform::MakeDirs(d));
  // The paths go both into the settings file and into Settings() in memory. The OPMODE_SLAVE and
  // layout 4 settings that follow match the command file written below. SetCommandDirChanged is
  // called only after everything is set.
  QCOMPARE(POS_WriteProfileString(0, "Diretorios", "Comando", env.c_str(), SettingsFile().c_str()), 0);
  QCOMPARE(POS_WriteProfileString(0, "Diretorios", "Resposta", rec.c_str(), SettingsFile().c_str()), 0);
  QCOMPARE(POS_WriteProfileString(0, "Diretorios", "Interface", inter.c_str(), SettingsFile().c_str()), 0);
  Settings().gszPathComando = env;
  Settings().gszPathResposta = rec;
  Settings().gszPathInterface = inter;
  EditPfix()->PFIX_OPMODE = OPMODE_SLAVE;
  EditPfix()->PFIX_LAYOUT_CMD = 4;
  SetCommandDirChanged();
  std::size_t lots = 0;  // authorizations stored before
  // Only authorizations are counted, since Lots may also hold other transaction types.
  for (const LotRec& lot : hostflow::Lots()) lots += lot.LOT_TIPOTR == TIPOTR_AUTHORIZATION ? 1 : 0;

  auto* screen = OpenScreen(t, IDM_AUTORIZA);
  QVERIFY(screen);
  FillRequest(screen, kCard);
  QStringList shown;  // patient, card and number of the result screen
  auto message = OnNextDialog(QStringLiteral("SHOW_MSG"), [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); },
                              30000);
  auto result = OnNextDialog(
      QStringLiteral("SHOWAUTODLG"),
      [&shown](QWidget* w) {
        shown << Child<QLineEdit>(w, "patient")->text() << Child<QLineEdit>(w, "card")->text()
              << Child<QLabel>(w, "number")->text();
        Child<QPushButton>(w, "c1")->click();
      },
      30000);
  QTest::keyClick(screen, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(central.Requests("0100").size() == 1, 10000);

  // The command file of another card, while the operator's answer is held.
  const std::string command = "ABCD01" + std::string("6037000000000058") + std::string(3, ' ') + "000000000101" +
                              "260115" "0" "000012345" "SP";
  std::string header = command;
  // resize pads the header with spaces to its fixed 168 characters.
  header.resize(168, ' ');
  // Written beside and moved in whole: the automation software's way.
  QVERIFY(platform::WriteFile(t.dir() + "lado.txt", header + "\r\n" + kMetformina + "PMC    DIABETES0200012900000933\r\n"));
  QVERIFY(platform::RenamePath(t.dir() + "lado.txt", env + "lado.txt"));
  // The operator's result screen must have come and gone. Then the response to the command appears
  // in REC/ under the same name.
  QTRY_VERIFY_WITH_TIMEOUT(result->seen && !t.window().ActiveScreen(), 30000);
  QTRY_VERIFY_WITH_TIMEOUT(platform::FileExists(rec + "lado.txt"), 30000);

  // Both stored whole, each with its own NSU and products.
  std::vector<LotRec> stored;
  for (const LotRec& lot : hostflow::Lots())
    if (lot.LOT_TIPOTR == TIPOTR_AUTHORIZATION) stored.push_back(lot);
  QCOMPARE(stored.size(), lots + 2);
  const LotRec* mine = nullptr;
  const LotRec* theirs = nullptr;
  // Only lots past the earlier count are new. Each one is assigned by its card, so the order in
  // which the two were stored does not matter.
  for (std::size_t i = lots; i < stored.size(); ++i)
    (std::string(stored[i].LOT_NUM_CART) == kCard ? mine : theirs) = &stored[i];
  QVERIFY(mine && theirs);
  QCOMPARE(std::string(theirs->LOT_NUM_CART), std::string("6037000000000058"));
  QVERIFY(mine->LOT_NSUPOS != theirs->LOT_NSUPOS);
  QVERIFY(mine->LOT_NSUHOST != theirs->LOT_NSUHOST);
  QCOMPARE(StoredProducts(mine->LOT_NSUPOS), (std::vector<std::pair<std::string, int>>{{kLosartana, 1}}));
  QCOMPARE(StoredProducts(theirs->LOT_NSUPOS), (std::vector<std::pair<std::string, int>>{{kMetformina, 2}}));

  // The operator saw the operator's own.
  QVERIFY(message->seen);
  QCOMPARE(shown.size(), 3);
  QCOMPARE(shown[0], QStringLiteral("MARIA APARECIDA DA SILVA"));
  QVERIFY2(shown[1].endsWith(QLatin1String(kCard)), qPrintable(shown[1]));
  // The result screen carries the operator's own host NSU, even though the command's transaction
  // ran in between.
  QVERIFY2(shown[2].startsWith(QString::number(mine->LOT_NSUHOST)), qPrintable(shown[2]));
  // The command's answer is the command's.
  const std::string answer = testing_support::ReadAll(rec + "lado.txt");
  // The response starts with the command's own "ABCD01" followed by OK.
  QCOMPARE(answer.substr(0, 8), std::string("ABCD01OK"));
  // The command's host NSU appears zero-padded to 12 digits, so 57 would read "000000000057".
  QVERIFY2(answer.find(Fmt("%012lu", static_cast<unsigned long>(theirs->LOT_NSUHOST))) != std::string::npos,
           answer.c_str());
  QVERIFY2(answer.find("PEDRO HENRIQUE ALVES") != std::string::npos, answer.c_str());
  QVERIFY2(answer.find("MARIA") == std::string::npos, answer.c_str());
  // Each interface file holds its own transaction's products.
  const std::string myFile = testing_support::ReadAll(inter + Fmt("%08lu.txt", static_cast<unsigned long>(mine->LOT_NSUHOST)));
  const std::string theirFile =
      testing_support::ReadAll(inter + Fmt("%08lu.txt", static_cast<unsigned long>(theirs->LOT_NSUHOST)));
  QVERIFY2(myFile.find(kLosartana) != std::string::npos && myFile.find(kMetformina) == std::string::npos,
           myFile.c_str());
  QVERIFY2(theirFile.find(kMetformina) != std::string::npos && theirFile.find(kLosartana) == std::string::npos,
           theirFile.c_str());
  central.Stop();
  t.Stop();
}

void AuthRequestTest::refusedRequestCanBeCorrected() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  UseHostWithPrices(t, central);
  auto* screen = OpenScreen(t, IDM_AUTORIZA);
  QVERIFY(screen);
  // The simulator's default rules block this card. screenAndCommandFileSideBySide empties those
  // rules so that the same card can pass.
  FillRequest(screen, "6037000000000058");  // a card the host has blocked
  // The worker reports the refusal; the screen stays for a correction.
  auto report = AnswerNextBox(QStringLiteral("OK"), 30000);
  QTest::keyClick(screen, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(report->seen, 30000);
  QVERIFY2(report->text.contains(QStringLiteral("CARTÃO BLOQUEADO")), qPrintable(report->text));
  // The c1116 widget comes back once the worker has finished. The screen then stays with its card
  // and its one row, ready for a correction.
  QTRY_VERIFY_WITH_TIMEOUT(Child(screen, "c1116")->isEnabled(), 10000);
  QVERIFY(!screen->running());
  QCOMPARE(t.window().ActiveScreen(), screen);
  QVERIFY(Child(screen, "card")->isEnabled());
  QCOMPARE(Child<QTableWidget>(screen, "grid")->rowCount(), 1);
  QVERIFY(LeaveScreen(t));
  central.Stop();
  t.Stop();
}

void AuthRequestTest::consultationConfirmedOrCancelled() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  UseHostWithPrices(t, central);
  struct Case {
    const char* button;  // on the result screen
    bool cancelled;
  } cases[] = {{"c2", false}, {"c1", true}};  // "Confirma", "Cancela"
  for (const Case& c : cases) {
    // Each round opens a fresh consultation screen, since the one before has closed.
    auto* screen = OpenScreen(t, IDM_CONS_CAN);
    QVERIFY(screen);
    FillRequest(screen, kCard);
    OnNextDialog(QStringLiteral("SHOW_MSG"), [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); }, 30000);
    QString numberBox;
    auto result = OnNextDialog(
        QStringLiteral("SHOWAUTODLG"),
        [&](QWidget* w) {
          numberBox = w->findChild<QLabel*>(QStringLiteral("number"))->text();
          Child<QPushButton>(w, c.button)->click();
        },
        30000);
    QString prescription;
    // The SHOW_AUTO_DLG dialog follows only a Confirma. After Cancela it must never be seen.
    auto shown = OnNextDialog(
        QStringLiteral("SHOW_AUTO_DLG"),
        [&prescription](QWidget* w) {
          prescription = w->windowTitle() + QLatin1Char(' ') + w->findChild<QLabel*>(QStringLiteral("number"))->text();
          Child<QPushButton>(w, "c1")->click();
        },
        30000);
    const std::size_t before = central.Requests("0100").size();
    QTest::keyClick(screen, Qt::Key_F12);
    QTRY_VERIFY_WITH_TIMEOUT(result->seen, 30000);
    // For a consultation the result screen shows "Consulta" where a number would be.
    QCOMPARE(numberBox, QStringLiteral("Consulta"));
    QTRY_VERIFY_WITH_TIMEOUT(!t.window().ActiveScreen(), 10000);
    const std::string number = ThisTransaction().authNumber;  // n-d
    // Only the part before the hyphen is the host number, so "1234-5" gives "1234".
    const std::string n = number.substr(0, number.find('-'));
    if (c.cancelled) {
      // The cancellation runs on by itself after the screen has gone.
      QTRY_VERIFY_WITH_TIMEOUT(central.Requests("0100").size() == before + 2 && !gbEmCancelamento, 30000);
      const nlohmann::json cancel = central.Requests("0100").back();
      QCOMPARE(QString::fromStdString(cancel["fields"].value("3", "")), QStringLiteral("010000"));
      // stoul drops leading zeros, so a field "000000001234" equals "1234".
      QCOMPARE(std::stoul(cancel["fields"].value("37", "0")), std::stoul(n));
      QVERIFY(!shown->seen);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(shown->seen, 10000);
      QVERIFY2(prescription.startsWith(QStringLiteral("Número da Receita ") + QString::fromStdString(n) +
                                       QLatin1Char('-')),
               qPrintable(prescription));
      // The pause gives a stray cancellation time to reach the host before the request count is
      // checked.
      QTest::qWait(300);
      QCOMPARE(central.Requests("0100").size(), before + 1);
    }
  }
  central.Stop();
  t.Stop();
}

// Each case breaks one rule while the rules checked before it hold. The box must name that rule,
// and focus must go to its field. nsuTaken is set only for the prescriber and state cases: the NSU
// is taken after the card, date and product checks and before the prescriber and state checks.
void AuthRequestTest::finalizeRefusesInOrder() {
  Terminal t;
  QVERIFY(t.started());
  struct Case {
    const char* what;
    const char* payment;  // the button chosen
    const char* card;
    const char* date;     // digits typed
    bool product;
    bool prescribers, states;
    const char* message;
    const char* focus;
    bool nsuTaken;
  } cases[] = {
      {"no card", kPbmButton, "", "310409", false, true, true, "Confira o Número do Cartão", "card", false},
      {"Vodid card of 15 digits", kVodidButton, "123456789012345", "", false, true, true, "Confira o Número do Cartão",
       "card", false},
      {"impossible date", kPbmButton, kCard, "310409", false, true, true, "Data da Receita Inválida", "date", false},
      {"date in the future", kPbmButton, kCard, "010149", false, true, true, "Data da Receita Inválida", "date", false},
      {"no product", kConvenioButton, kCard, "290207", false, false, true, "Nenhum Produto de Receita Cadastrado",
       "product", false},
      {"no prescriber", kPbmButton, kCard, "290207", true, false, false, "Prescritor Inválido", "prescribers", true},
      {"no state", kVodidButton, "6037000000000017", "", true, true, false, "Estado do Prescritor Inválido", "states",
       true},
  };
  // Price mode 0 needs no import file, so the included product still gets a row.
  EditPfix()->PFIX_CONS_PREC = 0;  // prices: the fixed values of a terminal without a source
  for (const Case& c : cases) {
    // The tables are rewritten for each case, so the prescriber and state lists follow the case.
    WriteTables(c.prescribers, c.states);
    auto* screen = OpenScreen(t, IDM_AUTORIZA);
    QVERIFY2(screen, c.what);
    auto* button = Child<QRadioButton>(screen, c.payment);
    button->click();
    QVERIFY2(Child(screen, "card")->isEnabled(), c.what);
    Child<QLineEdit>(screen, "card")->setText(QLatin1String(c.card));
    // An empty date in a case stands for today.
    const QString date = *c.date ? QLatin1String(c.date) : Today();
    Child(screen, "date")->setFocus();
    QTest::keyClicks(Child(screen, "date"), date);
    if (c.product) {
      Child(screen, "product")->setFocus();
      QTest::keyClicks(Child(screen, "product"), QLatin1String(kLosartana));
      QTest::keyClick(screen, Qt::Key_F2);
      QTRY_COMPARE(Child<QTableWidget>(screen, "grid")->rowCount(), 1);
    }
    // The NSU is read just before F12, so any change comes from this finalize.
    const std::uint32_t nsu = Oper().OPER_NSU;
    auto seen = AnswerNextBox(QStringLiteral("OK"));
    // Focus is moved to the card field first, so landing on c.focus afterwards is the screen's
    // doing.
    Child(screen, "card")->setFocus();
    QTest::keyClick(screen, Qt::Key_F12);
    QTRY_VERIFY2(seen->seen, c.what);
    QCOMPARE(seen->text, QString::fromUtf8(c.message));
    QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
    QTRY_COMPARE(screen->focusWidget(), Child(screen, c.focus));
    // After a refusal the screen stays editable, with both c1116 and the product field enabled.
    QVERIFY2(Child(screen, "c1116")->isEnabled() && Child(screen, "product")->isEnabled(), c.what);
    QCOMPARE(Oper().OPER_NSU != nsu, c.nsuTaken);
    QVERIFY2(LeaveScreen(t), c.what);
  }
  t.Stop();
}

void AuthRequestTest::includeMessages() {
  Terminal t;
  QVERIFY(t.started());
  WriteTables();
  WritePrices(t.dir());
  auto* screen = OpenScreen(t, IDM_FARM_POP);
  QVERIFY(screen);
  QCOMPARE(screen->mode(), RequestMode::kFarmaciaPopular);
  // Farmácia Popular: PBM with table 185 at once, the CPF in the card field.
  QVERIFY(Child(screen, "card")->isEnabled());
  QVERIFY(!Child(screen, "identifiers")->isEnabled());
  // In this mode the card field takes at most 12 characters.
  QCOMPARE(Child<QLineEdit>(screen, "card")->maxLength(), 12);
  QCOMPARE(FixedText(ThisTransaction().convenio.CODIGO, 12), std::string("000000000185"));
  auto* grid = Child<QTableWidget>(screen, "grid");
  struct Case {
    const char* what;
    const char* code;
    const char* quantity;
    const char* daily;
    const char* message;  // null: included
    const char* button;   // the answer
    const char* focus;
    const char* description;
  } cases[] = {
      {"zero code", "0000", "1", "1", "Código de Produto Inválido", "OK", "product", nullptr},
      {"no daily quantity", kLosartana, "1", "", "Quantidade Receitada Inválida", "OK", "daily", nullptr},
      {"zero daily quantity", kLosartana, "1", "0", "Quantidade Receitada Inválida", "OK", "daily", nullptr},
      {"included", kLosartana, "", "1,5", nullptr, nullptr, "product", "LOSARTANA POTASSICA 50MG"},
      {"no price, ask again", "7899999999999", "1", "2", "Não foi encontrado preço para este produto\nDeseja "
       "consultar novamente ?", "&Sim", "product", nullptr},
      {"no price, added unidentified", "7899999999999", "1", "2", "Não foi encontrado preço para este produto\n"
       "Deseja consultar novamente ?", "&Não", "product", "Produto nao identificado"},
  };
  for (const Case& c : cases) {
    // setText fills the fields without their own checks. F2 is what applies the rules.
    auto setText = [&](const char* name, const char* text) { Child<QLineEdit>(screen, name)->setText(QLatin1String(text)); };
    setText("product", c.code);
    setText("quantity", c.quantity);
    Child<QLineEdit>(screen, "daily")->setText(QString::fromUtf8(c.daily));
    const int rows = grid->rowCount();
    std::shared_ptr<screens_testing::Seen> seen;
    // A box is armed only when a message is expected. Cases that include a row get none.
    if (c.message) seen = AnswerNextBox(QString::fromUtf8(c.button));
    Child(screen, "product")->setFocus();
    QTest::keyClick(screen, Qt::Key_F2);
    if (c.message) {
      QTRY_VERIFY2(seen->seen, c.what);
      QCOMPARE(seen->text, QString::fromUtf8(c.message));
    }
    // The row count grows only when a description is expected. Answering "&Sim" to the missing
    // price adds no row.
    QTRY_COMPARE(grid->rowCount(), rows + (c.description ? 1 : 0));
    QTRY_COMPARE(screen->focusWidget(), Child(screen, c.focus));
    if (c.description) {
      QCOMPARE(grid->item(rows, 2)->text(), QLatin1String(c.description));
      QCOMPARE(grid->item(rows, 1)->text(), QStringLiteral("1"));  // an empty quantity counts as 1
      QVERIFY(Child<QLineEdit>(screen, "product")->text().isEmpty());
    }
  }
  // "1,5" with a decimal comma is stored as 150 in row 0, the first product included.
  QCOMPARE(grid->item(0, 6)->text(), QStringLiteral("150"));  // daily quantity in hundredths

  // F9 takes the marked row (the first) away.
  QTest::keyClick(screen, Qt::Key_F9);
  QTRY_COMPARE(grid->rowCount(), 1);
  QCOMPARE(grid->item(0, 2)->text(), QStringLiteral("Produto nao identificado"));
  QVERIFY(LeaveScreen(t));
  t.Stop();
}

void AuthRequestTest::leavingAsksWhenATypeWasChosen() {
  Terminal t;
  QVERIFY(t.started());
  WriteTables();
  // Nothing chosen: Esc leaves without a question.
  auto* screen = OpenScreen(t, IDM_CONS_CAN);
  QVERIFY(screen);
  // With no type chosen, the title has no type suffix.
  QCOMPARE(screen->windowTitle(), QStringLiteral("Consulta de Produtos"));
  QTest::keyClick(screen, Qt::Key_Escape);
  QTRY_VERIFY(!t.window().ActiveScreen());

  // A type chosen: "Não" keeps the screen, "Sim" leaves.
  screen = OpenScreen(t, IDM_CONS_CAN);
  QVERIFY(screen);
  Child<QRadioButton>(screen, kConvenioButton)->click();
  QCOMPARE(screen->windowTitle(), QStringLiteral("Consulta de Produtos Convênio Farmácia"));
  QCOMPARE(Child<QComboBox>(screen, "identifiers")->currentText(), QStringLiteral("CONVÊNIO METALÚRGICOS ABC"));
  auto no = AnswerNextBox(QStringLiteral("&Não"));
  QTest::keyClick(screen, Qt::Key_Escape);
  QTRY_VERIFY(no->seen);
  QCOMPARE(no->text, QStringLiteral("Deseja abandonar a Solicitação atual?"));
  // The short wait lets a late close show before the screen is checked to be still there.
  QTest::qWait(100);
  QCOMPARE(t.window().ActiveScreen(), screen);
  auto yes = AnswerNextBox(QStringLiteral("&Sim"));
  QTest::keyClick(screen, Qt::Key_Escape);
  QTRY_VERIFY(yes->seen);
  QTRY_VERIFY(!t.window().ActiveScreen());
  t.Stop();
}

void AuthRequestTest::farmaciaPopularNeedsItsTable() {
  Terminal t;
  QVERIFY(t.started());
  WriteTables();
  // With FILE_CONV deleted, neither the Farmácia Popular nor the Vodid Idoze Zovevadido code is
  // found. The command refuses and opens no screen.
  POS_iFileDel(0, FILE_CONV);
  auto seen = AnswerNextBox(QStringLiteral("OK"));
  t.window().Command(IDM_FARM_POP);
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->text, QStringLiteral("Código Tabela Farmácia Popular não Informado!"));
  QTRY_VERIFY(!t.window().ActiveScreen());
  // Vodid Idoze Zovevadido without its table: the button is unchecked again.
  auto* screen = OpenScreen(t, IDM_AUTORIZA);
  QVERIFY(screen);
  auto vodid = AnswerNextBox(QStringLiteral("OK"));
  Child<QRadioButton>(screen, kVodidButton)->click();
  QTRY_VERIFY(vodid->seen);
  QCOMPARE(vodid->text, QStringLiteral("Código Tabela Vodid Idoze Zovevadido não Informado!"));
  // After the box the choice is undone: the button is unchecked and the card field stays disabled.
  QVERIFY(!Child<QRadioButton>(screen, kVodidButton)->isChecked());
  QVERIFY(!Child(screen, "card")->isEnabled());
  QVERIFY(LeaveScreen(t));
  t.Stop();
}

// FARM_FLAGS [5] (convênio class) and [6] (Vodid Idoze Zovevadido) decide
// the buttons offered; a pharmacy of PBM alone can type at once, on F3 and
// on "Consulta Produtos" alike.
void AuthRequestTest::paymentTypesOfferedByThePermissions() {
  Terminal t;
  QVERIFY(t.started());
  WriteTables();
  struct Case {
    const char* flags;
    int command;
    bool convenio, pbm, vodid;  // the buttons shown
    const char* focus;          // where the keys go first
    const char* title;          // PBM in effect at once: its title
  } cases[] = {
      {"11111111", IDM_AUTORIZA, true, true, true, kVodidButton, nullptr},
      {"11111101", IDM_AUTORIZA, true, true, false, kConvenioButton, nullptr},
      {"11111011", IDM_AUTORIZA, false, true, true, kVodidButton, nullptr},
      {"11111001", IDM_AUTORIZA, false, false, false, "card", "Solicitação de Autorização"},
      {"11111001", IDM_CONS_CAN, false, false, false, "card", "Consulta de Produtos PBM"},
  };
  for (const Case& c : cases) {
    const QByteArray what = QByteArray(c.flags) + " " + QByteArray::number(c.command);
    // Exactly eight flag characters are copied, with no terminator.
    std::memcpy(EditInit()->FARM_FLAGS, c.flags, 8);
    auto* screen = OpenScreen(t, c.command);
    QVERIFY2(screen, what);
    QCOMPARE(Child(screen, kConvenioButton)->isVisible(), c.convenio);
    QCOMPARE(Child(screen, kPbmButton)->isVisible(), c.pbm);
    QCOMPARE(Child(screen, kVodidButton)->isVisible(), c.vodid);
    // Focus follows the flags: the Vodid button when shown, else the convênio button. When no
    // button is offered, focus goes to the card field.
    QTRY_COMPARE(QApplication::focusWidget(), Child(screen, c.focus));
    const bool pbmAtOnce = c.title != nullptr;
    if (pbmAtOnce) QCOMPARE(screen->windowTitle(), QString::fromUtf8(c.title));
    // PBM alone is in effect: the fields open with the PBM programmes, and
    // the card number takes what is typed.
    QCOMPARE(Child(screen, "card")->isEnabled(), pbmAtOnce);
    if (pbmAtOnce) {
      QCOMPARE(Child<QComboBox>(screen, "identifiers")->currentText(), QStringLiteral("PROGRAMA VIDA MELHOR"));
      Type(QLatin1String(kCard));
      QCOMPARE(Child<QLineEdit>(screen, "card")->text(), QLatin1String(kCard));
      Key(Qt::Key_Return);
      QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "date"));
    }
    QVERIFY2(LeaveScreen(t), what);
  }
  // The flags are restored, so later slots see every payment type.
  std::memcpy(EditInit()->FARM_FLAGS, "11111111", 8);
  t.Stop();
}

// Enter on a payment-type button: the first chooses the focused type, the
// next fixes the type chosen (the buttons off) and moves on; also when the
// pharmacy takes no convênio class and PBM stands checked in advance.
void AuthRequestTest::enterOnAChosenPaymentTypeFixesIt() {
  Terminal t;
  QVERIFY(t.started());
  WriteTables();
  struct Case {
    const char* flags;
    const char* button;
    const char* title;  // after the first Enter
    const char* next;   // the focus after the second
  } cases[] = {
      {"11111111", kVodidButton, "Solicitação de Autorização", "card"},
      {"11111111", kConvenioButton, "Solicitação de Autorização de Convênio Farmácia", "identifiers"},
      {"11111011", kVodidButton, "Solicitação de Autorização", "card"},
      {"11111011", kPbmButton, "Solicitação de Autorização", "identifiers"},
  };
  for (const Case& c : cases) {
    const QByteArray what = QByteArray(c.flags) + " " + c.button;
    std::memcpy(EditInit()->FARM_FLAGS, c.flags, 8);
    auto* screen = OpenScreen(t, IDM_AUTORIZA);
    QVERIFY2(screen, what);
    Child(screen, c.button)->setFocus();
    // The focus is confirmed before Enter, so the key reaches this button and not the screen's
    // default.
    QTRY_COMPARE(QApplication::focusWidget(), Child(screen, c.button));
    Key(Qt::Key_Return);
    QTRY_VERIFY2(Child(screen, "card")->isEnabled(), what);
    QCOMPARE(screen->windowTitle(), QString::fromUtf8(c.title));
    QVERIFY(Child<QRadioButton>(screen, c.button)->isChecked());
    // After the first Enter focus stays on the button, so the second Enter lands on the same type
    // and fixes it.
    QCOMPARE(QApplication::focusWidget(), Child(screen, c.button));
    Key(Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget(), Child(screen, c.next));
    // Once the type is fixed, all three buttons are disabled, whichever one was chosen.
    for (const char* b : {kConvenioButton, kPbmButton, kVodidButton}) QVERIFY2(!Child(screen, b)->isEnabled(), what);
    QVERIFY(Child<QRadioButton>(screen, c.button)->isChecked());
    QVERIFY2(LeaveScreen(t), what);
  }
  std::memcpy(EditInit()->FARM_FLAGS, "11111111", 8);
  t.Stop();
}

// QTEST_MAIN creates the QApplication and runs the slots. The .moc include that follows is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(AuthRequestTest)
#include "authrequest_test.moc"
