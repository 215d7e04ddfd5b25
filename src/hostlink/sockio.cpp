/*
 * Maps the Winsock results of the host link's socket sends and receives to ISO8583 result codes
 * and logs them. SocketRecvMapped polls a nonblocking socket until bytes arrive, the deadline
 * passes, the peer closes or the transaction is abandoned. SocketRecvExactly repeats it to fill a
 * length, and SocketSendMapped sends with the configured send time-out. SocketByteLink feeds the
 * block protocol from the channel's ReceiveBuffer and refills it with one bulk receive only when
 * it is empty, so bytes left from one read are handed out before the socket is read again.
 */
#include "hostlink/sockio.h"

#include <algorithm>

#include "base/log.h"
#include "base/transaction.h"
#include "hostlink/framing.h"
#include "hostlink/timings.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

// How many WSAENETRESET results one SocketRecvMapped call lets pass: the first ten poll again, and
// the eleventh gives ISO8583_CONNABORT.
constexpr int kNetResetPolls = 10;

// The action for a receive error: 0 to poll again, else the result.
int RecvErrorResult(unsigned dwThread, int code, int* netResets) {
  // Would-block and a connection reset are not failures here, and the caller polls again. The
  // caller turns a reset into ISO8583_CONNABORT once the receive then reports end of file. Any
  // code not listed gives ISO8583_HWERR.
  switch (code) {
    case platform::WSAEWOULDBLOCK:
    case platform::WSAECONNRESET:
      return 0;
    case platform::WSAEMSGSIZE:
      Log(dwThread, "[ISO8583] Socket Error 8 - %u, returning ISO8583_BUFOVR", static_cast<unsigned>(code));
      return ISO8583_BUFOVR;
    case platform::WSAENETRESET:
      // The count lives in the caller and covers one SocketRecvMapped call, not the connection.
      if (++*netResets <= kNetResetPolls) return 0;
      [[fallthrough]];
    case platform::WSAECONNABORTED:
      Log(dwThread, "[ISO8583] Socket Error 5 - %u, returning ISO8583_CONNABORT", static_cast<unsigned>(code));
      return ISO8583_CONNABORT;
    case platform::WSAENOTCONN:
    case platform::WSAESHUTDOWN:
      Log(dwThread, "[ISO8583] Socket Error 6 - %u, returning ISO8583_NOCONN", static_cast<unsigned>(code));
      return ISO8583_NOCONN;
    case platform::WSAETIMEDOUT:
      Log(dwThread, "[ISO8583] Socket Error 7 - %u, returning ISO8583_TIMEOUT", static_cast<unsigned>(code));
      return ISO8583_TIMEOUT;
    default:
      Log(dwThread, "[ISO8583] Socket Error 9 - %u, continuing", static_cast<unsigned>(code));
      return ISO8583_HWERR;
  }
}

}  // namespace

int SendErrorResult(int code) {
  switch (code) {
    case platform::WSAEMSGSIZE:
    case platform::WSAENOBUFS:
      return ISO8583_BUFOVR;
    case platform::WSAENETRESET:
    case platform::WSAECONNABORTED:
    case platform::WSAECONNRESET:
    case platform::WSAENOTCONN:
    case platform::WSAESHUTDOWN:
      return ISO8583_NOCONN;
    case platform::WSAETIMEDOUT:
      return ISO8583_TIMEOUT;
    default:
      return ISO8583_HWERR;
  }
}

// The whole send gets one result. Only a nonzero result is logged, and it is mapped through
// SendErrorResult, so WSAENOBUFS, for example, becomes ISO8583_BUFOVR.
int SocketSendMapped(unsigned dwThread, int fd, const unsigned char* bytes, int length, int* sent) {
  int rc = platform::SocketSendAll(fd, bytes, length, CurrentLinkTimings().sendTimeoutMs, sent);
  if (rc == 0) return 0;
  Log(dwThread, "[ISO8583] Socket Error 4 - %u", static_cast<unsigned>(rc));
  return SendErrorResult(rc);
}

