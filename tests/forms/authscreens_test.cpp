// The rules of the authorization request and result screens without the
// screens: field rules, "Finaliza" (its refusals in order, the context and
// the product records it writes) and what the result screen shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/cp1252.h"
#include "base/dailycheck.h"
#include "base/state.h"
#include "forms/authrequest.h"
#include "forms/authresult.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "support/stored.h"
#include "forms_fixture.h"
#include "support/testing.h"

using testing_support::PutField;
using testing_support::RecordingUi;
using testing_support::ScopedClock;
using testing_support::ScopedUi;
using testing_support::TempDir;
using testing_support::Val;

namespace {

platform::LocalTime Today() {
  platform::LocalTime t;
  t.year = 2009;
  t.month = 3;
  t.day = 26;
  return t;
}

TEST(RequestFields, DatesQuantitiesCpfAndFidelityCard) {
  // DateFieldText puts in the slashes as digits are typed and cuts the field at eight characters,
  // so "2903" becomes "29/03" and the ninth character of "29/03/079" is dropped.
  EXPECT_EQ(DateFieldText("2"), "2");
  EXPECT_EQ(DateFieldText("2903"), "29/03");
  EXPECT_EQ(DateFieldText("29/03/0"), "29/03/0");
  EXPECT_EQ(DateFieldText("29/03/079"), "29/03/07");

  struct DateCase {
    const char* field;
    bool ok;
    int year;
  } dates[] = {
      {"29/02/07", true, 2007},  // February always allows 29
      {"31/04/09", false, 0},   {"26/03/09", true, 2009},  // today
      {"27/03/09", false, 0},   // tomorrow
      {"01/01/49", false, 0},   // 2049
      {"01/01/50", true, 1950}, {"1/01/09", false, 0},    {"00/01/09", false, 0}, {"01/13/09", false, 0},
  };
  // Two-digit years turn at 50: "49" reads as 2049 and is refused as a future date, while "50"
  // reads as 1950. A one-digit day, day 00, month 13 and 31 April are refused too.
  for (const DateCase& c : dates) {
    SCOPED_TRACE(c.field);
    Date6 d{};
    ASSERT_EQ(ReadPrescriptionDate(c.field, Today(), &d), c.ok);
    if (c.ok) {
      // Date6 keeps years since 1900, so a 2009 date is stored as 109.
      EXPECT_EQ(d.year + 1900, c.year);
    }
  }

  // An empty field or 0 stands for one unit, 99 is the largest quantity and 100 is refused. On a
  // refusal q is left alone, so the -1 marks it.
  for (auto [field, expected] : {std::pair{"", 1}, {"0", 1}, {"1", 1}, {"99", 99}, {"100", -1}}) {
    int q = -1;
    EXPECT_EQ(RequestQuantity(field, &q) ? q : -1, expected) << field;
  }

  // The daily quantity comes back in hundredths, with a comma as the decimal mark: "1,5" gives 150
  // and "1,05" gives 105. Digits past the second are dropped, so "1,999" gives 199. A dot, a
  // doubled comma, zero, an empty field, 100000 and "0,001" are all refused.
  for (auto [field, expected] : {std::pair{"1,5", 150L}, {"1,05", 105L}, {"2", 200L}, {"0,25", 25L}, {"1,999", 199L},
                                 {"99999,99", 9999999L}, {"0", -1L}, {"", -1L}, {"1.5", -1L}, {"1,,5", -1L},
                                 {"100000", -1L}, {"0,001", -1L}}) {
    long h = -1;
    EXPECT_EQ(DailyQuantity(field, &h) ? h : -1L, expected) << field;
  }

  // The field is held to CPF check digits. The ten-digit value is accepted: read with a zero in
  // front as 01234567890, its check digits 9 and 0 hold. Twelve zeros are refused, although the
  // check digits of an all-zero CPF work out to zero.
  for (auto [field, ok] : {std::pair{"11144477735", true}, {"011144477735", true}, {"1234567890", true},
                           {"11144477736", false}, {"000000000000", false}, {"", false}, {"1114447773a", false}}) {
    EXPECT_EQ(CpfFieldValid(field), ok) << field;
  }

  struct CardCase {
    const char* field;
    const char* refusal;
    const char* padded;
  } cards[] = {
      {"", "", ""},  // nothing to store
      {"1234567890", "", "0001234567890"},
      {"12304567892", "", "0012304567892"},
      {"1234567891", "Dígito Verificador Inválido", ""},
      {"123456789", "Dígito Verificador Inválido", ""},  // nine digits
      {"1230456789010", "Erro no Cartão Sempre informado", ""},  // fourth digit 0
  };
  // padded starts as "x" so that each case shows it being overwritten. It gets the thirteen-digit
  // zero-padded number when accepted and is emptied on a refusal or an empty field. The
  // fourth-digit rule looks at the padded form: "12304567892" pads to "0012304567892", whose
  // fourth digit is 2, so it passes.
  for (const CardCase& c : cards) {
    std::string padded = "x";
    EXPECT_EQ(FidelityCardRefusal(c.field, &padded), c.refusal) << c.field;
    EXPECT_EQ(padded, c.padded) << c.field;
  }
}

// Fixture for the request's "Finaliza". Its store holds convênios 17 (TIPO '1') and 200 (TIPO
// '2'), prescriber types CRM and CRO at records 0 and 1, and TAB0017 as the transaction's price
// table.
class AuthScreens : public FormsTest {
 protected:
  void SetUp() override {
    // The test below expects the first NSU drawn after this to be 101.
    ASSERT_NO_FATAL_FAILURE(OpenStore(100));
    // The same day as Today(), so the dates the screens store and the dates they check agree.
    clock.clock.SetLocal(2009, 3, 26, 10, 15, 2);
    *EditInit() = InitRec{};
    ThisTransaction().convenio = ConvRec{};
    // Every product record written by a request carries this table code in PRD_TPR_COD.
    PutField(ThisTransaction().convenio.TABPRC, "TAB0017");
    AddConv(0, "000000000017", "PROGRAMA SAÚDE", '1');
    AddConv(1, "000000000200", "CONVÊNIO EMPRESA", '2');
    PresRec pres{};
    PutField(pres.CODIGO, "0");
    PutField(pres.DESC, "CRM");
    // The record number is the prescriber type stored, so choosing "CRO" writes LOT_IDPROTP 1.
    Write(FILE_PRES, 0, pres);
    PutField(pres.CODIGO, "1");
    PutField(pres.DESC, "CRO");
    Write(FILE_PRES, 1, pres);
  }
  template <typename Rec>
  void Write(int file, int recno, const Rec& rec) {
    // A failed write ends the calling test at once.
    ASSERT_EQ(POS_iFileWrite(0, file, recno, sizeof rec, &rec), 0);
  }
  // The products of the screen's transaction, as its worker is handed them.
  std::vector<PrdRec> Products() { return ThisTransaction().products; }
  // A request that passes every check.
  RequestForm Valid() {
    ConvRec conv{};
    PutField(conv.CODIGO, "000000000017");
    PutField(conv.NOME, "PROGRAMA SAÚDE");
    RequestForm f;
    f.payment = PaymentType::kPbm;
    f.card = "6012345678901234";
    f.identifier = IdentifierEntry(conv);
    f.date = "20/03/09";
    // The first and third rows are the same product and become one record. The second row has a
    // short code and no category, and its maximum price is written with a thousands dot:
    // "1.234,56" is stored as 123456.
    f.rows = {{"7891234567890", 60, "DIPIRONA", "123", "12,50", "9,90", ""},
              {"1234", 2, "PRODUTO", "", "1.234,56", "0,05", ""},
              {"7891234567890", 60, "DIPIRONA", "123", "12,50", "9,90", ""}};
    f.prescriber = "CRO";
    f.prescriberNumber = "45678";
    f.state = "SP";
    f.attendant = "ATEND01";
    f.productAdded = true;
    return f;
  }
  ScopedClock clock;
};

TEST_F(AuthScreens, FinalizaRefusesInItsOrder) {
  struct Case {
    const char* name;
    void (*change)(RequestForm&);
    const char* message;
    RequestField focus;
    bool nsuUsed;  // the prescriber and state checks come after the NSU is drawn
  } cases[] = {
      {"cpf", [](RequestForm& f) { f.mode = RequestMode::kFarmaciaPopular, f.card = "11144477736"; }, "CPF Inválido !",
       RequestField::kCard, false},
      {"card empty", [](RequestForm& f) { f.card.clear(), f.identifier.clear(); }, "Confira o Número do Cartão",
       RequestField::kCard, false},
      {"vodid 15", [](RequestForm& f) { f.payment = PaymentType::kVodid, f.card = "123456789012345"; },
       "Confira o Número do Cartão", RequestField::kCard, false},
      {"vodid 17", [](RequestForm& f) { f.payment = PaymentType::kVodid, f.card = "12345678901234567"; },
       "Confira o Número do Cartão", RequestField::kCard, false},
      {"no identifier", [](RequestForm& f) { f.identifier.clear(), f.date.clear(); }, "Convênio Inválido",
       RequestField::kIdentifier, false},
      {"unknown convênio", [](RequestForm& f) { f.identifier.replace(IDENT_CODE_POS, 12, "000000000999"); },
       "Erro Leitura de Convênios", RequestField::kIdentifier, false},
      {"date", [](RequestForm& f) { f.date = "31/04/09", f.rows.clear(); }, "Data da Receita Inválida",
       RequestField::kDate, false},
      {"no products", [](RequestForm& f) { f.rows.clear(), f.prescriber.clear(); },
       "Nenhum Produto de Receita Cadastrado", RequestField::kProductCode, false},
      {"prescriber", [](RequestForm& f) { f.prescriber.clear(), f.state.clear(); }, "Prescritor Inválido",
       RequestField::kPrescriber, true},
      {"state", [](RequestForm& f) { f.state.clear(); }, "Estado do Prescritor Inválido", RequestField::kState, true},
  };
  // Each case breaks one check and, where it can, a later one too: an empty card with no
  // identifier, a bad date with no rows, no rows with no prescriber. The message and focus then
  // show which check runs first. Vodid cards must have exactly 16 digits, so 15 and 17 are both
  // refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestForm f = Valid();
    c.change(f);
    const std::uint32_t nsu = Oper().OPER_NSU;
    RequestRefusal refusal;
    EXPECT_EQ(PrepareAuthorizationRequest(0, f, Today(), &refusal), REQUEST_REFUSED);
    EXPECT_EQ(refusal.message, c.message);
    EXPECT_EQ(refusal.focus, c.focus);
    // A refusal before the NSU is drawn leaves both the counter and the product list untouched.
    // The later refusals leave two records behind, because the duplicate rows of Valid() merge
    // into one.
    EXPECT_EQ(Oper().OPER_NSU != nsu, c.nsuUsed);
    EXPECT_EQ(Products().size(), c.nsuUsed ? 2u : 0u);
  }
}

