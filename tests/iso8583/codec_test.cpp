/*
 * Tests the ISO8583 codec by building requests on channel kTx with SetMessage, PutField and
 * FinishMessage, and decoding the finished bytes on channel kRx with LoadResponse, DecodeHeader
 * and GetField. Most checks are therefore round trips in ASCII mode, and Bcd switches both
 * channels to the packed encodings. Fields must be put in ascending order, and they are read in
 * ascending order too. Once a read passes a field or meets a malformed one, earlier and later
 * fields answer ISO8583_STATE. Other tests cover raw link-level messages, buffer limits, base-36
 * prefixes for field 60, the field log and masking of card data there.
 */
#include "iso8583/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/carddata.h"
#include "base/log.h"
#include "hostlink/codec_link.h"
#include "hostlink/framing.h"
#include "iso8583/channel.h"
#include "support/testing.h"

using iso_test::Build;
using iso_test::Field;
using iso_test::Finished;
using iso_test::Get;
using iso_test::Load;
using iso_test::OpenChannel;
using namespace std::string_literals;

namespace {

constexpr unsigned kTx = 2;  // the worker threads' channel builds
constexpr unsigned kRx = 1;  // and another channel decodes

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log file is written in the working directory, so each test's LogText holds only its own
    // lines.
    dir.UseAsWorkingDir();
    OpenChannel(kTx, true);
    OpenChannel(kRx, true);
  }
  // Switches both channels together, because a message built in one mode cannot be decoded in the
  // other.
  void Bcd() {
    OpenChannel(kTx, false);
    OpenChannel(kRx, false);
  }
  std::string LogText() const { return testing_support::ReadAll(LogFilePath()); }
  testing_support::TempDir dir;
};

// Data that fills a field exactly, so that it decodes to itself in either
// mode: digits for numbers, digits and "=" for tracks, any bytes for binary.
std::string ExactData(int field, bool ascii) {
  // Each table entry packs the attribute in its high byte and the length code in its low byte. The
  // length code is either a fixed length or the LLVAR or LLLVAR marker.
  const int att = ISO8583_FieldTable[field] >> 8;
  const int code = ISO8583_FieldTable[field] & 0xFF;
  // Variable fields get 37 (LLVAR) or 151 (LLLVAR) characters here; fixed fields get exactly their
  // table length, so nothing is padded.
  const int length = code == LEN_LLVAR ? 37 : code == LEN_LLLVAR ? 151 : code;
  std::string s;
  for (int i = 0; i < length; ++i) {
    switch (att) {
      case ATT_N:
      case ATT_NS:
        // Starting the digit cycle at the field number makes neighbouring fields carry different
        // data, so a value read from the wrong field shows up.
        s += static_cast<char>('0' + (field + i) % 10);
        break;
      case ATT_Z:
        // Puts the track separator at positions 3, 10, 17 and so on; every other position is a
        // digit.
        s += (i % 7 == 3) ? '=' : static_cast<char>('0' + (field + i) % 10);
        break;
      case ATT_XN:
        s += i == 0 ? 'D' : static_cast<char>('0' + i % 10);
        break;
      case ATT_B:
        // Binary data runs through many byte values, so the hex and raw encodings are tested on
        // more than printable bytes.
        s += static_cast<char>((field * 37 + i * 101) & 0xFF);
        break;
      default:  // text travels unchanged in both modes, control bytes too
        s += static_cast<char>(ascii ? 'A' + (field + i) % 26 : (field + i * 13) & 0xFF);
        break;
    }
  }
  return s;
}

bool Appendable(int field) {
  // Field 1 is the secondary bitmap, not data. Table entries with LEN_NONE have no format and
  // cannot be put.
  return field >= 2 && (ISO8583_FieldTable[field] & 0xFF) != LEN_NONE;
}

