// Entry of the terminal with screens (zolt-pdv hands the process to it when
// a display is there).
#include "base/log.h"
#include "core/terminal.h"
#include "platform/spawn.h"
#include "screens/gui.h"

int main(int argc, char** argv) {
  // The hand-over reached the screens; what they start does not inherit it.
  platform::UnsetEnvironmentVariable(SCREENS_HANDOVER_ENV);
  // The terminal's errors and warnings reach the desktop session's journal.
  SetErrorsToStandardError(true);
  return RunGui(argc, argv);
}
