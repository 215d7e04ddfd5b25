// The four receipts and a reprint, composed into the preview list at 40 and
// at 24 columns and compared with their golden texts (written in UTF-8 here;
// the receipt lines are Windows-1252, one byte per column), and a receipt on
// the printer ending its document.
#include "printing/receipts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/cp1252.h"
#include "base/state.h"
#include "iso8583/response.h"
#include "platform/fs.h"
#include "printing/printer.h"
#include "printing_fixture.h"
#include "store/recordfile.h"
#include "support/testing.h"
#include "transactions/workers.h"
#include "store/params.h"

using printing_test::PrintingTest;
using printing_test::Record;
using testing_support::JoinedLog;
using testing_support::PutField;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::Val;

namespace {

// Golden texts.
const std::vector<std::string> kAuthorization40 = {
    "----------------------------------------",
    "N.Cupom:       0  Autoriz.: 987.654-5",
    "----------------------------------------",
    "Emis:26/03/2009 10:15     Valid:26/03/09",
    "----------------------------------------",
    "FARMÁCIA SÃO JOÃO LTDA  ",
    "AV. BRIGADEIRO FARIA LIMA, 1234 - JARDIM",
    "Estab: 123456789012345    Term: 00012345",
    "----------------------------------------",
    "Plano...:PROGRAMA SAÚDE",
    "Usuario.:JOSÉ DA SILVA           ",
    "Carteira:6012345678901234567",
    "----------------------------------------",
    "Medico..:00045678-SP  Receita:20/03/2009",
    "Mot Quant Preco Max.  P.Quorvian   Copay",
    "DIPIRONA SÓDICA 500MG                   ",
    "    3       12,50       10,00       0,15",
    "Total do Item                      30,00",
    "INSULINA HUMANA NPH 100UI/ML FRASCO 10ML",
    "    1    9.876,54    8.765,43       0,05",
    "AMOXICILINA 500MG                       ",
    "14  0        0,00        0,00       0,00",
    "AZITROMICINA 500MG                      ",
    "14  0        0,00        0,00       0,00",
    "",
    "PRODUTOS SEM RECEITA",
    "Mot Quant Preco Max.  P.Quorvian   Copay",
    "PROTETOR SOLAR FPS 30                   ",
    "    1       45,90       39,90       0,00",
    "VITAMINA C 1G                           ",
    "31  0        0,00        0,00       0,00",
    "",
    "----------------------------------------",
    "Total     9959,94                8835,33",
    " Os precos constantes nesta autorizacao ",
    "    somente sao garantidos no dia da    ",
    "            emissao do mesmo            ",
    "                  ****                  ",
    "----------------------------------------",
    "           Motivos de Recusa            ",
    "14  QUANTIDADE ACIMA DO PERMITIDO       ",
};
// The same receipt at 24 columns. A centred line is centred again on 24: "emissao do mesmo" (16
// characters) gets 3 blanks of fill and a blank on each side. A line too wide for a blank on each
// side stands as it is and is cut, as "Os precos constantes nesta autorizacao" (38) becomes its
// first 24. Every other line is its 40-column text cut to 24.
const std::vector<std::string> kAuthorization24 = {
    "------------------------",
    "N.Cupom:       0  Autori",
    "------------------------",
    "Emis:26/03/2009 10:15   ",
    "------------------------",
    "FARMÁCIA SÃO JOÃO LTDA  ",
    "AV. BRIGADEIRO FARIA LIM",
    "Estab: 123456789012345  ",
    "------------------------",
    "Plano...:PROGRAMA SAÚDE",
    "Usuario.:JOSÉ DA SILVA  ",
    "Carteira:601234567890123",
    "------------------------",
    "Medico..:00045678-SP  Re",
    "Mot Quant Preco Max.  P.",
    "DIPIRONA SÓDICA 500MG   ",
    "    3       12,50       ",
    "Total do Item           ",
    "INSULINA HUMANA NPH 100U",
    "    1    9.876,54    8.7",
    "AMOXICILINA 500MG       ",
    "14  0        0,00       ",
    "AZITROMICINA 500MG      ",
    "14  0        0,00       ",
    "",
    "PRODUTOS SEM RECEITA",
    "Mot Quant Preco Max.  P.",
    "PROTETOR SOLAR FPS 30   ",
    "    1       45,90       ",
    "VITAMINA C 1G           ",
    "31  0        0,00       ",
    "",
    "------------------------",
    "Total     9959,94       ",
    "Os precos constantes nes",
    "somente sao garantidos n",
    "    emissao do mesmo    ",
    "          ****          ",
    "------------------------",
    "   Motivos de Recusa    ",
    "14  QUANTIDADE ACIMA DO ",
};
// Authorization 5 has nothing granted, so its number field reads "nao Autoriz.". Its convênio 55
// is not in the table, and the plan line shows the code 000000000099 that SetUp gives
// ThisTransaction's convênio. With no product in it, the "PRODUTOS SEM RECEITA" block is left out,
// but both of its blank lines remain.
const std::vector<std::string> kRefusedReprint40 = {
    "----------------------------------------",
    "N.Cupom:       0  Autoriz.: nao Autoriz.",
    "----------------------------------------",
    "          *** REIMPRESSAO ***           ",
    "Emis:26/03/2009 10:15     Valid:00/00/00",
    "----------------------------------------",
    "FARMÁCIA SÃO JOÃO LTDA  ",
    "AV. BRIGADEIRO FARIA LIMA, 1234 - JARDIM",
    "Estab: 123456789012345    Term: 00012345",
    "----------------------------------------",
    "Plano...: 000000000099",
    "Usuario.:MARIA                   ",
    "Carteira:1234               ",
    "----------------------------------------",
    "Medico..:00000007-RJ  Receita:02/01/2009",
    "Mot Quant Preco Max.  P.Quorvian   Copay",
    "RIVOTRIL 2MG                            ",
    "07  0        0,00        0,00       0,00",
    "",
    "",
    "----------------------------------------",
    "Total        0,00                   0,00",
    " Os precos constantes nesta autorizacao ",
    "    somente sao garantidos no dia da    ",
    "            emissao do mesmo            ",
    "                  ****                  ",
    "----------------------------------------",
    "           Motivos de Recusa            ",
    "07  PRODUTO NÃO COBERTO                 ",
};
// "*** REIMPRESSAO ***" has 19 characters, so at 24 columns 3 blanks of fill split 1 left and 2
// right, plus a blank on each side: 2 + 19 + 3.
const std::vector<std::string> kRefusedReprint24 = {
    "------------------------",
    "N.Cupom:       0  Autori",
    "------------------------",
    "  *** REIMPRESSAO ***   ",
    "Emis:26/03/2009 10:15   ",
    "------------------------",
    "FARMÁCIA SÃO JOÃO LTDA  ",
    "AV. BRIGADEIRO FARIA LIM",
    "Estab: 123456789012345  ",
    "------------------------",
    "Plano...: 000000000099",
    "Usuario.:MARIA          ",
    "Carteira:1234           ",
    "------------------------",
    "Medico..:00000007-RJ  Re",
    "Mot Quant Preco Max.  P.",
    "RIVOTRIL 2MG            ",
    "07  0        0,00       ",
    "",
    "",
    "------------------------",
    "Total        0,00       ",
    "Os precos constantes nes",
    "somente sao garantidos n",
    "    emissao do mesmo    ",
    "          ****          ",
    "------------------------",
    "   Motivos de Recusa    ",
    "07  PRODUTO NÃO COBERTO ",
};
// Traced from records 9 to 13. TOTAL is quantity × P-QRV: 3 × 10,00 = 30,00. The saving is the PMC
// and P-QRV difference times quantity: (12,50 − 10,00) × 3 = 7,50. The generic priced above its
// PMC shows 2,00, the size of (11,00 − 10,00) × 2. Totals are 9.979,94 and 8.857,33. The copay is
// the sum of PRD_PFINAL × quantity, 0,15 + 0 + 2,00 + 0,05 = 2,20, and the reimbursed part is
// 8.857,33 − 2,20 = 8.855,13. AMOXICILINA, with nothing granted, is absent.
const std::vector<std::string> kSale40 = {
    "----------------------------------------",
    "         *** Venda Quorvian ***         ",
    "----------------------------------------",
    "Loja: FARMÁCIA SÃO JOÃO LTDA  ",
    "----------------------------------------",
    "Data de Emissao:26/03/2009 10:15",
    "N.Cupom: 123.456  Autoriz.: 987.654-5",
    "----------------------------------------",
    "  QTD       PMC.       P-QRV       TOTAL",
    "DIPIRONA SÓDICA 500MG                   ",
    "   3       12,50       10,00       30,00",
    "Voce economizou                     7,50",
    "PROTETOR SOLAR FPS 30                   ",
    "   1       45,90       39,90       39,90",
    "Voce economizou                     6,00",
    "GENÉRICO MAIS CARO QUE O PMC            ",
    "   2       10,00       11,00       22,00",
    "Voce economizou                     2,00",
    "INSULINA HUMANA NPH 100UI/ML FRASCO 10ML",
    "   1    9.876,54    8.765,43    8.765,43",
    "Voce economizou                 1.111,11",
    "",
    "----------------------------------------",
    "Total Preco Maximo Consumidor:  9.979,94",
    "Total a preco Quorvian.......:  8.857,33",
    "Venda a prazo (Reembolso)....:  8.855,13",
    "Copay - Receber no ato.......:      2,20",
};
// "*** Venda Quorvian ***" has 22 characters and fills exactly 24 with a blank on each side, so it
// gets no fill.
const std::vector<std::string> kSale24 = {
    "------------------------",
    " *** Venda Quorvian *** ",
    "------------------------",
    "Loja: FARMÁCIA SÃO JOÃO ",
    "------------------------",
    "Data de Emissao:26/03/20",
    "N.Cupom: 123.456  Autori",
    "------------------------",
    "  QTD       PMC.       P",
    "DIPIRONA SÓDICA 500MG   ",
    "   3       12,50       1",
    "Voce economizou         ",
    "PROTETOR SOLAR FPS 30   ",
    "   1       45,90       3",
    "Voce economizou         ",
    "GENÉRICO MAIS CARO QUE O",
    "   2       10,00       1",
    "Voce economizou         ",
    "INSULINA HUMANA NPH 100U",
    "   1    9.876,54    8.76",
    "Voce economizou         ",
    "",
    "------------------------",
    "Total Preco Maximo Consu",
    "Total a preco Quorvian..",
    "Venda a prazo (Reembolso",
    "Copay - Receber no ato..",
};
// After the sale receipt.
const std::vector<std::string> kCouponTail40 = {
    " ",
    " ",
    " ",
    "----------------------------------------",
    "        *** Cupom Vinculado ***         ",
    "----------------------------------------",
    "CUPOM DO AUTORIZADOR",
    " ",
    "VIA DO CLIENTE",
};
// After the sale receipt.
const std::vector<std::string> kCouponTail24 = {
    " ",
    " ",
    " ",
    "------------------------",
    "*** Cupom Vinculado ***",
    "------------------------",
    "CUPOM DO AUTORIZADOR",
    " ",
    "VIA DO CLIENTE",
};
// The card 6012345678901234 is zero-padded to 19 digits, the host NSU 987654 and the returned NSU
// 791519 to 12, and the ECF 7 to 4. gszCNPJ 12345678000195 is shown as 12.345.678/0001-95. Date
// and time come from the fixture's clock.
const std::vector<std::string> kCancellation40 = {
    "      COMPROVANTE DE CANCELAMENTO       ",
    "----------------------------------------",
    "          EFETUADO COM SUCESSO          ",
    "----------------------------------------",
    "26/03/2009                         10:15",
    "----------------------------------------",
    "CARTAO............ : 0006012345678901234",
    " ",
    "NSU TRANSACAO..... : 000000987654",
    "",
    "NSU DEVOLUCAO..... : 000000791519",
    "----------------------------------------",
    "C.N.P.J............ : 12.345.678/0001-95",
    "",
    "CUPOM FISCAL................... : 123456",
    "",
    "ECF.............................. : 0007",
    "----------------------------------------",
    "",
};
// At 24 columns the 27-character title is too wide to centre and is cut. "EFETUADO COM SUCESSO"
// (20) is centred with one blank of fill on each side. The date line loses its time at the right.
const std::vector<std::string> kCancellation24 = {
    "COMPROVANTE DE CANCELAME",
    "------------------------",
    "  EFETUADO COM SUCESSO  ",
    "------------------------",
    "26/03/2009              ",
    "------------------------",
    "CARTAO............ : 000",
    " ",
    "NSU TRANSACAO..... : 000",
    "",
    "NSU DEVOLUCAO..... : 000",
    "------------------------",
    "C.N.P.J............ : 12",
    "",
    "CUPOM FISCAL............",
    "",
    "ECF.....................",
    "------------------------",
    "",
};

// Date6 stores the year as an offset from 1900 in one byte, so 2009 becomes 109.
Date6 Date(int year, int month, int day) {
  Date6 d{};
  d.year = static_cast<std::uint8_t>(year - 1900);
  d.month = static_cast<std::uint8_t>(month);
  d.day = static_cast<std::uint8_t>(day);
  return d;
}

// Each product asks for one more than it is granted (PRD_QTDSOL). A reason of two blanks leaves
// the Mot column of a granted line blank.
PrdRec Product(std::uint32_t nsu, std::uint8_t cls, std::uint8_t tipo, const char* name, std::uint16_t approved,
               std::uint32_t pmc, std::uint32_t pfabrica, std::uint32_t pfinal, const char* reason) {
  PrdRec p{};
  p.PRD_NSUPOS = nsu;
  p.PRD_CONVTP = cls;
  p.PRD_TIPO = tipo;
  PutField(p.PRD_CODIGO, "7891234567890");
  PutField(p.PRD_NOME, name);
  p.PRD_QTDSOL = static_cast<std::uint16_t>(approved + 1);
  p.PRD_QTDAPROV = approved;
  p.PRD_PMC = pmc;
  p.PRD_PFABRICA = pfabrica;
  p.PRD_PFINAL = pfinal;
  std::memcpy(p.PRD_MOT, reason, 2);
  return p;
}

// Before each test it writes a pharmacy, terminal and CNPJ, two convênios, two refusal reasons,
// three transactions and fourteen products into the store.
class Receipts : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    PutField(EditInit()->FARM_NOME, "FARMÁCIA SÃO JOÃO LTDA");
    PutField(EditInit()->FARM_REC1, "AV. BRIGADEIRO FARIA LIMA, 1234 - JARDIM PAULISTANO");
    PutField(EditInit()->FARM_ID, "123456789012345");
    PutField(EditPfix()->PFIX_CODPOS, "00012345");
    PutField(ThisTransaction().convenio.CODIGO, "000000000099");
    Settings().gszCNPJ = "12345678000195";
    // Interface files go under INT in the test directory, which does not exist until one is
    // written.
    Settings().gszPathInterface = dir.path() + "INT";

