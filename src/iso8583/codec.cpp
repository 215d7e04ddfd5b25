#include "iso8583/codec.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/carddata.h"
#include "base/log.h"
#include "base/textformat.h"

namespace {

constexpr ISO8583_CHANNEL ClosedChannel() {
  ISO8583_CHANNEL c{};
  c.last_field = 128;  // nothing can be appended or decoded before a message is started
  c.iProtocol = -1;
  c.socket = -1;
  return c;
}

}  // namespace

ISO8583_CHANNEL& Channel(unsigned dwThread) {
  constinit static ISO8583_CHANNEL channels[ISO8583_CHANNELS] = {ClosedChannel(), ClosedChannel(), ClosedChannel()};
  return channels[dwThread];
}


namespace {

constexpr int kMaxImage = 999;   // longest field image an append can produce
constexpr int kNumberWork = 20;  // work buffer of the 16- and 32-bit field reads

bool ValidThread(unsigned dwThread) { return dwThread < static_cast<unsigned>(ISO8583_CHANNELS); }
int Attribute(int field) { return ISO8583_FieldTable[field] >> 8; }
int LengthCode(int field) { return ISO8583_FieldTable[field] & 0xFF; }
bool IsVariable(int code) { return code == LEN_LLVAR || code == LEN_LLLVAR; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNumericAtt(int att) { return att == ATT_N || att == ATT_NS || att == ATT_Z; }

bool BitSet(const ISO8583_CHANNEL& ch, int field) {
  return (ch.bitmap[(field - 1) / 8] & (0x80 >> ((field - 1) % 8))) != 0;
}

// A field as it goes to the log: control bytes, bytes above 0x7F and '%'
// as <XX>, cut into lines of about 50 characters.
// The message type of the response last decoded on each channel.
char g_rx_mti[ISO8583_CHANNELS][5];

// Network-management messages (08xx) carry the store's CNPJ in field 2, not
// a card number.
bool CardMessage(const char* mti) { return !(mti[0] == '0' && mti[1] == '8'); }

void LogField(unsigned dwThread, int field, const unsigned char* data, int length, bool cardMessage) {
  // The card number (field 2) and the tracks (35 and 45) are noted, so that
  // no log line or dump shows them, and logged masked: the card by its first
  // 6 and last 4 digits, a track by its length.
  const bool card = field == 2 && cardMessage;
  const bool track = field == 35 || field == 45;
  std::string masked;
  if (card || track) {
    const std::string_view value(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    if (card) NoteCardData(value);
    else NoteCardData({}, value);
    masked = card ? CardForLog(value) : TrackForLog(value);
    data = reinterpret_cast<const unsigned char*>(masked.data());
    length = static_cast<int>(masked.size());
  }
  if (!LogEnabled()) return;
  static const char kHex[] = "0123456789ABCDEF";
  // "[ISO8583-%d] Field %03d : "
  std::string line = "[ISO8583-" + std::to_string(dwThread) + "] Field ";
  const char number[] = {static_cast<char>('0' + field / 100 % 10), static_cast<char>('0' + field / 10 % 10),
                         static_cast<char>('0' + field % 10)};
  line.append(number, sizeof number);
  line.append(" : ");
  bool logged = false;
  LogBlock block(dwThread);
  for (int i = 0; i < length;) {
    unsigned char c = data[i];
    if (c < 0x20 || c > 0x7F || c == '%') {
      const char esc[] = {'<', kHex[c >> 4], kHex[c & 0xF], '>'};
      line.append(esc, sizeof esc);
      ++i;
    } else {
      // A run of plain bytes, up to the end of the line.
      int run = 1;
      const int room = static_cast<int>(50 - line.size());
      while (run < room && i + run < length) {
        const unsigned char d = data[i + run];
        if (d < 0x20 || d > 0x7F || d == '%') break;
        ++run;
      }
      line.append(reinterpret_cast<const char*>(data + i), static_cast<std::size_t>(run));
      i += run;
    }
    if (line.size() >= 50) {
      block.Line(line);
      line.clear();
      logged = true;
    }
  }
  if (!line.empty() || !logged) block.Line(line);
}

// Packs `count` characters as BCD nibbles. An odd count gets a zero nibble in
// front (right-justified numbers) or behind (left-justified tracks). The low
// four bits of a digit are its value; "=" becomes 0xD.
void PackBcd(const unsigned char* chars, int count, bool pad_in_front, unsigned char* out) {
  const int nibbles = count + (count & 1);
  const int skip = (count & 1) && pad_in_front ? 1 : 0;
  for (int i = 0; i < nibbles; ++i) {
    const int k = i - skip;
    const unsigned char v = (k >= 0 && k < count) ? (chars[k] & 0x0F) : 0;
    if (i & 1) {
      out[i / 2] = static_cast<unsigned char>(out[i / 2] | v);
    } else {
      out[i / 2] = static_cast<unsigned char>(v << 4);
    }
  }
}

// The inverse of PackBcd: nibble n becomes the character 0x30 + n, so 0xD
// gives "=" again.
void UnpackBcd(const unsigned char* bytes, int count, bool pad_in_front, unsigned char* out) {
  const int skip = (count & 1) && pad_in_front ? 1 : 0;
  for (int k = 0; k < count; ++k) {
    const int i = k + skip;
    const unsigned char b = bytes[i / 2];
    out[k] = static_cast<unsigned char>(0x30 + ((i & 1) ? (b & 0x0F) : (b >> 4)));
  }
}

// Integer value of a decimal text the way the terminal has always read
// numbers: leading blanks, an optional sign, then digits up to the first
// other character.
long long DecimalValue(const unsigned char* text, int length) {
  int i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long long v = 0;
  for (; i < length && IsDigit(text[i]); ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
  // Negated as an unsigned number: a value of 2^63 and more wraps instead of
  // overflowing.
  return static_cast<long long>(negative ? 0ULL - v : v);
}

// Appends one field. `base36_prefix` writes the length of an LLLVAR field as
// three base-36 characters, the form the host uses for a long field 60.
int PutFieldImpl(unsigned dwThread, int field, const void* data, int how, bool base36_prefix) {
  if (!ValidThread(dwThread) || field < 1 || field > 128) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);

  // 1. The data as characters.
  char number[24];
  const unsigned char* src = nullptr;
  int n = 0;
  if (how == ISO_STRING) {
    if (!data) return ISO8583_BADPARAM;
    src = static_cast<const unsigned char*>(data);
    // Anything of 1000 characters or more is too long for every field.
    n = static_cast<int>(strnlen(static_cast<const char*>(data), kMaxImage + 1));
  } else if (how == ISO_U16) {
    if (!data) return ISO8583_BADPARAM;
    std::uint16_t v;
    std::memcpy(&v, data, sizeof v);
    n = std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(v));
    src = reinterpret_cast<const unsigned char*>(number);
  } else if (how == ISO_U32) {
    if (!data) return ISO8583_BADPARAM;
    std::uint32_t v;
    std::memcpy(&v, data, sizeof v);
    n = std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(v));
    src = reinterpret_cast<const unsigned char*>(number);
  } else if (how >= 0) {
    if (!data && how > 0) return ISO8583_BADPARAM;
    src = static_cast<const unsigned char*>(data);
    n = how;
  } else {
    return ISO8583_BADPARAM;
  }
  if (field <= ch.last_field) return ISO8583_STATE;

  // 2. The field's image: the characters (or bytes) it carries, padded.
  const int att = Attribute(field);
  const int code = LengthCode(field);
  const bool ascii_num = (ch.mode & MODE_ASCII_NUM) != 0;
  const bool hex_bin = (ch.mode & MODE_HEX_BIN) != 0;
  if (code == LEN_NONE) return ISO8583_FIELDFMT;
  if (base36_prefix && (code != LEN_LLLVAR || !ascii_num)) return ISO8583_BADPARAM;

  unsigned char image[kMaxImage + 1];
  const unsigned char* body = image;
  int length;
  int prefix_digits = 0;
  if (IsVariable(code)) {
    const int max = base36_prefix ? 36 * 36 * 36 - 1 : (code == LEN_LLVAR ? 99 : 999);
    if (n > max) return ISO8583_FIELDFMT;
    if (n == 0) return ISO8583_OK;  // an empty variable field is left out
    prefix_digits = code == LEN_LLVAR ? 2 : 3;
    length = n;
    body = src;  // no padding: used as given
  } else {
    length = code;
    if (att == ATT_B ? n != length : n > length) return ISO8583_FIELDFMT;
    const int gap = length - n;
    switch (att) {
      case ATT_N:
      case ATT_NS:
        std::memset(image, '0', gap);
        if (n) std::memcpy(image + gap, src, n);
        break;
      case ATT_Z:
        if (ascii_num) {
          std::memset(image, '0', gap);
          if (n) std::memcpy(image + gap, src, n);
        } else {
          if (n) std::memcpy(image, src, n);
          std::memset(image + n, '0', gap);
        }
        break;
      case ATT_XN:
        // Sign (C or D) first, the digits right-justified behind it.
        std::memset(image, '0', length);
        if (n) {
          image[0] = src[0];
          std::memcpy(image + length - (n - 1), src + 1, n - 1);
        }
        break;
      case ATT_B:
        std::memcpy(image, src, n);
        break;
      default:  // text: left-justified, blank-filled
        if (n) std::memcpy(image, src, n);
        std::memset(image + n, ' ', gap);
        break;
    }
  }

  // 3. Room for prefix and packed body, checked before anything is written.
  int prefix_bytes = 0;
  if (prefix_digits) prefix_bytes = (ascii_num || base36_prefix) ? prefix_digits : (prefix_digits + 1) / 2;
  int body_bytes = length;
  if (att == ATT_B) {
    body_bytes = hex_bin ? 2 * length : length;
  } else if (IsNumericAtt(att) && !ascii_num) {
    body_bytes = (length + 1) / 2;
  }
  if (ch.write_pos < ISO8583_HEADER_RESERVE || ch.write_pos > ISO8583_BUFSIZE) return ISO8583_STATE;
  if (prefix_bytes + body_bytes > ISO8583_BUFSIZE - ch.write_pos) return ISO8583_BUFOVR;

  // 4. Prefix and body at the write position.
  unsigned char* out = ch.buffer + ch.write_pos;
  if (prefix_digits) {
    char digits[8];
    if (base36_prefix) {
      IntToBase36(length, digits, 3);
    } else {
      std::snprintf(digits, sizeof digits, prefix_digits == 2 ? "%02d" : "%03d", length);
    }
    if (ascii_num || base36_prefix) {
      std::memcpy(out, digits, prefix_digits);
    } else {
      PackBcd(reinterpret_cast<const unsigned char*>(digits), prefix_digits, true, out);
    }
    out += prefix_bytes;
  }
  if (att == ATT_B) {
    if (hex_bin) {
      for (int i = 0; i < length; ++i) ByteToHex(body[i], reinterpret_cast<char*>(out + 2 * i));
    } else {
      std::memcpy(out, body, length);
    }
  } else if (IsNumericAtt(att) && !ascii_num) {
    PackBcd(body, length, att != ATT_Z, out);
  } else {
    std::memcpy(out, body, length);
  }
  ch.write_pos += prefix_bytes + body_bytes;

  // 5. Bitmap, field 41's number, last field, log.
  ch.bitmap[(field - 1) / 8] |= static_cast<unsigned char>(0x80 >> ((field - 1) % 8));
  if (field > 64) ch.bitmap[0] |= 0x80;
  // The CSI header carries the last four digits of the terminal's number.
  if (field == 41) {
    const auto number = static_cast<unsigned long long>(DecimalValue(body, length));
    ch.field41 = static_cast<std::uint16_t>(number % 10000);
  }
  ch.last_field = field;
  LogField(dwThread, field, body, length, CardMessage(ch.mti));
  return ISO8583_OK;
}

// Where one field of the response lies.
struct FieldSpan {
  int start;  // first byte of the field (its length prefix, if any)
  int data;   // first byte of its data
  int next;   // first byte after it
  int length; // characters, digits or bytes once decoded
};

int TooShort(unsigned dwThread, int att, bool hex_bin) {
  const int t = static_cast<int>(dwThread);
  if (att == ATT_B) {
    Log(dwThread, hex_bin ? "[ISO8583-%d] ATT_B msg too short (1)" : "[ISO8583-%d] ATT_B msg too short (2)", t);
  } else if (att == ATT_N || att == ATT_NS) {
    Log(dwThread, "[ISO8583-%d] ATT_NS fGetNum nok", t);
  } else if (att == ATT_Z) {
    Log(dwThread, "[ISO8583-%d] ATT_Z fGetNum nok", t);
  } else {
    Log(dwThread, "[ISO8583-%d] Msg too short", t);
  }
  return ISO8583_MSGFMT;
}

int BadPrefix(unsigned dwThread, int field) {
  Log(dwThread, "[ISO8583-%d] Field %03d length invalid", static_cast<int>(dwThread), field);
  return ISO8583_MSGFMT;
}

// Reads the length of field `field` at `pos` and checks that all of it lies
// within the received bytes.
int LocateField(unsigned dwThread, int field, int pos, int end, FieldSpan* span) {
  ISO8583_CHANNEL& ch = Channel(dwThread);
  const unsigned char* buf = ch.buffer;
  const int att = Attribute(field);
  const int code = LengthCode(field);
  const bool ascii_num = (ch.mode & MODE_ASCII_NUM) != 0;
  const bool hex_bin = (ch.mode & MODE_HEX_BIN) != 0;
  span->start = pos;
  int length = code;
  if (code == LEN_LLVAR) {
    if (ascii_num) {
      if (end - pos < 2) return TooShort(dwThread, ATT_AN, hex_bin);
      if (!IsDigit(buf[pos]) || !IsDigit(buf[pos + 1])) return BadPrefix(dwThread, field);
      length = (buf[pos] - '0') * 10 + (buf[pos + 1] - '0');
      pos += 2;
    } else {
      if (end - pos < 1) return TooShort(dwThread, ATT_AN, hex_bin);
      const int hi = buf[pos] >> 4, lo = buf[pos] & 0x0F;
      if (hi > 9 || lo > 9) return BadPrefix(dwThread, field);
      length = hi * 10 + lo;
      pos += 1;
    }
  } else if (code == LEN_LLLVAR) {
    if (ascii_num) {
      if (end - pos < 3) return TooShort(dwThread, ATT_AN, hex_bin);
      const unsigned char* p = buf + pos;
      // Three base-36 characters when a letter is among them, or for a long
      // field 60 (more than 999 characters do not fit three decimal digits).
      const bool base36 = p[0] > '9' || p[1] > '9' || p[2] > '9' || (field == 60 && end - pos > 1002);
      if (base36) {
        length = static_cast<int>(Base36ToInt(reinterpret_cast<const char*>(p), 3));
      } else {
        if (!IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2])) return BadPrefix(dwThread, field);
        length = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
      }
      ch.base36_prefix = base36 ? 1 : 0;
      pos += 3;
    } else {
      if (end - pos < 2) return TooShort(dwThread, ATT_AN, hex_bin);
      const int d[4] = {buf[pos] >> 4, buf[pos] & 0x0F, buf[pos + 1] >> 4, buf[pos + 1] & 0x0F};
      if (d[0] != 0 || d[1] > 9 || d[2] > 9 || d[3] > 9) return BadPrefix(dwThread, field);
      length = d[1] * 100 + d[2] * 10 + d[3];
      ch.base36_prefix = 0;
      pos += 2;
    }
  }
  int bytes = length;
  if (att == ATT_B) {
    bytes = hex_bin ? 2 * length : length;
  } else if (IsNumericAtt(att) && !ascii_num) {
    bytes = (length + 1) / 2;
  }
  if (bytes > end - pos) return TooShort(dwThread, att, hex_bin);
  span->data = pos;
  span->next = pos + bytes;
  span->length = length;
  return ISO8583_OK;
}

