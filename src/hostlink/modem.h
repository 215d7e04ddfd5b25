// The modem link as the rest of the host link sees it: open and close the
// device, dial, hang up, the call state, the link handshake after the call is
// up (ENQ of the own central, PAD dialogue of the packet network) and the byte
// I/O the block protocol runs on, and the modem log ("modem.log" in the
// terminal's directory). The built-in link runs on the modem driver (a
// Hayes modem on a serial device); tests may install fakes.
#pragma once

#include <cstdint>
#include <string>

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

// An entry of the modem log: a new line "DD-MM-YYYY hh:mm:ss.mmm >>> " and
// the text in pieces of 50 characters (cut at 1000; "%f" written "&f";
// card data and passwords masked, control characters escaped); the same
// text goes to the diagnostic log, there preceded by logPrefix. A modem log
// that has reached MODEM_LOG_LIMIT bytes becomes modem.log.1 first.
void ModemLogEntry(const std::string& text, const char* logPrefix = "");
constexpr std::int64_t MODEM_LOG_LIMIT = 10 * 1024 * 1024;
std::string ModemLogPath();

// The installed modem link (the terminal's own unless another is
// installed). Install before any link is in use.
ModemLink& GetModemLink();
void SetModemLink(ModemLink* link);