// The cases show each padding rule. Numeric fields are right-justified with zeros (field 4 becomes
// 12 digits). Text is left-justified with spaces (field 41 becomes 8 characters). An XN field
// keeps its sign letter and zero-fills the digits. Variable fields get a 2- or 3-digit length
// prefix. The 8 bytes of a binary field become 16 hex characters.
TEST_F(CodecTest, AppendPadsAndEncodesEachAttribute) {
  struct Case {
    int field;
    std::string data;
    std::string wire;  // the field as it follows the bitmap
  } cases[] = {
      {4, "5678", "000000005678"},
      {41, "12", "12      "},
      {28, "D5678", "D0005678"},
      {97, "C12", "C000000000000012"},
      {42, "", std::string(15, ' ')},
      {40, "4", "4  "},
      {24, "9", "009"},
      {2, "4111111111111111", "164111111111111111"},
      {35, "4111=2512", "094111=2512"},
      {62, "abc", "003abc"},
      {52, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", "0123456789ABCDEF"},
      {128, "\x00\x00\x00\x00\x00\x00\x00\xFF"s, "00000000000000FF"},
  };
  for (const Case& c : cases) {
    std::string msg = Build(kTx, "0100", {{c.field, c.data}});
    // The MTI takes 4 characters and each bitmap takes 16 hex characters; a field above 64 adds
    // the secondary bitmap. For field 97 the field starts at offset 36.
    const std::size_t header = 4 + (c.field > 64 ? 32 : 16);
    ASSERT_GE(msg.size(), header) << c.field;
    EXPECT_EQ(msg.substr(0, 4), "0100");
    EXPECT_EQ(msg.substr(header), c.wire) << "field " << c.field;
  }
}

TEST_F(CodecTest, NumbersStringsAndTerminalNumber) {
  ASSERT_EQ(ISO8583_SetMessage(kTx, "0200"), ISO8583_OK);
  std::uint16_t cc = 7;
  std::uint32_t nsu = 123;
  EXPECT_EQ(ISO8583_PutField(kTx, 11, &nsu, ISO_U32), ISO8583_OK);
  EXPECT_EQ(ISO8583_PutField(kTx, 23, &cc, ISO_U16), ISO8583_OK);
  EXPECT_EQ(ISO8583_PutField(kTx, 41, "00000012", ISO_STRING), ISO8583_OK);
  // Skipping the MTI and primary bitmap (20 characters) leaves 6 digits for field 11, 3 for field
  // 23 and 8 for field 41. The integer selectors zero-pad their values to these widths.
  EXPECT_EQ(Finished(kTx).substr(20), "000123" "007" "00000012");
  // Putting field 41 also stores its numeric value in the channel: "00000012" gives 12.
  EXPECT_EQ(Channel(kTx).field41, 12);
  std::uint32_t big = 4294967295u;
  ASSERT_EQ(ISO8583_SetMessage(kTx, "0200"), ISO8583_OK);
  EXPECT_EQ(ISO8583_PutField(kTx, 7, &big, ISO_U32), ISO8583_OK);
  // The largest uint32 needs all ten digits of field 7, so the value is not cut.
  EXPECT_EQ(Finished(kTx).substr(20), "4294967295");
}

// Worked example: field 3 is bit 0x20 of byte 1 and field 41 is bit 0x80 of byte 6, which gives
// "2000000000800000". Field 70 also sets bit 1 (0x80), so byte 1 becomes A0, and it sets secondary
// bit 6 (0x04).
TEST_F(CodecTest, BitmapsAndStartPosition) {
  struct Case {
    std::vector<Field> fields;
    bool ascii;
    std::string head;  // MTI and bitmaps
  } cases[] = {
      {{{3, "0"}, {41, "1"}}, true, "0100" "2000000000800000"},
      {{{3, "0"}, {70, "1"}}, true, "0100" "A000000000000000" "0400000000000000"},
      {{{128, std::string(8, 'x')}}, true, "0100" "8000000000000000" "0000000000000001"},
      {{{3, "0"}, {41, "1"}}, false, "\x01\x00" "\x20\x00\x00\x00\x00\x80\x00\x00"s},
      {{{3, "0"}, {70, "1"}}, false, "\x01\x00" "\xA0\x00\x00\x00\x00\x00\x00\x00" "\x04\x00\x00\x00\x00\x00\x00\x00"s},
  };
  for (const Case& c : cases) {
    OpenChannel(kTx, c.ascii);
    std::string msg = Build(kTx, "0100", c.fields);
    EXPECT_EQ(msg.substr(0, c.head.size()), c.head);
    // The header is placed in the reserved area just before the fields, so the finished message
    // starts at HEADER_RESERVE minus the header size and runs on without a gap, as the next check
    // shows.
    EXPECT_EQ(Channel(kTx).start_pos, ISO8583_HEADER_RESERVE - static_cast<int>(c.head.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Channel(kTx).buffer) + Channel(kTx).start_pos, msg.size()), msg);
  }
}

TEST_F(CodecTest, AnyFieldAboveSixtyFourAddsTheSecondaryBitmap) {
  for (int f = 65; f <= 128; ++f) {
    if (!Appendable(f)) continue;
    std::string msg = Build(kTx, "0100", {{f, ExactData(f, true)}});
    // More than 36 characters means the MTI and both bitmaps are present and some field data
    // follows.
    ASSERT_GT(msg.size(), 36u);
    // A first hex digit of '8' or more means bit 1 is set, which announces the secondary bitmap.
    EXPECT_GE(msg[4], '8') << "field " << f;
    unsigned char secondary[8];
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(HexToByte(msg.data() + 20 + 2 * i, &secondary[i]));
    // Field f is bit (f-65)%8 of secondary byte (f-65)/8, counted from the top bit. For f = 70
    // that is byte 0 with mask 0x04.
    EXPECT_TRUE(secondary[(f - 65) / 8] & (0x80 >> ((f - 65) % 8))) << "field " << f;
  }
}

TEST_F(CodecTest, RejectedAppendsLeaveTheRequestAsItWas) {
  struct Case {
    std::vector<Field> before;
    int field;
    std::string data;
    // The existing comment calls -1 "a C string"; the value is passed through as PutField's length
    // argument, and the -4 case checks that an unknown negative selector is BADPARAM.
    int how;  // -1: data as a C string, else its length
    int expected;
  } cases[] = {
      {{}, 2, std::string(99, '1'), 0, ISO8583_OK},
      {{}, 2, std::string(100, '1'), 0, ISO8583_FIELDFMT},
      {{}, 62, std::string(999, 'a'), 0, ISO8583_OK},
      {{}, 62, std::string(1000, 'a'), 0, ISO8583_FIELDFMT},
      {{}, 62, std::string(5000, 'a'), -1, ISO8583_FIELDFMT},
      {{}, 41, "123456789", 0, ISO8583_FIELDFMT},
      {{}, 52, std::string(7, 'b'), 0, ISO8583_FIELDFMT},
      {{}, 52, std::string(9, 'b'), 0, ISO8583_FIELDFMT},
      {{}, 53, "1", 0, ISO8583_FIELDFMT},
      {{}, 65, "1", 0, ISO8583_FIELDFMT},
      {{}, 129, "1", 0, ISO8583_BADPARAM},
      {{}, 0, "1", 0, ISO8583_BADPARAM},
      {{}, 3, "1", -4, ISO8583_BADPARAM},
      {{}, 1, std::string(8, 'b'), 0, ISO8583_STATE},
      {{{3, "000000"}}, 2, "1234", 0, ISO8583_STATE},
      {{{3, "000000"}}, 3, "1", 0, ISO8583_STATE},
      {{{3, "000000"}, {70, "1"}}, 64, std::string(8, 'b'), 0, ISO8583_STATE},
  };
  for (const Case& c : cases) {
    Build(kTx, "0100", c.before);
    // FinishMessage can be called in the middle of a build and more fields appended afterwards, so
    // a snapshot here can be compared after the refused put.
    const std::string before = Finished(kTx);
    const int last = Channel(kTx).last_field;
    int how = c.how < 0 ? c.how : static_cast<int>(c.data.size());
    EXPECT_EQ(ISO8583_PutField(kTx, c.field, c.data.c_str(), how), c.expected) << "field " << c.field;
    if (c.expected != ISO8583_OK) {
      // A refused put changes neither the bytes nor last_field, so building can go on as if it had
      // not been tried.
      EXPECT_EQ(Finished(kTx), before) << "field " << c.field;
      EXPECT_EQ(Channel(kTx).last_field, last);
    }
  }
}

