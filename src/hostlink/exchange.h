// One request/response exchange with the host: sends the request built in the
// thread's channel, waits for the response, checks that its message type
// answers the request, and turns every failure into its operator message.
// Also holds the per-transaction message budget.
#pragma once

// Exchange kinds and the response each expects.
constexpr int EXCH_AUTORIZACAO = 1;        // 0100 -> 0110
constexpr int EXCH_VENDA = 2;              // 0200 -> 0210
constexpr int EXCH_CANC_AUTORIZACAO = 3;   // 0100 -> 0110
constexpr int EXCH_CANC_VENDA = 4;         // 0200 -> 0210
constexpr int EXCH_INICIALIZACAO = 5;      // 0820 -> 0830
constexpr int EXCH_FECHAMENTO = 6;         // 0500 -> 0510

// Results of iSendReceive besides 0 and ISO8583_CONNABORT.
constexpr int EXCH_SEND_FAILED = 1;     // send failed or message budget exhausted
constexpr int EXCH_NO_RESPONSE = 2;     // no valid response
constexpr int EXCH_WRONG_MTI = 3;       // response with another message type
constexpr int EXCH_OPER_WRITE = 5;      // the operation record could not be written

// 0, 1, 2, 3, 5 or ISO8583_CONNABORT (the caller reconnects and repeats).
int iSendReceive(unsigned dwThread, int kind);

// Expected response MTI of a kind ("0110" ...), or nullptr for another kind.
const char* ExpectedResponseMti(int kind);
// Response timeout in seconds from COM_TOUTMSG: its two digits, or 60 when
// they make less than 30 (empty and non-numeric included).
int iResponseTimeout();

// Message budget of the transaction under way: the count restarts at 0 and
// up to limit + 1 exchanges are made.
void SetMessageBudget(int limit);
int MessageCount();
