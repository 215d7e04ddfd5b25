// Layout V2 of the command files: the oldest command set (no authorization
// request and no balance), the transactions run by the handler itself
// through their retry wrappers, and connect/disconnect without an answer.
#include <cstdio>
#include <cstring>

#include "transactions/dependent_file.h"
#include "automation/dispatcher.h"
#include "base/log.h"
#include "base/state.h"
#include "iso8583/response.h"
#include "store/params.h"
#include "transactions/framework.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

using namespace dispatch;

namespace {

// 03 and 10/21 detail lines: code, quantity, store price; the context's
// class.
constexpr DetailRules kLines{.codigo = {0, 13}, .qtdSol = {13, 2}, .ploja = {15, 7}, .skipBelowBlank = true};

// 03: after the header, the sale's products as stored (code, quantity
// approved, prices), then the receipt text.
void SaleAnswer(const Command& c, bool ok, ResponseFile* r) {
  const LotRec& trans = TransactionContext();
  r->Line(response::NsuAndNumber(c.id, "03", ok, LastErrorText(), 0, trans.LOT_NSUHOST));
  if (!ok) return;
  for (const PrdRec& p : ProductsOf(c.t, FILE_PRD, trans.LOT_NSUPOS, -1)) r->Line(ProductLineV2Sale(p));
  if (!ThisTransaction().saleText.empty()) r->Line(ThisTransaction().saleText);
}

const SaleLayout kSale{.details = kLines, .answer = SaleAnswer};

int Sale03(const Command& c) { return Sale(c, kSale); }

// 04: query of an authorization, always PBM, with the products of the answer.
int Query(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Consulta");
  if (BeforeTransaction(c) == TRANS_STOPPED) return TRATA_PARADA;
  ClearContext();
  if (!TakeNsu(c, TRANS_PBM, DrawNsu)) return TRATA_OK;
  EmptyProductFiles();
  char number[AUTH_NUMBER_LEN + 1] = {};
  const std::string text(Cols(c.line, 6, 12));
  std::snprintf(number, sizeof number, "%s", text.c_str());
  SetDependentCommand(c.id, c.file.name());
  auto answer = [&](bool ok) {
    // Made on the thread that asks for it: inside the store transaction,
    // the worker's transaction; afterwards, the one taken back here.
    const LotRec& trans = TransactionContext();
    ResponseFile r;
    r.Line(response::NsuAndNumber(c.id, "04", ok, LastErrorText(), 0, trans.LOT_NSUHOST));
    if (ok)
      for (const PrdRec& p : ProductsOf(ThisTransaction().products, trans.LOT_NSUPOS, -1)) r.Line(ProductLineV2Query(p));
    return r;
  };
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", number);
  bool ok;
  {
    KeepAnswer keep([&] { return answer(true); });
    const TransactionOutcome outcome = RunTransactionHere(t, TransactionHere(Worker::kAutoThread));
    TakeOutcome(outcome);
    ok = outcome.result == 0;
  }
  LeaveWhenStopped();
  if (LeftForNextStart()) return TRATA_PARADA;
  Answer(c, answer(ok));
  StatusIdle();
  return TRATA_OK;
}

// 10/21: the transaction is found by its authorization number among the
// stored ones.
int Cancellation(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Cancelamento");
  if (BeforeTransaction(c) == TRANS_STOPPED) return TRATA_PARADA;
  LotRec& trans = TransactionContext();
  const std::string auth(Cols(c.line, 8, 12));
  trans.LOT_CONVTP = TRANS_PBM;
  EmptyProductFiles();
  if (!TakeNsu(c, trans.LOT_CONVTP, DrawNsu)) return TRATA_OK;
  Log(t, "Produtos lidos:%d", ReadDetails(c, kLines).stored);
  bool ok;
  {
    KeepAnswer keep(LineAnswer([&] { return response::Status(c.id, "10", true, LastErrorText()); }), {},
                    LineAnswer([&] { return response::Status(c.id, "10", false, LastErrorText()); }));
    ok = RunCancellation(c, CANC_BY_NUMBER, auth, "");
  }
  return Reply(c, response::Status(c.id, "10", ok, LastErrorText()));
}

// 10/03 is always refused; 13 prints the receipt text of the last sale.
int Reprint10(const Command& c) {
  Log(c.t, "Recebido comando de Reimpressão");
  AnswerLine(c, Fmt("%4.4s10ERFALHA NA IMPRES", c.id.c_str()));
  return TRATA_OK;
}

int Print13(const Command& c) {
  Log(c.t, "Recebido comando de Impressão");
  ResponseFile r;
  const std::string receipt = LastSaleMade().receipt;
  if (!receipt.empty()) {
    r.Line(Fmt("%4.4s13OK", c.id.c_str()));
    r.Line(receipt);
  } else {
    r.Line(Fmt("%4.4s13ERFALHA NA IMPRES", c.id.c_str()));
  }
  Answer(c, r);
  return TRATA_OK;
}

// 10/23: without the tables.
int Initialization23(const Command& c) { return Initialization(c, true, Tables::kNone); }

constexpr CommandEntry kCommands[] = {
    {3, -1, Sale03},      {4, -1, Query},           {10, 3, Reprint10}, {10, 20, Closing}, {10, 21, Cancellation},
    {10, 23, Initialization23}, {13, -1, Print13}, {80, -1, Connect},  {81, -1, Disconnect}, {97, -1, ActivityTest},
};

const Layout kLayout{
    .starting = "iTrataArquivoV2: Iniciando",
    .prefix = "",
    .clearsContext = true,
    .savesAtEnd = true,
    .runsItself = true,
    .initStops = false,
    .answersLink = false,
    .noDial = kNoDialTcpSitef,
    .commands = kCommands,
};

}  // namespace

int iTrataArquivoV2(unsigned dwThread, CommandFile& file) { return HandleFile(dwThread, file, kLayout); }

LineRules dispatch::LineRulesV2() { return {nullptr, nullptr, {kLines}}; }
