// Layout V4 of the command files: the full command set, twelve-digit
// convênio codes, a POS NSU drawn for every transaction, and a failed
// initialization that stops the command.
#include <cstdio>

#include "automation/dispatcher.h"
#include "transactions/interface_files.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "iso8583/response.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/workers.h"

using namespace dispatch;

namespace {

// Class of a convênio: 0 is the PBM programme itself, without the table;
// any other code from its type in the table ('1' or '3' PBM).
bool ClassOfConvenio(unsigned t, std::uint32_t code, int* transClass) {
  *transClass = TRANS_PBM;
  if (code == 0) return true;
  ConvRec conv{};
  if (!FindConvenio(t, code, &conv)) {
    Refuse(t, Fmt("CONVENIO INVALIDO (%d)", static_cast<int>(code)));
    return false;
  }
  *transClass = conv.TIPO == '1' || conv.TIPO == '3' ? TRANS_PBM : TRANS_CONV;
  return true;
}

// Class of a convênio type character of a query or cancellation.
int ClassOfType(char type) { return type == '1' || type == '3' ? TRANS_PBM : TRANS_CONV; }

// Class of a product sold from its payment type; PBM only when the pharmacy
// accepts no convênios.
int ClassOfPayment(char kind) { return Init().FARM_FLAGS[FLAG_CONVENIO] == '0' ? TRANS_PBM : ClassOfType(kind); }

bool HasValue(const PrdRec& p) { return p.PRD_PMC != 0 || p.PRD_PLOJA != 0; }

// 01: authorization request with the product lines.
const AuthorizationLayout kAuthorization{
    .minHeader = 168,
    .header = {.conv = {25, 12}, .track2 = 55, .track1 = 92, .date = 37, .kind = 43, .number = 44, .state = 53},
    .classOf = ClassOfConvenio,
    .drawNsu = DrawNsu,
    .details = {.codigo = {0, 13}, .tprCod = {13, 7}, .catCod = {20, 8}, .qtdSol = {28, 2}, .pmc = {30, 7},
                .ploja = {37, 7}, .skipBelowBlank = true, .minLength = 44, .shortRefuses = true,
                .uniqueCodes = true, .hasValue = HasValue, .needsProducts = true},
    .headerLine = response::AuthV4,
    .productLine = ProductLineV4,
    .productsByClass = true,
};

int Authorization01(const Command& c) { return Authorization(c, kAuthorization); }

// 03: sale of an authorization; on OK the receipt text and the complementary
// sale data follow the header.
void SaleAnswer(const Command& c, bool ok, ResponseFile* r) {
  r->Line(response::SaleV4(c.id, "03", ok, LastErrorText(), TransactionContext()));
  if (!ok) return;
  r->Line(ThisTransaction().saleText);
  std::string data = ThisTransaction().saleData.substr(0, SALE_DATA_LEN);
  for (char& ch : data) ch = StoredChar(ch);
  data.resize(SALE_DATA_LEN, ' ');
  r->Line(data);
}

const SaleLayout kSale{
    .details = {.codigo = {0, 13}, .tprCod = {31, 7}, .catCod = {23, 8}, .qtdSol = {13, 2}, .ploja = {15, 7},
                .tipoPgm = {22, 1}, .nome = {38, 40}, .minLength = 78, .samePayment = true,
                .classOfPayment = ClassOfPayment, .needsProducts = true},
    .answer = SaleAnswer,
};

int Sale03(const Command& c) { return Sale(c, kSale); }

// 04: query of an existing authorization.
int Query(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Consulta");
  auto header = [&c](bool ok, const LotRec& trans) { return response::QueryV4(c.id, ok, LastErrorText(), trans); };
  // The initialization check comes before the context is prepared: an
  // initialization uses the context itself.
  if (Refused(c, 19, [&](const LotRec& none) { return header(false, none); })) return TRATA_OK;
  ClearContext();
  LotRec& trans = TransactionContext();
  const std::string number(Cols(c.line, 6, 12));
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", number.c_str());
  trans.LOT_NSUHOST = ColUInt32(c.line, 6, 12);
  const char type = c.line[18];
  if (type != '1' && type != '2' && type != '3') {
    Refuse(t, Fmt("TIPO DE CONVENIO INVALIDO (%c)", type));
    return Reply(c, header(false, trans));
  }
  if (!TakeNsu(c, ClassOfType(type), DrawNsu)) return TRATA_OK;
  EmptyProductFiles();

  // The header and, on OK, the products of the answer (logged with `log`).
  auto answer = [&](bool ok, bool log) {
    // Made on the thread that asks for it: inside the store transaction,
    // the worker's transaction; afterwards, the one taken back here.
    const LotRec& now = TransactionContext();
    ResponseFile r;
    r.Line(header(ok, now));
    if (!ok) return r;
    if (log) Log(t, "NSU Atual do POS:%08ld", static_cast<long>(now.LOT_NSUPOS));
    for (const PrdRec& p : ProductsOf(ThisTransaction().products, now.LOT_NSUPOS, now.LOT_CONVTP)) {
      if (log) {
        Log(t, "Lido de FILE_TPRD:%08ld %s", static_cast<long>(p.PRD_NSUPOS),
            ZeroPadded(Stored(p.PRD_CODIGO, 13), 13).c_str());
      }
      r.Line(ProductLineV4(p));
    }
    return r;
  };
  bool ok;
  {
    // The products of the answer join FILE_PRD together with the transaction.
    KeepAnswer keep([&] {
      PrdRec buffer{};
      AppendFile(t, FILE_PRD, FILE_TPRD, REC_LEN_PRD, &buffer);
      return answer(true, false);
    });
    ok = RunAuthorization(c);
  }
  if (LeftForNextStart()) return TRATA_PARADA;
  Answer(c, answer(ok, true));
  StatusIdle();
  return TRATA_OK;
}

// 10/21: cancellation of an authorization or a sale, with the products to
// cancel.
const DetailRules kCancelDetails{.codigo = {0, 13}, .catCod = {23, 8}, .qtdSol = {13, 2}, .ploja = {15, 7},
                                 .tipoPgm = {22, 1}, .nome = {31, 40}, .minLength = 71};

int Cancellation(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Cancelamento");
  auto header = [&c](bool ok, const LotRec& trans) {
    return response::SaleV4(c.id, "10", ok, LastErrorText(), trans);
  };
  if (Refused(c, 31, [&](const LotRec& none) { return header(false, none); })) return TRATA_OK;
  EmptyProductFiles();
  ClearContext();
  LotRec& trans = TransactionContext();
  const std::string auth(Cols(c.line, 8, 12));
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", auth.c_str());
  const std::string sale(Cols(c.line, 21, 10));
  trans.LOT_TIPOTR = sale == "0000000000" ? TIPOTR_CANCEL_AUTHORIZATION : TIPOTR_CANCEL_SALE;
  if (!TakeNsu(c, ClassOfType(c.line[20]), DrawNsu)) return TRATA_OK;
  // The cancellation goes on with the products stored, also when one could
  // not be.
  Log(t, "Produtos lidos:%d", ReadDetails(c, kCancelDetails).stored);
  bool ok;
  {
    KeepAnswer keep(LineAnswer([&] { return header(true, TransactionContext()); }), {},
                    LineAnswer([&] { return header(false, TransactionContext()); }));
    ok = RunCancellation(c, CANC_PREPARED, auth, sale);
  }
  return Reply(c, header(ok, trans));
}

int Reprint10(const Command& c) { return Reprint(c, "10", true); }

int Initialization23(const Command& c) { return Initialization(c, true, Tables::kV4); }

// 70: card balance.
const BalanceLayout kBalance{.conv = {25, 12}, .track2 = 37, .track1 = 74, .drawNsu = DrawNsu, .code = "70"};

int Balance70(const Command& c) { return Balance(c, kBalance); }

constexpr CommandEntry kCommands[] = {
    {1, -1, Authorization01}, {3, -1, Sale03},        {4, -1, Query},
    {10, 3, Reprint10},       {10, 20, Closing},      {10, 21, Cancellation},
    {10, 23, Initialization23}, {70, -1, Balance70},  {80, -1, Connect},
    {81, -1, Disconnect},     {97, -1, ActivityTest},
};

constexpr CardColumns kCards[] = {{1, 55, 92}, {70, 37, 74}};

const Layout kLayout{
    .starting = "iTrataArquivoV4: Iniciando",
    .prefix = "",
    .clearsContext = false,
    .savesAtEnd = true,
    .runsItself = false,
    .initStops = true,
    .answersLink = true,
    .noDial = kNoDialDirect,
    .commands = kCommands,
    .cards = kCards,
};

}  // namespace

int iTrataArquivoV4(unsigned dwThread, CommandFile& file) { return HandleFile(dwThread, file, kLayout); }

LineRules dispatch::LineRulesV4() {
  return {&kAuthorization.header, &kBalance, {kAuthorization.details, kSale.details, kCancelDetails}};
}

int HandleCommandFile(unsigned dwThread, CommandFile& file) {
  switch (Pfix().PFIX_LAYOUT_CMD) {
    case 2:
      return iTrataArquivoV2(dwThread, file);
    case 3:
      return TrataArquivoV3(dwThread, file);
    default:
      return iTrataArquivoV4(dwThread, file);
  }
}
