// Every command of layout V4, through the real terminal and host simulator.
#include "e2e/e2e_fixture.h"

#include <algorithm>

#include "platform/fs.h"

using namespace e2e;
using testing_support::ReadAll;

namespace {

class V4 : public E2eTest {};

// True only for a non-empty run of ASCII digits, so an empty field, as from a shortened answer,
// fails instead of passing.
bool AllDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

}  // namespace

TEST_F(V4, AuthorizationSaleReprintQueryAndCancellations) {
  StartAll();
  EXPECT_EQ(Call("t97", "ABCD97\r\n"), "ABCD97OK\r\n");

  // 01: header, then one line per product.
  std::string r = Call("aut1.txt", File({AuthHeader("A001"), AuthItem(kLosartana, 2, 2489, 2300), AuthItem(kMetformina)}),
                       90000);
  std::vector<std::string> lines = Lines(r);
  // Header plus one line per product: the two products asked for give three lines.
  ASSERT_EQ(lines.size(), 3u) << r;
  const std::string& h = lines[0];
  // By the offsets checked below: 0-7 id, command and status, 8-47 message (blank on success),
  // 48-54 NSU, 55-66 authorization, 67-72 due date, 73-96 cardholder name, 97-107 balance and
  // validity, 108 characters in all.
  ASSERT_EQ(h.size(), 108u) << h;
  EXPECT_EQ(h.substr(0, 8), "A00101OK");
  EXPECT_EQ(h.substr(8, 40), std::string(40, ' '));
  EXPECT_TRUE(AllDigits(h.substr(48, 7)) && h.substr(48, 7) != "0000000") << h;
  const std::string auth = h.substr(55, 12);
  EXPECT_TRUE(AllDigits(auth) && auth != "000000000000") << h;
  EXPECT_TRUE(AllDigits(h.substr(67, 6))) << "due date: " << h;
  EXPECT_EQ(h.substr(73, 24), "MARIA APARECIDA DA SILVA");
  EXPECT_TRUE(AllDigits(h.substr(97, 11))) << "balance and its validity: " << h;
  // Product lines are 61 characters: 0-12 EAN, 13-14 approved quantity, 15-21 PMC, 29-35 factory
  // price.
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 61u) << lines[i];
  EXPECT_EQ(lines[1].substr(0, 13), kLosartana);
  EXPECT_EQ(lines[1].substr(13, 2), "02");           // approved quantity
  EXPECT_EQ(lines[1].substr(15, 7), "0002489");      // PMC
  EXPECT_EQ(lines[1].substr(29, 7), "0001799");      // factory price
  EXPECT_EQ(lines[2].substr(0, 13), kMetformina);
  // The back office gets the interface file of the authorization.
  EXPECT_TRUE(platform::FileExists(platform::JoinPath(Dir("INT"), auth.substr(4) + ".txt")))
      << auth;

  // 03: a detail line of 60 characters between two good ones is skipped.
  const int salesBefore = Requests("0200");
  // The Captopril line cut to 60 characters sits between two good ones; the answer still has three
  // lines and only one 0200 request leaves, so the terminal drops that line itself.
  r = Call("venda1.txt",
           File({SaleHeader("V001", "0001000123", auth), SaleItem(kLosartana, 2, 2300),
                 SaleItem(kCaptopril, 1, 1000).substr(0, 60), SaleItem(kMetformina, 1, 1100)}),
           60000);
  lines = Lines(r);
  ASSERT_EQ(lines.size(), 3u) << r;
  // The sale answer's header is 67 characters, the 19 from offset 48 all digits.
  ASSERT_EQ(lines[0].size(), 67u) << lines[0];
  EXPECT_EQ(lines[0].substr(0, 8), "V00103OK");
  EXPECT_TRUE(AllDigits(lines[0].substr(48, 19))) << lines[0];
  const std::string receipt = lines[1];
  EXPECT_FALSE(receipt.empty()) << "receipt text of the host";
  EXPECT_EQ(lines[2].size(), 22u);
  EXPECT_EQ(Requests("0200"), salesBefore + 1);
  const std::string log = TerminalLog();
  // The skipped line's length, 60, is what the terminal logs for it.
  EXPECT_NE(log.find("Linha de detalhe menor do que o esperado:60"), std::string::npos);

  // 10/03: the receipt of the last sale, as it is.
  EXPECT_EQ(Call("reimp", "R0011003\r\n"), "R00110OK\r\n" + receipt);

  // 04: query of the authorization, with its products.
  r = Call("cons", "C001" "04" + auth + "1\r\n", 60000);
  lines = Lines(r);
  ASSERT_GE(lines.size(), 2u) << r;
  // The query header is 71 characters and carries the authorization at 55-66, the same place as in
  // the authorization's own answer.
  ASSERT_EQ(lines[0].size(), 71u) << lines[0];
  EXPECT_EQ(lines[0].substr(0, 8), "C00104OK");
  EXPECT_EQ(lines[0].substr(55, 12), auth);
  EXPECT_EQ(lines[1].size(), 61u);

  // 10/21: cancellation of the sale, then of an authorization never sold.
  r = Call("canc1", File({CancelHeader("X001", auth, '1', "0001000123"), CancelItem(kLosartana, 2, 2300)}), 60000);
  // The cancellation answers a single 67-character line although a product line was sent with it.
  ASSERT_EQ(Lines(r).size(), 1u) << r;
  EXPECT_EQ(Lines(r)[0].size(), 67u);
  EXPECT_EQ(r.substr(0, 8), "X00110OK") << r;

  const std::string auth2 = Authorize("A002", {kCaptopril});
  ASSERT_FALSE(auth2.empty());
  // auth2 was never sold, so no product line is sent and the sale number field is all zeros.
  r = Call("canc2", File({CancelHeader("X002", auth2, '1', "0000000000")}), 60000);
  EXPECT_EQ(r.substr(0, 8), "X00210OK") << r;
}

