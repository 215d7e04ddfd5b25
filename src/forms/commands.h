// The commands of the main window: their ids (menus, accelerators, tray menu,
// button bar and keys share them), the conditions a command checks before it
// runs, in the order it checks them, and the service key sequence that
// re-initializes the record files. The screens wire these rules to widgets;
// here they hold without a display.
#pragma once

#include "base/dailycheck.h"

constexpr int IDM_EXIT = 40001;
constexpr int IDM_ABOUT = 40002;
constexpr int IDM_SETUP = 40005;
constexpr int IDM_INIT = 40006;
constexpr int IDM_FECHAMENTO = 40007;
constexpr int IDM_DESCONECTA = 40015;
constexpr int IDM_PRINT_CONFIG = 40024;
constexpr int IDM_VALCOMM = 40025;
constexpr int IDM_HELP = 40037;
constexpr int IDM_RESET_WINDOWS = 40038;
constexpr int IDM_PRINT_VEND = 40044;
constexpr int IDM_ATUALIZA = 40048;
// Commands the main window posts to the open modeless screen.
constexpr int IDC_OK = 1;
constexpr int IDC_CANCEL = 2;
constexpr int IDC_INCLUI = 1045;    // "&Inclui (F2)"
constexpr int IDC_EXCLUI = 1049;    // "E&xclui (F9)"
constexpr int IDC_FINALIZA = 1116;  // "&Finaliza (F12)"

// Conditions of a command, checked in this order.
enum CommandCondition : unsigned {
  CMD_FARM_AUTH = 1u << 0,    // FARM_FLAGS[FLAG_AUTHORIZATION] not "0"
  CMD_FARM_SALE = 1u << 1,    // FARM_FLAGS[FLAG_SALE] not "0"
  CMD_FARM_CANCEL = 1u << 2,  // FARM_FLAGS[FLAG_CANCELLATION] not "0"
  CMD_NO_SCREEN = 1u << 3,    // no modeless screen open
  CMD_INIT_CHECK = 1u << 4,   // the day's initialization is done (else the reminder)
  CMD_BUSY_GUARD = 1u << 5,   // no transaction runs (else "Transação em curso")
};

// True when a command with these conditions may run. The daily check shows
// its reminder and the busy guard its message box through the Ui; a refused
// permission or an open screen refuses silently.
bool CommandAllowed(unsigned conditions, bool screenOpen);

// What a digit key of the main window (not of the numeric keypad) does: the
// command it runs, or one of these. "1" and "2" (authorization request and
// consultation) need the authorization permission, FARM_FLAGS "1" there.
constexpr int KEY_NO_COMMAND = 0;      // the digit is no command: the key only clicks
constexpr int KEY_REFUSED = -1;        // a command the pharmacy may not use: nothing happens
constexpr int KEY_CANCEL_SAMPLE = -2;  // "4": the cancellation result with its sample values
int DigitKeyCommand(int digit);

// The service key sequence: "0" arms it, then three numeric-keypad keys in
// the terminal's fixed order complete it; any other key resets it.
class ServiceSequence {
 public:
  enum Step { kReset, kAdvanced, kComplete };
  void Arm() { state_ = 1; }
  // A numeric-keypad digit. kComplete resets the sequence as well.
  Step Keypad(int digit);
  void Reset() { state_ = 0; }
  int state() const { return state_; }

 private:
  int state_ = 0;
};
