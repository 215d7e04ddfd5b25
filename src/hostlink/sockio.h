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

// The socket of an NPP1 link as the block protocol's byte link: blocks are
// sent whole on the socket, bytes read one receive at a time.
class SocketByteLink : public ByteLink {
 public:
  explicit SocketByteLink(int fd) : fd_(fd) {}
  int SendBlock(unsigned dwThread, const unsigned char* bytes, int length) override;
  int ReadByte(unsigned dwThread, int timeoutMs, unsigned char* out) override;

 private:
  int fd_;
};
