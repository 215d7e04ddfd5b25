// The rules of the sale screen without the screen: the authorization number
// with its check digit, what the search's answer lists, and what "Finaliza"
// leaves for the sale worker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/state.h"
#include "forms/saleform.h"
#include "iso8583/response.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "support/stored.h"
#include "forms_fixture.h"
#include "support/testing.h"
#include "transactions/workers.h"

using testing_support::PutField;
using testing_support::TempDir;
using testing_support::Val;

namespace {

TEST(SaleFields, AuthorizationNumberAndItsCheckDigit) {
  struct Case {
    const char* field;
    const char* refusal;
    const char* number;
  } cases[] = {
      {"987654", "", "98765"},  // 4 is the check digit of 98765
      {"98765-4", "", "98765"},
      {"  98765-4 ", "", "98765"},
      {"987655", "Dígito Verificador Inválido", ""},
      {"", "Número da Autorização Inválida", ""},
      {"4", "Número da Autorização Inválida", ""},
      // A lone check digit among blanks would be an empty query: a new
      // authorization at the host.
      {" 0", "Número da Autorização Inválida", ""},
      {"-0", "Número da Autorização Inválida", ""},
      {"98-765-4", "Número da Autorização Inválida", ""},
  };
  for (const Case& c : cases) {
    std::string number = "x";
    EXPECT_EQ(AuthorizationFieldRefusal(c.field, &number), c.refusal) << c.field;
    EXPECT_EQ(number, c.number) << c.field;
    // The screen's check leaves the number in 12 digits for the query and
    // the sale, or the buffer as it was.
    std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", "kept");
    const SaleRefusal refusal = CheckSaleNumber(c.field);
    EXPECT_EQ(refusal.message, c.refusal) << c.field;
    EXPECT_EQ(refusal.focus, *c.refusal ? SaleField::kNumber : SaleField::kNone) << c.field;
    EXPECT_STREQ(ThisTransaction().authNumber, *c.number ? "000000098765" : "kept") << c.field;
  }
  ThisTransaction().authNumber[0] = '\0';
  EXPECT_EQ(SaleNumberText(98765), "98765-4");
}

class SaleRules : public FormsTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenStore(500)); }
  void TearDown() override {
    ThisTransaction().saleText.clear();
    FormsTest::TearDown();
  }
  // A product the host answered for the search.
  static PrdRec Answered(std::uint32_t nsu, std::uint8_t cls, const char* code, int granted) {
    PrdRec p{};
    p.PRD_NSUPOS = nsu;
    p.PRD_CONVTP = cls;
    p.PRD_TIPO = 1;
    PutField(p.PRD_CODIGO, code);
    PutField(p.PRD_NOME, "LOSARTANA POTÁSSICA 50MG");
    p.PRD_QTDSOL = static_cast<std::uint16_t>(granted);
    p.PRD_QTDAPROV = static_cast<std::uint16_t>(granted);
    p.PRD_PMC = 2489;
    p.PRD_PFINAL = 1991;
    p.PRD_PFABRICA = 1799;
    return p;
  }
  // What a search's outcome brings back.
  void Write(const std::vector<PrdRec>& products) { ThisTransaction().products = products; }
  // The products of the screen's transaction, as its worker is handed them.
  std::vector<PrdRec> Products() { return ThisTransaction().products; }
};

