/*
 * Drives the host-link framing code from both ends. The pure helpers (CRC-16, the CompISO packer
 * and the hex dump line) are checked against tables of bytes. The block protocol is driven byte by
 * byte through a FakeModem. Whole exchanges run over loopback TCP against a LoopbackHost thread
 * that runs a per-test Script. FramingTest connects with the NPP1 offer accepted, so its transmits
 * and receives are framed as blocks; other tests open length-prefixed channels by their open word.
 * The host script and the terminal run at the same time and share go_ and the captured strings,
 * which the test reads only after WaitDone.
 */
#include "hostlink/framing.h"

#include <gtest/gtest.h>

#include <mutex>

#include "hostlink/block.h"
#include "hostlink/codec_link.h"
#include "hostlink/compiso.h"
#include "hostlink/connection.h"
#include "hostlink/tcp.h"
#include "iso8583/codec.h"
#include "link_fixture.h"
#include "platform/clock.h"
#include "store/stats.h"

using namespace link_test;

namespace {

// Builds a byte string from ints, so zeros and high bytes survive where a string literal would
// stop at a zero byte; each value is cut to a char, e.g. 0xFF becomes '\xFF'.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The pointer aliases the string's own storage, so it is valid only while that string lives and is
// not changed.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Packs into a buffer of capacity bytes and returns just the bytes written, or "ERR" followed by
// the negative code, so errors compare as strings: a return of -2 gives "ERR-2".
std::string Compress(const std::string& in, int capacity = 50000) {
  std::string out(static_cast<std::size_t>(capacity), '\0');
  int n = CompressMessage(U(in), static_cast<int>(in.size()), reinterpret_cast<unsigned char*>(out.data()), capacity);
  return n < 0 ? "ERR" + std::to_string(n) : out.substr(0, static_cast<std::size_t>(n));
}

// Mirror of Compress over DecompressMessage, with the same "ERR" form for negative returns.
std::string Decompress(const std::string& in, int capacity = 50000) {
  std::string out(static_cast<std::size_t>(capacity), '\0');
  int n = DecompressMessage(U(in), static_cast<int>(in.size()), reinterpret_cast<unsigned char*>(out.data()), capacity);
  return n < 0 ? "ERR" + std::to_string(n) : out.substr(0, static_cast<std::size_t>(n));
}

class FramingTest : public LinkTest {
 protected:
  // The host's side of the NPP1 offer; the rest of the script runs once the
  // terminal has taken the answer (so that nothing else rides along with it).
  Script Npp1Host(std::function<void(HostConn&)> then) {
    return [this, then](HostConn& c, int) {
      // The terminal's offer must be exactly these six bytes before the accept is written.
      EXPECT_EQ(c.Read(6), kNpp1Init);
      c.Write(kNpp1Accept);
      // Holds the rest of the script until ConnectNpp1 sets go_ after the connect has returned,
      // and gives up after 3000 ms.
      ASSERT_TRUE(testing_support::WaitFor([this] { return go_.load(); }, 3000));
      then(c);
    };
  }
  // Connects the channel to a host that accepts NPP1.
  void ConnectNpp1(const LoopbackHost& host) {
    // Cleared before connecting so that the script's wait can only end once this connect has
    // returned.
    go_ = false;
    ASSERT_EQ(OpenConnect(0x4200, host.Address()), 0);
    go_ = true;
    // The accepted offer must show in iProtocol; without it, later transmits would not be framed
    // as blocks.
    ASSERT_TRUE(Channel(kThread).iProtocol & PROT_NPP1);
  }
  // Written by the test thread and read by the host thread, hence atomic.
  std::atomic<bool> go_{false};
};

// ---------------------------------------------------------------- CRC-16

TEST(Crc16, CheckValues) {
  struct Case {
    std::string bytes;
    std::uint16_t crc;
  } cases[] = {
      {"123456789", 0x31C3},  // the published check value
      {"", 0x0000},
      {"A", 0x58E5},
      {Bytes({0x00, 0x00}), 0x0000},
      {Bytes({0xFF}), 0x1EF0},
  };
  // The failing input is streamed with the failure to name the case.
  for (const Case& c : cases) EXPECT_EQ(Crc16(U(c.bytes), c.bytes.size()), c.crc) << c.bytes;
}

// ---------------------------------------------------------------- CompISO

TEST(CompIso, CompressesTheDocumentedExamples) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"0810", Bytes({0x08, 0x10})},
      {"0810A", Bytes({0x08, 0x10, 0xAA, 'A'})},
      {"1A", Bytes({0x1A, 'A'})},                   // pending digit closes with the switch nibble
      {"A12", Bytes({0xAA, 'A', 0xA1, 0x2F})},       // back to digits with 0xA0 + digit, pad at the end
      {"123", Bytes({0x12, 0x3F})},
      {"0000", Bytes({0xB4, '0'})},                  // runs of four or more
      {"10000", Bytes({0x1F, 0xB4, '0'})},           // half byte padded before a run
      {"AAA", Bytes({0xAA, 'A', 'A', 'A'})},         // three are no run
      {Bytes({0xC7}), Bytes({0xAA, 0xAB, 0xC7})},    // high characters escaped
      {std::string(80, 'x'), Bytes({0xFF, 'x', 0xAA, 'x'})},  // 79 at most per run
  };
  // Each case is checked both ways, so the packed form is pinned exactly and also unpacks back;
  // e.g. "0810A" packs its four digits two per byte as 0x08 0x10, then 0xAA switches to characters
  // and 'A' follows as it is.
  for (const Case& c : cases) {
    EXPECT_EQ(Compress(c.in), c.out) << c.in;
    EXPECT_EQ(Decompress(c.out), c.in) << c.in;
  }
}

