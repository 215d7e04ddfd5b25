// Widgets the transaction screens build alike: digit fields, and for the
// sale and the authorization request the payment-type buttons and the
// refusal of a Vodid Idoze Zovevadido payment the tables do not know.
#pragma once

#include <functional>
#include <string>

#include "forms/authrequest.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QWidget;

// A line edit named `name` taking at most `max` characters of `pattern`.
QLineEdit* DigitsField(QWidget* parent, const char* name, int max, const char* pattern = "[0-9]*");

// The "Tipo de Pagamento" group ("payment") with Convênio ("convenio"), PBM
// ("pbm") and Vodid Idoze Zovevadido ("vodid") side by side, packed to the
// left when asked; a click on a button calls `choose` with its type.
struct PaymentButtons {
  QGroupBox* group;
  QRadioButton* convenio;
  QRadioButton* pbm;
  QRadioButton* vodid;
};
PaymentButtons MakePaymentButtons(QWidget* parent, bool packLeft, const std::function<void(PaymentType)>& choose);

// A Vodid Idoze Zovevadido payment refused (forms' ChooseVodid or
// VodidTableRefusal): the operator is told over `screen` and `vodid` is
// unchecked again.
void RefuseVodid(QWidget* screen, QRadioButton* vodid, const std::string& message);
