/*
 * Manages each channel's connection. ISO8583_Open fixes the protocol word. Connect either dials
 * through the modem link or makes a nonblocking TCP connect, possibly followed by the NPP1 offer,
 * and Disconnect and Close undo it. Every change to a channel's connection fields goes through
 * ChangeLink, which holds the channel's mutex and then republishes its ChannelLink view, so
 * LookAtChannel gives other threads a consistent snapshot. A channel must be opened before it is
 * connected, or Connect returns ISO8583_STATE. iTCPConnect adds host name lookup from the
 * configuration and, when PFIX_PING_COM is set, starts the link pinger.
 */
#include "hostlink/tcp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/state.h"
#include "hostlink/block.h"
#include "hostlink/framing.h"
#include "hostlink/modem.h"
#include "hostlink/ping.h"
#include "hostlink/sockio.h"
#include "hostlink/timings.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

constexpr int kConnections = 4;     // NPP1 is offered on up to four connections
constexpr int kLinkHeader = 5;
constexpr int kMaxLinkAddress = 49;
// The codec modes that ISO8583_Open switches on for a word with PROT_ASCII and switches off for
// any other word.
constexpr std::uint8_t kCodecModes = MODE_ASCII_MTI | MODE_ASCII_NUM | MODE_HEX_BIN;
// The protocol words ISO8583_Open accepts. Accepted ignores bit 0x10, so 0x3110 passes as 0x3100.
constexpr int kAcceptedWords[] = {0x801,  0xA01,  0x3100, 0x3300,  0x3400,  0x3600,  0x4000,
                                  0x4200, 0xC000, 0xC200, 0x14000, 0x14200, 0x24000, 0x24200};

// An installed pinger replaces the terminal's own; null falls back to TerminalLinkPinger.
std::atomic<LinkPinger*> g_pinger{nullptr};

bool Accepted(int word) {
  for (int w : kAcceptedWords) {
    if (w == (word & ~0x10)) return true;
  }
  return false;
}

bool IsTcp(const ISO8583_CHANNEL& ch) { return (ch.iProtocol & PROT_TCP) != 0; }

// Each channel's connection as others may look at it, under its lock.
struct ChannelGuard {
  std::mutex mu;
  ChannelLink view;
};
// One lock and one published view per channel, indexed by dwThread.
ChannelGuard g_links[ISO8583_CHANNELS];

// Brings the view of channel dwThread up to date after its connection
// fields changed (the caller holds the lock).
void PublishLocked(unsigned dwThread, const ISO8583_CHANNEL& ch) {
  ChannelLink& v = g_links[dwThread].view;
  // A channel counts as open whenever its protocol word is not -1, and tcp is set only for an open
  // channel.
  v.open = ch.iProtocol != -1;
  v.tcp = v.open && IsTcp(ch);
  v.connected = (ch.mode & MODE_CONNECTED) != 0;
  v.linkReady = (ch.mode & MODE_LINK_READY) != 0;
  v.socket = ch.socket;
}

// Changes the channel's connection fields under its lock, and publishes
// them.
template <typename Change>
auto ChangeLink(unsigned dwThread, ISO8583_CHANNEL& ch, Change change) {
  std::lock_guard<std::mutex> lock(g_links[dwThread].mu);
  // Publish is destroyed after change() returns and before the lock_guard declared earlier is
  // released. So the view is refreshed under the lock after every change, even when change leaves
  // by an exception, and change's result is returned unchanged.
  struct Publish {
    unsigned t;
    ISO8583_CHANNEL& c;
    ~Publish() { PublishLocked(t, c); }
  } publish{dwThread, ch};
  return change();
}

// Closes the channel's socket, if it has one; 0 or the Winsock failure. The
// descriptor is closed under the channel's lock, so that a look at the
// channel never meets it closed, or already given to another file. What was
// received on it and not taken goes with it.
int CloseSocket(unsigned dwThread, ISO8583_CHANNEL& ch) {
  return ChangeLink(dwThread, ch, [dwThread, &ch] {
    // The buffer is emptied even when there is no socket, so a channel without a connection never
    // keeps received bytes.
    ChannelReceiveBuffer(dwThread).Clear();
    if (ch.socket < 0) return 0;
    platform::UniqueFd fd(ch.socket);
    // The channel drops the descriptor before it is closed, so a view published afterwards never
    // names the closed socket.
    ch.socket = -1;
    return platform::SocketClose(&fd);
  });
}

