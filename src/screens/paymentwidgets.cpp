/*
 * Builds the shared payment-type group with its three radio buttons, each click passed to the
 * caller's callback, and undoes a refused choice of the third type after telling the operator.
 */
#include "screens/paymentwidgets.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>

#include "base/ui.h"
#include "screens/messagebox.h"

PaymentButtons MakePaymentButtons(QWidget* parent, bool packLeft, const std::function<void(PaymentType)>& choose) {
  PaymentButtons b{};
  b.group = new QGroupBox(QStringLiteral("Tipo de Pagamento"), parent);
  b.group->setObjectName(QStringLiteral("payment"));
  auto* layout = new QHBoxLayout(b.group);
  b.convenio = new QRadioButton(QStringLiteral("Convênio"), b.group);
  b.convenio->setObjectName(QStringLiteral("c1075"));
  b.pbm = new QRadioButton(QStringLiteral("PBM"), b.group);
  b.pbm->setObjectName(QStringLiteral("c1076"));
  b.vodid = new QRadioButton(QStringLiteral("Vodid Idoze Zovevadido"), b.group);
  b.vodid->setObjectName(QStringLiteral("c1077"));
  for (QRadioButton* button : {b.convenio, b.pbm, b.vodid}) layout->addWidget(button);
  if (packLeft) layout->addStretch(1);
  // Each lambda holds its own copy of `choose`, so the callback outlives the caller's reference;
  // with `parent` as the context object the connections go when it is destroyed.
  QObject::connect(b.convenio, &QRadioButton::clicked, parent, [choose] { choose(PaymentType::kConvenio); });
  QObject::connect(b.pbm, &QRadioButton::clicked, parent, [choose] { choose(PaymentType::kPbm); });
  QObject::connect(b.vodid, &QRadioButton::clicked, parent, [choose] { choose(PaymentType::kVodid); });
  return b;
}

void RefuseVodid(QWidget* screen, QRadioButton* vodid, const std::string& message) {
  ShowMessageBox(screen, message.c_str(), "ATENÇÃO", MB_OK | MB_ICONINFORMATION);
  // An auto-exclusive radio button cannot be unchecked while it is the checked one; turning
  // exclusivity off for the change leaves the group with no button checked.
  vodid->setAutoExclusive(false);
  vodid->setChecked(false);
  vodid->setAutoExclusive(true);
}
