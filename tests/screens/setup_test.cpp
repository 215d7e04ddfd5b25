// The password screen and the setup screens driven as the operator drives
// them, and what they store.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "store/params.h"
#include "base/checkdigit.h"
#include "base/dailycheck.h"
#include "base/date6.h"
#include "hostlink/dialup.h"
#include "platform/fs.h"
#include "base/log.h"
#include "base/state.h"
#include "forms/commands.h"
#include "core/config.h"
#include "forms/setupforms.h"
#include "fixture.h"
#include "scanner/scanner.h"
#include "printing/printer.h"
#include "screens/passworddialog.h"
#include "screens/printerdevice.h"
#include "screens/serialdialog.h"
#include "screens/setupcommdialog.h"
#include "screens/setupmaindialog.h"
#include "screens/setupoperdialog.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/process.h"

using screens_testing::AnswerNextBox;
using screens_testing::CloseNextDialog;
using screens_testing::OnNextDialog;
using screens_testing::Seen;
using screens_testing::Terminal;

namespace {

// A valid terminal number: eight digits and their check digit.
std::string TerminalNumber(const std::string& eight) { return eight + static_cast<char>('0' + Mod11(eight)); }
// A CNPJ the main screen accepts. The refusal cases make bad ones from it by changing its last
// digit, shortening it or zeroing it. The settings hold this digit-only form even when the masked
// form below is typed.
constexpr const char* kCnpj = "11222333000181";
// The same fourteen digits with dots, slash and dash. The main screen shows a stored CNPJ in this
// form (mainScreenStores checks it on the second opening).
constexpr const char* kCnpjMasked = "11.222.333/0001-81";

// Reads back what a screen wrote, from the same settings file and sections the screens use, with
// def passed as the default.
std::string Setting(const char* section, const char* key, const char* def = "") {
  return GetProfileString(THREAD_GUI, section, key, def, 266);
}

// What the operator puts into a screen: for each control (by name) a text
// typed into a field, a list entry chosen, "1"/"0" for a check box, or
// anything for a radio button, which is clicked.
using Entries = std::vector<std::pair<const char*, std::string>>;

// Entries are applied in order, so a later entry meets the enabling done by an earlier one:
// "price1" must come before "priceTimeout" for the time-out field to take the typing. A failed
// QVERIFY here returns from Fill only, not from the test, so callers print their case name when
// currentTestFailed().
void Fill(QWidget* screen, const Entries& entries) {
  for (const auto& [name, value] : entries) {
    // Controls are found by object name, the same names the screens' own code and the refusal
    // focus checks use.
    QWidget* w = screen->findChild<QWidget*>(QString::fromLatin1(name));
    QVERIFY2(w, name);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // Select all, then Delete, so the typing replaces the old text rather than adding to it. An
      // empty value just clears the field.
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      // Typed key by key, so the field's validator or mask sees each character. The comparison
      // below fails if the field dropped or changed any of them.
      QTest::keyClicks(edit, QString::fromStdString(value));
      QCOMPARE(edit->text(), QString::fromStdString(value));
    } else if (auto* list = qobject_cast<QComboBox*>(w)) {
      // findText looks for the exact entry text. A value the list does not offer fails the check
      // with the control's name.
      const int at = list->findText(QString::fromStdString(value));
      QVERIFY2(at >= 0, name);
      list->setCurrentIndex(at);
      // setCurrentIndex does not emit activated, which Qt sends only for user choices. It is
      // emitted by hand so the screen's handlers for an operator's choice run, as they would on a
      // click.
      emit list->activated(at);
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
      // "1" checks the box and any other value unchecks it. Only a change of state makes Qt emit
      // toggled.
      check->setChecked(value == "1");
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // Radio buttons and push buttons are clicked. Their value is ignored, which is why the
      // tables give "" for them.
      button->click();
    }
  }
}

// Clicks OK; when a refusal is expected, checks its box and that the focus
// went back to the field, with the screen still open.
void ConfirmExpecting(QDialog* screen, const char* message, const char* caption, const char* focus) {
  // When no box is due, a fresh Seen stands in, so both paths read the same type. When one is due,
  // the answerer is armed before the click, because the box opens during it.
  std::shared_ptr<Seen> seen = message ? AnswerNextBox(QStringLiteral("OK"), 5000) : std::make_shared<Seen>();
  // "c1" is the name the OK button has on every screen and dialog these tests drive.
  auto* ok = screen->findChild<QPushButton*>(QStringLiteral("c1"));
  // The OK must be enabled before it is clicked. On the main screen it is disabled until something
  // is edited, so callers Fill first.
  QVERIFY(ok->isEnabled());
  ok->click();
  // An accepted OK hides the screen with result 1.
  if (!message) {
    QTRY_VERIFY(!screen->isVisible());
    QCOMPARE(screen->result(), 1);
    return;
  }
  // A refusal shows its box, leaves the screen open and puts the focus back on the named field.
  // QTRY waits because the focus moves only after the box is answered.
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->text, QString::fromUtf8(message));
  QCOMPARE(seen->caption, QString::fromUtf8(caption));
  QVERIFY(screen->isVisible());
  QWidget* field = screen->findChild<QWidget*>(QString::fromLatin1(focus));
  QTRY_VERIFY2(screen->focusWidget() == field, focus);
}

// Shown, activated and waited on until active, so that key clicks and focusWidget() checks reach
// this window and no other.
template <class T>
void Open(T& screen) {
  screen.show();
  screen.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&screen));
}

}  // namespace

// QTest runs each private slot below as a test, in declaration order, in one process. Stored
// records, settings and flags such as gbEmConfiguracao outlive a slot, which is why several slots
// put back what they changed before returning.
class SetupTest : public QObject {
  Q_OBJECT

 private slots:
  void passwordScreen();
  void mainScreenRefusesWithFocus();
  void mainScreenStores();
  void mainScreenPrinterListAndConfiguredFlag();
  void operationScreenRefusesWithFocus();
  void operationScreenStoresAndEnables();
  void communicationScreen();
  void modemDialling();
  void sameAsTheConfigCommand();
  void scannerTestField();
  void terminalNumberOnEverySetupScreen();
  void printerChosenIsInUseAtOnce();
};

