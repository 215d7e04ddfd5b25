/*
 * Converts between wire bytes and Message through the shared ISO 8583 codec. Decoding and building
 * each use their own codec channel, so a decode never disturbs a message being built. Each call
 * first resets its channel's protocol and mode, then runs the codec steps in order. Decoding loads
 * the bytes, reads the header and then each field the bitmap marks. Encoding sets the message
 * type, puts the fields and then finishes the message. Any codec failure is returned as its code
 * at once.
 */
#include "codecio.h"

#include <vector>

#include "iso8583/codec.h"

namespace centralsim {

namespace {

constexpr unsigned kDecodeChannel = 0;
constexpr unsigned kBuildChannel = 1;

// Called at the start of every decode and encode, so settings from an earlier use of the channel
// never carry over; the socket is set to -1 each time.
void PrepareChannel(unsigned channel) {
  ISO8583_CHANNEL& ch = Channel(channel);
  ch.iProtocol = PROT_ASCII | PROT_TCP;
  ch.mode = MODE_ASCII_MTI | MODE_ASCII_NUM | MODE_HEX_BIN | MODE_CONNECTED;
  ch.socket = -1;
}

// Field 1 is the top bit of byte 0; field 11, for example, is byte 1 with mask 0x20.
bool BitSet(const unsigned char* bitmap, int field) {
  return (bitmap[(field - 1) / 8] & (0x80 >> ((field - 1) % 8))) != 0;
}

}  // namespace

int DecodeMessage(const std::string& bytes, Message* out) {
  *out = Message();
  PrepareChannel(kDecodeChannel);
  // Input larger than the codec's buffer is refused before the codec sees any of it.
  if (bytes.size() > static_cast<std::size_t>(ISO8583_BUFSIZE)) return ISO8583_BUFOVR;
  int rc = ISO8583_LoadResponse(kDecodeChannel, bytes.data(), static_cast<int>(bytes.size()));
  if (rc != ISO8583_OK) return rc;
  char mti[5] = {};
  rc = ISO8583_DecodeHeader(kDecodeChannel, mti);
  if (rc != ISO8583_OK) return rc;
  out->mti = mti;
  unsigned char bitmap[16];
  for (int i = 0; i < 16; ++i) bitmap[i] = Channel(kDecodeChannel).bitmap[i];
  // Bit 1 set means a secondary bitmap follows, so fields 65 to 128 may also be present.
  int last = (bitmap[0] & 0x80) ? 128 : 64;
  std::vector<char> value(ISO8583_BUFSIZE);
  for (int f = 2; f <= last; ++f) {
    if (!BitSet(bitmap, f)) continue;
    int length = 0;
    rc = ISO8583_GetField(kDecodeChannel, f, value.data(), static_cast<int>(value.size()), &length);
    if (rc != ISO8583_OK) return rc;
    out->Set(f, std::string(value.data(), static_cast<std::size_t>(length)));
  }
  return ISO8583_OK;
}

namespace {

// Bytes a field takes on the wire in ASCII mode (length prefix included).
std::size_t WireSize(int field, std::size_t length) {
  // The table entry packs the length code in its low byte and the attribute above it.
  const int code = ISO8583_FieldTable[field] & 0xFF;
  const int attribute = ISO8583_FieldTable[field] >> 8;
  // An empty variable field takes no bytes; an LLLVAR field of 1000 characters takes 1003.
  if (code == LEN_LLVAR) return length == 0 ? 0 : 2 + length;
  if (code == LEN_LLLVAR) return length == 0 ? 0 : 3 + length;
  if (code == LEN_NONE) return 0;
  return attribute == ATT_B ? 2u * static_cast<std::size_t>(code) : static_cast<std::size_t>(code);
}

// The terminal reads the length of field 60 in base 36 when it is over 999
// or when more than 1002 bytes follow its prefix, so the host must write it
// that way in both cases.
bool Field60InBase36(const Message& message) {
  // E.g. field 60 taking 903 bytes plus 100 more from later fields gives 1003, which is over 1002.
  std::size_t from60 = 0;
  for (const auto& [field, value] : message.fields)
    if (field >= 60 && field <= 128) from60 += WireSize(field, value.size());
  auto it = message.fields.find(60);
  return it != message.fields.end() && (it->second.size() > 999 || from60 > 1002);
}

}  // namespace

int EncodeMessage(const Message& message, std::string* out) {
  PrepareChannel(kBuildChannel);
  int rc = ISO8583_SetMessage(kBuildChannel, message.mti.c_str());
  if (rc != ISO8583_OK) return rc;
  const bool base36_60 = Field60InBase36(message);
  for (const auto& [field, value] : message.fields) {
    // Field 1 marks the secondary bitmap rather than carrying data, so only fields 2 and up are
    // put, matching the decoder, which reads only 2 and up.
    if (field < 2) continue;
    int length = static_cast<int>(value.size());
    if (field == 60 && base36_60)
      rc = ISO8583_PutFieldBase36(kBuildChannel, field, value.data(), length);
    else
      rc = ISO8583_PutField(kBuildChannel, field, value.data(), length);
    if (rc != ISO8583_OK) return rc;
  }
  const unsigned char* bytes = nullptr;
  int length = 0;
  rc = ISO8583_FinishMessage(kBuildChannel, &bytes, &length);
  if (rc != ISO8583_OK) return rc;
  out->assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  return ISO8583_OK;
}

}  // namespace centralsim
