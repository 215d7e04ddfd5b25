/*
 * Implements the host end of each link framing. Receive hands off to ReceivePlain, ReceiveFramed
 * or ReceiveBlock, and each of these pulls bytes through Fill into the single buffer in_. Send
 * either writes a frame header followed by the message or, on the block protocol, cuts the message
 * up with SplitConcatenated and sends each part with BuildDataBlock, waiting in WaitAck for its
 * ACK. Block mode begins only when a plain receive yields exactly the NPP1 offer and the
 * configured framing is Npp1, and it then holds for every later receive and send. WaitAck reads
 * the same in_ buffer, so acknowledgements and the next request's bytes share one stream.
 */
#include "wire.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "hostlink/block.h"
#include "hostlink/compiso.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "simlog.h"

namespace centralsim {

namespace {

constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kFirstPart = 0x7F;
constexpr unsigned char kMiddlePart = 0x7E;
constexpr unsigned char kLastPart = 0x7D;
constexpr std::size_t kMaxMessage = ISO8583_BUFSIZE;  // largest message either side keeps
constexpr std::size_t kMaxInput = 4 * ISO8583_BUFSIZE;  // unread input kept at most
constexpr int kStepMs = 100;                          // longest single wait, so that a stop is seen
constexpr int kFrameWaitMs = 5000;                    // rest of a frame after its first bytes
// Sends of each block before giving up when no ACK for it comes back.
constexpr int kBlockSends = 3;
constexpr int kSendWaitMs = 5000;                     // room in a full socket buffer

// Payload bytes that BuildDataBlock sends as BLOCK_ESCAPE followed by the byte plus 0x20, so that
// none of them appears bare inside a block.
bool Escaped(unsigned char b) { return b == STX || b == CR || b == 0x8D || b == BLOCK_ESCAPE; }

std::string Hex4(std::uint16_t v) {
  char buf[5];
  // Four uppercase hex digits: 0x1A2B gives "1A2B".
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

std::string Printable(const std::string& bytes) {
  std::string s;
  // Only the first 64 bytes are shown, with non-printable bytes as dots, to keep log lines short.
  for (unsigned char c : bytes.substr(0, 64)) s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  return s;
}

}  // namespace

const std::string kNpp1Offer = std::string("\x1F") + "NPP1\r";
const std::string kNpp1Accept = std::string("\x06") + "NPP1\r";
const std::string kNpp1Refuse = std::string("\x15") + "NPP1\r";

bool ParseFraming(const std::string& name, Framing* out) {
  static const std::pair<const char*, Framing> kNames[] = {
      {"plain", Framing::Plain}, {"npp1", Framing::Npp1}, {"sitef", Framing::Sitef},
      {"scope", Framing::Scope}, {"csi", Framing::Csi}};
  // Exact, case-sensitive match; *out is left unchanged when no name matches.
  for (const auto& [n, f] : kNames) {
    if (name == n) {
      *out = f;
      return true;
    }
  }
  return false;
}

const char* FramingName(Framing framing) {
  switch (framing) {
    case Framing::Plain: return "plain";
    case Framing::Npp1: return "npp1";
    case Framing::Sitef: return "sitef";
    case Framing::Scope: return "scope";
    case Framing::Csi: return "csi";
  }
  // Reached only for a value outside the enum.
  return "?";
}

std::string LinkTypeFor(Framing framing) {
  switch (framing) {
    case Framing::Sitef: return "3";
    case Framing::Csi: return "5";
    case Framing::Scope: return "6";
    // Plain and Npp1 both map to "2", since NPP1 runs on a direct TCP connection.
    default: return "2";
  }
}

std::string BuildDataBlock(int packet, const std::string& payload, bool bad_crc) {
  char digits[3];
  // The packet number is taken modulo 100, so 105 gives "05".
  std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(packet) % 100u);
  std::string block;
  // Room for the worst case, with every payload byte escaped, plus the fixed bytes.
  block.reserve(payload.size() * 2 + 9);
  block += static_cast<char>(STX);
  block += digits;
  for (unsigned char b : payload) {
    if (Escaped(b)) {
      block += static_cast<char>(BLOCK_ESCAPE);
      block += static_cast<char>(b + 0x20);
    } else {
      block += static_cast<char>(b);
    }
  }
  // The CRC covers STX, the digits and the escaped payload, not the ESC trailer.
  std::uint16_t crc = Crc16(reinterpret_cast<const unsigned char*>(block.data()), block.size());
  // XOR with a fixed pattern changes the CRC, so the receiver's check fails.
  if (bad_crc) crc ^= 0x5A5A;
  block += static_cast<char>(ESC);
  block += Hex4(crc);
  block += static_cast<char>(CR);
  return block;
}

bool ParseDataBlock(const std::string& block, std::string* payload, std::string* digits) {
  std::size_t n = block.size();
  // Nine bytes is the shortest possible block: STX, two digits, ESC, four hex digits and CR with
  // an empty payload.
  if (n < 9 || static_cast<unsigned char>(block[0]) != STX || static_cast<unsigned char>(block[n - 1]) != CR ||
      static_cast<unsigned char>(block[n - 6]) != ESC)
    return false;
  std::uint16_t crc = Crc16(reinterpret_cast<const unsigned char*>(block.data()), n - 6);
  // The CRC is recomputed over everything before ESC and compared as text, so only the uppercase
  // digits Hex4 writes will match.
  if (block.compare(n - 5, 4, Hex4(crc)) != 0) return false;
  if (digits) *digits = block.substr(1, 2);
  payload->clear();
  for (std::size_t i = 3; i < n - 6; ++i) {
    unsigned char b = static_cast<unsigned char>(block[i]);
    // An escape byte is undone by subtracting 0x20 from the byte after it.
    if (b == BLOCK_ESCAPE && i + 1 < n - 6) {
      *payload += static_cast<char>(static_cast<unsigned char>(block[++i]) - 0x20);
    } else {
      *payload += static_cast<char>(b);
    }
  }
  return true;
}

std::vector<std::string> SplitConcatenated(const std::string& message, std::size_t part_size) {
  // Part sizes below 8 are raised to 8, so every part has room for its header and some message
  // bytes.
  if (part_size < 8) part_size = 8;
  if (message.size() <= part_size) return {message};
  std::vector<std::string> parts;
  // The CRC in the first part is that of the whole unsplit message.
  std::uint16_t crc = Crc16(reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::size_t total = message.size();
  std::string first;
  first += static_cast<char>(kFirstPart);
  first += static_cast<char>((total >> 8) & 0xFF);
  first += static_cast<char>(total & 0xFF);
  first += static_cast<char>(crc >> 8);
  first += static_cast<char>(crc & 0xFF);
  // The first part has a 5-byte header and so holds part_size - 5 message bytes; later parts have
  // a 2-byte header. With part_size 8 and a 10-byte message: the first part takes 3 bytes, a 0x7E
  // part with sequence 1 takes 6, and a 0x7D part with sequence 2 takes the last 1.
  std::size_t pos = part_size - 5;
  first += message.substr(0, pos);
  parts.push_back(first);
  for (int seq = 1; pos < total; ++seq) {
    std::size_t n = std::min(part_size - 2, total - pos);
    bool last = pos + n >= total;
    std::string part;
    part += static_cast<char>(last ? kLastPart : kMiddlePart);
    // Only the low byte of the sequence number is sent.
    part += static_cast<char>(seq & 0xFF);
    part += message.substr(pos, n);
    parts.push_back(part);
    pos += n;
  }
  return parts;
}

std::string FrameHeader(Framing framing, std::size_t length, int terminal) {
  std::string h;
  switch (framing) {
    case Framing::Sitef:
      // SiTef puts the low byte first and Scope the high byte first: length 300 (0x012C) gives 2C
      // 01 and 01 2C.
      h += static_cast<char>(length & 0xFF);
      h += static_cast<char>((length >> 8) & 0xFF);
      break;
    case Framing::Scope:
      h += static_cast<char>((length >> 8) & 0xFF);
      h += static_cast<char>(length & 0xFF);
      break;
    case Framing::Csi: {
      char text[16];
      h += static_cast<char>(STX);
      // The CSI length field is the message length plus 7, as four digits: 120 gives "0127".
      // ReceiveFramed subtracts the 7 again. With STX, ETX and the fixed fields, the header is
      // always 13 bytes.
      std::snprintf(text, sizeof text, "%04d", static_cast<int>((length + 7) % 10000));
      h += text;
      h += static_cast<char>(kEtx);
      h += '0';
      // A negative terminal number is written as 0, and only its last four digits are kept.
      std::snprintf(text, sizeof text, "%04d", (terminal < 0 ? 0 : terminal) % 10000);
      h += text;
      h += "34";
      break;
    }
    default: break;
  }
  return h;
}

bool Compress(const std::string& message, std::string* out) {
  // The output buffer is twice the input plus 16 bytes; a negative result means the codec refused.
  std::vector<unsigned char> buf(message.size() * 2 + 16);
  int n = CompressMessage(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()),
                          buf.data(), static_cast<int>(buf.size()));
  if (n < 0) return false;
  out->assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
  return true;
}

bool Decompress(const std::string& message, std::string* out) {
  // Decompressed output is capped at kMaxMessage, and an empty result counts as failure.
  std::vector<unsigned char> buf(kMaxMessage);
  int n = DecompressMessage(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()),
                            buf.data(), static_cast<int>(buf.size()));
  if (n < 1) return false;
  out->assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
  return true;
}