// Clears the given bits of the channel's mode.
void ClearMode(unsigned dwThread, ISO8583_CHANNEL& ch, std::uint8_t bits) {
  ChangeLink(dwThread, ch, [&] { ch.mode &= static_cast<std::uint8_t>(~bits); });
}

// "a.b.c.d:port" into address and port.
bool ParseHostPort(const char* text, std::uint32_t* addr, std::uint16_t* port) {
  const char* colon = std::strchr(text, ':');
  if (!colon || colon - text > 15) return false;
  char host[16];
  std::memcpy(host, text, static_cast<std::size_t>(colon - text));
  host[colon - text] = '\0';
  if (!platform::ParseDottedIPv4(host, addr)) return false;
  char* end = nullptr;
  long p = std::strtol(colon + 1, &end, 10);
  if (end == colon + 1 || *end != '\0' || p < 1 || p > 65535) return false;
  *port = static_cast<std::uint16_t>(p);
  return true;
}

int ConnectFailure(unsigned dwThread, int code) {
  Log(dwThread, "[ISO8583] Socket Error 2 - %u", static_cast<unsigned>(code));
  // Only a time-out and a refusal are mapped; any other connect failure is returned as the Winsock
  // code itself.
  if (code == platform::WSAETIMEDOUT) return ISO8583_TIMEOUT;
  if (code == platform::WSAECONNREFUSED) return ISO8583_NOCONN;
  return code;
}

// One connect attempt: 0 with the connected socket in *out, 1 when it timed
// out, else the result code of a failure.
int ConnectOnce(unsigned dwThread, std::uint32_t addr, std::uint16_t port, unsigned attempt, platform::UniqueFd* out) {
  // fd closes the socket on every early return; only a completed connect moves it to *out.
  platform::UniqueFd fd;
  int rc = platform::SocketOpenStream(&fd);
  if (rc != 0) {
    Log(dwThread, "[ISO8583] Socket Error 1 - %u", static_cast<unsigned>(rc));
    return rc;
  }
  rc = platform::SocketSetNonBlocking(fd.get());
  if (rc != 0) {
    Log(dwThread, "[ISO8583] Socket Error 3 - %u", static_cast<unsigned>(rc));
    return rc;
  }
  Log(dwThread, "[ISO8583] Tentativa de conexão %u", attempt);
  rc = platform::SocketConnectStart(fd.get(), addr, port);
  // WSAEWOULDBLOCK is the normal start of a nonblocking connect, and 0 means it completed at once.
  if (rc != 0 && rc != platform::WSAEWOULDBLOCK) return ConnectFailure(dwThread, rc);
  std::int64_t end = platform::MonotonicMs() + CurrentLinkTimings().connectAttemptMs;
  bool done = rc == 0;
  // A connection still being made is given up when a stop is asked, or
  // its transaction is abandoned.
  while (!done && platform::MonotonicMs() < end && !StopRequested() && !TransactionCancelled()) {
    bool waitFailed = false;
    rc = platform::SocketConnectWait(fd.get(), CurrentLinkTimings().connectPollMs, &done, &waitFailed);
    if (done && waitFailed) {
      Log(dwThread, "[ISO8583] Socket Error 2B - %u", static_cast<unsigned>(rc));
      return rc;
    }
    if (done && rc != 0) return ConnectFailure(dwThread, rc);
  }
  // A connect that ran out of time reports 1, the value the caller retries on. So does a wait
  // ended by a stop or by an abandoned transaction.
  if (!done) return 1;
  *out = std::move(fd);
  return 0;
}

// Zero-timeout check of a connection marked connected: 0 when it can be
// reused, 1 when it is dead (closed, connect anew), else the Winsock code.
int CheckReuse(unsigned dwThread, ISO8583_CHANNEL& ch) {
  bool usable = false;
  int rc = platform::SocketUsable(ch.socket, &usable);
  // A failure of the check itself also closes the connection, but it keeps the NPP1 and block
  // bits. A dead connection clears them, so the next connection negotiates again.
  if (rc != 0) {
    Log(dwThread, "[ISO8583] Socket Error 2C - %u", static_cast<unsigned>(rc));
    CloseSocket(dwThread, ch);
    ClearMode(dwThread, ch, MODE_CONNECTED);
    return rc;
  }
  if (usable) return 0;
  CloseSocket(dwThread, ch);
  ClearMode(dwThread, ch, MODE_CONNECTED);
  ch.iProtocol &= ~(PROT_NPP1 | PROT_BLOCK);
  return 1;
}

