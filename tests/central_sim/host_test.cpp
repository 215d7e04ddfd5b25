// The simulated host's answers, driven in-process with the requests the
// terminal builds.
#include <gtest/gtest.h>

#include <set>

#include "base/cp1252.h"
#include "host.h"
#include "sim_client.h"
#include "support/testing.h"

using centralsim::Host;
using centralsim::HostOptions;
using centralsim::InitPart;
using centralsim::Message;
using centralsim::Scenario;

namespace {

constexpr const char* kCardMaria = "6037000000000017";   // VIDA, 20 % (35 % on losartana)
constexpr const char* kCardJose = "6037000000000025";    // VIDA, two dependents
constexpr const char* kCardBlocked = "6037000000000058"; // refused with 62 by a rule
constexpr const char* kCardAntonio = "6037000000000033"; // POPULAR, 8 products covered
constexpr const char* kLosartana = "7891192601815";      // pmc 2489, max 4
constexpr const char* kDipirona = "7896308657977";       // pmc 890, max 6, not in POPULAR
constexpr const char* kClonazepam = "7891066563218";     // refused by a product rule (61)

// Every EAN of the built-in scenario, for long product lists.
std::vector<std::string> AllEans() {
  // The product a rule refuses is left out, so long lists are not refused before their later
  // slices are sent.
  std::vector<std::string> e;
  for (const auto& p : centralsim::DefaultScenario().products)
    if (p.ean != kClonazepam) e.push_back(p.ean);
  return e;
}

// A request of terminal 00001234 with NSU 123 (network code as 3 digits).
Message Req(const std::string& mti, const std::string& pc, std::map<int, std::string> extra = {}) {
  // emplace keeps any key the caller already set, so NSU, network code and terminal here are only
  // defaults.
  extra.emplace(11, "000123");
  extra.emplace(24, "009");
  extra.emplace(41, "00001234");
  return simtest::Request(mti, pc, std::move(extra));
}

Message Answer(Host& host, const Message& req) {
  Message r;
  // Handle returning false means the host gives no answer, which fails the test here.
  EXPECT_TRUE(host.Handle(req, &r)) << req.mti << " " << req.Get(3);
  return r;
}

std::string Pbm15(const std::string& ean, int qty) {
  char b[32];
  // 13 characters of EAN and two digits of quantity, 15 in all; Pbm15(kLosartana, 2) gives the EAN
  // followed by "02".
  std::snprintf(b, sizeof b, "%13.13s%02d", ean.c_str(), qty);
  return b;
}

std::string Conv44(const std::string& ean, int qty, int pmc, int store) {
  char b[64];
  // 13 + 2 + 7 + 7 + 7 + 8 = 44 characters: EAN, quantity, two seven-digit prices, then fixed
  // table and category codes.
  std::snprintf(b, sizeof b, "%13.13s%02d%07d%07d%7.7s%8.8s", ean.c_str(), qty, pmc, store, "TAB0001",
                "CATEG001");
  return b;
}

std::string Sale78(const std::string& ean, int qty, int store) {
  char b[96];
  // 13 + 2 + 7 + 1 + 8 + 7 + 40 = 78 characters, with the text parts left-aligned and padded with
  // blanks.
  std::snprintf(b, sizeof b, "%13.13s%02d%07d%c%-8.8s%-7.7s%-40.40s", ean.c_str(), qty, store, '2', "CATEG001",
                "TAB0001", "PRODUTO");
  return b;
}

Host DefaultHost() { return Host(centralsim::DefaultScenario(), HostOptions{9100, "2"}); }

// The record of one initialization response's field 60.
struct InitRecord {
  std::string id;
  std::string body;
};

// Each record is a three-digit length followed by that many characters: a two-character id, then
// the body. For "005" "01" "abc" the id is 01, the body is abc, and the next record starts 8
// characters on.
std::vector<InitRecord> Records(const std::string& field60) {
  std::vector<InitRecord> out;
  std::size_t pos = 0;
  while (pos + 5 <= field60.size()) {
    int len = std::stoi(field60.substr(pos, 3));
    out.push_back({field60.substr(pos + 3, 2), field60.substr(pos + 5, static_cast<std::size_t>(len - 2))});
    pos += 3 + static_cast<std::size_t>(len);
  }
  // A length that runs past the end, or a leftover tail shorter than 5 characters, leaves pos
  // different from the size.
  EXPECT_EQ(pos, field60.size()) << "records must fill field 60 exactly";
  return out;
}

}  // namespace

