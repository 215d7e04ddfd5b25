// The host's side of the link framings: what the terminal's link layer sends
// is taken off the socket as one message, and the answer is put on it in
// the same framing. Plain TCP (the message alone), SiTef and Scope (2-byte
// length, low byte first or high byte first), CSI (13-byte header), and the
// block protocol (STX, packet number, escaped payload, ESC, CRC-16, CR; every
// block acknowledged) that runs on a plain TCP connection once the host has
// accepted the terminal's NPP1 offer. Answers longer than one block go as
// concatenated blocks (0x7F first, 0x7E middle, 0x7D last); 08xx messages
// travel compressed (CompISO) on the block protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace centralsim {

enum class Framing { Plain, Npp1, Sitef, Scope, Csi };

bool ParseFraming(const std::string& name, Framing* out);
const char* FramingName(Framing framing);
// The link type of the communication record that selects this framing on
// the terminal: "2" direct TCP (plain and NPP1), "3" SiTef, "5" CSI, "6" Scope.
std::string LinkTypeFor(Framing framing);

// The NPP1 offer of the terminal and the answers to it.
extern const std::string kNpp1Offer;   // 0x1F "NPP1" CR
extern const std::string kNpp1Accept;  // 0x06 "NPP1" CR
extern const std::string kNpp1Refuse;  // 0x15 "NPP1" CR

// Pure pieces of the block protocol.
// A data block: STX, the packet number as two digits, the payload escaped,
// ESC, the CRC as four hex digits and CR. `bad_crc` writes a wrong CRC.
std::string BuildDataBlock(int packet, const std::string& payload, bool bad_crc = false);
// Checks a collected block (STX ... CR): ESC and CRC in place. True with the
// unescaped payload and the packet number's two digits.
bool ParseDataBlock(const std::string& block, std::string* payload, std::string* digits);
// The payloads of the blocks that carry `message`: itself when it fits in
// `part_size` bytes, else a 0x7F part (total length and CRC-16 of the whole
// message, big-endian, then the first part), 0x7E parts with their sequence
// numbers (1, 2 ...) and a final 0x7D part.
std::vector<std::string> SplitConcatenated(const std::string& message, std::size_t part_size);
// Header of a SiTef, Scope or CSI frame for a message of `length` bytes
// (`terminal` is the number of field 41, used by CSI); empty for the others.
std::string FrameHeader(Framing framing, std::size_t length, int terminal);

// CompISO on whole messages; false when the codec refuses the input.
bool Compress(const std::string& message, std::string* out);
bool Decompress(const std::string& message, std::string* out);

// One terminal connection, host side. Every wait polls in short steps and
// gives up when *stop is set.
class Connection {
 public:
  struct Timings {
    int ack_wait_ms = 5000;   // ACK or NAK after each block sent
    int byte_wait_ms = 500;   // the bytes of a block after its first
    int quiet_ms = 30;        // plain TCP: a pause this long ends a message
  };

  Connection(platform::UniqueFd fd, Framing framing, const std::atomic<bool>* stop, std::size_t block_size,
             Timings timings);

  // Decides, for a request that arrived in a valid block, how many times to
  // refuse its block with NAK before accepting it.
  using NakPolicy = std::function<int(const std::string& message)>;

  // Waits for the next request: 1 with its bytes (decompressed), 0 when the
  // connection ended (peer closed, stop). NPP1 offers are answered here.
  // Unusable input (a frame that is too long, a bad header, a block that
  // keeps failing) is reported through *junk and skipped.
  int Receive(std::string* message, const NakPolicy& nak, std::string* junk);

  // Sends an answer in the connection's framing; on the block protocol
  // `bad_crc_sends` sends of the first block carry a wrong CRC. `terminal`
  // is the number of field 41 (CSI header). False when the link failed.
  bool Send(const std::string& message, int bad_crc_sends, int terminal);
  // Puts bytes on the socket as they are (garbage).
  bool SendRaw(const std::string& bytes);

  // Told of link events worth recording: "npp1" with "accepted" or
  // "refused".
  void SetEventSink(std::function<void(const std::string& event, const std::string& detail)> sink) {
    sink_ = std::move(sink);
  }

  bool block_mode() const { return block_mode_; }

 private:
  bool Stopped() const { return stop_ && stop_->load(); }
  // Takes at least one byte into the input buffer; false when the
  // connection ended or nothing came within timeout_ms (*timed_out).
  bool Fill(int timeout_ms, bool* timed_out);
  int ReceivePlain(std::string* message);
  int ReceiveFramed(std::string* message, std::string* junk);
  int ReceiveBlock(std::string* message, const NakPolicy& nak, std::string* junk);
  bool SendBlocks(const std::string& payload, int bad_crc_sends);
  // Waits for the answer to a block: 1 ACK for it, 0 NAK or time-out, -1 gone.
  int WaitAck(const std::string& digits);

  platform::UniqueFd fd_;
  Framing framing_;
  const std::atomic<bool>* stop_;
  std::size_t block_size_;
  Timings t_;
  std::string in_;            // bytes received and not yet used
  bool block_mode_ = false;   // NPP1 accepted on this connection
  int packet_ = 0;            // packet number of our next block
  std::string naked_;         // request whose block is being refused
  int naks_left_ = 0;
  std::function<void(const std::string&, const std::string&)> sink_;
};

}  // namespace centralsim