TEST_F(SaleRules, SearchAndWhatItLists) {
  TransactionContext().LOT_NSUPOS = 77;
  std::memcpy(TransactionContext().LOT_NUM_CART, "6037", 4);
  Write({Answered(1, TRANS_PBM, "7891000000001", 2)});
  ASSERT_TRUE(PrepareSaleSearch(0, "98765", TRANS_CONV));
  EXPECT_EQ(Val(TransactionContext().LOT_NSUHOST), 98765u);
  EXPECT_EQ(Val(TransactionContext().LOT_CONVTP), TRANS_CONV);
  EXPECT_EQ(Val(TransactionContext().LOT_NSUPOS), 501u);
  EXPECT_EQ(TransactionContext().LOT_NUM_CART[0], '\0');  // cleared
  EXPECT_TRUE(Products().empty());

  // Only the search's NSU and class, and only what was granted.
  Write({Answered(501, TRANS_PBM, "7891000000001", 2), Answered(501, TRANS_PBM, "7891000000002", 0),
         Answered(400, TRANS_PBM, "7891000000003", 1), Answered(501, TRANS_CONV, "7891000000004", 1),
         Answered(501, TRANS_PBM, "7891000000005", 1)});
  SaleListing listing = ListSaleItems(0, 501, TRANS_PBM);
  EXPECT_EQ(listing.records, 5);
  ASSERT_EQ(listing.items.size(), 2u);
  EXPECT_EQ(listing.items[0].recno, 0);
  EXPECT_EQ(listing.items[1].recno, 4);
  EXPECT_EQ(EmptyListingMessage(listing), "");

  Write({Answered(501, TRANS_PBM, "7891000000001", 0), Answered(501, TRANS_PBM, "7891000000002", 0)});
  EXPECT_EQ(EmptyListingMessage(ListSaleItems(0, 501, TRANS_PBM)),
            "Esta receita possui 2 itens, porém nenhum foi autorizado, ou todos já foram vendidos.");
  Write({});
  EXPECT_EQ(EmptyListingMessage(ListSaleItems(0, 501, TRANS_PBM)), "Esta receita não possui nenhum item.");

  // The convênio class shows its final price as the maximum and nothing to pay.
  const PrdRec p = Answered(501, TRANS_PBM, "7891000000001", 2);
  const SaleRowText pbm = SaleRowCells(p, TRANS_PBM);
  EXPECT_EQ(pbm.name, "LOSARTANA POTÁSSICA 50MG");
  EXPECT_EQ(pbm.maximum + "|" + pbm.price + "|" + pbm.toPay, "24,89|17,99|19,91");
  const SaleRowText conv = SaleRowCells(p, TRANS_CONV);
  EXPECT_EQ(conv.maximum + "|" + conv.price + "|" + conv.toPay, "19,91|17,99|0,00");
}

TEST_F(SaleRules, FinalizaLeavesExactlyTheProductsSold) {
  std::vector<SaleItem> items;
  const char* codes[] = {"7891000000001", "7891000000002", "7891000000003"};
  for (int i = 0; i < 3; ++i) items.push_back({Answered(501, TRANS_PBM, codes[i], 3), i});
  Write({items[0].record, items[1].record, items[2].record});
  ASSERT_EQ(POS_iFileWrite(0, FILE_VENDAS, 0, REC_LEN_VENDAS, "\1\0\0\0"), 0);
  ThisTransaction().saleText = "RECIBO ANTERIOR";
  SetLastSaleMade({"000000098765", "RECIBO ANTERIOR"});

  // Every quantity 0 (or no field): nothing is sold and the products stay,
  // but the sale has begun: the last sale's receipt and authorizations are
  // gone ("Última Venda" has nothing to print).
  SaleForm form;
  form.items = items;
  form.quantities = {"0", "", "00"};
  std::string sale;
  EXPECT_EQ(PrepareSale(0, form, &sale), SALE_NOTHING);
  EXPECT_TRUE(ThisTransaction().saleText.empty());
  EXPECT_TRUE(LastSaleMade().receipt.empty());
  EXPECT_EQ(POS_iFileRecords(0, FILE_VENDAS, REC_LEN_VENDAS), 0);
  EXPECT_EQ(Products().size(), 3u);
  EXPECT_EQ(sale, "0000000000");  // empty ECF and coupon

  // The first sold as typed above what was granted (capped at 99), the
  // second left out, the third has no quantity field: only the first goes.
  form.ecf = "12";
  form.coupon = "4521";
  form.quantities = {"150", "0"};
  ASSERT_EQ(PrepareSale(0, form, &sale), SALE_READY);
  EXPECT_EQ(sale, "0012004521");
  EXPECT_EQ(Val(TransactionContext().LOT_ECF), 12);
  EXPECT_EQ(Val(TransactionContext().LOT_CUPOM), 4521u);
  std::vector<PrdRec> sold = Products();
  ASSERT_EQ(sold.size(), 1u);
  EXPECT_EQ(std::string(sold[0].PRD_CODIGO, 13), codes[0]);
  EXPECT_EQ(Val(sold[0].PRD_QTDSOL), 99);
  EXPECT_EQ(Val(sold[0].PRD_QTDAPROV), 99);
  EXPECT_EQ(Val(sold[0].PRD_TIPO), 1);

  // After a failed sale the same items sell again with other quantities.
  form.quantities = {"1", "2"};
  ASSERT_EQ(PrepareSale(0, form, &sale), SALE_READY);
  sold = Products();
  ASSERT_EQ(sold.size(), 2u);
  EXPECT_EQ(Val(sold[0].PRD_QTDSOL), 1);
  EXPECT_EQ(std::string(sold[1].PRD_CODIGO, 13), codes[1]);
  EXPECT_EQ(Val(sold[1].PRD_QTDAPROV), 2);
}

