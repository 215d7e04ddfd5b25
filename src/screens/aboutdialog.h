// The about box (ABOUTDLG, "Sobre..."): product, description, file and
// product versions of this build, the program's version text with the build
// date and time, the terminal's serial number as a button that shows the
// machine's identification, the executable's checksum and the legal notice.
#pragma once

#include "screens/screen.h"

class AboutDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "ABOUTDLG";
  AboutDialog(QWidget* parent, int param);

 private:
  void ShowSystemId();
};
