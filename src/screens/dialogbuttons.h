// The OK and Cancel buttons the terminal's small dialogs end with: OK the
// default button, named "c1", Cancel named "c2", the names the tests and the
// screenshots find them by. Each dialog connects them as it needs.
#pragma once

class QDialogButtonBox;
class QPushButton;
class QWidget;

struct OkCancelButtons {
  QDialogButtonBox* box;
  QPushButton* ok;
  QPushButton* cancel;
};
// The buttons in a box owned by `dialog`; `okText` is OK's label ("&OK" or "OK").
OkCancelButtons MakeOkCancel(QWidget* dialog, const char* okText);
