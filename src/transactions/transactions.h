// The six host transactions, each behind its retry wrapper, and the storing of
// a completed transaction. They run on the calling thread (the worker threads
// of workers.h call them with thread index 2; the V2 file handler calls them
// directly). Each returns 0 on success, 39 when the host refused (its text has
// been reported), other small codes for local failures.
#pragma once

#include <cstddef>

// Initialization: skipped (returns 0, counted) when already made today and
// the host did not ask for another one.
int DoInitialization(unsigned dwThread);
// Authorization; `authNumber` (in/out, `size` bytes) holds the number of an
// authorization to query or is empty, and receives the new number.
int DoAuthorization(unsigned dwThread, char* authNumber, std::size_t size);
// Sale of the products in FILE_TPRD for the authorization number (may be
// empty) under the sale number.
int DoSale(unsigned dwThread, const char* authNumber, const char* saleNumber);
// Cancellation of kind CANC_* (workers.h).
int DoCancellation(unsigned dwThread, int kind, const char* authNumber, const char* saleNumber);
// Closing of the PBM class and, when the pharmacy accepts convênios, of the
// convênio class.
int DoClosing(unsigned dwThread);
// Balance query of the card in the context.
int DoBalance(unsigned dwThread);

// Stores the context as a completed transaction in FILE_LOT (and, for an
// authorization, its products in FILE_PRD); 0, or 1 when it was not stored.
int GravaTrans(unsigned dwThread);

// Pauses of the transactions, in milliseconds; tests shorten them before
// any transaction runs.
struct TransTimings {
  unsigned initRetryPauseBound = 5000;  // random pause between initialization attempts: 0 to bound - 1
  unsigned versionReportPause = 1500;   // after the version report, sent without an answer
};
TransTimings& CurrentTransTimings();