TEST_F(CodecTest, EmptyVariableFieldIsLeftOut) {
  ASSERT_EQ(ISO8583_SetMessage(kTx, "0100"), ISO8583_OK);
  ASSERT_EQ(ISO8583_PutField(kTx, 3, "1", ISO_STRING), ISO8583_OK);
  const std::string before = Finished(kTx);
  // An empty variable field adds nothing and does not record a field number. Field 62 can
  // therefore be put twice, and field 45 can follow it.
  EXPECT_EQ(ISO8583_PutField(kTx, 62, "", ISO_STRING), ISO8583_OK);
  EXPECT_EQ(ISO8583_PutField(kTx, 2 + 60, "", 0), ISO8583_OK);
  EXPECT_EQ(ISO8583_PutField(kTx, 45, "", ISO_STRING), ISO8583_OK);
  EXPECT_EQ(Finished(kTx), before) << "no bytes and no bit";
  // Field 44 is accepted only because last_field is still 3. Had the empty puts counted, this
  // would be STATE.
  EXPECT_EQ(ISO8583_PutField(kTx, 44, "x", ISO_STRING), ISO8583_OK) << "the last field did not move";
}

TEST_F(CodecTest, MessageStartAndBufferLimits) {
  struct Case {
    unsigned thread;
    const char* mti;
    int expected;
  } cases[] = {
      {kTx, "0100", ISO8583_OK},  {kTx, "010", ISO8583_BADPARAM}, {kTx, "01000", ISO8583_BADPARAM},
      {kTx, "01A0", ISO8583_BADPARAM}, {kTx, nullptr, ISO8583_BADPARAM}, {3, "0100", ISO8583_BADPARAM},
      {0, "0100", ISO8583_STATE},  // never opened
  };
  // The MTI must be exactly four digits. Index 3 is out of range, while channel 0 exists but was
  // never opened.
  for (const Case& c : cases) EXPECT_EQ(ISO8583_SetMessage(c.thread, c.mti), c.expected) << (c.mti ? c.mti : "null");

  // Fields of 1002 bytes until the buffer is full: the one that does not fit
  // is refused whole, and a smaller one still goes in after it.
  ASSERT_EQ(ISO8583_SetMessage(kTx, "0820"), ISO8583_OK);
  // Each field takes 999 characters plus a 3-digit prefix, 1002 bytes in all. Fields 104 to 122
  // fit (19 of them), 123 overflows, and the loop's increment leaves `field` at 124.
  const std::string big(999, 'z');
  int field = 104;
  int rc = ISO8583_OK;
  for (; field <= 127 && rc == ISO8583_OK; ++field) rc = ISO8583_PutField(kTx, field, big.c_str(), ISO_STRING);
  EXPECT_EQ(rc, ISO8583_BUFOVR);
  EXPECT_EQ(field - 1, 123);
  EXPECT_EQ(Channel(kTx).write_pos, ISO8583_HEADER_RESERVE + 19 * 1002);
  // The refused field left no bytes behind, so a 903-byte field still fits. Its number only has to
  // be higher than 122, the last accepted field.
  EXPECT_EQ(ISO8583_PutField(kTx, 124, std::string(900, 'y').c_str(), ISO_STRING), ISO8583_OK);
  std::string msg = Finished(kTx);
  ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
  int grc;
  EXPECT_EQ(Get(kRx, 124, &grc, 1000), std::string(900, 'y'));
  EXPECT_EQ(grc, ISO8583_OK);

  ASSERT_EQ(ISO8583_SetL2Message(kTx), ISO8583_OK);
  // A raw link-level message can fill all of the buffer after the reserve. One more byte
  // overflows.
  std::string raw(ISO8583_BUFSIZE - ISO8583_HEADER_RESERVE, 'r');
  EXPECT_EQ(ISO8583_PutRaw(kTx, static_cast<int>(raw.size()), raw.data()), ISO8583_OK);
  EXPECT_EQ(ISO8583_PutRaw(kTx, 1, "r"), ISO8583_BUFOVR);
  EXPECT_EQ(ISO8583_PutRaw(kTx, -1, "r"), ISO8583_BADPARAM);
  // A raw message has no MTI or bitmap to place in the reserve, so finishing it is a state error.
  EXPECT_EQ(ISO8583_FinishMessage(kTx), ISO8583_STATE) << "a raw message gets no MTI or bitmap";
}

