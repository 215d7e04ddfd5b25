// The manual price screen (PRECODLG, "Consulta de Preço"): the operator types
// the store price of a product the price lookup did not price. While typing,
// everything but digits goes and the digits show as a money text read in
// cents ("1a2b3" shows "1,23"). OK ends with 1 and the amount, Cancel or
// closing with 0.
#pragma once

#include <cstdint>

#include "screens/screen.h"

class QLineEdit;

class ManualPriceDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "PRECODLG";
  ManualPriceDialog(QWidget* parent, int param);
  friend struct ScreenPictures;

  // The amount typed, in cents.
  std::int64_t cents() const { return cents_; }

  void accept() override;
  void reject() override;

 private:
  void Edited(const QString& text);

  QLineEdit* amount_;
  std::int64_t cents_ = 0;
};