int ConnectTcp(unsigned dwThread, ISO8583_CHANNEL& ch, const char* address, int iRetry, bool* reused) {
  // Only a channel marked connected that still has a socket is checked, and *reused is set only
  // here.
  if ((ch.mode & MODE_CONNECTED) && ch.socket >= 0) {
    int rc = CheckReuse(dwThread, ch);
    *reused = rc == 0;
    // 0 keeps the live connection and an error is returned as is; 1 falls through to a new
    // connection.
    if (rc != 1) return rc;
  }
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  if (!address || !ParseHostPort(address, &addr, &port)) {
    Log(dwThread, "[ISO8583] Endereco invalido: %s", address ? address : "");
    return ISO8583_BADPARAM;
  }
  // Any stale socket is closed before the new attempts.
  CloseSocket(dwThread, ch);
  platform::UniqueFd fd;
  int rc = 1;
  // Each attempt that timed out is followed by a pause. A stop, a cancellation, a success or a
  // hard failure ends the loop. With iRetry at 0 or below no attempt runs, and the result is
  // ISO8583_TIMEOUT.
  for (int attempt = 0; attempt < iRetry && rc == 1 && !StopRequested() && !TransactionCancelled(); ++attempt) {
    rc = ConnectOnce(dwThread, addr, port, static_cast<unsigned>(attempt), &fd);
    if (rc == 1) PauseUnlessStopped(CurrentLinkTimings().connectPauseMs);
  }
  if (rc == 1) return ISO8583_TIMEOUT;
  if (rc != 0) return rc;
  if (ch.iProtocol & PROT_CSI) PauseUnlessStopped(CurrentLinkTimings().csiPauseMs);
  rc = platform::SocketSetNonBlocking(fd.get());
  if (rc != 0) {
    Log(dwThread, "[ISO8583] Socket Error 3 - %u", static_cast<unsigned>(rc));
    return rc;
  }
  // The socket and MODE_CONNECTED appear together in the view. release hands ownership of the
  // descriptor to the channel, and CloseSocket takes it back.
  ChangeLink(dwThread, ch, [&] {
    // A new connection starts with nothing received.
    ChannelReceiveBuffer(dwThread).Clear();
    ch.socket = fd.release();
    ch.mode |= MODE_CONNECTED;
  });
  // SiTef, Scope and CSI channels never get the NPP1 offer.
  if (!(ch.iProtocol & (PROT_SITEF | PROT_SCOPE | PROT_CSI))) {
    // The offer goes out in plain mode on every new connection.
    ch.iProtocol &= ~(PROT_NPP1 | PROT_BLOCK);
    Npp1Negotiate(dwThread);
  }
  return 0;
}

// Link header and link address of a modem channel from the address text.
int SetLinkAddress(ISO8583_CHANNEL& ch, const char* address) {
  if (!address) address = "";
  std::size_t n = std::strlen(address);
  std::memset(ch.link_address, 0, sizeof ch.link_address);
  // With PROT_HEADER, up to five characters form the link header and at most 44 may follow. So 49
  // characters fit and 50 give ISO8583_BADPARAM. Without PROT_HEADER or PROT_RENPAC, the link
  // address stays all zero.
  if (ch.iProtocol & PROT_HEADER) {
    std::size_t header = n < kLinkHeader ? n : kLinkHeader;
    if (n - header > kMaxLinkAddress - kLinkHeader) return ISO8583_BADPARAM;
    std::memcpy(ch.link_address, address, n);
  } else if (ch.iProtocol & PROT_RENPAC) {
    if (n > kMaxLinkAddress) return ISO8583_BADPARAM;
    std::memcpy(ch.link_address, address, n);
  }
  return 0;
}

int ConnectModem(unsigned dwThread, ISO8583_CHANNEL& ch, const ModemDial& dial, const char* address) {
  if (dial.retry < 1 || dial.timeoutSec < 1) return ISO8583_BADPARAM;
  if (SetLinkAddress(ch, address) != 0) return ISO8583_BADPARAM;
  Log(dwThread, "[ISO8583] Channel(dwThread).iProtocol & 0xFF %x", static_cast<unsigned>(ch.iProtocol & 0xFF));
  Log(dwThread, "[ISO8583] pszPrefix %s", dial.prefix);
  Log(dwThread, "[ISO8583] pszNumber %s", dial.number);
  Log(dwThread, "[ISO8583] iDT_WaitSec %d", dial.dialToneWaitSec);
  Log(dwThread, "[ISO8583] iTimeOut %d", dial.timeoutSec);
  Log(dwThread, "[ISO8583] iHoldTime %d", dial.holdTimeMs);
  Log(dwThread, "[ISO8583] iRetry %d", dial.retry);
  Log(dwThread, "[ISO8583] iDialMode %d", dial.dialMode);
  int rc = GetModemLink().Dial(dwThread, dial);
  // The dial parameters were already checked above, so a BADPARAM from the modem link is reported
  // as a hardware error.
  if (rc == ISO8583_BADPARAM) return ISO8583_HWERR;
  if (rc != 0) return rc;
  // The channel is now connected but not link ready; MODE_LINK_READY is set only by
  // SetChannelLinkReady once the handshake is done.
  ChangeLink(dwThread, ch, [&ch] { ch.mode = static_cast<std::uint8_t>((ch.mode & ~MODE_LINK_READY) | MODE_CONNECTED); });
  return 0;
}

