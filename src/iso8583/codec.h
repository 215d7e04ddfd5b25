// ISO 8583 codec: the three per-thread message channels, the field table of
// fields 1-128 and the three encodings (ASCII, BCD, hexadecimal text). A
// request is built field by field in the thread's channel and handed to the
// link framing to be sent; the response is received into the same channel
// and decoded field by field.
#pragma once

#include <cstdint>

// Result codes of the codec and the host link.
constexpr int ISO8583_OK = 0;
constexpr int ISO8583_BADPARAM = -8;
constexpr int ISO8583_STATE = -10;
constexpr int ISO8583_BUFOVR = -12;
constexpr int ISO8583_COMMFAIL = -81;
constexpr int ISO8583_HWERR = -205;
constexpr int ISO8583_TIMEOUT = -209;
constexpr int ISO8583_CANCEL = -210;
constexpr int ISO8583_NOCONN = -213;
constexpr int ISO8583_PROTERR = -216;
constexpr int ISO8583_NOLINE = -217;
constexpr int ISO8583_FIELDFMT = -2000;
constexpr int ISO8583_NOFIELD = -2001;
constexpr int ISO8583_MSGFMT = -2002;
constexpr int ISO8583_CONNABORT = -2010;

constexpr int ISO8583_BUFSIZE = 20041;
constexpr int ISO8583_HEADER_RESERVE = 41;
constexpr int ISO8583_CHANNELS = 3;

// Mode byte bits.
constexpr std::uint8_t MODE_ASCII_MTI = 0x01;
constexpr std::uint8_t MODE_ASCII_NUM = 0x02;
constexpr std::uint8_t MODE_HEX_BIN = 0x04;
constexpr std::uint8_t MODE_CONNECTED = 0x08;
constexpr std::uint8_t MODE_LINK_READY = 0x10;

// iProtocol bits.
constexpr int PROT_RENPAC = 0x100;
constexpr int PROT_ASCII = 0x200;
constexpr int PROT_ENQ = 0x400;
constexpr int PROT_HEADER = 0x800;
constexpr int PROT_BLOCK_TX = 0x1000;
constexpr int PROT_BLOCK_RX = 0x2000;
constexpr int PROT_BLOCK = 0x3000;
constexpr int PROT_TCP = 0x4000;
constexpr int PROT_SITEF = 0x8000;
constexpr int PROT_CSI = 0x10000;
constexpr int PROT_SCOPE = 0x20000;
constexpr int PROT_NPP1 = 0x800000;

// Field attributes (high byte of a field table entry).
constexpr int ATT_B = 0x00;
constexpr int ATT_N = 0x02;
constexpr int ATT_NS = 0x04;
constexpr int ATT_AN = 0x06;
constexpr int ATT_ANS = 0x08;
constexpr int ATT_AS = 0x0A;
constexpr int ATT_XN = 0x0C;
constexpr int ATT_Z = 0x0E;
// Length codes (low byte): 1-252 fixed, 253 LLVAR, 254 LLLVAR, 255 unsupported.
constexpr int LEN_LLVAR = 253;
constexpr int LEN_LLLVAR = 254;
constexpr int LEN_NONE = 255;

constexpr std::uint16_t FieldEntry(int attribute, int length) {
  return static_cast<std::uint16_t>((attribute << 8) | length);
}

