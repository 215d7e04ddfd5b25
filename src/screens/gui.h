// The terminal with screens: the Qt application (Fusion style, DejaVu
// fonts), the single instance with its call to the first window, the Qt Ui,
// the main window with its start-up, the stop signals, and the run until the
// window has done the orderly stop.
#pragma once

#include <string>

// Sets the look every screen shares (style, font, palette) on the running
// application; also used by the screen tests and the screenshots.
void SetScreensLook();

// A start on a directory that another process holds (`error` says so): the
// terminal with screens there is asked to bring its window back, and the
// start leaves with 0; any other holder (the headless service, a config
// command) is named in a message box and on standard error, and the start
// leaves with 1.
int SecondStart(const std::string& workdir, const std::string& error, int timeout_ms);

// The whole program; returns the process exit code.
int RunGui(int argc, char** argv);
