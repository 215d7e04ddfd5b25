// The rules of the cancellation screen without the screen: the refusals of
// "OK" in their order, and the context and products file it prepares for
// the cancellation of an authorization (stored here or not) and of a sale.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/state.h"
#include "forms/cancelform.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "support/stored.h"
#include "forms_fixture.h"
#include "support/testing.h"

using testing_support::PutField;
using testing_support::TempDir;
using testing_support::Val;

namespace {

class CancelRules : public FormsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenStore(700));
    AddConv(0, "000000000101", "PROGRAMA VIDA MELHOR", '1');
    AddConv(1, "000000000305", "CONVÊNIO METALÚRGICOS ABC", '2');
    LotRec lot{};
    lot.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
    lot.LOT_NSUHOST = 98765;
    lot.LOT_NSUPOS = 12;
    lot.LOT_CONV = 305;
    lot.LOT_CONVTP = TRANS_CONV;
    PutField(lot.LOT_NUM_CART, "6037000000000017");
    ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, 0, REC_LEN_LOT, &lot), 0);
  }
  // The products of the screen's transaction, as its worker is handed them.
  std::vector<PrdRec> Products() { return ThisTransaction().products; }
  // A PBM form with the programme selected.
  static CancelForm Pbm(const char* number, bool authorization) {
    CancelForm f;
    f.authorizationChecked = authorization;
    f.convenioSelected = true;
    f.convenioCode = 101;
    f.convenioPosition = 0;
    f.number = number;
    return f;
  }
};

TEST_F(CancelRules, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    CancelForm form;
    const char* message;
    CancelField focus;
  } cases[] = {
      {"no convênio", [] { CancelForm f = Pbm("", true); f.convenioSelected = false; return f; }(),
       "Convênio Inválido", CancelField::kConvenio},
      {"convênio gone from the table", [] { CancelForm f = Pbm("1", true); f.convenioCode = 999; return f; }(),
       "Erro Leitura de Convênios", CancelField::kConvenio},
      {"no number", Pbm("", true), "Número da Transação Inválido", CancelField::kNumber},
  };
  for (const Case& c : cases) {
    std::string auth, sale;
    CancelRefusal refusal;
    EXPECT_EQ(PrepareCancellation(0, c.form, &auth, &sale, &refusal), CANCEL_REFUSED) << c.what;
    EXPECT_EQ(refusal.message, c.message) << c.what;
    EXPECT_EQ(refusal.focus, c.focus) << c.what;
  }
  EXPECT_EQ(Val(Oper().OPER_NSU), 700u);  // no NSU taken
}

TEST_F(CancelRules, AuthorizationStoredOrNot) {
  // Stored: the record is the context, with the class of the screen.
  TransactionContext().LOT_ECF = 9;
  CancelForm form = Pbm("98765", true);
  std::string auth, sale = "x";
  CancelRefusal refusal;
  ASSERT_EQ(PrepareCancellation(0, form, &auth, &sale, &refusal), CANCEL_READY);
  EXPECT_EQ(auth, "98765");
  EXPECT_EQ(sale, "");
  EXPECT_EQ(Val(TransactionContext().LOT_TIPOTR), TIPOTR_CANCEL_AUTHORIZATION);
  EXPECT_EQ(Val(TransactionContext().LOT_NSUHOST), 98765u);
  EXPECT_EQ(Val(TransactionContext().LOT_CONV), 305u);
  EXPECT_EQ(Val(TransactionContext().LOT_CONVTP), TRANS_PBM);
  EXPECT_EQ(Val(TransactionContext().LOT_NSUPOS), 701u);
  EXPECT_EQ(std::string(TransactionContext().LOT_NUM_CART, 16), "6037000000000017");
  EXPECT_EQ(Val(TransactionContext().LOT_ECF), 0);

  // Not stored: the number and the convênio chosen, nothing of the
  // transaction the context held before (its card would reach the receipt).
  form = Pbm("00012345", false);
  form.convenioChecked = true;
  form.convenioCode = 305;
  ASSERT_EQ(PrepareCancellation(0, form, &auth, &sale, &refusal), CANCEL_READY);
  EXPECT_EQ(auth, "12345");
  EXPECT_EQ(Val(TransactionContext().LOT_NSUHOST), 12345u);
  EXPECT_EQ(Val(TransactionContext().LOT_CONV), 305u);
  EXPECT_EQ(Val(TransactionContext().LOT_CONVTP), TRANS_CONV);
  EXPECT_EQ(Val(TransactionContext().LOT_TIPOTR), TIPOTR_CANCEL_AUTHORIZATION);
  EXPECT_EQ(TransactionContext().LOT_NUM_CART[0], '\0');
  EXPECT_TRUE(Products().empty());
}

