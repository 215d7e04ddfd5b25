/*
 * Frames ISO 8583 messages into numbered, escaped, CRC-checked blocks on a byte link (the modem,
 * or a socket wrapper for TCP channels) and takes them apart again. ProtocolTx builds the block in
 * a shared transmit buffer, sends it and waits for STX ACK with the packet's two digits, sending
 * it at most three times; ProtocolRx collects bytes up to CR, checks ESC and the CRC, answers NAK
 * or ACK and unescapes the payload. ReceiveBlockMessage joins a message sent as a first part,
 * middle parts and a last part under one deadline and checks the CRC the first part carries. The
 * shared buffers rely on g_block_lock, which only the per-channel overloads take themselves; the
 * packet counter is atomic and runs 0 to 99.
 */
#include "hostlink/block.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "hostlink/framing.h"
#include "hostlink/modem.h"
#include "hostlink/sockio.h"
#include "hostlink/timings.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "store/stats.h"

namespace {

// Markers in the first payload byte of a split message; any other first byte means the block is
// the whole message.
constexpr unsigned char kFirstPart = 0x7F;
constexpr unsigned char kMiddlePart = 0x7E;
constexpr unsigned char kLastPart = 0x7D;
// Sends of one block in ProtocolTx, and collections of one block in ReceiveOneBlock.
constexpr int kAttempts = 3;
constexpr int kTrailer = 5;  // four CRC digits and CR
// The smallest block, one with an empty payload: 1 + 2 + 1 + 4 + 1 = 9 bytes; ReceiveOneBlock's n
// - 9 is therefore the escaped payload length.
constexpr int kMinBlock = 9; // STX, two digits, ESC, four CRC digits, CR
constexpr int kResend = 1;   // WaitAck: send the block again
constexpr std::int64_t kNoDeadline = INT64_MAX;

std::mutex g_block_lock;
// The number the next ProtocolTx sends.
std::atomic<int> g_packet{0};
// Transmit block, the block being collected, and the payload of a
// continuation block; used only under g_block_lock.
unsigned char g_tx_block[BLOCK_TX_SIZE];
unsigned char g_rx_block[BLOCK_RX_SIZE];
unsigned char g_rx_part[BLOCK_MAX_INPUT];

// Four uppercase hex digits, most significant first: 0x1A2F gives "1A2F".
void WriteHex4(std::uint16_t value, unsigned char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(kHex[(value >> (12 - 4 * i)) & 0xF]);
}

// Bytes that would be taken for framing inside the payload; each is sent as BLOCK_ESCAPE followed
// by the byte plus 0x20.
bool NeedsEscape(unsigned char b) { return b == STX || b == CR || b == 0x8D || b == BLOCK_ESCAPE; }

// Builds STX, the packet number, the escaped payload and ESC, the CRC and CR
// into g_tx_block; returns its length or ISO8583_BUFOVR.
int BuildBlock(int packet, const unsigned char* bytes, int length) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02d", packet);
  g_tx_block[0] = STX;
  g_tx_block[1] = static_cast<unsigned char>(digits[0]);
  g_tx_block[2] = static_cast<unsigned char>(digits[1]);
  int pos = 3;
  for (int i = 0; i < length - kTrailer; ++i) {
    // Leaves room for an escaped pair and the five trailer bytes before writing.
    if (pos + 2 + kTrailer > BLOCK_TX_SIZE) return ISO8583_BUFOVR;
    if (NeedsEscape(bytes[i])) {
      g_tx_block[pos++] = BLOCK_ESCAPE;
      g_tx_block[pos++] = static_cast<unsigned char>(bytes[i] + 0x20);
    } else {
      g_tx_block[pos++] = bytes[i];
    }
  }
  // The caller's last five bytes are copied as they stand and the first four are then overwritten
  // by the CRC, so only the fifth, the CR, keeps its value from the input.
  std::memcpy(g_tx_block + pos, bytes + length - kTrailer, kTrailer);
  // The CRC covers STX, the digits and the escaped payload but not the byte just before the
  // trailer (the ESC), which is what CrcMatches' length - 6 expects.
  WriteHex4(Crc16(g_tx_block, static_cast<std::size_t>(pos - 1)), g_tx_block + pos);
  return pos + kTrailer;
}

