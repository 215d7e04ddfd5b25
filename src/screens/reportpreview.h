// The preview of a receipt or report on screen: the print screen (PRINTDLG)
// on the report chosen by giRelatorio, opened modal over `parent`. Until the
// print screen is built, the receipts of a sale (7) and of a cancellation
// (9) are shown in a plain list of their lines.
#pragma once

class QWidget;

void OpenReportPreview(QWidget* parent, int report);
