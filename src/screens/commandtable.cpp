/*
 * Builds the main window's command table and the list of every screen kind. Each screen kind is
 * built once at namespace scope; a ScreenKind pairs a resource name with a factory that makes the
 * screen, as kDependentScreen spells out by hand. CommandTable builds its vector once on first
 * call, FindCommand searches it, and AllScreens walks it to gather the password and screen kinds
 * before appending the screens opened outside the table. Entries hold the addresses of these
 * namespace-scope kinds, so the pointers stay valid for the whole run.
 */
#include "screens/commandtable.h"

#include "forms/commands.h"
#include "forms/running.h"
#include "screens/aboutdialog.h"
#include "screens/authrequestdialog.h"
#include "screens/authresultdialog.h"
#include "screens/balancedialog.h"
#include "screens/canceldialog.h"
#include "screens/consultdialog.h"
#include "screens/dependentdialog.h"
#include "screens/downloaddialog.h"
#include "screens/helpdialog.h"
#include "screens/mainwindow.h"
#include "screens/manualpricedialog.h"
#include "screens/passworddialog.h"
#include "screens/printdialog.h"
#include "screens/saledialog.h"
#include "screens/setupmaindialog.h"
#include "screens/validationdialog.h"

// The screens. One that is not built yet is Missing(<resource name>): its
// commands log that it is missing and do nothing more.
namespace {
// The table's .password and .screen fields hold the addresses of these objects, and AllScreens
// drops duplicates by comparing those addresses, so each kind must stay a single object that every
// entry points to.
const ScreenKind kAbout = Screen<AboutDialog>();
const ScreenKind kHelp = Screen<HelpDialog>();
const ScreenKind kPassword = Screen<PasswordDialog>();
const ScreenKind kSetup = Screen<SetupMainDialog>();
const ScreenKind kConsult = Screen<ConsultDialog>();
const ScreenKind kPrint = Screen<PrintDialog>();
const ScreenKind kValidation = Screen<ValidationDialog>();
const ScreenKind kRequest = Screen<AuthorizationRequestDialog>();
// Used only by IDM_CANCELAUTO, which asks kPassword first and opens this screen only when the
// password screen returns 0.
const ScreenKind kCancel = Screen<CancelDialog>();
const ScreenKind kBalance = Screen<BalanceDialog>();
const ScreenKind kSale = Screen<SaleDialog>();
// Opened by the key "4" with the sample values of a cancellation.
const ScreenKind kCancelResultScreen = Screen<CancelResultDialog>();
// Opened by the price lookup through the Ui (QtUi::ManualPrice).
const ScreenKind kManualPriceScreen = Screen<ManualPriceDialog>();
// Opened by the update through the Ui (QtUi::DownloadOpen).
const ScreenKind kDownloadScreen = Screen<DownloadDialog>();
// No command opens this kind; it appears only in AllScreens, so the result screen still gets its
// picture.
const ScreenKind kAuthorizationResultScreen = Screen<AuthorizationResultDialog>();
// DEPDLG is opened through the Ui; this kind only names it among the screens.
const ScreenKind kDependentScreen = {
    DependentDialog::kName, [](QWidget* parent, int) -> OperatorScreen* { return new DependentDialog(parent, {}); }};
}  // namespace

// The reference stays valid for the whole run because kCancelResultScreen has static storage.
const ScreenKind& CancelResultScreen() { return kCancelResultScreen; }
// Hands out ChooseDependentOnScreen from dependentdialog.cpp as the chooser the authorization
// worker calls.
DependentChooser DependentChooserOnScreen() { return ChooseDependentOnScreen; }

