/*
 * Decides whether a main-window command may run by testing its condition bits in a fixed order,
 * maps the main window's digit keys to command ids, and moves the service key sequence one keypad
 * digit at a time.
 */
#include "forms/commands.h"

#include "base/state.h"
#include "base/ui.h"

namespace {

// The keypad digits that follow the "0" key, in order.
constexpr int kServiceKeys[] = {7, 3, 9};

}  // namespace

// Each condition bit is tested in enum order, and the first one that fails returns false. Only the
// busy guard shows its own message here. A true result from bCheckInit refuses the command.
bool CommandAllowed(unsigned conditions, bool screenOpen) {
  const InitRec init = Init();
  const char* flags = init.FARM_FLAGS;
  if ((conditions & CMD_FARM_AUTH) && flags[FLAG_AUTHORIZATION] == '0') return false;
  if ((conditions & CMD_FARM_SALE) && flags[FLAG_SALE] == '0') return false;
  if ((conditions & CMD_FARM_CANCEL) && flags[FLAG_CANCELLATION] == '0') return false;
  if ((conditions & CMD_NO_SCREEN) && screenOpen) return false;
  if ((conditions & CMD_INIT_CHECK) && bCheckInit(THREAD_GUI, true)) return false;
  if ((conditions & CMD_BUSY_GUARD) && TransactionRunning()) {
    GetUi().MessageBox("Transação em curso no momento\nAguarde", "Atenção", MB_OK | MB_TASKMODAL | MB_ICONERROR);
    return false;
  }
  return true;
}

int DigitKeyCommand(int digit) {
  // These keys need the flag to be exactly '1', while CommandAllowed refuses only on '0'. A flag
  // holding any other character passes CommandAllowed but makes "1" and "2" return KEY_REFUSED.
  const bool authorization = Init().FARM_FLAGS[FLAG_AUTHORIZATION] == '1';
  switch (digit) {
    case 0: return IDM_PRINT_CONFIG;
    case 1: return authorization ? IDM_AUTORIZA : KEY_REFUSED;
    case 2: return authorization ? IDM_CONSULT : KEY_REFUSED;
    case 4: return KEY_CANCEL_SAMPLE;
    case 5: return IDM_FECHAMENTO;
    case 6: return IDM_INIT;
    case 8: return IDM_VALCOMM;
    case 9: return IDM_ABOUT;
    default: return KEY_NO_COMMAND;
  }
}

// state_ is one more than the index of the key expected next. After Arm, 7 moves it to 2, 3 moves
// it to 3, and 9 makes it 4, which returns kComplete and sets it back to 0. A digit while unarmed
// also resets.
ServiceSequence::Step ServiceSequence::Keypad(int digit) {
  if (state_ < 1 || state_ > 3 || digit != kServiceKeys[state_ - 1]) {
    state_ = 0;
    return kReset;
  }
  if (++state_ <= 3) return kAdvanced;
  state_ = 0;
  return kComplete;
}