namespace {

// The built-in scenario with enough convênios to need several responses.
Scenario ManyConvenios() {
  // Forty convênios with codes 5000 to 5039 are appended to the built-in ones.
  Scenario sc = centralsim::DefaultScenario();
  for (int i = 0; i < 40; ++i) {
    centralsim::Convenio c;
    c.code = std::to_string(5000 + i);
    c.name = "CONVÊNIO EMPRESA " + std::to_string(i);
    c.kind = "2";
    sc.convenios.push_back(c);
  }
  return sc;
}

}  // namespace

TEST(HostInitialization, SplitsRecordsAndTablesIntoResponsesTheTerminalAccepts) {
  Scenario sc = ManyConvenios();
  std::vector<InitPart> plan =
      centralsim::PlanInitialization(sc, "    " "    " "0000" "0000" "0000" "0000", 4321, "2");
  ASSERT_GT(plan.size(), 3u);
  std::map<std::string, std::string> rows;  // table id -> every row received, in order
  std::map<std::string, std::set<std::string>> versions;
  for (const InitPart& part : plan) {
    // Each part must fit in 999 characters and hold at most seven records.
    EXPECT_LE(part.field60.size(), 999u);
    EXPECT_EQ(part.reset_bits, 0) << "new versions empty the tables by themselves";
    std::vector<InitRecord> recs = Records(part.field60);
    EXPECT_LE(recs.size(), 7u);
    for (const InitRecord& r : recs) {
      if (r.id == "01") {
        ASSERT_EQ(r.body.size(), 154u);
        EXPECT_EQ(r.body.substr(0, 4), "0001");
        EXPECT_EQ(r.body.substr(4, 1), "2");
        // Record 01 carries the address with the port given to PlanInitialization, padded to 50
        // characters.
        EXPECT_EQ(r.body.substr(5, 50), std::string("127.0.0.1:4321") + std::string(36, ' '));
        EXPECT_EQ(r.body.substr(152, 2), "45");
      } else if (r.id == "02") {
        ASSERT_EQ(r.body.size(), 113u);
        EXPECT_EQ(r.body.substr(4, 15), "000000000004217");
        EXPECT_EQ(r.body.substr(19, 40), Utf8ToCp1252("DROGARIA BOA SAÚDE LTDA") + std::string(17, ' '));
        EXPECT_EQ(r.body.substr(101, 8), "11111111");
      } else {
        versions[r.id].insert(r.body.substr(0, 4));
        rows[r.id] += r.body.substr(4);
      }
    }
  }
  EXPECT_EQ(versions["03"], std::set<std::string>{"0012"});
  // Table 03 has one 69-character row per convênio; the fifth row is the first added convênio,
  // with code 5000 padded to 12 digits.
  EXPECT_EQ(rows["03"].size(), sc.convenios.size() * 69);
  EXPECT_EQ(rows["03"].substr(0, 12), "000000000101");
  EXPECT_EQ(rows["03"].substr(43, 1), "1");
  EXPECT_EQ(rows["03"].substr(69 * 4, 12), "000000005000");
  // 27 states of two characters each.
  EXPECT_EQ(rows["04"].size(), 27u * 2);
  EXPECT_EQ(rows["05"].size(), 7u * 38);
  EXPECT_EQ(rows["06"].size(), 3u * 21);
  EXPECT_EQ(rows["06"].substr(0, 21), "0" + Utf8ToCp1252("CRM - MÉDICO") + std::string(8, ' '));
}

