// Link framing: plain TCP, SiTef and Scope length prefixes, the CSI header,
// the STX/ESC/CRC block protocol with acknowledgement and retransmission, the
// reassembly of concatenated blocks, the NPP1 negotiation and the CompISO
// compression of initialization messages.
#pragma once

#include <cstdint>
#include <string>

// Sends the channel's bytes from its start position to its write position.
int TransmitMessage(unsigned dwThread);
// Receives one complete response into the channel and sets its cursors.
int ReceiveFrame(unsigned dwThread, int timeoutSeconds);
// The same with the timeout in milliseconds.
int ReceiveFrameMs(unsigned dwThread, int timeoutMs);

// Offers NPP1 on a freshly connected plain TCP channel; true (and the block
// protocol bits set) when the host accepted. Never fails the connection.
bool Npp1Negotiate(unsigned dwThread);

// One line of the hex dump: "%04X " offset, up to 16 bytes as "%02X" (two
// blanks for each missing one), a blank, then the bytes as characters with
// control, non-ASCII, "'", "%" and "\" shown as ".".
std::string HexDumpLine(const unsigned char* bytes, int count, int offset);
// Logs the title, then the bytes as hex dump lines.
void LogHexDump(unsigned dwThread, const char* title, const unsigned char* bytes, int length);