TEST_F(CodecTest, EveryFieldRoundTripsInBothModes) {
  for (bool ascii : {true, false}) {
    OpenChannel(kTx, ascii);
    OpenChannel(kRx, ascii);
    std::vector<Field> fields;
    for (int f = 2; f <= 128; ++f)
      if (Appendable(f)) fields.push_back({f, ExactData(f, ascii)});
    ASSERT_EQ(ISO8583_SetMessage(kTx, "0110"), ISO8583_OK);
    for (const Field& f : fields) {
      // With more than 1002 bytes from its prefix on, a field 60 length is
      // read in base 36, so the host writes it that way.
      const int rc = f.number == 60 && ascii
                         ? ISO8583_PutFieldBase36(kTx, 60, f.data.data(), static_cast<int>(f.data.size()))
                         : ISO8583_PutField(kTx, f.number, f.data.data(), static_cast<int>(f.data.size()));
      ASSERT_EQ(rc, ISO8583_OK) << f.number;
    }
    std::string msg = Finished(kTx);
    ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
    char mti[5] = "xxxx";
    ASSERT_EQ(ISO8583_DecodeHeader(kRx, mti), ISO8583_OK);
    EXPECT_STREQ(mti, "0110");
    for (const Field& f : fields) {
      int rc;
      EXPECT_EQ(Get(kRx, f.number, &rc), f.data) << "field " << f.number << (ascii ? " ascii" : " bcd");
      EXPECT_EQ(rc, ISO8583_OK);
    }
    // read_pos reaching the message size shows that no field was decoded with a wrong length.
    EXPECT_EQ(Channel(kRx).read_pos, static_cast<int>(msg.size())) << "every byte consumed";
  }
}

TEST_F(CodecTest, BcdAndRawBinaryWire) {
  Bcd();
  const std::string key = "\x00\xFF\x10\x02\x0D\x8D\xD3\x25"s;
  std::string msg = Build(kTx, "0110",
                          {{2, "4111111111111111111"},
                           {3, "1000"},
                           {35, "4111=2512"},
                           {41, "12"},
                           {52, key},
                           {60, "abc"},
                           {70, "301"}});
  const std::string expected = "\x01\x10"                                   // MTI
                               "\xE0\x00\x00\x00\x20\x80\x10\x10"           // primary bitmap
                               "\x04\x00\x00\x00\x00\x00\x00\x00"s          // secondary bitmap
                               "\x19\x04\x11\x11\x11\x11\x11\x11\x11\x11\x11"  // 19 digits, pad in front
                               "\x00\x10\x00"                               // 001000
                               "\x09\x41\x11\xD2\x51\x20"                   // track 2, "=" as D, pad behind
                               "12      "s +
                               key +
                               "\x00\x03"s + "abc" +  // LLLVAR prefix 0X YZ
                               "\x03\x01";
  EXPECT_EQ(msg, expected);
  ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
  char mti[5];
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, mti), ISO8583_OK);
  EXPECT_STREQ(mti, "0110");
  // Reads return the wire form, not the value put: field 3's four digits come back zero-padded to
  // six, and field 41 keeps its padding spaces.
  struct Want {
    int field;
    std::string value;
  } want[] = {{2, "4111111111111111111"}, {3, "001000"}, {35, "4111=2512"}, {41, "12      "},
              {52, key},                  {60, "abc"},   {70, "301"}};
  for (const Want& w : want) {
    int rc;
    EXPECT_EQ(Get(kRx, w.field, &rc), w.value) << w.field;
    EXPECT_EQ(rc, ISO8583_OK);
  }
}

// A response of the host, in ASCII mode: MTI, primary bitmap, fields.
std::string Response(const std::string& bitmap_hex, const std::string& fields) {
  // Bitmap "0000000000000010" sets only bit 0x10 of byte 8, which is field 60.
  return "0110" + bitmap_hex + fields;
}

TEST_F(CodecTest, Field60LengthPrefixInBase36) {
  // Worked example: "0RR" followed by 999+1 bytes leaves 1003 bytes from the prefix on, so it is
  // read in base 36 as 27*36+27 = 999. "999" followed by exactly 999 bytes leaves 1002, so it is
  // read in decimal. The same "999" with one byte more is read in base 36 as 11997, which is more
  // than is left, so it is MSGFMT.
  struct Case {
    std::string prefix;
    int data;     // bytes of field 60
    int after;    // bytes after it
    int expected; // decoded length, -1: too short
    int base36;
  } cases[] = {
      {"0Z1", 1261, 0, 1261, 1},   // 0*1296 + 35*36 + 1
      {"0z1", 1261, 0, 1261, 1},   // letters in either case
      {"999", 999, 0, 999, 0},     // 1002 bytes from the prefix on: decimal
      {"050", 50, 0, 50, 0},
      {"0RR", 999, 1, 999, 1},     // 1003 bytes left: base 36
      {"999", 999, 1, -1, 1},      // read as base 36, 11997 claimed
      {"ZZZ", 100, 0, -1, 1},
  };
  for (const Case& c : cases) {
    // The bytes after the field only count towards what is left.
    std::string msg = Response("0000000000000010", c.prefix + std::string(c.data, 'x') + std::string(c.after, '9'));
    ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
    ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
    int rc;
    std::string got = Get(kRx, 60, &rc, 50000);
    if (c.expected < 0) {
      EXPECT_EQ(rc, ISO8583_MSGFMT) << c.prefix;
    } else {
      EXPECT_EQ(rc, ISO8583_OK) << c.prefix;
      EXPECT_EQ(static_cast<int>(got.size()), c.expected) << c.prefix;
    }
    EXPECT_EQ(Channel(kRx).base36_prefix, c.base36) << c.prefix;
  }
}