TEST_F(AuthScreens, FinalizaWritesTheContextAndOneRecordPerProduct) {
  RequestRefusal refusal;
  ASSERT_EQ(PrepareAuthorizationRequest(0, Valid(), Today(), &refusal), REQUEST_READY) << refusal.message;
  // t is a reference to the context, so the checks after each later request below read what that
  // request wrote.
  const LotRec& t = TransactionContext();
  EXPECT_STREQ(t.LOT_NUM_CART, "6012345678901234");
  EXPECT_EQ(Val(t.LOT_CONV), 17u);
  EXPECT_EQ(Val(t.LOT_CONVTP), TRANS_PBM);
  EXPECT_EQ(t.LOT_DATAREC.day, 20);
  EXPECT_EQ(t.LOT_DATAREC.year, 109);
  EXPECT_EQ(Val(t.LOT_IDPROTP), 1);  // CRO
  EXPECT_EQ(Val(t.LOT_IDPRO), 45678u);
  EXPECT_EQ(std::string(t.LOT_UFMED, 2), "SP");
  EXPECT_STREQ(t.LOT_ATEND, "ATEND01");
  EXPECT_EQ(Val(t.LOT_TEMVALOR), 1);
  // One NSU drawn after the fixture's 100 gives 101, written both to the context and to the
  // operator record.
  EXPECT_EQ(Val(t.LOT_NSUPOS), 101u);
  EXPECT_EQ(Val(Oper().OPER_NSU), 101u);

  const std::vector<PrdRec> p = Products();
  ASSERT_EQ(p.size(), 2u);
  // The same product twice: one record, 60 + 60 capped at 99.
  EXPECT_EQ(std::string(p[0].PRD_CODIGO, 13), "7891234567890");
  EXPECT_EQ(Val(p[0].PRD_QTDSOL), 99);
  // PRD_NOME is 41 characters with spaces after the name: eight letters plus 33 spaces.
  EXPECT_EQ(std::string(p[0].PRD_NOME, 41), "DIPIRONA" + std::string(33, ' '));
  EXPECT_EQ(Val(p[0].PRD_PMC), 1250u);
  EXPECT_EQ(Val(p[0].PRD_PLOJA), 990u);
  EXPECT_EQ(std::string(p[0].PRD_CAT_COD, 8), "00000123");
  // A short code is padded with zeros to 13 digits, and an empty category to eight zeros.
  EXPECT_EQ(std::string(p[1].PRD_CODIGO, 13), "0000000001234");
  EXPECT_EQ(Val(p[1].PRD_QTDSOL), 2);
  EXPECT_EQ(Val(p[1].PRD_PMC), 123456u);
  EXPECT_EQ(Val(p[1].PRD_PLOJA), 5u);
  EXPECT_EQ(std::string(p[1].PRD_CAT_COD, 8), "00000000");
  for (const PrdRec& r : p) {
    EXPECT_EQ(Val(r.PRD_NSUPOS), 101u);
    EXPECT_EQ(Val(r.PRD_CONVTP), TRANS_PBM);
    EXPECT_EQ(Val(r.PRD_TIPO), 1);
    EXPECT_EQ(Val(r.PRD_PFINAL), 85u);
    // PRD_TIPO_PGM takes the convênio's TIPO, which is '1' for code 17.
    EXPECT_EQ(Val(r.PRD_TIPO_PGM), '1');
    EXPECT_EQ(std::string(r.PRD_TPR_COD, 7), "TAB0017");
    // Nothing is granted yet when the request is written.
    EXPECT_EQ(Val(r.PRD_QTDAPROV), 0);
  }

  // A convênio of TIPO "2" is the convênio class; Vodid sends 7 of its 16
  // digits; Farmácia Popular carries the daily quantity as the category.
  RequestForm conv = Valid();
  conv.payment = PaymentType::kConvenio;
  // Replacing the twelve digits in the entry changes the convênio the request is read against;
  // code 200 has TIPO '2'.
  conv.identifier.replace(IDENT_CODE_POS, 12, "000000000200");
  ASSERT_EQ(PrepareAuthorizationRequest(0, conv, Today(), &refusal), REQUEST_READY);
  EXPECT_EQ(Val(t.LOT_CONVTP), TRANS_CONV);
  EXPECT_EQ(Val(t.LOT_CONV), 200u);

  RequestForm vodid = Valid();
  vodid.payment = PaymentType::kVodid;
  vodid.identifier.clear();
  vodid.card = "1234567890123456";
  ASSERT_EQ(PrepareAuthorizationRequest(0, vodid, Today(), &refusal), REQUEST_READY);
  // Only the seventh to the thirteenth digits are sent: "1234567890123456" gives "7890123".
  EXPECT_STREQ(t.LOT_NUM_CART, "7890123");
  EXPECT_EQ(Val(t.LOT_CONV), CONV_VODID);

  RequestForm fp = Valid();
  fp.mode = RequestMode::kFarmaciaPopular;
  fp.identifier.clear();
  fp.card = "11144477735";
  // This CPF passes the check that the first refusal case fails by its last digit.
  fp.rows = {{"7891234567890", 1, "LOSARTANA", "555", "0,00", "0,00", "150"}};
  ASSERT_EQ(PrepareAuthorizationRequest(0, fp, Today(), &refusal), REQUEST_READY);
  EXPECT_EQ(Val(t.LOT_CONV), CONV_FARMACIA_POPULAR);
  EXPECT_EQ(std::string(Products().at(0).PRD_CAT_COD, 8), "00000150");
  EXPECT_EQ(std::string(Products().at(0).PRD_NOME, 41), "LOSARTANA" + std::string(32, ' '));
}