TEST_F(V4, InitializationBalanceClosingAndLinkCommands) {
  StartAll();
  std::string r = Call("ini", "I0011023\r\n", 90000);
  std::vector<std::string> lines = Lines(r);
  ASSERT_GE(lines.size(), 2u) << r;
  EXPECT_EQ(lines[0], "I00110OK");
  // Convênios, states, prescriber kinds, refusal reasons, in this order.
  std::string order;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string kind = lines[i].substr(0, 2);
    // A kind is appended only when it differs from the last one appended, so runs 01 01 02 03 05
    // give "01020305"; a kind seen again after another would be appended twice and fail the check.
    if (order.size() < 2 || order.substr(order.size() - 2) != kind) order += kind;
    // Widths per kind: 01 is 55, 02 is 4, 03 is 23, and any other kind 40.
    const std::size_t width = kind == "01" ? 55 : kind == "02" ? 4 : kind == "03" ? 23 : 40;
    EXPECT_EQ(lines[i].size(), width) << lines[i];
  }
  EXPECT_EQ(order, "01020305");
  // A 14-character head, the name padded to 30, then 11 more characters: 14 + 30 + 11 = 55, the
  // width of a kind 01 line.
  EXPECT_EQ(lines[1], "01000000000101" + Pad("PROGRAMA VIDA MELHOR", 30) + "S1PMC    01");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "02SP"), lines.end());

  r = Call("saldo", "S00170" + Pad(kCard, 19) + kConvVida + "\r\n", 60000);
  // Balance answer: status, 40 blanks for the message, then "0025000", "1226" and "01".
  EXPECT_EQ(r, "S00170OK" + std::string(40, ' ') + "0025000" + "1226" + "01\r\n");
  r = Call("saldo2", "S00270" + Pad(kBlockedCard, 19) + kConvVida + "\r\n", 60000);
  // A refused balance is 63 characters, its message naming the block.
  ASSERT_EQ(r.size(), 63u) << r;
  EXPECT_EQ(r.substr(0, 8), "S00270ER");
  EXPECT_NE(r.find("BLOQUEADO"), std::string::npos) << r;

  EXPECT_EQ(Call("fech", "F0011020\r\n", 60000), "F00110OK\r\n");
  EXPECT_EQ(Call("con", "K00180\r\n"), "K00180OK\r\n");
  EXPECT_EQ(Call("des", "K00281\r\n"), "K00281OK\r\n");
  EXPECT_EQ(Call("unk", "U00155\r\n"), "U00155ERComando Desconhecido\r\n");
  // Subcommand 99 is expected to give no answer at all.
  EXPECT_EQ(Call("sub99", "Z0011099\r\n"), "<no response>");
}