// The sale screen offers Vodid Idoze Zovevadido unless it is refused, and
// without the convênio class and Vodid it is PBM alone, at once; nothing is
// checked in advance.
TEST(SaleOpening, PaymentTypesOfferedByThePermissions) {
  struct Case {
    const char* flags;
    bool convenio, pbm, vodid, atOnce;
  } cases[] = {
      {"11111111", true, true, true, false},
      {"11111101", true, true, false, false},
      {"11111011", false, true, true, false},
      {"11111001", false, false, false, true},
      // The sale and authorization permissions play no part here.
      {"01101001", false, false, false, true},
  };
  ScopedPermissions permissions("11111111");
  for (const Case& c : cases) {
    permissions.Set(c.flags);
    const PaymentOffer o = SalePaymentOffer();
    EXPECT_EQ(o.convenio, c.convenio) << c.flags;
    EXPECT_EQ(o.pbm, c.pbm) << c.flags;
    EXPECT_EQ(o.vodid, c.vodid) << c.flags;
    EXPECT_EQ(o.pbmAtOnce, c.atOnce) << c.flags;
    EXPECT_FALSE(o.pbmPreselected) << c.flags;
  }
}

// A listed product's cells: the convênio class shows its final price as the
// maximum and nothing to pay; every other class the maximum price and the
// final price to pay. Names are shown in UTF-8 without trailing blanks.
TEST(SaleRows, CellsOfEachClass) {
  struct Case {
    const char* what;
    std::uint8_t convtp;
    const char* name;  // Windows-1252 as stored
    int granted;
    std::uint32_t pmc, factory, final;
    SaleRowText shown;
  } cases[] = {
      {"pbm", TRANS_PBM, "DIPIRONA S\xD3" "DICA", 2, 2489, 1799, 1991,
       {"7891000000001", "DIPIRONA SÓDICA", "2", "24,89", "17,99", "19,91"}},
      {"convenio", TRANS_CONV, "DIPIRONA", 2, 2489, 1799, 1991,
       {"7891000000001", "DIPIRONA", "2", "19,91", "17,99", "0,00"}},
      {"thousands and cents", TRANS_PBM, "INSULINA", 0, 987654, 5, 0,
       {"7891000000001", "INSULINA", "0", "9.876,54", "0,05", "0,00"}},
      {"a name filling its field", TRANS_PBM, "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJK", 1, 100, 100, 100,
       {"7891000000001", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJK", "1", "1,00", "1,00", "1,00"}},
  };
  for (const Case& c : cases) {
    PrdRec p{};
    PutField(p.PRD_CODIGO, "7891000000001");
    std::memset(p.PRD_NOME, ' ', sizeof p.PRD_NOME);
    std::memcpy(p.PRD_NOME, c.name, std::strlen(c.name));
    p.PRD_QTDAPROV = static_cast<std::uint16_t>(c.granted);
    p.PRD_PMC = c.pmc;
    p.PRD_PFABRICA = c.factory;
    p.PRD_PFINAL = c.final;
    const SaleRowText row = SaleRowCells(p, c.convtp);
    EXPECT_EQ(row.code, c.shown.code) << c.what;
    EXPECT_EQ(row.name, c.shown.name) << c.what;
    EXPECT_EQ(row.granted, c.shown.granted) << c.what;
    EXPECT_EQ(row.maximum, c.shown.maximum) << c.what;
    EXPECT_EQ(row.price, c.shown.price) << c.what;
    EXPECT_EQ(row.toPay, c.shown.toPay) << c.what;
  }
}

}  // namespace
