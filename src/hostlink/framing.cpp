/*
 * Frames ISO 8583 messages from a thread's channel buffer for the link in use, and unframes
 * responses back into that buffer. TransmitMessage adds, according to the protocol bits, a
 * compression and escape trailer, the link address header and a CR. SendOnLink then sends the
 * bytes as a length-prefixed socket frame, through the block protocol over a socket or modem, or
 * as they are. ReceiveFrameMs reads a block message or a length-prefixed frame, decompresses
 * initialization answers and sets the channel's read position for the codec. Both hold
 * BlockProtocolLock() because g_frame and g_work are shared. Npp1Negotiate uses the same two calls
 * to switch a channel to NPP1.
 */
#include "hostlink/framing.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/carddata.h"
#include "base/log.h"
#include "base/state.h"
#include "hostlink/block.h"
#include "hostlink/compiso.h"
#include "hostlink/modem.h"
#include "hostlink/sockio.h"
#include "hostlink/timings.h"
#include "iso8583/codec.h"
#include "platform/clock.h"

namespace {

// Size of the PROT_CSI header: STX, four length digits, ETX, '0', four terminal digits and two
// more characters.
constexpr int kCsiHeader = 13;
constexpr int kLengthHeader = 2;
// The link address placed in front of the message under PROT_HEADER. TransmitMessage requires
// start_pos to be at least this large so the address fits.
constexpr int kLinkHeader = 5;
constexpr int kMaxCsiDeclared = 9999;   // four decimal digits
constexpr int kMinCompressed = 20;      // shorter messages go as they are
// One byte less than the buffer, the ceiling DecompressInPlace allows.
constexpr int kMaxDecompressed = ISO8583_BUFSIZE - 1;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kNpp1Init[] = {0x1F, 'N', 'P', 'P', '1', 0x0D};
// Npp1Negotiate requires a reply that starts with exactly these bytes.
constexpr unsigned char kNpp1Accept[] = {0x06, 'N', 'P', 'P', '1', 0x0D};

// Work space of the framing, used only under BlockProtocolLock().
unsigned char g_frame[ISO8583_BUFSIZE + kCsiHeader];
// Output area for compression and decompression, copied back into the channel buffer afterwards.
unsigned char g_work[ISO8583_BUFSIZE];

// These three protocols put a length header before each TCP message.
bool FramedTcp(int protocol) { return (protocol & (PROT_SITEF | PROT_SCOPE | PROT_CSI)) != 0; }
// Modem links and NPP1 sockets receive through the block protocol; plain TCP does not.
bool BlockLink(int protocol) { return !(protocol & PROT_TCP) || (protocol & PROT_NPP1); }

// Compresses an 08xx message of the initialization in place; 0, or the
// result code of a failure.
int CompressInPlace(unsigned dwThread, ISO8583_CHANNEL& ch, int start, int* end) {
  int length = *end - start;
  // Only during initialization and only above 20 bytes. Shorter messages, and messages that do not
  // start with "08", are sent unchanged.
  if (!gbEmInicializacao.load() || length <= kMinCompressed) return 0;
  if (ch.buffer[start] != '0' || ch.buffer[start + 1] != '8') return 0;
  // Output is limited to ISO8583_BUFSIZE - start, so copying it back at start stays inside the
  // buffer.
  int n = CompressMessage(ch.buffer + start, length, g_work, ISO8583_BUFSIZE - start);
  if (n < 0) {
    Log(dwThread, "[ISO8583] Error CompISO %d", n);
    return ISO8583_MSGFMT;
  }
  std::memcpy(ch.buffer + start, g_work, static_cast<std::size_t>(n));
  *end = start + n;
  return 0;
}

int SendFramed(unsigned dwThread, const ISO8583_CHANNEL& ch, const unsigned char* msg, int n) {
  int header = kLengthHeader;
  int protocol = ch.iProtocol;
  if (protocol & PROT_CSI) {
    // The declared length is n + 7. For example, n = 100 is declared as "0107", and any n above
    // 9992 is refused because it would need five digits.
    if (n + 7 > kMaxCsiDeclared) return ISO8583_BUFOVR;
    header = kCsiHeader;
    // The terminal number field holds four digits; a longer terminal code
    // keeps its last four so that the header stays 13 bytes.
    char text[32];
    // For example, field41 123456 is written as "3456". The six parts make exactly 13 characters,
    // which are copied without the terminating NUL.
    std::snprintf(text, sizeof text, "%c%04d%c0%04d34", STX, n + 7, kEtx, ch.field41 % 10000);
    std::memcpy(g_frame, text, kCsiHeader);
    Log(dwThread, "[ISO8583] Sending CSI Size %u (0x%04X)", static_cast<unsigned>(n + kCsiHeader),
        static_cast<unsigned>(n + kCsiHeader));
  } else if (protocol & PROT_SITEF) {
    // Low byte first: n = 300 gives 0x2C 0x01.
    g_frame[0] = static_cast<unsigned char>(n & 0xFF);
    g_frame[1] = static_cast<unsigned char>(n >> 8);
    Log(dwThread, "[ISO8583] Sending SiTef Size %u (0x%04X)", static_cast<unsigned>(n), static_cast<unsigned>(n));
  } else {
    // High byte first: n = 300 gives 0x01 0x2C.
    g_frame[0] = static_cast<unsigned char>(n >> 8);
    g_frame[1] = static_cast<unsigned char>(n & 0xFF);
    Log(dwThread, "[ISO8583] Sending Scope Size %u (0x%04X)", static_cast<unsigned>(n), static_cast<unsigned>(n));
  }
  std::memcpy(g_frame + header, msg, static_cast<std::size_t>(n));
  int sent = 0;
  int rc = SocketSendMapped(dwThread, ch.socket, g_frame, n + header, &sent);
  if (protocol & PROT_CSI) {
    Log(dwThread, "[ISO8583-CSI] Message [%.*s] was sent with %d bytes. Socket layer returned %d.", n,
        reinterpret_cast<const char*>(msg), n, sent);
  }
  return rc;
}

// TCP goes as a framed message, through the block protocol for NPP1, or raw. On the modem,
// PROT_BLOCK uses the block protocol; otherwise a single SendBlock is made.
int SendOnLink(unsigned dwThread, const ISO8583_CHANNEL& ch, const unsigned char* bytes, int n) {
  int protocol = ch.iProtocol;
  if (protocol & PROT_TCP) {
    if (FramedTcp(protocol)) return SendFramed(dwThread, ch, bytes, n);
    if (protocol & PROT_NPP1) {
      SocketByteLink link(ch.socket, ChannelReceiveBuffer(dwThread));
      return ProtocolTx(link, dwThread, bytes, n);
    }
    int sent = 0;
    return SocketSendMapped(dwThread, ch.socket, bytes, n, &sent);
  }
  if (protocol & PROT_BLOCK) return ProtocolTx(GetModemLink(), dwThread, bytes, n);
  return GetModemLink().SendBlock(dwThread, bytes, n);
}

// Length header of the SiTef, Scope and CSI frames; the message length it
// declares, or a result code.
int ReceiveHeader(unsigned dwThread, const ISO8583_CHANNEL& ch, std::int64_t deadline, int* length) {
  unsigned char h[kCsiHeader];
  int protocol = ch.iProtocol;
  int size = (protocol & PROT_CSI) ? kCsiHeader : kLengthHeader;
  int rc = SocketRecvExactly(dwThread, ch.socket, h, size, deadline, CurrentLinkTimings().recvPollMs);
  if (rc != 0) return rc;
  unsigned declared = 0;
  if (protocol & PROT_CSI) {
    // For example, digits "0107" give 107, so 100 message bytes follow. Any non-digit fails with
    // ISO8583_MSGFMT.
    for (int i = 1; i <= 4; ++i) {
      if (h[i] < '0' || h[i] > '9') return ISO8583_MSGFMT;
      declared = declared * 10 + (h[i] - '0');
    }
    Log(dwThread, "[ISO8583] Received CSI Size %u (0x%04X)", declared, declared);
    if (declared < 7) return ISO8583_MSGFMT;
    *length = static_cast<int>(declared) - 7;
  } else if (protocol & PROT_SITEF) {
    declared = h[0] | (h[1] << 8);
    Log(dwThread, "[ISO8583] Received SiTef Size %u (0x%04X)", declared, declared);
    *length = static_cast<int>(declared);
  } else {
    declared = (h[0] << 8) | h[1];
    Log(dwThread, "[ISO8583] Received Scope Size %u (0x%04X)", declared, declared);
    *length = static_cast<int>(declared);
  }
  // A declared length larger than the buffer is refused before any of the body is read.
  return *length > ISO8583_BUFSIZE ? ISO8583_BUFOVR : 0;
}

int ReceiveFromSocket(unsigned dwThread, ISO8583_CHANNEL& ch, int timeoutMs, int* length) {
  // One deadline covers both the header and the body, so the timeout bounds the whole frame.
  std::int64_t deadline = platform::MonotonicMs() + timeoutMs;
  int pollMs = CurrentLinkTimings().recvPollMs;
  int rc;
  if (FramedTcp(ch.iProtocol)) {
    rc = ReceiveHeader(dwThread, ch, deadline, length);
    if (rc == 0) rc = SocketRecvExactly(dwThread, ch.socket, ch.buffer, *length, deadline, pollMs);
  } else {
    // Without a length header, whatever arrives up to the buffer size is taken as the message.
    rc = SocketRecvMapped(dwThread, ch.socket, ch.buffer, ISO8583_BUFSIZE, deadline, pollMs, length);
  }
  if (rc != 0) return rc;
  Log(dwThread, "[ISO8583] Received %.*s", *length, reinterpret_cast<const char*>(ch.buffer));
  return 0;
}

// Decompresses a compressed response of the initialization in place.
int DecompressInPlace(ISO8583_CHANNEL& ch, bool block, int* length) {
  int n = *length;
  const unsigned char* b = ch.buffer;
  // Left unchanged when not initializing, when empty, when the first byte is printable or ACK, or
  // when the sixth byte is CR.
  if (!gbEmInicializacao.load() || n < 1 || b[0] >= 0x20 || b[0] == ACK || (n >= 6 && b[5] == CR)) return 0;
  int r = DecompressMessage(b, n, g_work, kMaxDecompressed);
  // A failed decompression is an error only on block links. On sockets the bytes are kept as
  // received.
  if (r < 1) return block ? ISO8583_MSGFMT : 0;
  std::memcpy(ch.buffer, g_work, static_cast<std::size_t>(r));
  *length = r;
  return 0;
}

}  // namespace