TEST_F(V4, AuthorizationRefusalsNeverReachTheHost) {
  StartAll();
  // A first command makes the day's initialization, so that the convênio
  // table is loaded.
  ASSERT_EQ(Call("ini", "I0011023\r\n", 90000).substr(0, 8), "I00110OK");
  // Counted after the initialization, so the final check sees only requests the refusals
  // themselves could cause.
  const int before = Requests("0100");
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"header of 167 characters", File({AuthHeader("E001").substr(0, 167), AuthItem(kLosartana)}),
       "Linha de comando (1) menor do que o esperado"},
      {"detail line of 43 characters on line 3",
       File({AuthHeader("E002"), AuthItem(kLosartana), AuthItem(kMetformina).substr(0, 43)}),
       "Linha de detalhe (3) menor do que o esperado"},
      {"repeated product", File({AuthHeader("E003"), AuthItem(kLosartana), AuthItem(kLosartana, 2)}),
       "Produto repetido"},
      {"no product", File({AuthHeader("E004"), ""}), "Nenhum produto informado"},
      {"unknown convênio", File({AuthHeader("E005", kCard, "000000000404"), AuthItem(kLosartana)}),
       "CONVENIO INVALIDO (404)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string r = Call("ref" + std::to_string(++n), c.bytes);
    // Each refusal is checked against the authorization answer's layout: ER at 6-7, the refusal
    // text in the 40-character message field.
    ASSERT_EQ(r.size(), 110u) << c.what << ": " << r;
    EXPECT_EQ(r.substr(6, 2), "ER") << c.what;
    EXPECT_EQ(r.substr(8, 40), Er(c.text)) << c.what;
    // From offset 67: six zeros for the due date, 24 blanks for the name, eleven zeros for balance
    // and validity, ending at 108.
    EXPECT_EQ(r.substr(67, 41), "000000" + std::string(24, ' ') + "00000000000") << c.what;
  }
  // None of the five refusals adds a 0100 request: each is decided by the terminal alone.
  EXPECT_EQ(Requests("0100"), before);
}

TEST_F(V4, AuthorizationsWithoutConvenioKeepTheirProductsApart) {
  // Convênio 0 is a PBM request without the table; each one still has its
  // own POS NSU, so the interface file of each lists its own products only.
  StartAll();
  std::vector<std::string> nsus;
  const std::vector<std::vector<std::string>> orders = {{kLosartana, kMetformina}, {kCaptopril}};
  int n = 0;
  for (const auto& order : orders) {
    // The convênio field of all zeros makes each of these a convênio 0 request.
    std::vector<std::string> lines = {AuthHeader("Z00" + std::to_string(++n), kCard, "000000000000")};
    for (const std::string& ean : order) lines.push_back(AuthItem(ean));
    std::string r = Call("conv0-" + std::to_string(n), File(lines), 90000);
    ASSERT_EQ(r.substr(4, 4), "01OK") << r;
    // The NSU at 48-54 is kept per authorization, for the check that the two differ.
    nsus.push_back(r.substr(48, 7));
    const std::string auth = r.substr(55, 12);
    // The interface file is named after the authorization without its first four characters; after
    // its first line come the products, in the order they were sent.
    std::vector<std::string> file = Lines(ReadAll(platform::JoinPath(Dir("INT"), auth.substr(4) + ".txt")));
    ASSERT_EQ(file.size(), order.size() + 1) << auth;
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(file[i + 1].substr(0, 13), order[i]);
  }
  EXPECT_NE(nsus[0], "0000000");
  // Distinct NSUs for the two, so each interface file lists its own products only.
  EXPECT_NE(nsus[0], nsus[1]);
}
