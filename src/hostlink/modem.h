// The modem link as the rest of the host link sees it: open and close the
// device, dial, hang up, the call state, the link handshake after the call is
// up (ENQ of the own central, PAD dialogue of the packet network) and the byte
// I/O the block protocol runs on. The built-in link has no modem and answers
// every operation with a hardware error; the modem driver installs the real
// one, tests install fakes.
#pragma once

#include "hostlink/block.h"

// Arguments of one modem call.
struct ModemDial {
  const char* prefix = "";
  const char* number = "";
  int dialToneWaitSec = 0;
  int dialMode = 0;     // 1 tone, 0 pulse
  int retry = 1;
  int timeoutSec = 60;
  int holdTimeMs = 0;
};

class ModemLink : public ByteLink {
 public:
  // 0, or ISO8583_HWERR when the device cannot be opened.
  virtual int Open(unsigned dwThread, int speed) = 0;
  // 0, or ISO8583_HWERR.
  virtual int Close(unsigned dwThread) = 0;
  // Places the call: 0, ISO8583_BADPARAM for a device-level parameter
  // failure, or another result code.
  virtual int Dial(unsigned dwThread, const ModemDial& dial) = 0;
  virtual int HangUp(unsigned dwThread) = 0;
  // Connection status (status.h) from the call state.
  virtual int CallStatus(unsigned dwThread) = 0;
  // Runs the link handshake of a connected call for the channel's protocol
  // word and link address; CONN_CONNECT when the link is ready, else
  // CONN_SYNCERROR or CONN_PROFILE_ERROR.
  virtual int Handshake(unsigned dwThread, int iProtocol, const char* linkAddress) = 0;
  // Discards pending input.
  virtual void Flush(unsigned dwThread) = 0;
  bool WatchesPadPrompt() const override { return true; }
};

// The installed modem link (the built-in one without a modem until another is
// installed). Install before any link is in use.
ModemLink& GetModemLink();
void SetModemLink(ModemLink* link);
