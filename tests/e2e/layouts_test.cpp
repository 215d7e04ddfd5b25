// What layouts V3 and V2 change for the automation software: response codes
// and formats, and which commands exist.
#include "e2e/e2e_fixture.h"

using namespace e2e;

namespace {

class Layouts : public E2eTest {};

// A V3 authorization header: card, three-digit convênio, blank tracks, then
// prescription date, prescriber kind, number and state.
std::string AuthHeaderV3(const std::string& id, const std::string& conv) {
  return Pad(id + "01" + Pad(kCard, 19) + conv, 141) + "260115" + "0" + "000012345" + "SP";
}

// A V3 authorization detail line: code, quantity, store price, category.
std::string AuthItemV3(const std::string& ean) { return ean + "01" + "0002000" + "        "; }

}  // namespace

TEST_F(Layouts, V3AnswersWithItsOwnLinesAndCodes) {
  StartAll(3);
  EXPECT_EQ(Call("t97", "ABCD97\r\n"), "ABCD97OK\r\n");
  EXPECT_EQ(Call("t80", "ABCD80\r\n"), "ABCD80OK\r\n");
  EXPECT_EQ(Call("t81", "ABCD81\r\n"), "ABCD81OK\r\n");
  EXPECT_EQ(Call("r1", "ABCD1003\r\n", 90000), "ABCD13ER" + Er("FALHA NA IMPRESSAO") + "\r\n");

  // 01 with convênio 101 (a PBM programme): header of 97 columns, product
  // lines with the factory price always zero.
  std::string r = Call("aut", File({AuthHeaderV3("A003", "101"), AuthItemV3(kLosartana), AuthItemV3(kMetformina)}),
                       90000);
  std::vector<std::string> lines = Lines(r);
  ASSERT_EQ(lines.size(), 3u) << r;
  ASSERT_EQ(lines[0].size(), 97u) << lines[0];
  EXPECT_EQ(lines[0].substr(0, 8), "A00301OK");
  const std::string auth = lines[0].substr(55, 12);
  ASSERT_EQ(lines[1].size(), 61u) << lines[1];
  EXPECT_EQ(lines[1].substr(0, 13), kLosartana);
  EXPECT_EQ(lines[1].substr(29, 7), "0000000");
  EXPECT_EQ(lines[1][50], ' ');

  // 03: POS NSU always zero, the receipt on its own line.
  r = Call("venda", File({SaleHeader("V003", "0001000777", auth), SaleItem(kLosartana, 1, 2000, '1')}), 60000);
  lines = Lines(r);
  ASSERT_EQ(lines.size(), 2u) << r;
  ASSERT_EQ(lines[0].size(), 67u);
  EXPECT_EQ(lines[0].substr(0, 8), "V00303OK");
  EXPECT_EQ(lines[0].substr(48, 7), "0000000");
  // 10/03 answers with code 13 and a line end after the receipt.
  EXPECT_EQ(Call("r2", "R0031003\r\n"), "R00313OK\r\n" + lines[1] + "\r\n");

  // 04: the convênio kind closes the header line.
  r = Call("cons", "C00304" + auth + "101\r\n", 60000);
  lines = Lines(r);
  ASSERT_GE(lines.size(), 2u) << r;
  ASSERT_EQ(lines[0].size(), 68u) << lines[0];
  EXPECT_EQ(lines[0].substr(0, 8), "C00304OK");
  EXPECT_EQ(lines[0].back(), '1');

  // 10/21: the cancellation of the sale draws its own NSU, which the host
  // echoes and the terminal checks.
  r = Call("canc", File({"X0031021" + auth + "101" + "0001000777", SaleItem(kLosartana, 1, 2000, '1')}), 60000);
  lines = Lines(r);
  ASSERT_EQ(lines.size(), 1u) << r;
  ASSERT_EQ(lines[0].size(), 67u) << lines[0];
  EXPECT_EQ(lines[0].substr(0, 8), "X00310OK") << lines[0];
  EXPECT_NE(lines[0].substr(48, 7), "0000000") << lines[0];

  // 70 answers with code 10.
  r = Call("saldo", "S00370" + Pad(kCard, 19) + "101\r\n", 60000);
  EXPECT_EQ(r, "S00310OK" + std::string(40, ' ') + "0025000" + "1226" + "01\r\n");

  // 10/23: convênio lines of 37 columns with the first three digits of the code.
  r = Call("ini", "I0031023\r\n", 90000);
  lines = Lines(r);
  ASSERT_GE(lines.size(), 2u) << r;
  EXPECT_EQ(lines[0], "I00310OK");
  EXPECT_EQ(lines[1], "01000" + Pad("PROGRAMA VIDA MELHOR", 30) + "S1");
}