// The result screen's view of a transaction.
class ResultScreen : public AuthScreens {
 protected:
  void SetUp() override {
    AuthScreens::SetUp();
    MotRec mot{};
    PutField(mot.CODIGO, "14");
    PutField(mot.DESC, "QUANTIDADE ACIMA DO PERMITIDO");
    Write(FILE_MOT, 0, mot);
    PutField(mot.DESC, "QUANTIDADE ACIMA");  // the last of a code wins
    Write(FILE_MOT, 1, mot);
    // The transaction the result screen reads. Its NSU 7 is the one that every product written by
    // AddProduct carries.
    lot.LOT_NSUPOS = 7;
    lot.LOT_CONVTP = TRANS_PBM;
    lot.LOT_CONV = 17;
    PutField(lot.LOT_NOME_PACIENTE, "JOSÉ DA SILVA");
    PutField(lot.LOT_NUM_CART, "6012345678901234");
    lot.LOT_IDPRO = 45678;
    PutField(lot.LOT_UFMED, "SP");
    // The screen shows LOT_DATA_TRANS as the prescription date, "25/03/2009".
    lot.LOT_DATA_TRANS = Date6{109, 3, 25, 9, 0, 0};
    // LOT_DATAVEN is six digits, year, month, day, shown as "26/03/09". It is copied without a
    // terminator.
    std::memcpy(lot.LOT_DATAVEN, "090326", 6);
  }
  // Writes one product record at recno. cls goes to PRD_CONVTP, prices are in hundredths, and only
  // the first two characters of mot are copied, with no terminator.
  void AddProduct(int recno, std::uint8_t cls, const char* name, int asked, int granted, std::uint32_t pmc,
                  std::uint32_t pfab, std::uint32_t pfin, const char* mot) {
    PrdRec p{};
    p.PRD_NSUPOS = 7;
    p.PRD_CONVTP = cls;
    PutField(p.PRD_CODIGO, "7891234567890");
    PutField(p.PRD_NOME, name);
    p.PRD_QTDSOL = static_cast<std::uint16_t>(asked);
    p.PRD_QTDAPROV = static_cast<std::uint16_t>(granted);
    p.PRD_PMC = pmc;
    p.PRD_PFABRICA = pfab;
    p.PRD_PFINAL = pfin;
    std::memcpy(p.PRD_MOT, mot, 2);
    Write(FILE_PRD, recno, p);
  }
  LotRec lot{};
};