TEST_F(CancelRules, SaleWithItsProducts) {
  CancelForm form = Pbm("100004", false);
  form.ecf = "12";
  form.coupon = "";
  // The grid top first: the same code twice is one record, summed to 99 at
  // most; an empty grid is accepted.
  form.products = {{"7891192601815", 60}, {"7891199083010", 1}, {"7891192601815", 50}};
  std::string auth, sale;
  CancelRefusal refusal;
  ASSERT_EQ(PrepareCancellation(0, form, &auth, &sale, &refusal), CANCEL_READY);
  EXPECT_EQ(sale, "0012000000");
  EXPECT_EQ(Val(TransactionContext().LOT_TIPOTR), TIPOTR_CANCEL_SALE);
  EXPECT_EQ(Val(TransactionContext().LOT_ECF), 12);
  EXPECT_EQ(Val(TransactionContext().LOT_CONVTP), TRANS_PBM);
  std::vector<PrdRec> products = Products();
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(std::string(products[0].PRD_CODIGO, 13), "7891192601815");
  EXPECT_EQ(Val(products[0].PRD_QTDSOL), 99);
  EXPECT_EQ(Val(products[1].PRD_QTDSOL), 1);
  EXPECT_EQ(Val(products[0].PRD_NSUPOS), Val(TransactionContext().LOT_NSUPOS));
  EXPECT_EQ(Val(products[0].PRD_TIPO), 1);

  // A second attempt (the first answered "Não") sends only its own products.
  form.products = {};
  ASSERT_EQ(PrepareCancellation(0, form, &auth, &sale, &refusal), CANCEL_READY);
  EXPECT_TRUE(Products().empty());
}

TEST(CancelFields, ProductTyped) {
  constexpr CancelField kProduct = CancelField::kProduct, kQuantity = CancelField::kQuantity;
  struct Case {
    const char* code;
    const char* quantity;
    const char* refusal;
    CancelField focus;
    const char* gridCode;
    int count;
  } cases[] = {
      {"7891192601815", "2", "", CancelField::kNone, "7891192601815", 2},
      {"1234", "99", "", CancelField::kNone, "0000000001234", 99},
      {"", "1", "Código de Produto Inválido", kProduct, "", 0},
      {"0000", "1", "Código de Produto Inválido", kProduct, "", 0},
      // The code is looked at first: both wrong puts the focus on the code.
      {"", "0", "Código de Produto Inválido", kProduct, "", 0},
      {"1234", "", "Quantidade de Produtos Inválida", kQuantity, "", 0},
      {"1234", "0", "Quantidade de Produtos Inválida", kQuantity, "", 0},
      {"1234", "100", "Quantidade de Produtos Inválida", kQuantity, "", 0},
  };
  for (const Case& c : cases) {
    std::string code;
    int count = 0;
    const CancelRefusal refusal = CancelProductRefusal(c.code, c.quantity, &code, &count);
    EXPECT_EQ(refusal.message, c.refusal) << c.code << "/" << c.quantity;
    EXPECT_EQ(refusal.focus, c.focus) << c.code << "/" << c.quantity;
    EXPECT_EQ(code, c.gridCode);
    EXPECT_EQ(count, c.count);
  }
}

// Which fields the class and kind chosen leave usable: a convênio is
// cancelled by its number alone, PBM offers both kinds and a sale's fields
// for a sale; before a class is chosen nothing changes.
TEST(CancelFields, ChoicesEnableFields) {
  const std::optional<bool> keep, on = true, off = false;
  struct Case {
    bool convenio, pbm, authorization;
    std::optional<bool> kinds, saleFields;
  } cases[] = {
      {false, false, false, keep, keep}, {false, false, true, keep, keep},
      {true, false, false, off, off},    {true, false, true, off, off},
      {false, true, false, on, on},      {false, true, true, on, off},
  };
  for (const Case& c : cases) {
    const CancelFieldStates states = CancelFieldsFor(c.convenio, c.pbm, c.authorization);
    EXPECT_EQ(states.kinds, c.kinds) << c.convenio << c.pbm << c.authorization;
    EXPECT_EQ(states.saleFields, c.saleFields) << c.convenio << c.pbm << c.authorization;
  }
}

TEST(CancelFields, ResultNamesTheNumberCancelled) {
  LotRec context{};
  struct Case {
    std::uint8_t type;
    bool sample;
    const char* label;
  } cases[] = {
      {TIPOTR_CANCEL_SALE, false, "Código da Venda"},
      {TIPOTR_CANCEL_AUTHORIZATION, false, "Código da Autorização"},
      {TIPOTR_AUTHORIZATION, false, "Código da Autorização"},
      // The sample values are an authorization's, whatever the context holds.
      {TIPOTR_CANCEL_SALE, true, "Código da Autorização"},
  };
  for (const Case& c : cases) {
    context.LOT_TIPOTR = c.type;
    EXPECT_STREQ(CancelledNumberLabel(c.sample, context), c.label) << int{c.type} << c.sample;
  }
}

}  // namespace
