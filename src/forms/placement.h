// Where the main window stands between runs: section [Tela] of the settings
// (SHOWCMD, FLAG, LEFT, TOP, RIGHT, BOTTOM, ICONIC), saved when the operator
// leaves and applied at start-up.
#pragma once

// How the window was shown (the values the settings have always held).
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
// FLAG: a minimized window comes back maximized.
constexpr int WPF_RESTORETOMAXIMIZED = 2;

// Position and size of the main window at start-up, before any saved
// placement (also "Reset Windows").
constexpr int DEFAULT_WINDOW_LEFT = 0;
constexpr int DEFAULT_WINDOW_TOP = 0;
constexpr int DEFAULT_WINDOW_WIDTH = 775;
constexpr int DEFAULT_WINDOW_HEIGHT = 550;

struct WindowPlacement {
  int show_cmd = SW_SHOWNORMAL;
  int flag = 0;
  // The window's normal (not minimized, not maximized) rectangle; right and
  // bottom are exclusive.
  int left = 0, top = 0, right = 0, bottom = 0;
  bool iconic = false;  // living in the notification area at exit
};

// Writes [Tela] SHOWCMD always; for a window that is not minimized also FLAG,
// LEFT, TOP, RIGHT, BOTTOM and ICONIC 0; for a minimized one only ICONIC 1.
void SaveExitPlacement(unsigned dwThread, const WindowPlacement& placement, bool minimized);
// Reads [Tela]; false (and the default placement) when RIGHT or BOTTOM is 0
// or missing, so that the window stays at 0,0 with 775 x 550.
bool LoadPlacement(unsigned dwThread, WindowPlacement* placement);