TEST_F(ResultScreen, PbmCountsGrantedProductsTimesTheirQuantity) {
  AddProduct(0, 3, "DIPIRONA", 3, 2, 1250, 1000, 300, "  ");
  AddProduct(1, 3, "", 1, 0, 9999, 9999, 9999, "14");  // refused: no totals, its code for a name
  AddProduct(2, 3, "AMOXICILINA", 1, 0, 100, 100, 100, "31");  // a code not in the table
  // This record's PRD_CONVTP differs from the other three, and it is left out, so three rows
  // remain.
  AddProduct(3, 4, "OTHER CLASS", 1, 1, 1, 1, 1, "  ");
  // LOT_SALDO is in hundredths and shows as "1.234,56". LOT_VALSAL "1209" shows as "12/09".
  lot.LOT_SALDO = 123456;
  std::memcpy(lot.LOT_VALSAL, "1209", 4);
  // For PBM only granted products count, each times its granted quantity. DIPIRONA, with 2
  // granted, gives 1250×2 = 25,00, 1000×2 = 20,00 and 300×2 = 6,00. The refused rows add nothing.
  const ResultView v = BuildResultView(0, RESULT_AUTHORIZATION, lot, "98765");
  ASSERT_EQ(v.rows.size(), 3u);
  EXPECT_EQ(v.rows[0].name, "DIPIRONA");
  EXPECT_EQ(v.rows[0].price3, "12,50");
  EXPECT_EQ(v.rows[1].name, "7891234567890");
  EXPECT_EQ(v.rows[1].message, "14 - QUANTIDADE ACIMA");
  EXPECT_EQ(v.rows[2].message, "31");
  EXPECT_EQ(v.titles.back(), "Mensagens");
  EXPECT_EQ(v.titles[3], "Preço Máx.\nConsumidor");
  EXPECT_EQ(v.total1, "25,00");
  EXPECT_EQ(v.total2, "20,00");
  EXPECT_EQ(v.total3, "6,00");
  // The third total is above zero, which bolds it and adds the reminder to pay at the end of the
  // messages.
  EXPECT_TRUE(v.total3Bold);
  // The number gets a dash and its check digit, so "98765" becomes "98765-4".
  EXPECT_EQ(v.windowTitle, "Resposta de Autorização Número 98765-4");
  EXPECT_EQ(v.numberBox, "98765-4");
  EXPECT_EQ(v.messages,
            "Saldo do Cartão : 1.234,56\r\nValidade do Saldo : 12/09\r\n"
            "Os preços constantes nesta autorização somente serão garantidos no dia da emissão da mesma."
            "\r\nVerifique se há valores a serem pagos à vista!");
  EXPECT_EQ(v.validity, "26/03/09");
  EXPECT_EQ(v.identifier, "PROGRAMA SAÚDE");
  EXPECT_EQ(v.prescriber, "45678/SP");
  EXPECT_EQ(v.prescriptionDate, "25/03/2009");  // the transaction's date

  // A number that already carries its digit is shown as it is.
  const ResultView again = BuildResultView(0, RESULT_STORED, lot, "98765-4");
  EXPECT_EQ(again.windowTitle, "Resposta de Autorização Número 98765-4");
  EXPECT_EQ(again.numberBox, "98765-4");
  // A consultation shows "Consulta" and asks to confirm.
  const ResultView consult = BuildResultView(0, RESULT_CONSULTATION, lot, "98765");
  EXPECT_EQ(consult.numberBox, "Consulta");
  EXPECT_EQ(consult.windowTitle, "Consulta de Produtos");
  EXPECT_TRUE(consult.confirmButtons);
}

