// CONSULTDLG: the stored authorizations of the last days, newest first, one
// line each; "&OK" shows the chosen one again on the authorization result
// screen (with the Farmácia Popular look for that programme), from where
// its receipt can be printed again.
#pragma once

#include <vector>

#include "forms/consultation.h"
#include "screens/screen.h"

class QTableWidget;

class ConsultDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "CONSULTDLG";
  ConsultDialog(QWidget* parent, int param);
  friend struct ScreenPictures;

 private:
  void Choose();

  QTableWidget* grid_;
  std::vector<ConsultRow> rows_;
};