TEST(HostInitialization, SendsOnlyWhatTheTerminalLacks) {
  Scenario sc = centralsim::DefaultScenario();
  // A versions string matching the scenario sends nothing; a table at 0000 or at another version
  // sends only that table; send_all_tables or an unreadable string sends all six tables with reset
  // bits 15.
  struct Case {
    const char* versions;
    bool send_all;
    std::vector<std::string> ids;
    int reset_bits;
  } cases[] = {
      {"000100010012000100010001", false, {}, 0},
      {"000100010012000000010001", false, {"04"}, 0},
      {"000200010011000100010001", false, {"01", "03"}, 0},
      {"000100010012000100010001", true, {"01", "02", "03", "04", "05", "06"}, 15},
      {"garbage", false, {"01", "02", "03", "04", "05", "06"}, 15},
  };
  for (const Case& c : cases) {
    sc.host.send_all_tables = c.send_all;
    std::vector<std::string> ids;
    int bits = 0;
    // A table's id is taken once even when its records span several parts, and the reset bits are
    // OR'd over all parts.
    for (const InitPart& p : centralsim::PlanInitialization(sc, c.versions, 9100, "2")) {
      bits |= p.reset_bits;
      for (const InitRecord& r : Records(p.field60))
        if (ids.empty() || ids.back() != r.id) ids.push_back(r.id);
    }
    EXPECT_EQ(ids, c.ids) << c.versions;
    EXPECT_EQ(bits, c.reset_bits) << c.versions;
  }
}

TEST(HostInitialization, AnswersEachMessageWithTheNextPartAndEndsWithTheVersionReport) {
  testing_support::ScopedClock clock;
  // Field 61 of every answer is this time written as year, month, day, hours, minutes and seconds.
  clock.clock.SetLocal(2026, 3, 26, 10, 15, 2);
  Host host(ManyConvenios(), HostOptions{});
  Message first = Req("0820", "000000", {{60, "000000000000000000000000"}, {61, "ZOLT  2.00"}});
  std::vector<Message> answers{Answer(host, first)};
  // Processing code 000001 in an answer means more parts follow; the cap of 20 stops a host that
  // never finishes.
  while (answers.back().Get(3) == "000001" && answers.size() < 20)
    answers.push_back(Answer(host, Req("0820", "000001")));
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers.back().Get(3), "000000");
  std::string ids;
  for (const Message& a : answers) {
    EXPECT_EQ(a.mti, "0830");
    EXPECT_EQ(a.Get(39), "00");
    EXPECT_EQ(a.Get(61), "20260326101502");
    for (int f : {11, 24, 40, 41, 42}) EXPECT_EQ(a.Get(f), first.Get(f)) << "field " << f;
    EXPECT_FALSE(a.Has(23)) << "no control code in an initialization";
    for (const InitRecord& r : Records(a.Get(60))) ids += r.id;
  }
  EXPECT_EQ(ids.substr(0, 4), "0102");
  EXPECT_NE(ids.find("06"), std::string::npos);

  Message report;
  // The request with field 18 set and up-to-date versions is the version report, and it gets no
  // answer.
  EXPECT_FALSE(host.Handle(Req("0820", "000000", {{18, "0001"}, {60, "000100010012000100010001"}}), &report))
      << "the version report goes unanswered";
  Message again = Answer(host, Req("0820", "000000", {{60, "000100010012000100010001"}}));
  EXPECT_EQ(again.Get(3), "000000");
  EXPECT_FALSE(again.Has(60)) << "an up-to-date terminal gets only the date";
}