TEST_F(ResultScreen, ConvenioAddsEveryListedProductOnce) {
  lot.LOT_CONVTP = TRANS_CONV;
  AddProduct(0, 4, "A", 3, 2, 1250, 1500, 300, "  ");
  AddProduct(1, 4, "B", 1, 0, 100, 2000, 700, "14");
  // For a convênio each listed product counts once, whether granted or not and whatever its
  // quantity. PRD_PFINAL 300 + 700 gives 10,00, and PRD_PFABRICA 1500 + 2000 gives 35,00.
  const ResultView v = BuildResultView(0, RESULT_AUTHORIZATION, lot, "5");
  EXPECT_EQ(v.titles[3], "Preço de\nVenda");
  EXPECT_EQ(v.titles[4], "% Desconto\nConcedido");
  // Columns 3 and 4 show the row's PRD_PFINAL and PRD_PFABRICA.
  EXPECT_EQ(v.rows[0].price3, "3,00");
  EXPECT_EQ(v.rows[0].price4, "15,00");
  EXPECT_EQ(v.rows[0].price5, "0,00");
  EXPECT_EQ(v.totalLabel1, "Preço Total de Venda");
  EXPECT_EQ(v.total1, "10,00");
  EXPECT_EQ(v.total2, "35,00");
  // The second and third totals are hidden, and no balance lines or reminder to pay appear.
  EXPECT_FALSE(v.showTotals23);
  EXPECT_EQ(v.messages,
            "Os preços constantes nesta autorização somente serão garantidos no dia da emissão da mesma.");
}

TEST_F(ResultScreen, NothingGranted) {
  AddProduct(0, 3, "A", 1, 0, 100, 100, 100, "14");
  for (int mode : {RESULT_AUTHORIZATION, RESULT_FARMACIA_POPULAR}) {
    // One refused product leaves nothing granted in either mode: no number, no validity date and a
    // zero total.
    const ResultView v = BuildResultView(0, mode, lot, "5");
    EXPECT_EQ(v.numberBox, "Não Aut.");
    EXPECT_EQ(v.total1, "0,00");
    EXPECT_EQ(v.validity, "");
    EXPECT_EQ(v.windowTitle, "Resposta de Autorização");
    if (mode == RESULT_FARMACIA_POPULAR) {
      EXPECT_EQ(v.heading, "Farmácia Popular");
      // Farmácia Popular's messages open with their own notice instead of the price notice.
      EXPECT_EQ(v.messages.rfind("Sr.(a) Farmacêutico/Atendente:\r\n", 0), 0u);
    } else {
      EXPECT_EQ(v.messages, "");  // no price notice
    }
  }
}

