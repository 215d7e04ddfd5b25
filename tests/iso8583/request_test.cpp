/*
 * Tests how iMountMsg builds request messages. Each test sets up the transaction context, the
 * product rows in FILE_TPRD and the settings. It then calls iMountMsg with 1 for a first message
 * or 0 for a follow-up, decodes what was sent with Sent() and checks the fields. Product lists
 * that do not fit in one message carry over between calls through the pending flag and the
 * prescribed and other cursors. A follow-up call only continues a list when the first call, with
 * 1, came before it. A processing code ending in 1 tells the host that more products follow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iso8583/msg_fixture.h"
#include "store/sql.h"
#include "store/stats.h"
#include "store/params.h"

using namespace msg_test;

namespace {

class RequestTest : public MsgTest {
 protected:
  // Both values are narrowed to uint8 before they are stored in the context, so the tests pass
  // small enum constants only.
  void Transaction(int type, int cls) {
    TransactionContext().LOT_TIPOTR = static_cast<std::uint8_t>(type);
    TransactionContext().LOT_CONVTP = static_cast<std::uint8_t>(cls);
  }
  // Appends n products with codes Code(0) to Code(n-1) and 1 as the second Product value. The
  // tests use 1 for products in the prescription and 0 for products outside it.
  void Prescribed(int n, int quantity = 2) {
    for (int i = 0; i < n; ++i) Append(FILE_TPRD, Product(Code(i), 1, quantity));
  }
  // Zero-fills the whole field and then copies at most width bytes. A text as long as the field is
  // left with no terminating NUL.
  void Text(char* field, std::size_t width, const char* text) {
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(width, std::strlen(text)));
  }
};

// Builds the expected field 61 of short items: a 13-character code and a two-character quantity
// each, so Items(0, 10) is 10 × 15 = 150 characters.
std::string Items(int from, int to, const char* quantity = "02") {
  std::string s;
  for (int i = from; i < to; ++i) s += Code(i) + quantity;
  return s;
}

TEST_F(RequestTest, PbmAuthorizationSendsTenPrescribedProductsThenTheRest) {
  Transaction(TIPOTR_AUTHORIZATION, TRANS_PBM);
  std::strcpy(TransactionContext().LOT_NUM_CART, "6370000000000001");
  TransactionContext().LOT_CONV = 5;
  Prescribed(12);
  MsgSetProductsPending(true);

  // The second argument 1 starts a new list. With 12 prescribed products only the first 10 fit, so
  // field 3 ends in 1.
  ASSERT_EQ(iMountMsg(T, 1, TRANS_PBM, "", "", "", ""), MOUNT_OK);
  Msg first = Sent();
  EXPECT_EQ(first.mti, "0100");
  EXPECT_EQ(first[3], "000001");
  EXPECT_EQ(first[61], Items(0, 10));
  EXPECT_EQ(first[2], "6370000000000001");
  // LOT_CONV of 5 is written as 12 zero-padded digits.
  EXPECT_EQ(first[5], "000000000005");
  EXPECT_EQ(first[11], "004321");
  EXPECT_EQ(first[18], "0000");
  EXPECT_EQ(first[23], "011");
  EXPECT_EQ(first[24], "009");
  EXPECT_EQ(first[40], "004");
  EXPECT_EQ(first[41], CODPOS);
  EXPECT_EQ(first[42], FARM_ID);
  EXPECT_TRUE(MsgProductsPending());
  // The cursor stops after item 10, so the follow-up starts at Code(10).
  EXPECT_EQ(MsgPrescribedCursor(), 10);

  // A follow-up carries only the remaining items 10 and 11 and drops the card, amount and patient
  // fields. Field 3 returns to 000000 because nothing is left.
  ASSERT_EQ(iMountMsg(T, 0, TRANS_PBM, "", "", "", ""), MOUNT_OK);
  Msg next = Sent();
  EXPECT_EQ(next[3], "000000");
  EXPECT_EQ(next[61], Items(10, 12));
  for (int field : {2, 5, 23, 60, 63}) EXPECT_FALSE(next.Has(field)) << field;
  EXPECT_FALSE(MsgProductsPending());
}

// Item width and count per message depend on type and class. Short items are 15 characters; items
// with prices (LOT_TEMVALOR 1) or convenio authorization items are 44; convenio sale items are 78.
// Example: 8 convenio products with room for 7 give 7 × 44 = 308 characters and a code ending in
// 1. Cancellations keep their fixed codes (010000, 210000) even while products remain pending.
TEST_F(RequestTest, ProductListsAreSlicedByClass) {
  struct Case {
    const char* name;
    int type, cls, products, temValor;
    const char* procCode;
    int items, itemLength;
  } cases[] = {
      {"pbm authorization of 11", TIPOTR_AUTHORIZATION, TRANS_PBM, 11, 0, "000001", 10, 15},
      {"pbm authorization of 10", TIPOTR_AUTHORIZATION, TRANS_PBM, 10, 0, "000000", 10, 15},
      {"pbm authorization with prices", TIPOTR_AUTHORIZATION, TRANS_PBM, 3, 1, "000000", 3, 44},
      {"convenio authorization of 8", TIPOTR_AUTHORIZATION, TRANS_CONV, 8, 0, "000001", 7, 44},
      {"convenio authorization of 7", TIPOTR_AUTHORIZATION, TRANS_CONV, 7, 0, "000000", 7, 44},
      {"pbm sale of 12", TIPOTR_SALE, TRANS_PBM, 12, 0, "000001", 10, 15},
      {"convenio sale of 8", TIPOTR_SALE, TRANS_CONV, 8, 0, "000001", 7, 78},
      {"pbm cancellation", TIPOTR_CANCEL_AUTHORIZATION, TRANS_PBM, 12, 0, "010000", 10, 15},
      {"convenio cancellation", TIPOTR_CANCEL_SALE, TRANS_CONV, 9, 0, "210000", 7, 15},
      {"convenio cancellation with prices", TIPOTR_CANCEL_SALE, TRANS_CONV, 2, 1, "210000", 2, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty product file, so product counts from earlier cases do not add
    // up.
    ASSERT_EQ(POS_iFileDel(T, FILE_TPRD), 0);
    Transaction(c.type, c.cls);
    TransactionContext().LOT_TEMVALOR = static_cast<std::uint16_t>(c.temValor);
    Prescribed(c.products);
    MsgSetProductsPending(true);
    ASSERT_EQ(iMountMsg(T, 1, c.cls, "", "", "", ""), MOUNT_OK);
    Msg m = Sent();
    EXPECT_EQ(m[3], c.procCode);
    EXPECT_EQ(m[61].size(), static_cast<std::size_t>(c.items * c.itemLength));
    EXPECT_EQ(m[61].substr(0, 13), Code(0));
    // The pending flag survives only when some products did not fit, for example 12 PBM products
    // against 10 slots.
    EXPECT_EQ(MsgProductsPending(), c.items < c.products);
  }
}

TEST_F(RequestTest, ItemLayouts) {
  // Product's third value is the quantity. For a convenio sale the fourth value is sent as seven
  // digits. For a convenio authorization the fifth value is sent first, then the fourth.
  PrdRec dipirona = Product("7891234567895", 1, 2, 2590, 3100);
  dipirona.PRD_TIPO_PGM = '1';
  std::memcpy(dipirona.PRD_CAT_COD, "ABCDEFGH", 8);
  std::memcpy(dipirona.PRD_TPR_COD, "TAB0001", 7);
  std::strcpy(dipirona.PRD_NOME, "DIPIRONA");
  // A quantity of 150 does not fit in two digits and is sent as 99.
  PrdRec many = Product("7891234567895", 1, 150);
  PrdRec shortCodes = Product("123", 1, 3, 999, 1234);
  std::strcpy(shortCodes.PRD_TPR_COD, "TAB01");
  std::strcpy(shortCodes.PRD_CAT_COD, "CAT1");
  PrdRec tab = dipirona;
  // A tab in the name is sent as a blank, as the expected "DIP RONA" shows.
  tab.PRD_NOME[3] = '\t';
  // Second value 0 puts the product outside the prescription. Such products go to field 62 as 13 +
  // 2 + 7 = 22-character items.
  PrdRec other = Product("7891234567895", 0, 120, 999);
  // An 8-digit code is zero-padded on the left to 13 characters.
  PrdRec ean8 = Product("78912345", 1, 1);
  PrdRec otherEan8 = Product("78912345", 0, 1, 999);
  // A record of nothing but 0xFF bytes, as a damaged file could hold:
  // numbers beyond their columns are held at the largest that fits.
  PrdRec wild;
  std::memset(&wild, 0xFF, sizeof wild);
  // PRD_TIPO is set to 1 so the damaged record is sent as a prescribed item in field 61.
  wild.PRD_TIPO = 1;
  // The 0xFF bytes of code and text columns pass through unchanged, unlike the tab above. Only
  // numeric columns are clamped.
  const std::string ff(56, '\xFF');

  struct Case {
    const char* name;
    int type, cls;
    PrdRec product;
    int field;
    std::string expected;
  } cases[] = {
      {"convenio sale item", TIPOTR_SALE, TRANS_CONV, dipirona, 61,
       "7891234567895"
       "02"
       "0002590"
       "1"
       "ABCDEFGH"
       "TAB0001"
       "DIPIRONA" +
           std::string(32, ' ')},
      {"control bytes of a sale item become blanks", TIPOTR_SALE, TRANS_CONV, tab, 61,
       "7891234567895"
       "02"
       "0002590"
       "1"
       "ABCDEFGH"
       "TAB0001"
       "DIP RONA" +
           std::string(32, ' ')},
      {"pbm sale item, quantity capped", TIPOTR_SALE, TRANS_PBM, many, 61,
       "7891234567895"
       "99"},
      // Code and category are padded with zeros, the price table with blanks.
      {"convenio authorization item", TIPOTR_AUTHORIZATION, TRANS_CONV, shortCodes, 61,
       "0000000000123"
       "03"
       "0001234"
       "0000999"
       "  TAB01"
       "0000CAT1"},
      {"pbm authorization item", TIPOTR_AUTHORIZATION, TRANS_PBM, many, 61,
       "7891234567895"
       "99"},
      {"pbm authorization item of an EAN-8", TIPOTR_AUTHORIZATION, TRANS_PBM, ean8, 61,
       "0000078912345"
       "01"},
      {"pbm sale item of an EAN-8", TIPOTR_SALE, TRANS_PBM, ean8, 61,
       "0000078912345"
       "01"},
      {"product outside the prescription", TIPOTR_AUTHORIZATION, TRANS_PBM, other, 62,
       "7891234567895"
       "99"
       "0000999"},
      {"EAN-8 outside the prescription", TIPOTR_AUTHORIZATION, TRANS_PBM, otherEan8, 62,
       "0000078912345"
       "01"
       "0000999"},
      {"wild record, convenio authorization item", TIPOTR_AUTHORIZATION, TRANS_CONV, wild, 61,
       ff.substr(0, 13) +
           "99"
           "9999999"
           "9999999" +
           ff.substr(0, 15)},
      {"wild record, convenio sale item", TIPOTR_SALE, TRANS_CONV, wild, 61,
       ff.substr(0, 13) +
           "99"
           "9999999" +
           ff.substr(0, 1 + 8 + 7 + 40)},
  };
  // Each case sends a single product alone in a fresh file, so the expected string is exactly one
  // item.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(POS_iFileDel(T, FILE_TPRD), 0);
    Transaction(c.type, c.cls);
    Append(FILE_TPRD, c.product);
    MsgSetProductsPending(true);
    ASSERT_EQ(iMountMsg(T, 1, c.cls, "", "", "", ""), MOUNT_OK);
    EXPECT_EQ(Sent()[c.field], c.expected);
  }
}

// Forty-five other products of 22 characters come to 990. The cut happens at the first item that
// passes 900: 40 items are 880, and the 41st brings 902 and is still sent.
TEST_F(RequestTest, OtherProductsAreCutPastNineHundredCharacters) {
  Transaction(TIPOTR_AUTHORIZATION, TRANS_PBM);
  for (int i = 0; i < 45; ++i) Append(FILE_TPRD, Product(Code(i), 0, 1, 100));
  // The single prescribed product goes in field 61 of the first message only.
  Append(FILE_TPRD, Product(Code(45), 1, 1));
  MsgSetProductsPending(true);

  ASSERT_EQ(iMountMsg(T, 1, TRANS_PBM, "", "", "", ""), MOUNT_OK);
  Msg first = Sent();
  ASSERT_EQ(first[62].size(), 41u * 22);  // the item that passes 900 still goes
  EXPECT_EQ(first[62].substr(40 * 22, 13), Code(40));
  EXPECT_EQ(first[61], Code(45) + "01");
  // The other-products cursor stops after 41, so the follow-up sends items 41 to 44.
  EXPECT_EQ(MsgOtherCursor(), 41);

  ASSERT_EQ(iMountMsg(T, 0, TRANS_PBM, "", "", "", ""), MOUNT_OK);
  Msg next = Sent();
  ASSERT_EQ(next[62].size(), 4u * 22);
  EXPECT_EQ(next[62].substr(0, 13), Code(41));
  EXPECT_FALSE(next.Has(61));
}

TEST_F(RequestTest, AuthorizationFieldsOfTheFirstMessage) {
  Transaction(TIPOTR_AUTHORIZATION, TRANS_PBM);
  // The year 109 of the received date is written as 09, giving 090326 at the start of field 60.
  TransactionContext().LOT_DATAREC = Date6{109, 3, 26, 0, 0, 0};
  TransactionContext().LOT_IDPROTP = 1;
  TransactionContext().LOT_IDPRO = 67890;
  std::memcpy(TransactionContext().LOT_UFMED, "SP", 2);
  // A 20-character card with no terminator is sent as its first 19 digits in field 2.
  std::memset(TransactionContext().LOT_NUM_CART, '9', sizeof TransactionContext().LOT_NUM_CART);  // 20 digits, no NUL
  Text(TransactionContext().LOT_NOME_PACIENTE, sizeof TransactionContext().LOT_NOME_PACIENTE, "MARIA DA SILVA");
  Text(TransactionContext().LOT_ATEND, sizeof TransactionContext().LOT_ATEND, "ATD01");
  MsgSetFidelityCard("0001234567897");
  Prescribed(1);
  MsgSetProductsPending(true);
  const std::string track1(76, 'B');
  const std::string track2 = "6370000000000001=0912";

  // The fourth argument goes to field 45 and the fifth to field 35.
  ASSERT_EQ(iMountMsg(T, 1, TRANS_PBM, "", track2.c_str(), track1.c_str(), ""), MOUNT_OK);
  Msg m = Sent();
  // Field 60 is the 6-digit date, then LOT_IDPROTP (1), the prescriber number as 9 digits
  // (000067890), then the state SP.
  EXPECT_EQ(m[60], "090326" "1" "000067890" "SP");
  EXPECT_EQ(m[2], std::string(19, '9'));
  EXPECT_EQ(m[35], track1);
  EXPECT_EQ(m[45], track2);
  EXPECT_EQ(m[43].substr(0, 5), "ATD01");
  // Field 63 is the patient name in 24 columns followed by the fidelity card in 30.
  EXPECT_EQ(m[63], Left("MARIA DA SILVA", 24) + Left("0001234567897", 30));
}

TEST_F(RequestTest, AttendantIsSentOnlyWhenThereIsOne) {
  struct Case {
    const char* attendant;
    bool sent;
  } cases[] = {{"", false}, {"           ", false}, {"  7", true}, {"ATD01", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attendant);
    Transaction(TIPOTR_AUTHORIZATION, TRANS_PBM);
    Text(TransactionContext().LOT_ATEND, sizeof TransactionContext().LOT_ATEND, c.attendant);
    // The product file is cleared without a check because the first case may find it already
    // empty.
    POS_iFileDel(T, FILE_TPRD);
    Prescribed(1);
    MsgSetProductsPending(true);
    ASSERT_EQ(iMountMsg(T, 1, TRANS_PBM, "", "", "", ""), MOUNT_OK);
    Msg m = Sent();
    EXPECT_EQ(m.Has(43), c.sent);
    if (c.sent) {
      EXPECT_EQ(m[43], Left(c.attendant, 40));
    }
  }
}

TEST_F(RequestTest, BalanceQueryAndAuthorizationQuery) {
  Transaction(TIPOTR_AUTHORIZATION, TRANS_PBM);
  TransactionContext().LOT_IDPRO = 67890;
  // Class TRANS_SALDO overrides the authorization in the context. It gives code 310000, no field
  // 60 or 18, and the PBM network code 011.
  ASSERT_EQ(iMountMsg(T, 1, TRANS_SALDO, "", "", "", ""), MOUNT_OK);
  Msg balance = Sent();
  EXPECT_EQ(balance[3], "310000");
  EXPECT_FALSE(balance.Has(60));
  EXPECT_FALSE(balance.Has(18));
  EXPECT_EQ(balance[23], "011");

  // A non-empty third argument makes the request a query (code 001000) and is copied into field
  // 60.
  ASSERT_EQ(iMountMsg(T, 1, TRANS_PBM, "000000123456", "", "", ""), MOUNT_OK);
  Msg query = Sent();
  EXPECT_EQ(query[3], "001000");
  EXPECT_EQ(query[60], "000000123456");
}

TEST_F(RequestTest, MessageTypeAndFixedFieldsByTransaction) {
  struct Case {
    int type, cls;
    const char* mti;
    const char* procCode;
    const char* field40;
    bool hostNsu;
  } cases[] = {
      {TIPOTR_AUTHORIZATION, TRANS_CONV, "0100", "000000", "004", false},
      {TIPOTR_SALE, TRANS_PBM, "0200", "000000", "004", false},
      {TIPOTR_CANCEL_AUTHORIZATION, TRANS_PBM, "0100", "010000", "004", true},
      {TIPOTR_CANCEL_SALE, TRANS_CONV, "0200", "210000", "004", true},
      {TIPOTR_CLOSING, TRANS_CONV, "0500", "000000", "001", false},
  };
  // The host NSU and the single product are set once and stay for every case, since nothing clears
  // them in the loop.
  TransactionContext().LOT_NSUHOST = 778899;
  Prescribed(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mti + std::string(" ") + c.procCode);
    Transaction(c.type, c.cls);
    ASSERT_EQ(iMountMsg(T, 1, c.cls, "", "", "", "0001000123"), MOUNT_OK);
    Msg m = Sent();
    EXPECT_EQ(m.mti, c.mti);
    EXPECT_EQ(m[3], c.procCode);
    EXPECT_EQ(m[40], c.field40);
    // Fields 18 and 23 follow the class alone, not the transaction type.
    EXPECT_EQ(m[18], c.cls == TRANS_CONV ? "0001" : "0000");
    EXPECT_EQ(m[23], c.cls == TRANS_CONV ? "022" : "011");
    EXPECT_EQ(m.Has(37), c.hostNsu);
    if (c.hostNsu) {
      // Only cancellations carry field 37. The NSU 778899 is left-justified in 12 columns.
      EXPECT_EQ(m[37], "778899      ");  // numbers are text in an alphanumeric field
    }
    // The range test relies on the order of the TIPOTR constants. For those types the seventh
    // argument is sent in field 62.
    if (c.type >= TIPOTR_SALE && c.type <= TIPOTR_CANCEL_SALE) {
      EXPECT_EQ(m[62], "0001000123");
    }
  }

  // Type 0 and TIPOTR_QUERY are refused with MOUNT_BADTYPE, and the failure is reported.
  for (int bad : {0, TIPOTR_QUERY}) {
    TransactionContext().LOT_TIPOTR = static_cast<std::uint8_t>(bad);
    EXPECT_EQ(iMountMsg(T, 1, TRANS_PBM, "", "", "", ""), MOUNT_BADTYPE);
  }
  EXPECT_EQ(Reports().back(), "Erro Inicialização da mensagem");
}

// With no products pending, the last digit of field 3 repeats the digit set by
// MsgSetPrevProcDigit.
TEST_F(RequestTest, ContinuationDigitFollowsTheHostWhenNoProductsArePending) {
  Transaction(TIPOTR_CLOSING, TRANS_PBM);
  MsgSetPrevProcDigit('1');
  ASSERT_EQ(iMountMsg(T, 0, TRANS_PBM, "", "", "", ""), MOUNT_OK);
  EXPECT_EQ(Sent()[3], "000001");

  MsgSetPrevProcDigit('0');
  ASSERT_EQ(iMountMsg(T, 0, TRANS_PBM, "", "", "", ""), MOUNT_OK);
  EXPECT_EQ(Sent()[3], "000000");
}

TEST_F(RequestTest, ResultAppendIsClearedByARequestWithoutTheMoreDigit) {
  Transaction(TIPOTR_AUTHORIZATION, TRANS_PBM);
  Prescribed(12);
  MsgSetProductsPending(true);
  MsgSetResultAppend(true);
  // The first message ends in 1 because 12 products exceed 10 slots, so the append flag stays set.
  ASSERT_EQ(iMountMsg(T, 1, TRANS_PBM, "", "", "", ""), MOUNT_OK);
  EXPECT_TRUE(MsgResultAppend());  // "000001": the next answer continues the list
  ASSERT_EQ(iMountMsg(T, 0, TRANS_PBM, "", "", "", ""), MOUNT_OK);
  EXPECT_FALSE(MsgResultAppend());
}

TEST_F(RequestTest, SaleRequest) {
  Transaction(TIPOTR_SALE, TRANS_PBM);
  // A sale with an empty product file fails before anything is sent.
  EXPECT_EQ(iMountMsg(T, 1, TRANS_PBM, "", "", "", "0001000123"), MOUNT_NOPROD);
  EXPECT_EQ(Reports().back(), "Sem produtos a autorizar");

  Prescribed(1);
  for (std::uint32_t nsu : {1234u, 987654321u}) {
    VendasRec v{nsu};
    // Each record is written at index count, which appends it after the existing ones.
    int next = POS_iFileRecords(T, FILE_VENDAS, REC_LEN_VENDAS);
    ASSERT_EQ(POS_iFileWrite(T, FILE_VENDAS, next, REC_LEN_VENDAS, &v), 0);
  }
  MsgSetProductsPending(true);
  ASSERT_EQ(iMountMsg(T, 1, TRANS_PBM, "000000001234", "", "", "0001000123"), MOUNT_OK);
  Msg m = Sent();
  EXPECT_EQ(m.mti, "0200");
  // Field 60 is expected to hold both NSUs, 1234 and 987654321, as 12 digits each, in the order
  // they were written.
  EXPECT_EQ(m[60], "000000001234" "000987654321");
  EXPECT_EQ(m[62], "0001000123");
}

// The CNPJ goes in field 2 as given, punctuation included. It is sent only when it has a digit
// other than zero; empty and all-zero forms are left out.
TEST_F(RequestTest, InitializationSendsTheCnpjOnlyWhenItHoldsANumber) {
  struct Case {
    const char* cnpj;
    bool sent;
  } cases[] = {
      {"", false},
      {"0", false},
      {"00.000.000/0000-00", false},
      {"12.345.678/0001-95", true},
      {"00.360.305/0001-04", true},  // a CNPJ may begin with zeros
  };
  Transaction(TIPOTR_INITIALIZATION, TRANS_INIT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cnpj);
    Settings().gszCNPJ = c.cnpj;
    ASSERT_EQ(iMountMsg(T, 1, TRANS_INIT, "", "", "", ""), MOUNT_OK);
    Msg m = Sent();
    EXPECT_EQ(m.Has(2), c.sent);
    if (c.sent) {
      EXPECT_EQ(m[2], c.cnpj);
    }
  }
}

TEST_F(RequestTest, InitializationMessages) {
  Transaction(TIPOTR_INITIALIZATION, TRANS_INIT);
  // These versions, together with FARM_VERSAO "7" padded to 0007, make up the groups 0007 0012
  // 0003 0004 0005 of field 60.
  EditInit()->INIT_CONV_VERSAO = 12;
  EditInit()->INIT_UF_VERSAO = 3;
  EditInit()->INIT_MOT_VERSAO = 4;
  EditInit()->INIT_PRES_VERSAO = 5;
  ConvRec conv{};
  // Two convenio rows and one state row produce the counts 0002 and 0001 that open field 62.
  ASSERT_EQ(POS_iFileWrite(T, FILE_CONV, 0, REC_LEN_CONV, &conv), 0);
  ASSERT_EQ(POS_iFileWrite(T, FILE_CONV, 1, REC_LEN_CONV, &conv), 0);
  ASSERT_EQ(POS_iFileWrite(T, FILE_UFS, 0, REC_LEN_UFS, "SP"), 0);
  EditPfix()->PFIX_OPMODE = OPMODE_PDV;
  EditPfix()->PFIX_CONS_PREC = 5;
  EditPfix()->PFIX_PRESENTATION = 1;
  EditPfix()->PFIX_LAYOUT_CMD = 4;
  EditPfix()->PFIX_LINHA = 2;
  Settings().gbDigitaPreco = true;
  Settings().gdwTimeoutPreco = 7;
  Settings().gbConsDepArq = true;
  Settings().gdwTimeoutDepend = 15;
  // Parameter versions shorter than their columns: zeros on the left.
  std::memcpy(EditInit()->FARM_VERSAO, "7\0\0\0", 4);

  ASSERT_EQ(iMountMsg(T, 1, TRANS_INIT, "", "", "", ""), MOUNT_OK);
  Msg first = Sent();
  EXPECT_EQ(first.mti, "0820");
  EXPECT_EQ(first[3], "000000");
  EXPECT_EQ(first[7], "0326140509");
  EXPECT_EQ(first[60], "0003" "0007" "0012" "0003" "0004" "0005");
  EXPECT_EQ(first[61], "ZOLT  2.00 09/Out/03" "ZOLT 5.000 26/Mar/09" "0A1B2C3D4E5F6G7");
  EXPECT_EQ(first[62], "0002" "0001" "0000" "0000" "0000");
  // Ten short settings columns are followed by 8 blanks. Statistics text is appended only when a
  // day is pending.
  EXPECT_EQ(first[63], "15S0714S15N2        ");  // no statistics pending
  EXPECT_FALSE(first.Has(5));
  EXPECT_FALSE(first.Has(23));
  // A row id of 0 means no statistics row was picked for this message.
  EXPECT_EQ(Channel(T).est_rowid, 0);

  // The follow-up initialization uses code 000001 and carries none of the first message's data
  // fields.
  ASSERT_EQ(iMountMsg(T, 0, TRANS_INIT, "", "", "", ""), MOUNT_OK);
  Msg next = Sent();
  EXPECT_EQ(next[3], "000001");
  for (int field : {2, 60, 61, 62, 63}) EXPECT_FALSE(next.Has(field)) << field;
}

TEST_F(RequestTest, InitializationCarriesThePendingStatisticsDay) {
  EstCheckTables(T);
  // The first day is already marked sent, so only the second row, with row id 2, is pending.
  ASSERT_EQ(iDb_Exec(T, "insert into ESTATIS (EST_DATA, EST_INFO, EST_SENT) values (?, ?, ?)",
                     {"2009-03-24", "AAAA", 1}),
            0);
  ASSERT_EQ(iDb_Exec(T, "insert into ESTATIS (EST_DATA, EST_INFO, EST_SENT) values (?, ?, ?)",
                     {"2009-03-25", std::string(86, 'C'), 0}),
            0);
  Transaction(TIPOTR_INITIALIZATION, TRANS_INIT);

  ASSERT_EQ(iMountMsg(T, 0, TRANS_INIT, "", "", "", ""), MOUNT_OK);
  Msg m = Sent();
  // The 86 characters of the pending day follow the default settings columns and the 8 blanks.
  EXPECT_EQ(m[63], "0" "0" "N" "00" "0" "0" "N" "00" "N" "0" + std::string(8, ' ') + std::string(86, 'C'));
  // The row id is kept so the caller can mark that day sent once the host answers.
  EXPECT_EQ(Channel(T).est_rowid, 2);

  // Once the day is marked sent nothing is pending, so the next message has no field 63 and the
  // row id goes back to 0.
  ASSERT_EQ(iDb_Exec(T, "update ESTATIS set    EST_SENT = 1 where  ROWID = ?", {Channel(T).est_rowid}), 0);
  ASSERT_EQ(iMountMsg(T, 0, TRANS_INIT, "", "", "", ""), MOUNT_OK);
  EXPECT_FALSE(Sent().Has(63));
  EXPECT_EQ(Channel(T).est_rowid, 0);
}

TEST_F(RequestTest, VersionReportBytes) {
  EditInit()->INIT_CONV_VERSAO = 12;
  EditInit()->INIT_UF_VERSAO = 3;
  EditOper()->OPER_NSU = 123;
  TransactionContext().LOT_NSUPOS = 999;  // not used: the report carries the current NSU
  // EndInitMsg writes the complete version report. Its NSU 000123 comes from OPER_NSU.
  ASSERT_EQ(EndInitMsg(T), 0);
  // The length prefixes trace the data: 024 covers the 16 + 4 + 4 characters of field 60, and 055
  // covers the 20 + 20 + 15 characters that follow.
  const std::string expected = std::string("0820") + "2220410001C00018" + "000000" + "0326140509" + "000123" +
                               "0001" + "009" + "004" + CODPOS + FARM_ID + "024" + "0003000700120003" + "0000" +
                               "0000" + "055" + "ZOLT  2.00 09/Out/03" + "ZOLT 5.000 26/Mar/09" + "0A1B2C3D4E5F6G7";
  EXPECT_EQ(FinishedBytes(), expected);
}

}  // namespace
