// The connection manager: obtains the link to the host for a transaction
// (primary, then secondary connection of the COMM parameters), follows the
// call for the operator, and ends it. Holds the process-wide connection
// state: the open flag, the result of the last dial, the last-activity time
// and idle limit used for the idle disconnection, and the link's protocol
// word per connection type.
#pragma once

#include <cstdint>

#include "hostlink/status.h"

// 1 when a usable connection exists, 0 otherwise (the failure has been shown).
int iTalkHost(unsigned dwThread);
// Dials or connects connection 1 (primary) or 2 (secondary); 0 or a result
// code or a Winsock code.
int iDialHost(unsigned dwThread, int connection);
// Ends the connection; always succeeds.
void CloseHost(unsigned dwThread);
// The connection status of the channel (status.h values); ISO8583_STATE when
// the channel is not connected.
int CheckConnection(unsigned dwThread, int* statusOut);

// True when the transaction of the calling thread was abandoned (it is not
// cleared), or takes the operator's cancel request (giPedidoCancela),
// clearing it; true
// when there was one.
bool TakeCancelRequest();

// Protocol word of a connection type "0"-"6", or -1 for another character.
int ProtocolForType(char type);
// Idle limit of a dial-up connection from PFIX_LINHA, in milliseconds.
std::uint32_t HoldTimeMs();

// Whether a connection is open (set by iDialHost, cleared by CloseHost).
bool ConnectionOpen();
// Marks the time of a host exchange (requests sent, responses received).
void MarkLinkActivity();
// Last-activity time (monotonic ms, 0 none) and idle limit (ms, 0 none).
std::int64_t LinkLastActivity();
std::uint32_t LinkIdleLimit();
void SetLinkIdle(std::int64_t lastActivityMs, std::uint32_t idleLimitMs);

// Link state for the poll thread: CONN_CONNECT when the link is up. Asks the
// dial-up network when the primary type is "4" and a connection exists, else
// the channel (quietly: no log lines).
int LinkState(unsigned dwThread);
// Closes a connection idle for longer than its limit ("Fechando conexão por
// Inatividade"); true when it did. Never while a transaction runs (it may be
// waiting for the response on the connection). nowMs is the monotonic time.
bool IdleClose(unsigned dwThread, std::int64_t nowMs);
