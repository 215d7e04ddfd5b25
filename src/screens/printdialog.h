// PRINTDLG, "Impressão": the report or receipt chosen by giRelatorio shown on
// a list, one line per printed line, and printed again on "&Imprime" (only
// while a printer is available). While it is open its list is the preview
// list of the printing module.
#pragma once

#include "screens/screen.h"

class QListWidget;
class PreviewList;
class QPushButton;

class PrintDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "PRINTDLG";
  // Parameter that shows the authorization receipt (report 1) as a reprint;
  // any other value (the command id) shows it as it is.
  static constexpr int kReprint = 2;
  PrintDialog(QWidget* parent, int param);
  ~PrintDialog() override;
  friend struct ScreenPictures;

  QListWidget* list() const { return list_; }

 private:
  void Print();

  class Preview;
  QListWidget* list_;
  QPushButton* print_;
  Preview* preview_;
  PreviewList* previous_;
  int report_;
  bool reprint_;
};
