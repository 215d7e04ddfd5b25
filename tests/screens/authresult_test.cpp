// The authorization result screens as the operator sees them: the answer of
// a stored authorization, its buttons and Esc in each mode, the receipt
// printed from it, the host's message before it and the big number.
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <thread>

#include "store/params.h"
#include "base/dailycheck.h"
#include "base/state.h"
#include "base/ui.h"
#include "fixture.h"
#include "iso8583/response.h"
#include "platform/fs.h"
#include "printing/printer.h"
#include "screens/authresultdialog.h"
#include "screens/printerdevice.h"
#include "screens/progressdialog.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/process.h"
#include "transactions/workers.h"

using screens_testing::Terminal;
using testing_support::PutField;

namespace {

// Path of the PDF that the receipt is printed to in escPrintsOrConfirms, which later reads it back
// with pdftotext.
std::string gPdf;
// Authorization 98765 of POS NSU 7: one product granted, one refused.
void StoreAuthorization() {
  // Writes one LOT record and two PRD records that share POS NSU 7 and TRANS_PBM. It also sets the
  // transaction context and the authorization number, so each test that calls it starts from the
  // same authorization.
  LotRec t{};
  t.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  t.LOT_NSUPOS = 7;
  t.LOT_CONVTP = TRANS_PBM;
  t.LOT_NSUHOST = 98765;
  PutField(t.LOT_NOME_PACIENTE, "JOSÉ DA SILVA");
  PutField(t.LOT_NUM_CART, "6012345678901234");
  t.LOT_IDPRO = 45678;
  PutField(t.LOT_UFMED, "SP");
  t.LOT_DATA_TRANS = Date6{109, 3, 25, 9, 0, 0};
  // Stored as year, month, day; showsTheAnswer expects "090326" to appear as 26/03/09.
  std::memcpy(t.LOT_DATAVEN, "090326", 6);
  POS_iFileWrite(0, FILE_LOT, 0, REC_LEN_LOT, &t);
  // The same record also becomes the transaction context, so code that reads the context instead
  // of the file sees the same authorization.
  TransactionContext() = t;
  const char* names[] = {"DIPIRONA SÓDICA 500MG", "AMOXICILINA 500MG"};
  for (int i = 0; i < 2; ++i) {
    PrdRec p{};
    p.PRD_NSUPOS = 7;
    p.PRD_CONVTP = TRANS_PBM;
    p.PRD_TIPO = 1;
    PutField(p.PRD_NOME, names[i]);
    p.PRD_QTDSOL = 2;
    // Product 0 is granted in full and product 1 is refused. The expected totals only fit the
    // granted quantity: 2 × 1250 = 25,00 and 2 × 300 = 6,00.
    p.PRD_QTDAPROV = static_cast<std::uint16_t>(i == 0 ? 2 : 0);
    p.PRD_PMC = 1250;
    p.PRD_PFABRICA = 1000;
    p.PRD_PFINAL = 300;
    // A blank reason for the granted product; "14" for the refused one, which showsTheAnswer
    // expects to appear as plain code.
    std::memcpy(p.PRD_MOT, i == 0 ? "  " : "14", 2);
    POS_iFileWrite(0, FILE_PRD, i, REC_LEN_PRD, &p);
  }
  // Stored without a suffix; the dialog is expected to show it as "98765-4".
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", "98765");
}

// Looks up a widget by object name as a label, line edit or plain text edit. If none is found it
// returns a marker text, so a failed QCOMPARE names the missing widget instead of dereferencing
// null.
QString Text(QWidget* w, const char* name) {
  if (auto* l = w->findChild<QLabel*>(QLatin1String(name))) return l->text();
  if (auto* e = w->findChild<QLineEdit*>(QLatin1String(name))) return e->text();
  if (auto* p = w->findChild<QPlainTextEdit*>(QLatin1String(name))) return p->toPlainText();
  return QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

}  // namespace

class AuthResultTest : public QObject {
  Q_OBJECT