namespace {

// Drives an authorization or a sale the way the terminal's request builder
// does: at most `per` products a message, the more-messages digit while more
// than `per` remain from the cursor, then continuation requests while the
// previous answer's digit is 1; results replace the list after a request
// without the digit and are appended after one with it.
struct Flow {
  // requests counts the messages sent; answers keeps each answer in the order received.
  int requests = 0;
  std::vector<Message> answers;
  std::string results;  // field 61 as the terminal keeps it
};

Flow Drive(Host& host, const std::string& mti, std::map<int, std::string> first_fields,
           const std::vector<std::string>& items, std::size_t per, const std::string& class_flag) {
  Flow flow;
  std::size_t cursor = 0;
  bool pending = true, append = false, first = true;
  char previous = '0';
  // The guard of 60 ends a flow whose answers never close it.
  for (int guard = 0; guard < 60; ++guard) {
    // While products remain to send, the digit depends only on the list; after that, it copies the
    // previous answer's last digit. With 12 items and per 10, the first request has the digit (12
    // − 0 > 10) and carries 10 items; the second has no digit (2 left).
    bool more = pending ? (items.size() > per && items.size() - cursor > per) : previous == '1';
    Message req = Req(mti, more ? "000001" : "000000", {{18, class_flag}});
    if (first)
      for (auto& [f, v] : first_fields) req.Set(f, v);
    if (pending) {
      std::string list;
      std::size_t end = std::min(items.size(), cursor + per);
      for (; cursor < end; ++cursor) list += items[cursor];
      if (!list.empty()) req.Set(61, list);
      pending = cursor < items.size();
    }
    // Results in the answer to a request without the digit replace the list; results after a
    // request with the digit are appended.
    if (!more) append = false;
    Message a = Answer(host, req);
    ++flow.requests;
    flow.answers.push_back(a);
    // A refusal ends the flow at once.
    if (a.Get(39) != "00") break;
    if (a.Has(61)) {
      if (!append) flow.results.clear();
      flow.results += a.Get(61);
      append = true;
    }
    previous = a.Get(3).size() == 6 ? a.Get(3)[5] : '0';
    first = false;
    // Processing code 000000 closes the flow, and 800000 ends it as well.
    if (a.Get(3) == "000000" || a.Get(3) == "800000") break;
  }
  return flow;
}

}  // namespace

TEST(HostProducts, LongListsArriveInSlicesAndAllResultsReachTheTerminal) {
  std::vector<std::string> eans = AllEans();
  struct Case {
    const char* what;
    std::string mti, flag;
    std::size_t count, per, item;
  } cases[] = {
      {"PBM authorization, one message", "0100", "0000", 10, 10, 93},
      {"PBM authorization, one more than a message", "0100", "0000", 11, 10, 93},
      {"PBM authorization, 12 products", "0100", "0000", 12, 10, 93},
      {"PBM authorization, 45 products", "0100", "0000", 45, 10, 93},
      {"convênio authorization, 7 products", "0100", "0001", 7, 7, 101},
      {"convênio authorization, 20 products", "0100", "0001", 20, 7, 101},
      {"PBM sale, 12 products", "0200", "0000", 12, 10, 93},
      {"convênio sale, 15 products", "0200", "0001", 15, 7, 93},
  };
  for (const Case& c : cases) {
    Host host = DefaultHost();
    std::vector<std::string> items;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::string& ean = eans[i % eans.size()];
      if (c.mti == "0200")
        items.push_back(c.flag == "0000" ? Pbm15(ean, 1) : Sale78(ean, 1, 1000));
      else
        items.push_back(c.flag == "0000" ? Pbm15(ean, 1) : Conv44(ean, 1, 2000, 1900));
    }
    std::map<int, std::string> first;
    first[23] = "1";
    if (c.mti == "0100") {
      first[2] = kCardMaria;
      first[60] = "260326100006789" "0SP";
    } else {
      first[62] = "0001123456";
    }
    Flow flow = Drive(host, c.mti, first, items, c.per, c.flag);
    // An answer holds as many whole items as fit in 999 characters: 999 / 93 = 10 for PBM and 999
    // / 101 = 9 for convênio.
    std::size_t per_answer = 999 / c.item;
    std::size_t product_messages = (c.count + c.per - 1) / c.per;
    std::size_t result_messages = (c.count + per_answer - 1) / per_answer;
    // The answer to the last product slice carries the first results, so one request is shared: 45
    // PBM items at 10 a message take 5 + 5 − 1 = 9 requests, and 20 convênio items at 7 take 3 + 3
    // − 1 = 5.
    EXPECT_EQ(flow.requests, static_cast<int>(product_messages + result_messages - 1)) << c.what;
    EXPECT_EQ(flow.answers.back().Get(3), "000000") << c.what;
    ASSERT_EQ(flow.results.size(), c.count * c.item) << c.what;
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(flow.results.substr(i * c.item, 13), eans[i % eans.size()]) << c.what << " item " << i;
    std::set<std::string> nsus, codes;
    for (std::size_t i = 0; i < flow.answers.size(); ++i) {
      const Message& a = flow.answers[i];
      EXPECT_EQ(a.mti, c.mti == "0100" ? "0110" : "0210") << c.what;
      EXPECT_LE(a.Get(61).size(), 999u) << c.what;
      codes.insert(a.Get(23));
      // Answers before the last product slice only acknowledge it.
      if (i + 1 < product_messages) {
        EXPECT_EQ(a.Get(3), "000001") << c.what << ": a slice is acknowledged without results";
        EXPECT_FALSE(a.Has(61)) << c.what;
      } else {
        nsus.insert(a.Get(37));
      }
    }
    EXPECT_EQ(nsus.size(), 1u) << c.what << ": one host NSU for every result answer";
    EXPECT_EQ(codes.size(), 1u) << c.what << ": one control code for the transaction";
  }
}