    // Only record 1 (code 17) matches a transaction: authorization 987654 uses convênio 17, whose
    // name reaches the receipt as "PROGRAMA SAÚDE".
    ConvRec conv{};
    PutField(conv.CODIGO, "000000000185");
    PutField(conv.NOME, "FARMÁCIA POPULAR");
    Write(FILE_CONV, 0, conv);
    PutField(conv.CODIGO, "000000000017");
    PutField(conv.NOME, "PROGRAMA SAÚDE MAIS DESCONTO");
    Write(FILE_CONV, 1, conv);
    // Reason 31, carried by the vitamin, has no entry here. Reason 07 is used only by
    // authorization 5.
    MotRec mot{};
    PutField(mot.CODIGO, "07");
    PutField(mot.DESC, "PRODUTO NÃO COBERTO");
    Write(FILE_MOT, 0, mot);
    PutField(mot.CODIGO, "14");
    PutField(mot.DESC, "QUANTIDADE ACIMA DO PERMITIDO");
    Write(FILE_MOT, 1, mot);

    // Authorization 987654, partly granted.
    LotRec a{};
    a.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
    a.LOT_NSUHOST = 987654;
    a.LOT_NSUPOS = 42;
    a.LOT_CONVTP = TRANS_PBM;
    a.LOT_CONV = 17;
    PutField(a.LOT_NOME_PACIENTE, "JOSÉ DA SILVA");
    PutField(a.LOT_NUM_CART, "6012345678901234567");
    a.LOT_IDPRO = 45678;
    PutField(a.LOT_UFMED, "SP");
    a.LOT_DATAREC = Date(2009, 3, 20);
    std::memcpy(a.LOT_DATAVEN, "090326", 6);
    Write(FILE_LOT, 0, a);
    // Authorization 5, a convênio not in the table, everything refused.
    LotRec b{};
    b.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
    b.LOT_NSUHOST = 5;
    b.LOT_NSUPOS = 44;
    b.LOT_CONVTP = TRANS_CONV;
    b.LOT_CONV = 55;
    PutField(b.LOT_NOME_PACIENTE, "MARIA");
    PutField(b.LOT_NUM_CART, "1234");
    b.LOT_IDPRO = 7;
    PutField(b.LOT_UFMED, "RJ");
    b.LOT_DATAREC = Date(2009, 1, 2);
    Write(FILE_LOT, 1, b);
    // The sale of authorization 987654.
    LotRec s{};
    s.LOT_TIPOTR = TIPOTR_SALE;
    s.LOT_NSUHOST = 987654;
    s.LOT_NSUPOS = 43;
    s.LOT_CONVTP = TRANS_PBM;
    s.LOT_CUPOM = 123456;
    s.LOT_ECF = 7;
    Write(FILE_LOT, 2, s);