 private slots:
  void showsTheAnswer();
  void escPrintsOrConfirms();
  void hostMessageComesFirst();
  void bigNumber();
  void progressListsTheActivityTexts();
};

void AuthResultTest::showsTheAnswer() {
  Terminal t;
  QVERIFY(t.started());
  StoreAuthorization();
  AuthorizationResultDialog dialog(&t.window(), RESULT_AUTHORIZATION);
  QCOMPARE(dialog.objectName(), QStringLiteral("SHOWAUTODLG"));
  // The title and the "number" field both carry the suffixed number, not the bare authNumber.
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Resposta de Autorização Número 98765-4"));
  QCOMPARE(Text(&dialog, "number"), QStringLiteral("98765-4"));
  QCOMPARE(Text(&dialog, "patient"), QStringLiteral("JOSÉ DA SILVA"));
  QCOMPARE(Text(&dialog, "prescriber"), QStringLiteral("45678/SP"));
  QCOMPARE(Text(&dialog, "validity"), QStringLiteral("26/03/09"));
  QCOMPARE(Text(&dialog, "total1"), QStringLiteral("25,00"));
  QCOMPARE(Text(&dialog, "total3"), QStringLiteral("6,00"));
  QVERIFY(Text(&dialog, "messages").endsWith(QStringLiteral("Verifique se há valores a serem pagos à vista!")));
  auto* grid = dialog.findChild<QTableWidget*>(QStringLiteral("products"));
  QVERIFY(grid);
  QCOMPARE(grid->rowCount(), 2);
  QCOMPARE(grid->horizontalHeaderItem(3)->text(), QStringLiteral("Preço Máx.\nConsumidor"));
  QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("DIPIRONA SÓDICA 500MG"));
  QCOMPARE(grid->item(0, 2)->text(), QStringLiteral("2"));
  // A reason missing from the table shows its code.
  QCOMPARE(grid->item(1, grid->columnCount() - 1)->text(), QStringLiteral("14"));
  // In authorization mode the second button prints; in consultation mode it reads "Confirma"
  // instead.
  QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("c2"))->text(), QStringLiteral("&Imprime"));
  t.Stop();
}

void AuthResultTest::escPrintsOrConfirms() {
  Terminal t;
  QVERIFY(t.started());
  StoreAuthorization();
  // A consultation: Esc confirms (2), "Cancela" ends with 1.
  {
    AuthorizationResultDialog dialog(&t.window(), RESULT_CONSULTATION);
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("c2"))->text(), QStringLiteral("Confirma"));
    // exec() blocks in its own event loop, so the key press is queued with a zero timer and runs
    // once that loop is running.
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    QCOMPARE(dialog.exec(), AuthorizationResultDialog::kConfirm);
    // The same dialog is run a second time, now ended through button c1 instead of Esc.
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.findChild<QPushButton*>(QStringLiteral("c1"))->click(); });
    QCOMPARE(dialog.exec(), AuthorizationResultDialog::kOk);
  }
  // An authorization: Esc prints the receipt on the printer and stays.
  gPdf = t.dir() + "recibo.pdf";
  // Routes printing to a PDF file and marks the printer available; without this, Esc in
  // authorization mode would have no printer to use.
  screens_testing::PrintToPdf(gPdf);
  POS_WriteProfileString(0, "POSKit", "PrnDev", "arquivo", SettingsFile().c_str());
  LoadPrinterSettings(0, SettingsFile().c_str());
  gbImpressoraDisponivel = true;
  {
    AuthorizationResultDialog dialog(&t.window(), RESULT_AUTHORIZATION);
    dialog.show();
    // The key click below only reaches the dialog once it is the active window.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Printing through Esc must not close the dialog.
    QVERIFY(dialog.isVisible());
    QVERIFY(!PrinterOutput());  // lowered again after the receipt
    QVERIFY(PrinterJobOpen());
    dialog.findChild<QPushButton*>(QStringLiteral("c1"))->click();
    QCOMPARE(dialog.result(), AuthorizationResultDialog::kOk);
  }
  // The print job closes only after the dialog is gone. The PDF is read after this wait of up to
  // 10 s.
  QTRY_VERIFY_WITH_TIMEOUT(!PrinterJobOpen(), 10000);
  std::string text;
  // With "-" as the output, pdftotext writes the text to stdout, which is captured in text; exit
  // code 0 is required.
  QCOMPARE(testing_support::RunProgram("/usr/bin/pdftotext", {gPdf, "-"}, 30000, &text), 0);
  QVERIFY2(text.find("Usuario.:JOSÉ DA SILVA") != std::string::npos, text.c_str());
  // Puts the printer state back so later tests do not print.
  ClosePrinter(0);
  SetPrinterOpener(nullptr);
  gbImpressoraDisponivel = false;
  t.Stop();
}