// "Inclui" with a price found: the quantity is checked before the daily
// quantity, which only Farmácia Popular asks for; the code goes to the grid
// zero-padded; without a store price the maximum price stands in for it
// only when the customer lookup (Rarurizi) is on.
TEST(RequestFields, ProductCodesAndTheRowIncluded) {
  // Codes of one to thirteen digits are accepted. Fourteen digits, all zeros, an empty code, a
  // letter or a leading space are refused.
  struct CodeCase {
    const char* typed;
    bool accepted;
  } codes[] = {{"7891192601815", true}, {"1", true}, {"78911926018150", false}, {"0000", false},
               {"", false},             {"12a4", false}, {" 123", false}};
  for (const CodeCase& c : codes) EXPECT_EQ(ProductCode(c.typed), c.accepted) << "[" << c.typed << "]";

  constexpr RequestMode kAuth = RequestMode::kAuthorization, kPopular = RequestMode::kFarmaciaPopular;
  struct Case {
    const char* what;
    RequestMode mode;
    const char* quantity;
    const char* daily;
    const char* storePrice;
    bool rarurizi;
    const char* refusal;
    RequestField focus;
    const char* store;  // the store price shown
    const char* shownDaily;
  } cases[] = {
      {"found", kAuth, "2", "", "0001290", false, "", RequestField::kNone, "12,90", ""},
      {"no store price", kAuth, "2", "", "0000000", false, "", RequestField::kNone, "0,00", ""},
      {"no store price, Rarurizi", kAuth, "2", "", "0000000", true, "", RequestField::kNone, "24,89", ""},
      {"Rarurizi keeps a store price", kAuth, "2", "", "0001290", true, "", RequestField::kNone, "12,90", ""},
      {"quantity 100", kAuth, "100", "", "0001290", false, "Quantidade de Produtos Inválida", RequestField::kQuantity,
       "", ""},
      {"daily not asked", kAuth, "1", "x", "0001290", false, "", RequestField::kNone, "12,90", ""},
      {"popular", kPopular, "1", "1,5", "0001290", false, "", RequestField::kNone, "12,90", "150"},
      {"popular, bad daily", kPopular, "1", "", "0001290", false, "Quantidade Receitada Inválida",
       RequestField::kDaily, "", ""},
      {"popular, both bad", kPopular, "x", "", "0001290", false, "Quantidade de Produtos Inválida",
       RequestField::kQuantity, "", ""},
  };
  // The setting is global, so its value is saved here and put back after the loop to leave later
  // tests unaffected.
  const bool rarurizi = Settings().gbConsRarurizi;
  for (const Case& c : cases) {
    Settings().gbConsRarurizi = c.rarurizi;
    PriceInfo price;
    price.description = "LOSARTANA";
    price.category = "00000001";
    price.pmc = "0002489";
    price.store = c.storePrice;
    RequestRow row;
    // Only "7891" is passed as the code, and the row stores it zero-padded to 13 digits. Prices
    // come in as seven digits in hundredths: "0002489" shows as "24,89", and "0000000" counts as
    // no store price.
    const RequestRefusal refusal = IncludedRow(c.mode, "7891", price, c.quantity, c.daily, &row);
    EXPECT_EQ(refusal.message, c.refusal) << c.what;
    EXPECT_EQ(refusal.focus, c.focus) << c.what;
    if (!refusal.message.empty()) continue;
    EXPECT_EQ(row.code, "0000000007891") << c.what;
    // Accepted rows keep the typed quantity as a number.
    EXPECT_EQ(row.quantity, std::atoi(c.quantity)) << c.what;
    EXPECT_EQ(row.pmc, "24,89") << c.what;
    EXPECT_EQ(row.store, c.store) << c.what;
    // The shown daily value is the hundredths DailyQuantity gives, "1,5" becoming "150". Outside
    // Farmácia Popular it stays empty.
    EXPECT_EQ(row.daily, c.shownDaily) << c.what;
    EXPECT_EQ(row.description, "LOSARTANA") << c.what;
  }
  Settings().gbConsRarurizi = rarurizi;
}

// The identifier list's entry keeps the convênio's code at its place, and
// it is read back from there.
TEST(RequestFields, IdentifierEntryCarriesTheCode) {
  ConvRec conv{};
  PutField(conv.CODIGO, "000000000185");
  PutField(conv.NOME, "FARMÁCIA POPULAR");
  const std::string entry = IdentifierEntry(conv);
  // The entry is 120 characters. IdentifierCode reads the twelve digits at IDENT_CODE_POS as a
  // number, 185 here, and gives 0 when the entry stops before them.
  EXPECT_EQ(entry.size(), 120u);
  EXPECT_EQ(entry.substr(IDENT_CODE_POS, 12), "000000000185");
  EXPECT_EQ(IdentifierCode(entry), 185u);
  EXPECT_EQ(IdentifierCode(entry.substr(0, IDENT_CODE_POS)), 0u);  // cut before its code
  EXPECT_EQ(IdentifierCode(""), 0u);
}