    // Records 0 to 8 belong to the authorizations (NSUPOS 42 and 44) and 9 to 13 to the sale (43).
    // Record 1 (NSUPOS 41) and record 4 (class 4) differ from authorization 987654 and stay off
    // its receipt. Type 1 products print in the first block and type 0 under PRODUTOS SEM RECEITA.
    const PrdRec products[] = {
        Product(42, 3, 1, "DIPIRONA SÓDICA 500MG", 3, 1250, 1000, 5, "  "),
        Product(41, 3, 1, "OUTRA AUTORIZAÇÃO", 1, 100, 100, 100, "  "),
        Product(42, 3, 1, "INSULINA HUMANA NPH 100UI/ML FRASCO 10ML", 1, 987654, 876543, 5, "  "),
        Product(42, 3, 1, "AMOXICILINA 500MG", 0, 2000, 1500, 300, "14"),
        Product(42, 4, 1, "OUTRA CLASSE", 1, 100, 100, 100, "  "),
        Product(42, 3, 0, "PROTETOR SOLAR FPS 30", 1, 4590, 3990, 0, "  "),
        Product(42, 3, 1, "AZITROMICINA 500MG", 0, 3500, 3000, 100, "14"),
        Product(42, 3, 0, "VITAMINA C 1G", 0, 990, 800, 0, "31"),
        Product(44, 4, 1, "RIVOTRIL 2MG", 0, 3000, 2500, 2800, "07"),
        Product(43, 3, 11, "DIPIRONA SÓDICA 500MG", 3, 1250, 1000, 5, "  "),
        Product(43, 3, 10, "PROTETOR SOLAR FPS 30", 1, 4590, 3990, 0, "  "),
        Product(43, 3, 11, "AMOXICILINA 500MG", 0, 2000, 1500, 300, "14"),
        Product(43, 3, 11, "GENÉRICO MAIS CARO QUE O PMC", 2, 1000, 1100, 100, "  "),
        Product(43, 3, 11, "INSULINA HUMANA NPH 100UI/ML FRASCO 10ML", 1, 987654, 876543, 5, "  "),
    };
    for (int i = 0; i < static_cast<int>(std::size(products)); ++i) Write(FILE_PRD, i, products[i]);
  }
  // The last sale and the transaction context are held outside the fixture, so they are emptied
  // before the next test.
  void TearDown() override {
    SetLastSaleMade({});
    TransactionContext() = LotRec{};
    PrintingTest::TearDown();
  }
  // The preview's lines against a golden text, line by line.
  void ExpectGolden(const std::vector<std::string>& golden, int columns) {
    std::vector<std::string> got;
    for (const std::string& line : preview.lines) {
      // The width is checked on the raw Windows-1252 bytes, one per column; after conversion Á or
      // Ã take two bytes and would exceed it.
      EXPECT_LE(line.size(), static_cast<std::size_t>(columns)) << Cp1252ToUtf8(line);
      got.push_back(Cp1252ToUtf8(line));
    }
    EXPECT_EQ(got, golden);
  }
};

