// The host side of the framings against the terminal's own block protocol,
// and messages through the codec.
#include <gtest/gtest.h>

#include <mutex>

#include "codecio.h"
#include "hostlink/block.h"
#include "iso8583/codec.h"
#include "support/testing.h"
#include "wire.h"

using namespace centralsim;

namespace {

// Bytes in memory as the block protocol's link: what is read comes from
// `input`, what is sent is kept.
class MemoryLink : public ByteLink {
 public:
  // Keeps each block as a string and always reports 0, so tests can compare the exact bytes the
  // protocol wrote, such as acknowledgments, refusals and data blocks.
  int SendBlock(unsigned, const unsigned char* bytes, int length) override {
    sent.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    return 0;
  }
  int ReadByte(unsigned, int, unsigned char* out) override {
    // Running out of input is reported as ISO8583_TIMEOUT rather than blocking, so the protocol
    // code sees the end of the scripted bytes as a silent line; each successful call consumes one
    // byte.
    if (pos >= input.size()) return ISO8583_TIMEOUT;
    *out = static_cast<unsigned char>(input[pos++]);
    return 0;
  }
  std::string input;
  std::size_t pos = 0;
  std::vector<std::string> sent;
};

// An answer-like message holding every byte value, the block protocol's
// special ones included.
std::string Sample(std::size_t length) {
  std::string m = "0830";
  // After "0830" the bytes cycle 0, 1, …, 255, 0, … through i & 0xFF, so any length of 260 or more
  // contains every byte value; for length 4 the loop never runs and the result is just "0830".
  for (std::size_t i = 0; m.size() < length; ++i) m += static_cast<char>(i & 0xFF);
  m.resize(length);
  return m;
}

// STX followed by ACK; appending two block digits and "\r" gives the acknowledgment expected for a
// numbered block.
const std::string kAck0{static_cast<char>(STX), static_cast<char>(ACK)};

}  // namespace

TEST(HostBlocks, TheTerminalReassemblesWhatTheHostSends) {
  testing_support::TempDir logs;
  logs.UseAsWorkingDir();
  for (std::size_t length : {std::size_t{4}, std::size_t{300}, std::size_t{512}, std::size_t{513},
                             std::size_t{3000}}) {
    std::vector<std::string> parts = SplitConcatenated(Sample(length), 512);
    // The expected part count is traced from the formula: 513 gives (6 + 509) / 510 + 1 = 2, and
    // 3000 gives (2493 + 509) / 510 + 1 = 5 + 1 = 6.
    EXPECT_EQ(parts.size(), length <= 512 ? 1u : (length - 507 + 509) / 510 + 1) << length;
    MemoryLink link;
    // Blocks are numbered from 90, and the acknowledgment check below reduces that number modulo
    // 100 to two digits.
    for (std::size_t i = 0; i < parts.size(); ++i) link.input += BuildDataBlock(static_cast<int>(90 + i), parts[i]);
    std::vector<unsigned char> out(ISO8583_BUFSIZE);
    int got = 0;
    // The block protocol is used under BlockProtocolLock; the guard lasts until the end of this
    // loop iteration, covering the receive and the checks on it.
    std::lock_guard<std::mutex> lock(BlockProtocolLock());
    ASSERT_EQ(ReceiveBlockMessage(link, 2, 1000, out.data(), static_cast<int>(out.size()), &got), 0) << length;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(got)), Sample(length));
    // One acknowledgment per data block, no more and no fewer.
    ASSERT_EQ(link.sent.size(), parts.size()) << "every block acknowledged";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      char digits[3];
      // Three chars hold the two digits plus the terminating NUL.
      std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>((90 + i) % 100));
      EXPECT_EQ(link.sent[i], kAck0 + digits + "\r") << length << " block " << i;
    }
  }
}

TEST(HostBlocks, TheHostReadsTheTerminalsBlocksAndItsBadCrcIsRefused) {
  testing_support::TempDir logs;
  logs.UseAsWorkingDir();
  std::lock_guard<std::mutex> lock(BlockProtocolLock());
  std::string message = Sample(200);
  // The message is sent with ESC, "0000" and CR after it, yet the block checked below must carry
  // the message alone, so ProtocolTx removes that tail.
  std::string framed = message + static_cast<char>(ESC) + "0000\r";
  // Packet number 7 makes the block go out as "07", and the input is loaded with the matching "07"
  // acknowledgment so ProtocolTx finds it.
  SetPacketNumber(7);
  MemoryLink tx;
  tx.input = kAck0 + "07\r";
  ASSERT_EQ(ProtocolTx(tx, 2, reinterpret_cast<const unsigned char*>(framed.data()), static_cast<int>(framed.size())),
            0);
  ASSERT_EQ(tx.sent.size(), 1u);
  std::string payload, digits;
  ASSERT_TRUE(ParseDataBlock(tx.sent[0], &payload, &digits));
  EXPECT_EQ(payload, message);
  EXPECT_EQ(digits, "07");
  // ProtocolTx and BuildDataBlock must give byte-identical blocks for the same number and payload.
  EXPECT_EQ(BuildDataBlock(7, message), tx.sent[0]) << "the same bytes as the terminal's own block";

  std::string damaged = tx.sent[0];
  // Flipping one bit at offset 20 changes the payload, so the block's CRC no longer matches and
  // parsing fails.
  damaged[20] ^= 0x01;
  EXPECT_FALSE(ParseDataBlock(damaged, &payload, &digits));
  EXPECT_FALSE(ParseDataBlock(BuildDataBlock(7, message, true), &payload, &digits));
  // A frame with a number but no payload is refused.
  EXPECT_FALSE(ParseDataBlock("\x02" "07\r", &payload, &digits));

  // The terminal refuses a wrong CRC with NAK and takes the block sent again.
  MemoryLink rx;
  // The same block numbered 8 arrives twice, first with a bad CRC, then intact.
  rx.input = BuildDataBlock(8, message, true) + BuildDataBlock(8, message);
  std::vector<unsigned char> out(ISO8583_BUFSIZE);
  int got = 0;
  ASSERT_EQ(ProtocolRx(rx, 2, 1000, static_cast<int>(out.size()), out.data(), &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(got)), message);
  // Two replies are expected: STX with NAK (0x15) refusing the bad block, then STX ACK "08\r" for
  // the good one.
  EXPECT_EQ(rx.sent, (std::vector<std::string>{kAck0.substr(0, 1) + "\x15", kAck0 + "08\r"}));
}

