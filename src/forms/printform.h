// The print screen's reports and the receipt the authorization's result
// screen prints: each goes to the preview list the print screen installs,
// or to the printer when the operator asks for it, where a failure to print
// is reported as the terminal reports its other errors. PreviewList is the
// list the print screen shows.
#pragma once

#include "printing/printer.h"

// Report `report` (VIEW_*) into the preview list; `reprint` marks a receipt
// printed again.
int ShowReport(unsigned dwThread, int report, bool reprint);
// The same report on the printer.
void PrintReportOnPrinter(unsigned dwThread, int report, bool reprint);
// The authorization receipt of `authNumber` on the printer, as a new one.
void PrintAuthorizationReceipt(unsigned dwThread, const char* authNumber);