// ISO8583_Connect; *reused tells whether a live TCP connection was kept.
int Connect(unsigned dwThread, const char* pszPrefix, const char* pszNumber, int iDT_WaitSec, int iDialMode,
            const char* address, int iRetry, int iTimeOut, int iHoldTime, bool* reused) {
  *reused = false;
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  // The channel must have been opened first.
  if (ch.iProtocol == -1) return ISO8583_STATE;
  ReseedPacketNumber();
  // TCP uses only address and iRetry; the dial values go to the modem path alone.
  if (IsTcp(ch)) return ConnectTcp(dwThread, ch, address, iRetry, reused);
  ModemDial dial;
  dial.prefix = pszPrefix ? pszPrefix : "";
  dial.number = pszNumber ? pszNumber : "";
  dial.dialToneWaitSec = iDT_WaitSec;
  dial.dialMode = iDialMode;
  dial.retry = iRetry;
  dial.timeoutSec = iTimeOut;
  dial.holdTimeMs = iHoldTime;
  return ConnectModem(dwThread, ch, dial, address);
}

}  // namespace

LinkPinger& GetLinkPinger() {
  LinkPinger* p = g_pinger.load();
  return p ? *p : TerminalLinkPinger();
}

void SetLinkPinger(LinkPinger* pinger) { g_pinger.store(pinger); }

int ISO8583_Open(unsigned dwThread, int iProtocol, int speed) {
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  // For a modem word, the modem link is closed first and reopened below at the given speed.
  if (!(iProtocol & PROT_TCP)) GetModemLink().Close(dwThread);
  CloseSocket(dwThread, ch);
  // The channel is marked closed before the word is checked, so a rejected word leaves it closed,
  // with only its codec modes changed.
  ChangeLink(dwThread, ch, [&] {
    ch.iProtocol = -1;
    ch.mode &= static_cast<std::uint8_t>(~(MODE_CONNECTED | MODE_LINK_READY));
    if (iProtocol & PROT_ASCII) {
      ch.mode |= kCodecModes;
    } else {
      ch.mode &= static_cast<std::uint8_t>(~kCodecModes);
    }
  });
  if (!Accepted(iProtocol)) return ISO8583_BADPARAM;
  if (!(iProtocol & PROT_TCP) && GetModemLink().Open(dwThread, speed) != 0) return ISO8583_HWERR;
  // The word is stored only after the modem opened, and storing it is what makes the channel open.
  ChangeLink(dwThread, ch, [&] { ch.iProtocol = iProtocol; });
  return 0;
}

int ISO8583_Connect(unsigned dwThread, const char* pszPrefix, const char* pszNumber, int iDT_WaitSec, int iDialMode,
                    const char* address, int iRetry, int iTimeOut, int iHoldTime) {
  bool reused = false;
  return Connect(dwThread, pszPrefix, pszNumber, iDT_WaitSec, iDialMode, address, iRetry, iTimeOut, iHoldTime,
                 &reused);
}

int ISO8583_ConnectRetry(unsigned dwThread, const char* pszPrefix, const char* pszNumber, int iDT_WaitSec,
                         int iDialMode, const char* address, int iRetry, int iTimeOut, int iHoldTime) {
  // n counts the connections made, and the fourth is kept even without NPP1. A reused connection,
  // a modem channel, accepted NPP1 or a stop also end the loop. Every other pass disconnects and
  // connects again, so the host gets a new offer.
  for (int n = 1;; ++n) {
    bool reused = false;
    int rc = Connect(dwThread, pszPrefix, pszNumber, iDT_WaitSec, iDialMode, address, iRetry, iTimeOut, iHoldTime,
                     &reused);
    if (rc != 0) return rc;
    // A live connection kept from before has had its NPP1 offer already.
    const ISO8583_CHANNEL& ch = Channel(dwThread);
    if (reused || !IsTcp(ch) || (ch.iProtocol & PROT_NPP1) || n >= kConnections || StopRequested()) return 0;
    ISO8583_Disconnect(dwThread);
  }
}

