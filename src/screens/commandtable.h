// The command table of the main window: for every command id of the menus,
// accelerators, tray menu, button bar and keys, the name it logs, the
// conditions it checks (forms/commands.h) and what it does: the steps before,
// the password screen, the screen it opens (modal, or modeless as the open
// screen), the worker it starts, or a routine of the main window. Commands
// missing from the table are logged as "WM_COMMAND wParam:%d".
#pragma once

#include <optional>
#include <vector>

#include "screens/screen.h"

class MainWindow;

// Steps of a command besides its screen or worker.
enum CommandStep : unsigned {
  STEP_CLEAR_CANCEL = 1u << 0,     // a pending cancel request (-210) is cleared first
  STEP_FOREGROUND = 1u << 1,       // main window to the foreground afterwards
  STEP_INIT_CHECK_AFTER = 1u << 2, // the daily initialization check without message afterwards
  STEP_SETUP_SCREENS = 1u << 3,    // gbEmConfiguracao is held while its screens are open
  STEP_TO_SCREEN = 1u << 4,        // posted to the open modeless screen (only while one is open)
};

struct CommandSpec {
  int id = 0;
  const char* name = nullptr;   // "Acionada <name>" when it proceeds; null: not logged
  unsigned conditions = 0;      // CMD_... of forms/commands.h
  unsigned steps = 0;           // STEP_...
  const char* status = nullptr; // status text shown before the screen or worker
  int report = 0;               // giRelatorio for the print screen
  const ScreenKind* password = nullptr;  // asked first; the command goes on when it returns 0
  const ScreenKind* screen = nullptr;
  bool modeless = false;        // the screen becomes the open screen (ghDlgAtivo)
  std::optional<Worker> worker = std::nullopt;  // worker thread started with the GUI thread's transaction
  void (MainWindow::*routine)() = nullptr;
};

const std::vector<CommandSpec>& CommandTable();
// The entry of a command, or null.
const CommandSpec* FindCommand(int id);

// The screens the commands open and those opened otherwise (the key "4"
// preview, the dependent choice, the manual price, the update's download
// window), each once, for the screenshots.
std::vector<const ScreenKind*> AllScreens();
// The cancellation's result screen, opened by the key "4" with sample values.
const ScreenKind& CancelResultScreen();
// The dependent choice asked for by the authorization worker.
DependentChooser DependentChooserOnScreen();
