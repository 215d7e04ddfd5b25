#include "forms/commands.h"

#include "base/state.h"
#include "base/ui.h"

namespace {

// The keypad digits that follow the "0" key, in order.
constexpr int kServiceKeys[] = {7, 3, 9};

}  // namespace

bool CommandAllowed(unsigned conditions, bool screenOpen) {
  const InitRec init = Init();
  const char* flags = init.FARM_FLAGS;
  if ((conditions & CMD_FARM_AUTH) && flags[FLAG_AUTHORIZATION] == '0') return false;
  if ((conditions & CMD_FARM_SALE) && flags[FLAG_SALE] == '0') return false;
  if ((conditions & CMD_FARM_CANCEL) && flags[FLAG_CANCELLATION] == '0') return false;
  if ((conditions & CMD_NO_SCREEN) && screenOpen) return false;
  if ((conditions & CMD_INIT_CHECK) && bCheckInit(THREAD_GUI, true)) return false;
  if ((conditions & CMD_BUSY_GUARD) && bBusy()) {
    GetUi().MessageBox("Transação em curso no momento\nAguarde", "Atenção", MB_OK | MB_TASKMODAL | MB_ICONERROR);
    return false;
  }
  return true;
}

ServiceSequence::Step ServiceSequence::Keypad(int digit) {
  if (state_ < 1 || state_ > 3 || digit != kServiceKeys[state_ - 1]) {
    state_ = 0;
    return kReset;
  }
  if (++state_ <= 3) return kAdvanced;
  state_ = 0;
  return kComplete;
}
