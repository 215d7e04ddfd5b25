// One request/response exchange with the host: sends the request built in the
// thread's channel, waits for the response, checks that its message type
// answers the request, and turns every failure into its operator message.
// Also holds the per-transaction message budget.
#pragma once

#include "base/records.h"

// Results of iSendReceive besides 0 and ISO8583_CONNABORT.
constexpr int EXCH_SEND_FAILED = 1;     // send failed or message budget exhausted
constexpr int EXCH_NO_RESPONSE = 2;     // no valid response
constexpr int EXCH_WRONG_MTI = 3;       // response with another message type
constexpr int EXCH_OPER_WRITE = 5;      // the operation record could not be written

// `kind` is the transaction type (TIPOTR_* 1-6) of the request sent: 0100
// answered by 0110 (authorization, its cancellation), 0200 by 0210 (sale, its
// cancellation), 0820 by 0830 (initialization), 0500 by 0510 (closing).
// 0, 1, 2, 3, 5 or ISO8583_CONNABORT (the caller reconnects and repeats).
int iSendReceive(unsigned dwThread, int kind);

// Expected response MTI of a kind ("0110" ...), or nullptr for another kind.
const char* ExpectedResponseMti(int kind);
// Response timeout in seconds from COM_TOUTMSG: its two digits, or 60 when
// they make less than 30 (empty and non-numeric included).
int ResponseTimeout();

// Message budget of the transaction under way: the count restarts at 0 and
// up to limit + 1 exchanges are made.
void SetMessageBudget(int limit);
int MessageCount();