// Each case sets the stored password, types into a fresh dialog opened for a command, presses a
// key, and checks the window title, the dialog's result and any box.
void SetupTest::passwordScreen() {
  struct Case {
    int command;
    std::uint16_t stored;
    const char* typed;
    Qt::Key key;
    const char* title;
    const char* box;  // null: none
    int result;
  } cases[] = {
      {IDM_SETUP, 0, "4817", Qt::Key_Return, "Configuração", nullptr, 0},
      {IDM_SETUP, 0, "0", Qt::Key_Return, "Configuração", "Senha não confere", 1},
      {IDM_CANCELAUTO, 1234, "1234", Qt::Key_Return, "Cancelamento", nullptr, 0},
      {IDM_CANCELAUTO, 1234, "4817", Qt::Key_Return, "Cancelamento", "Senha não confere", 1},
      {IDM_SETUP, 1234, "", Qt::Key_Return, "Configuração", "Senha Inválida", 1},
      {IDM_SETUP, 1234, "1234", Qt::Key_Escape, "Configuração", nullptr, 1},
      {IDM_SETUP, 1234, "12a34", Qt::Key_Return, "Configuração", nullptr, 0},  // only digits go in
  };
  for (const Case& c : cases) {
    // The stored password is set before the dialog is built, so it is in place whenever the dialog
    // reads it.
    EditPfix()->PFIX_SENHA = c.stored;
    PasswordDialog screen(nullptr, c.command);
    QCOMPARE(screen.windowTitle(), QString::fromUtf8(c.title));
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    auto* field = screen.findChild<QLineEdit*>(QStringLiteral("password"));
    // The field masks what is typed.
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    // Armed only when a box is due, so that it cannot take a later one.
    auto seen = c.box ? AnswerNextBox(QStringLiteral("OK"), 5000) : std::make_shared<screens_testing::Seen>();
    // At most four characters stay in the field. For the "12a34" case the letter is not taken, the
    // field holds "1234", that equals the stored 1234, and the result matches the case where
    // "1234" is typed.
    QTest::keyClicks(field, QString::fromUtf8(c.typed));
    QVERIFY(field->text().size() <= 4);
    QTest::keyClick(field, c.key);
    // Every key in the table, Return or Escape, closes the dialog. The boxes are answered by the
    // armed answerer while it closes.
    QTRY_VERIFY(!screen.isVisible());
    QCOMPARE(screen.result(), c.result);
    if (c.box) {
      QVERIFY(seen->seen);
      QCOMPARE(seen->text, QString::fromUtf8(c.box));
      QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
    }
  }
  // Puts the stored password back to 0 for the slots that follow.
  EditPfix()->PFIX_SENHA = 0;
}

// Each refusal of the main screen in its order, with the focus on its field;
// nothing of the terminal's code is stored by a refused OK.
void SetupTest::mainScreenRefusesWithFocus() {
  Terminal t;
  // A valid terminal number, and one with its check digit stepped by one modulo ten. A check digit
  // of 9, for example, becomes 0, so the number is always refused on its digit alone.
  const std::string good = TerminalNumber("12345678");
  std::string wrongDigit = good;
  wrongDigit.back() = static_cast<char>('0' + (good.back() - '0' + 1) % 10);
  // The stored terminal code before any case. Every refused OK must leave these eight bytes as
  // they were.
  const std::string code(Pfix().PFIX_CODPOS, 8);
  struct Case {
    const char* what;
    std::string terminal, cnpj, password, retyped;
    const char* message;
    const char* focus;
  } cases[] = {
      {"check digit wrong", wrongDigit, kCnpj, "", "", MSG_TERMINAL, "terminal"},
      {"one digit", "7", kCnpj, "", "", MSG_TERMINAL, "terminal"},
      {"zero", "000000000", kCnpj, "", "", MSG_TERMINAL, "terminal"},
      {"letters", "12a45678", kCnpj, "", "", MSG_TERMINAL, "terminal"},
      {"terminal before CNPJ", wrongDigit, "123", "", "", MSG_TERMINAL, "terminal"},
      {"CNPJ check digit", good, "11222333000182", "", "", MSG_CNPJ, "cnpj"},
      {"CNPJ masked, check digit", good, "11.222.333/0001-80", "", "", MSG_CNPJ, "cnpj"},
      {"CNPJ zero", good, "00000000000000", "", "", MSG_CNPJ, "cnpj"},
      {"CNPJ short", good, "1122233300018", "", "", MSG_CNPJ, "cnpj"},
      {"passwords differ", good, kCnpj, "1234", "4321", MSG_SENHA_DIFERENTE, "password"},
      {"retyped empty", good, kCnpj, "12", "", MSG_SENHA_DIFERENTE, "password"},
      {"password zero", good, kCnpj, "0", "0000", MSG_SENHA_VALOR, "password"},
  };
  // The case "terminal before CNPJ" has both fields wrong, and its expected refusal is the
  // terminal's: the checks run terminal, CNPJ, then passwords.
  for (const Case& c : cases) {
    // A new screen for each case, so no focus or text is carried over from the previous refusal.
    SetupMainDialog screen(nullptr, 0);
    Open(screen);
    Fill(&screen, {{"terminal", c.terminal}, {"cnpj", c.cnpj}, {"password", c.password}, {"retyped", c.retyped}});
    ConfirmExpecting(&screen, c.message, "ATENÇÃO", c.focus);
    // Names the failing case, since a failed check inside ConfirmExpecting does not stop the loop.
    if (QTest::currentTestFailed()) qWarning("case: %s", c.what);
    QCOMPARE(std::string(Pfix().PFIX_CODPOS, 8), code);
  }
}

void SetupTest::mainScreenStores() {
  Terminal t;
  {
    SetupMainDialog screen(nullptr, 0);
    Open(screen);
    // A new screen shows the terminal number stored at start.
    QCOMPARE(screen.findChild<QLineEdit*>(QStringLiteral("terminal"))->text(),
             QString::fromStdString(TerminalNumberText()));
    // The printer list opens with "nenhuma" as its first entry.
    QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("printer"))->itemText(0), QStringLiteral("nenhuma"));
    QVERIFY(screen.findChild<QPlainTextEdit*>(QStringLiteral("summary"))
                ->toPlainText()
                .startsWith(QStringLiteral("Conexão: Direta via TCP\nEndereço IP:")));
    // Nothing to save until something is edited.
    QVERIFY(!screen.findChild<QPushButton*>(QStringLiteral("c1"))->isEnabled());
    // The terminal number is typed with its check digit. The CNPJ is typed masked, and the
    // password is typed twice.
    Fill(&screen, {{"terminal", TerminalNumber("12345678")},
                   {"cnpj", kCnpjMasked},
                   {"line", "Média"},
                   {"password", "4321"},
                   {"retyped", "4321"}});
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
  }
  // Only the eight digits are kept: the check digit typed last is not stored.
  QCOMPARE(std::string(Pfix().PFIX_CODPOS, 8), std::string("12345678"));
  // The CNPJ is held as digits in the settings file and in memory, though it was typed masked.
  QCOMPARE(Setting("Misc", "CNPJ"), std::string(kCnpj));
  QCOMPARE(Settings().gszCNPJ.get(), std::string(kCnpj));
  QCOMPARE(Pfix().PFIX_SENHA, 4321);
  // "Média" is held as 2 here, and "Máxima" as 4 in the second half.
  QCOMPARE(Pfix().PFIX_LINHA, 2);
  // A new terminal code leaves COM_VERSAO as "0000".
  QCOMPARE(std::string(Init().COM_VERSAO, 4), std::string("0000"));
  QCOMPARE(Setting("POSKit", "PrnDev"), std::string("nenhuma"));
  QCOMPARE(Setting("POSKit", "UseFF"), std::string("1"));
  // A new terminal code demands a new initialization.
  QCOMPARE(Oper().OPER_TRINIT.day, 0);
  QVERIFY(t.LogText().find("Código do Terminal alterado: 12345678") != std::string::npos);
  // OK counts the terminal as configured.
  QVERIFY(gbConfigurado);

  // The same code typed with its leading zeros, the CNPJ as digits, another
  // line, no password: the last initialization and the password stay.
  t.MakeReady();
  // After MakeReady the initialization day is set. A second OK with the same code must not clear
  // it.
  const int initDay = Oper().OPER_TRINIT.day;
  {
    SetupMainDialog screen(nullptr, 0);
    Open(screen);
    // The stored CNPJ comes back masked, and the line choice comes back as stored.
    QCOMPARE(screen.findChild<QLineEdit*>(QStringLiteral("cnpj"))->text(), QString::fromLatin1(kCnpjMasked));
    QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("line"))->currentText(), QStringLiteral("Média"));
    Fill(&screen, {{"terminal", TerminalNumber("12345678")}, {"cnpj", kCnpj}, {"line", "Máxima"}});
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
  }
  // The same code, though typed again, demands no new initialization.
  QCOMPARE(Oper().OPER_TRINIT.day, initDay);
  // An empty password leaves the stored one in place, while the line changes from 2 to 4.
  QCOMPARE(Pfix().PFIX_SENHA, 4321);
  QCOMPARE(Pfix().PFIX_LINHA, 4);
  QCOMPARE(Setting("Misc", "CNPJ"), std::string(kCnpj));
  // Puts the stored password back to 0 for later slots.
  EditPfix()->PFIX_SENHA = 0;
}