TEST_F(Receipts, AuthorizationReceipt) {
  // Worked totals. PMC is 3 × 12,50 + 9.876,54 + 45,90 = 9959,94 and P.Quorvian is 3 × 10,00 +
  // 8.765,43 + 39,90 = 8835,33, taken only from granted dipyrone, insulin and sun screen. The
  // dipyrone copay is 3 × 0,05 = 0,15. Only reason 14 is listed under Motivos de Recusa, once,
  // though two products carry it.
  for (auto [columns, golden] : {std::pair{40, &kAuthorization40}, std::pair{24, &kAuthorization24}}) {
    SCOPED_TRACE(columns);
    Preview(columns);
    EXPECT_EQ(iImpAutorizacao(0, "987654-5", false), 0);
    ExpectGolden(*golden, columns);
  }
  // The interface file follows the receipt when the transaction context is
  // the authorization printed, and only then.
  EXPECT_FALSE(platform::IsDirectory(dir.path() + "INT"));
  // Record 0 is authorization 987654. Printing it by "987654", without the -5, still writes
  // INT/00987654.txt, the NSU zero-padded to 8 digits.
  ASSERT_EQ(POS_iFileRead(0, FILE_LOT, 0, REC_LEN_LOT, &TransactionContext()), 0);
  EXPECT_EQ(iImpAutorizacao(0, "987654", false), 0);
  EXPECT_EQ(testing_support::ReadLines(dir.path() + "INT/00987654.txt").size(), 7u);
  // The card number reaches the log only masked.
  const std::string log = JoinedLog();
  EXPECT_EQ(log.find("6012345678901234567"), std::string::npos);
  // The mask keeps the first 6 and last 4 of the 19 digits: 601234, nine asterisks, 4567.
  EXPECT_NE(log.find("Carteira:601234*********4567"), std::string::npos);
}