int TransmitMessage(unsigned dwThread) {
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  int protocol = ch.iProtocol;
  int start = ch.start_pos;
  int end = ch.write_pos;
  if (protocol == -1) return ISO8583_STATE;
  // start must leave room for the link address, and end must stay within the buffer.
  if (start < kLinkHeader || end < start || end > ISO8583_BUFSIZE) return ISO8583_BADPARAM;
  std::lock_guard<std::mutex> lock(BlockProtocolLock());
  if (protocol & PROT_BLOCK_TX) {
    int rc = CompressInPlace(dwThread, ch, start, &end);
    if (rc != 0) return rc;
    // Room for ESC followed by "0000", five bytes after the message.
    if (end + 5 > ISO8583_BUFSIZE) return ISO8583_BUFOVR;
    ch.buffer[end++] = ESC;
    std::memcpy(ch.buffer + end, "0000", 4);
    end += 4;
  }
  if (protocol & PROT_HEADER) {
    // The address is written into the five bytes just before the message, so nothing has to move.
    start -= kLinkHeader;
    std::memcpy(ch.buffer + start, ch.link_address, kLinkHeader);
  }
  if (protocol & PROT_BLOCK) {
    if (end + 1 > ISO8583_BUFSIZE) return ISO8583_BUFOVR;
    ch.buffer[end++] = CR;
  }
  // The modem's pending input is flushed before sending on PROT_RENPAC.
  if (protocol & PROT_RENPAC) GetModemLink().Flush(dwThread);
  LogHexDump(dwThread, "[ISO8583] Sending ", ch.buffer + start, end - start);
  return SendOnLink(dwThread, ch, ch.buffer + start, end - start);
}

