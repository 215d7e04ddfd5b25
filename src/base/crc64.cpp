#include "base/crc64.h"

#include <array>
#include <cstdio>
#include <memory>

namespace {

constexpr std::uint64_t kPoly = 0x95AC9329AC4BC9B5ULL;  // 0xAD93D23594C935A9 reflected

constexpr std::array<std::uint64_t, 256> MakeTable() {
  std::array<std::uint64_t, 256> t{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto kTable = MakeTable();

}  // namespace

std::uint64_t Crc64(const void* data, std::size_t length, std::uint64_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF];
  return crc;
}

std::uint64_t ExecutableChecksum(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return 0;
  std::uint64_t sum = 0;
  unsigned char block[512];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f.get())) > 0) sum += Crc64(block, n);
  return sum;
}
