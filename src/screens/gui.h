// The terminal with screens: the Qt application (Fusion style, DejaVu
// fonts), the single instance with its call to the first window, the Qt Ui,
// the main window with its start-up, the stop signals, and the run until the
// window has done the orderly stop.
#pragma once

// Sets the look every screen shares (style, font, palette) on the running
// application; also used by the screen tests and the screenshots.
void SetScreensLook();

// The whole program; returns the process exit code.
int RunGui(int argc, char** argv);
