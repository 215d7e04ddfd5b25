// Layout V2 of the command files: the oldest command set (no authorization
// request and no balance), the transactions run by the handler itself
// through their retry wrappers, and connect/disconnect without an answer.
#include <cstring>
#include <random>

#include "automation/dependent_file.h"
#include "automation/dispatcher.h"
#include "core/dailycheck.h"
#include "core/log.h"
#include "core/state.h"
#include "hostlink/connection.h"
#include "iso8583/response.h"
#include "platform/clock.h"
#include "store/params.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

using namespace dispatch;

namespace {

struct Command {
  unsigned t;
  CommandFile& file;
  const std::string& line;
  std::string id;
  std::string path;
};

void Answer(const Command& c, const ResponseFile& r) { r.Write(c.t, c.path, ""); }

void AnswerLine(const Command& c, const std::string& line) {
  ResponseFile r;
  r.Line(line);
  Answer(c, r);
}

// Before a transaction: the wait for a transaction under way (an
// operator's, which shares the context and the channel), then the
// initialization check, whose outcome does not stop the command.
void InitCheck(unsigned t) {
  WaitNoActivity();
  if (!bCheckInit(t, false)) return;
  Log(t, "Inicialização Forçada");
  iDoInit(t);
}

// Detail lines (code, quantity, store price) into FILE_TPRD with the
// context's NSU and class; reading stops at a product that cannot be stored.
int ReadProducts(const Command& c) {
  const LotRec& trans = gstTabelaTrans;
  int stored = 0;
  std::string d;
  while (c.file.ReadLine(&d)) {
    if (d.empty() || static_cast<unsigned char>(d[0]) < ' ') continue;
    PrdRec p{};
    p.PRD_NSUPOS = trans.LOT_NSUPOS;
    p.PRD_CONVTP = trans.LOT_CONVTP;
    p.PRD_TIPO = 1;
    ColsToField(d, 0, 13, p.PRD_CODIGO, sizeof p.PRD_CODIGO);
    p.PRD_QTDSOL = static_cast<std::uint16_t>(ColInt16(d, 13, 2));
    p.PRD_PLOJA = ColUInt32(d, 15, 7);
    if (!StoreProduct(c.t, stored, p)) break;
    ++stored;
  }
  return stored;
}

void Sale(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Venda");
  InitCheck(t);
  // An initialization made just now has worked in the context; the sale
  // starts from the context the handler began with (a PBM transaction).
  std::memset(&gstTabelaTrans, 0, sizeof gstTabelaTrans);
  gstTabelaTrans.LOT_CONVTP = TRANS_PBM;
  LotRec& trans = gstTabelaTrans;
  const std::string sale(Cols(c.line, 6, 10));
  const std::string auth(Cols(c.line, 16, 12));
  gszDadosVenda.assign(SALE_DATA_LEN, ' ');
  gszTextoVenda.clear();
  EmptyProductFiles(t, true);
  // Without products the answer carries the last error text as it stands.
  bool ok = ReadProducts(c) > 0;
  if (ok) {
    SetDependentCommand(c.id, c.file.name());
    ok = iDoVenda(t, auth.c_str(), sale.c_str()) == 0;
  }
  ResponseFile r;
  r.Line(response::NsuAndNumber(c.id, "03", ok, LastErrorText(), 0, trans.LOT_NSUHOST));
  if (ok) {
    for (const PrdRec& p : ProductsOf(t, FILE_PRD, trans.LOT_NSUPOS, -1)) r.Line(ProductLineV2Sale(p));
    if (!gszTextoVenda.empty()) r.Line(gszTextoVenda);
  }
  Answer(c, r);
  StatusIdle();
}

void Query(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Consulta");
  InitCheck(t);
  LotRec& trans = gstTabelaTrans;
  std::memset(&trans, 0, sizeof trans);
  gszTrilha1[0] = gszTrilha2[0] = '\0';
  std::uint32_t nsu = NewNsu(t, TRANS_PBM);
  if (nsu == 0) {
    StatusIdle();
    return;
  }
  trans.LOT_NSUPOS = nsu;
  trans.LOT_CONVTP = TRANS_PBM;
  EmptyProductFiles(t, false);
  char number[AUTH_NUMBER_LEN + 1] = {};
  std::string text(Cols(c.line, 6, 12));
  std::snprintf(number, sizeof number, "%s", text.c_str());
  SetDependentCommand(c.id, c.file.name());
  bool ok = iDoAutorizacao(t, number, sizeof number - 1) == 0;
  ResponseFile r;
  r.Line(response::NsuAndNumber(c.id, "04", ok, LastErrorText(), 0, trans.LOT_NSUHOST));
  if (ok)
    for (const PrdRec& p : ProductsOf(t, FILE_TPRD, trans.LOT_NSUPOS, -1)) r.Line(ProductLineV2Query(p));
  Answer(c, r);
  StatusIdle();
}

void Cancellation(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Cancelamento");
  InitCheck(t);
  LotRec& trans = gstTabelaTrans;
  const std::string auth(Cols(c.line, 8, 12));
  trans.LOT_CONVTP = TRANS_PBM;
  EmptyProductFiles(t, false);
  std::uint32_t nsu = NewNsu(t, trans.LOT_CONVTP);
  if (nsu == 0) {
    StatusIdle();
    return;
  }
  trans.LOT_NSUPOS = nsu;
  int stored = ReadProducts(c);
  Log(t, "Produtos lidos:%d", stored);
  SetDependentCommand(c.id, c.file.name());
  bool ok = iDoCancelamento(t, CANC_BY_NUMBER, auth.c_str(), "") == 0;
  AnswerLine(c, response::Status(c.id, "10", ok, LastErrorText()));
  StatusIdle();
}

void Initialization(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Inicialização");
  WaitNoActivity();
  static std::mt19937 gen(static_cast<std::mt19937::result_type>(platform::NowMs()));
  platform::SleepMs(std::uniform_int_distribution<unsigned>(0, 4999)(gen));
  int result = iDoInit(t);
  if (result == -1) SetLastErrorText("Erro ao criar o processo InicThread !");
  AnswerLine(c, response::Status(c.id, "10", result == 0, LastErrorText()));
  StatusIdle();
}

void Closing(const Command& c) {
  Log(c.t, "Recebido comando de Fechamento");
  WaitNoActivity();
  bool ok = iDoFechamento(c.t) == 0;
  AnswerLine(c, response::Status(c.id, "10", ok, LastErrorText()));
  StatusIdle();
}

void Print(const Command& c) {
  Log(c.t, "Recebido comando de Impressão");
  ResponseFile r;
  if (!gszTextoVenda.empty()) {
    r.Line(Fmt("%4.4s13OK", c.id.c_str()));
    r.Line(gszTextoVenda);
  } else {
    r.Line(Fmt("%4.4s13ERFALHA NA IMPRES", c.id.c_str()));
  }
  Answer(c, r);
}

void RunCommand(const Command& c) {
  const std::string code(Cols(c.line, 4, 2));
  switch (ColInt16(c.line, 4, 2)) {
    case 3:
      Sale(c);
      break;
    case 4:
      Query(c);
      break;
    case 10:
      switch (ColInt16(c.line, 6, 2)) {
        case 3:
          Log(c.t, "Recebido comando de Reimpressão");
          AnswerLine(c, Fmt("%4.4s10ERFALHA NA IMPRES", c.id.c_str()));
          break;
        case 20:
          Closing(c);
          break;
        case 21:
          Cancellation(c);
          break;
        case 23:
          Initialization(c);
          break;
        default:
          break;
      }
      break;
    case 13:
      Print(c);
      break;
    case 80: {
      Log(c.t, "Recebido comando de Conexão");
      const char type = gstInit.COM_TIPOCON1;
      if (type != '2' && type != '3') iDialHost(c.t, 1);
      break;
    }
    case 81:
      Log(c.t, "Recebido comando de Desconexão");
      CloseHost(c.t);
      break;
    case 97:
      Log(c.t, "Recebido comando de Teste de Atividade");
      AnswerLine(c, Fmt("%4.4s97OK", c.id.c_str()));
      break;
    default:
      Log(c.t, "Recebido comando desconhecido (%s)", ForLog(code).c_str());
      AnswerLine(c, Fmt("%4.4s%sERComando Desconhecido", c.id.c_str(), code.c_str()));
      break;
  }
}

}  // namespace

int iTrataArquivoV2(unsigned dwThread, CommandFile& file) {
  Log(dwThread, "iTrataArquivoV2: Iniciando");
  std::memset(&gstTabelaTrans, 0, sizeof gstTabelaTrans);
  gstTabelaTrans.LOT_CONVTP = TRANS_PBM;
  const std::string path = ResponsePath(file.name());
  std::string line;
  for (;;) {
    if (!file.ReadLine(&line)) {
      Log(dwThread, "End of file, exiting");
      return WritePfix(dwThread) == 0 ? TRATA_OK : TRATA_PFIX;
    }
    Log(dwThread, "Read line:%s", ForLog(line).c_str());
    if (file.lines() > CMD_LINE_LIMIT) {
      Log(dwThread, "Excedido o número máximo de linhas, ABORTANDO");
      return TRATA_OK;
    }
    if (file.lines() != 1) continue;
    RunCommand(Command{dwThread, file, line, std::string(Cols(line, 0, 4)), path});
  }
}