int ReadBounded(ByteLink& link, unsigned dwThread, std::int64_t end, unsigned char* out) {
  std::int64_t left = end - platform::MonotonicMs();
  // Even past the deadline a read waits at least 1 ms, and never longer than the link's per-byte
  // time.
  int wait = static_cast<int>(std::clamp<std::int64_t>(left, 1, CurrentLinkTimings().byteReadMs));
  return link.ReadByte(dwThread, wait, out);
}

// Reads n bytes; 0, ISO8583_TIMEOUT or a link failure.
int ReadSome(ByteLink& link, unsigned dwThread, std::int64_t end, unsigned char* out, int n) {
  for (int i = 0; i < n; ++i) {
    int rc = ReadBounded(link, dwThread, end, out + i);
    if (rc != 0) return rc;
  }
  return 0;
}

// Waits for the answer to the block just sent: 0 accepted, kResend, or a
// link failure.
int WaitAck(ByteLink& link, unsigned dwThread, const unsigned char* digits) {
  // The whole answer must arrive within ackWaitMs; single byte time-outs only loop back while time
  // is left.
  std::int64_t end = platform::MonotonicMs() + CurrentLinkTimings().ackWaitMs;
  bool afterStx = false;
  while (platform::MonotonicMs() < end) {
    unsigned char b = 0;
    int rc = ReadBounded(link, dwThread, end, &b);
    if (rc == ISO8583_TIMEOUT) continue;
    if (rc != 0) return rc;
    bool stx = afterStx;
    afterStx = false;
    if (b == STX) {
      Log(dwThread, "[ISO8583] ProtocolTx: Recebido STX");
      // NAK and ACK count only as the byte straight after STX.
      afterStx = true;
    } else if (stx && b == NAK) {
      Log(dwThread, "[ISO8583] ProtocolTx: Recebido NAK");
      // A NAK ends the wait at once, so the block is sent again without waiting out the time.
      break;
    } else if (stx && b == ACK) {
      Log(dwThread, "[ISO8583] ProtocolTx: Recebido ACK");
      unsigned char tail[3];
      rc = ReadSome(link, dwThread, end, tail, 3);
      // A time-out in the tail is not fatal: the loop keeps reading until the ACK wait ends.
      if (rc != 0 && rc != ISO8583_TIMEOUT) return rc;
      if (rc == 0 && tail[0] == digits[0] && tail[1] == digits[1] && tail[2] == CR) {
        Log(dwThread, "[ISO8583] ProtocolTx: Pacote ACEITO!");
        return 0;
      }
    } else if (b == LF) {
      Log(dwThread, "[ISO8583] ProtocolTx: Recebido LF");
      unsigned char zeros[4];
      rc = ReadSome(link, dwThread, end, zeros, 4);
      if (rc != 0 && rc != ISO8583_TIMEOUT) return rc;
      if (rc == 0 && !zeros[0] && !zeros[1] && !zeros[2] && !zeros[3]) {
        Log(dwThread, "[ISO8583] ProtocolTx: Recebido prompt da RENPAC");
        return ISO8583_NOCONN;
      }
    }
  }
  Log(dwThread, "[ISO8583] ProtocolTx: Timeout ACK");
  return kResend;
}

// The wait for the next byte, cut to what is left before the deadline; 0
// when the deadline has passed.
int WaitBefore(std::int64_t deadline, int timeoutMs) {
  // With 300 ms left and timeoutMs 1000 the wait is 300; with timeoutMs 0 it is 1.
  std::int64_t left = deadline - platform::MonotonicMs();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(left, std::max(timeoutMs, 1)));
}

// Collects one block into g_rx_block: bytes before STX are dropped (an LF
// opens a collection too), STX restarts it, CR ends it; at most
// BLOCK_RX_SIZE bytes are read in all, and none after the deadline.
int CollectBlock(ByteLink& link, unsigned dwThread, int firstByteTimeoutMs, std::int64_t deadline, int* length) {
  int timeout = firstByteTimeoutMs;
  bool open = false;
  int len = 0;
  for (int read = 0; read < BLOCK_RX_SIZE; ++read) {
    const int wait = WaitBefore(deadline, timeout);
    if (wait == 0) return ISO8583_TIMEOUT;
    unsigned char b = 0;
    int rc = link.ReadByte(dwThread, wait, &b);
    if (rc != 0) return rc;
    // Only the first byte gets the caller's longer wait; later ones get the link's per-byte time.
    timeout = CurrentLinkTimings().byteReadMs;
    if (b == STX) {
      open = true;
      len = 0;
    } else if (!open) {
      if (b != LF) continue;
      // The LF is kept in the block, so HasPadPrompt can find the prompt in it.
      open = true;
    }
    g_rx_block[len++] = b;
    // Without a CR the loop ends after BLOCK_RX_SIZE reads and returns the bytes anyway;
    // ReceiveOneBlock then tries again.
    if (b == CR) break;
  }
  *length = len;
  return 0;
}

