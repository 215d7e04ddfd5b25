// The preview of a receipt or report on screen: the print screen (PRINTDLG)
// on the report chosen by giRelatorio, opened modal over `parent`.
#pragma once

class QWidget;

void OpenReportPreview(QWidget* parent, int report);
