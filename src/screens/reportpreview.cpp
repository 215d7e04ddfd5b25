#include "screens/reportpreview.h"

#include <cstring>

#include "base/log.h"
#include "base/state.h"
#include "screens/commandtable.h"

// Shows a report on screen by setting giRelatorio and running the PRINTDLG screen from the screen
// table modally; when it cannot be made, only a log line is written.
void OpenReportPreview(QWidget* parent, int report) {
  giRelatorio = report;
  for (const ScreenKind* kind : AllScreens()) {
    if (std::strcmp(kind->name, "PRINTDLG") != 0 || !kind->make) continue;
    OperatorScreen* screen = kind->make(parent, 0);
    screen->exec();
    delete screen;
    return;
  }
  Log(THREAD_GUI, "Tela PRINTDLG ainda nao disponivel");
}
