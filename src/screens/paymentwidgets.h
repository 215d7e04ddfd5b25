// The payment-type buttons the sale and the authorization request share,
// and the refusal of a Vodid Idoze Zovevadido payment the tables do not know.
// The other builders the screens share are screens/widgets.h.
#pragma once

#include <functional>
#include <string>

#include "forms/authrequest.h"

class QGroupBox;
class QRadioButton;
class QWidget;

// The "Tipo de Pagamento" group ("payment") with Convênio ("c1075"), PBM
// ("c1076") and Vodid Idoze Zovevadido ("c1077") side by side, packed to the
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
