// Socket sends and receives of the host link with the terminal's handling of
// socket errors (the send and receive tables of the TCP layer), and the
// socket as the byte link of the block protocol on NPP1 links.
#pragma once

#include <cstdint>

#include "hostlink/block.h"

// Sends all bytes on the channel's socket; a failure is logged
// ("[ISO8583] Socket Error 4 - %u") and mapped to a result code.
int SocketSendMapped(unsigned dwThread, int fd, const unsigned char* bytes, int length, int* sent);
// Maps a Winsock send error to its result code.
int SendErrorResult(int code);

// Receives at least one byte (at most capacity) before the monotonic
// deadline, polling every pollMs; ISO8583_TIMEOUT at the deadline. A peer
// that closed the connection gives LINK_CLOSED at once, or
// ISO8583_CONNABORT when the close came as a reset.
int SocketRecvMapped(unsigned dwThread, int fd, unsigned char* buffer, int capacity, std::int64_t deadlineMs,
                     int pollMs, int* got);
// Receives exactly length bytes before the deadline.
int SocketRecvExactly(unsigned dwThread, int fd, unsigned char* buffer, int length, std::int64_t deadlineMs,
                      int pollMs);

// What the socket of an NPP1 link has delivered and the block protocol has
// not taken yet. The socket is read in bulk into it and the protocol takes
// its bytes one at a time from here, so that a block costs a receive or two,
// not one per byte. One per channel: bytes that came with a block (the start
// of the next one) wait here for the next read of the same connection, and
// the channel empties it whenever its socket is connected or closed, so that
// nothing outlives its connection.
class ReceiveBuffer {
 public:
  // Large enough for a whole block of the biggest answer in one receive.
  static constexpr int kCapacity = 16384;

  bool Empty() const { return next_ == end_; }
  int Pending() const { return end_ - next_; }
  // The next byte; only when not Empty().
  unsigned char Take() { return bytes_[next_++]; }
  // Where a receive puts its bytes when the buffer is empty, and how many it
  // put there.
  unsigned char* Space() { return bytes_; }
  void Filled(int count) {
    next_ = 0;
    end_ = count;
  }
  void Clear() { next_ = end_ = 0; }

 private:
  unsigned char bytes_[kCapacity];
  int next_ = 0;
  int end_ = 0;
};

// The receive buffer of channel dwThread's socket.
ReceiveBuffer& ChannelReceiveBuffer(unsigned dwThread);

// The socket of an NPP1 link as the block protocol's byte link: blocks are
// sent whole on the socket; bytes are handed out of the channel's receive
// buffer, which is refilled with one receive (whatever has arrived, up to
// its capacity) when it runs empty.
class SocketByteLink : public ByteLink {
 public:
  SocketByteLink(int fd, ReceiveBuffer& pending) : fd_(fd), pending_(pending) {}
  int SendBlock(unsigned dwThread, const unsigned char* bytes, int length) override;
  // A byte that is waiting comes at once; otherwise the receive waits at most
  // timeoutMs for the socket, as a receive of the single byte would.
  int ReadByte(unsigned dwThread, int timeoutMs, unsigned char* out) override;

 private:
  int fd_;
  ReceiveBuffer& pending_;
};