// Decodes a located field into `out` (room for span.length bytes).
int DecodeField(unsigned dwThread, int field, const FieldSpan& span, unsigned char* out) {
  const ISO8583_CHANNEL& ch = Channel(dwThread);
  const unsigned char* in = ch.buffer + span.data;
  const int att = Attribute(field);
  const bool ascii_num = (ch.mode & MODE_ASCII_NUM) != 0;
  if (att == ATT_B) {
    if (ch.mode & MODE_HEX_BIN) {
      for (int i = 0; i < span.length; ++i) {
        if (!HexToByte(reinterpret_cast<const char*>(in + 2 * i), out + i)) {
          Log(dwThread, "[ISO8583-%d] Field %03d invalid hex", static_cast<int>(dwThread), field);
          return ISO8583_MSGFMT;
        }
      }
    } else {
      std::memcpy(out, in, span.length);
    }
  } else if (IsNumericAtt(att) && !ascii_num) {
    UnpackBcd(in, span.length, att != ATT_Z, out);
  } else {
    std::memcpy(out, in, span.length);
  }
  return ISO8583_OK;
}

int ReadBitmap(unsigned dwThread, int* pos, int end, unsigned char* out) {
  ISO8583_CHANNEL& ch = Channel(dwThread);
  if (ch.mode & MODE_HEX_BIN) {
    if (end - *pos < 16) return TooShort(dwThread, ATT_AN, true);
    for (int i = 0; i < 8; ++i) {
      if (!HexToByte(reinterpret_cast<const char*>(ch.buffer + *pos + 2 * i), out + i)) {
        Log(dwThread, "[ISO8583-%d] Bitmap invalid hex", static_cast<int>(dwThread));
        return ISO8583_MSGFMT;
      }
    }
    *pos += 16;
  } else {
    if (end - *pos < 8) return TooShort(dwThread, ATT_AN, false);
    std::memcpy(out, ch.buffer + *pos, 8);
    *pos += 8;
  }
  return ISO8583_OK;
}

