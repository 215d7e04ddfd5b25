// Receipts composed from stored transactions with the line primitives of
// printing/printer.h, so they go to the preview list or to the printer as
// the printer-output flag says: the authorization receipt, the sale receipt,
// the linked coupon (the sale receipt followed by the host's receipt text)
// and the cancellation receipt. A reprint carries "*** REIMPRESSAO ***".
//
// Lines are Windows-1252 and laid out for 40 columns; a narrower printer
// cuts them. Each receipt is one document: on the printer it ends with the
// fed lines and form feed of the settings. A product record that cannot be
// read ends a receipt after the products listed before it. Each shows
// "Imprimindo ..." on the status line; only the linked coupon clears it at
// its end. Results: 0 (also when there was nothing to print), 1 when a
// record could not be read (reported), or the primitive's
// PRN_PRINTER_FAILED / PRN_PREVIEW_FAILED at the first line that failed
// (not reported: the caller does).
#pragma once

// The authorization of host NSU `authNumber` (its leading number; empty: the
// last stored transaction), searched from the first record on. Ends by
// writing the interface file of the transaction context when the context
// holds that authorization, also after a printer line or the reasons file
// failed.
int iImpAutorizacao(unsigned dwThread, const char* authNumber, bool reprint);

// The sale of host NSU `authNumber` (12 digits), searched from the last
// record backwards and loaded into the transaction context; nothing is
// printed for a number of fewer than 12 characters.
int iImpVenda(unsigned dwThread, const char* authNumber, bool reprint);

// The linked coupon: the sale receipt of the shared authorization number,
// then the sale receipt text the host sent (its "@" are line breaks), also
// when the sale part could not be read. Only while a sale receipt text is
// held.
int iImpRecibo(unsigned dwThread);

// The receipt of the cancellation just made (transaction context):
// `authNumber` is the cancelled authorization's number, `cancelNumber` the
// cancellation's.
int iImpCancel(unsigned dwThread, const char* authNumber, unsigned cancelNumber);