// The printer list as SETUPMAIN fills it: the installed printers after
// "nenhuma", with the stored one chosen; a list that cannot be read is told
// ("Falha 2-%lu ...", the printing system's error) and leaves "nenhuma"
// alone. OK counts the terminal as configured, link type or not.
void SetupTest::mainScreenPrinterListAndConfiguredFlag() {
  Terminal t;
  gbEmConfiguracao = true;  // the poll thread asks for no setup of its own meanwhile
  // "Termica" is stored in the file and in memory, so the screen has a stored printer to
  // preselect.
  POS_WriteProfileString(0, "POSKit", "PrnDev", "Termica", SettingsFile().c_str());
  Settings().gszPrnDev = "Termica";
  struct Case {
    // A replaceable source of the installed printers, so each case gives the screen a list, or a
    // read failure, of its own.
    PrinterLister lister;
    const char* box;  // null: none
    QStringList offered;
    const char* chosen;
  } cases[] = {
      {[] { return PrinterList{{QStringLiteral("Laser"), QStringLiteral("Termica")}}; }, nullptr,
       {QStringLiteral("nenhuma"), QStringLiteral("Laser"), QStringLiteral("Termica")}, "Termica"},
      {[] { return PrinterList{{}, 1282}; }, "Falha 2-1282 na Leitura das Impressoras", {QStringLiteral("nenhuma")},
       "nenhuma"},
  };
  for (const Case& c : cases) {
    SetPrinterLister(c.lister);
    // No link type and not yet configured, so the OK below is what must set gbConfigurado.
    EditInit()->COM_TIPOCON1 = ' ';  // no link type chosen yet
    gbConfigurado = false;
    // Armed before the screen is built, since the failure box shows while the screen fills its
    // list.
    auto seen = c.box ? AnswerNextBox(QStringLiteral("OK"), 5000) : std::make_shared<Seen>();
    SetupMainDialog screen(nullptr, 0);
    Open(screen);
    QCOMPARE(seen->seen, c.box != nullptr);
    if (c.box) {
      QCOMPARE(seen->text, QString::fromUtf8(c.box));
      // This box's caption is "Atenção", not the "ATENÇÃO" of the field refusals.
      QCOMPARE(seen->caption, QStringLiteral("Atenção"));
    }
    auto* list = screen.findChild<QComboBox*>(QStringLiteral("printer"));
    QStringList offered;
    for (int i = 0; i < list->count(); ++i) offered << list->itemText(i);
    QCOMPARE(offered, c.offered);
    QCOMPARE(list->currentText(), QString::fromLatin1(c.chosen));
    Fill(&screen, {{"terminal", TerminalNumber("12345678")}, {"cnpj", kCnpj}});
    // The OK is accepted with the printer as the list left it.
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
    QVERIFY(gbConfigurado);
  }
  // The second case left only "nenhuma" offered and chosen, and its OK stored that over "Termica".
  QCOMPARE(Setting("POSKit", "PrnDev"), std::string("nenhuma"));
  // An empty lister, TCP as the link type and the flag cleared, so later slots start from these.
  SetPrinterLister([] { return PrinterList{}; });
  EditInit()->COM_TIPOCON1 = LINK_TYPE_TCP;
  gbEmConfiguracao = false;
}

void SetupTest::operationScreenRefusesWithFocus() {
  Terminal t;
  testing_support::TempDir d;
  // A plain file (a path that is not a directory), a directory that already holds a file, and a
  // text file that cannot be read as an import file.
  const std::string file = d.File("afile"), busy = d.File("busy"), bad = d.File("bad.txt");
  std::ofstream(file) << "x";
  // The busy directory is created first so that the file can be written into it.
  QVERIFY(platform::MakeDirs(busy));
  std::ofstream(busy + "/pending.txt") << "x";
  std::ofstream(bad) << "not a price file\r\n";
  // A base that passes every check. The directories under d do not exist yet, since the screen
  // creates missing ones on OK. Each case then changes only what it tests.
  const Entries base = {{"opPdv", ""},      {"commandDir", d.File("env")}, {"responseDir", d.File("rec")},
                        {"interfaceDir", d.File("int")}, {"price0", ""}, {"layout4", ""},
                        {"customerNone", ""}};
  struct Case {
    const char* what;
    Entries entries;
    const char* message;
    const char* focus;
  };
  const std::vector<Case> cases = {
      {"command dir a file", {{"commandDir", file}}, MSG_DIR_ENVIO, "commandDir"},
      {"command dir not empty", {{"commandDir", busy}}, MSG_DIR_ENVIO_VAZIO, "commandDir"},
      {"response dir a file", {{"responseDir", file}}, MSG_DIR_RETORNO, "responseDir"},
      {"interface dir a file", {{"interfaceDir", file}}, MSG_DIR_INTERFACE, "interfaceDir"},
      {"price time-out short", {{"price1", ""}, {"priceTimeout", "9"}}, MSG_TIMEOUT, "priceTimeout"},
      {"price time-out long", {{"price1", ""}, {"priceTimeout", "61"}}, MSG_TIMEOUT, "priceTimeout"},
      {"price request dir", {{"price1", ""}, {"priceTimeout", "30"}, {"convEnv", file}}, MSG_DIR_CONV_ENV, "convEnv"},
      {"price answer dir", {{"price1", ""}, {"priceTimeout", "30"}, {"convEnv", d.File("pe")}, {"convResp", file}},
       MSG_DIR_CONV_RESP, "convResp"},
      {"command dir is the response dir", {{"responseDir", d.File("env")}}, MSG_DIRS_ENVIO_RETORNO, "commandDir"},
      {"response dir holds the command dir", {{"commandDir", d.File("rec/env")}}, MSG_DIRS_ENVIO_RETORNO,
       "commandDir"},
      {"command dir holds the interface dir", {{"commandDir", d.File("env2")}, {"interfaceDir", d.File("env2/int")}},
       MSG_DIRS_ENVIO_INTERFACE, "commandDir"},
      {"price dirs the same", {{"price1", ""}, {"priceTimeout", "30"}, {"convEnv", d.File("pr")}, {"convResp", d.File("pr")}},
       MSG_DIRS_PRECO, "convResp"},
      {"import file damaged", {{"price6", ""}, {"importFile", bad}}, MSG_ARQ_IMPORT, "importFile"},
      {"import file missing", {{"price6", ""}, {"importFile", d.File("none.txt")}}, MSG_ARQ_IMPORT, "importFile"},
      {"dependents time-out", {{"dependents", "1"}, {"dependTimeout", "29"}}, MSG_TIMEOUT, "dependTimeout"},
      {"MD dir a file", {{"customerD", ""}, {"mdDir", file}}, MSG_DIR_MD, "mdDir"},
      {"MD dir empty", {{"customerD", ""}, {"mdDir", ""}}, MSG_DIR_MD, "mdDir"},
      // The order: dependents before the directories, the price time-out
      // before the interface directory.
      {"dependents first", {{"commandDir", file}, {"dependents", "1"}, {"dependTimeout", "5"}}, MSG_TIMEOUT,
       "dependTimeout"},
      {"price time-out first", {{"interfaceDir", file}, {"price1", ""}, {"priceTimeout", "0"}}, MSG_TIMEOUT,
       "priceTimeout"},
  };
  // A fresh screen per case, filled with the base first and then the case's entries, so that a
  // case's entries win.
  for (const Case& c : cases) {
    SetupOperDialog screen(nullptr, 0);
    Open(screen);
    Fill(&screen, base);
    Fill(&screen, c.entries);
    ConfirmExpecting(&screen, c.message, "ATENÇÃO", c.focus);
    if (QTest::currentTestFailed()) qWarning("case: %s", c.what);
  }
}