// Cursors of a received message that point outside the buffer mean there is
// nothing to decode.
bool CursorsValid(const ISO8583_CHANNEL& ch) {
  return ch.response_length >= 0 && ch.response_length <= ISO8583_BUFSIZE && ch.read_pos >= 0 &&
         ch.read_pos <= ch.response_length;
}

}  // namespace

int ISO8583_SetMessage(unsigned dwThread, const char* mti) {
  if (!ValidThread(dwThread) || !mti || strnlen(mti, 5) != 4) return ISO8583_BADPARAM;
  for (int i = 0; i < 4; ++i)
    if (!IsDigit(static_cast<unsigned char>(mti[i]))) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  if (ch.iProtocol == -1) return ISO8583_STATE;
  ch.last_field = 1;
  std::memset(ch.bitmap, 0, sizeof ch.bitmap);
  std::memset(ch.buffer, 0, ISO8583_HEADER_RESERVE);
  ch.write_pos = ISO8583_HEADER_RESERVE;
  ch.start_pos = ISO8583_HEADER_RESERVE;
  // The buffer now holds a request: nothing is left to decode.
  ch.response_length = 0;
  ch.read_pos = 0;
  std::memcpy(ch.mti, mti, 4);
  ch.mti[4] = '\0';
  Log(dwThread, "[ISO8583-%d] TX - Message %s", static_cast<int>(dwThread), ch.mti);
  return ISO8583_OK;
}

