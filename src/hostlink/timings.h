// The waits of the host link, in one place: the defaults are the terminal's
// own; tests shorten them to run the same paths quickly. Read by the link
// code on every use; changed only while no link is in use.
#pragma once

struct LinkTimings {
  int connectAttemptMs = 5000;  // one TCP connect attempt
  int connectPollMs = 10;       // writability poll while connecting
  int connectPauseMs = 500;     // pause after an attempt that timed out
  int csiPauseMs = 500;         // settle time after a CSI connection
  int sendTimeoutMs = 5000;     // room in a full socket buffer
  int ackWaitMs = 5000;         // block protocol: ACK or NAK after each send
  int byteReadMs = 500;         // block protocol: every byte after the first
  int bytePollMs = 10;          // 1-byte socket receive of the block protocol
  int npp1ReplyMs = 3000;       // host's answer to the NPP1 init string
  int recvPollMs = 50;          // receive poll of the framed TCP links
  int statusPollMs = 500;       // status poll of an open connection
  int statusPolls = 120;        // ... at most this many times
  int followPollMs = 1000;      // following a call in progress
  int dialToneWaitMs = 3000;    // "Aguardando tom de linha"
  int managerPauseMs = 1500;    // after a failed call, dial-up settle, RAS hang-up
  int rasHangupPauseMs = 500;   // after hanging up the dial-up connection
  int rasPollMs = 500;          // state of an adopted dial-up connection
  int rasAdoptWaitMs = 60000;   // ... until it comes up
  int pppdStopMs = 5000;        // a pppd asked to end, before it is killed
  int modemReplyMs = 3000;      // a modem's answer to an AT command
  int modemGuardMs = 1000;      // silence before and after the escape "+++"
  int modemDtrDropMs = 500;     // DTR held low to hang up
  int modemDialMarginMs = 10000;  // beyond the connect time-out, for the modem's own verdict
  int modemWriteMs = 5000;      // a block's write, beyond the time the bytes take on the line
  int modemFlushMs = 500;       // silence that ends a flush of the modem input
  int enqWaitMs = 10000;        // own central: each byte while waiting for ENQ
  int padPromptMs = 1000;       // packet network: each byte of the PAD's prompt
  int padProfileMs = 1500;      // ... of its answer to the profile
  int padConfirmMs = 3000;      // ... of its confirmation of the call
  int pingStartDelayMs = 10000; // a TCP connect with the ping waits this long
  int pingPauseMs = 1000;       // between two pings
};

LinkTimings& CurrentLinkTimings();