const std::vector<CommandSpec>& CommandTable() {
  // Shared by IDM_AUTORIZA, IDM_CONS_CAN and IDM_FARM_POP, so a change here changes the checks of
  // all three request commands at once.
  constexpr unsigned kAuthRequest = CMD_FARM_AUTH | CMD_NO_SCREEN | CMD_INIT_CHECK | CMD_BUSY_GUARD;
  // A function-local static is built once, on the first call, and C++ makes that first build
  // thread-safe. The designated initializers must follow CommandSpec's declaration order, and any
  // field left out keeps its default. With no .name, as on the IDC_ entries, the command is not
  // logged.
  static const std::vector<CommandSpec> table = {
      {.id = IDM_EXIT, .name = "IDM_EXIT", .routine = &MainWindow::Exit},
      {.id = IDM_ABOUT, .name = "IDM_ABOUT", .conditions = CMD_NO_SCREEN,
       .steps = STEP_FOREGROUND | STEP_INIT_CHECK_AFTER, .screen = &kAbout},
      {.id = IDM_SETUP, .name = "IDM_SETUP", .conditions = CMD_NO_SCREEN | CMD_BUSY_GUARD,
       .steps = STEP_INIT_CHECK_AFTER | STEP_SETUP_SCREENS, .password = &kPassword, .screen = &kSetup},
      {.id = IDM_INIT, .name = "IDM_INIT", .conditions = CMD_NO_SCREEN | CMD_BUSY_GUARD,
       .steps = STEP_CLEAR_CANCEL | STEP_INIT_CHECK_AFTER, .status = "Inicialização", .worker = Worker::kInicThread},
      {.id = IDM_FECHAMENTO, .name = "IDM_FECHAMENTO", .conditions = CMD_NO_SCREEN | CMD_INIT_CHECK | CMD_BUSY_GUARD,
       .steps = STEP_CLEAR_CANCEL, .status = "Fechamento", .worker = Worker::kFechThread},
      {.id = IDM_CONSULT, .name = "IDM_CONSULT", .conditions = CMD_FARM_AUTH | CMD_NO_SCREEN | CMD_INIT_CHECK,
       .steps = STEP_CLEAR_CANCEL, .status = "Consulta Autorização", .screen = &kConsult},
      {.id = IDM_DESCONECTA, .routine = &MainWindow::Disconnect},
      {.id = IDM_PRINT_TRANS, .name = "IDM_PRINT_TRANS", .conditions = CMD_NO_SCREEN,
       .steps = STEP_INIT_CHECK_AFTER, .report = VIEW_TRANSACTIONS, .screen = &kPrint},
      {.id = IDM_PRINT_CONV, .name = "IDM_PRINT_CONV", .conditions = CMD_NO_SCREEN,
       .steps = STEP_INIT_CHECK_AFTER, .report = VIEW_CONVENIOS, .screen = &kPrint},
      {.id = IDM_PRINT_PROD, .name = "IDM_PRINT_PROD", .conditions = CMD_NO_SCREEN,
       .steps = STEP_INIT_CHECK_AFTER, .report = VIEW_PRODUCTS_CONSULTED, .screen = &kPrint},
      {.id = IDM_PRINT_CONFIG, .name = "IDM_PRINT_CONFIG", .conditions = CMD_NO_SCREEN,
       .steps = STEP_INIT_CHECK_AFTER, .report = VIEW_CONFIGURATION, .screen = &kPrint},
      {.id = IDM_PRINT_MOT, .name = "IDM_PRINT_MOT", .conditions = CMD_NO_SCREEN,
       .steps = STEP_INIT_CHECK_AFTER, .report = VIEW_REFUSAL_REASONS, .screen = &kPrint},
      {.id = IDM_PRINT_RECIBO, .name = "IDM_PRINT_RECIBO", .conditions = CMD_NO_SCREEN,
       .steps = STEP_INIT_CHECK_AFTER, .report = VIEW_LAST_SALE_RECEIPT, .screen = &kPrint},
      {.id = IDM_PRINT_VEND, .name = "IDM_PRINT_VEND", .conditions = CMD_NO_SCREEN,
       .steps = STEP_INIT_CHECK_AFTER, .report = VIEW_PRODUCTS_SOLD, .screen = &kPrint},
      {.id = IDM_VALCOMM, .name = "IDM_VALCOMM", .conditions = CMD_NO_SCREEN | CMD_BUSY_GUARD,
       .steps = STEP_CLEAR_CANCEL | STEP_INIT_CHECK_AFTER, .screen = &kValidation},
      {.id = IDM_AUTORIZA, .name = "IDM_AUTORIZA", .conditions = kAuthRequest, .steps = STEP_CLEAR_CANCEL,
       .status = "Solicita Autorização", .screen = &kRequest, .modeless = true},
      {.id = IDM_CANCELAUTO, .name = "IDM_CANCELAUTO", .conditions = CMD_FARM_CANCEL | CMD_NO_SCREEN | CMD_INIT_CHECK,
       .steps = STEP_CLEAR_CANCEL | STEP_SETUP_SCREENS, .status = "Cancela Autorização", .password = &kPassword,
       .screen = &kCancel},
      {.id = IDM_CONS_CAN, .name = "IDM_CONS_CAN", .conditions = kAuthRequest, .steps = STEP_CLEAR_CANCEL,
       .status = "Consulta Autorização", .screen = &kRequest, .modeless = true},
      {.id = IDM_HELP, .name = "IDM_HELP", .conditions = CMD_NO_SCREEN, .steps = STEP_FOREGROUND, .screen = &kHelp},
      {.id = IDM_RESET_WINDOWS, .routine = &MainWindow::ResetWindow},
      {.id = IDM_SALDO, .name = "IDM_SALDO", .conditions = CMD_NO_SCREEN, .steps = STEP_FOREGROUND,
       .screen = &kBalance},
      {.id = IDM_VENDA, .name = "IDM_VENDA", .conditions = CMD_FARM_SALE | CMD_NO_SCREEN | CMD_INIT_CHECK,
       .steps = STEP_CLEAR_CANCEL, .status = "Venda de produtos", .screen = &kSale, .modeless = true},
      {.id = IDM_FARM_POP, .name = "IDM_FARM_POP", .conditions = kAuthRequest, .steps = STEP_CLEAR_CANCEL,
       .status = "Solicita Farmácia Popular", .screen = &kRequest, .modeless = true},
      {.id = IDM_ATUALIZA, .routine = &MainWindow::Update},
      {.id = IDC_OK, .steps = STEP_TO_SCREEN},
      {.id = IDC_INCLUI, .steps = STEP_TO_SCREEN},
      {.id = IDC_EXCLUI, .steps = STEP_TO_SCREEN},
      {.id = IDC_FINALIZA, .steps = STEP_TO_SCREEN},
  };
  return table;
}

