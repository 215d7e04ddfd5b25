// Layout V3 of the command files: three-digit convênio codes, its own
// response lines, the POS NSU taken straight from the operation record, and
// the initialization check that never stops a command.
#include <cstdio>

#include "automation/dispatcher.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "iso8583/response.h"
#include "transactions/framework.h"
#include "transactions/workers.h"
#include "store/params.h"

using namespace dispatch;

namespace {

// The next POS NSU, taken from the operation record's counter (saved when
// the transaction starts).
std::uint32_t NextNsu(unsigned, int) {
  auto oper = EditOper();
  oper->OPER_NSU = NsuAfter(oper->OPER_NSU);
  return oper->OPER_NSU;
}

// Class of a three-digit convênio code: 0 PBM, 999 convênio, any other from
// the convênio table. `kind` gets the kind character the query answers with.
// False (after the report) when the code is not in the table.
bool ClassOf(unsigned t, std::uint32_t code, bool typeThreeIsPbm, int* transClass, char* kind) {
  if (code == 0) {
    *transClass = TRANS_PBM;
    *kind = '1';
    return true;
  }
  if (code == 999) {
    *transClass = TRANS_CONV;
    *kind = '2';
    return true;
  }
  ConvRec conv{};
  if (!FindConvenio(t, code, &conv)) {
    Refuse(t, Fmt("CONVENIO INVALIDO (%d)", static_cast<int>(code)));
    *kind = '1';
    return false;
  }
  *transClass = conv.TIPO == '1' || (typeThreeIsPbm && conv.TIPO == '3') ? TRANS_PBM : TRANS_CONV;
  *kind = StoredChar(conv.TIPO);
  return true;
}

// The authorization takes a convênio of type '3' as PBM too.
bool ClassOfAuthorization(unsigned t, std::uint32_t code, int* transClass) {
  char kind = '1';
  return ClassOf(t, code, true, transClass, &kind);
}

// Class of a product sold from its payment type.
int ClassOfPayment(char kind) { return kind == '1' || kind == 1 ? TRANS_PBM : TRANS_CONV; }

bool HasValue(const PrdRec& p) { return p.PRD_PLOJA != 0; }

// 01: products are stored with the NSU but without a class, and listed in
// the answer by the NSU alone.
const AuthorizationLayout kAuthorization{
    .minHeader = 0,
    .header = {.conv = {25, 3}, .track2 = 28, .track1 = 65, .date = 141, .kind = 147, .number = 148, .state = 157},
    .classOf = ClassOfAuthorization,
    .drawNsu = NextNsu,
    .details = {.codigo = {0, 13}, .catCod = {22, 8}, .qtdSol = {13, 2}, .ploja = {15, 7}, .skipBelowBlank = true,
                .uniqueCodes = true, .withClass = false, .hasValue = HasValue,
                .needsProducts = true},
    .headerLine = response::AuthV3,
    .productLine = ProductLineV3,
    .productsByClass = false,
};

int Authorization01(const Command& c) { return Authorization(c, kAuthorization); }

// 03 and 10/21 detail lines: code, quantity, store price, payment type,
// category.
constexpr DetailRules kSaleLines{.codigo = {0, 13}, .catCod = {23, 8}, .qtdSol = {13, 2}, .ploja = {15, 7},
                                 .tipoPgm = {22, 1}, .skipBelowBlank = true};

// 03: POS NSU always zero; the receipt text on a line of its own.
void SaleAnswer(const Command& c, bool ok, ResponseFile* r) {
  r->Line(response::NsuAndNumber(c.id, "03", ok, LastErrorText(), 0, TransactionContext().LOT_NSUHOST));
  if (ok && !ThisTransaction().saleText.empty()) r->Line(ThisTransaction().saleText);
}

DetailRules SaleDetails() {
  DetailRules rules = kSaleLines;
  rules.samePayment = true;
  rules.classOfPayment = ClassOfPayment;
  rules.needsProducts = true;
  return rules;
}

const SaleLayout kSale{.details = SaleDetails(), .answer = SaleAnswer};

int Sale03(const Command& c) { return Sale(c, kSale); }

// 04: query; the class from the convênio code, no NSU drawn, the convênio
// kind at the end of the header line.
int Query(const Command& c) {
  const unsigned t = c.t;
  const char* prefix = c.layout.prefix;
  Log(t, "%sRecebido comando de Consulta", prefix);
  if (BeforeTransaction(c) == TRANS_STOPPED) return TRATA_PARADA;
  ClearContext();
  LotRec& trans = TransactionContext();
  const std::string number(Cols(c.line, 6, 12));
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", number.c_str());
  trans.LOT_NSUHOST = ColUInt32(c.line, 6, 12);
  trans.LOT_CONV = ColUInt32(c.line, 18, 3);
  int transClass = TRANS_PBM;
  char kind = '1';
  // The header and, on OK, the products of the answer (logged with `log`).
  auto answer = [&](bool ok, bool log) {
    // Made on the thread that asks for it: inside the store transaction,
    // the worker's transaction; afterwards, the one taken back here.
    const LotRec& now = TransactionContext();
    ResponseFile r;
    r.Line(response::NsuAndNumber(c.id, "04", ok, LastErrorText(), now.LOT_NSUPOS, now.LOT_NSUHOST) +
           std::string(1, ok ? kind : '1'));
    if (!ok) return r;
    if (log) Log(t, "%sNSU Atual do POS:%08ld", prefix, static_cast<long>(now.LOT_NSUPOS));
    for (const PrdRec& p : ProductsOf(ThisTransaction().products, now.LOT_NSUPOS, -1)) {
      if (log) {
        Log(t, "%sLido de FILE_TPRD:%08ld %s", prefix, static_cast<long>(p.PRD_NSUPOS),
            ZeroPadded(Stored(p.PRD_CODIGO, 13), 13).c_str());
      }
      r.Line(ProductLineV3(p));
    }
    return r;
  };
  bool ok = ClassOf(t, trans.LOT_CONV, false, &transClass, &kind);
  if (ok) {
    trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
    EmptyProductFiles();
    KeepAnswer keep([&] { return answer(true, false); }, {}, [&] { return answer(false, false); });
    ok = RunAuthorization(c);
  }
  if (LeftForNextStart()) return TRATA_PARADA;
  Answer(c, answer(ok, true));
  StatusIdle();
  return TRATA_OK;
}

// 10/21: cancellation; the class from the convênio code. The host echoes
// the request's NSU and the answer is checked against the terminal's last
// one, so the cancellation draws its own.
int Cancellation(const Command& c) {
  const unsigned t = c.t;
  Log(t, "%sRecebido comando de Cancelamento", c.layout.prefix);
  if (BeforeTransaction(c) == TRANS_STOPPED) return TRATA_PARADA;
  EmptyProductFiles();
  ClearContext();
  LotRec& trans = TransactionContext();
  const std::string auth(Cols(c.line, 8, 12));
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", auth.c_str());
  trans.LOT_CONV = ColUInt32(c.line, 20, 3);
  const std::string sale(Cols(c.line, 23, 10));
  trans.LOT_TIPOTR = sale == "0000000000" ? TIPOTR_CANCEL_AUTHORIZATION : TIPOTR_CANCEL_SALE;
  int transClass = TRANS_PBM;
  char kind = '1';
  bool ok = ClassOf(t, trans.LOT_CONV, false, &transClass, &kind);
  if (ok) {
    if (!TakeNsu(c, transClass, NextNsu)) return TRATA_OK;
    Log(t, "%sProdutos lidos:%d", c.layout.prefix, ReadDetails(c, kSaleLines).stored);
    auto line = [&](bool done) {
      const LotRec& now = TransactionContext();
      return response::NsuAndNumber(c.id, "10", done, LastErrorText(), now.LOT_NSUPOS, now.LOT_NSUHOST);
    };
    KeepAnswer keep(LineAnswer([&] { return line(true); }), {}, LineAnswer([&] { return line(false); }));
    ok = RunCancellation(c, CANC_PREPARED, auth, sale);
  }
  return Reply(c, response::NsuAndNumber(c.id, "10", ok, LastErrorText(), trans.LOT_NSUPOS, trans.LOT_NSUHOST));
}

int Reprint13(const Command& c) { return Reprint(c, "13", false); }

int Initialization23(const Command& c) { return Initialization(c, false, Tables::kV3); }

// 70: answered with code 10.
const BalanceLayout kBalance{.conv = {25, 3}, .track2 = 28, .track1 = 65, .drawNsu = NextNsu, .code = "10"};

int Balance70(const Command& c) { return Balance(c, kBalance); }

constexpr CommandEntry kCommands[] = {
    {1, -1, Authorization01}, {3, -1, Sale03},        {4, -1, Query},
    {10, 3, Reprint13},       {10, 20, Closing},      {10, 21, Cancellation},
    {10, 23, Initialization23}, {70, -1, Balance70},  {80, -1, Connect},
    {81, -1, Disconnect},     {97, -1, ActivityTest},
};

constexpr CardColumns kCards[] = {{1, 28, 65}, {70, 28, 65}};

const Layout kLayout{
    .starting = "iTrataArquivoV3: Iniciando",
    .prefix = "TrataArquivoV3: ",
    .clearsContext = false,
    .savesAtEnd = false,  // the command file is removed at the end of the file as it stands
    .runsItself = false,
    .initStops = false,
    .answersLink = true,
    .noDial = kNoDialDirect,
    .commands = kCommands,
    .cards = kCards,
};

}  // namespace

int TrataArquivoV3(unsigned dwThread, CommandFile& file) { return HandleFile(dwThread, file, kLayout); }

LineRules dispatch::LineRulesV3() { return {&kAuthorization.header, &kBalance, {kAuthorization.details, kSale.details, kSaleLines}}; }