void SetupTest::operationScreenStoresAndEnables() {
  Terminal t;
  testing_support::TempDir d;
  {
    // What each choice enables while the operator edits.
    SetupOperDialog screen(nullptr, 0);
    Open(screen);
    // Helpers that look a control up by name on each call, so each check sees its state after the
    // last click.
    auto enabled = [&](const char* name) { return screen.findChild<QWidget*>(QString::fromLatin1(name))->isEnabled(); };
    auto checked = [&](const char* name) {
      return screen.findChild<QAbstractButton*>(QString::fromLatin1(name))->isChecked();
    };
    // A click and what it must enable and disable. typePrice holds 1 or 0 for whether the
    // "typePrice" box must be checked, and -1 skips that check.
    struct Step {
      const char* click;
      std::vector<const char*> on, off;
      int typePrice;  // -1: not looked at
    } steps[] = {
        {"opAutonomous", {}, {"commandDir", "responseDir", "layout2", "layout4", "dependents"}, -1},
        {"opSlave", {"commandDir", "responseDir", "layout2", "layout4", "dependents"}, {"dependTimeout"}, -1},
        {"dependents", {"dependTimeout"}, {}, -1},
        {"layout3", {}, {"dependents", "dependTimeout"}, -1},
        {"price1", {"convEnv", "convResp", "priceTimeout", "typePrice"}, {"dllDir", "importFile"}, -1},
        {"price5", {"dllDir", "typePrice"}, {"convEnv", "convResp", "priceTimeout", "importFile"}, -1},
        {"price3", {}, {"dllDir", "typePrice", "convEnv", "importFile"}, 1},
        {"price6", {"importFile", "typePrice"}, {"dllDir", "convEnv", "priceTimeout"}, 0},
        {"price0", {}, {"importFile", "typePrice", "dllDir", "convEnv"}, 0},
        {"customerD", {"mdDir"}, {}, -1},
        {"customerPM", {}, {"mdDir"}, -1},
    };
    // The steps build on each other: each click runs on the screen as the previous steps left it.
    for (const Step& s : steps) {
      screen.findChild<QAbstractButton*>(QString::fromLatin1(s.click))->click();
      for (const char* name : s.on) QVERIFY2(enabled(name), (std::string(s.click) + " " + name).c_str());
      for (const char* name : s.off) QVERIFY2(!enabled(name), (std::string(s.click) + " " + name).c_str());
      if (s.typePrice >= 0) QCOMPARE(checked("typePrice"), s.typePrice == 1);
    }
    QVERIFY(!checked("dependents"));  // switched off by layout V.3
  }

  // A full configuration: missing directories are created, trailing
  // separators dropped, the time-outs in use at once.
  const std::string env = d.File("new/env");
  {
    SetupOperDialog screen(nullptr, 0);
    Open(screen);
    // The command directory is typed with a trailing separator.
    Fill(&screen, {{"opPdv", ""},
                   {"commandDir", env + "/"},
                   {"responseDir", d.File("rec")},
                   {"interfaceDir", d.File("int")},
                   {"price1", ""},
                   {"priceTimeout", "30"},
                   {"convEnv", d.File("pe")},
                   {"convResp", d.File("pr")},
                   {"typePrice", "1"},
                   {"layout4", ""},
                   {"dependents", "1"},
                   {"dependTimeout", "45"},
                   {"quantDefault", "2"},
                   {"customerPM", ""}});
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
    // After OK the field itself shows the directory without the separator.
    QCOMPARE(screen.findChild<QLineEdit*>(QStringLiteral("commandDir"))->text(), QString::fromStdString(env));
  }
  QVERIFY(platform::IsDirectory(env));
  QVERIFY(platform::IsDirectory(d.File("pr")));
  // The "Diretorios" keys OK wrote, with "1"/"0" for the boxes and the customer choice.
  const std::pair<const char*, std::string> stored[] = {
      {"Comando", env},          {"Resposta", d.File("rec")}, {"Interface", d.File("int")},
      {"ConvEnv", d.File("pe")}, {"ConvResp", d.File("pr")},  {"TimeoutPreco", "30"},
      {"DigitaPreco", "1"},      {"ConsultaDepArq", "1"},     {"TimeoutDepend", "45"},
      {"QuantRecDefault", "2"},  {"ConsultaRarurizi", "0"},   {"ConsultaPagueMenos", "1"},
  };
  for (const auto& [key, value] : stored) QCOMPARE(Setting("Diretorios", key), value);
  // The time-outs and lookups are also set in memory, not only in the file.
  QCOMPARE(Settings().gdwTimeoutDepend.load(), 45u);
  QCOMPARE(Settings().gdwTimeoutPreco.load(), 30u);
  QVERIFY(Settings().gbConsDepArq && Settings().gbConsPagueMenos && !Settings().gbConsRarurizi);
  QCOMPARE(Settings().gszPathComando.get(), env);
  // opPdv is held as 1. layout4 is held as 0 here, and layout2 as 2 further on.
  QCOMPARE(Pfix().PFIX_OPMODE, 1);
  QCOMPARE(Pfix().PFIX_CONS_PREC, 1);
  QCOMPARE(Pfix().PFIX_LAYOUT_CMD, 0);

  // Autonomous: the command directories are neither checked nor saved; the
  // layout V.2 switches the dependents lookup off.
  {
    SetupOperDialog screen(nullptr, 0);
    Open(screen);
    // The customer choice made above comes back checked.
    QVERIFY(screen.findChild<QAbstractButton*>(QStringLiteral("customerPM"))->isChecked());
    // A plain file as command directory, which is refused in the operation mode checked above. In
    // autonomous mode OK accepts it and stores nothing of it.
    std::ofstream(d.File("afile")) << "x";
    Fill(&screen, {{"layout2", ""}, {"commandDir", d.File("afile")}, {"opAutonomous", ""}});
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
  }
  // The command directory stored before is kept.
  QCOMPARE(Setting("Diretorios", "Comando"), env);
  QCOMPARE(Setting("Diretorios", "ConsultaDepArq"), std::string("0"));
  QVERIFY(!Settings().gbConsDepArq);
  QCOMPARE(Pfix().PFIX_OPMODE, 0);
  QCOMPARE(Pfix().PFIX_LAYOUT_CMD, 2);
}

