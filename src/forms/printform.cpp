/*
 * Runs reports and the authorization receipt, directing their output to the printer inside a
 * ScopedPrinterOutput scope. A negative result is reported through ISO8583_Error.
 */
#include "forms/printform.h"

#include "iso8583/errors.h"
#include "printing/receipts.h"
#include "printing/reports.h"

int ShowReport(unsigned dwThread, int report, bool reprint) { return PrintReport(dwThread, report, reprint); }

void PrintReportOnPrinter(unsigned dwThread, int report, bool reprint) {
  int rc;
  {
    ScopedPrinterOutput output;
    rc = PrintReport(dwThread, report, reprint);
  }
  if (rc < 0) ISO8583_Error(dwThread, rc);
}

void PrintAuthorizationReceipt(unsigned dwThread, const char* authNumber) {
  int rc;
  {
    ScopedPrinterOutput output;
    rc = iImpAutorizacao(dwThread, authNumber, false);
  }
  if (rc < 0) ISO8583_Error(dwThread, rc);
}
