// build/central-sim as a child process on a free loopback port, driven by
// the terminal's own link layer and codec.
#include <gtest/gtest.h>

#include <csignal>

#include "codecio.h"
#include "hostlink/block.h"
#include "iso8583/codec.h"
#include "platform/socket.h"
#include "scenario.h"
#include "sim_client.h"

using centralsim::Framing;
using centralsim::Message;
using nlohmann::json;
using namespace simtest;
using testing_support::BuiltExecutable;
using testing_support::RunProgram;

namespace {

// The card number used by the authorization, balance and init-request cases.
constexpr const char* kCard = "6037000000000017";
// Twelve EANs. Their order matters because authorization results are checked position by position
// against this list.
const std::vector<std::string> kEans = {"7891192601815", "7891199083010", "7898006131865", "7891009139098",
                                        "7894046030823", "7891066281945", "7893662199358", "7896048190932",
                                        "7896308657977", "7891194323197", "7891068757493", "7896041862522"};

// Concatenates kEans[from, to), each followed by "01". For example, Items(10, 12) gives 2 × 15 =
// 30 characters.
std::string Items(std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += kEans[i] + "01";
  return s;
}

// With `what` given, a record matches on its "event" value, or on "mti" when "event" is absent.
// Count(r, "out", "0510") thus counts answers, and Count(r, "event", "connect") counts
// connections.
int Count(const std::vector<json>& records, const std::string& dir, const std::string& what = "") {
  int n = 0;
  for (const json& j : records)
    if (j.value("dir", "") == dir && (what.empty() || j.value("event", j.value("mti", "")) == what)) ++n;
  return n;
}

// Encodes with the simulator's own codec, for raw clients. EXPECT rather than ASSERT lets a helper
// that returns a value still report a failure.
std::string Encoded(const Message& m) {
  std::string bytes;
  EXPECT_EQ(centralsim::EncodeMessage(m, &bytes), 0);
  return bytes;
}

// The closing request is the simplest exchange and serves as the probe throughout.
Message Closing() { return Request("0500", "000000", {{18, "0"}, {23, "1"}}); }

}  // namespace

