// Test helpers for the message channels: open a channel the way the link
// layer does, build a request and take its finished bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iso8583/codec.h"

namespace iso_test {

// The terminal's links always run in ASCII mode (MTI, numbers and length
// prefixes as digits, binary data as hex text); `ascii` false selects the
// BCD and raw-binary encodings.
inline void OpenChannel(unsigned dwThread, bool ascii) {
  Channel(dwThread).iProtocol = ascii ? (PROT_ASCII | PROT_TCP) : PROT_TCP;
  Channel(dwThread).mode = static_cast<std::uint8_t>((ascii ? MODE_ASCII_MTI | MODE_ASCII_NUM | MODE_HEX_BIN : 0) |
                                                  MODE_CONNECTED);
}

struct Field {
  int number;
  std::string data;  // appended with its length, so it may hold any bytes
};

// The finished request of the channel.
inline std::string Finished(unsigned dwThread) {
  const unsigned char* bytes = nullptr;
  int length = 0;
  EXPECT_EQ(ISO8583_FinishMessage(dwThread, &bytes, &length), ISO8583_OK);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

// Builds and finishes a message; every field must be accepted.
inline std::string Build(unsigned dwThread, const char* mti, const std::vector<Field>& fields) {
  EXPECT_EQ(ISO8583_SetMessage(dwThread, mti), ISO8583_OK);
  for (const Field& f : fields)
    EXPECT_EQ(ISO8583_PutField(dwThread, f.number, f.data.data(), static_cast<int>(f.data.size())), ISO8583_OK)
        << "field " << f.number;
  return Finished(dwThread);
}

inline int Load(unsigned dwThread, const std::string& bytes) {
  return ISO8583_LoadResponse(dwThread, bytes.data(), static_cast<int>(bytes.size()));
}

// Reads one field as text; the result code goes to *rc.
inline std::string Get(unsigned dwThread, int field, int* rc, int capacity = 2000) {
  std::string out(capacity, '\0');
  int length = -1;
  *rc = ISO8583_GetField(dwThread, field, out.data(), capacity, &length);
  out.resize(*rc == ISO8583_OK ? length : 0);
  return out;
}

}  // namespace iso_test