int ISO8583_Disconnect(unsigned dwThread) {
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  // A channel that is not connected gives ISO8583_STATE, not success.
  if (!(ch.mode & MODE_CONNECTED)) return ISO8583_STATE;
  // The mode is cleared first, so the view shows the channel disconnected before its socket or
  // line goes.
  ClearMode(dwThread, ch, MODE_CONNECTED);
  int rc = IsTcp(ch) ? CloseSocket(dwThread, ch) : GetModemLink().HangUp(dwThread);
  return rc != 0 ? ISO8583_HWERR : 0;
}

int ISO8583_Close(unsigned dwThread) {
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  bool failed = false;
  // Each step runs even after an earlier one failed. The channel ends closed in every case, and a
  // single ISO8583_HWERR stands for any failure.
  if (ch.mode & MODE_CONNECTED) failed = ISO8583_Disconnect(dwThread) != 0;
  if (CloseSocket(dwThread, ch) != 0) failed = true;
  if (ch.iProtocol != -1 && !IsTcp(ch) && GetModemLink().Close(dwThread) != 0) failed = true;
  ChangeLink(dwThread, ch, [&ch] {
    ch.iProtocol = -1;
    ch.mode &= static_cast<std::uint8_t>(~(MODE_CONNECTED | MODE_LINK_READY));
  });
  return failed ? ISO8583_HWERR : 0;
}

int LookAtChannel(unsigned dwThread, const std::function<int(const ChannelLink&)>& look) {
  // A channel out of range is seen as the default link: closed, with no socket.
  if (dwThread >= ISO8583_CHANNELS) return look(ChannelLink{});
  std::lock_guard<std::mutex> lock(g_links[dwThread].mu);
  return look(g_links[dwThread].view);
}

void SetChannelLinkReady(unsigned dwThread) {
  if (dwThread >= ISO8583_CHANNELS) return;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  ChangeLink(dwThread, ch, [&ch] { ch.mode |= MODE_LINK_READY; });
}

int iTCPConnect(unsigned dwThread, int connection) {
  const InitRec init = Init();
  // Any connection other than 2 uses COM_TEL1.
  const char* field = connection == 2 ? init.COM_TEL2 : init.COM_TEL1;
  // Room for the dotted address that replaces a short host name, with the
  // port that follows it.
  char address[sizeof Init().COM_TEL1 + 16];
  // sizeof does not call Init(); it only gives the size of the fixed-width field. The field is
  // copied, terminated after its last byte and stripped of trailing blanks.
  std::memcpy(address, field, sizeof Init().COM_TEL1);
  address[sizeof Init().COM_TEL1] = '\0';
  for (std::size_t n = std::strlen(address); n > 0 && address[n - 1] == ' ';) address[--n] = '\0';
  // A first character above '9' means a host name, since digits and '.' sort below it. The name is
  // resolved without its ":port" suffix, and the suffix is put back after the dotted address, so
  // "host:3000" becomes "a.b.c.d:3000".
  if (static_cast<unsigned char>(address[0]) > '9') {
    char* colon = std::strchr(address, ':');
    char port[sizeof Init().COM_TEL1 + 1] = "";
    if (colon) {
      std::snprintf(port, sizeof port, "%s", colon);
      *colon = '\0';
    }
    std::uint32_t ip = 0;
    char official[256];
    if (platform::ResolveIPv4(address, &ip, official, sizeof official) != 0) {
      ErrorReport(dwThread, "Endereço do host é invalido");
      Log(dwThread, "Util: iTCPConnect saindo com erro");
      return ISO8583_NOCONN;
    }
    Log(dwThread, "Util: gethostbyname retornou %s", official);
    // ip holds the address with its first byte in the top eight bits.
    std::snprintf(address, sizeof address, "%u.%u.%u.%u%s", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                  ip & 0xFF, port);
  }
  Log(dwThread, "Util: Conectando socket %s", address);
  // Three connect attempts per connection; the prefix, number and dial values are not used on TCP.
  int rc = ISO8583_ConnectRetry(dwThread, "", "", 0, 0, address, 3, 0, 0);
  if (rc == 0 && Pfix().PFIX_PING_COM) {
    char* colon = std::strchr(address, ':');
    // The pinger gets the address without its port.
    if (colon) *colon = '\0';
    GetLinkPinger().Start(dwThread, address);
  }
  return rc;
}