void SetupTest::communicationScreen() {
  Terminal t;
  testing_support::TempDir peers;
  // A dial-up entry named "Provedor". The stored name "provedor" differs in case.
  std::ofstream(peers.File("Provedor")) << "ttyS0\n";
  // The dial-up paths are saved here and put back at the end.
  const DialUpPaths saved = CurrentDialUpPaths();
  CurrentDialUpPaths().peersDir = peers.path();
  // POS_WriteProfileString returns 0 on success, as the set helper in scannerTestField also takes
  // it.
  QCOMPARE(POS_WriteProfileString(THREAD_GUI, "RAS", "RAS", "provedor", SettingsFile().c_str()), 0);
  {
    SetupCommDialog screen(nullptr, 0);
    Open(screen);
    auto* type = screen.findChild<QComboBox*>(QStringLiteral("type"));
    auto* address = screen.findChild<QLineEdit*>(QStringLiteral("address"));
    QCOMPARE(type->currentText(), QStringLiteral("Direta via TCP"));
    // Seven link types are offered, and TCP is the current one.
    QCOMPARE(type->count(), 7);
    // The stored entry is preselected whatever its case.
    QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("entry"))->currentText(), QStringLiteral("Provedor"));
    // The test time-out is disabled until "test" is checked.
    QVERIFY(!screen.findChild<QLineEdit*>(QStringLiteral("testTimeout"))->isEnabled());
    // The address label is the one whose buddy is the address field, since its text changes with
    // the link type.
    auto labelText = [&] {
      for (QLabel* l : screen.findChildren<QLabel*>())
        if (l->buddy() == address) return l->text();
      return QString();
    };
    struct Step {
      const char* type;
      const char* label;
      bool address, dialUp;
    } steps[] = {{"RENPAC X.28", "NIU &Renpac", true, false},
                 {"Central Própria", "NIU &Renpac", false, false},
                 {"Internet Discada", "Endereço TCP", true, true},
                 {"Direta Scope", "Endereço TCP", true, false}};
    for (const Step& s : steps) {
      // setCurrentText changes the current index, so the screen's handlers for an index change
      // relabel and enable the fields.
      type->setCurrentText(QString::fromUtf8(s.type));
      QCOMPARE(labelText(), QString::fromUtf8(s.label));
      QCOMPARE(address->isEnabled(), s.address);
      QCOMPARE(screen.findChild<QWidget*>(QStringLiteral("user"))->isEnabled(), s.dialUp);
    }
  }

  struct Case {
    const char* what;
    Entries entries;
    const char* message;
    const char* focus;
  };
  const std::vector<Case> cases = {
      {"test time-out zero", {{"test", "1"}, {"testTimeout", "0"}}, MSG_TIMEOUT_TESTE, "testTimeout"},
      {"test time-out eleven", {{"test", "1"}, {"testTimeout", "11"}}, MSG_TIMEOUT_TESTE, "testTimeout"},
      {"test time-out empty", {{"test", "1"}, {"testTimeout", ""}}, MSG_TIMEOUT_TESTE, "testTimeout"},
      {"passwords differ", {{"test", "0"}, {"password", "abc"}, {"retyped", "abd"}}, MSG_SENHA_RAS, "password"},
      {"address empty", {{"address", ""}}, MSG_ENDERECO, "address"},
      {"port out of range", {{"address", "host.example.com:65536"}}, MSG_ENDERECO, "address"},
  };
  for (const Case& c : cases) {
    SetupCommDialog screen(nullptr, 0);
    Open(screen);
    // A valid dial-up base. Each case then spoils one thing.
    Fill(&screen, {{"type", "Internet Discada"}, {"address", "host.example.com:3001"}});
    Fill(&screen, c.entries);
    // The address's refusal comes in the box of the address checks.
    ConfirmExpecting(&screen, c.message, std::string(c.focus) == "address" ? "ATENÇÃO" : "Atenção", c.focus);
    if (QTest::currentTestFailed()) qWarning("case: %s", c.what);
  }

  {
    SetupCommDialog screen(nullptr, 0);
    Open(screen);
    Fill(&screen, {{"type", "Internet Discada"},
                   {"address", "host.example.com"},
                   {"test", "1"},
                   {"testTimeout", "5"},
                   {"user", "joao"},
                   {"password", "s3nha"},
                   {"retyped", "s3nha"},
                   {"sound", "0"},
                   {"compress", "1"}});
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
  }
  // "Internet Discada" is held as '4'. COM_TEL1 has sixteen bytes, and "host.example.com" is
  // exactly sixteen characters, so the comparison takes the whole field.
  QCOMPARE(Init().COM_TIPOCON1, '4');
  QCOMPARE(std::string(Init().COM_TEL1, 16), std::string("host.example.com"));
  // Checking "test" stores 1, and the time-out 5 goes in next to it.
  QCOMPARE(Pfix().PFIX_PING_COM, 1);
  QCOMPARE(Pfix().PFIX_PING_TO, 5);
  // The sound box set to "0" is stored as "off", and compression set to "1" as "on".
  const std::pair<const char*, const char*> ras[] = {
      {"RAS", "Provedor"}, {"User", "joao"}, {"Password", "s3nha"}, {"Sound", "off"}, {"Compress", "on"}};
  for (const auto& [key, value] : ras) QCOMPARE(Setting("RAS", key), std::string(value));
  // The disconnect command is enabled for the dial-up type, and disabled again below after the
  // change to '3'.
  QVERIFY(t.window().action(IDM_DESCONECTA)->isEnabled());
  // The summary shows the dial-up entry of link type 4.
  {
    // Not shown: the summary is read straight after the screen is built.
    SetupMainDialog main(nullptr, 0);
    QVERIFY(main.findChild<QPlainTextEdit*>(QStringLiteral("summary"))
                ->toPlainText()
                .contains(QStringLiteral("Conexão: Internet Discada\nEndereço IP: host.example.com\nConexão: "
                                         "Provedor\nUsuário: joao\nSom do Modem: off\nCompressão de Dados: on")));
  }
  {
    SetupCommDialog screen(nullptr, 0);
    Open(screen);
    Fill(&screen, {{"type", "Direta SiTef"}});
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
  }
  QCOMPARE(Init().COM_TIPOCON1, '3');
  QVERIFY(!t.window().action(IDM_DESCONECTA)->isEnabled());
  // The dial-up paths are put back.
  CurrentDialUpPaths() = saved;
}

