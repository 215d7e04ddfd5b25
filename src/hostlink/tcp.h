// Opening, connecting, disconnecting and closing a thread's message channel
// for its protocol word, and the TCP side of the host link: host name
// lookup, non-blocking connect with bounded attempts, reuse of a live
// connection and the NPP1 offer. Modem channels are handed to the modem link.
#pragma once

#include <functional>

// Opens the channel for a protocol word (modem words also open the modem).
int ISO8583_Open(unsigned dwThread, int iProtocol, int speed);
// Connects an open channel: dials the modem, or connects the TCP socket to
// the "a.b.c.d:port" address (reusing a live connection).
int ISO8583_Connect(unsigned dwThread, const char* pszPrefix, const char* pszNumber, int iDT_WaitSec, int iDialMode,
                    const char* address, int iRetry, int iTimeOut, int iHoldTime);
// ISO8583_Connect, repeated on plain TCP until the host accepts NPP1 or the
// fourth connection has been made.
int ISO8583_ConnectRetry(unsigned dwThread, const char* pszPrefix, const char* pszNumber, int iDT_WaitSec,
                         int iDialMode, const char* address, int iRetry, int iTimeOut, int iHoldTime);
int ISO8583_Disconnect(unsigned dwThread);
int ISO8583_Close(unsigned dwThread);

// What another thread may look at of a channel's connection while the
// channel's own thread uses it (the poll thread's link indicator beside a
// worker): kept by the functions above, which open, connect and close the
// channel, under the channel's lock, and its socket is closed under the same
// lock, so that a look never meets a half-made change nor a descriptor
// closed, or reused by another file, under it.
struct ChannelLink {
  bool open = false;       // opened for a protocol word
  bool tcp = false;
  bool connected = false;  // MODE_CONNECTED
  bool linkReady = false;  // MODE_LINK_READY (modem links: the handshake done)
  int socket = -1;
};
// Runs look on channel dwThread's link under its lock; its result.
int LookAtChannel(unsigned dwThread, const std::function<int(const ChannelLink&)>& look);
// A modem channel's handshake is done (MODE_LINK_READY).
void SetChannelLinkReady(unsigned dwThread);

// Resolves and connects the host address of connection 1 (COM_TEL1) or 2
// (COM_TEL2).
int iTCPConnect(unsigned dwThread, int connection);

// The link validation ping that accompanies TCP connections when PFIX_PING_COM
// is set: the terminal's ping thread (ping.h) unless another is installed.
class LinkPinger {
 public:
  virtual ~LinkPinger() = default;
  virtual void Start(unsigned dwThread, const char* host) = 0;
  virtual void Stop() = 0;
};
LinkPinger& GetLinkPinger();
void SetLinkPinger(LinkPinger* pinger);