bool HasPadPrompt(const unsigned char* bytes, int length) {
  // i + 4 < length keeps all five bytes of the pattern inside the block.
  for (int i = 0; i + 4 < length; ++i) {
    if (bytes[i] == LF && !bytes[i + 1] && !bytes[i + 2] && !bytes[i + 3] && !bytes[i + 4]) return true;
  }
  return false;
}

bool CrcMatches(int length) {
  unsigned char text[4];
  // length - 6 drops the CR, four CRC digits and ESC; the four text digits after ESC must equal
  // the recomputed CRC.
  WriteHex4(Crc16(g_rx_block, static_cast<std::size_t>(length - 6)), text);
  return std::memcmp(text, g_rx_block + length - kTrailer, 4) == 0;
}

int UnescapedLength(const unsigned char* bytes, int length) {
  int n = 0;
  for (int i = 0; i < length; ++i, ++n) {
    // A pair counts as one byte; a BLOCK_ESCAPE in the last position counts as itself, as Unescape
    // copies it.
    if (bytes[i] == BLOCK_ESCAPE && i + 1 < length) ++i;
  }
  return n;
}

void Unescape(const unsigned char* bytes, int length, unsigned char* out) {
  for (int i = 0; i < length; ++i) {
    if (bytes[i] == BLOCK_ESCAPE && i + 1 < length) {
      *out++ = static_cast<unsigned char>(bytes[++i] - 0x20);
    } else {
      *out++ = bytes[i];
    }
  }
}

int SendNak(ByteLink& link, unsigned dwThread) {
  static const unsigned char kNak[] = {STX, NAK};
  // Each NAK is counted as a retransmission in the statistics.
  EstCount(EST_C_RETRANS);
  int rc = link.SendBlock(dwThread, kNak, sizeof kNak);
  if (rc != 0) Log(dwThread, "[ISO8583] ProtocolRx: Erro POS_iModemTxBlkEx:%c", rc);
  return rc;
}

int SendAck(ByteLink& link, unsigned dwThread, unsigned char d1, unsigned char d2) {
  const unsigned char ack[] = {STX, ACK, d1, d2, CR};
  return link.SendBlock(dwThread, ack, sizeof ack);
}

ByteLink& ChannelLink(unsigned dwThread, SocketByteLink* socketLink) {
  // The PROT_TCP flag of the channel picks the socket wrapper; every other channel uses the modem
  // link.
  if (Channel(dwThread).iProtocol & PROT_TCP) return *socketLink;
  return GetModemLink();
}

}  // namespace

std::uint16_t Crc16(const unsigned char* bytes, std::size_t length, std::uint16_t crc) {
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      // Shifts out the top bit and XORs the 0x1021 polynomial when it was set, most significant
      // bit first.
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1));
    }
  }
  return crc;
}

int PacketNumber() { return g_packet.load(); }
void SetPacketNumber(int number) { g_packet.store(number); }

void ReseedPacketNumber() {
  int base = g_packet.load();
  // A zero counter is first replaced by a random base from 0 to 98.
  if (base == 0) base = std::rand() % 99;
  // The result stays within 0 to 98: base 40 with the clock at 70 modulo 99 gives 110 % 99 = 11.
  g_packet.store(static_cast<int>((platform::MonotonicMs() % 99 + base) % 99));
}

std::mutex& BlockProtocolLock() { return g_block_lock; }