// The modem types show the dialling dialog when confirmed; it refuses a
// missing number, offers the device settings, and stores what is dialled.
void SetupTest::modemDialling() {
  Terminal t;
  bool refusedEmpty = false, refusedInit = false, deviceSeen = false;
  // Runs when the dialling dialog opens from the OK below, and drives it step by step: empty OK,
  // device settings, then a number.
  auto dialling = OnNextDialog(QStringLiteral("DialDialog"), [&](QWidget* dialog) {
    auto ok = [dialog] { dialog->findChild<QPushButton*>(QStringLiteral("c1"))->click(); };
    // OK with no number, refused with "Sem Número" and the focus left on the phone field.
    auto seen = AnswerNextBox(QStringLiteral("OK"), 5000);
    ok();
    refusedEmpty = seen->seen && seen->text == QStringLiteral("Sem Número") && seen->caption == QStringLiteral("Aviso") &&
                   dialog->focusWidget() == dialog->findChild<QLineEdit*>(QStringLiteral("phone"));
    // The device settings refuse "XYZ" as an init string, then accept "ATZ".
    auto device = OnNextDialog(QStringLiteral("ModemConfig"), [&](QWidget* config) {
      auto* init = config->findChild<QLineEdit*>(QStringLiteral("init"));
      init->setText(QStringLiteral("XYZ"));
      auto box = AnswerNextBox(QStringLiteral("OK"), 5000);
      config->findChild<QPushButton*>(QStringLiteral("c1"))->click();
      refusedInit = box->seen && box->text == QStringLiteral("String de inicialização inválida");
      init->setText(QStringLiteral("ATZ"));
      config->findChild<QPushButton*>(QStringLiteral("c1"))->click();
    });
    dialog->findChild<QPushButton*>(QStringLiteral("device"))->click();
    // Read right after the click, so the settings dialog has been handled by the time the click
    // returns.
    deviceSeen = device->seen;
    dialog->findChild<QLineEdit*>(QStringLiteral("areaCode"))->setText(QStringLiteral("21"));
    dialog->findChild<QLineEdit*>(QStringLiteral("phone"))->setText(QStringLiteral("3003-1234"));
    dialog->findChild<QLineEdit*>(QStringLiteral("localArea"))->setText(QStringLiteral("21"));
    // Armed for a box with this text before the final OK.
    AnswerNextBox(QStringLiteral("OK"), 5000, QStringLiteral("Configuração de local foi modificada."));
    ok();
  });
  {
    SetupCommDialog screen(nullptr, 0);
    Open(screen);
    // Confirming RENPAC X.28 opens the dialling dialog.
    Fill(&screen, {{"type", "RENPAC X.28"}, {"address", "12345678"}});
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
  }
  QVERIFY(dialling->seen);
  QVERIFY(refusedEmpty);
  QVERIFY(deviceSeen);
  QVERIFY(refusedInit);
  // The RENPAC type is held as '1', and the eight-digit address as it was typed.
  QCOMPARE(Init().COM_TIPOCON1, '1');
  QCOMPARE(std::string(Init().COM_ENDRPAC1, 8), std::string("12345678"));
  // The dialled number keeps digits only, so "3003-1234" becomes "30031234". The display form adds
  // the +55 country code and the area code 21: "+55 (21) 3003-1234".
  QCOMPARE(Setting("Modem", "DialAddr"), std::string("30031234"));
  QCOMPARE(Setting("Modem", "DisplayAddr"), std::string("+55 (21) 3003-1234"));
  QCOMPARE(Setting("Modem", "Init"), std::string("ATZ"));
  QVERIFY(t.window().action(IDM_DESCONECTA)->isEnabled());
}

namespace {

// The stored configuration of a terminal's directory as `zolt-pdv config`
// shows it, with the directory's own name made neutral, and its parameter
// records as stored (the date stamp and the free space left out).
struct Stored {
  // The config output, then the two records byte for byte.
  std::string shown;
  PfixRec pfix;
  InitRec init;
};

Stored ReadStored(const std::string& dir) {
  Stored s;
  std::string err;
  // A failed run is only warned about. The comparisons that follow then fail.
  if (ConfigCommand({"--workdir", dir}, &s.shown, &err) != 0) qWarning("config: %s", err.c_str());
  // Each occurrence of the directory is replaced, so that two different temporary directories give
  // equal text.
  for (std::size_t at; (at = s.shown.find(dir)) != std::string::npos;) s.shown.replace(at, dir.size(), "<dir>/");
  // Copied whole so that memcmp can compare them. The two fields below are zeroed because they
  // depend on when and where the run happened.
  s.pfix = Pfix();
  s.init = Init();
  // The date stamp.
  std::memset(&s.pfix.PFIX_DATA, 0, sizeof s.pfix.PFIX_DATA);
  s.pfix.PFIX_FSPACE = 0;  // the disk's free space, measured at start
  return s;
}

}  // namespace

// The screens and `zolt-pdv config` store the same for the same values.
void SetupTest::sameAsTheConfigCommand() {
  // The screens' directory, the command's directory, and the directories both configurations point
  // at. The shared ones make the stored paths equal.
  testing_support::TempDir screens, command, shared;
  // A code with leading zeros.
  const std::string terminal = TerminalNumber("00012345");
  const std::string cmd = shared.File("env"), rsp = shared.File("rec"), itf = shared.File("int");
  {
    gbEmConfiguracao = true;  // the screens are driven by the test, not by the setup request
    Terminal t(false, screens.path());
    SetupMainDialog main(nullptr, 0);
    Open(main);
    // Armed before the button is clicked, since the sub-screen opens inside the click.
    auto comm = OnNextDialog(QStringLiteral("SETUPCOMM"), [&](QWidget* screen) {
      Fill(screen, {{"type", "Direta via TCP"}, {"address", "10.0.0.7"}});
      screen->findChild<QPushButton*>(QStringLiteral("c1"))->click();
    });
    main.findChild<QPushButton*>(QStringLiteral("comm"))->click();
    QVERIFY(comm->seen);
    auto oper = OnNextDialog(QStringLiteral("SETUPOPER"), [&](QWidget* screen) {
      Fill(screen, {{"opPdv", ""},
                    {"commandDir", cmd},
                    {"responseDir", rsp},
                    {"interfaceDir", itf},
                    {"price5", ""},
                    {"layout4", ""}});
      screen->findChild<QPushButton*>(QStringLiteral("c1"))->click();
    });
    main.findChild<QPushButton*>(QStringLiteral("oper"))->click();
    QVERIFY(oper->seen);
    // The summary follows what the sub-screens stored.
    QVERIFY(main.findChild<QPlainTextEdit*>(QStringLiteral("summary"))
                ->toPlainText()
                .contains(QStringLiteral("Consulta de Preços via Dll Padrão Quorvian")));
    // "Maior" matches line=3 in the command below. The command's link=2, price=5, opmode=1 and
    // layout=4 match the choices made on the sub-screens.
    Fill(&main, {{"terminal", terminal}, {"cnpj", kCnpjMasked}, {"line", "Maior"}, {"password", "2468"},
                 {"retyped", "2468"}});
    ConfirmExpecting(&main, nullptr, nullptr, nullptr);
    // The flag is cleared and the terminal stopped before the command writes another directory.
    gbEmConfiguracao = false;
    QVERIFY(t.Stop());
  }
  std::string out, err;
  QCOMPARE(ConfigCommand({"--workdir", command.path(), "terminal=" + terminal, "cnpj=" + std::string(kCnpjMasked),
                          "link=2", "host=10.0.0.7", "opmode=1", "layout=4", "command-dir=" + cmd,
                          "response-dir=" + rsp, "interface-dir=" + itf, "price=5", "line=3", "password=2468"},
                         &out, &err),
           0);
  const Stored a = ReadStored(screens.path()), b = ReadStored(command.path());
  QCOMPARE(QString::fromStdString(a.shown), QString::fromStdString(b.shown));
  // Equal records, apart from the zeroed date and space fields.
  QVERIFY(std::memcmp(&a.pfix, &b.pfix, sizeof a.pfix) == 0);
  QVERIFY(std::memcmp(&a.init, &b.init, sizeof a.init) == 0);
  // The terminal number is shown with its leading zeros and its check digit.
  QVERIFY(a.shown.find("Número do terminal: " + terminal) != std::string::npos);
}