int ISO8583_SetL2Message(unsigned dwThread) {
  if (!ValidThread(dwThread)) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  if (ch.iProtocol == -1) return ISO8583_STATE;
  ch.write_pos = ISO8583_HEADER_RESERVE;
  ch.start_pos = ISO8583_HEADER_RESERVE;
  ch.response_length = 0;
  ch.read_pos = 0;
  // A raw message has no fields, MTI or bitmap.
  ch.last_field = 128;
  ch.mti[0] = '\0';
  std::memset(ch.bitmap, 0, sizeof ch.bitmap);
  Log(dwThread, "[ISO8583-%d] TX - L2 message", static_cast<int>(dwThread));
  return ISO8583_OK;
}

int ISO8583_PutRaw(unsigned dwThread, int length, const void* bytes) {
  if (!ValidThread(dwThread) || length < 0 || (!bytes && length > 0)) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  if (ch.write_pos < 0 || ch.write_pos > ISO8583_BUFSIZE) return ISO8583_STATE;
  if (length > ISO8583_BUFSIZE - ch.write_pos) return ISO8583_BUFOVR;
  if (length) std::memcpy(ch.buffer + ch.write_pos, bytes, length);
  ch.write_pos += length;
  return ISO8583_OK;
}

int ISO8583_PutField(unsigned dwThread, int field, const void* data, int how) {
  return PutFieldImpl(dwThread, field, data, how, false);
}

