// Reports of the terminal's configuration and stored tables, for the operator
// and for support: configuration, convênios, transactions, products (of the
// stored transactions or of the one under way) and refusal reasons, composed
// with the line primitives of printing/printer.h, so that they go to the
// preview list or to the printer as the printer-output flag says. The table
// reports also have a load mode that reads every record and prints nothing
// (the start-up preload fills the record cache with it).
//
// Wide reports switch the line width while they print (convênios 77,
// transactions 78, products 98 columns) and put the configured width back
// afterwards. Every report that prints ends with a "-" separator (logged as
// 40 of it) and the end of the document, also one whose records could not
// all be read. Results as for the receipts: 0, 1 when a record could not be
// read (reported), or the primitive's PRN_PRINTER_FAILED /
// PRN_PREVIEW_FAILED at the first line that failed.
#pragma once

// Print flag of the table reports.
constexpr int REPORT_LOAD = 0;   // read every record, print nothing
constexpr int REPORT_PRINT = 1;

int PrintConfig(unsigned dwThread);
int PrintConv(unsigned dwThread, int print);
int PrintTrans(unsigned dwThread, int print);
// `file` is FILE_PRD (the products of stored transactions) or FILE_TPRD
// (those of the transaction under way or last consulted).
int PrintProd(unsigned dwThread, int print, int file);
int PrintMot(unsigned dwThread, int print);

// What the print screen shows for the report selector giRelatorio (VIEW_*):
// the authorization receipt of the authorization-number buffer (a reprint
// when `reprint`), configuration, convênios, products consulted,
// transactions, refusal reasons, the last sale's receipt with its linked
// coupon, products sold, the receipt of the cancellation in the transaction
// context. An unknown selector prints nothing and returns 0.
int PrintReport(unsigned dwThread, int report, bool reprint);