int ReceiveFrame(unsigned dwThread, int timeoutSeconds) { return ReceiveFrameMs(dwThread, timeoutSeconds * 1000); }

int ReceiveFrameMs(unsigned dwThread, int timeoutMs) {
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  int protocol = ch.iProtocol;
  if (protocol == -1) return ISO8583_STATE;
  std::lock_guard<std::mutex> lock(BlockProtocolLock());
  bool block = BlockLink(protocol);
  int length = 0;
  int rc;
  if (block) {
    // Cleared so that no bytes of an earlier message remain after a shorter block response.
    std::memset(ch.buffer, 0, sizeof ch.buffer);
    SocketByteLink socketLink(ch.socket, ChannelReceiveBuffer(dwThread));
    // The block protocol runs over the socket for NPP1 and over the modem otherwise.
    ByteLink& link = (protocol & PROT_TCP) ? static_cast<ByteLink&>(socketLink) : GetModemLink();
    rc = ReceiveBlockMessage(link, dwThread, timeoutMs, ch.buffer, ISO8583_BUFSIZE, &length);
  } else {
    rc = ReceiveFromSocket(dwThread, ch, timeoutMs, &length);
  }
  // A host that closed the connection sends no response: the wait for it
  // ends as a receive time-out (reported, not sent again), only sooner.
  if (rc == LINK_CLOSED) {
    Log(dwThread, "[ISO8583] Sem resposta: conexao encerrada, ISO8583_TIMEOUT");
    return ISO8583_TIMEOUT;
  }
  if (rc == 0) rc = DecompressInPlace(ch, block, &length);
  if (rc != 0) return rc;
  ch.response_length = length;
  // On PROT_HEADER links, reading starts past the five-byte link address.
  ch.read_pos = (protocol & PROT_HEADER) ? kLinkHeader : 0;
  ch.last_field = 1;
  return 0;
}