TEST_F(Layouts, V2HasItsOwnCommandSet) {
  // The authorization to sell is made in V4 (V2 has no command 01).
  StartAll(4);
  const std::string auth = Authorize("A004", {kLosartana});
  const std::string unsold = Authorize("A005", {kMetformina});
  ASSERT_FALSE(auth.empty());
  ASSERT_FALSE(unsold.empty());
  ASSERT_EQ(StopTerminal(), 0);
  ASSERT_TRUE(Configure(2));
  ASSERT_TRUE(StartTerminal());

  EXPECT_EQ(Call("t97", "ABCD97\r\n"), "ABCD97OK\r\n");
  EXPECT_EQ(Call("t80", "ABCD80\r\n"), "<no response>");
  EXPECT_EQ(Call("t81", "ABCD81\r\n"), "<no response>");
  EXPECT_EQ(Call("t01", File({AuthHeader("ABCD"), AuthItem(kLosartana)})), "ABCD01ERComando Desconhecido\r\n");
  EXPECT_EQ(Call("t70", "ABCD70" + Pad(kCard, 19) + kConvVida + "\r\n"), "ABCD70ERComando Desconhecido\r\n");
  EXPECT_EQ(Call("t1003", "ABCD1003\r\n"), "ABCD10ERFALHA NA IMPRES\r\n");
  EXPECT_EQ(Call("t13", "ABCD13\r\n"), "ABCD13ERFALHA NA IMPRES\r\n");

  // 04: code, approved quantity, prices, zero, acquisition price, amount
  // passed on, reason.
  std::string r = Call("cons", "C00404" + auth + "\r\n", 60000);
  std::vector<std::string> lines = Lines(r);
  ASSERT_GE(lines.size(), 2u) << r;
  ASSERT_EQ(lines[0].size(), 67u) << lines[0];
  EXPECT_EQ(lines[0].substr(0, 8), "C00404OK");
  EXPECT_EQ(lines[0].substr(48, 7), "0000000");
  ASSERT_EQ(lines[1].size(), 53u) << lines[1];
  EXPECT_EQ(lines[1].substr(0, 13), kLosartana);

  // 03: the sold products from the stored sale, then the receipt.
  r = Call("venda", File({SaleHeader("V004", "0001000888", auth), kLosartana + std::string("01") + "0002000"}), 60000);
  lines = Lines(r);
  ASSERT_EQ(lines.size(), 3u) << r;
  EXPECT_EQ(lines[0].substr(0, 8), "V00403OK");
  ASSERT_EQ(lines[1].size(), 29u) << lines[1];
  EXPECT_EQ(lines[1].substr(0, 13), kLosartana);
  EXPECT_EQ(Call("t13b", "P00413\r\n"), "P00413OK\r\n" + lines[2] + "\r\n");

  // 10/21 finds the transaction by its number among the stored ones.
  EXPECT_EQ(Call("canc0", "X0041021999999999999\r\n", 60000).substr(0, 8), "X00410ER");
  EXPECT_EQ(Call("canc", "X0051021" + unsold + "\r\n", 60000), "X00510OK\r\n");
  // 10/23 answers without the tables.
  EXPECT_EQ(Call("ini", "I0041023\r\n", 90000), "I00410OK\r\n");
}