// Checks that --help names each option and fault, that --print-scenario output parses back into a
// non-empty scenario, and that each bad input exits with 2 and a matching message on stderr.
TEST(SimProgram, DocumentsItsOptionsAndRefusesBadOnes) {
  std::string out, err;
  ASSERT_EQ(RunProgram(BuiltExecutable("central-sim"), {"--help"}, 10000, &out), 0);
  for (const char* text : {"--port", "--framing", "plain | npp1 | sitef | scope | csi", "--scenario",
                           "--print-scenario", "--ready-file", "--record", "--fault", "drop-before", "drop-after",
                           "no-answer", "delay:ms=N", "wrong-mti", "wrong-nsu", "bad-crc", "nak-first", "garbage",
                           "init-request", "times=N", "SIGTERM"})
    EXPECT_NE(out.find(text), std::string::npos) << text;

  ASSERT_EQ(RunProgram(BuiltExecutable("central-sim"), {"--print-scenario"}, 10000, &out), 0);
  centralsim::Scenario sc;
  std::string error;
  EXPECT_TRUE(centralsim::ParseScenario(out, &sc, &error)) << error;
  EXPECT_FALSE(sc.products.empty());

  testing_support::TempDir dir;
  ASSERT_TRUE(platform::WriteFile(dir.File("bad.json"), R"({"cards": [{"number": "x"}]})"));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--fault", "drop-sideways"}, "unknown fault"},
      {{"--scenario", dir.File("bad.json")}, "cards[0]: number"},
      {{"--scenario", dir.File("missing.json")}, "cannot read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunProgram(BuiltExecutable("central-sim"), c.args, 10000, nullptr, &err), 2) << c.args[0];
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// Runs the whole transaction flow over the block protocol.
TEST(SimProgram, ServesEveryTransactionOverTheBlockProtocol) {
  SimProcess sim;
  // Small blocks: every answer longer than 128 bytes goes as concatenated blocks.
  ASSERT_TRUE(sim.Start({"--framing", "npp1", "--block-size", "128"}));
  TerminalLink link(Framing::Npp1);
  ASSERT_EQ(link.Connect(sim.port()), 0);
  ASSERT_TRUE(link.npp1()) << "NPP1 accepted";

  // Initialization: compressed 08xx messages, several answers, then the
  // version report that gets none.
  {
    InitializationFlag initializing;
    Message a;
    std::string records;
    // The loop repeats the request while the answer's field 3 is "000001". The guard bounds it at
    // 10 extra rounds, so a simulator that never ends the sequence cannot hang the test.
    ASSERT_EQ(link.Exchange(Request("0820", "000000", {{7, "0326101502"}, {60, "000000000000000000000000"}}), &a), 0);
    records += a.Get(60);
    for (int guard = 0; a.Get(3) == "000001" && guard < 10; ++guard) {
      ASSERT_EQ(link.Exchange(Request("0820", "000001", {{7, "0326101503"}}), &a), 0);
      records += a.Get(60);
    }
    EXPECT_EQ(a.mti, "0830");
    EXPECT_EQ(a.Get(3), "000000");
    EXPECT_EQ(a.Get(61).size(), 14u);
    ASSERT_GE(records.size(), 159u);
    EXPECT_EQ(records.substr(0, 5), "15601");
    EXPECT_EQ(records.substr(9, 1), "2") << "link type: direct TCP";
    std::string address = "127.0.0.1:" + std::to_string(sim.port());
    EXPECT_EQ(records.substr(10, address.size() + 1), address + " ") << "the terminal stays pointed here";
    EXPECT_NE(records.find("060040001ACAL"), std::string::npos) << "the states table";
    // Uses Send, not Exchange, because this report gets no answer. The record check below counts
    // it as the one unanswered "in".
    ASSERT_EQ(link.Send(Request("0820", "000000", {{18, "1"}, {60, "000100010012000100010001"}})), 0);
  }

  // Authorization of 12 products: two slices, then the results in two answers.
  Message a;
  std::map<int, std::string> first{{2, kCard}, {18, "0"}, {23, "1"}, {60, "260326100006789" "0SP"}};
  first[61] = Items(0, 10);
  // Answering the first slice with field 3 "000001" and no field 61 means more is expected. After
  // the second slice, the results arrive over two answers.
  ASSERT_EQ(link.Exchange(Request("0100", "000001", first), &a), 0);
  EXPECT_EQ(a.Get(3), "000001");
  EXPECT_FALSE(a.Has(61));
  ASSERT_EQ(link.Exchange(Request("0100", "000000", {{18, "0"}, {61, Items(10, 12)}}), &a), 0);
  EXPECT_EQ(a.Get(3), "000001");
  std::string results = a.Get(61);
  ASSERT_EQ(link.Exchange(Request("0100", "000001", {{18, "0"}}), &a), 0);
  EXPECT_EQ(a.Get(3), "000000");
  results += a.Get(61);
  // Twelve results of 93 characters each, each beginning with its product's EAN in request order.
  ASSERT_EQ(results.size(), 12u * 93);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(results.substr(i * 93, 13), kEans[i]);
  // The authorization's field 37 goes into the sale's field 60.
  std::string auth = a.Get(37);

  // Sale of that authorization, its cancellation, a balance query, a closing.
  ASSERT_EQ(link.Exchange(Request("0200", "000000", {{18, "0"}, {23, "2"}, {60, auth}, {61, Items(0, 2)},
                                                     {62, "0001123456"}}),
                          &a),
            0);
  EXPECT_EQ(a.mti, "0210");
  EXPECT_EQ(a.Get(39), "00");
  EXPECT_EQ(a.Get(61).size(), 2u * 93);
  EXPECT_EQ(a.Get(63).size(), 22u);
  // a.Get(37) is read while the request is built, before Exchange clears a, so the cancellation
  // carries the sale's field 37.
  ASSERT_EQ(link.Exchange(Request("0200", "210000", {{18, "0"}, {23, "3"}, {37, a.Get(37)}}), &a), 0);
  EXPECT_EQ(a.Get(39), "00");
  ASSERT_EQ(link.Exchange(Request("0100", "310000", {{2, kCard}, {18, "0"}, {23, "4"}}), &a), 0);
  EXPECT_EQ(a.Get(6), "000000025000");
  EXPECT_EQ(a.Get(14), "1226");
  ASSERT_EQ(link.Exchange(Closing(), &a), 0);
  EXPECT_EQ(a.mti, "0510");
  EXPECT_EQ(a.Get(39), "00");
  for (int f : {11, 40, 41, 42}) EXPECT_EQ(a.Get(f), Closing().Get(f)) << "field " << f << " echoed";
  // The request sent "9" in field 24, and the answer carries "009".
  EXPECT_EQ(a.Get(24), "009");

  // The child writes its record on its own schedule, so the test waits for the closing's answer to
  // appear before counting.
  ASSERT_TRUE(sim.WaitRecords([](const std::vector<json>& r) { return Count(r, "out", "0510") == 1; }, 10000));
  std::vector<json> records = sim.Records();
  EXPECT_EQ(Count(records, "in"), Count(records, "out") + 1) << "all answered but the version report";
  // The first "in" record is the initial 0820, logged with field 60 as the test set it, even
  // though it crossed the link compressed.
  EXPECT_EQ(sim.Records("in")[0]["fields"]["60"], "000000000000000000000000") << "decompressed";
  EXPECT_EQ(Count(records, "event", "connect"), 1);
  EXPECT_EQ(Count(records, "event", "npp1"), 1);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimProgram, AnswersInEveryFraming) {
  struct Case {
    Framing framing;
    bool npp1;
  } cases[] = {{Framing::Plain, false}, {Framing::Sitef, false}, {Framing::Scope, false}, {Framing::Csi, false},
               {Framing::Npp1, true}};
  for (const Case& c : cases) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", centralsim::FramingName(c.framing)}));
    TerminalLink link(c.framing);
    ASSERT_EQ(link.Connect(sim.port()), 0) << centralsim::FramingName(c.framing);
    EXPECT_EQ(link.npp1(), c.npp1) << centralsim::FramingName(c.framing);
    Message a;
    ASSERT_EQ(link.Exchange(Request("0100", "310000", {{2, kCard}, {18, "0"}, {23, "1"}}), &a), 0)
        << centralsim::FramingName(c.framing);
    EXPECT_EQ(a.mti, "0110");
    EXPECT_EQ(a.Get(39), "00");
    EXPECT_EQ(a.Get(6), "000000025000");
    // Without NPP1 the terminal connects four times and keeps the last;
    // only plain TCP links offer NPP1.
    std::vector<json> records = sim.Records();
    EXPECT_EQ(Count(records, "event", "connect"), c.npp1 ? 1 : 4) << centralsim::FramingName(c.framing);
    bool offers = c.framing == Framing::Plain || c.framing == Framing::Npp1;
    // Where NPP1 is offered, it is offered on every connection.
    EXPECT_EQ(Count(records, "event", "npp1"), offers ? Count(records, "event", "connect") : 0);
    EXPECT_EQ(sim.Stop(), 0);
  }
}

// Raw clients show the socket's fate directly, with nothing from the link layer in between.
TEST(SimFaults, ConnectionFaults) {
  // drop-before: closed without an answer, and the host never saw it.
  {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", "plain", "--fault", "drop-before:mti=0500:times=1"}));
    RawClient c;
    ASSERT_TRUE(c.Connect(sim.port()));
    ASSERT_TRUE(c.Write(Encoded(Closing())));
    EXPECT_TRUE(c.WaitClosed(5000));
    EXPECT_EQ(Count(sim.Records(), "out"), 0);
    RawClient again;
    ASSERT_TRUE(again.Connect(sim.port()));
    ASSERT_TRUE(again.Write(Encoded(Closing())));
    // On plain framing, the first four bytes of the answer are its MTI.
    EXPECT_EQ(again.ReadSome(5000, 100).substr(0, 4), "0510") << "times=1: the next one is answered";
  }
  // reset-before: reset, not closed in order, without an answer.
  {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", "plain", "--fault", "reset-before:mti=0500"}));
    RawClient c;
    ASSERT_TRUE(c.Connect(sim.port()));
    ASSERT_TRUE(c.Write(Encoded(Closing())));
    bool ready = false;
    // An orderly close would show up through WaitClosed. A reset is told apart by recv failing
    // with WSAECONNRESET once the socket turns readable.
    ASSERT_EQ(platform::SocketWaitReadable(c.fd(), 5000, &ready), 0);
    char byte = 0;
    int got = 0;
    EXPECT_EQ(platform::SocketRecv(c.fd(), &byte, 1, &got), platform::WSAECONNRESET);
    EXPECT_EQ(Count(sim.Records(), "out"), 0);
  }
  // drop-after: answered, then closed.
  {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", "plain", "--fault", "drop-after"}));
    RawClient c;
    ASSERT_TRUE(c.Connect(sim.port()));
    ASSERT_TRUE(c.Write(Encoded(Closing())));
    EXPECT_EQ(c.ReadSome(5000, 100).substr(0, 4), "0510");
    EXPECT_TRUE(c.WaitClosed(5000));
  }
  // no-answer: nothing comes, the connection stays and serves the next request.
  {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", "plain", "--fault", "no-answer:times=1"}));
    TerminalLink link(Framing::Plain);
    ASSERT_EQ(link.Connect(sim.port()), 0);
    Message a;
    // The 2 s timeout expires on the unanswered first request. The second exchange goes over the
    // same connection, which is why the connect count stays at 4.
    EXPECT_EQ(link.Exchange(Closing(), &a, 2), ISO8583_TIMEOUT);
    ASSERT_EQ(link.Exchange(Closing(), &a, 10), 0);
    EXPECT_EQ(a.mti, "0510");
    EXPECT_EQ(Count(sim.Records(), "event", "connect"), 4) << "no new connection for the second request";
  }
  // delay: a wait shorter than the delay gets nothing, a longer one the answer.
  {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", "plain", "--fault", "delay:ms=2500:mti=0500"}));
    TerminalLink link(Framing::Plain);
    ASSERT_EQ(link.Connect(sim.port()), 0);
    ASSERT_EQ(link.Send(Closing()), 0);
    Message a;
    // A 1 s wait is shorter than the 2500 ms delay. The following 10 s receive then gets the
    // answer to the one request sent.
    EXPECT_EQ(link.Receive(&a, 1), ISO8583_TIMEOUT);
    ASSERT_EQ(link.Receive(&a, 10), 0);
    EXPECT_EQ(a.mti, "0510");
  }
}

// Each fault runs on sitef framing, and each case checks the answer it produces.
TEST(SimFaults, MessageFaults) {
  struct Case {
    const char* fault;
    Message request;
    std::function<void(const Message&)> check;
  } cases[] = {
      {"wrong-mti:as=0810", Request("0820", "000000", {{60, "000100010012000100010001"}}),
       [](const Message& a) { EXPECT_EQ(a.mti, "0810"); }},
      {"wrong-mti", Closing(), [](const Message& a) { EXPECT_EQ(a.mti, "0500"); }},
      {"wrong-nsu", Closing(),
       [](const Message& a) {
         // Request sets field 11 to "000321", so the answer returns it off by one.
         EXPECT_EQ(a.Get(11), "000322");
         EXPECT_EQ(a.Get(39), "00");
       }},
      {"init-request:mti=0100", Request("0100", "310000", {{2, kCard}, {18, "0"}, {23, "1"}}),
       [](const Message& a) {
         EXPECT_EQ(a.Get(18), "7676");
         EXPECT_EQ(a.Get(39), "00");
       }},
  };
  for (const Case& c : cases) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", "sitef", "--fault", c.fault}));
    TerminalLink link(Framing::Sitef);
    ASSERT_EQ(link.Connect(sim.port()), 0);
    Message a;
    ASSERT_EQ(link.Exchange(c.request, &a), 0) << c.fault;
    c.check(a);
    // Waits for the single answer to be recorded before expecting exactly one fault event.
    ASSERT_TRUE(sim.WaitRecords([](const std::vector<json>& r) { return Count(r, "out") == 1; }, 5000));
    EXPECT_EQ(Count(sim.Records(), "event", "fault"), 1) << c.fault;
  }
  // garbage: the terminal cannot read what came, on a plain and a block link.
  for (const char* framing : {"plain", "npp1"}) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", framing, "--fault", "garbage:bytes=40:times=1"}));
    TerminalLink link(std::string(framing) == "plain" ? Framing::Plain : Framing::Npp1);
    ASSERT_EQ(link.Connect(sim.port()), 0);
    Message a;
    EXPECT_NE(link.Exchange(Closing(), &a, 3), 0) << framing;
  }
}