int ProtocolTx(ByteLink& link, unsigned dwThread, const unsigned char* bytes, int length) {
  // An empty message sends nothing and succeeds.
  if (length <= 0) return 0;
  if (length > BLOCK_MAX_INPUT) return ISO8583_BADPARAM;
  int packet = g_packet.load();
  if (packet > 99 || packet < 0) packet = 0;
  Log(dwThread, "[ISO8583] ProtocolTx Acionada, pacote %d", packet);
  // The number is used up before the format checks below, so a refused message still advances it;
  // 99 wraps to 0.
  g_packet.store(packet == 99 ? 0 : packet + 1);
  // The message must have at least one byte before the trailer, and that byte must be ESC.
  if (length < 1 + kTrailer || bytes[length - 1 - kTrailer] != ESC) return ISO8583_MSGFMT;
  int blockLength = BuildBlock(packet, bytes, length);
  if (blockLength < 0) return blockLength;
  for (int send = 0; send < kAttempts; ++send) {
    if (send > 0) {
      Log(dwThread, "[ISO8583] ProtocolTx: Reenvio %d", send);
      EstCount(EST_C_RETRANS);
    }
    int rc = link.SendBlock(dwThread, g_tx_block, blockLength);
    if (rc != 0) {
      Log(dwThread, "[ISO8583] ProtocolTx: Erro POS_iModemTxBlkEx:%d", rc);
      return rc;
    }
    // g_tx_block + 1 holds the two packet digits the ACK must repeat.
    rc = WaitAck(link, dwThread, g_tx_block + 1);
    if (rc == 0) return 0;
    // A connection lost while the block waits for its answer is a send
    // failure, as on the socket itself.
    if (rc == ISO8583_CONNABORT || rc == LINK_CLOSED) return ISO8583_NOCONN;
    // Any other link failure is returned as it is, without another send.
    if (rc != kResend) return rc;
  }
  Log(dwThread, "[ISO8583] ProtocolTx: Saindo com erro de protocolo");
  return ISO8583_PROTERR;
}

namespace {

// ProtocolRx with every read ending by the deadline.
int ReceiveOneBlock(ByteLink& link, unsigned dwThread, int firstByteTimeoutMs, std::int64_t deadline, int capacity,
                    unsigned char* bufferOut, int* lengthOut) {
  Log(dwThread, "[ISO8583] ProtocolRx Acionada");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int n = 0;
    int rc = CollectBlock(link, dwThread, firstByteTimeoutMs, deadline, &n);
    if (rc != 0) return rc;
    if (link.WatchesPadPrompt() && n > 4 && HasPadPrompt(g_rx_block, n)) {
      Log(dwThread, "[ISO8583] ProtocolRx: Recebido prompt da RENPAC");
      return ISO8583_NOCONN;
    }
    // A block without CR is collected again with no NAK sent.
    if (n == 0 || g_rx_block[n - 1] != CR) {
      Log(dwThread, "[ISO8583] ProtocolRx: Nao encontrou CR");
      continue;
    }
    // ESC must sit right before the four CRC digits and the CR.
    bool framed = n >= kMinBlock && g_rx_block[n - 6] == ESC;
    if (!framed || !CrcMatches(n)) {
      Log(dwThread, framed ? "[ISO8583] ProtocolRx: Erro CRC 4" : "[ISO8583] ProtocolRx: Nao encontrou ESC/CRC");
      rc = SendNak(link, dwThread);
      if (rc != 0) return rc;
      continue;
    }
    const unsigned char* payload = g_rx_block + 3;
    int escaped = n - 9;
    int length = UnescapedLength(payload, escaped);
    // A payload too large for the buffer is refused before the ACK, so the host gets no answer.
    if (length > capacity) return ISO8583_BUFOVR;
    // The ACK repeats the block's own packet digits.
    rc = SendAck(link, dwThread, g_rx_block[1], g_rx_block[2]);
    if (rc != 0) return rc;
    Unescape(payload, escaped, bufferOut);
    *lengthOut = length;
    char title[64];
    std::snprintf(title, sizeof title, "[ISO8583] ProtocolRx Received (%d bytes):", length);
    LogHexDump(dwThread, title, bufferOut, length);
    return 0;
  }
  Log(dwThread, "[ISO8583] ProtocolRx: Saindo com timeout");
  return ISO8583_TIMEOUT;
}

}  // namespace

int ProtocolRx(ByteLink& link, unsigned dwThread, int firstByteTimeoutMs, int capacity, unsigned char* bufferOut,
               int* lengthOut) {
  // No overall deadline: each collection waits only per byte.
  return ReceiveOneBlock(link, dwThread, firstByteTimeoutMs, kNoDeadline, capacity, bufferOut, lengthOut);
}