TEST(HostFraming, LengthHeadersOfTheFramedLinks) {
  struct Case {
    Framing framing;
    std::size_t length;
    int terminal;
    std::string header;
  } cases[] = {
      {Framing::Sitef, 300, 0, std::string("\x2C\x01", 2)},
      {Framing::Scope, 300, 0, std::string("\x01\x2C", 2)},
      {Framing::Csi, 100, 12, "\x02" "0107" "\x03" "0" "0012" "34"},
      {Framing::Csi, 5, 123456, "\x02" "0012" "\x03" "0" "3456" "34"},
      {Framing::Plain, 100, 0, ""},
      {Framing::Npp1, 100, 0, ""},
  };
  // Worked cases: 300 is 0x012C, little-endian for Sitef and big-endian for Scope; in the Csi
  // headers the length field is length plus 7 (100 gives "0107"), and terminal 123456 keeps its
  // last four digits.
  for (const Case& c : cases)
    EXPECT_EQ(FrameHeader(c.framing, c.length, c.terminal), c.header) << FramingName(c.framing) << " " << c.length;
  EXPECT_EQ(LinkTypeFor(Framing::Sitef), "3");
  EXPECT_EQ(LinkTypeFor(Framing::Csi), "5");
  EXPECT_EQ(LinkTypeFor(Framing::Scope), "6");
  EXPECT_EQ(LinkTypeFor(Framing::Plain), "2");
}

TEST(HostCodec, MessagesSurviveEncodingAndBadBytesAreRefused) {
  testing_support::TempDir logs;
  logs.UseAsWorkingDir();
  Message m;
  m.mti = "0830";
  m.Set(3, "000001");
  m.Set(11, "000321");
  m.Set(24, "009");
  m.Set(39, "00");
  m.Set(41, "00000012");
  m.Set(42, "000000000004217");
  // Field 62 with 999 bytes is the largest size accepted; the same field with 1000 bytes is
  // refused further down.
  m.Set(60, std::string(1200, 'A'));  // longer than a decimal prefix allows
  m.Set(61, "20260326101502");
  m.Set(62, std::string(999, 'z'));
  m.Set(70, "001");
  std::string bytes;
  ASSERT_EQ(EncodeMessage(m, &bytes), 0);
  Message back;
  ASSERT_EQ(DecodeMessage(bytes, &back), 0);
  EXPECT_EQ(back.mti, m.mti);
  EXPECT_EQ(back.fields, m.fields);

  std::string compressed, plain;
  ASSERT_TRUE(Compress(bytes, &compressed));
  // The first byte of the compressed output must be below 0x20.
  EXPECT_LT(static_cast<unsigned char>(compressed[0]), 0x20);
  ASSERT_TRUE(Decompress(compressed, &plain));
  EXPECT_EQ(plain, bytes);

  // A short field 60 ahead of a long product list: the terminal reads its
  // length in base 36 once more than 1002 bytes follow the prefix.
  for (std::size_t len60 : {6u, 24u, 999u}) {
    // The loops cover every pairing of a short or long field 60 with a short or long field 61, so
    // both length-prefix forms are decoded.
    for (std::size_t len61 : {93u, 930u}) {
      Message answer;
      answer.mti = "0110";
      answer.Set(11, "000321");
      answer.Set(60, std::string(len60, '7'));
      answer.Set(61, std::string(len61, 'P'));
      answer.Set(63, std::string(48, 'N'));
      ASSERT_EQ(EncodeMessage(answer, &bytes), 0);
      Message read;
      ASSERT_EQ(DecodeMessage(bytes, &read), 0) << len60 << "/" << len61;
      EXPECT_EQ(read.fields, answer.fields) << len60 << "/" << len61;
    }
  }

  // One byte more than the 999 accepted above.
  m.Set(62, std::string(1000, 'z'));
  EXPECT_NE(EncodeMessage(m, &bytes), 0) << "a field the codec cannot carry is an error, not a cut";
  // Cases: empty input, input too short for a type, a bitmap that is not hex, a header with no
  // field data after it, and 30000 bytes of digits.
  for (const std::string& junk : {std::string(), std::string("01"), std::string("0100ZZZZZZZZZZZZZZZZ"),
                                  std::string("01004000000000000000"), std::string(30000, '9')}) {
    Message out;
    // Only the first 20 bytes of the junk go into the failure output.
    EXPECT_NE(DecodeMessage(junk, &out), 0) << junk.substr(0, 20);
  }
}
