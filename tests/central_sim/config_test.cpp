// The simulator's command line, fault rules and scenario files.
#include <gtest/gtest.h>

#include <set>

#include "faults.h"
#include "options.h"
#include "scenario.h"

using namespace centralsim;

TEST(FaultSpecs, ParseWhatTheHelpDocumentsAndRefuseTheRest) {
  // Each row gives the rule text and every field expected after parsing; rows that omit a key show
  // its default: repeat 1, bytes 16, and 0 for times, skip and ms.
  struct Good {
    const char* text;
    FaultKind kind;
    std::string mti, pc;
    int times, skip, ms, repeat, bytes;
    std::string as;
  } good[] = {
      {"drop-before:mti=0100:times=2", FaultKind::DropBefore, "0100", "", 2, 0, 0, 1, 16, ""},
      {"delay:ms=3000:pc=31000", FaultKind::Delay, "", "31000", 0, 0, 3000, 1, 16, ""},
      {"no-answer:skip=1", FaultKind::NoAnswer, "", "", 0, 1, 0, 1, 16, ""},
      {"drop-after", FaultKind::DropAfter, "", "", 0, 0, 0, 1, 16, ""},
      {"reset-before:mti=0200", FaultKind::ResetBefore, "0200", "", 0, 0, 0, 1, 16, ""},
      {"wrong-mti:as=0810:mti=0820", FaultKind::WrongMti, "0820", "", 0, 0, 0, 1, 16, "0810"},
      {"wrong-nsu:pc=210000", FaultKind::WrongNsu, "", "210000", 0, 0, 0, 1, 16, ""},
      {"bad-crc:repeat=3", FaultKind::BadCrc, "", "", 0, 0, 0, 3, 16, ""},
      {"nak-first", FaultKind::NakFirst, "", "", 0, 0, 0, 1, 16, ""},
      {"garbage:bytes=40", FaultKind::Garbage, "", "", 0, 0, 0, 1, 40, ""},
      {"init-request:mti=0200", FaultKind::InitRequest, "0200", "", 0, 0, 0, 1, 16, ""},
  };
  for (const Good& g : good) {
    FaultSpec f;
    std::string error;
    ASSERT_TRUE(ParseFault(g.text, &f, &error)) << g.text << ": " << error;
    EXPECT_EQ(f.kind, g.kind) << g.text;
    EXPECT_EQ(f.mti, g.mti) << g.text;
    EXPECT_EQ(f.pc, g.pc) << g.text;
    EXPECT_EQ(f.times, g.times) << g.text;
    EXPECT_EQ(f.skip, g.skip) << g.text;
    EXPECT_EQ(f.ms, g.ms) << g.text;
    EXPECT_EQ(f.repeat, g.repeat) << g.text;
    EXPECT_EQ(f.bytes, g.bytes) << g.text;
    EXPECT_EQ(f.as, g.as) << g.text;
    // The help text must name every kind that parses, so each kind needs its own help entry.
    EXPECT_NE(std::string(FaultHelp()).find(std::string(FaultKindName(f.kind))), std::string::npos) << g.text;
  }
  // Each refused rule must leave an error containing the given phrase, e.g. for a key the kind
  // does not take, a pc of four digits or a repeat of 0.
  struct Bad {
    const char* text;
    const char* says;
  } bad[] = {
      {"explode", "unknown fault"},
      {"delay", "needs ms"},
      {"delay:ms=soon", "bad value for ms"},
      {"drop-before:ms=5", "does not apply"},
      {"wrong-mti:as=81", "bad value for as"},
      {"drop-before:mti", "not key=value"},
      {"drop-before:pc=1234", "bad value for pc"},
      {"nak-first:repeat=0", "bad value for repeat"},
      {"garbage:bytes=99999999", "bad value for bytes"},
      {"", "unknown fault"},
  };
  for (const Bad& b : bad) {
    FaultSpec f;
    std::string error;
    EXPECT_FALSE(ParseFault(b.text, &f, &error)) << b.text;
    EXPECT_NE(error.find(b.says), std::string::npos) << b.text << ": " << error;
  }
}