int ISO8583_PutFieldBase36(unsigned dwThread, int field, const void* data, int length) {
  if (length < 0) return ISO8583_BADPARAM;
  return PutFieldImpl(dwThread, field, data, length, true);
}

int ISO8583_FinishMessage(unsigned dwThread, const unsigned char** bytesOut, int* lengthOut) {
  if (!ValidThread(dwThread)) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  for (int i = 0; i < 4; ++i)
    if (!IsDigit(static_cast<unsigned char>(ch.mti[i]))) return ISO8583_STATE;  // no message started
  if (ch.write_pos < ISO8583_HEADER_RESERVE || ch.write_pos > ISO8583_BUFSIZE) return ISO8583_STATE;
  // Working backwards from the first field: bitmap(s), then the MTI.
  const int bitmap_bytes = (ch.bitmap[0] & 0x80) ? 16 : 8;
  int pos = ISO8583_HEADER_RESERVE;
  if (ch.mode & MODE_HEX_BIN) {
    pos -= 2 * bitmap_bytes;
    for (int i = 0; i < bitmap_bytes; ++i) ByteToHex(ch.bitmap[i], reinterpret_cast<char*>(ch.buffer + pos + 2 * i));
  } else {
    pos -= bitmap_bytes;
    std::memcpy(ch.buffer + pos, ch.bitmap, bitmap_bytes);
  }
  if (ch.mode & MODE_ASCII_MTI) {
    pos -= 4;
    std::memcpy(ch.buffer + pos, ch.mti, 4);
  } else {
    pos -= 2;
    PackBcd(reinterpret_cast<const unsigned char*>(ch.mti), 4, true, ch.buffer + pos);
  }
  ch.start_pos = pos;
  if (bytesOut) *bytesOut = ch.buffer + pos;
  if (lengthOut) *lengthOut = ch.write_pos - pos;
  return ISO8583_OK;
}