TEST_F(CodecTest, LongField60BuiltWithBase36PrefixDecodes) {
  const std::string tables(1261, 'T');
  ASSERT_EQ(ISO8583_SetMessage(kTx, "0830"), ISO8583_OK);
  ASSERT_EQ(ISO8583_PutField(kTx, 3, "000000", ISO_STRING), ISO8583_OK);
  ASSERT_EQ(ISO8583_PutFieldBase36(kTx, 60, tables.data(), static_cast<int>(tables.size())), ISO8583_OK);
  ASSERT_EQ(ISO8583_PutField(kTx, 61, "20090326095116", ISO_STRING), ISO8583_OK);
  std::string msg = Finished(kTx);
  // 1261 bytes is written as the prefix "0Z1", computed as 0*1296 + 35*36 + 1.
  EXPECT_NE(msg.find("0Z1TTT"), std::string::npos);
  ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
  int rc;
  EXPECT_EQ(Get(kRx, 60, &rc), tables);
  EXPECT_EQ(Channel(kRx).base36_prefix, 1);
  EXPECT_EQ(Get(kRx, 61, &rc), "20090326095116");
  EXPECT_EQ(Channel(kRx).base36_prefix, 0) << "the flag follows the last LLLVAR prefix read";

  ASSERT_EQ(ISO8583_SetMessage(kTx, "0830"), ISO8583_OK);
  // PutFieldBase36 refuses fixed fields, and it refuses BCD mode even for field 60.
  EXPECT_EQ(ISO8583_PutFieldBase36(kTx, 41, "abc", 3), ISO8583_BADPARAM) << "only for LLLVAR fields";
  OpenChannel(kTx, false);
  ASSERT_EQ(ISO8583_SetMessage(kTx, "0830"), ISO8583_OK);
  EXPECT_EQ(ISO8583_PutFieldBase36(kTx, 60, "abc", 3), ISO8583_BADPARAM) << "base 36 only in ASCII mode";
}

TEST_F(CodecTest, FieldsAreReadInAscendingOrder) {
  // Fields 3, 11, 39, 41, 62.
  std::string msg = Build(kTx, "0110",
                          {{3, "000000"}, {11, "000123"}, {39, "00"}, {41, "00000012"}, {62, "APROVADA"}});
  ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
  int rc;
  // Asking for absent field 4 moves decoding past field 3, so field 3 is no longer readable.
  EXPECT_EQ(Get(kRx, 4, &rc), "");
  EXPECT_EQ(rc, ISO8583_NOFIELD);
  EXPECT_EQ(Get(kRx, 3, &rc), "");
  EXPECT_EQ(rc, ISO8583_STATE) << "the absent field 4 was passed";
  EXPECT_EQ(Get(kRx, 70, &rc), "");
  EXPECT_EQ(rc, ISO8583_NOFIELD) << "no secondary bitmap";
  std::uint32_t nsu = 0;
  EXPECT_EQ(ISO8583_GetField(kRx, 11, &nsu, ISO_U32, nullptr), ISO8583_OK);
  EXPECT_EQ(nsu, 123u);
  // Reading 62 passes over 39 and 41, which then answer STATE.
  EXPECT_EQ(Get(kRx, 62, &rc), "APROVADA");
  EXPECT_EQ(Get(kRx, 39, &rc), "");
  EXPECT_EQ(rc, ISO8583_STATE);
  EXPECT_EQ(Get(kRx, 63, &rc), "");
  EXPECT_EQ(rc, ISO8583_NOFIELD);
  EXPECT_EQ(Get(kRx, 1, &rc), "");
  // Field 1 is never returned as data.
  EXPECT_EQ(rc, ISO8583_STATE) << "field 1 is the secondary bitmap";
}

TEST_F(CodecTest, CapacityAndNumberSelectors) {
  std::string msg = Build(kTx, "0110", {{11, "000123"}, {23, "007"}, {43, std::string(21, '1')},
                                        {62, std::string(300, 'm')}, {63, "PACIENTE"}});
  ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
  std::uint32_t v32 = 0;
  std::uint16_t v16 = 0;
  int length = 0;
  // -4 is no known type selector.
  EXPECT_EQ(ISO8583_GetField(kRx, 11, &v32, -4, &length), ISO8583_BADPARAM);
  EXPECT_EQ(ISO8583_GetField(kRx, 11, &v32, ISO_U32, &length), ISO8583_OK);
  EXPECT_EQ(v32, 123u);
  // For an integer read, `length` is the number of characters on the wire, 6 here, not the size of
  // the integer.
  EXPECT_EQ(length, 6);
  EXPECT_EQ(ISO8583_GetField(kRx, 23, &v16, ISO_U16, nullptr), ISO8583_OK);
  EXPECT_EQ(v16, 7);
  // A numeric read copies the field into a 20-character work area. Field 43's 21 characters do not
  // fit, so the read fails and the integer is not set.
  EXPECT_EQ(ISO8583_GetField(kRx, 43, &v32, ISO_U32, nullptr), ISO8583_BUFOVR) << "20-character work buffer";
  int rc;
  EXPECT_EQ(Get(kRx, 62, &rc, 254), "");
  EXPECT_EQ(rc, ISO8583_BUFOVR);
  // A read with too little capacity does not consume the field, so the same field can be asked for
  // again with more room.
  EXPECT_EQ(Get(kRx, 62, &rc, 300), std::string(300, 'm')) << "a field too big stays readable";
  EXPECT_EQ(Get(kRx, 63, &rc, 24), "PACIENTE");
  EXPECT_EQ(rc, ISO8583_OK);
}