Connection::Connection(platform::UniqueFd fd, Framing framing, const std::atomic<bool>* stop,
                       std::size_t block_size, Timings timings)
    : fd_(std::move(fd)), framing_(framing), stop_(stop), block_size_(block_size), t_(timings) {}

bool Connection::Fill(int timeout_ms, bool* timed_out) {
  *timed_out = false;
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  for (;;) {
    if (Stopped()) return false;
    std::int64_t left = end - platform::MonotonicMs();
    if (left <= 0) {
      *timed_out = true;
      return false;
    }
    bool ready = false;
    // No single wait is longer than kStepMs, so Stopped is checked again at least that often.
    if (platform::SocketWaitReadable(fd_.get(), static_cast<int>(std::min<std::int64_t>(left, kStepMs)), &ready) != 0)
      return false;
    if (!ready) continue;
    char buf[4096];
    int n = 0;
    int rc = platform::SocketRecv(fd_.get(), buf, sizeof buf, &n);
    // A would-block receive simply retries, and the time left is recomputed on the next turn.
    if (rc == platform::WSAEWOULDBLOCK) continue;
    // A zero-byte receive means the peer closed.
    if (rc != 0 || n == 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    // A client that floods the link loses the oldest bytes, never memory.
    if (in_.size() > kMaxInput) in_.erase(0, in_.size() - kMaxInput);
    // Returns after one successful receive, however few bytes it brought.
    return true;
  }
}

int Connection::ReceivePlain(std::string* message) {
  bool timed_out = false;
  // Waits without a deadline for the first byte; returns 0 only when the peer closes or a stop is
  // set.
  while (in_.empty()) {
    if (!Fill(kStepMs, &timed_out) && !timed_out) return 0;
  }
  // The terminal sends a message with one send call: what arrives without
  // a pause is one message.
  while (in_.size() < kMaxMessage && Fill(t_.quiet_ms, &timed_out)) {
  }
  // If the peer closes right after sending, the bytes already received are still delivered, and
  // the next call returns 0.
  if (!timed_out && Stopped()) return 0;
  // At most kMaxMessage bytes make one message; any rest stays in in_ for the next call.
  std::size_t n = std::min(in_.size(), kMaxMessage);
  *message = in_.substr(0, n);
  in_.erase(0, n);
  return 1;
}

int Connection::ReceiveFramed(std::string* message, std::string* junk) {
  const std::size_t header = framing_ == Framing::Csi ? 13 : 2;
  bool timed_out = false;
  for (;;) {
    while (in_.empty()) {
      if (!Fill(kStepMs, &timed_out) && !timed_out) return 0;
    }
    // The rest of the frame must arrive within kFrameWaitMs of its first byte.
    std::int64_t end = platform::MonotonicMs() + kFrameWaitMs;
    while (in_.size() < header) {
      // At least 1 ms, so a deadline that has passed ends in a time-out rather than a zero wait.
      if (!Fill(static_cast<int>(std::max<std::int64_t>(end - platform::MonotonicMs(), 1)), &timed_out)) {
        if (!timed_out) return 0;
        *junk += in_;
        in_.clear();
        break;
      }
    }
    if (in_.size() < header) continue;
    const unsigned char* h = reinterpret_cast<const unsigned char*>(in_.data());
    std::size_t length = 0;
    bool valid = true;
    if (framing_ == Framing::Sitef) {
      // The bytes 2C 01 give 300 for SiTef; the same bytes give 11265 for Scope and are then
      // dropped for exceeding kMaxMessage.
      length = static_cast<std::size_t>(h[0] | (h[1] << 8));
    } else if (framing_ == Framing::Scope) {
      length = static_cast<std::size_t>((h[0] << 8) | h[1]);
    } else {
      // A CSI header needs STX, four decimal digits and ETX, and must declare more than 7 bytes;
      // "0127" gives a 120-byte message.
      valid = h[0] == STX && h[5] == kEtx;
      for (int i = 1; i <= 4 && valid; ++i) valid = h[i] >= '0' && h[i] <= '9';
      int declared = valid ? std::atoi(in_.substr(1, 4).c_str()) : 0;
      valid = valid && declared > 7;
      length = valid ? static_cast<std::size_t>(declared - 7) : 0;
    }
    if (!valid || length == 0 || length > kMaxMessage) {
      // Nothing to resynchronize on: what is there is dropped.
      *junk += in_;
      in_.clear();
      continue;
    }
    while (in_.size() < header + length) {
      if (!Fill(static_cast<int>(std::max<std::int64_t>(end - platform::MonotonicMs(), 1)), &timed_out)) {
        if (!timed_out) return 0;
        break;
      }
    }
    // A frame whose body does not arrive by the deadline is dropped as junk.
    if (in_.size() < header + length) {
      *junk += in_;
      in_.clear();
      continue;
    }
    *message = in_.substr(header, length);
    in_.erase(0, header + length);
    return 1;
  }
}

int Connection::ReceiveBlock(std::string* message, const NakPolicy& nak, std::string* junk) {
  bool timed_out = false;
  for (;;) {
    // Bytes before an STX are not part of any block.
    std::size_t stx = in_.find(static_cast<char>(STX));
    if (stx == std::string::npos) {
      *junk += in_;
      in_.clear();
    } else if (stx > 0) {
      *junk += in_.substr(0, stx);
      in_.erase(0, stx);
    }
    std::size_t cr = in_.empty() ? std::string::npos : in_.find(static_cast<char>(CR));
    if (cr == std::string::npos) {
      // A full receive area with no CR cannot hold a valid block, so it is discarded.
      if (in_.size() >= static_cast<std::size_t>(BLOCK_RX_SIZE)) {
        *junk += in_;
        in_.clear();
        continue;
      }
      // A block that has started gets byte_wait_ms to finish; an empty buffer is polled in kStepMs
      // steps.
      int wait = in_.empty() ? kStepMs : t_.byte_wait_ms;
      if (!Fill(wait, &timed_out)) {
        if (!timed_out) return 0;
        if (!in_.empty()) {
          // A block cut short: the sender will send it again.
          *junk += in_;
          in_.clear();
        }
      }
      continue;
    }
    // A second STX before the CR starts the block anew.
    std::size_t last_stx = in_.rfind(static_cast<char>(STX), cr);
    if (last_stx > 0) {
      *junk += in_.substr(0, last_stx);
      in_.erase(0, last_stx);
      cr -= last_stx;
    }
    std::string block = in_.substr(0, cr + 1);
    in_.erase(0, cr + 1);
    std::string payload, digits;
    if (!ParseDataBlock(block, &payload, &digits)) {
      *junk += block;
      SimWarn("block refused (CRC or layout): %s", Printable(block).c_str());
      // A block that fails its check is answered with STX NAK.
      std::string refuse{static_cast<char>(STX), static_cast<char>(NAK)};
      if (!SendRaw(refuse)) return 0;
      continue;
    }
    std::string msg = payload;
    std::string plain;
    // A payload that starts with a byte below 0x20 is tried as compressed; if decompression fails,
    // the payload is kept as it came.
    if (!msg.empty() && static_cast<unsigned char>(msg[0]) < 0x20 && Decompress(msg, &plain)) msg = plain;
    bool refuse = false;
    // naked_ holds the raw payload being refused. If the policy returns 2, the first arrival is
    // refused and naks_left_ becomes 1, the resend is refused and naks_left_ becomes 0, and the
    // third arrival is accepted. Note that the policy sees the decompressed message.
    if (payload == naked_ && naks_left_ > 0) {
      --naks_left_;
      refuse = true;
    } else if (payload != naked_ && nak) {
      int n = nak(msg);
      if (n > 0) {
        naked_ = payload;
        naks_left_ = n - 1;
        refuse = true;
      }
    }
    if (refuse) {
      SimLog("block %s refused with NAK on request", digits.c_str());
      std::string nak_block{static_cast<char>(STX), static_cast<char>(NAK)};
      if (!SendRaw(nak_block)) return 0;
      continue;
    }
    naked_.clear();
    naks_left_ = 0;
    // The ACK echoes the block's two packet digits.
    std::string ack{static_cast<char>(STX), static_cast<char>(ACK), digits[0], digits[1], static_cast<char>(CR)};
    if (!SendRaw(ack)) return 0;
    *message = msg;
    return 1;
  }
}

int Connection::Receive(std::string* message, const NakPolicy& nak, std::string* junk) {
  // Junk is cleared on each call, so it holds only what this call skipped.
  junk->clear();
  for (;;) {
    if (block_mode_) return ReceiveBlock(message, nak, junk);
    if (framing_ == Framing::Sitef || framing_ == Framing::Scope || framing_ == Framing::Csi)
      return ReceiveFramed(message, junk);
    int rc = ReceivePlain(message);
    if (rc <= 0) return rc;
    // Only a plain message that is exactly the offer is treated as one; any other message is
    // returned as a request.
    if (*message != kNpp1Offer) return 1;
    // The offer is accepted only when the configured framing is Npp1; under Plain it is refused
    // and the link stays plain. Either way the loop then waits for the next message.
    bool accept = framing_ == Framing::Npp1;
    SimLog(accept ? "NPP1 offered and accepted: block protocol" : "NPP1 offered and refused: plain TCP");
    if (sink_) sink_("npp1", accept ? "accepted" : "refused");
    if (!SendRaw(accept ? kNpp1Accept : kNpp1Refuse)) return 0;
    block_mode_ = accept;
  }
}

int Connection::WaitAck(const std::string& digits) {
  // One deadline covers the whole wait, however many unrelated bytes arrive.
  std::int64_t end = platform::MonotonicMs() + t_.ack_wait_ms;
  bool timed_out = false;
  for (;;) {
    std::size_t stx;
    while ((stx = in_.find(static_cast<char>(STX))) != std::string::npos && in_.size() >= stx + 2) {
      unsigned char kind = static_cast<unsigned char>(in_[stx + 1]);
      // NAK is two bytes; an ACK is five bytes (STX, ACK, two digits, CR), and an ACK for other
      // digits is discarded and the scan goes on.
      if (kind == NAK) {
        in_.erase(0, stx + 2);
        SimLog("block %s refused by the terminal (NAK)", digits.c_str());
        return 0;
      }
      if (kind == ACK) {
        // An ACK not yet complete waits for more bytes.
        if (in_.size() < stx + 5) break;
        bool ours = in_.compare(stx + 2, 2, digits) == 0 && static_cast<unsigned char>(in_[stx + 4]) == CR;
        in_.erase(0, stx + 5);
        if (ours) return 1;
        continue;
      }
      // An STX followed by anything else is dropped one byte at a time.
      in_.erase(0, stx + 1);
    }
    std::int64_t left = end - platform::MonotonicMs();
    if (left <= 0) {
      SimLog("block %s: no acknowledgement", digits.c_str());
      return 0;
    }
    // A time-out only loops back to check the deadline; a closed link or a stop returns -1.
    if (!Fill(static_cast<int>(left), &timed_out) && !timed_out) return -1;
  }
}

bool Connection::SendBlocks(const std::string& payload, int bad_crc_sends) {
  std::vector<std::string> parts = SplitConcatenated(payload, block_size_);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    int packet = packet_;
    // Each part gets the next packet number, wrapping at 100; resends of a part keep its number.
    packet_ = (packet_ + 1) % 100;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(packet) % 100u);
    bool accepted = false;
    for (int send = 0; send < kBlockSends && !accepted; ++send) {
      // Only the first part gets wrong CRCs, on its first bad_crc_sends sends; with 3 or more,
      // every send of that part is wrong and SendBlocks fails.
      bool bad = i == 0 && bad_crc_sends > 0;
      if (bad) --bad_crc_sends;
      if (!SendRaw(BuildDataBlock(packet, parts[i], bad))) return false;
      int w = WaitAck(digits);
      // A lost link ends at once; a NAK or a time-out leads to another send, up to kBlockSends in
      // all.
      if (w < 0) return false;
      accepted = w == 1;
    }
    if (!accepted) {
      SimWarn("block %s sent %d times without acknowledgement", digits, kBlockSends);
      return false;
    }
  }
  return true;
}

bool Connection::Send(const std::string& message, int bad_crc_sends, int terminal) {
  if (block_mode_) {
    std::string payload = message;
    // As the terminal does: 08xx messages longer than 20 bytes go compressed.
    std::string packed;
    if (message.size() > 20 && message.compare(0, 2, "08") == 0 && Compress(message, &packed)) payload = packed;
    return SendBlocks(payload, bad_crc_sends);
  }
  // For Plain, and for Npp1 before block mode, the header is empty, so the message goes alone.
  return SendRaw(FrameHeader(framing_, message.size(), terminal) + message);
}

bool Connection::SendRaw(const std::string& bytes) {
  // An empty string succeeds without touching the socket.
  if (bytes.empty()) return true;
  int sent = 0;
  // Waits up to kSendWaitMs for room in a full socket buffer.
  return platform::SocketSendAll(fd_.get(), bytes.data(), static_cast<int>(bytes.size()), kSendWaitMs, &sent) == 0;
}

}  // namespace centralsim