bool Npp1Negotiate(unsigned dwThread) {
  if (ISO8583_SetL2Message(dwThread) != 0) return false;
  // The request is put into the channel raw and sent with the channel's current protocol. NPP1 is
  // switched on only after the accept arrives.
  if (ISO8583_PutRaw(dwThread, sizeof kNpp1Init, kNpp1Init) != 0) return false;
  if (TransmitMessage(dwThread) != 0) return false;
  if (ReceiveFrameMs(dwThread, CurrentLinkTimings().npp1ReplyMs) != 0) return false;
  unsigned char reply[10];
  int count = sizeof reply;
  if (ISO8583_GetData(dwThread, &count, reply) != 0) return false;
  if (count < static_cast<int>(sizeof kNpp1Accept) || std::memcmp(reply, kNpp1Accept, sizeof kNpp1Accept) != 0) {
    return false;
  }
  // From here on, sends and receives on this channel use the block protocol over the socket.
  Channel(dwThread).iProtocol |= PROT_NPP1 | PROT_BLOCK;
  Log(dwThread, "[ISO8583] Protocolo NPP1 ativado");
  return true;
}

std::string HexDumpLine(const unsigned char* bytes, int count, int offset) {
  char text[8];
  // For example, offset 16 with 3 bytes gives "0010 " followed by six hex digits, 26 spaces, a
  // space and three text characters.
  std::snprintf(text, sizeof text, "%04X ", static_cast<unsigned>(offset) & 0xFFFF);
  std::string line = text;
  for (int i = 0; i < 16; ++i) {
    if (i < count) {
      std::snprintf(text, sizeof text, "%02X", bytes[i]);
      line += text;
    } else {
      line += "  ";
    }
  }
  line += ' ';
  for (int i = 0; i < count && i < 16; ++i) {
    unsigned char c = bytes[i];
    // Quote, percent and backslash are shown as '.', like control bytes and bytes above 0x7F.
    bool plain = c >= 0x20 && c <= 0x7F && c != '\'' && c != '%' && c != '\\';
    line += plain ? static_cast<char>(c) : '.';
  }
  return line;
}

void LogHexDump(unsigned dwThread, const char* title, const unsigned char* bytes, int length) {
  if (!LogEnabled()) return;
  // Card numbers and tracks are masked in the bytes, before the hex digits
  // and the text column are made from them.
  std::string shown(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length > 0 ? length : 0));
  MaskCardData(shown);
  const auto* masked = reinterpret_cast<const unsigned char*>(shown.data());
  LogBlock block(dwThread);
  block.Line(title);
  for (int offset = 0; offset < length; offset += 16) {
    // The last row holds the remaining bytes, for example 4 when length is 20.
    int count = length - offset < 16 ? length - offset : 16;
    block.Line(HexDumpLine(masked + offset, count, offset));
  }
}