int ISO8583_LoadResponse(unsigned dwThread, const void* bytes, int length) {
  if (!ValidThread(dwThread) || length < 0 || (!bytes && length > 0)) return ISO8583_BADPARAM;
  if (length > ISO8583_BUFSIZE) return ISO8583_BUFOVR;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  if (length) std::memmove(ch.buffer, bytes, length);
  ch.response_length = length;
  ch.read_pos = 0;
  ch.last_field = 1;
  ch.base36_prefix = 0;
  return ISO8583_OK;
}

int ISO8583_DecodeHeader(unsigned dwThread, char* mtiOut) {
  if (!ValidThread(dwThread)) return ISO8583_BADPARAM;
  if (mtiOut) mtiOut[0] = '\0';
  g_rx_mti[dwThread][0] = '\0';
  ISO8583_CHANNEL& ch = Channel(dwThread);
  ch.last_field = 128;  // until MTI and bitmaps are read
  if (!CursorsValid(ch)) return TooShort(dwThread, ATT_AN, false);
  const int end = ch.response_length;
  int pos = ch.read_pos;
  char mti[5];
  if (ch.mode & MODE_ASCII_MTI) {
    if (end - pos < 4) return TooShort(dwThread, ATT_AN, false);
    std::memcpy(mti, ch.buffer + pos, 4);
    pos += 4;
  } else {
    if (end - pos < 2) return TooShort(dwThread, ATT_AN, false);
    ByteToHex(ch.buffer[pos], mti);
    ByteToHex(ch.buffer[pos + 1], mti + 2);
    pos += 2;
  }
  mti[4] = '\0';
  unsigned char bitmap[16] = {};
  int rc = ReadBitmap(dwThread, &pos, end, bitmap);
  if (rc == ISO8583_OK && (bitmap[0] & 0x80)) rc = ReadBitmap(dwThread, &pos, end, bitmap + 8);
  if (rc != ISO8583_OK) return rc;
  std::memcpy(ch.bitmap, bitmap, sizeof bitmap);
  ch.read_pos = pos;
  ch.last_field = 1;
  Log(dwThread, "[ISO8583-%d] RX - Message %s", static_cast<int>(dwThread), mti);
  if (mtiOut) std::memcpy(mtiOut, mti, sizeof mti);
  std::memcpy(g_rx_mti[dwThread], mti, sizeof mti);
  return ISO8583_OK;
}