TEST_F(Receipts, ReprintOfAnAuthorizationWithEveryProductRefused) {
  for (auto [columns, golden] : {std::pair{40, &kRefusedReprint40}, std::pair{24, &kRefusedReprint24}}) {
    SCOPED_TRACE(columns);
    Preview(columns);
    // The true argument marks a reprint, which adds the REIMPRESSAO banner.
    EXPECT_EQ(iImpAutorizacao(0, "5", true), 0);
    ExpectGolden(*golden, columns);
  }
}

TEST_F(Receipts, AuthorizationThatIsNotThere) {
  RecordingUi ui;
  ScopedUi scoped(&ui);
  Preview(40);
  // An unknown number prints nothing, raises no message box and still returns 0.
  EXPECT_EQ(iImpAutorizacao(0, "123", false), 0);
  EXPECT_TRUE(preview.lines.empty());
  EXPECT_TRUE(ui.boxes().empty());
  // Without a number the last transaction is taken; without any, a message.
  ASSERT_EQ(POS_iFileDel(0, FILE_LOT), 0);
  // With FILE_LOT deleted, the empty number finds no transaction at all.
  EXPECT_EQ(iImpAutorizacao(0, "", false), 0);
  EXPECT_TRUE(preview.lines.empty());
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Nao ha nenhuma autorização");
}

