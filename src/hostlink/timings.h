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
};

extern LinkTimings gstLinkTimings;
