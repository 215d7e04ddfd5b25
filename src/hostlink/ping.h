// The link validation ping: while a TCP connection to the host lasts (and
// PFIX_PING_COM is set) a thread sends one ICMP echo request to the host
// about every second and logs each answer with its round-trip time. The
// pings only leave a trace in the log; they never change a transaction.
#pragma once

#include <cstdint>
#include <string>

// The 44-byte echo request: type 8, code 0, checksum, identifier and
// sequence (network order), the send time (milliseconds since boot) and 32
// "E".
constexpr int PING_PACKET_SIZE = 44;
void BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t sendTimeMs,
                      unsigned char out[PING_PACKET_SIZE]);

// Sends up to `attempts` echo requests to the host (name or dotted address)
// and waits up to timeoutSeconds for each answer; 1 when an answer came,
// else 0. Everything is logged ("iPing: ...").
int iPing(unsigned dwThread, const char* host, int attempts, int timeoutSeconds);

// The reply time-out of the ping thread: PFIX_PING_TO when it is 1 to 10,
// else 2 seconds.
int PingTimeoutSeconds();

// Whether a ping thread runs.
bool PingRunning();

// The terminal's ping thread as the TCP layer starts and stops it.
class LinkPinger;
LinkPinger& TerminalLinkPinger();