TEST_F(Receipts, SaleReceipt) {
  for (auto [columns, golden] : {std::pair{40, &kSale40}, std::pair{24, &kSale24}}) {
    SCOPED_TRACE(columns);
    Preview(columns);
    // The 12-digit zero-padded host NSU; the receipt still shows 987.654-5, though the argument
    // has no -5.
    EXPECT_EQ(iImpVenda(0, "000000987654", false), 0);
    ExpectGolden(*golden, columns);
    EXPECT_EQ(Val(TransactionContext().LOT_NSUPOS), 43u);  // the sale, found from the last record back
  }
  // A number of fewer than 12 characters prints nothing.
  Preview(40);
  EXPECT_EQ(iImpVenda(0, "987654", false), 0);
  EXPECT_TRUE(preview.lines.empty());
}

TEST_F(Receipts, LinkedCoupon) {
  // The host text gives "CUPOM DO AUTORIZADOR", a " " line for the empty piece and "VIA DO
  // CLIENTE", and the trailing @ adds nothing. Blank coupon lines are a single space, unlike the
  // receipt's empty lines. "*** Cupom Vinculado ***" is 23 characters, so at 24 columns it stands
  // uncentred.
  SetLastSaleMade({"000000987654", "CUPOM DO AUTORIZADOR@@VIA DO CLIENTE@"});
  for (auto [columns, sale, tail] :
       {std::tuple{40, &kSale40, &kCouponTail40}, std::tuple{24, &kSale24, &kCouponTail24}}) {
    SCOPED_TRACE(columns);
    Preview(columns);
    EXPECT_EQ(iImpRecibo(0), 0);
    std::vector<std::string> golden = *sale;
    golden.insert(golden.end(), tail->begin(), tail->end());
    ExpectGolden(golden, columns);
  }
  // The host's text: "@" ends a line, an empty piece is a blank line.
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"A@@B", {"A", " ", "B"}},
      {"A", {"A"}},
      {"@A", {" ", "A"}},
      {"A@", {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetLastSaleMade({"000000987654", c.text});
    Preview(40);
    EXPECT_EQ(iImpRecibo(0), 0);
    // Six lines sit between the sale and the host text: three " " lines, two separators and the
    // banner.
    ASSERT_GE(preview.lines.size(), kSale40.size() + 6 + c.lines.size());
    const std::vector<std::string> tail(preview.lines.end() - static_cast<long>(c.lines.size()), preview.lines.end());
    EXPECT_EQ(tail, c.lines);
    EXPECT_EQ(preview.lines.size(), kSale40.size() + 6 + c.lines.size());
  }
  // No text held: no coupon.
  SetLastSaleMade({});
  Preview(40);
  // Without a held sale, not even the sale receipt prints.
  EXPECT_EQ(iImpRecibo(0), 0);
  EXPECT_TRUE(preview.lines.empty());
}

