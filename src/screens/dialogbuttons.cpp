/*
 * Builds the OK/Cancel pair in a button box parented to `dialog`; the returned pointers stay owned
 * by that box.
 */
#include "screens/dialogbuttons.h"

#include <QDialogButtonBox>
#include <QPushButton>

OkCancelButtons MakeOkCancel(QWidget* dialog, const char* okText) {
  OkCancelButtons b{};
  b.box = new QDialogButtonBox(dialog);
  b.ok = b.box->addButton(QLatin1String(okText), QDialogButtonBox::AcceptRole);
  b.ok->setObjectName(QStringLiteral("c1"));
  // Enter presses OK.
  b.ok->setDefault(true);
  b.cancel = b.box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  b.cancel->setObjectName(QStringLiteral("c2"));
  return b;
}
