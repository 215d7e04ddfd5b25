// ICMP echo sockets: a raw ICMP socket when the process may open one
// (CAP_NET_RAW), else the unprivileged ICMP datagram socket that Linux
// offers to the groups of net.ipv4.ping_group_range. Functions return 0 or
// errno.
#pragma once

#include <cstdint>

#include "platform/fs.h"

namespace platform {

class IcmpSocket {
 public:
  // Tries raw, then datagram; errno of the datagram attempt when neither
  // could be opened (EACCES or EPERM: ICMP is not permitted).
  int Open();
  bool raw() const { return raw_; }
  int SetReceiveTimeout(int ms);
  int SetSendTimeout(int ms);
  int SendTo(std::uint32_t addr, const void* data, int length, int* sent);
  // Waits up to timeoutMs for something to read.
  int WaitReadable(int timeoutMs, bool* ready);
  // One packet (a raw socket's with its IP header); EAGAIN on time-out.
  int ReceiveFrom(void* buffer, int capacity, int* got, std::uint32_t* from);
  // The identifier of this socket's echo requests: the kernel's for a
  // datagram socket (known once one was sent), else `own`.
  std::uint16_t Identifier(std::uint16_t own) const;

 private:
  UniqueFd fd_;
  bool raw_ = false;
};

// RFC 1071 Internet checksum.
std::uint16_t InternetChecksum(const void* data, int length);

}  // namespace platform
