#include "base/crc64.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint64_t kPoly = 0x95AC9329AC4BC9B5ULL;  // 0xAD93D23594C935A9 reflected

// Table k gives the CRC of a byte followed by k zero bytes, so that eight
// bytes are taken in one step ("slicing by 8").
using Tables = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint64_t Crc64(const void* data, std::size_t length, std::uint64_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  if constexpr (std::endian::native == std::endian::little) {
    for (; length >= 8; p += 8, length -= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      crc ^= word;
      crc = kTables[7][crc & 0xFF] ^ kTables[6][(crc >> 8) & 0xFF] ^ kTables[5][(crc >> 16) & 0xFF] ^
            kTables[4][(crc >> 24) & 0xFF] ^ kTables[3][(crc >> 32) & 0xFF] ^ kTables[2][(crc >> 40) & 0xFF] ^
            kTables[1][(crc >> 48) & 0xFF] ^ kTables[0][crc >> 56];
    }
  }
  for (; length > 0; ++p, --length) crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF];
  return crc;
}

std::uint64_t ExecutableChecksum(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return 0;
  constexpr std::size_t kBlock = 512;
  std::vector<unsigned char> chunk(128 * kBlock);
  std::uint64_t sum = 0;
  std::size_t n;
  // Whole chunks hold whole blocks; only the file's last block may be short.
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f.get())) > 0) {
    for (std::size_t at = 0; at < n; at += kBlock) sum += Crc64(chunk.data() + at, std::min(kBlock, n - at));
    if (n < chunk.size()) break;
  }
  return sum;
}
