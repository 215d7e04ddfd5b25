// Link framing: plain TCP, SiTef and Scope length prefixes, the CSI header,
// the STX/ESC/CRC block protocol with acknowledgement and retransmission, the
// reassembly of concatenated blocks, the NPP1 negotiation and the CompISO
// compression of initialization messages.
#pragma once

#include <cstdint>

// Sends the channel's bytes from its start position to its write position.
int TransmitMessage(unsigned dwThread);
// Receives one complete response into the channel and sets its cursors.
int ReceiveFrame(unsigned dwThread, int timeoutSeconds);
