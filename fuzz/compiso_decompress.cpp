// Feeds arbitrary input to the CompISO decompressor with a bounded output,
// and checks that the compressor's output of the same bytes decompresses to
// them again.
//
// Input: byte 0 sets the decompressor's capacity (in steps of 64 bytes); the
// rest is the compressed stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostlink/compiso.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 100000) return 0;
  const int capacity = data[0] * 64;
  const std::uint8_t* in = data + 1;
  const int length = static_cast<int>(size - 1);

  std::vector<unsigned char> out(static_cast<std::size_t>(capacity));
  int n = DecompressMessage(in, length, out.data(), capacity);
  if (n > capacity || n < -2) std::abort();

  // Any bytes survive compression: at most two bytes per byte and a switch.
  std::vector<unsigned char> packed(2 * size + 16);
  int m = CompressMessage(in, length, packed.data(), static_cast<int>(packed.size()));
  if (length == 0) {
    if (m != -1) std::abort();
    return 0;
  }
  if (m < 1) std::abort();
  std::vector<unsigned char> back(static_cast<std::size_t>(length));
  int k = DecompressMessage(packed.data(), m, back.data(), length);
  if (k != length || std::memcmp(back.data(), in, static_cast<std::size_t>(length)) != 0) std::abort();
  return 0;
}