int ReceiveBlockMessage(ByteLink& link, unsigned dwThread, int timeoutMs, unsigned char* out, int capacity,
                        int* lengthOut) {
  // The whole message, however many blocks it takes, arrives before one
  // deadline: a host that keeps sending parts cannot hold the terminal.
  const std::int64_t deadline = platform::MonotonicMs() + std::max(timeoutMs, 0);
  int n = 0;
  // The first block fits at most BLOCK_MAX_INPUT bytes, whatever the caller's capacity.
  int rc = ReceiveOneBlock(link, dwThread, timeoutMs, deadline, std::min(capacity, BLOCK_MAX_INPUT), out, &n);
  if (rc != 0) return rc;
  if (n == 0 || out[0] != kFirstPart) {
    *lengthOut = n;
    return 0;
  }
  // A first part needs its marker and four header bytes; bytes 3 and 4 hold the CRC of the joined
  // message, high byte first.
  if (n < 5) {
    Log(dwThread, "[ISO8583] Primeiro pacote concatenado incompleto, %d bytes", n);
    return ISO8583_MSGFMT;
  }
  std::uint16_t crc = static_cast<std::uint16_t>((out[3] << 8) | out[4]);
  int total = n - 5;
  // The first part's payload is moved to the start of out, where later parts are appended.
  std::memmove(out, out + 5, static_cast<std::size_t>(total));
  Log(dwThread, "[ISO8583] Recebido primeiro pacote concatenado, %d bytes", total);
  for (int seq = 1;; ++seq) {
    int m = 0;
    // A later block's first byte may wait only for what is left of the message deadline.
    rc = ReceiveOneBlock(link, dwThread, WaitBefore(deadline, timeoutMs), deadline, BLOCK_MAX_INPUT, g_rx_part, &m);
    if (rc != 0) return rc;
    unsigned char marker = m > 0 ? g_rx_part[0] : 0;
    int got = m > 1 ? g_rx_part[1] : -1;
    // Each later part needs a middle or last marker and a sequence byte of 1, 2 and so on, taken
    // modulo 256; a one-byte part fails here since got is then -1.
    if ((marker != kMiddlePart && marker != kLastPart) || got != (seq & 0xFF)) {
      Log(dwThread, "[ISO8583] Erro na seqüência de pacotes concatenados %d/%d", got, seq & 0xFF);
      return ISO8583_MSGFMT;
    }
    int part = m - 2;
    // The appended parts are checked against the caller's whole capacity.
    if (part > capacity - total) return ISO8583_BUFOVR;
    std::memcpy(out + total, g_rx_part + 2, static_cast<std::size_t>(part));
    total += part;
    Log(dwThread, "[ISO8583] Recebido pacote concatenado %d, %d bytes", seq, part);
    if (marker == kLastPart) break;
  }
  // The CRC covers the joined payloads only, without markers, sequence bytes or the first part's
  // header.
  if (Crc16(out, static_cast<std::size_t>(total)) != crc) {
    Log(dwThread, "[ISO8583] Erro de CRC nos pacotes concatenados");
    return ISO8583_MSGFMT;
  }
  Log(dwThread, "[ISO8583] Recebido pacote concatenado de %d bytes", total);
  *lengthOut = total;
  return 0;
}

int ProtocolTx(unsigned dwThread, const unsigned char* bytes, int length) {
  // A channel number out of range is refused before any channel state is read.
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  SocketByteLink socketLink(Channel(dwThread).socket, ChannelReceiveBuffer(dwThread));
  // The lock is held for the whole send and its ACK wait, so the shared transmit buffer and the
  // link stay with one exchange.
  std::lock_guard<std::mutex> lock(g_block_lock);
  return ProtocolTx(ChannelLink(dwThread, &socketLink), dwThread, bytes, length);
}

int ProtocolRx(unsigned dwThread, int firstByteTimeoutMs, int capacity, unsigned char* bufferOut, int* lengthOut) {
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  // The socket wrapper is built for each call over the channel's socket and receive buffer; a
  // modem channel leaves it unused.
  SocketByteLink socketLink(Channel(dwThread).socket, ChannelReceiveBuffer(dwThread));
  std::lock_guard<std::mutex> lock(g_block_lock);
  return ProtocolRx(ChannelLink(dwThread, &socketLink), dwThread, firstByteTimeoutMs, capacity, bufferOut, lengthOut);
}