// A numeric read takes up to 20 characters of whatever the host sent: signs
// and more digits than any integer holds must not overflow.
TEST_F(CodecTest, NumberReadsOfExtremeTexts) {
  const struct {
    std::string text;
    bool check;
    std::uint32_t value;
  } cases[] = {
      {"-1", true, 0xFFFFFFFFu},
      {"  42", true, 42u},
      {"-9223372036854775808", false, 0},
      {"99999999999999999999", false, 0},
      {"-9999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Load(kRx, Build(kTx, "0110", {{2, c.text}})), ISO8583_OK);
    ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
    std::uint32_t v = 7;
    // Only a successful return is required for the extreme texts. "-1" wraps to 0xFFFFFFFF and
    // leading spaces are skipped.
    EXPECT_EQ(ISO8583_GetField(kRx, 2, &v, ISO_U32, nullptr), ISO8583_OK) << c.text;
    if (c.check) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(CodecTest, TruncatedResponsesNeverReadPastTheReceivedLength) {
  for (bool ascii : {true, false}) {
    OpenChannel(kTx, ascii);
    OpenChannel(kRx, ascii);
    std::vector<Field> fields = {{3, "003000"},     {4, "000000001999"},        {11, "000321"},
                                 {35, ExactData(35, ascii)}, {39, "00"},    {41, "00000012"},
                                 {52, ExactData(52, ascii)}, {60, ExactData(60, ascii)},
                                 {62, "host"},      {70, "301"},               {128, ExactData(128, ascii)}};
    ASSERT_EQ(ISO8583_SetMessage(kTx, "0210"), ISO8583_OK);
    std::vector<int> ends;
    for (const Field& f : fields) {
      ASSERT_EQ(ISO8583_PutField(kTx, f.number, f.data.data(), static_cast<int>(f.data.size())), ISO8583_OK);
      // write_pos after each put is the end of that field. Minus start_pos, it is the field's end
      // offset in the finished message.
      ends.push_back(Channel(kTx).write_pos);
    }
    const std::string msg = Finished(kTx);
    const int header = ISO8583_HEADER_RESERVE - Channel(kTx).start_pos;
    for (int& e : ends) e -= Channel(kTx).start_pos;

    for (int cut = 0; cut < static_cast<int>(msg.size()); ++cut) {
      // The whole message stays in the buffer behind the received length.
      ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
      ASSERT_EQ(ISO8583_LoadResponse(kRx, msg.data(), cut), ISO8583_OK);
      int rc = ISO8583_DecodeHeader(kRx, nullptr);
      // Cuts shorter than the MTI plus bitmaps fail the header. After a failed header every field
      // read is STATE.
      if (cut < header) {
        EXPECT_EQ(rc, ISO8583_MSGFMT) << "cut " << cut;
        int grc;
        Get(kRx, 3, &grc);
        EXPECT_EQ(grc, ISO8583_STATE) << "nothing decodes after a bad header";
        continue;
      }
      ASSERT_EQ(rc, ISO8583_OK) << "cut " << cut;
      std::size_t i = 0;
      // Fields that end at or before the cut still decode. The field that the cut splits is
      // MSGFMT, and the field after it is STATE.
      for (; i < fields.size() && ends[i] <= cut; ++i) {
        EXPECT_EQ(Get(kRx, fields[i].number, &rc), fields[i].data) << "cut " << cut;
        EXPECT_EQ(rc, ISO8583_OK);
      }
      if (i == fields.size()) continue;
      Get(kRx, fields[i].number, &rc);
      EXPECT_EQ(rc, ISO8583_MSGFMT) << "cut " << cut << " field " << fields[i].number << (ascii ? " ascii" : " bcd");
      if (i + 1 < fields.size()) {
        Get(kRx, fields[i + 1].number, &rc);
        EXPECT_EQ(rc, ISO8583_STATE) << "nothing decodes after a truncated field";
      }
    }
  }
}

TEST_F(CodecTest, MalformedResponses) {
  struct Case {
    bool ascii;
    std::string bytes;
    int header_rc;
    int field;  // then requested
    int field_rc;
  } cases[] = {
      {true, "", ISO8583_MSGFMT, 0, 0},
      {true, "0110", ISO8583_MSGFMT, 0, 0},
      {true, "0110a000000000000000", ISO8583_MSGFMT, 0, 0},  // lower-case hex
      {true, "0110G000000000000000", ISO8583_MSGFMT, 0, 0},
      {true, Response("4000000000000000", "1A12345678901"), ISO8583_OK, 2, ISO8583_MSGFMT},
      {true, Response("4000000000000000", "-1" + std::string(20, '1')), ISO8583_OK, 2, ISO8583_MSGFMT},
      {true, Response("0000000000000004", " 12abcdefghijkl"), ISO8583_OK, 62, ISO8583_MSGFMT},
      {true, Response("0000000000001000", "0123456789abcdef"), ISO8583_OK, 52, ISO8583_MSGFMT},
      {true, Response("0000000000000800", "xxxx003abc"), ISO8583_OK, 60, ISO8583_MSGFMT},  // field 53
      {true, Response("8000000000000000", "8000000000000000" "5"), ISO8583_OK, 70, ISO8583_MSGFMT},  // 65
      {false, "\x01\x10" "\x40\x00\x00\x00\x00\x00\x00\x00" "\x1A\x12\x34"s, ISO8583_OK, 2, ISO8583_MSGFMT},
      {false, "\x01\x10" "\x00\x00\x00\x00\x00\x00\x00\x04" "\x10\x00" "abc"s, ISO8583_OK, 62, ISO8583_MSGFMT},
      {false, "\x01\x10" "\x00\x00\x00\x00\x00\x00\x00\x04" "\x00\x0A" "abc"s, ISO8583_OK, 62, ISO8583_MSGFMT},
      {false, "\x08\x30" "\x00\x00\x00\x00\x00\x00\x00\x04" "\x00\x03" "abc"s, ISO8583_OK, 62, ISO8583_OK},
  };
  for (const Case& c : cases) {
    OpenChannel(kRx, c.ascii);
    ASSERT_EQ(Load(kRx, c.bytes), ISO8583_OK);
    char mti[5] = "xxxx";
    EXPECT_EQ(ISO8583_DecodeHeader(kRx, mti), c.header_rc) << c.bytes;
    if (c.header_rc != ISO8583_OK) {
      // A failed header also clears the MTI out-parameter.
      EXPECT_STREQ(mti, "");
      continue;
    }
    int rc;
    Get(kRx, c.field, &rc);
    EXPECT_EQ(rc, c.field_rc) << c.bytes;
    if (rc == ISO8583_MSGFMT) {
      // After a malformed field, even a later field such as 64 is STATE, because decoding does not
      // resume.
      Get(kRx, 64, &rc);
      EXPECT_EQ(rc, ISO8583_STATE) << "decoding stops at a malformed field";
    }
  }
}

TEST_F(CodecTest, BcdMessageTypeIsReadAsHex) {
  Bcd();
  ASSERT_EQ(Load(kRx, "\x08\x30" "\x20\x00\x00\x00\x00\x00\x00\x00" "\x00\x00\x00"s), ISO8583_OK);
  char mti[5];
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, mti), ISO8583_OK);
  // In BCD mode the MTI's two bytes are written out as four hex digits.
  EXPECT_STREQ(mti, "0830");
  int rc;
  EXPECT_EQ(Get(kRx, 3, &rc), "000000");
}

TEST_F(CodecTest, LinkLevelMessageAndRawRead) {
  ASSERT_EQ(ISO8583_SetL2Message(kTx), ISO8583_OK);
  ASSERT_EQ(ISO8583_PutRaw(kTx, 6, "\x1FNPP1\r"), ISO8583_OK);
  // A link-level message has no header, so its bytes start at the reserve boundary itself.
  EXPECT_EQ(Channel(kTx).start_pos, ISO8583_HEADER_RESERVE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Channel(kTx).buffer) + Channel(kTx).start_pos,
                        Channel(kTx).write_pos - Channel(kTx).start_pos),
            "\x1FNPP1\r");

  ASSERT_EQ(Load(kRx, "\x06NPP1\r"), ISO8583_OK);
  char reply[10];
  int count = 10;
  EXPECT_EQ(ISO8583_GetData(kRx, &count, reply), ISO8583_OK);
  // GetData hands over the whole raw response and sets count to its length. The second call finds
  // nothing left, which shows the data was consumed.
  EXPECT_EQ(count, 6);
  EXPECT_EQ(std::string(reply, 6), "\x06NPP1\r");
  count = 10;
  EXPECT_EQ(ISO8583_GetData(kRx, &count, reply), ISO8583_NOFIELD);
  EXPECT_NE(LogText().find("[ISO8583-1] GetData (006) : 06 4E 50 50 31 0D"), std::string::npos);
}