TEST(HostAuthorization, PricesProductsByTheCardsProgramme) {
  Host host = DefaultHost();
  struct Case {
    const char* card;
    std::string ean;
    int qty;
    std::string expect;  // quantity, PMC, final price ... reason of the item
  } cases[] = {
      // 35 % on losartana for VIDA; 4 at most.
      {kCardMaria, kLosartana, 2, "02" "0002489" "0001618" "0001799" "0001620" "0000150" "N" "00"},
      {kCardMaria, kLosartana, 9, "04" "0002489" "0001618" "0001799" "0001620" "0000150" "N" "02"},
      // 20 % on the rest; dipirona is the lowest price.
      {kCardMaria, kDipirona, 1, "01" "0000890" "0000712" "0000644" "0000580" "0000040" "S" "00"},
      // POPULAR does not cover dipirona.
      {kCardAntonio, kDipirona, 1, "00" "0000890" "0000890" "0000644" "0000580" "0000040" "S" "01"},
      // A product the host does not know.
      {kCardMaria, "7890000000000", 1, "00" "0000000" "0000000" "0000000" "0000000" "0000000" "N" "03"},
  };
  // Asking for 9 losartana grants the maximum of 4 and changes the item's reason from 00 to 02; an
  // unknown EAN gets zeros and reason 03.
  for (const Case& c : cases) {
    // Each item result is 93 characters: the EAN first, with the part compared starting at offset
    // 53.
    Message a = Answer(host, Req("0100", "000000",
                                 {{2, c.card}, {18, "0000"}, {23, "1"}, {60, "260326100006789" "0SP"},
                                  {61, Pbm15(c.ean, c.qty)}}));
    ASSERT_EQ(a.Get(39), "00") << c.card << " " << c.ean;
    ASSERT_EQ(a.Get(61).size(), 93u);
    EXPECT_EQ(a.Get(61).substr(0, 13), c.ean);
    EXPECT_EQ(a.Get(61).substr(53), c.expect) << c.card << " " << c.ean << " x" << c.qty;
    EXPECT_EQ(a.Get(2), c.card);
    EXPECT_EQ(a.Get(60).size(), 6u) << "due date YYMMDD";
    EXPECT_EQ(a.Get(37).size(), 12u);
  }
}