// Attribute in the high byte, length code in the low byte.
inline constexpr std::uint16_t ISO8583_FieldTable[129] = {
    FieldEntry(ATT_B, LEN_NONE),  // 0: no field
    FieldEntry(ATT_B, 8),  // 1
    FieldEntry(ATT_N, LEN_LLVAR),  // 2
    FieldEntry(ATT_N, 6),  // 3
    FieldEntry(ATT_N, 12),  // 4
    FieldEntry(ATT_N, 12),  // 5
    FieldEntry(ATT_N, 12),  // 6
    FieldEntry(ATT_N, 10),  // 7
    FieldEntry(ATT_N, 6),  // 8
    FieldEntry(ATT_N, 6),  // 9
    FieldEntry(ATT_N, 6),  // 10
    FieldEntry(ATT_N, 6),  // 11
    FieldEntry(ATT_N, 6),  // 12
    FieldEntry(ATT_N, 4),  // 13
    FieldEntry(ATT_N, 4),  // 14
    FieldEntry(ATT_N, 4),  // 15
    FieldEntry(ATT_N, 4),  // 16
    FieldEntry(ATT_N, 4),  // 17
    FieldEntry(ATT_N, 4),  // 18
    FieldEntry(ATT_N, 3),  // 19
    FieldEntry(ATT_N, 3),  // 20
    FieldEntry(ATT_N, 3),  // 21
    FieldEntry(ATT_N, 3),  // 22
    FieldEntry(ATT_N, 3),  // 23
    FieldEntry(ATT_N, 3),  // 24
    FieldEntry(ATT_N, 2),  // 25
    FieldEntry(ATT_N, 2),  // 26
    FieldEntry(ATT_N, 1),  // 27
    FieldEntry(ATT_XN, 8),  // 28
    FieldEntry(ATT_XN, 8),  // 29
    FieldEntry(ATT_XN, 8),  // 30
    FieldEntry(ATT_XN, 8),  // 31
    FieldEntry(ATT_N, LEN_LLVAR),  // 32
    FieldEntry(ATT_N, LEN_LLVAR),  // 33
    FieldEntry(ATT_N, LEN_LLVAR),  // 34
    FieldEntry(ATT_Z, LEN_LLVAR),  // 35
    FieldEntry(ATT_Z, LEN_LLLVAR),  // 36
    FieldEntry(ATT_AN, 12),  // 37
    FieldEntry(ATT_AN, 6),  // 38
    FieldEntry(ATT_AN, 2),  // 39
    FieldEntry(ATT_AN, 3),  // 40
    FieldEntry(ATT_ANS, 8),  // 41
    FieldEntry(ATT_ANS, 15),  // 42
    FieldEntry(ATT_ANS, 40),  // 43
    FieldEntry(ATT_ANS, LEN_LLVAR),  // 44
    FieldEntry(ATT_ANS, LEN_LLVAR),  // 45
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 46
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 47
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 48
    FieldEntry(ATT_AN, 3),  // 49
    FieldEntry(ATT_AN, 3),  // 50
    FieldEntry(ATT_AN, 3),  // 51
    FieldEntry(ATT_B, 8),  // 52
    FieldEntry(ATT_B, LEN_NONE),  // 53
    FieldEntry(ATT_AN, LEN_LLVAR),  // 54
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 55
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 56
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 57
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 58
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 59
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 60
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 61
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 62
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 63
    FieldEntry(ATT_B, 8),  // 64
    FieldEntry(ATT_B, LEN_NONE),  // 65
    FieldEntry(ATT_N, 1),  // 66
    FieldEntry(ATT_N, 2),  // 67
    FieldEntry(ATT_N, 3),  // 68
    FieldEntry(ATT_N, 3),  // 69
    FieldEntry(ATT_N, 3),  // 70
    FieldEntry(ATT_N, 4),  // 71
    FieldEntry(ATT_N, 4),  // 72
    FieldEntry(ATT_N, 6),  // 73
    FieldEntry(ATT_N, 10),  // 74
    FieldEntry(ATT_N, 10),  // 75
    FieldEntry(ATT_N, 10),  // 76
    FieldEntry(ATT_N, 10),  // 77
    FieldEntry(ATT_N, 10),  // 78
    FieldEntry(ATT_N, 10),  // 79
    FieldEntry(ATT_N, 10),  // 80
    FieldEntry(ATT_N, 10),  // 81
    FieldEntry(ATT_N, 12),  // 82
    FieldEntry(ATT_N, 12),  // 83
    FieldEntry(ATT_N, 12),  // 84
    FieldEntry(ATT_N, 12),  // 85
    FieldEntry(ATT_N, 16),  // 86
    FieldEntry(ATT_N, 16),  // 87
    FieldEntry(ATT_N, 16),  // 88
    FieldEntry(ATT_N, 16),  // 89
    FieldEntry(ATT_N, 42),  // 90
    FieldEntry(ATT_AN, 1),  // 91
    FieldEntry(ATT_AN, 2),  // 92
    FieldEntry(ATT_AN, 5),  // 93
    FieldEntry(ATT_AN, 7),  // 94
    FieldEntry(ATT_AN, 42),  // 95
    FieldEntry(ATT_B, 8),  // 96
    FieldEntry(ATT_XN, 16),  // 97
    FieldEntry(ATT_ANS, 25),  // 98
    FieldEntry(ATT_N, LEN_LLVAR),  // 99
    FieldEntry(ATT_N, LEN_LLVAR),  // 100
    FieldEntry(ATT_ANS, LEN_LLVAR),  // 101
    FieldEntry(ATT_ANS, LEN_LLVAR),  // 102
    FieldEntry(ATT_ANS, LEN_LLVAR),  // 103
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 104
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 105
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 106
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 107
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 108
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 109
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 110
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 111
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 112
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 113
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 114
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 115
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 116
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 117
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 118
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 119
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 120
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 121
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 122
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 123
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 124
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 125
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 126
    FieldEntry(ATT_ANS, LEN_LLLVAR),  // 127
    FieldEntry(ATT_B, 8),  // 128
};

