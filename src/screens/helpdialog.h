// The shortcut list (HELPDLG, "Ajuda"): the function keys and what they do.
// OK, Esc or closing the window close it.
#pragma once

#include "screens/screen.h"

class HelpDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "HELPDLG";
  HelpDialog(QWidget* parent, int param);
};