// What each mode shows of one granted product: the heading, the title with
// the number and its check digit (a consultation's own title and
// "Consulta", with the confirmation buttons), and the notice under it.
TEST_F(ResultScreen, WhatEachModeShows) {
  // PRD_PFINAL 0 leaves nothing to pay, which the loop checks as no reminder and no bold total.
  AddProduct(0, 3, "DIPIRONA", 1, 1, 1250, 1000, 0, "  ");
  const std::string datasus = "Sr.(a) Farmacêutico/Atendente:\r\n";
  const std::string prices = "Os preços constantes nesta autorização";
  struct Case {
    int mode;
    const char* heading;
    const char* title;
    const char* box;
    bool confirm;
    const std::string& notice;  // what the messages begin with
  } cases[] = {
      {RESULT_AUTHORIZATION, "Autorizador Quorvian", "Resposta de Autorização Número 98765-4", "98765-4", false,
       prices},
      {RESULT_STORED, "Autorizador Quorvian", "Resposta de Autorização Número 98765-4", "98765-4", false, prices},
      {RESULT_CONSULTATION, "Autorizador Quorvian", "Consulta de Produtos", "Consulta", true, prices},
      {RESULT_FARMACIA_POPULAR, "Farmácia Popular", "Resposta de Autorização Número 98765-4", "98765-4", false,
       datasus},
  };
  for (const Case& c : cases) {
    // Every mode is given "98765", and every mode except the consultation shows it as "98765-4".
    const ResultView v = BuildResultView(0, c.mode, lot, "98765");
    EXPECT_EQ(v.heading, c.heading) << c.mode;
    EXPECT_EQ(v.windowTitle, c.title) << c.mode;
    EXPECT_EQ(v.numberBox, c.box) << c.mode;
    EXPECT_EQ(v.confirmButtons, c.confirm) << c.mode;
    EXPECT_EQ(v.messages.rfind(c.notice, 0), 0u) << c.mode << ": " << v.messages;
    // Nothing to pay: no reminder to ask for it.
    EXPECT_EQ(v.messages.find("Verifique"), std::string::npos) << c.mode;
    EXPECT_FALSE(v.total3Bold) << c.mode;
  }
}

// The discount column looks each product up in the store's import file, and
// the lookup is logged as the request screen's lookups are.
TEST_F(ResultScreen, DiscountColumnLooksUpAndLogsTheStorePrice) {
  // With this flag on and these Pfix values, the screen reads the store price from the import file
  // named below. The values are reset right after the view is built.
  EditInit()->FARM_FLAGS[FLAG_DISCOUNT] = '1';
  EditPfix()->PFIX_CONS_PREC = 6;
  EditPfix()->PFIX_OPMODE = OPMODE_PDV;  // no question about the file's age
  Settings().gszPathArqImport = dir.File("precos.txt");
  char record[78];
  // One fixed-width record: a 13-character EAN, a 40-character description, two seven-digit
  // prices, an eight-digit category and CRLF. That is 77 characters, plus the terminator, in 78.
  std::snprintf(record, sizeof record, "%-13s%-40s%-7s%-7s%-8s\r\n", "7891234567890", "DIPIRONA DA CASA", "0001500",
                "0001000", "00000003");
  ASSERT_TRUE(platform::WriteFile(Settings().gszPathArqImport.get(), record));
  AddProduct(0, 3, "DIPIRONA", 1, 1, 1250, 750, 300, "  ");
  const ResultView v = BuildResultView(0, RESULT_AUTHORIZATION, lot, "5");
  *EditPfix() = PfixRec{};
  // Both settings are put back before any ASSERT can end the test early, so they never reach later
  // tests.
  EditInit()->FARM_FLAGS[FLAG_DISCOUNT] = '0';
  ASSERT_EQ(v.rows.size(), 1u);
  // The file's store price, 1000, against the product's PRD_PFABRICA, 750, gives (1000 − 750) /
  // 1000 = 25%, or 2500 hundredths.
  EXPECT_EQ(v.rows[0].discount, "25,00");
  const std::string log = testing_support::JoinedLog();
  std::size_t at = log.find("Solicitacao de Preco via Arquivo de Importação");
  ASSERT_NE(at, std::string::npos) << log;
  // Each line is searched for after the previous one, starting from the heading, so the order is
  // checked as well.
  for (const char* line : {"Dados Recebidos: EAN  :7891234567890", "PLoja:0001000", "Categ:00000003"}) {
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line;
  }
}

