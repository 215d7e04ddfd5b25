// Decodes arbitrary bytes as a received host message. The first input byte
// chooses the channel's encodings (its low three bits are the mode bits: MTI
// as ASCII, numbers as ASCII, binary as hex text); the rest is the message.
// Every field from 2 to 128 is requested in order, once with a small buffer,
// once with a large one and once as a 32-bit number; the bytes of the
// channel buffer behind the received length are poisoned, so any read past
// what was received is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/state.h"
#include "iso8583/codec.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define ZOLT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZOLT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#endif
#endif
#ifndef ZOLT_POISON
#define ZOLT_POISON(p, n) ((void)(p), (void)(n))
#define ZOLT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr unsigned kThread = 2;
unsigned char gOut[ISO8583_BUFSIZE];

void DecodeAll(const std::uint8_t* msg, int length, int size) {
  ISO8583_CHANNEL& ch = Channel(kThread);
  ZOLT_UNPOISON(ch.buffer, sizeof ch.buffer);
  if (ISO8583_LoadResponse(kThread, msg, length) != ISO8583_OK) return;
  ZOLT_POISON(ch.buffer + length, sizeof ch.buffer - length);
  char mti[5];
  if (ISO8583_DecodeHeader(kThread, mti) == ISO8583_OK) {
    for (int field = 2; field <= 128; ++field) {
      int got = -1;
      void* out = gOut;
      std::uint32_t number = 0;
      if (size == ISO_U32) out = &number;
      int rc = ISO8583_GetField(kThread, field, out, size, &got);
      if (rc == ISO8583_OK && size >= 0 && (got < 0 || got > size)) __builtin_trap();
    }
  }
  int count = 16;
  ISO8583_GetData(kThread, &count, gOut);
  ZOLT_UNPOISON(ch.buffer, sizeof ch.buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log has nowhere to go: every write fails at once.
  UseWorkingDir("/dev/null/");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size - 1 > static_cast<std::size_t>(ISO8583_BUFSIZE)) return 0;
  ISO8583_CHANNEL& ch = Channel(kThread);
  ch.iProtocol = PROT_TCP | ((data[0] & 0x07) == 0x07 ? PROT_ASCII : 0);
  ch.mode = static_cast<std::uint8_t>((data[0] & 0x07) | MODE_CONNECTED);
  const int length = static_cast<int>(size - 1);
  DecodeAll(data + 1, length, 8);
  DecodeAll(data + 1, length, ISO8583_BUFSIZE);
  DecodeAll(data + 1, length, ISO_U32);
  return 0;
}
