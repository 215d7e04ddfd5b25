/*
 * Holds the update and printer flags and drives the menu. The daily checks compare OPER dates with
 * today and warn the operator. When a check is due, they grey the transaction commands; otherwise
 * they reapply the FARM_FLAGS permissions, which also refresh the printer flag and the last-sale
 * receipt command through an installable probe.
 */
#include "base/dailycheck.h"

#include <cstring>

#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"

std::atomic<bool> gbAtualizado{false};
std::atomic<bool> gbImpressoraDisponivel{false};

namespace {

// A message box of each kind on screen, so that a second caller does not
// stack another one.
std::atomic<bool> gbShowingClose{false};
std::atomic<bool> gbShowingUpdate{false};

std::atomic<bool (*)()> gLastSaleProbe{nullptr};

constexpr const char* kCaption = "ATENÇÃO";

// Commands greyed while an initialization is due.
constexpr int kTransactionCommands[] = {IDM_CONS_CAN, IDM_AUTORIZA, IDM_CONSULT, IDM_FARM_POP,   IDM_CANCELAUTO,
                                        IDM_SALDO,    IDM_PRINT_CONV, IDM_PRINT_PROD, IDM_PRINT_TRANS, IDM_PRINT_MOT};

void SetCommands(bool enabled) {
  for (int id : kTransactionCommands) GetUi().MenuState(id, enabled);
}

// Claims an on-screen flag; false when a box of that kind is already shown.
bool Claim(std::atomic<bool>& showing) {
  bool expected = false;
  // The compare-exchange sets the flag only when it was false, so of two concurrent callers only
  // one gets true.
  return showing.compare_exchange_strong(expected, true);
}

}  // namespace

void SetLastSaleReceiptProbe(bool (*probe)()) { gLastSaleProbe = probe; }

void UpdatePrinterAvailable() {
  // Printing is off when FARM_FLAGS forbids it or the chosen device name starts with "nenhuma".
  gbImpressoraDisponivel =
      Init().FARM_FLAGS[FLAG_PRINTING] != '0' && Settings().gszPrnDev.get().rfind("nenhuma", 0) != 0;
}

void ApplyFarmPermissions() {
  const InitRec init = Init();
  const char* flags = init.FARM_FLAGS;
  Ui& ui = GetUi();
  if (flags[FLAG_AUTHORIZATION] == '0') {
    for (int id : {IDM_CONS_CAN, IDM_AUTORIZA, IDM_CONSULT, IDM_FARM_POP}) ui.MenuState(id, false);
  }
  UpdatePrinterAvailable();
  if (flags[FLAG_PRINTING] == '0') {
    for (int id : {IDM_PRINT_CONV, IDM_PRINT_PROD, IDM_PRINT_TRANS, IDM_PRINT_MOT, IDM_PRINT_RECIBO})
      ui.MenuState(id, false);
  } else {
    // The probe is loaded once into a local, so the null check and the call use the same pointer.
    bool (*probe)() = gLastSaleProbe;
    ui.MenuState(IDM_PRINT_RECIBO, probe != nullptr && probe());
  }
  ui.MenuState(IDM_VENDA, flags[FLAG_SALE] != '0');
  if (flags[FLAG_CANCELLATION] == '0') ui.MenuState(IDM_CANCELAUTO, false);
}

void MenuRefresh(int enable) {
  bool open = Oper().OPER_ESTADO == 1;
  bool enabled = open && enable != 0;
  SetCommands(enabled);
  // The receipt command is not in kTransactionCommands, so it is greyed separately.
  if (!enabled) GetUi().MenuState(IDM_PRINT_RECIBO, false);
  // Permissions run after SetCommands, so FARM_FLAGS can grey again what was just enabled.
  if (open) ApplyFarmPermissions();
}

void bCheckAtualizado(unsigned dwThread) {
  // The flag is cleared only after the blocking box closes, so a later check can show the box
  // again.
  if (!gbAtualizado || InPdvMode()) return;
  if (!Claim(gbShowingUpdate)) return;
  Log(dwThread, "bCheckAtualizado - Enviando mensagem de solicitacao de restart");
  GetUi().MessageBox("Sistema Quorvian\nAplicativo Atualizado\nFinalize o programa e chame-o novamente", kCaption,
                     MB_OK | MB_SYSTEMMODAL | MB_ICONINFORMATION);
  gbShowingUpdate = false;
}

int bCheckInit(unsigned dwThread, bool showMessage) {
  Log(dwThread, "bCheckInit - Entrando");
  bCheckAtualizado(dwThread);
  Date6 today = Date6Now();
  // Any calendar difference counts, so an initialization dated yesterday or in the future is due.
  if (Date6DayDiff(Oper().OPER_TRINIT, today) != 0) {
    Log(dwThread, "bCheckInit - Diferença de Datas: Ini:%d / Hoje:%d", Oper().OPER_TRINIT.day, today.day);
    if (showMessage && !InPdvMode() && !gbSilencioso)
      GetUi().MessageBox("Efetue uma Transação de Inicialização", kCaption, MB_OK | MB_ICONINFORMATION);
    SetCommands(false);
    return 1;
  }
  ApplyFarmPermissions();
  Log(dwThread, "bCheckInit - Saindo");
  return 0;
}

int bCheckClose(unsigned dwThread, bool showMessage) {
  bCheckAtualizado(dwThread);
  Date6 today = Date6Now();
  // Only the day of the month is compared, so a closing from the same day of an earlier month
  // counts as done.
  if (Oper().OPER_TRFECH.day != today.day) {
    if (showMessage && !InPdvMode() && !gbSilencioso && Claim(gbShowingClose)) {
      Log(dwThread, "bCheckClose - Diferença de Datas: Fech:%d / Hoje:%d", Oper().OPER_TRFECH.day, today.day);
      GetUi().MessageBox("Sistema Quorvian\nEfetue uma Transação de Fechamento", kCaption,
                         MB_OK | MB_SYSTEMMODAL | MB_ICONINFORMATION);
      gbShowingClose = false;
    }
    return 1;
  }
  ApplyFarmPermissions();
  return 0;
}