TEST(ResultTexts, DiscountHostMessageAndNumbers) {
  // DiscountHundredths gives the saving of the programme price over the store price, in hundredths
  // of a percent, rounded up: 200 against 300 is 33.33...%, giving 3334. A zero store price, or a
  // programme price at or above it, gives 0.
  for (auto [store, programme, expected] :
       {std::tuple{0u, 100u, 0L}, {100u, 100u, 0L}, {100u, 150u, 0L}, {1000u, 750u, 2500L}, {300u, 200u, 3334L}}) {
    EXPECT_EQ(DiscountHundredths(store, programme), expected) << store << " " << programme;
  }
  std::string title, body;
  // The text splits at the first '@' only. The title is what comes before it, and the body keeps
  // the rest, later '@' included. The single-byte ã in the body comes back in UTF-8. Without an
  // '@', both parts are empty.
  HostMessageParts("AVISO@Cart\xE3o bloqueado@hoje", &title, &body);
  EXPECT_EQ(title, "AVISO");
  EXPECT_EQ(body, "Cartão bloqueado@hoje");
  HostMessageParts("sem arroba", &title, &body);
  EXPECT_EQ(title + body, "");
  // A nonzero number gets a dash and its check digit, while zero shows the given text as it is.
  // AuthorizationNumberText drops the leading zeros first.
  EXPECT_EQ(BigNumberText(123, "x"), "123-6");
  EXPECT_EQ(BigNumberText(0, "98765-4"), "98765-4");
  EXPECT_EQ(AuthorizationNumberText("000000004711"), "4711-2");
}

// FARM_FLAGS at FLAG_CONVENIO and FLAG_VODID choose the request screen's
// payment buttons; Farmácia Popular and a pharmacy of PBM alone get no
// button, PBM in effect at once.
TEST(RequestOpening, PaymentTypesOfferedByThePermissions) {
  using enum PaymentType;
  constexpr RequestMode kAuth = RequestMode::kAuthorization, kQuery = RequestMode::kConsultation,
                        kPopular = RequestMode::kFarmaciaPopular;
  struct Case {
    const char* flags;
    RequestMode mode;
    bool convenio, pbm, vodid, preselected, atOnce;
    PaymentType focus;
  } cases[] = {
      {"11111111", kAuth, true, true, true, false, false, kVodid},
      {"11111101", kAuth, true, true, false, false, false, kConvenio},
      {"11111011", kAuth, false, true, true, true, false, kVodid},
      {"11111001", kAuth, false, false, false, true, true, kConvenio},
      {"11111001", kQuery, false, false, false, true, true, kConvenio},
      {"11111111", kQuery, true, true, true, false, false, kVodid},
      // Farmácia Popular is PBM alone whatever the permissions.
      {"11111111", kPopular, false, false, false, true, true, kVodid},
      {"11111101", kPopular, false, false, false, true, true, kConvenio},
      // Only "0" refuses.
      {"11111  1", kAuth, true, true, true, false, false, kVodid},
  };
  // Permissions start all on, and each case sets its own string.
  ScopedPermissions permissions("11111111");
  // The flag strings differ only at the sixth and seventh characters. With both on, focus goes to
  // Vodid; with Vodid off, to Convênio; with both off, PBM is preselected and in effect at once.
  // Focus follows the flags even in Farmácia Popular, where no button is offered.
  for (const Case& c : cases) {
    permissions.Set(c.flags);
    const PaymentOffer o = RequestPaymentOffer(c.mode);
    const std::string what = std::string(c.flags) + " mode " + std::to_string(static_cast<int>(c.mode));
    EXPECT_EQ(o.convenio, c.convenio) << what;
    EXPECT_EQ(o.pbm, c.pbm) << what;
    EXPECT_EQ(o.vodid, c.vodid) << what;
    EXPECT_EQ(o.pbmPreselected, c.preselected) << what;
    EXPECT_EQ(o.pbmAtOnce, c.atOnce) << what;
    EXPECT_EQ(o.focus, c.focus) << what;
  }
}

TEST(RequestOpening, ModeAndTitleOfThePaymentTypeChosen) {
  // Each menu command opens the request screen in its own mode.
  EXPECT_EQ(RequestModeFor(IDM_AUTORIZA), RequestMode::kAuthorization);
  EXPECT_EQ(RequestModeFor(IDM_CONS_CAN), RequestMode::kConsultation);
  EXPECT_EQ(RequestModeFor(IDM_FARM_POP), RequestMode::kFarmaciaPopular);

  struct Case {
    RequestMode mode;
    PaymentType type;
    const char* title;
  } cases[] = {
      {RequestMode::kAuthorization, PaymentType::kConvenio, "Solicitação de Autorização de Convênio Farmácia"},
      {RequestMode::kAuthorization, PaymentType::kPbm, "Solicitação de Autorização"},
      {RequestMode::kAuthorization, PaymentType::kVodid, "Solicitação de Autorização"},
      {RequestMode::kConsultation, PaymentType::kConvenio, "Consulta de Produtos Convênio Farmácia"},
      {RequestMode::kConsultation, PaymentType::kPbm, "Consulta de Produtos PBM"},
      {RequestMode::kConsultation, PaymentType::kVodid, "Consulta de Produtos PBM"},
      {RequestMode::kFarmaciaPopular, PaymentType::kConvenio, "Solicitação de Autorização DATASUS"},
      {RequestMode::kFarmaciaPopular, PaymentType::kPbm, "Solicitação de Autorização"},
  };
  // Vodid shares PBM's titles. Farmácia Popular gets the DATASUS title with kConvenio and the
  // plain title with kPbm.
  for (const Case& c : cases)
    EXPECT_STREQ(RequestWindowTitle(c.mode, c.type), c.title)
        << static_cast<int>(c.mode) << "/" << static_cast<int>(c.type);
}

}  // namespace