void AuthResultTest::hostMessageComesFirst() {
  Terminal t;
  QVERIFY(t.started());
  StoreAuthorization();
  // The text before '@' becomes the window title and the rest becomes the message, as the expected
  // list below shows.
  ThisTransaction().hostMessage = "Aviso da Central@Cart\xE3o com saldo baixo";
  QStringList seen;
  // The message window, then the result, each closed as it comes.
  QTimer::singleShot(200, [&seen] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QStringLiteral("SHOW_MSG") && w->isVisible()) {
        seen << w->windowTitle() << w->findChild<QLabel*>(QStringLiteral("text"))->text();
        w->findChild<QPushButton*>(QStringLiteral("c1"))->click();
      }
    }
    QTimer::singleShot(200, [&seen] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("SHOWAUTODLG") && w->isVisible()) {
          seen << w->objectName();
          w->findChild<QPushButton*>(QStringLiteral("c1"))->click();
        }
    });
  });
  QCOMPARE(ShowAuthorizationResult(&t.window(), RESULT_AUTHORIZATION), AuthorizationResultDialog::kOk);
  // The order of the list shows that the host message came before the result dialog.
  QCOMPARE(seen, (QStringList{QStringLiteral("Aviso da Central"), QStringLiteral("Cartão com saldo baixo"),
                              QStringLiteral("SHOWAUTODLG")}));
  // Cleared so the message does not leak into later tests.
  ThisTransaction().hostMessage.clear();
  t.Stop();
}

void AuthResultTest::bigNumber() {
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", "98765-4");
  // A second argument of 0 shows authNumber with the details button enabled. A non-zero value is
  // shown as a prescription number with a suffix, and details is disabled.
  AuthorizationNumberDialog buffer(nullptr, 0);
  QCOMPARE(buffer.windowTitle(), QStringLiteral("Número da Autorização"));
  QCOMPARE(Text(&buffer, "number"), QStringLiteral("98765-4"));
  QVERIFY(buffer.findChild<QPushButton*>(QStringLiteral("details"))->isEnabled());
  AuthorizationNumberDialog prescription(nullptr, 123);
  QCOMPARE(prescription.windowTitle(), QStringLiteral("Número da Receita"));
  QCOMPARE(Text(&prescription, "number"), QStringLiteral("123-6"));
  QVERIFY(!prescription.findChild<QPushButton*>(QStringLiteral("details"))->isEnabled());
  // Cleared so later tests start without an authorization number.
  ThisTransaction().authNumber[0] = '\0';
}

void AuthResultTest::progressListsTheActivityTexts() {
  Terminal t;
  QVERIFY(t.started());
  // The time-out field "03" is what caps the counter at 3 in the loop below.
  std::memcpy(EditInit()->COM_TOUTMSG, "03", 2);
  {
    ProgressDialog progress(&t.window(), &t.window());
    progress.show();
    GetUi().StatusText(0, "Conectando...");
    // The status text comes from another thread. QTRY keeps the event loop running, so the entry
    // has time to reach the list.
    std::thread worker([] { GetUi().StatusText(0, "Aguardando Resposta"); });
    worker.join();
    QTRY_COMPARE_WITH_TIMEOUT(progress.list()->count(), 2, 5000);
    QCOMPARE(progress.list()->item(1)->text(), QStringLiteral("Aguardando Resposta"));
    // The counter runs up to the time-out and starts again.
    bool wrapped = false;
    // Four steps are enough for a counter that moves by one up to 3 to come back to 0.
    for (int i = 0; i < 4 && !wrapped; ++i) {
      progress.Step();
      QVERIFY(progress.counter() <= 3);
      wrapped = progress.counter() == 0;
    }
    QVERIFY(wrapped);
    progress.findChild<QPushButton*>(QStringLiteral("c1"))->click();
    QVERIFY(!progress.isVisible());
  }
  // Sent after the dialog is destroyed; the test only requires that this does not crash.
  GetUi().StatusText(0, "depois");  // no list any more
  t.Stop();
}

// Creates the application object and runs each private slot as a test.
QTEST_MAIN(AuthResultTest)
#include "authresult_test.moc"