// The interface file follows the authorization receipt whatever became of
// the paper: a printer line refused, or the reasons file unreadable (the
// receipt stops at its reasons, reported).
TEST_F(Receipts, InterfaceFileAlsoAfterAReceiptThatFailed) {
  struct Case {
    const char* what;
    bool printerFails;
    int rc;
  } cases[] = {
      {"a printer line refused", true, PRN_PRINTER_FAILED},
      {"the reasons file unreadable", false, 1},
  };
  // Each case deletes the file first, so the 7 lines counted at the end come from this print.
  const std::string file = dir.path() + "INT/00987654.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUi ui;
    ScopedUi scoped(&ui);
    platform::POS_iDeleteFile(file);
    ASSERT_EQ(POS_iFileRead(0, FILE_LOT, 0, REC_LEN_LOT, &TransactionContext()), 0);  // authorization 987654
    if (c.printerFails) {
      ResetPrinterForTest();
      printing_test::InstallRecordingPrinter();
      LoadSettings("Termica", 40);
      // Only drawing fails; the document itself starts as usual, so the failure comes back from
      // the first line.
      Record().draw_fails = true;
      ScopedPrinterOutput output;
      EXPECT_EQ(iImpAutorizacao(0, "987654", false), c.rc);
    } else {
      Preview(40);
      // With no record number, every read of FILE_MOT is interrupted. The receipt gets through its
      // products and totals and stops right after the "Motivos de Recusa" title, returning 1.
      printing_test::ReadFault fault(FILE_MOT);
      EXPECT_EQ(iImpAutorizacao(0, "987654", false), c.rc);
      ASSERT_FALSE(preview.lines.empty());
      EXPECT_EQ(Cp1252ToUtf8(preview.lines.back()), "           Motivos de Recusa            ");
      ASSERT_EQ(ui.boxes().size(), 1u);
      EXPECT_EQ(ui.boxes()[0].text, "Erro Leitura Motivos");
    }
    EXPECT_EQ(testing_support::ReadLines(file).size(), 7u);
  }
}

// A product record that cannot be read (reported) ends the listing of a
// receipt after the products before it, and the receipt there. The linked
// coupon is the customer's: its banner and the host's text still print.
TEST_F(Receipts, ProductThatCannotBeReadEndsTheReceiptAfterTheProductsBeforeIt) {
  SetLastSaleMade({"000000987654", "CUPOM DO AUTORIZADOR@VIA DO CLIENTE"});
  const std::vector<std::string> banner = {" ",
                                           " ",
                                           " ",
                                           std::string(40, '-'),
                                           "        *** Cupom Vinculado ***         ",
                                           std::string(40, '-'),
                                           "CUPOM DO AUTORIZADOR",
                                           "VIA DO CLIENTE"};
  // Keeps the golden lines through the first one equal to last. If there is none, it records a
  // failure and keeps them all.
  auto upTo = [](const std::vector<std::string>& golden, const std::string& last) {
    const auto end = std::find(golden.begin(), golden.end(), last);
    EXPECT_NE(end, golden.end()) << last;
    return std::vector<std::string>(golden.begin(), end == golden.end() ? end : end + 1);
  };
  struct Case {
    const char* what;
    int (*print)();
    int unreadable;  // FILE_PRD record
    std::vector<std::string> expected;
  } cases[] = {
      // Record 3 follows the authorization's dipyrone and insulin.
      {"authorization", [] { return iImpAutorizacao(0, "987654", false); }, 3,
       upTo(kAuthorization40, "    1    9.876,54    8.765,43       0,05")},
      // Record 11 follows the sale's dipyrone and sun screen.
      {"sale", [] { return iImpVenda(0, "000000987654", false); }, 11,
       upTo(kSale40, "   1       45,90       39,90       39,90")},
      {"linked coupon", [] { return iImpRecibo(0); }, 11, upTo(kSale40, "   1       45,90       39,90       39,90")},
      // Nothing of the sale read: its head, nothing granted.
      {"linked coupon, no product", [] { return iImpRecibo(0); }, 0, {}},
  };
  // upTo ends at the sun screen's price line, and the sale and coupon also print its saving line
  // before the read of record 11 fails.
  cases[1].expected.push_back("Voce economizou                     6,00");
  cases[2].expected.push_back("Voce economizou                     6,00");
  // The coupon's banner and host text follow even the cut sale. The single @ splits the host text
  // into two lines with no blank between them.
  cases[2].expected.insert(cases[2].expected.end(), banner.begin(), banner.end());
  // Record 0 unreadable stops the scan before any product. What prints is the first 8 lines of the
  // sale, through the separator after N.Cupom, and with nothing granted the number reads "nao
  // Autoriz.".
  cases[3].expected = std::vector<std::string>(kSale40.begin(), kSale40.begin() + 8);
  cases[3].expected[6] = "N.Cupom: 123.456  Autoriz.: nao Autoriz.";
  cases[3].expected.insert(cases[3].expected.end(), banner.begin(), banner.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUi ui;
    ScopedUi scoped(&ui);
    Preview(40);
    {
      // Only the named record's read is interrupted, and the fault ends with this block, before
      // the preview is compared.
      printing_test::ReadFault fault(FILE_PRD, c.unreadable);
      EXPECT_EQ(c.print(), 1);
    }
    ExpectGolden(c.expected, 40);
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, "Erro Leitura Produtos");
  }
  EXPECT_FALSE(platform::IsDirectory(dir.path() + "INT"));  // no interface file for a receipt cut short
}