int ISO8583_GetField(unsigned dwThread, int field, void* out, int size, int* lengthOut) {
  if (!ValidThread(dwThread) || field < 1 || field > 128 || !out) return ISO8583_BADPARAM;
  if (size < 0 && size != ISO_U16 && size != ISO_U32) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  if (field > 64 && !(ch.bitmap[0] & 0x80)) return ISO8583_NOFIELD;
  if (field <= ch.last_field) return ISO8583_STATE;
  if (!CursorsValid(ch)) {
    ch.last_field = 128;
    return TooShort(dwThread, ATT_AN, false);
  }
  const int end = ch.response_length;
  for (int f = ch.last_field + 1; f <= field; ++f) {
    if (!BitSet(ch, f)) {
      if (f == field) {
        ch.last_field = f;
        return ISO8583_NOFIELD;
      }
      continue;
    }
    if (LengthCode(f) == LEN_NONE) {
      Log(dwThread, "[ISO8583-%d] Field %03d is unkown", static_cast<int>(dwThread), f);
      ch.last_field = 128;
      return ISO8583_MSGFMT;
    }
    FieldSpan span{};
    int rc = LocateField(dwThread, f, ch.read_pos, end, &span);
    if (rc != ISO8583_OK) {
      ch.last_field = 128;
      return rc;
    }
    if (f != field) {
      char prefix[48];
      std::snprintf(prefix, sizeof prefix, "[ISO8583-%d] Field %03d : ", static_cast<int>(dwThread), f);
      Log(dwThread, "%s skipped", prefix);
      ch.read_pos = span.next;
      ch.last_field = f;
      continue;
    }
    // The requested field. When it does not fit, the cursor stays in front
    // of it, so that it can be read again with more room.
    const int capacity = size >= 0 ? size : kNumberWork;
    if (span.length > capacity) {
      Log(dwThread, "[ISO8583-%d] Field %03d has %d bytes, room for %d", static_cast<int>(dwThread), f, span.length,
          capacity);
      ch.last_field = f - 1;
      return ISO8583_BUFOVR;
    }
    unsigned char work[kNumberWork + 1];
    unsigned char* dest = size >= 0 ? static_cast<unsigned char*>(out) : work;
    rc = DecodeField(dwThread, f, span, dest);
    if (rc != ISO8583_OK) {
      ch.last_field = 128;
      return rc;
    }
    ch.read_pos = span.next;
    ch.last_field = f;
    LogField(dwThread, f, dest, span.length, CardMessage(g_rx_mti[dwThread]));
    if (size == ISO_U16) {
      const auto v = static_cast<std::uint16_t>(DecimalValue(work, span.length));
      std::memcpy(out, &v, sizeof v);
    } else if (size == ISO_U32) {
      const auto v = static_cast<std::uint32_t>(DecimalValue(work, span.length));
      std::memcpy(out, &v, sizeof v);
    }
    if (lengthOut) *lengthOut = span.length;
    return ISO8583_OK;
  }
  return ISO8583_STATE;  // not reached: the loop ends at the requested field
}

int ISO8583_GetData(unsigned dwThread, int* countInOut, void* bytesOut) {
  if (!ValidThread(dwThread) || !countInOut || *countInOut < 0 || (!bytesOut && *countInOut > 0))
    return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  if (!CursorsValid(ch) || ch.read_pos >= ch.response_length) return ISO8583_NOFIELD;
  const int left = ch.response_length - ch.read_pos;
  const int count = *countInOut < left ? *countInOut : left;
  const unsigned char* in = ch.buffer + ch.read_pos;
  if (count) std::memcpy(bytesOut, in, count);
  ch.read_pos += count;
  *countInOut = count;
  char head[48];
  std::snprintf(head, sizeof head, "[ISO8583-%d] GetData (%03d) : ", static_cast<int>(dwThread), count);
  std::string line = head;
  for (int i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", in[i]);
    line += hex;
  }
  Log(dwThread, "%s", line.c_str());
  return ISO8583_OK;
}

long Base36ToInt(const char* text, int length) {
  if (!text) return 0;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  unsigned long v = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else {
      continue;
    }
    v = v * 36 + static_cast<unsigned long>(d);
  }
  return static_cast<long>(v);
}

void IntToBase36(long value, char* out, int width) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
  for (int i = width - 1; i >= 0; --i) {
    out[i] = kDigits[v % 36];
    v /= 36;
  }
}

void ByteToHex(unsigned char byte, char out[2]) {
  static const char kHex[] = "0123456789ABCDEF";
  out[0] = kHex[byte >> 4];
  out[1] = kHex[byte & 0x0F];
}

bool HexToByte(const char in[2], unsigned char* out) {
  int v = 0;
  for (int i = 0; i < 2; ++i) {
    const char c = in[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * 16 + d;
  }
  *out = static_cast<unsigned char>(v);
  return true;
}
