// Feeds arbitrary bytes to the block-protocol receiver: one block or a
// concatenated 0x7F/0x7E/0x7D message, reassembled into an output buffer of
// exactly the capacity the receiver is given.
//
// Input: byte 0 selects the link (bit 0: modem, which watches for the packet
// network's prompt) and the capacity (bit 1: a small buffer); the rest are
// the bytes the link delivers, after which every read times out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/state.h"
#include "hostlink/block.h"
#include "iso8583/codec.h"

namespace {

class FuzzLink : public ByteLink {
 public:
  FuzzLink(const std::uint8_t* data, std::size_t size, bool modem) : data_(data), size_(size), modem_(modem) {}
  int SendBlock(unsigned, const unsigned char*, int length) override {
    if (length <= 0) std::abort();
    return 0;
  }
  int ReadByte(unsigned, int, unsigned char* out) override {
    if (pos_ >= size_) return ISO8583_TIMEOUT;
    *out = data_[pos_++];
    return 0;
  }
  bool WatchesPadPrompt() const override { return modem_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool modem_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The diagnostic log has nowhere to go: nothing is written to disk.
  UseWorkingDir("/nonexistent-zolt-fuzz/");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int capacity = (data[0] & 2) ? 64 : ISO8583_BUFSIZE;
  FuzzLink link(data + 1, size - 1, (data[0] & 1) != 0);
  std::vector<unsigned char> out(static_cast<std::size_t>(capacity));
  int length = -1;
  std::lock_guard<std::mutex> lock(BlockProtocolLock());
  // The link never waits, so the deadline only has to outlast the input.
  int rc = ReceiveBlockMessage(link, 2, 60000, out.data(), capacity, &length);
  if (rc == 0 && (length < 0 || length > capacity)) std::abort();
  return 0;
}
