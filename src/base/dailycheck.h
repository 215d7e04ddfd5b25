// Daily checks: one initialization and one closing per day are expected by the
// host. The checks compare the dates of OPER with today, remind the operator
// and grey or enable the transaction commands; also the menu-state refresh and
// the pharmacy permissions (FARM_FLAGS). Everything goes through the Ui, so
// transactions, command handlers and the main window share them. (The hourly
// automatic initialization, which starts a worker, is core's: core/autoinit.h.)
#pragma once

#include <atomic>

// Set by the update thread once a new executable is in place; the checks then
// ask the operator to restart.
extern std::atomic<bool> gbAtualizado;

// Printer-available flag: a printer other than "nenhuma" is chosen and the
// pharmacy may print.
extern std::atomic<bool> gbImpressoraDisponivel;

// 1 when an initialization is due today (any difference of calendar day
// between OPER_TRINIT and today), else 0. With `showMessage` the operator is
// reminded (not in PDV mode, not while quiet). Greys the transaction commands
// when due, applies the pharmacy permissions otherwise.
int bCheckInit(unsigned dwThread, bool showMessage);
// 1 when a closing is due (the day of the month of OPER_TRFECH differs from
// today's), else 0.
int bCheckClose(unsigned dwThread, bool showMessage);
// Shows the restart notice once an update has been installed.
void bCheckAtualizado(unsigned dwThread);

// Menu-state refresh: the operations are enabled when the terminal is open
// (OPER_ESTADO 1) and `enable` is set, greyed otherwise; an open terminal then
// gets the pharmacy permissions.
void MenuRefresh(int enable);
// Greys what FARM_FLAGS refuses and sets the printer-available flag.
void ApplyFarmPermissions();
// The printer-available flag alone, from the printer chosen (Settings().gszPrnDev) and
// the printing permission (FARM_FLAGS[FLAG_PRINTING]).
void UpdatePrinterAvailable();

// Tells the permissions whether a last-sale receipt is stored (the "Última
// Venda" command is enabled only then). The terminal installs the probe of the
// receipt text kept in memory; without one (and after null) there is none.
void SetLastSaleReceiptProbe(bool (*probe)());

// Command ids of the main window that the checks grey or enable.
constexpr int IDM_CONSULT = 40011;
constexpr int IDM_PRINT_TRANS = 40021;
constexpr int IDM_PRINT_CONV = 40022;
constexpr int IDM_PRINT_PROD = 40023;
constexpr int IDM_AUTORIZA = 40026;
constexpr int IDM_CANCELAUTO = 40028;
constexpr int IDM_PRINT_MOT = 40029;
constexpr int IDM_CONS_CAN = 40036;
constexpr int IDM_SALDO = 40039;
constexpr int IDM_VENDA = 40040;
constexpr int IDM_PRINT_RECIBO = 40042;
constexpr int IDM_FARM_POP = 40046;