// The scanner's window reads a pseudo-terminal playing the scanner into its
// test field, stops reading after the first code and at any change, and
// stores the seven settings.
void SetupTest::scannerTestField() {
  Terminal t;
  // A pseudo-terminal. ptsname gives the path of its other end, stored as COM1, so the screen
  // reads what is written to master.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  QVERIFY(master >= 0);
  QCOMPARE(::grantpt(master), 0);
  QCOMPARE(::unlockpt(master), 0);
  auto set = [](const char* key, const std::string& value) {
    return POS_WriteProfileString(THREAD_GUI, "Scanner", key, value.c_str(), SettingsFile().c_str()) == 0;
  };
  // Port 1 selects the COM1 entry, as the screen's first check shows.
  QVERIFY(set("COM1", ::ptsname(master)) && set("Port", "1") && set("Speed", "19200") && set("Parity", "Impar") &&
          set("Pre", "1") && set("Pos", "1"));
  {
    SerialDialog screen(nullptr, 0);
    Open(screen);
    QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("port"))->currentText(), QStringLiteral("COM1"));
    QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("speed"))->currentText(), QStringLiteral("19200"));
    QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("parity"))->currentText(), QStringLiteral("Impar"));
    // OK is disabled until a change is made.
    QVERIFY(!screen.findChild<QPushButton*>(QStringLiteral("c1"))->isEnabled());
    // Opening the window starts the reader on the stored port.
    QTRY_VERIFY_WITH_TIMEOUT(ScannerReading(), 5000);
    // The code is framed by a leading control byte and a carriage return. The test field below
    // shows the thirteen digits only.
    const std::string code = "\x02" "7891234567895\r";
    QCOMPARE(::write(master, code.data(), code.size()), static_cast<ssize_t>(code.size()));
    auto* test = screen.findChild<QLineEdit*>(QStringLiteral("test"));
    QTRY_COMPARE_WITH_TIMEOUT(test->text(), QStringLiteral("7891234567895"), 5000);
    // One code shows the scanner works: the reading stops.
    QTRY_VERIFY_WITH_TIMEOUT(!ScannerRunning(), 5000);

    // "nenhum" disables the rest and is stored as "0".
    Fill(&screen, {{"port", "nenhum"}});
    // "nenhum" disables the port's settings.
    QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("speed"))->isEnabled());
    QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("pre"))->isEnabled());
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
  }
  // Only the port becomes "0". The speed and prefix stored before are kept.
  QCOMPARE(Setting("Scanner", "Port"), std::string("0"));
  QCOMPARE(Setting("Scanner", "Speed"), std::string("19200"));
  QCOMPARE(Setting("Scanner", "Pre"), std::string("1"));
  // "nenhum" confirmed: no reader starts again.
  QTest::qWait(300);
  QVERIFY(!ScannerRunning());
  {
    // A port and its settings chosen and stored; the reader that the
    // window started is stopped by the change, and OK starts it again on
    // the settings stored (COM2 is the same pseudo-terminal).
    QVERIFY(set("Port", "1") && set("COM2", ::ptsname(master)));
    SerialDialog screen(nullptr, 0);
    Open(screen);
    QTRY_VERIFY_WITH_TIMEOUT(ScannerReading(), 5000);
    // (Eight data bits: a pseudo-terminal opened again refuses seven with
    // parity.)
    Fill(&screen, {{"port", "COM2"}, {"speed", "9600"}, {"stopBits", "2"}, {"pos", "2"}});
    // Changing the settings stops the reader the window had started.
    QTRY_VERIFY_WITH_TIMEOUT(!ScannerRunning(), 5000);
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
  }
  // The seven settings. Bits is 8 and Parity "Impar", though neither was set in this window.
  const std::pair<const char*, const char*> stored[] = {{"Port", "2"},     {"Speed", "9600"}, {"Bits", "8"},
                                                        {"Parity", "Impar"}, {"StopBits", "2"}, {"Pre", "1"},
                                                        {"Pos", "2"}};
  for (const auto& [key, value] : stored) QCOMPARE(Setting("Scanner", key), std::string(value));
  // OK started the reader again.
  QTRY_VERIFY_WITH_TIMEOUT(ScannerReading(), 5000);

  // The window is gone and no longer the test target: a code read now goes
  // nowhere; a screen that starts its own reader takes the port over.
  const std::string lone = "\x02" "7890000000017\r\n";
  QCOMPARE(::write(master, lone.data(), lone.size()), static_cast<ssize_t>(lone.size()));
  // The code is logged as read but reaches no screen.
  QTRY_VERIFY_WITH_TIMEOUT(t.LogText().find("Lido do scanner:7890000000017") != std::string::npos, 5000);
  struct Screen : ScanTarget {
    void EnterProduct(const std::string& code, const std::string&, const std::string&) override {
      std::lock_guard<std::mutex> lock(mu);
      codes.push_back(code);
    }
    std::vector<std::string> Codes() {
      std::lock_guard<std::mutex> lock(mu);
      return codes;
    }
    std::mutex mu;
    std::vector<std::string> codes;
  };
  auto request = std::make_shared<Screen>();
  // A target with its own reader takes over the port.
  QVERIFY(StartScanThread(request));
  QTRY_VERIFY_WITH_TIMEOUT(ScannerReading(), 5000);
  const std::string next = "\x02" "7891234567895\r\n";
  QCOMPARE(::write(master, next.data(), next.size()), static_cast<ssize_t>(next.size()));
  // Exactly the one code written after the takeover.
  QTRY_COMPARE_WITH_TIMEOUT(request->Codes(), std::vector<std::string>{"7891234567895"}, 5000);
  // Stopped before the master end is closed.
  StopScanner();
  QTRY_VERIFY_WITH_TIMEOUT(!ScannerRunning(), 5000);
  ::close(master);
}