TEST(HostAuthorization, RefusesByCardRuleProductAndConvenio) {
  struct Case {
    const char* what;
    std::map<int, std::string> fields;
    std::string code, text;
  } cases[] = {
      {"unknown card", {{2, "6037999999999999"}}, "14", ""},
      {"no card at all", {}, "14", ""},
      {"blocked card", {{2, kCardBlocked}}, "62", "CARTÃO BLOQUEADO PELA OPERADORA"},
      {"controlled product", {{2, kCardMaria}, {61, Pbm15(kClonazepam, 1)}}, "61",
       "MEDICAMENTO CONTROLADO: RETER RECEITA"},
      {"closed convênio", {{2, kCardMaria}, {5, "404"}}, "57", "CONVÊNIO ENCERRADO"},
      {"blocked card read from track 2", {{45, "6037000000000058=2812"}}, "62", "CARTÃO BLOQUEADO PELA OPERADORA"},
  };
  // Each case uses a new host; field 23 and a one-item losartana list are added when the case does
  // not give them, and a track-2 card number is taken from field 45 up to the '='.
  for (const Case& c : cases) {
    Host host = DefaultHost();
    std::map<int, std::string> f = c.fields;
    f[18] = "0000";
    f[23] = "7";
    if (!f.count(61)) f[61] = Pbm15(kLosartana, 1);
    Message a = Answer(host, Req("0100", "000000", f));
    EXPECT_EQ(a.mti, "0110") << c.what;
    EXPECT_EQ(a.Get(39), c.code) << c.what;
    // The refusal text is compared after conversion to CP1252, the encoding the host writes it in.
    EXPECT_EQ(a.Get(62), Utf8ToCp1252(c.text)) << c.what;
    EXPECT_FALSE(a.Has(61)) << c.what;
    EXPECT_EQ(a.Get(11), "000123") << c.what;
  }
}

TEST(HostAuthorization, AsksWhoThePatientIsForACardWithDependents) {
  Host host = DefaultHost();
  std::map<int, std::string> f{{2, kCardJose}, {18, "0000"}, {23, "1"}, {61, Pbm15(kLosartana, 1)}};
  Message a = Answer(host, Req("0100", "000000", f));
  EXPECT_EQ(a.Get(39), "77");
  std::string list = a.Get(63);
  // Three names of 24 characters each: the holder first, then the dependents.
  ASSERT_EQ(list.size(), 3u * 24);
  EXPECT_EQ(list.substr(0, 24), Utf8ToCp1252("JOSÉ CARLOS PEREIRA") + std::string(5, ' '));
  EXPECT_EQ(list.substr(24, 24), "ANA PAULA PEREIRA       ");
  EXPECT_FALSE(a.Has(61));

  // The terminal starts again with the dependent chosen as the patient.
  f[63] = "ANA PAULA PEREIRA" + std::string(37, ' ');
  Message b = Answer(host, Req("0100", "000000", f));
  EXPECT_EQ(b.Get(39), "00");
  EXPECT_EQ(b.Get(63), "ANA PAULA PEREIRA       ");
  EXPECT_EQ(b.Get(61).size(), 93u);
}