TEST(FaultSpecs, FireOnlyOnMatchingRequestsWithinTheirCount) {
  FaultSet set;
  FaultSpec f;
  // skip=1 lets the first matching request through, then times=2 drops at most two more; the error
  // pointer may be null.
  ASSERT_TRUE(ParseFault("drop-before:mti=0100:pc=00000:skip=1:times=2", &f, nullptr));
  set.Add(f);
  // The wrong-nsu rule sets no times, and the checks below show that it fires on every request.
  ASSERT_TRUE(ParseFault("wrong-nsu", &f, nullptr));
  set.Add(f);
  struct Step {
    const char* mti;
    const char* pc;
    bool drop;
  } steps[] = {
      {"0100", "000000", false},  // let through by skip=1
      {"0200", "000000", false},  // another message type
      {"0100", "001000", false},  // another processing code
      {"0100", "000001", true},   // five digits match any last digit
      {"0100", "000000", true},
      {"0100", "000000", false},  // times=2 used up
  };
  for (const Step& s : steps) {
    // All three kinds are asked at each step; Delay was never added, so it never fires.
    EXPECT_EQ(set.Fire(FaultKind::DropBefore, s.mti, s.pc) != nullptr, s.drop) << s.mti << " " << s.pc;
    EXPECT_NE(set.Fire(FaultKind::WrongNsu, s.mti, s.pc), nullptr) << "no limit: every request";
    EXPECT_EQ(set.Fire(FaultKind::Delay, s.mti, s.pc), nullptr);
  }
}

TEST(Options, ParseTheCommandLine) {
  Options o;
  std::string error;
  // Options take the next argument as their value, --fault may be repeated and keeps its order,
  // and -q alone sets quiet.
  ASSERT_TRUE(ParseOptions({"--port", "0", "--framing", "csi", "--fault", "drop-after:times=1", "--fault",
                            "nak-first", "--record", "r.jsonl", "--ready-file", "p", "--block-size", "64", "-q"},
                           &o, &error))
      << error;
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.framing, Framing::Csi);
  EXPECT_EQ(o.faults, (std::vector<std::string>{"drop-after:times=1", "nak-first"}));
  EXPECT_EQ(o.record_file, "r.jsonl");
  EXPECT_EQ(o.ready_file, "p");
  EXPECT_EQ(o.block_size, 64);
  EXPECT_TRUE(o.quiet);
  // The same Options object, after the call above set port 0 and Csi, reads 9100 and Npp1 again,
  // so each parse starts from the defaults.
  EXPECT_TRUE(ParseOptions({}, &o, &error));
  EXPECT_EQ(o.port, 9100);
  EXPECT_EQ(o.framing, Framing::Npp1);

  // Port 0 is accepted above while -1 and 70000 are refused; a block size of 8 is refused while 64
  // passes.
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--port", "70000"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port"}, "needs a value"},
      {{"--framing", "x25"}, "unknown framing"},
      {{"--fault", "bogus"}, "unknown fault"},
      {{"--block-size", "8"}, "--block-size"},
      {{"--bogus"}, "unknown option --bogus"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(ParseOptions(b.args, &o, &error)) << b.args[0];
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
  }
  for (const char* name : {"--port", "--framing", "--scenario", "--print-scenario", "--ready-file", "--record",
                           "--fault", "--block-size", "drop-before", "bad-crc", "init-request"})
    EXPECT_NE(HelpText().find(name), std::string::npos) << name;
}

namespace {

// EAN-13 check: the first 12 digits are weighted 1, 3, 1, 3 and so on, and the check digit brings
// the sum up to a multiple of 10. For 7896308657977 the sum is 143, so the check digit is (10 − 3)
// % 10 = 7.
bool ValidEan13(const std::string& ean) {
  if (ean.size() != 13) return false;
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (ean[i] - '0') * (i % 2 ? 3 : 1);
  return (10 - sum % 10) % 10 == ean[12] - '0';
}

}  // namespace

