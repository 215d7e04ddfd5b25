// FIDELIDLG, "Cartão Fidelidade": the customer's fidelity card, asked by the
// authorization request screen when the Zazez Uvive customer lookup is on;
// checked (FidelityCardRefusal) and kept for the request. An empty field or
// closing stores nothing.
#pragma once

#include <string>

#include "screens/screen.h"

class QLineEdit;

class FidelityCardDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "FIDELIDLG";
  FidelityCardDialog(QWidget* parent, int param);
  // The card kept (13 digits), empty when none.
  const std::string& card() const { return card_; }

 private:
  void Ok();
  QLineEdit* number_;
  std::string card_;
};