// A linear scan in which the first entry with the id wins, so a duplicate id further down would
// never be found. The pointer refers into the static table and stays valid; an unknown id gives
// null.
const CommandSpec* FindCommand(int id) {
  for (const CommandSpec& c : CommandTable())
    if (c.id == id) return &c;
  return nullptr;
}

std::vector<const ScreenKind*> AllScreens() {
  std::vector<const ScreenKind*> kinds;
  // Skips null, which covers commands with only a worker or a routine, and skips kinds already
  // collected, so each screen appears once however many commands open it.
  auto add = [&](const ScreenKind* k) {
    if (!k) return;
    for (const ScreenKind* seen : kinds)
      if (seen == k) return;
    kinds.push_back(k);
  };
  // Each command adds its password before its screen, in table order. IDM_SETUP adds kPassword and
  // then kSetup. IDM_CANCELAUTO later adds only kCancel, because kPassword is already in the list.
  // The seven print commands add kPrint once.
  for (const CommandSpec& c : CommandTable()) {
    add(c.password);
    add(c.screen);
  }
  // The screens opened outside the table come after the table's screens, in this fixed order.
  add(&kCancelResultScreen);
  add(&kManualPriceScreen);
  add(&kDownloadScreen);
  add(&kAuthorizationResultScreen);
  add(&kDependentScreen);
  return kinds;
}
