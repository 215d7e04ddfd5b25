// Entry of the terminal with screens (zolt-pdv hands the process to it when
// a display is there).
#include "core/terminal.h"
#include "platform/spawn.h"
#include "screens/gui.h"

int main(int argc, char** argv) {
  // The hand-over reached the screens; what they start does not inherit it.
  platform::UnsetEnvironmentVariable(SCREENS_HANDOVER_ENV);
  return RunGui(argc, argv);
}