// Only the round trip is checked here, over every byte value, a long message with runs, spaces and
// high bytes, a single digit, four escaped bytes, and 512 bytes.
TEST(CompIso, RoundTripsAnyBytes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string mixed = "0830" + std::string(83, '0') + "NOME DA FARMACIA" + std::string(5, '\xE9') + "1234567" +
                      std::string(158, ' ') + "9";
  for (const std::string& in : {all, mixed, std::string("7"), std::string(4, '\xAB'), all + all}) {
    std::string packed = Compress(in);
    // Checks that Compress did not return its "ERR" prefix before the unpacked bytes are compared.
    ASSERT_EQ(packed.rfind("ERR", 0), std::string::npos);
    EXPECT_EQ(Decompress(packed), in);
  }
}

// Code -1 is returned for empty or cut input, and -2 for output that does not fit the capacity.
TEST(CompIso, EmptyInputAndOutputThatDoesNotFit) {
  EXPECT_EQ(Compress(""), "ERR-1");
  EXPECT_EQ(Decompress(""), "ERR-1");
  // "0810A" packs to four bytes, so a capacity of 3 fails and 4 fits exactly.
  EXPECT_EQ(Compress("0810A", 3), "ERR-2");
  EXPECT_EQ(Compress("0810A", 4), Bytes({0x08, 0x10, 0xAA, 'A'}));
  EXPECT_EQ(Decompress(Bytes({0x08, 0x10}), 3), "ERR-2");
  // 0xFF 'x' unpacks to 79 bytes, one more than the capacity of 78.
  EXPECT_EQ(Decompress(Bytes({0xFF, 'x'}), 78), "ERR-2");
  // Input cut inside a run or an escape.
  EXPECT_EQ(Decompress(Bytes({0x08, 0xB5})), "ERR-1");
  EXPECT_EQ(Decompress(Bytes({0xAA, 0xAB})), "ERR-1");
}

// ---------------------------------------------------------------- hex dump