// Every receipt shows "Imprimindo ..." while it prints; only the linked
// coupon clears it at its end.
TEST_F(Receipts, PrintingStatusClearedOnlyByTheLinkedCoupon) {
  // Held for every case, though only iImpRecibo prints it.
  SetLastSaleMade({"000000987654", "CUPOM DO AUTORIZADOR"});
  struct Case {
    const char* what;
    int (*print)();
    std::vector<std::string> statuses;
  } cases[] = {
      {"authorization", [] { return iImpAutorizacao(0, "987654", false); }, {"Imprimindo ..."}},
      {"sale", [] { return iImpVenda(0, "000000987654", false); }, {"Imprimindo ..."}},
      {"cancellation", [] { return iImpCancel(0, "987654", 791519); }, {"Imprimindo ..."}},
      {"linked coupon", [] { return iImpRecibo(0); }, {"Imprimindo ...", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUi ui;
    ScopedUi scoped(&ui);
    Preview(40);
    EXPECT_EQ(c.print(), 0);
    // Statuses are recorded in order of change; the coupon's extra "" entry is its cleared status.
    EXPECT_EQ(ui.statuses(), c.statuses);
  }
}

TEST_F(Receipts, CancellationReceipt) {
  // The cancellation takes card, coupon and ECF from the transaction context, not from the store,
  // and its type decides whether the card line appears.
  TransactionContext().LOT_TIPOTR = TIPOTR_CANCEL_AUTHORIZATION;
  PutField(TransactionContext().LOT_NUM_CART, "6012345678901234");
  TransactionContext().LOT_CUPOM = 123456;
  TransactionContext().LOT_ECF = 7;
  for (auto [columns, golden] : {std::pair{40, &kCancellation40}, std::pair{24, &kCancellation24}}) {
    SCOPED_TRACE(columns);
    Preview(columns);
    EXPECT_EQ(iImpCancel(0, "987654", 791519), 0);
    ExpectGolden(*golden, columns);
  }
  // Searching for the bare card also covers the padded 0006012345678901234, which contains it.
  EXPECT_EQ(JoinedLog().find("6012345678901234"), std::string::npos);
  // The cancellation of a sale shows no card.
  TransactionContext().LOT_TIPOTR = TIPOTR_CANCEL_SALE;
  Preview(40);
  EXPECT_EQ(iImpCancel(0, "987654", 791519), 0);
  std::vector<std::string> expected = kCancellation40;
  // Elements 6 and 7 are the CARTAO line and the " " line after it.
  expected.erase(expected.begin() + 6, expected.begin() + 8);
  ExpectGolden(expected, 40);
}

TEST_F(Receipts, OnThePrinterAReceiptIsOneDocumentEndedByFeedAndFormFeed) {
  ResetPrinterForTest();
  printing_test::InstallRecordingPrinter();
  // The first load fixes a 24-column layout. The second puts it on 40-column paper with 2 fed
  // lines and a form feed, giving an indent of (40 − 24) / 2 = 8.
  LoadSettings("nenhuma", 24);  // receipts laid out for 24 columns ...
  LoadSettings("Termica", 40, 2, 1);  // ... on 40-column paper
  ScopedPrinterOutput output;
  TransactionContext().LOT_TIPOTR = TIPOTR_CANCEL_SALE;
  ASSERT_EQ(iImpCancel(0, "987654", 791519), 0);
  // The events are taken after the print has finished, so both checks below see the same completed
  // document.
  const std::vector<std::string> events = Record().Events();
  EXPECT_EQ(Record().Count("doc Quorvian"), 1);
  const std::vector<std::string> lines = Record().Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "      COMPROVANTE DE CANCELAMENTO       ");  // centred: no indent
  // A plain line is indented by 8 and cut to the paper.
  EXPECT_EQ(lines[4], std::string(8, ' ') + "26/03/2009" + std::string(22, ' '));
  EXPECT_EQ(lines[lines.size() - 3], "        ");  // the receipt's own last (empty) line
  EXPECT_EQ(lines[lines.size() - 2], "");          // two fed lines
  EXPECT_EQ(lines[lines.size() - 1], "");
  EXPECT_EQ(events.back(), "endpage");             // and the form feed
}

}  // namespace
