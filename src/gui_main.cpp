// Entry of the terminal with screens (zolt-pdv hands the process to it when
// a display is there).
#include "screens/gui.h"

int main(int argc, char** argv) { return RunGui(argc, argv); }