TEST(SimFaults, BlockProtocolFaults) {
  struct Case {
    const char* fault;
    int result;  // of the exchange
  } cases[] = {
      {"bad-crc:repeat=1", 0},                // refused once with NAK, then taken
      {"bad-crc:repeat=3", ISO8583_TIMEOUT},  // the terminal gives up after three
      {"nak-first:repeat=1", 0},              // the terminal sends its block again
      {"nak-first:repeat=3", ISO8583_PROTERR},
  };
  for (const Case& c : cases) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", "npp1", "--fault", c.fault}));
    TerminalLink link(Framing::Npp1);
    ASSERT_EQ(link.Connect(sim.port()), 0);
    ASSERT_TRUE(link.npp1());
    Message a;
    // A 5 s timeout per exchange. A single fault event is expected even when repeat=3.
    EXPECT_EQ(link.Exchange(Closing(), &a, 5), c.result) << c.fault;
    if (c.result == 0) {
      EXPECT_EQ(a.mti, "0510") << c.fault;
    }
    EXPECT_EQ(Count(sim.Records(), "event", "fault"), 1) << c.fault;
  }
}

// Raw junk is written for each framing and any reply is compared byte for byte. A normal terminal
// must then still be served on the same process.
TEST(SimRobustness, SurvivesGarbageInEveryFraming) {
  std::string offer = centralsim::kNpp1Offer;
  struct Case {
    const char* framing;
    std::vector<std::string> junk;
    std::string reply;  // expected from the host after the junk, if any
  } cases[] = {
      {"plain", {std::string(3000, '\xEE')}, ""},
      {"plain", {std::string(100000, 'x')}, ""},
      {"sitef", {std::string("\xFF\xFF", 2) + "junk"}, ""},
      {"scope", {std::string("\x00\x05", 2) + "ab"}, ""},  // cut short
      {"csi", {"\x02" "ABCD" "\x03" "0001234" "junk"}, ""},
      {"npp1", {offer, "no STX at all\r"}, centralsim::kNpp1Accept},
      {"npp1", {offer, centralsim::BuildDataBlock(3, Encoded(Closing()), true)},
       centralsim::kNpp1Accept + std::string{static_cast<char>(STX), static_cast<char>(NAK)}},
  };
  for (const Case& c : cases) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", c.framing}));
    {
      RawClient raw;
      ASSERT_TRUE(raw.Connect(sim.port()));
      std::string got;
      // Each write is followed by a 300 ms read, and a final 500 ms read collects late bytes. The
      // concatenation must equal the expected reply, which is empty for most cases.
      for (const std::string& j : c.junk) {
        ASSERT_TRUE(raw.Write(j));
        got += raw.ReadSome(300, 100);
      }
      got += raw.ReadSome(500, 100);
      EXPECT_EQ(got, c.reply) << c.framing;
    }
    // The process must survive the junk before the normal exchange is tried.
    ASSERT_TRUE(sim.child().running()) << c.framing;
    // A terminal that comes next is served as usual.
    Framing f;
    ASSERT_TRUE(centralsim::ParseFraming(c.framing, &f));
    TerminalLink link(f);
    ASSERT_EQ(link.Connect(sim.port()), 0) << c.framing;
    Message a;
    ASSERT_EQ(link.Exchange(Closing(), &a), 0) << c.framing;
    EXPECT_EQ(a.mti, "0510");
    EXPECT_EQ(sim.Stop(), 0) << c.framing;
  }
}

TEST(SimRobustness, ANewConnectionReplacesTheOldAndSignalsStopIt) {
  for (int sig : {SIGTERM, SIGINT}) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--framing", "plain"}));
    RawClient first, second;
    ASSERT_TRUE(first.Connect(sim.port()));
    // Waiting for the first connect event pins the order, so the second connection is certainly
    // the later one.
    ASSERT_TRUE(sim.WaitRecords([](const std::vector<json>& r) { return Count(r, "event", "connect") == 1; }, 5000));
    ASSERT_TRUE(second.Connect(sim.port()));
    // The earlier connection is closed once the later one arrives.
    EXPECT_TRUE(first.WaitClosed(5000));
    ASSERT_TRUE(second.Write(Encoded(Closing())));
    EXPECT_EQ(second.ReadSome(5000, 100).substr(0, 4), "0510");
    // Stopped while a terminal is connected.
    EXPECT_EQ(sim.Stop(sig), 0);
    // The child reports "stopped" on stderr when it exits on the signal.
    EXPECT_NE(sim.Stderr().find("stopped"), std::string::npos);
    // Stopping the simulator also closes the connected terminal.
    EXPECT_TRUE(second.WaitClosed(2000));
  }
}
