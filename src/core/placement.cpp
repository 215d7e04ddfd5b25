/*
 * Saves and restores the main window's placement as integers in the "Tela" section of the settings
 * profile, and on exit also stores LastUpdateCheck in the "Misc" section. SaveExitPlacement writes
 * SHOWCMD every time but the rectangle and FLAG only when the window is not minimized. A minimized
 * exit therefore keeps the last normal rectangle on file. LoadPlacement reads those keys back,
 * with 0 for any key that is absent.
 */
#include "core/placement.h"

#include <cstdint>

#include "base/state.h"
#include "store/settings.h"

namespace {

void WriteInt(unsigned dwThread, const char* section, const char* key, int value) {
  POS_WriteProfileInt(dwThread, section, key, value, SettingsFile().c_str());
}

int ReadInt(unsigned dwThread, const char* key) {
  return static_cast<int>(POS_uiGetProfileInt(dwThread, "Tela", key, 0, SettingsFile().c_str()));
}

}  // namespace

void SaveExitPlacement(unsigned dwThread, const WindowPlacement& p, bool minimized) {
  WriteInt(dwThread, "Tela", "SHOWCMD", p.show_cmd);
  // Only ICONIC is written when minimized, so the stored rectangle is never overwritten with an
  // iconized one.
  if (!minimized) {
    WriteInt(dwThread, "Tela", "FLAG", p.flag);
    WriteInt(dwThread, "Tela", "LEFT", p.left);
    WriteInt(dwThread, "Tela", "TOP", p.top);
    WriteInt(dwThread, "Tela", "RIGHT", p.right);
    WriteInt(dwThread, "Tela", "BOTTOM", p.bottom);
    WriteInt(dwThread, "Tela", "ICONIC", 0);
  } else {
    WriteInt(dwThread, "Tela", "ICONIC", 1);
  }
  // The atomic's value is cut to its low 32 bits and stored as an int, since the profile holds
  // only ints.
  WriteInt(dwThread, "Misc", "LastUpdateCheck",
           static_cast<int>(static_cast<std::uint32_t>(gttLastUpdateCheck.load())));
}

bool LoadPlacement(unsigned dwThread, WindowPlacement* p) {
  *p = WindowPlacement{};
  p->iconic = ReadInt(dwThread, "ICONIC") != 0;
  const int right = ReadInt(dwThread, "RIGHT");
  const int bottom = ReadInt(dwThread, "BOTTOM");
  // A zero RIGHT or BOTTOM means no usable rectangle was saved. The result is false with every
  // field reset except iconic.
  if (right == 0 || bottom == 0) return false;
  p->left = ReadInt(dwThread, "LEFT");
  p->top = ReadInt(dwThread, "TOP");
  p->right = right;
  p->bottom = bottom;
  p->flag = ReadInt(dwThread, "FLAG");
  p->show_cmd = ReadInt(dwThread, "SHOWCMD");
  return true;
}