TEST(HostTransactions, AuthorizationSaleQueryAndCancellationsFollowEachOther) {
  Host host = DefaultHost();
  // The same authorization is made twice: once to be sold, and later once more to be cancelled.
  auto authorize = [&] {
    return Answer(host, Req("0100", "000000",
                            {{2, kCardMaria}, {18, "0000"}, {23, "1"}, {60, "260326100006789" "0SP"},
                             {61, Pbm15(kLosartana, 2) + Pbm15(kDipirona, 1)}}));
  };
  Message auth = authorize();
  ASSERT_EQ(auth.Get(39), "00");
  std::string nsu = auth.Get(37);

  // A query, processing code 001000, names the authorization by its host NSU in field 60 and gets
  // back the same items and NSU.
  Message query = Answer(host, Req("0100", "001000", {{18, "0000"}, {23, "2"}, {60, nsu}}));
  EXPECT_EQ(query.Get(39), "00");
  EXPECT_EQ(query.Get(3), "000000") << "a query ends like an authorization";
  EXPECT_EQ(query.Get(37), nsu);
  EXPECT_EQ(query.Get(61), auth.Get(61));
  ASSERT_EQ(query.Get(60).size(), 24u);
  // The query's field 60 is 24 characters, and its last 12 are the last 12 of the authorization's
  // field 60.
  EXPECT_EQ(query.Get(60).substr(12), "1000067890SP") << "prescriber kind, number and state";

  Message sale = Answer(host, Req("0200", "000000",
                                  {{18, "0000"}, {23, "2"}, {60, nsu}, {61, Pbm15(kLosartana, 1)},
                                   {62, "0001123456"}}));
  ASSERT_EQ(sale.Get(39), "00");
  EXPECT_NE(sale.Get(37), nsu);
  ASSERT_EQ(sale.Get(61).size(), 93u);
  // The authorization granted 2 losartana; selling 1 gives quantity 01 and a final price of 1618.
  EXPECT_EQ(sale.Get(61).substr(53, 2), "01") << "the quantity sold, within the authorization";
  EXPECT_EQ(sale.Get(61).substr(62, 7), "0001618");
  // Field 63 is the sale's NSU followed by the amount in 10 digits.
  EXPECT_EQ(sale.Get(63), sale.Get(37) + "0000001618");
  EXPECT_LE(sale.Get(62).size(), 511u);
  // The amount 1618 appears in the receipt text as R$ 16,18.
  EXPECT_NE(sale.Get(62).find("@TOTAL A PAGAR: R$ 16,18"), std::string::npos) << sale.Get(62);

  struct Step {
    const char* what;
    std::string mti, pc, target, code;
  } steps[] = {
      {"selling it again", "0200", "000000", nsu, "70"},
      {"cancelling the sold authorization", "0100", "010000", nsu, "70"},
      {"cancelling an unknown number", "0200", "210000", "000000999999", "76"},
      {"cancelling the sale", "0200", "210000", sale.Get(37), "00"},
      {"cancelling it twice", "0200", "210000", sale.Get(37), "80"},
  };
  // Each step runs against the state the previous steps left, so the sold authorization can be
  // neither sold nor cancelled again (70), and the sale, once cancelled, cannot be cancelled a
  // second time (80).
  for (const Step& s : steps) {
    std::map<int, std::string> f{{18, "0000"}, {23, "3"}};
    // A sale names the authorization in field 60; cancellations name their target by NSU in field
    // 37.
    if (s.mti == "0200" && s.pc == "000000")
      f[60] = s.target, f[61] = Pbm15(kLosartana, 1);
    else
      f[37] = s.target;
    Message a = Answer(host, Req(s.mti, s.pc, f));
    EXPECT_EQ(a.Get(39), s.code) << s.what;
    if (s.code == "00") {
      EXPECT_EQ(a.Get(37).size(), 12u) << s.what << ": the cancellation's own number";
    }
  }

  // A second, unsold authorization: the first cancellation answers 00 with processing code 010000,
  // the second answers 80, and a sale of it also answers 80.
  Message open = authorize();
  Message c1 = Answer(host, Req("0100", "010000", {{18, "0000"}, {23, "4"}, {37, open.Get(37)}}));
  EXPECT_EQ(c1.Get(39), "00");
  EXPECT_EQ(c1.Get(3), "010000");
  Message c2 = Answer(host, Req("0100", "010000", {{18, "0000"}, {23, "5"}, {37, open.Get(37)}}));
  EXPECT_EQ(c2.Get(39), "80");
  Message late = Answer(host, Req("0200", "000000", {{18, "0000"}, {23, "5"}, {60, open.Get(37)},
                                                      {61, Pbm15(kLosartana, 1)}}));
  EXPECT_EQ(late.Get(39), "80") << "a cancelled authorization cannot be sold";
}

TEST(HostTransactions, BalanceClosingAndControlCodesPerClass) {
  Scenario sc = centralsim::DefaultScenario();
  // Control codes start at 998 so the test can see them wrap.
  sc.host.control_code_start = 998;
  Host host(sc, HostOptions{});
  // Processing code 310000 is a balance query; it draws the first PBM control code, 998.
  Message bal = Answer(host, Req("0100", "310000", {{2, kCardMaria}, {18, "0000"}, {23, "0"}}));
  EXPECT_EQ(bal.Get(39), "00");
  EXPECT_EQ(bal.Get(3), "310000");
  EXPECT_EQ(bal.Get(6), "25000");
  EXPECT_EQ(bal.Get(14), "1226");
  // A card number the host does not know gets 14.
  EXPECT_EQ(Answer(host, Req("0100", "310000", {{2, "1"}, {18, "0000"}})).Get(39), "14");

  // PBM and convênio closings draw from their own sequences (which wrap
  // past 999 to 1: field 23 has three digits).
  std::vector<std::string> pbm{bal.Get(23)}, conv;
  for (int i = 0; i < 2; ++i) {
    Message p = Answer(host, Req("0500", "000000", {{18, "0000"}, {23, pbm.back()}}));
    EXPECT_EQ(p.mti, "0510");
    EXPECT_EQ(p.Get(39), "00");
    EXPECT_EQ(p.Get(40), "001");
    pbm.push_back(p.Get(23));
    // Convênio closings use field 18 "0001" and their own sequence, which also starts at 998.
    conv.push_back(Answer(host, Req("0500", "000000", {{18, "0001"}, {23, "0"}})).Get(23));
  }
  EXPECT_EQ(pbm, (std::vector<std::string>{"998", "999", "1"}));
  EXPECT_EQ(conv, (std::vector<std::string>{"998", "999"}));
}

