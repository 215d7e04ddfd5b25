// Layout V3 of the command files: three-digit convênio codes, its own
// response lines, the POS NSU taken straight from the operation record, and
// the initialization check that never stops a command.
#include <cstring>
#include <set>

#include "automation/dependent_file.h"
#include "automation/dispatcher.h"
#include "automation/interface_files.h"
#include "core/dailycheck.h"
#include "core/log.h"
#include "core/state.h"
#include "hostlink/connection.h"
#include "iso8583/response.h"
#include "transactions/workers.h"

using namespace dispatch;

namespace {

#define V3 "TrataArquivoV3: "

struct Command {
  unsigned t;
  CommandFile& file;
  const std::string& line;
  std::string id;
  std::string path;
};

void Answer(const Command& c, const ResponseFile& r) { r.Write(c.t, c.path, V3); }

void AnswerLine(const Command& c, const std::string& line) {
  ResponseFile r;
  r.Line(line);
  Answer(c, r);
}

// The activity wait and the initialization check before a transaction; a
// failed initialization does not stop the command.
void Prepare(unsigned t) {
  WaitNoActivity();
  InitIfDue(t);
}

// The next POS NSU, taken from the operation record's counter (saved when
// the transaction starts).
std::uint32_t NextNsu() {
  gstOper.OPER_NSU = gstOper.OPER_NSU >= 999999 ? 1 : gstOper.OPER_NSU + 1;
  return gstOper.OPER_NSU;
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

// Detail lines of a sale or cancellation into FILE_TPRD; the class of each
// line follows its payment type. False when the payment types differ.
bool ReadSaleLines(const Command& c, bool checkKinds, int* stored, bool* lost) {
  LotRec& trans = gstTabelaTrans;
  std::string d;
  bool first = true;
  char firstKind = 0;
  while (c.file.ReadLine(&d)) {
    if (d.empty() || static_cast<unsigned char>(d[0]) < ' ') continue;
    const char kind = d.size() > 22 ? d[22] : '\0';
    if (first) firstKind = kind;
    first = false;
    if (checkKinds && kind != firstKind) {
      Refuse(c.t, "Codigo de Tipo de Pagamento Invalido");
      return false;
    }
    const int transClass = kind == '1' || kind == 1 ? TRANS_PBM : TRANS_CONV;
    PrdRec p{};
    p.PRD_NSUPOS = trans.LOT_NSUPOS;
    p.PRD_CONVTP = static_cast<std::uint8_t>(checkKinds ? transClass : trans.LOT_CONVTP);
    if (checkKinds) trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
    p.PRD_TIPO = 1;
    ColsToField(d, 0, 13, p.PRD_CODIGO, sizeof p.PRD_CODIGO);
    p.PRD_QTDSOL = static_cast<std::uint16_t>(ColInt16(d, 13, 2));
    p.PRD_PLOJA = ColUInt32(d, 15, 7);
    p.PRD_TIPO_PGM = kind;
    ColsToField(d, 23, 8, p.PRD_CAT_COD, sizeof p.PRD_CAT_COD);
    if (!StoreProduct(c.t, *stored, p)) {
      *lost = true;
      return true;
    }
    ++*stored;
  }
  return true;
}

int Authorization(const Command& c) {
  const unsigned t = c.t;
  Log(t, V3 "Recebido comando de Autorização");
  Prepare(t);
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  TakeCard(c.line, 6, trans.LOT_NUM_CART);
  trans.LOT_CONV = ColUInt32(c.line, 25, 3);
  int transClass = TRANS_PBM;
  char kind = '1';
  if (!ClassOf(t, trans.LOT_CONV, true, &transClass, &kind)) {
    AnswerLine(c, response::AuthV3(c.id, false, LastErrorText(), trans));
    StatusIdle();
    return TRATA_OK;
  }
  trans.LOT_NSUPOS = NextNsu();
  trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
  TakeTrack(c.line, 28, TRACK2_LEN, gszTrilha2, true);
  TakeTrack(c.line, 65, TRACK1_LEN, gszTrilha1, true);
  trans.LOT_DATAREC = PrescriptionDate(ColInt16(c.line, 141, 2), ColInt16(c.line, 143, 2), ColInt16(c.line, 145, 2));
  trans.LOT_IDPROTP = static_cast<std::uint8_t>(ColInt16(c.line, 147, 1));
  trans.LOT_IDPRO = ColUInt32(c.line, 148, 9);
  ColsToField(c.line, 157, 2, trans.LOT_UFMED, sizeof trans.LOT_UFMED);
  gszNumAutorizacao[0] = '\0';

  EmptyProductFiles(t, true);
  std::set<std::string> codes;
  int stored = 0;
  bool refused = false, lost = false;
  std::string d;
  while (c.file.ReadLine(&d)) {
    if (d.empty() || static_cast<unsigned char>(d[0]) < ' ') continue;
    PrdRec p{};
    p.PRD_NSUPOS = trans.LOT_NSUPOS;
    p.PRD_TIPO = 1;
    ColsToField(d, 0, 13, p.PRD_CODIGO, sizeof p.PRD_CODIGO);
    p.PRD_QTDSOL = static_cast<std::uint16_t>(ColInt16(d, 13, 2));
    p.PRD_PLOJA = ColUInt32(d, 15, 7);
    ColsToField(d, 22, 8, p.PRD_CAT_COD, sizeof p.PRD_CAT_COD);
    if (!codes.insert(std::string(p.PRD_CODIGO, sizeof p.PRD_CODIGO)).second) {
      Refuse(t, "Produto repetido");
      refused = true;
      break;
    }
    if (!StoreProduct(t, stored, p)) {
      lost = true;
      break;
    }
    PrdRec back{};
    if (POS_iFileRead(t, FILE_TPRD, stored, REC_LEN_PRD, &back) != 0) {
      ErrorReport(t, "Erro Leitura Produtos");
      StatusIdle();
      return TRATA_LEITURA;
    }
    ++stored;
    if (p.PRD_PLOJA != 0) trans.LOT_TEMVALOR = 1;
  }
  if (!refused && (lost || stored == 0)) {
    Refuse(t, "Nenhum produto informado");
    refused = true;
  }
  if (refused) {
    AnswerLine(c, response::AuthV3(c.id, false, LastErrorText(), trans));
    StatusIdle();
    return TRATA_OK;
  }
  SetDependentCommand(c.id, c.file.name());
  bool ok = RunWorker(StartAutoThread(), "AutoThread", gbEmAutorizacao) && giLastAuto == 0;
  ResponseFile r;
  r.Line(response::AuthV3(c.id, ok, LastErrorText(), trans));
  if (ok)
    for (const PrdRec& p : ProductsOf(t, FILE_TPRD, trans.LOT_NSUPOS, -1)) r.Line(ProductLineV3(p));
  Answer(c, r);
  GenerateFile(t);
  StatusIdle();
  return TRATA_OK;
}

void Sale(const Command& c) {
  const unsigned t = c.t;
  Log(t, V3 "Recebido comando de Venda");
  Prepare(t);
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  gszDadosVenda.assign(SALE_DATA_LEN, ' ');
  const std::string sale(Cols(c.line, 6, 10));
  const std::string auth(Cols(c.line, 16, 12));
  gszTextoVenda.clear();
  EmptyProductFiles(t, true);
  int stored = 0;
  bool lost = false;
  bool ok = ReadSaleLines(c, true, &stored, &lost);
  if (ok && (lost || stored == 0)) {
    Refuse(t, "Nenhum produto informado");
    ok = false;
  }
  if (ok) {
    SetDependentCommand(c.id, c.file.name());
    ok = RunWorker(StartVendThread(auth, sale), "VendThread", gbEmVenda) && giLastVenda == 0;
  }
  ResponseFile r;
  r.Line(response::NsuAndNumber(c.id, "03", ok, LastErrorText(), 0, trans.LOT_NSUHOST));
  if (ok && !gszTextoVenda.empty()) r.Line(gszTextoVenda);
  Answer(c, r);
  StatusIdle();
}

void Query(const Command& c) {
  const unsigned t = c.t;
  Log(t, V3 "Recebido comando de Consulta");
  Prepare(t);
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  const std::string number(Cols(c.line, 6, 12));
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%s", number.c_str());
  trans.LOT_NSUHOST = ColUInt32(c.line, 6, 12);
  trans.LOT_CONV = ColUInt32(c.line, 18, 3);
  int transClass = TRANS_PBM;
  char kind = '1';
  bool ok = ClassOf(t, trans.LOT_CONV, false, &transClass, &kind);
  if (ok) {
    trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
    EmptyProductFiles(t, false);
    SetDependentCommand(c.id, c.file.name());
    ok = RunWorker(StartAutoThread(), "AutoThread", gbEmAutorizacao) && giLastAuto == 0;
  }
  ResponseFile r;
  r.Line(response::NsuAndNumber(c.id, "04", ok, LastErrorText(), trans.LOT_NSUPOS, trans.LOT_NSUHOST) +
         std::string(1, ok ? kind : '1'));
  if (ok) {
    Log(t, V3 "NSU Atual do POS:%08ld", static_cast<long>(trans.LOT_NSUPOS));
    for (const PrdRec& p : ProductsOf(t, FILE_TPRD, trans.LOT_NSUPOS, -1)) {
      Log(t, V3 "Lido de FILE_TPRD:%08ld %13.13s", static_cast<long>(p.PRD_NSUPOS), Stored(p.PRD_CODIGO, 13).c_str());
      r.Line(ProductLineV3(p));
    }
  }
  Answer(c, r);
  StatusIdle();
}

void Cancellation(const Command& c) {
  const unsigned t = c.t;
  Log(t, V3 "Recebido comando de Cancelamento");
  Prepare(t);
  EmptyProductFiles(t, false);
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  const std::string auth(Cols(c.line, 8, 12));
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%s", auth.c_str());
  trans.LOT_CONV = ColUInt32(c.line, 20, 3);
  const std::string sale(Cols(c.line, 23, 10));
  trans.LOT_TIPOTR = sale == "0000000000" ? 3 : 4;
  int transClass = TRANS_PBM;
  char kind = '1';
  bool ok = ClassOf(t, trans.LOT_CONV, false, &transClass, &kind);
  if (ok) {
    trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
    int stored = 0;
    bool lost = false;
    ReadSaleLines(c, false, &stored, &lost);
    Log(t, V3 "Produtos lidos:%d", stored);
    SetDependentCommand(c.id, c.file.name());
    ok = RunWorker(StartCancThread(CANC_PREPARED, auth, sale), "CancThread", gbEmCancelamento) && giLastCanc == 0;
  }
  AnswerLine(c, response::NsuAndNumber(c.id, "10", ok, LastErrorText(), trans.LOT_NSUPOS, trans.LOT_NSUHOST));
  StatusIdle();
}

void Initialization(const Command& c) {
  const unsigned t = c.t;
  Log(t, V3 "Recebido comando de Inicialização");
  WaitNoActivity();
  int result = iDoInit(t);
  if (result == -1) SetLastErrorText("Erro ao criar o processo InicThread !");
  ResponseFile r;
  r.Line(response::Status(c.id, "10", result == 0, LastErrorText()));
  if (result == 0) {
    for (const std::string& line : TableLines(t, true)) r.Line(line);
    MenuRefresh(1);
  }
  Answer(c, r);
  StatusIdle();
}

void Balance(const Command& c) {
  const unsigned t = c.t;
  Log(t, V3 "Recebido comando de Saldo");
  Prepare(t);
  EmptyProductFiles(t, false);
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  TakeCard(c.line, 6, trans.LOT_NUM_CART);
  trans.LOT_CONV = ColUInt32(c.line, 25, 3);
  TakeTrack(c.line, 28, TRACK2_LEN, gszTrilha2, false);
  TakeTrack(c.line, 65, TRACK1_LEN, gszTrilha1, false);
  trans.LOT_NSUPOS = NextNsu();
  trans.LOT_CONVTP = TRANS_SALDO;
  bool ok = RunWorker(StartSaldThread(), "SaldThread", gbEmSaldo) && giLastSaldo == 0;
  AnswerLine(c, response::Balance(c.id, "10", ok, LastErrorText(), trans));
  StatusIdle();
}

void Reprint(const Command& c) {
  Log(c.t, V3 "Recebido comando de Reimpressão");
  ResponseFile r;
  if (!gszTextoVenda.empty()) {
    r.Line(response::Status(c.id, "13", true, ""));
    r.Line(gszTextoVenda);
  } else {
    r.Line(response::Status(c.id, "13", false, "FALHA NA IMPRESSAO"));
  }
  Answer(c, r);
  StatusIdle();
}

void Closing(const Command& c) {
  Log(c.t, V3 "Recebido comando de Fechamento");
  WaitNoActivity();
  bool ok = RunWorker(StartFechThread(), "FechThread", gbEmFechamento) && giLastFech == 0;
  AnswerLine(c, response::Status(c.id, "10", ok, LastErrorText()));
  StatusIdle();
}

int RunCommand(const Command& c) {
  const std::string code(Cols(c.line, 4, 2));
  switch (ColInt16(c.line, 4, 2)) {
    case 1:
      return Authorization(c);
    case 3:
      Sale(c);
      break;
    case 4:
      Query(c);
      break;
    case 10:
      switch (ColInt16(c.line, 6, 2)) {
        case 3:
          Reprint(c);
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
    case 70:
      Balance(c);
      break;
    case 80: {
      Log(c.t, V3 "Recebido comando de Conexão");
      const char type = gstInit.COM_TIPOCON1;
      int result = type == '2' || type == '3' || type == '5' || type == '6' ? 0 : iDialHost(c.t, 1);
      AnswerLine(c, result == 0 ? Fmt("%4.4s80OK", c.id.c_str()) : Fmt("%4.4s80ER %d", c.id.c_str(), result));
      break;
    }
    case 81:
      Log(c.t, V3 "Recebido comando de Desconexão");
      CloseHost(c.t);
      AnswerLine(c, Fmt("%4.4s81OK", c.id.c_str()));
      break;
    case 97:
      Log(c.t, V3 "Recebido comando de Teste de Atividade");
      AnswerLine(c, Fmt("%4.4s97OK", c.id.c_str()));
      break;
    default:
      Log(c.t, V3 "Recebido comando desconhecido (%s)", ForLog(code).c_str());
      AnswerLine(c, Fmt("%4.4s%sERComando Desconhecido", c.id.c_str(), code.c_str()));
      break;
  }
  return TRATA_OK;
}

}  // namespace

int TrataArquivoV3(unsigned dwThread, CommandFile& file) {
  Log(dwThread, "iTrataArquivoV3: Iniciando");
  gstTabelaTrans.LOT_CONVTP = TRANS_PBM;
  const std::string path = ResponsePath(file.name());
  std::string line;
  for (;;) {
    if (!file.ReadLine(&line)) {
      Log(dwThread, V3 "End of file, exiting");
      return TRATA_OK;  // the fixed parameters are not saved in this layout
    }
    Log(dwThread, V3 "Read line:%s", ForLog(line).c_str());
    if (file.lines() > CMD_LINE_LIMIT) {
      Log(dwThread, "Excedido o número máximo de linhas, ABORTANDO");
      return TRATA_OK;
    }
    if (file.lines() != 1) continue;
    Command c{dwThread, file, line, std::string(Cols(line, 0, 4)), path};
    int result = RunCommand(c);
    if (result != TRATA_OK) return result;
  }
}