TEST(Scenarios, TheBuiltInScenarioIsConsistent) {
  Scenario sc;
  std::string error;
  // The built-in scenario's JSON must parse, and every reference inside it must resolve to an
  // existing entry.
  ASSERT_TRUE(ParseScenario(DefaultScenarioJson(), &sc, &error)) << error;
  EXPECT_EQ(sc.pharmacy.id.size(), 15u);
  EXPECT_EQ(sc.states.size(), 27u);
  std::set<std::string> eans, cards;
  for (const Product& p : sc.products) {
    EXPECT_TRUE(ValidEan13(p.ean)) << p.ean;
    EXPECT_TRUE(eans.insert(p.ean).second) << "duplicate " << p.ean;
    EXPECT_GT(p.pmc, p.factory_price) << p.ean;
  }
  for (const Card& c : sc.cards) {
    EXPECT_TRUE(cards.insert(c.number).second) << "duplicate " << c.number;
    EXPECT_NE(sc.FindProgramme(c.programme), nullptr) << c.number;
  }
  for (const Programme& p : sc.programmes) {
    for (const std::string& e : p.products) EXPECT_NE(sc.FindProduct(e), nullptr) << p.id << " " << e;
    for (const auto& [e, d] : p.discounts) EXPECT_NE(sc.FindProduct(e), nullptr) << p.id << " " << e;
  }
  // Rule targets are optional; only those that are set must name a known card or product.
  for (const Rule& r : sc.rules) {
    if (!r.card.empty()) {
      EXPECT_NE(sc.FindCard(r.card), nullptr) << r.card;
    }
    if (!r.product.empty()) {
      EXPECT_NE(sc.FindProduct(r.product), nullptr) << r.product;
    }
  }
}

// Each broken input must fail with an error that names the entry, such as "cards[0]:" or "host:",
// and states the problem.
TEST(Scenarios, ReportTheEntryThatIsWrong) {
  struct Case {
    const char* json;
    const char* says;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "must be an object"},
      {R"({"cards": [{"number": "12a"}]})", "cards[0]: number must be up to 19 digits"},
      {R"({"cards": [{"holder": "X"}]})", "cards[0]: number is missing"},
      {R"({"products": [{"ean": "7891"}]})", "products[0]: ean must be 13 digits"},
      {R"({"products": [{"ean": "7896308657977", "pmc": -1}]})", "products[0]: pmc out of range"},
      {R"({"rules": [{"card": "1"}]})", "rules[0]: code is missing"},
      {R"({"rules": [{"card": "1", "code": "00"}]})", "refusal code"},
      {R"({"pharmacy": {"nmae": "X"}})", "pharmacy: unknown key nmae"},
      {R"({"pharmacy": {"flags": "111"}})", "flags must be 8"},
      {R"({"states": {"version": 2, "rows": ["SPX"]}})", "states[0]"},
      {R"({"convenios": {"rows": [{"code": "12345678901234"}]}})", "convenios[0]: code"},
      {R"({"programmes": [{"id": "A", "discounts": {"7896308657977": 150}}]})", "must be 0-100"},
      {R"({"host": {"max_items": 0}})", "host: max_items out of range"},
      {R"({"host": {"control_code_start": 1000}})", "host: control_code_start out of range"},
      {R"({"faults": "drop-before"})", "faults must be a list"},
      {R"({"extra": 1})", "scenario: unknown key extra"},
  };
  for (const Case& c : cases) {
    Scenario sc;
    std::string error;
    EXPECT_FALSE(ParseScenario(c.json, &sc, &error)) << c.json;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.json << " -> " << error;
  }
  // An empty object is a valid scenario: its lists stay empty and the host's NSU starts at the
  // default of 100001.
  Scenario empty;
  std::string error;
  ASSERT_TRUE(ParseScenario("{}", &empty, &error)) << error;
  EXPECT_TRUE(empty.cards.empty());
  EXPECT_EQ(empty.host.host_nsu_start, 100001u);
}