TEST_F(CodecTest, ChannelIndexAboveTwoIsRejected) {
  char buf[16];
  int n = 1;
  std::uint32_t v = 0;
  EXPECT_EQ(ISO8583_SetL2Message(3), ISO8583_BADPARAM);
  EXPECT_EQ(ISO8583_PutRaw(3, 1, "x"), ISO8583_BADPARAM);
  EXPECT_EQ(ISO8583_PutField(3, 3, "1", ISO_STRING), ISO8583_BADPARAM);
  EXPECT_EQ(ISO8583_FinishMessage(3), ISO8583_BADPARAM);
  EXPECT_EQ(ISO8583_LoadResponse(3, "x", 1), ISO8583_BADPARAM);
  EXPECT_EQ(ISO8583_DecodeHeader(3, nullptr), ISO8583_BADPARAM);
  EXPECT_EQ(ISO8583_GetField(3, 3, &v, ISO_U32, nullptr), ISO8583_BADPARAM);
  EXPECT_EQ(ISO8583_GetData(3, &n, buf), ISO8583_BADPARAM);
  // With type selector 5 and a null destination, GetField returns BADPARAM.
  EXPECT_EQ(ISO8583_GetField(kRx, 3, nullptr, 5, nullptr), ISO8583_BADPARAM);
}

TEST_F(CodecTest, ChannelsStartClosedAndEmpty) {
  for (unsigned t = 0; t < ISO8583_CHANNELS; ++t) {
    if (t == kTx || t == kRx) continue;
    // Only the two channels opened by SetUp are used, so every other channel still has no protocol
    // and no socket.
    EXPECT_EQ(Channel(t).iProtocol, -1);
    EXPECT_EQ(Channel(t).socket, -1);
    EXPECT_EQ(ISO8583_PutField(t, 3, "1", ISO_STRING), ISO8583_STATE) << "no message started";
    std::uint32_t v;
    EXPECT_EQ(ISO8583_GetField(t, 3, &v, ISO_U32, nullptr), ISO8583_STATE) << "nothing received";
  }
}

