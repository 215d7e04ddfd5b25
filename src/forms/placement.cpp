/*
 * Keeps the main window's placement as integers in section [Tela] of the settings file. The
 * placement is saved on exit and read at start-up, and a zero RIGHT or BOTTOM means no usable
 * saved rectangle.
 */
#include "forms/placement.h"

#include "store/settings.h"

namespace {

void WriteInt(unsigned dwThread, const char* key, int value) {
  POS_WriteProfileInt(dwThread, "Tela", key, value, SettingsFile().c_str());
}

// A missing key reads as 0, which LoadPlacement takes as "nothing saved".
int ReadInt(unsigned dwThread, const char* key) {
  return static_cast<int>(POS_uiGetProfileInt(dwThread, "Tela", key, 0, SettingsFile().c_str()));
}

}  // namespace

void SaveExitPlacement(unsigned dwThread, const WindowPlacement& p, bool minimized) {
  WriteInt(dwThread, "SHOWCMD", p.show_cmd);
  // For a minimized window the rectangle written by an earlier run stays in the file, so the next
  // start still finds one.
  if (!minimized) {
    WriteInt(dwThread, "FLAG", p.flag);
    WriteInt(dwThread, "LEFT", p.left);
    WriteInt(dwThread, "TOP", p.top);
    WriteInt(dwThread, "RIGHT", p.right);
    WriteInt(dwThread, "BOTTOM", p.bottom);
    WriteInt(dwThread, "ICONIC", 0);
  } else {
    WriteInt(dwThread, "ICONIC", 1);
  }
}

bool LoadPlacement(unsigned dwThread, WindowPlacement* p) {
  *p = WindowPlacement{};
  p->iconic = ReadInt(dwThread, "ICONIC") != 0;
  const int right = ReadInt(dwThread, "RIGHT");
  const int bottom = ReadInt(dwThread, "BOTTOM");
  if (right == 0 || bottom == 0) return false;
  p->left = ReadInt(dwThread, "LEFT");
  p->top = ReadInt(dwThread, "TOP");
  p->right = right;
  p->bottom = bottom;
  p->flag = ReadInt(dwThread, "FLAG");
  p->show_cmd = ReadInt(dwThread, "SHOWCMD");
  return true;
}
