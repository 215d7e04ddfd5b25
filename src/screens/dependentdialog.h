// DEPDLG, "Seleção de Dependentes": the operator chooses the patient among
// the card holder's dependents the host offered, when the authorization
// worker asks (the Ui's dependent choice). "&OK" without a choice is
// refused with "Dependente Inválido"; "Cancel" ends without one.
#pragma once

#include <string>
#include <vector>

#include "screens/screen.h"

class QComboBox;

class DependentDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "DEPDLG";
  // `names`: the dependents' names as stored (Windows-1252).
  DependentDialog(QWidget* parent, const std::vector<std::string>& names);
  friend struct ScreenPictures;

  void reject() override;
  // The index chosen, or -1.
  int choice() const { return choice_; }

 private:
  void Confirm();

  QComboBox* list_;
  int choice_ = -1;
};

// The dependent chooser of the terminal with screens: DEPDLG over `owner`;
// the index chosen or -1. Gives the focus back to the open request screen.
int ChooseDependentOnScreen(QWidget* owner, const std::vector<std::string>& names);