// The four setup screens show the terminal number: SETUPMAIN in its field,
// the screens opened from it at their top.
void SetupTest::terminalNumberOnEverySetupScreen() {
  Terminal t;
  QVERIFY(t.started());
  // A known code, shown with its check digit on every screen.
  std::memcpy(EditPfix()->PFIX_CODPOS, "12345678", 8);
  const QString number = QString::fromStdString(TerminalNumber("12345678"));
  QStringList shown;
  struct Sub {
    const char* button;
    const char* screen;
  } subs[] = {{"comm", "SETUPCOMM"}, {"oper", "SETUPOPER"}, {"scanner", "SERIALDLG"}};
  // Answers the password dialog that IDM_SETUP opens first.
  OnNextDialog(QStringLiteral("PASSDLG"), [](QWidget* w) {
    QTest::keyClicks(w->findChild<QWidget*>(QStringLiteral("password")), QStringLiteral("4817"));
    w->findChild<QPushButton*>(QStringLiteral("c1"))->click();
  });
  // Reads the main screen's field, then opens each sub-screen in turn. Each one is closed by
  // Escape after its "terminal" label is read, and "(none)" is recorded when a screen has no such
  // label.
  auto main = OnNextDialog(QStringLiteral("SETUPMAIN"), [&](QWidget* w) {
    shown << w->findChild<QLineEdit*>(QStringLiteral("terminal"))->text();
    for (const Sub& sub : subs) {
      OnNextDialog(QLatin1String(sub.screen), [&shown](QWidget* screen) {
        auto* label = screen->findChild<QLabel*>(QStringLiteral("terminal"));
        shown << (label ? label->text() : QStringLiteral("(none)"));
        QTest::keyClick(screen, Qt::Key_Escape);
      });
      w->findChild<QPushButton*>(QLatin1String(sub.button))->click();
    }
    QTest::keyClick(w, Qt::Key_Escape);
  });
  // The whole chain runs inside this command, through the handlers armed above.
  t.window().Command(IDM_SETUP);
  QTRY_VERIFY(main->seen);
  // Four equal entries: the main screen and its three sub-screens.
  QCOMPARE(shown, (QStringList{number, number, number, number}));
  t.Stop();
}

namespace {
// The PDF file the print is sent to, read back after the job closes.
std::string gReceiptPdf;
}  // namespace

// A printer chosen on SETUPMAIN is in use at once: the printer-available
// flag follows it (and the printing permission), and the first receipt
// prints at the printer's own width: the authorization number and the
// validity whole, not pushed right for the 24 columns of a terminal that
// started without a printer.
void SetupTest::printerChosenIsInUseAtOnce() {
  Terminal t;
  QVERIFY(t.started());
  // The terminal started without a printer; the paper is 40 columns wide.
  POS_WriteProfileString(0, "POSKit", "ExtPrnCol", "40", SettingsFile().c_str());
  ResetPrinterForTest();
  LoadPrinterSettings(0, SettingsFile().c_str());
  QCOMPARE(PrinterLayoutWidth(), 24);
  // A single installed printer to choose.
  SetPrinterLister([] { return PrinterList{{QStringLiteral("Termica")}}; });
  gReceiptPdf = t.dir() + "recibo.pdf";
  screens_testing::PrintToPdf(gReceiptPdf);

  // A case sets a printer and the printing permission. The flag is true only for a chosen printer
  // with the permission set to '1'.
  struct Case {
    const char* printer;
    char permission;  // FARM_FLAGS[FLAG_PRINTING]
    bool available;
  } cases[] = {{"Termica", '0', false}, {"nenhuma", '1', false}, {"Termica", '1', true}};
  for (const Case& c : cases) {
    EditInit()->FARM_FLAGS[FLAG_PRINTING] = c.permission;
    SetupMainDialog screen(nullptr, 0);
    Open(screen);
    Fill(&screen, {{"terminal", TerminalNumber("00001234")}, {"cnpj", kCnpj}, {"printer", c.printer}});
    ConfirmExpecting(&screen, nullptr, nullptr, nullptr);
    QCOMPARE(static_cast<bool>(gbImpressoraDisponivel), c.available);
  }
  t.MakeReady();  // the new terminal code asked for an initialization
  // The printer chosen in the last case opens with the 40 columns.
  QVERIFY(PrinterOpen());
  QCOMPARE(PrinterLayoutWidth(), 40);
  // PRINTDLG offers "&Imprime" at once.
  auto report = CloseNextDialog(QStringLiteral("PRINTDLG"), [](QWidget* w) {
    QVERIFY(w->findChild<QPushButton*>(QStringLiteral("c1013"))->isEnabled());
  });
  // Key 0 on the main window brings up PRINTDLG here.
  QTest::keyClick(&t.window(), Qt::Key_0);
  QTRY_VERIFY(report->seen);

  // An authorization stored, printed again from the list (key "2").
  LotRec lot{};
  lot.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  lot.LOT_DATA_TRANS = Date6Now();
  lot.LOT_NSUHOST = 5001;
  lot.LOT_NSUPOS = 77;
  lot.LOT_CONVTP = TRANS_PBM;
  std::memcpy(lot.LOT_DATAVEN, "261231", 6);
  // Both records are written at position 0 of their files.
  QCOMPARE(POS_iFileWrite(0, FILE_LOT, 0, REC_LEN_LOT, &lot), 0);
  PrdRec product{};
  product.PRD_NSUPOS = 77;
  product.PRD_CONVTP = TRANS_PBM;
  product.PRD_TIPO = 1;
  std::memcpy(product.PRD_NOME, "LOSARTANA", 9);
  product.PRD_QTDAPROV = 1;
  std::memcpy(product.PRD_MOT, "  ", 2);
  QCOMPARE(POS_iFileWrite(0, FILE_PRD, 0, REC_LEN_PRD, &product), 0);
  auto shown = OnNextDialog(QStringLiteral("SHOWAUTODLG"), [](QWidget* w) {
    // Print first, then close.
    w->findChild<QPushButton*>(QStringLiteral("c2"))->click();  // "&Imprime": on the printer
    w->findChild<QPushButton*>(QStringLiteral("c1"))->click();
  });
  auto list = OnNextDialog(QStringLiteral("CONSULTDLG"),
                           [](QWidget* w) { w->findChild<QPushButton*>(QStringLiteral("c1"))->click(); });
  QTest::keyClick(&t.window(), Qt::Key_2);
  QTRY_VERIFY(list->seen);
  QTRY_VERIFY(shown->seen);
  // Waits until the job is closed, so the PDF is complete before it is read.
  QTRY_VERIFY_WITH_TIMEOUT(!PrinterJobOpen(), 10000);
  std::string text;
  // pdftotext -layout keeps each printed line on a line of its own.
  QCOMPARE(testing_support::RunProgram("/usr/bin/pdftotext", {"-layout", gReceiptPdf, "-"}, 30000, &text), 0);
  const QString receipt = QString::fromStdString(text);
  // Each at the start of its line, whole (the PDF's text has its blanks
  // collapsed).
  const QRegularExpression number(
      QStringLiteral("^N\\.Cupom: +0 +Autoriz\\.: 5\\.001-%1$").arg(Mod11Number(5001, 12)),
      QRegularExpression::MultilineOption);
  const QRegularExpression validity(QStringLiteral("^Emis:\\S+ \\S+ +Valid:31/12/26$"),
                                    QRegularExpression::MultilineOption);
  QVERIFY2(receipt.contains(number), qPrintable(receipt));
  QVERIFY2(receipt.contains(validity), qPrintable(receipt));
  // Printed from the stored authorization as any receipt of it: no reprint line.
  QVERIFY2(!receipt.contains(QStringLiteral("REIMPRESSAO")), qPrintable(receipt));

  // The printer lister, the opener, the printer state and the permission are put back for later
  // slots.
  SetPrinterLister([] { return PrinterList{}; });
  SetPrinterOpener(nullptr);
  ResetPrinterForTest();
  EditInit()->FARM_FLAGS[FLAG_PRINTING] = '1';
  t.Stop();
}

QTEST_MAIN(SetupTest)
#include "setup_test.moc"