// `how` selectors of ISO8583_PutField and `size` selectors of ISO8583_GetField.
constexpr int ISO_STRING = -1;
constexpr int ISO_U16 = -2;
constexpr int ISO_U32 = -3;

struct ISO8583_CHANNEL {
  unsigned char buffer[ISO8583_BUFSIZE];  // request while built and sent, then the response
  int last_field;        // last field appended or passed
  int write_pos;         // next free byte of the request
  int read_pos;          // next byte of the response to decode
  int response_length;   // valid response bytes
  int start_pos;         // first byte of the finished request
  unsigned char bitmap[16];
  char mti[5];
  char link_address[50]; // 5-byte link header + address (bit 0x800), or the address (bit 0x100)
  std::uint8_t mode;
  int iProtocol;         // -1: channel closed
  std::uint16_t field41; // last four digits of the number of the last field 41 appended
  int socket;            // TCP socket, -1 none
  int base36_prefix;     // 1 when the last LLLVAR prefix was read in base 36
  long est_rowid;        // ROWID of the daily statistics row sent with the last
                         // initialization request, 0 when none
};

// The three channels, indexed by dwThread (0, 1, 2): each is used by the
// thread of its index only (the link probe looks at channel 2 through the
// connection manager, under the link's lock).
ISO8583_CHANNEL& Channel(unsigned dwThread);

int ISO8583_SetMessage(unsigned dwThread, const char* mti);
int ISO8583_SetL2Message(unsigned dwThread);
int ISO8583_PutRaw(unsigned dwThread, int length, const void* bytes);
int ISO8583_PutField(unsigned dwThread, int field, const void* data, int how);
int ISO8583_GetField(unsigned dwThread, int field, void* out, int size, int* lengthOut);
int ISO8583_GetData(unsigned dwThread, int* countInOut, void* bytesOut);

// Decodes MTI and bitmaps of a response already in the channel (response
// length and read position set); used by ISO8583_ReceiveMessage
// (hostlink/codec_link.h).
int ISO8583_DecodeHeader(unsigned dwThread, char* mtiOut);

// Completes the request built in the channel: bitmap(s) and MTI are written
// in front of the fields and the start position set. The finished message
// is the bytes from the start position to the write position; they are
// also returned through the optional pointers. Used by ISO8583_SendMessage
// (hostlink/codec_link.h) and by whoever needs the bytes without a link (the
// host simulator).
int ISO8583_FinishMessage(unsigned dwThread, const unsigned char** bytesOut = nullptr, int* lengthOut = nullptr);

// Puts a received message into the channel as the link layer does (response
// length, read position 0, last field 1), ready for ISO8583_DecodeHeader.
int ISO8583_LoadResponse(unsigned dwThread, const void* bytes, int length);

// Appends an LLLVAR field whose length prefix is three base-36 characters
// (up to 46655 characters of data). ASCII numeric mode only. This is the
// host's form of field 60: the decoder reads a field-60 prefix in base 36
// when it holds a letter or when more than 1002 bytes remain from the prefix
// on, so a sender uses it for field 60 whenever that much follows (and for
// any field 60 longer than 999 characters).
int ISO8583_PutFieldBase36(unsigned dwThread, int field, const void* data, int length);

long Base36ToInt(const char* text, int length = -1);
// `value` as `width` base-36 characters (0-9, A-Z), most significant first.
void IntToBase36(long value, char* out, int width);
void ByteToHex(unsigned char byte, char out[2]);
// Two upper-case hex characters to a byte; false for any other character.
bool HexToByte(const char in[2], unsigned char* out);