TEST_F(CodecTest, FieldsAreLogged) {
  // The '%' and control bytes in field 62 are logged as <hex>. The 60 trailing y's overflow one
  // log line.
  Build(kTx, "0100", {{3, "000000"}, {62, "ab%\r\x80" + std::string(60, 'y')}});
  std::string msg = Finished(kTx);
  ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
  int rc;
  Get(kRx, 62, &rc);
  // Bitmap bit 0x08 of byte 7 is field 53, which has no format, so reading 60 logs it as unknown.
  ASSERT_EQ(Load(kRx, Response("0000000000000800", "xx")), ISO8583_OK);
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
  Get(kRx, 60, &rc);

  const std::string log = LogText();
  for (const char* line : {"[ISO8583-2] TX - Message 0100", "[ISO8583-2] Field 003 : 000000",
                           "[ISO8583-2] Field 062 : ab<25><0D><80>yyy", "[ISO8583-1] RX - Message 0100",
                           "[ISO8583-1] Field 003 :  skipped", "[ISO8583-1] Field 062 : ab<25><0D><80>yyy",
                           "[ISO8583-1] Field 053 is unkown"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The 60 y's are spread over lines of at most about 50 characters.
  std::size_t ys = 0;
  for (const std::string& l : testing_support::ReadLines(LogFilePath())) {
    // Counts y's only in channel 2's field 062 line and its " 2>> " continuation lines, so the
    // decode on channel 1 adds none and the total is exactly 60.
    if (l.find("Field 062") == std::string::npos && l.find(">> yy") == std::string::npos) continue;
    if (l.find("[ISO8583-2]") == std::string::npos && l.find(" 2>> ") == std::string::npos) continue;
    ys += std::count(l.begin(), l.end(), 'y');
  }
  EXPECT_EQ(ys, 60u);
}

TEST(Base36AndHex, Conversions) {
  struct Case {
    const char* text;
    long value;
  } cases[] = {{"0Z1", 1261}, {"0z1", 1261}, {"ZZZ", 46655}, {"1-0", 36}, {"", 0}, {"10", 36}, {"00A", 10}};
  for (const Case& c : cases) EXPECT_EQ(Base36ToInt(c.text), c.value) << c.text;
  // The second argument limits how many characters are read: only "0Z1" counts.
  EXPECT_EQ(Base36ToInt("0Z1XYZ", 3), 1261);
  char out[3] = {};
  IntToBase36(1261, out, 3);
  EXPECT_EQ(std::string(out, 3), "0Z1");

  char hex[2];
  ByteToHex(0xAB, hex);
  EXPECT_EQ(std::string(hex, 2), "AB");
  ByteToHex(0x05, hex);
  EXPECT_EQ(std::string(hex, 2), "05");
  unsigned char b = 0;
  EXPECT_TRUE(HexToByte("F0", &b));
  EXPECT_EQ(b, 0xF0);
  // HexToByte takes only digits and uppercase A–F. Lowercase, a space or ':' is rejected.
  for (const char* bad : {"f0", "0g", "G0", " 1", "1:"}) EXPECT_FALSE(HexToByte(bad, &b)) << bad;
}

}  // namespace

namespace {

TEST_F(CodecTest, SendAndReceiveNeedAConnectedChannel) {
  // Clearing MODE_CONNECTED is enough to make sending a state error, even with a finished message.
  Channel(kRx).mode &= static_cast<std::uint8_t>(~MODE_CONNECTED);
  Build(kRx, "0100", {{3, "000000"}});
  EXPECT_EQ(ISO8583_SendMessage(kRx), ISO8583_STATE);
  EXPECT_EQ(ISO8583_SendMessage(3), ISO8583_BADPARAM);

  // A response decoded earlier is not readable after a failed receive.
  std::string msg = Build(kTx, "0110", {{3, "000000"}, {39, "00"}});
  ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, nullptr), ISO8583_OK);
  char mti[5] = "xxxx";
  // A failed receive empties the MTI and sets response_length to 0, so the response decoded
  // earlier can no longer be read.
  EXPECT_EQ(ISO8583_ReceiveMessage(kRx, 1, mti), ISO8583_STATE);
  EXPECT_STREQ(mti, "");
  int rc;
  Get(kRx, 39, &rc);
  EXPECT_EQ(rc, ISO8583_STATE);
  EXPECT_EQ(Channel(kRx).response_length, 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("[ISO8583] SendMessage activated"), std::string::npos);
  EXPECT_NE(log.find("[ISO8583] ReceiveMessage with timeout of 1"), std::string::npos);
}

}  // namespace

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  // Each search restarts one character after the previous match, so overlapping matches are
  // counted.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The card number and the tracks of a message never reach the log in clear:
// the field dump of both directions shows the card's first 6 and last 4
// digits and a track's length; the link's hex dump of the whole message, in
// either mode, masks them in its bytes.
TEST_F(CodecTest, CardNumberAndTracksAreMaskedInFieldAndHexDumps) {
  const std::string card = "6037000000000017";
  const std::string track2 = "6037000000000017=2912101987";
  const std::string track1 = "B6037000000000017^SILVA/MARIA^29121010000";
  char mti[5];
  int rc;
  for (bool ascii : {true, false}) {
    SCOPED_TRACE(ascii ? "ascii" : "bcd");
    // ForgetCardData clears the card data noted in the ASCII pass, so the BCD pass has to note and
    // mask it again.
    ForgetCardData();
    if (!ascii) Bcd();
    const std::string msg = Build(kTx, "0100", {{2, card}, {3, "000000"}, {35, track2}, {41, "12"}, {45, track1}});
    // LogHexDump is the same dump the link writes for a sent message, so its masking is checked on
    // real message bytes in both modes.
    LogHexDump(kTx, "[ISO8583] Sending ", reinterpret_cast<const unsigned char*>(msg.data()),
               static_cast<int>(msg.size()));
    ASSERT_EQ(Load(kRx, msg), ISO8583_OK);
    ASSERT_EQ(ISO8583_DecodeHeader(kRx, mti), ISO8583_OK);
    EXPECT_EQ(Get(kRx, 2, &rc), card) << "the message itself keeps the card";
    EXPECT_EQ(Get(kRx, 35, &rc), track2);
    EXPECT_EQ(Get(kRx, 45, &rc), track1);
  }
  const std::string log = LogText();
  // The text form, and the packed digits of the binary form as hex.
  for (const std::string& secret : {card, "=2912101"s, "SILVA/MARIA"s, "^2912"s, "D2912101"s, "0000000017"s})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  EXPECT_NE(log.find("Field 002 : 603700******0017"), std::string::npos) << log;
  EXPECT_NE(log.find("Field 035 : (27 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find("Field 045 : (41 bytes)"), std::string::npos) << log;
  // In the packed card the hidden digits appear as F nibbles after the first six.
  EXPECT_NE(log.find("603700FF"), std::string::npos) << "packed card, masked: " << log;

  // In a network-management message field 2 is the store's CNPJ, not a card.
  ForgetCardData();
  const std::string cnpj = "11222333000181";
  const std::string init = Build(kTx, "0800", {{2, cnpj}, {3, "000000"}});
  ASSERT_EQ(Load(kRx, init), ISO8583_OK);
  ASSERT_EQ(ISO8583_DecodeHeader(kRx, mti), ISO8583_OK);
  EXPECT_EQ(Get(kRx, 2, &rc), cnpj);
  EXPECT_FALSE(CardDataNoted());
  // Field 2 of a 0800 message is logged in clear twice, once when built and once when decoded. No
  // card data is noted.
  EXPECT_EQ(CountOf(LogText(), "Field 002 : " + cnpj), 2);
}