int SocketRecvMapped(unsigned dwThread, int fd, unsigned char* buffer, int capacity, std::int64_t deadlineMs,
                     int pollMs, int* got) {
  int netResets = 0;
  // Remembers a WSAECONNRESET so that the end of file that follows reports ISO8583_CONNABORT
  // instead of LINK_CLOSED.
  bool reset = false;
  for (;;) {
    int rc = platform::SocketRecv(fd, buffer, capacity, got);
    if (rc == 0 && *got > 0) return 0;
    if (rc == 0) {
      // Nothing more will ever arrive on this connection; waiting for the
      // deadline would only spin on it. After a reset (reported once, then
      // seen as end of file) the connection was aborted and the request
      // may go again on a new one.
      if (reset) {
        Log(dwThread, "[ISO8583] Socket Error 5 - %u, returning ISO8583_CONNABORT",
            static_cast<unsigned>(platform::WSAECONNRESET));
        return ISO8583_CONNABORT;
      }
      Log(dwThread, "[ISO8583] Conexao encerrada pelo host");
      return LINK_CLOSED;
    }
    if (rc == platform::WSAECONNRESET) reset = true;
    int result = RecvErrorResult(dwThread, rc, &netResets);
    if (result != 0) return result;
    // The deadline is checked only after the error was mapped, so a hard error is reported even
    // when time is also up.
    std::int64_t left = deadlineMs - platform::MonotonicMs();
    if (left <= 0) return ISO8583_TIMEOUT;
    // An abandoned transaction waits no longer for its answer.
    if (TransactionCancelled()) return ISO8583_CANCEL;
    bool ready = false;
    // The wait never passes the deadline: with pollMs 50 and 20 ms left, it waits 20 ms. Its own
    // result is not used; the next receive reports any error.
    platform::SocketWaitReadable(fd, static_cast<int>(std::min<std::int64_t>(pollMs, left)), &ready);
  }
}

int SocketRecvExactly(unsigned dwThread, int fd, unsigned char* buffer, int length, std::int64_t deadlineMs,
                      int pollMs) {
  // The deadline covers the whole length, not each receive. The first nonzero result ends the
  // loop, and the bytes already read stay in buffer.
  int have = 0;
  while (have < length) {
    int got = 0;
    int rc = SocketRecvMapped(dwThread, fd, buffer + have, length - have, deadlineMs, pollMs, &got);
    if (rc != 0) return rc;
    have += got;
  }
  return 0;
}

int SocketByteLink::SendBlock(unsigned dwThread, const unsigned char* bytes, int length) {
  LogHexDump(dwThread, "[ISO8583] POS_iModemTxBlkEx sending ", bytes, length);
  int sent = 0;
  return SocketSendMapped(dwThread, fd_, bytes, length, &sent);
}

int SocketByteLink::ReadByte(unsigned dwThread, int timeoutMs, unsigned char* out) {
  if (pending_.Empty()) {
    int got = 0;
    // The deadline is timeoutMs from now. The refill takes whatever has arrived, up to kCapacity,
    // so the rest of a block is usually read here in one receive.
    int rc = SocketRecvMapped(dwThread, fd_, pending_.Space(), ReceiveBuffer::kCapacity,
                              platform::MonotonicMs() + timeoutMs, CurrentLinkTimings().bytePollMs, &got);
    if (rc != 0) return rc;
    pending_.Filled(got);
  }
  *out = pending_.Take();
  return 0;
}

ReceiveBuffer& ChannelReceiveBuffer(unsigned dwThread) {
  // One buffer per channel for the whole process. dwThread indexes the array directly, so it must
  // be below ISO8583_CHANNELS.
  static ReceiveBuffer buffers[ISO8583_CHANNELS];
  return buffers[dwThread];
}