TEST(HexDump, LineLayout) {
  // Each line is a four-digit hex offset, a space, the hex of up to 16 bytes padded to 32
  // characters, a space, then the text; "ABC" takes 6 hex characters plus 26 spaces. In the third
  // case the quote, percent, backslash, 0x01 and 0x80 print as dots, while 0x7F is passed through.
  struct Case {
    std::string bytes;
    int offset;
    std::string line;
  } cases[] = {
      {"ABC", 0, "0000 414243" + std::string(26, ' ') + " ABC"},
      {"0123456789ABCDEF", 0x10, "0010 30313233343536373839414243444546 0123456789ABCDEF"},
      {Bytes({0x01, '\'', '%', '\\', 0x80, 0x7F, 'z'}), 0x1F0,
       "01F0 0127255C807F7A" + std::string(18, ' ') + " .....\x7Fz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexDumpLine(U(c.bytes), static_cast<int>(c.bytes.size()), c.offset), c.line);
  }
}

// ---------------------------------------------------------------- block protocol, byte level

class BlockTest : public LinkTest {
 protected:
  // Takes BlockProtocolLock as other callers of the block protocol do, then sends on kThread.
  static int Tx(FakeModem& modem, const std::string& bytes) {
    std::lock_guard<std::mutex> l(BlockProtocolLock());
    return ProtocolTx(modem, kThread, U(bytes), static_cast<int>(bytes.size()));
  }
  // The buffer is always BLOCK_MAX_INPUT bytes, while the capacity is passed on its own, so a
  // refusal comes from the capacity argument and not from the buffer. On a nonzero return, out is
  // left empty.
  static int Rx(FakeModem& modem, std::string* out, int capacity = BLOCK_MAX_INPUT) {
    std::lock_guard<std::mutex> l(BlockProtocolLock());
    std::string buf(static_cast<std::size_t>(BLOCK_MAX_INPUT), '\0');
    int n = 0;
    int rc = ProtocolRx(modem, kThread, 100, capacity, reinterpret_cast<unsigned char*>(buf.data()), &n);
    *out = rc == 0 ? buf.substr(0, static_cast<std::size_t>(n)) : "";
    return rc;
  }
};

TEST_F(BlockTest, SendingWaitsForItsAckAndResends) {
  // A short ACK wait keeps the silent case, which waits three times, quick.
  CurrentLinkTimings().ackWaitMs = 200;
  // An ACK is STX, ACK, the block's two-digit number and CR; 42 matches SetPacketNumber below.
  const std::string ack = Bytes({0x02, 0x06}) + "42\r";
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // what the host answers to each send
    int rc;
    std::size_t sends;
    const char* log;
  } cases[] = {
      {"ack", {ack}, 0, 1, "ProtocolTx: Pacote ACEITO!"},
      {"nak, then ack", {kNak, ack}, 0, 2, "ProtocolTx: Recebido NAK"},
      {"ack of another block", {Bytes({0x02, 0x06}) + "41\r", ack}, 0, 2, "ProtocolTx: Reenvio 1"},
      {"noise around the ack", {"xx\x02zz" + ack}, 0, 1, "ProtocolTx: Pacote ACEITO!"},
      {"silence", {}, ISO8583_PROTERR, 3, "ProtocolTx: Saindo com erro de protocolo"},
      {"packet network prompt", {Bytes({0x0A, 0, 0, 0, 0})}, ISO8583_NOCONN, 1, "Recebido prompt da RENPAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModem modem;
    modem.replies = c.replies;
    SetPacketNumber(42);
    std::uint16_t retrans = EstSnapshot().EST_RETRANS;
    // The input ends in ESC, four characters and CR; the payload sent is only "MSG", in a block
    // numbered 42.
    EXPECT_EQ(Tx(modem, "MSG\x1B" "0000\r"), c.rc);
    ASSERT_EQ(modem.sent.size(), c.sends);
    // A resend must repeat the first block byte for byte, with the same number.
    for (const std::string& s : modem.sent) EXPECT_EQ(s, modem.sent[0]) << "a resend repeats the block";
    EXPECT_EQ(BlockNumber(modem.sent[0]), "42");
    EXPECT_EQ(BlockPayload(modem.sent[0]), "MSG");
    // EST_RETRANS grows by one per resend: the silent case sends 3 times and adds 2.
    EXPECT_EQ(EstSnapshot().EST_RETRANS - retrans, static_cast<int>(c.sends) - 1);
    EXPECT_GE(LogCount(c.log), 1);
  }
}

// Empty input returns 0, input without ESC is a format error, and 20001 bytes is a bad parameter;
// none of these reaches the modem.
TEST_F(BlockTest, SendingChecksItsInput) {
  FakeModem modem;
  EXPECT_EQ(Tx(modem, ""), 0);
  EXPECT_EQ(Tx(modem, "MSG-0000\r"), ISO8583_MSGFMT);
  EXPECT_EQ(Tx(modem, std::string(20001, 'x')), ISO8583_BADPARAM);
  EXPECT_TRUE(modem.sent.empty());
}

TEST_F(BlockTest, ReceivingChecksFrameAndCrc) {
  // The payload holds an STX, which must be escaped inside the block and unescaped on receipt.
  const std::string good = MakeBlock(7, "OK\x02");
  std::string badCrc = good;
  // Flips one bit of the byte before the last, so the block stays framed but fails its check.
  badCrc[badCrc.size() - 2] ^= 1;
  struct Case {
    const char* name;
    std::string input;
    int rc;
    std::string payload;
    std::vector<std::string> sent;
  } cases[] = {
      {"good block", "noise" + good, 0, "OK\x02", {"\x02\x06" "07\r"}},
      {"STX restarts the block", "\x02junk" + good, 0, "OK\x02", {"\x02\x06" "07\r"}},
      {"bad CRC, then good", badCrc + good, 0, "OK\x02", {kNak, "\x02\x06" "07\r"}},
      {"no ESC", "\x02" "07OK0000\r" + good, 0, "OK\x02", {kNak, "\x02\x06" "07\r"}},
      {"three bad blocks", badCrc + badCrc + badCrc + good, ISO8583_TIMEOUT, "", {kNak, kNak, kNak}},
      {"silence", "", ISO8583_TIMEOUT, "", {}},
      {"packet network prompt", Bytes({0x0A, 0, 0, 0, 0, 0x0D}), ISO8583_NOCONN, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModem modem;
    modem.input = c.input;
    std::string payload;
    EXPECT_EQ(Rx(modem, &payload), c.rc);
    EXPECT_EQ(payload, c.payload);
    EXPECT_EQ(modem.sent, c.sent);
  }
}

TEST_F(BlockTest, PayloadLargerThanTheCallersBufferIsRefused) {
  FakeModem modem;
  // An 11-byte payload against a capacity of 10 passed to Rx.
  modem.input = MakeBlock(1, std::string(11, 'x'));
  std::string payload;
  EXPECT_EQ(Rx(modem, &payload, 10), ISO8583_BUFOVR);
  // A block that does not fit the caller's buffer is not acknowledged.
  EXPECT_TRUE(modem.sent.empty()) << "no ACK for a block that was not taken";
}

// ---------------------------------------------------------------- block protocol on an NPP1 link

TEST_F(FramingTest, EscapedBytesTravelBothWaysUnchanged) {
  // Holds 0x02, 0x0D, 0x8D and 0xD3, each of which the block must escape.
  const std::string message = "A\x02" "B\x0D" "C\x8D" "D\xD3" "E";
  std::string raw, ackSeen;
  LoopbackHost host(Npp1Host([&](HostConn& c) {
    raw = c.ReadBlock();
    c.Write(Ack(raw));
    std::string reply = MakeBlock(31, message);
    c.Write(reply);
    // The terminal's ACK for block 31 is five bytes.
    ackSeen = c.Read(5);
  }));
  ConnectNpp1(host);
  PutRaw(message);
  ASSERT_EQ(TransmitMessage(kThread), 0);
  ASSERT_EQ(ReceiveFrameMs(kThread, 2000), 0);
  EXPECT_EQ(Received(), message);
  ASSERT_TRUE(host.WaitDone(1));
  // On the wire each of the four bytes is 0xD3 and a second byte, e.g. 0x02 becomes 0xD3 0x22 and
  // 0xD3 becomes 0xD3 0xF3.
  EXPECT_NE(raw.find("A\xD3\x22" "B\xD3\x2D" "C\xD3\xAD" "D\xD3\xF3" "E"), std::string::npos);
  EXPECT_EQ(BlockPayload(raw), message);
  EXPECT_EQ(ackSeen, "\x02\x06" "31\r");
}

TEST_F(FramingTest, PacketNumberWrapsFrom99To00) {
  std::vector<std::string> numbers;
  LoopbackHost host(Npp1Host([&](HostConn& c) {
    for (int i = 0; i < 3; ++i) {
      std::string b = c.ReadBlock();
      numbers.push_back(BlockNumber(b));
      c.Write(Ack(b));
    }
  }));
  ConnectNpp1(host);
  // Starting at 98, three sends are numbered 98, 99 and 00: the number keeps two digits and wraps
  // after 99.
  SetPacketNumber(98);
  for (int i = 0; i < 3; ++i) {
    PutRaw("X");
    ASSERT_EQ(TransmitMessage(kThread), 0);
  }
  ASSERT_TRUE(host.WaitDone(1));
  EXPECT_EQ(numbers, (std::vector<std::string>{"98", "99", "00"}));
}

TEST_F(FramingTest, UnacknowledgedBlocksAreSentAgain) {
  // A short ACK wait keeps the three silent waits quick.
  CurrentLinkTimings().ackWaitMs = 300;
  struct Case {
    const char* name;
    std::vector<char> answers;  // to each send: A ack, W ack of another block, N nak, - nothing
    int rc;
    int sends;
  } cases[] = {
      {"ack of another number, then ack", {'W', 'A'}, 0, 2},
      {"nak, then ack", {'N', 'A'}, 0, 2},
      {"three sends without ack", {'-', '-', '-'}, ISO8583_PROTERR, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> blocks;
    LoopbackHost host(Npp1Host([&](HostConn& conn) {
      for (char a : c.answers) {
        std::string b = conn.ReadBlock();
        blocks.push_back(b);
        if (a == 'A') conn.Write(Ack(b));
        // The packet number is drawn at connect: the other number must differ.
        if (a == 'W') conn.Write("\x02\x06" + std::string(BlockNumber(b) == "77" ? "78" : "77") + "\r");
        if (a == 'N') conn.Write(kNak);
      }
      // Keeps the socket open until CloseHost, so silence means a wait for an ACK and not a closed
      // connection.
      conn.WaitClosed();
    }));
    ConnectNpp1(host);
    PutRaw("PAYLOAD");
    EXPECT_EQ(TransmitMessage(kThread), c.rc);
    // Closing here lets the script's WaitClosed return, so WaitDone can succeed.
    CloseHost(kThread);
    ASSERT_TRUE(host.WaitDone(1));
    ASSERT_EQ(static_cast<int>(blocks.size()), c.sends);
    for (const std::string& b : blocks) EXPECT_EQ(b, blocks[0]);
    EXPECT_EQ(BlockPayload(blocks[0]), "PAYLOAD");
  }
  // Across all three cases, only the one without any ACK ends in a protocol error, hence one log
  // line.
  EXPECT_EQ(LogCount("ProtocolTx: Saindo com erro de protocolo"), 1);
}

// The parts of a concatenated response: 0x7F with length and CRC of the
// whole, then 0x7E/0x7D with their sequence numbers.
std::string FirstPart(const std::string& whole, const std::string& part, int crcDelta = 0) {
  // The header is 0x7F, the whole length high byte first, then the CRC of the whole; the 47-byte
  // message below gives a length of 0x00 0x2F. A nonzero crcDelta spoils the CRC.
  std::uint16_t crc = static_cast<std::uint16_t>(Crc16(U(whole), whole.size()) + crcDelta);
  return Bytes({0x7F, static_cast<int>(whole.size() >> 8), static_cast<int>(whole.size() & 0xFF), crc >> 8,
                crc & 0xFF}) + part;
}

TEST_F(FramingTest, ConcatenatedBlocksAreReassembled) {
  // 47 bytes, cut into parts of 20, 20 and 7.
  const std::string whole = "0830" + std::string(40, '7') + "FIM";
  const std::string p1 = whole.substr(0, 20), p2 = whole.substr(20, 20), p3 = whole.substr(40);
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    int rc;
    std::string message;
  } cases[] = {
      {"three parts", {FirstPart(whole, p1), "\x7E\x01" + p2, "\x7D\x02" + p3}, 0, whole},
      {"two parts", {FirstPart(p1 + p2, p1), "\x7D\x01" + p2}, 0, p1 + p2},
      {"wrong sequence", {FirstPart(whole, p1), "\x7E\x02" + p2}, ISO8583_MSGFMT, ""},
      {"wrong CRC", {FirstPart(whole, p1, 1), "\x7E\x01" + p2, "\x7D\x02" + p3}, ISO8583_MSGFMT, ""},
      {"0x7E alone is a message", {"\x7E\x01" + p2}, 0, "\x7E\x01" + p2},
      {"0x7D alone is a message", {"\x7D" + p3}, 0, "\x7D" + p3},
      {"plain block", {whole}, 0, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> acks;
    LoopbackHost host(Npp1Host([&](HostConn& conn) {
      int n = 10;
      for (const std::string& p : c.payloads) {
        // Block numbers start at 10, so every ACK is expected with the number as two plain digits.
        conn.Write(MakeBlock(n, p));
        // Each part is acknowledged before the next part is written.
        acks.push_back(conn.Read(5));
        ++n;
      }
    }));
    ConnectNpp1(host);
    EXPECT_EQ(ReceiveFrameMs(kThread, 2000), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Received(), c.message);
    }
    ASSERT_TRUE(host.WaitDone(1));
    for (std::size_t i = 0; i < acks.size(); ++i) EXPECT_EQ(acks[i], "\x02\x06" + std::to_string(10 + i) + "\r");
    CloseHost(kThread);
  }
  // Each failing case logs its error once.
  EXPECT_EQ(LogCount("Erro na seqüência de pacotes concatenados 2/1"), 1);
  EXPECT_EQ(LogCount("Erro de CRC nos pacotes concatenados"), 1);
}

// ---------------------------------------------------------------- the NPP1 socket read in bulk

// However the host's bytes are cut into segments, the framing gets the same
// blocks: bytes that come behind an ACK or a block wait for the next read of
// the same connection, and a block cut short ends in a time-out.
TEST_F(FramingTest, BlocksArriveWholeHoweverTheHostCutsTheBytes) {
  const std::string ack = Bytes({0x02, 0x06}) + "07\r";
  // Blocks 31 and 32 are answers the terminal receives after its own block 07 is acknowledged.
  const std::string first = MakeBlock(31, "PRIMEIRA"), second = MakeBlock(32, "SEGUNDA");
  struct Write {
    int pauseMs;  // before the write
    std::string bytes;
  };
  struct Receive {
    int timeoutMs;
    int rc;
    std::string message;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;      // the host's, once the request has arrived
    std::vector<Receive> receives;  // the terminal's, once its request was acknowledged
  } cases[] = {
      {"answer behind the ack", {{0, ack + first}}, {{1000, 0, "PRIMEIRA"}}},
      {"block split across segments",
       {{0, ack + first.substr(0, 6)}, {50, first.substr(6, 5)}, {50, first.substr(11)}},
       {{1000, 0, "PRIMEIRA"}}},
      {"two blocks in one segment", {{0, ack}, {50, first + second}}, {{1000, 0, "PRIMEIRA"}, {1000, 0, "SEGUNDA"}}},
      {"the next block's start behind a block",
       {{0, ack + first + second.substr(0, 4)}, {50, second.substr(4)}},
       {{1000, 0, "PRIMEIRA"}, {1000, 0, "SEGUNDA"}}},
      // The next block's STX starts a new collection: the part is dropped.
      {"time-out with a partial block",
       {{0, ack + first.substr(0, 6)}, {1000, second}},
       {{200, ISO8583_TIMEOUT, ""}, {3000, 0, "SEGUNDA"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request;
    LoopbackHost host(Npp1Host([&](HostConn& conn) {
      request = conn.ReadBlock();
      for (const Write& w : c.writes) {
        platform::SleepMs(w.pauseMs);
        conn.Write(w.bytes);
      }
      // Keeps the connection open, so bytes left over wait in the terminal for its next read.
      conn.WaitClosed();
    }));
    ConnectNpp1(host);
    // Block 07 makes the host's "07" ACK match the request.
    SetPacketNumber(7);
    PutRaw("PEDIDO");
    ASSERT_EQ(TransmitMessage(kThread), 0);
    for (const Receive& r : c.receives) {
      EXPECT_EQ(ReceiveFrameMs(kThread, r.timeoutMs), r.rc);
      if (r.rc == 0) {
        EXPECT_EQ(Received(), r.message);
      }
    }
    CloseHost(kThread);
    ASSERT_TRUE(host.WaitDone(1));
    EXPECT_EQ(BlockPayload(request), "PEDIDO");
  }
}

TEST_F(FramingTest, ANewConnectionStartsWithNothingReceived) {
  const std::string ack = Bytes({0x02, 0x06}) + "07\r";
  // The first connection leaves an unread ACK and block 32 behind. After the disconnect, the
  // second exchange must get block 33, so nothing received on one connection may carry over to the
  // next.
  LoopbackHost host([&](HostConn& conn, int index) {
    EXPECT_EQ(conn.Read(6), kNpp1Init);
    conn.Write(kNpp1Accept);
    conn.ReadBlock();
    // The first connection leaves behind what would pass for the next
    // request's ACK and answer.
    conn.Write(index == 0 ? ack + MakeBlock(31, "PRIMEIRA") + ack + MakeBlock(32, "ESQUECIDA")
                          : ack + MakeBlock(33, "TERCEIRA"));
    conn.WaitClosed();
  });
  for (const char* expected : {"PRIMEIRA", "TERCEIRA"}) {
    SCOPED_TRACE(expected);
    ConnectNpp1(host);
    SetPacketNumber(7);
    PutRaw("PEDIDO");
    ASSERT_EQ(TransmitMessage(kThread), 0);
    ASSERT_EQ(ReceiveFrameMs(kThread, 1000), 0);
    EXPECT_EQ(Received(), expected);
    // The disconnect lets this script's WaitClosed return before the next connect is accepted.
    ASSERT_EQ(ISO8583_Disconnect(kThread), 0);
  }
  ASSERT_TRUE(host.WaitDone(2));
}

// A host that keeps a message coming: the blocks of a script handed out a
// byte at a time, each after a short pause, until the script runs out.
class SteadyLink : public ByteLink {
 public:
  // block gives the bytes of the i-th block for i from 0 to blocks-1, and each byte is handed out
  // after pauseMs.
  SteadyLink(std::function<std::string(int)> block, int blocks, int pauseMs)
      : block_(std::move(block)), blocks_(blocks), pauseMs_(pauseMs) {}
  // Any ACK the receiver sends is dropped.
  int SendBlock(unsigned, const unsigned char*, int) override { return 0; }
  int ReadByte(unsigned, int, unsigned char* out) override {
    // Loops rather than testing once, so a block made of zero bytes is skipped. Once every block
    // has been handed out, each read returns a time-out.
    while (pos_ == current_.size()) {
      if (next_ == blocks_) return ISO8583_TIMEOUT;
      current_ = block_(next_++);
      pos_ = 0;
    }
    platform::SleepMs(pauseMs_);
    *out = static_cast<unsigned char>(current_[pos_++]);
    return 0;
  }
  // True only once every byte of every block has been read.
  bool Exhausted() const { return next_ == blocks_ && pos_ == current_.size(); }

 private:
  std::function<std::string(int)> block_;
  int blocks_;
  int pauseMs_;
  int next_ = 0;
  std::string current_;
  std::size_t pos_ = 0;
};

TEST_F(FramingTest, BlockMessageEndsAtItsDeadlineHoweverTheHostKeepsSending) {
  struct Case {
    const char* name;
    std::function<std::string(int)> block;
    int blocks;
    int pauseMs;
  } cases[] = {
      {"continuation parts without end",
       [](int i) {
         // The first part announces the whole as one byte, but the continuations never end, and
         // 3000 blocks at 1 ms per byte far outlast the 300 ms deadline. Numbers use i % 100 to
         // stay two digits.
         return i == 0 ? MakeBlock(0, FirstPart("x", "x")) : MakeBlock(i % 100, Bytes({0x7E, i & 0xFF}));
       },
       3000, 1},
      {"one block a byte at a time", [](int) { return MakeBlock(1, std::string(400, 'x')); }, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SteadyLink link(c.block, c.blocks, c.pauseMs);
    std::string out(ISO8583_BUFSIZE, '\0');
    int length = 0;
    std::lock_guard<std::mutex> l(BlockProtocolLock());
    // Bytes keep arriving, so a time-out here comes from the message's overall deadline and not
    // from a silent gap.
    EXPECT_EQ(ReceiveBlockMessage(link, kThread, 300, reinterpret_cast<unsigned char*>(out.data()), ISO8583_BUFSIZE, &length), ISO8583_TIMEOUT);
    EXPECT_FALSE(link.Exhausted()) << "the receive waited for the host to stop";
  }
}

TEST_F(FramingTest, InitializationMessagesTravelCompressed) {
  const std::string request = "0800" + std::string(30, '0') + "123456789012" + "TERMINAL";
  const std::string response = "0810" + std::string(50, '9') + "OK";
  std::string payload;
  LoopbackHost host(Npp1Host([&](HostConn& c) {
    std::string b = c.ReadBlock();
    payload = BlockPayload(b);
    c.Write(Ack(b));
    // The host compresses its answer, and the terminal must unpack it while initialising.
    c.Write(MakeBlock(5, Compress(response)));
    c.Read(5);
  }));
  ConnectNpp1(host);
  // The flag turns on compression for this exchange; SetUp and TearDown clear it again.
  gbEmInicializacao = true;
  PutRaw(request);
  ASSERT_EQ(TransmitMessage(kThread), 0);
  ASSERT_EQ(ReceiveFrameMs(kThread, 2000), 0);
  EXPECT_EQ(Received(), response);
  ASSERT_TRUE(host.WaitDone(1));
  // The sent block must be smaller than the request and must unpack back to it.
  EXPECT_LT(payload.size(), request.size());
  EXPECT_EQ(Decompress(payload), request);
}

// ---------------------------------------------------------------- length-prefixed framings

TEST_F(FramingTest, CsiHeaderCarriesLengthAndTerminal) {
  struct Case {
    std::uint16_t terminal;
    std::string header;
  } cases[] = {
      {12, "\x02" "0107\x03" "0" "0012" "34"},
      {12345, "\x02" "0107\x03" "0" "2345" "34"},  // four digits at most: the header stays 13 bytes
  };
  std::vector<std::string> frames;
  LoopbackHost host([&](HostConn& c, int) {
    // Each frame is 13 header bytes plus the 100-byte message.
    for (int i = 0; i < 2; ++i) frames.push_back(c.Read(113));
  });
  ASSERT_EQ(OpenConnect(0x14200, host.Address()), 0);
  EXPECT_EQ(Channel(kThread).iProtocol & PROT_NPP1, 0) << "no NPP1 offer on CSI links";
  const std::string message(100, 'M');
  for (const Case& c : cases) {
    PutRaw(message);
    // The terminal is set on the channel directly, with no field 41 message.
    Channel(kThread).field41 = c.terminal;
    ASSERT_EQ(TransmitMessage(kThread), 0);
  }
  ASSERT_TRUE(host.WaitDone(1));
  ASSERT_EQ(frames.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(frames[i], cases[i].header + message);
  EXPECT_EQ(LogCount("Sending CSI Size 113 (0x0071)"), 2);
}

TEST_F(FramingTest, CsiHeaderTakesTheLastFourDigitsOfField41) {
  const char* const terminals[] = {"00000012", "12345678", "00065536"};
  std::vector<std::string> frames;
  LoopbackHost host([&](HostConn& c, int) {
    // Each frame is a 13-byte header and the 4 + 16 + 8 bytes of the message built below.
    for (std::size_t i = 0; i < std::size(terminals); ++i) frames.push_back(c.Read(13 + 4 + 16 + 8));
  });
  ASSERT_EQ(OpenConnect(0x14200, host.Address()), 0);
  for (const char* terminal : terminals) {
    ASSERT_EQ(ISO8583_SetMessage(kThread, "0800"), 0);
    ASSERT_EQ(ISO8583_PutField(kThread, 41, terminal, ISO_STRING), 0);
    ASSERT_EQ(ISO8583_SendMessage(kThread), 0);
  }
  ASSERT_TRUE(host.WaitDone(1));
  ASSERT_EQ(frames.size(), std::size(terminals));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Header bytes 7 to 10 are the last four characters of field 41: "00065536" gives "5536".
    EXPECT_EQ(frames[i].substr(7, 4), std::string(terminals[i]).substr(4)) << terminals[i];
    EXPECT_EQ(frames[i].substr(frames[i].size() - 8), terminals[i]);
  }
}

TEST_F(FramingTest, LengthPrefixesInBothDirections) {
  const std::string message(258, 'Z');
  struct Case {
    const char* name;
    int word;
    std::string header;
    const char* log;
  } cases[] = {
      {"SiTef, low byte first", 0xC200, Bytes({0x02, 0x01}), "Received SiTef Size 258 (0x0102)"},
      {"Scope, high byte first", 0x24200, Bytes({0x01, 0x02}), "Received Scope Size 258 (0x0102)"},
      {"CSI", 0x14200, "\x02" "0265\x03" "0" "0000" "34", "Received CSI Size 265 (0x0109)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string frame;
    LoopbackHost host([&](HostConn& conn, int) {
      frame = conn.Read(c.header.size() + message.size());
      // The response arrives in pieces; the receiver collects the declared length.
      conn.Write(c.header.substr(0, 1));
      platform::SleepMs(30);
      conn.Write(c.header.substr(1) + message.substr(0, 100));
      platform::SleepMs(30);
      conn.Write(message.substr(100));
    });
    ASSERT_EQ(OpenConnect(c.word, host.Address()), 0);
    PutRaw(message);
    // Gives "0000" in the terminal digits of the header.
    Channel(kThread).field41 = 0;
    ASSERT_EQ(TransmitMessage(kThread), 0);
    ASSERT_EQ(ReceiveFrameMs(kThread, 2000), 0);
    EXPECT_EQ(Received(), message);
    ASSERT_TRUE(host.WaitDone(1));
    EXPECT_EQ(frame, c.header + message);
    EXPECT_EQ(LogCount(c.log), 1);
    CloseHost(kThread);
  }
}

TEST_F(FramingTest, PlainReceiveEndsOnDataCloseOrDeadline) {
  struct Case {
    const char* name;
    std::function<void(HostConn&)> host;
    int rc;
    std::string message;
  } cases[] = {
      {"one receive is the message", [](HostConn& c) { c.Write("08100000000000000000"); }, 0,
       "08100000000000000000"},
      // A closed connection can never deliver the response: the wait ends at
      // once, as a receive time-out; a reset is an aborted connection, on
      // which the exchange sends its request again.
      {"host closed the connection", [](HostConn& c) { c.Close(); }, ISO8583_TIMEOUT, ""},
      {"host reset the connection", [](HostConn& c) { c.Reset(); }, ISO8583_CONNABORT, ""},
      {"nothing arrives", [](HostConn& c) { platform::SleepMs(600); (void)c; }, ISO8583_TIMEOUT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    go_ = false;
    LoopbackHost host([&](HostConn& conn, int index) {
      conn.Read(6);
      conn.Write("\x15");  // NPP1 refused
      // The first three connections only wait for the close; the script runs on the fourth.
      if (index < 3) {
        conn.WaitClosed();
        return;
      }
      ASSERT_TRUE(testing_support::WaitFor([this] { return go_.load(); }, 3000));
      c.host(conn);
    });
    // Plain TCP offers NPP1 on four connections; the host refuses it each time.
    ASSERT_EQ(ISO8583_Open(kThread, 0x4200, 0), 0);
    ASSERT_EQ(ISO8583_ConnectRetry(kThread, "", "", 0, 0, host.Address().c_str(), 3, 0, 0), 0);
    go_ = true;
    // The log is shared across cases, so only the growth from this count is checked.
    const int closedBefore = LogCount("Sem resposta: conexao encerrada");
    EXPECT_EQ(ReceiveFrameMs(kThread, 300), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Received(), c.message);
    }
    // The close is seen as such, not waited out until the deadline.
    EXPECT_EQ(LogCount("Sem resposta: conexao encerrada") - closedBefore,
              std::string(c.name) == "host closed the connection" ? 1 : 0);
    CloseHost(kThread);
    // Four connections are made in all, each counted once its script returns.
    ASSERT_TRUE(host.WaitDone(4));
  }
}

}  // namespace