TEST(HostRequests, UnknownRequestsAreRefusedAndResponsesIgnored) {
  Scenario sc = centralsim::DefaultScenario();
  // Only terminal 00001234, the one Req uses, is known to the host.
  sc.host.terminals = {"00001234"};
  Host host(sc, HostOptions{});
  Message r;
  // An unknown processing code gets 12, and a 0800 request is answered with 0810.
  EXPECT_EQ(Answer(host, Req("0100", "999999")).Get(39), "12");
  EXPECT_EQ(Answer(host, Req("0800", "990000")).mti, "0810");
  EXPECT_FALSE(host.Handle(Req("0110", "000000"), &r)) << "a response is not answered";
  Message other = Req("0500", "000000");
  other.Set(41, "00009999");
  EXPECT_EQ(Answer(host, other).Get(39), "03") << "terminal not on the host's list";
  // A continuation with nothing under way.
  EXPECT_EQ(Answer(host, Req("0100", "000001", {{18, "0000"}})).Get(39), "96");
  // More products than the host takes.
  std::string list;
  // 61 items of 15 characters are more than the host accepts in one request, so they get 78.
  for (int i = 0; i < 61; ++i) list += Pbm15(kLosartana, 1);
  EXPECT_EQ(Answer(host, Req("0100", "000000", {{2, kCardMaria}, {18, "0000"}, {23, "1"}, {61, list}})).Get(39),
            "78");
}

TEST(HostRequests, MalformedFieldsGetAnAnswer) {
  // Each case is one request with a bad or missing field; the answer's MTI must match the
  // request's, and the code shows how the host treated the field.
  struct Case {
    const char* what;
    Message request;
    std::string code;
  } cases[] = {
      {"product list cut inside an item",
       Req("0100", "000000", {{2, kCardMaria}, {18, "0000"}, {23, "1"}, {61, "7891192601"}}), "30"},
      {"other products cut inside an item",
       Req("0100", "000000", {{2, kCardMaria}, {18, "0000"}, {23, "1"}, {62, "789119260181501"}}), "30"},
      {"authorization list not of 12 digits", Req("0200", "000000", {{18, "0000"}, {23, "1"}, {60, "12345"}}),
       "30"},
      {"non-numeric host NSU", Req("0100", "010000", {{18, "0000"}, {23, "1"}, {37, "ABCDEFGHIJKL"}}), "76"},
      {"short versions", Req("0820", "000000", {{60, "01"}}), "00"},
      {"no terminal code", [] {
         // Even without field 41, the closing is answered with 00.
         Message m = Req("0500", "000000");
         m.fields.erase(41);
         return m;
       }(),
       "00"},
      {"patient name of 3 characters", Req("0100", "000000", {{2, kCardJose}, {18, "0000"}, {23, "1"}, {63, "ANA"}}),
       "77"},
      {"query of a number never given", Req("0100", "001000", {{18, "0000"}, {23, "1"}, {60, "x"}}), "76"},
  };
  // A new host for each case, so no flow that is under way carries over to the next.
  for (const Case& c : cases) {
    Host host = DefaultHost();
    Message a = Answer(host, c.request);
    EXPECT_EQ(a.Get(39), c.code) << c.what;
    // ResponseMti gives the MTI a request is answered with, e.g. 0110 for 0100, as the other tests
    // expect.
    EXPECT_EQ(a.mti, centralsim::ResponseMti(c.request.mti)) << c.what;
  }
}
