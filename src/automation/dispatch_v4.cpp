// Layout V4 of the command files, the handler the other layouts are told
// apart from, and what the three handlers share.
#include <cstring>
#include <random>
#include <set>

#include "automation/dependent_file.h"
#include "automation/dispatcher.h"
#include "automation/interface_files.h"
#include "core/dailycheck.h"
#include "core/log.h"
#include "core/state.h"
#include "core/ui.h"
#include "hostlink/connection.h"
#include "iso8583/response.h"
#include "platform/clock.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/workers.h"

// ---------------------------------------------------------------------------
// Response lines

namespace response {

namespace {
const char* Id(const std::string& id) { return id.c_str(); }
}  // namespace

std::string Validity(const LotRec& t) {
  std::string v = Stored(t.LOT_VALSAL, 4);
  if (v.size() < 4) v.insert(0, 4 - v.size(), '0');
  return v;
}

std::string AuthV4(const std::string& id, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s01OK%-40.40s%07lu%012lu%-6.6s%-24.24s%07lu%s", Id(id), "",
               static_cast<unsigned long>(t.LOT_NSUPOS), static_cast<unsigned long>(t.LOT_NSUHOST),
               Stored(t.LOT_DATAVEN, sizeof t.LOT_DATAVEN).c_str(), Stored(t.LOT_NOME_PACIENTE, 24).c_str(),
               static_cast<unsigned long>(t.LOT_SALDO), Validity(t).c_str());
  }
  return Fmt("%4.4s01ER%-40.40s%07lu%012lu000000%24s00000000000", Id(id), error.c_str(),
             static_cast<unsigned long>(t.LOT_NSUPOS), static_cast<unsigned long>(t.LOT_NSUHOST), "");
}

std::string SaleV4(const std::string& id, const char* code, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s%sOK%-40.40s%07lu%012lu", Id(id), code, "", static_cast<unsigned long>(t.LOT_NSUPOS),
               static_cast<unsigned long>(t.LOT_NSUHOST));
  }
  return Fmt("%4.4s%sER%-40.40s%07d%012d", Id(id), code, error.c_str(), 0, 0);
}

std::string QueryV4(const std::string& id, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s04OK%-40.40s%07lu%012lu%s", Id(id), "", static_cast<unsigned long>(t.LOT_SALDO),
               static_cast<unsigned long>(t.LOT_NSUHOST), Validity(t).c_str());
  }
  return Fmt("%4.4s04ER%-40.40s0000000%12s0000", Id(id), error.c_str(), "");
}

std::string Balance(const std::string& id, const char* code, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s%sOK%-40.40s%07d%-4.4s01", Id(id), code, "", static_cast<int>(t.LOT_SALDO),
               Stored(t.LOT_VALSAL, 4).c_str());
  }
  return Fmt("%4.4s%sER%-53.53s", Id(id), code, error.c_str());
}

std::string Status(const std::string& id, const char* code, bool ok, const std::string& error) {
  if (ok) return Fmt("%4.4s%sOK", Id(id), code);
  return Fmt("%4.4s%sER%-40.40s", Id(id), code, error.c_str());
}

std::string AuthV3(const std::string& id, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s01OK%-40.40s%07lu%012lu%-6.6s%-24.24s", Id(id), "", static_cast<unsigned long>(t.LOT_NSUPOS),
               static_cast<unsigned long>(t.LOT_NSUHOST), Stored(t.LOT_DATAVEN, sizeof t.LOT_DATAVEN).c_str(),
               Stored(t.LOT_NOME_PACIENTE, 24).c_str());
  }
  return NsuAndNumber(id, "01", false, error, t.LOT_NSUPOS, t.LOT_NSUHOST);
}

std::string NsuAndNumber(const std::string& id, const char* code, bool ok, const std::string& error,
                         unsigned long nsu, unsigned long number) {
  return Fmt("%4.4s%s%s%-40.40s%07lu%012lu", Id(id), code, ok ? "OK" : "ER", ok ? "" : error.c_str(), nsu, number);
}

}  // namespace response

// ---------------------------------------------------------------------------
// Shared by the handlers

namespace dispatch {

void WaitNoActivity() {
  while (gbEmInicializacao || gbEmFechamento || gbEmAutorizacao || gbEmCancelamento || gbEmValidacao || gbEmSaldo ||
         gbEmVenda)
    platform::SleepMs(500);
}

int InitIfDue(unsigned dwThread) {
  if (!bCheckInit(dwThread, false)) return 0;
  Log(dwThread, "Inicialização Forçada");
  int result = iDoInit(dwThread);
  if (result == -1) SetLastErrorText("Erro ao criar o processo InicThread !");
  if (result == 0) MenuRefresh(1);
  return result;
}

void ClearContext() {
  std::memset(&gstTabelaTrans, 0, sizeof gstTabelaTrans);
  gszTrilha1[0] = '\0';
  gszTrilha2[0] = '\0';
}

bool RunWorker(bool started, const char* threadName, const std::atomic<bool>& activity) {
  if (!started) {
    WorkerStartFailed(threadName);
    SetLastErrorText((std::string("Erro ao criar o processo ") + threadName + " !").c_str());
    return false;
  }
  WaitWorker(activity);
  return true;
}

bool FindConvenio(unsigned dwThread, std::uint32_t code, ConvRec* out) {
  const int count = POS_iFileRecords(dwThread, FILE_CONV, REC_LEN_CONV);
  for (int i = 0; i < count; ++i) {
    ConvRec c{};
    if (POS_iFileRead(dwThread, FILE_CONV, i, REC_LEN_CONV, &c) != 0) return false;
    if (ColUInt32(std::string_view(c.CODIGO, sizeof c.CODIGO), 0, sizeof c.CODIGO) == code) {
      *out = c;
      return true;
    }
  }
  return false;
}

std::vector<PrdRec> ProductsOf(unsigned dwThread, int file, std::uint32_t nsu, int transClass) {
  std::vector<PrdRec> out;
  for (const PrdRec& p : ReadAllRecords<PrdRec>(dwThread, file))
    if (p.PRD_NSUPOS == nsu && (transClass < 0 || p.PRD_CONVTP == transClass)) out.push_back(p);
  return out;
}

bool StoreProduct(unsigned dwThread, int recno, const PrdRec& p) {
  if (POS_iFileWrite(dwThread, FILE_TPRD, recno, REC_LEN_PRD, &p) != 0) {
    ErrorReport(dwThread, "Erro Gravação Produtos");
    return false;
  }
  return true;
}

void EmptyProductFiles(unsigned dwThread, bool sales) {
  POS_iFileDel(dwThread, FILE_TPRD);
  if (sales) POS_iFileDel(dwThread, FILE_VENDAS);
}

Date6 PrescriptionDate(int yy, int month, int day) {
  Date6 d{};
  d.year = static_cast<std::uint8_t>(yy < 50 ? 100 + yy : yy);
  d.month = static_cast<std::uint8_t>(month);
  d.day = static_cast<std::uint8_t>(day);
  return d;
}

void TakeCard(std::string_view line, std::size_t col, char* card) {
  constexpr std::size_t kWidth = 19;
  ColsToField(line, col, kWidth, card, kWidth + 1);
  std::size_t n = strnlen(card, kWidth);
  while (n > 0 && card[n - 1] == ' ') card[--n] = '\0';
}

void TakeTrack(std::string_view line, std::size_t col, std::size_t width, char* buffer, bool onlyWhenNotBlank) {
  if (onlyWhenNotBlank && ColsBlank(line, col, width)) {
    buffer[0] = '\0';
    return;
  }
  ColsToField(line, col, width, buffer, width + 1);
  buffer[width] = '\0';
}

void Refuse(unsigned dwThread, const std::string& text) { ErrorReport(dwThread, text.c_str()); }

void StatusIdle() { GetUi().StatusText(0, " "); }

}  // namespace dispatch

// ---------------------------------------------------------------------------
// Layout V4

using namespace dispatch;

namespace {

// The command of line 1 and where its answer goes.
struct Command {
  unsigned t;
  CommandFile& file;
  const std::string& line;
  std::string id;    // columns 0-3
  std::string path;  // response file
};

void Answer(const Command& c, const ResponseFile& r) { r.Write(c.t, c.path, ""); }

void AnswerLine(const Command& c, const std::string& line) {
  ResponseFile r;
  r.Line(line);
  Answer(c, r);
}

bool ShortHeader(const Command& c, std::size_t minimum) {
  if (c.line.size() >= minimum) return false;
  Refuse(c.t, "Linha de comando (1) menor do que o esperado");
  return true;
}

// 01: authorization request with the product lines.
int Authorization(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Autorização");
  // Refusals before the context is prepared carry no numbers: the context may
  // still belong to an operator's transaction.
  const LotRec none{};
  if (ShortHeader(c, 168)) {
    AnswerLine(c, response::AuthV4(c.id, false, LastErrorText(), none));
    return TRATA_OK;
  }
  WaitNoActivity();
  if (InitIfDue(t) != 0) {
    AnswerLine(c, response::AuthV4(c.id, false, LastErrorText(), none));
    StatusIdle();
    return TRATA_OK;
  }

  ClearContext();
  LotRec& trans = gstTabelaTrans;
  TakeCard(c.line, 6, trans.LOT_NUM_CART);
  trans.LOT_CONV = ColUInt32(c.line, 25, 12);
  int transClass = TRANS_PBM;
  if (trans.LOT_CONV != 0) {
    ConvRec conv{};
    if (!FindConvenio(t, trans.LOT_CONV, &conv)) {
      Refuse(t, Fmt("CONVENIO INVALIDO (%d)", static_cast<int>(trans.LOT_CONV)));
      AnswerLine(c, response::AuthV4(c.id, false, LastErrorText(), trans));
      StatusIdle();
      return TRATA_OK;
    }
    transClass = conv.TIPO == '1' || conv.TIPO == '3' ? TRANS_PBM : TRANS_CONV;
  }
  // Every request carries a fresh NSU, also without a convênio: products and
  // interface files are told apart by it.
  std::uint32_t nsu = NewNsu(t, transClass);
  if (nsu == 0) {
    StatusIdle();
    return TRATA_OK;  // no answer at all
  }
  trans.LOT_NSUPOS = nsu;
  trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
  TakeTrack(c.line, 55, TRACK2_LEN, gszTrilha2, true);
  TakeTrack(c.line, 92, TRACK1_LEN, gszTrilha1, true);
  trans.LOT_DATAREC = PrescriptionDate(ColInt16(c.line, 37, 2), ColInt16(c.line, 39, 2), ColInt16(c.line, 41, 2));
  trans.LOT_IDPROTP = static_cast<std::uint8_t>(ColInt16(c.line, 43, 1));
  trans.LOT_IDPRO = ColUInt32(c.line, 44, 9);
  ColsToField(c.line, 53, 2, trans.LOT_UFMED, sizeof trans.LOT_UFMED);
  gszNumAutorizacao[0] = '\0';

  EmptyProductFiles(t, true);
  std::set<std::string> codes;
  int stored = 0;
  bool refused = false, lost = false;
  std::string d;
  while (c.file.ReadLine(&d)) {
    if (d.empty() || static_cast<unsigned char>(d[0]) < ' ') continue;
    if (d.size() < 44) {
      Refuse(t, Fmt("Linha de detalhe (%d) menor do que o esperado", c.file.lines()));
      refused = true;
      break;
    }
    PrdRec p{};
    p.PRD_NSUPOS = nsu;
    p.PRD_CONVTP = static_cast<std::uint8_t>(transClass);
    p.PRD_TIPO = 1;
    ColsToField(d, 0, 13, p.PRD_CODIGO, sizeof p.PRD_CODIGO);
    ColsToField(d, 13, 7, p.PRD_TPR_COD, sizeof p.PRD_TPR_COD);
    ColsToField(d, 20, 8, p.PRD_CAT_COD, sizeof p.PRD_CAT_COD);
    p.PRD_QTDSOL = static_cast<std::uint16_t>(ColInt16(d, 28, 2));
    p.PRD_PMC = ColUInt32(d, 30, 7);
    p.PRD_PLOJA = ColUInt32(d, 37, 7);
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
      return TRATA_LEITURA;  // no answer; the file is read again later
    }
    ++stored;
    if (p.PRD_PMC != 0 || p.PRD_PLOJA != 0) trans.LOT_TEMVALOR = 1;
  }
  if (!refused && (lost || stored == 0)) {
    Refuse(t, "Nenhum produto informado");
    refused = true;
  }
  if (refused) {
    AnswerLine(c, response::AuthV4(c.id, false, LastErrorText(), trans));
    StatusIdle();
    return TRATA_OK;
  }

  SetDependentCommand(c.id, c.file.name());
  bool ok = RunWorker(StartAutoThread(), "AutoThread", gbEmAutorizacao) && giLastAuto == 0;
  ResponseFile r;
  r.Line(response::AuthV4(c.id, ok, LastErrorText(), trans));
  if (ok)
    for (const PrdRec& p : ProductsOf(t, FILE_TPRD, trans.LOT_NSUPOS, trans.LOT_CONVTP))
      r.Line(ProductLineV4(p));
  Answer(c, r);
  GenerateFile(t);
  StatusIdle();
  return TRATA_OK;
}

// 03: sale of an authorization.
int Sale(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Venda");
  WaitNoActivity();
  const LotRec none{};
  if (InitIfDue(t) != 0) {
    AnswerLine(c, response::SaleV4(c.id, "03", false, LastErrorText(), none));
    StatusIdle();
    return TRATA_OK;
  }
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  gszDadosVenda.assign(SALE_DATA_LEN, ' ');
  const std::string sale(Cols(c.line, 6, 10));
  const std::string auth(Cols(c.line, 16, 12));
  gszTextoVenda.clear();
  EmptyProductFiles(t, true);

  const bool convenios = gstInit.FARM_FLAGS[5] != '0';
  int stored = 0;
  bool refused = false, lost = false;
  bool first = true;
  char firstKind = 0;
  std::string d;
  while (c.file.ReadLine(&d)) {
    if (d.size() < 78) {
      Log(t, "Linha de detalhe menor do que o esperado:%d", static_cast<int>(d.size()));
      continue;
    }
    const char kind = d[22];
    if (first) firstKind = kind;
    first = false;
    if (kind != firstKind) {
      Refuse(t, "Codigo de Tipo de Pagamento Invalido");
      refused = true;
      break;
    }
    const int transClass = !convenios || kind == '1' || kind == '3' ? TRANS_PBM : TRANS_CONV;
    trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
    PrdRec p{};
    p.PRD_NSUPOS = trans.LOT_NSUPOS;
    p.PRD_CONVTP = static_cast<std::uint8_t>(transClass);
    p.PRD_TIPO = 1;
    ColsToField(d, 0, 13, p.PRD_CODIGO, sizeof p.PRD_CODIGO);
    p.PRD_QTDSOL = static_cast<std::uint16_t>(ColInt16(d, 13, 2));
    p.PRD_PLOJA = ColUInt32(d, 15, 7);
    p.PRD_TIPO_PGM = kind;
    ColsToField(d, 23, 8, p.PRD_CAT_COD, sizeof p.PRD_CAT_COD);
    ColsToField(d, 31, 7, p.PRD_TPR_COD, sizeof p.PRD_TPR_COD);
    ColsToField(d, 38, 40, p.PRD_NOME, 40);
    if (!StoreProduct(t, stored, p)) {
      lost = true;
      break;
    }
    ++stored;
  }
  if (!refused && (lost || stored == 0)) {
    Refuse(t, "Nenhum produto informado");
    refused = true;
  }
  if (refused) {
    AnswerLine(c, response::SaleV4(c.id, "03", false, LastErrorText(), trans));
    StatusIdle();
    return TRATA_OK;
  }

  SetDependentCommand(c.id, c.file.name());
  bool ok = RunWorker(StartVendThread(auth, sale), "VendThread", gbEmVenda) && giLastVenda == 0;
  ResponseFile r;
  r.Line(response::SaleV4(c.id, "03", ok, LastErrorText(), trans));
  if (ok) {
    r.Line(gszTextoVenda);
    std::string data = gszDadosVenda.substr(0, SALE_DATA_LEN);
    for (char& ch : data) ch = StoredChar(ch);
    data.resize(SALE_DATA_LEN, ' ');
    r.Line(data);
  }
  Answer(c, r);
  StatusIdle();
  return TRATA_OK;
}

// 04: query of an existing authorization.
int Query(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Consulta");
  const LotRec none{};
  if (ShortHeader(c, 19)) {
    AnswerLine(c, response::QueryV4(c.id, false, LastErrorText(), none));
    return TRATA_OK;
  }
  WaitNoActivity();
  // The initialization check comes before the context is prepared: an
  // initialization uses the context itself.
  if (InitIfDue(t) != 0) {
    AnswerLine(c, response::QueryV4(c.id, false, LastErrorText(), none));
    StatusIdle();
    return TRATA_OK;
  }
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  const std::string number(Cols(c.line, 6, 12));
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%s", number.c_str());
  trans.LOT_NSUHOST = ColUInt32(c.line, 6, 12);
  const char kind = c.line[18];
  int transClass;
  if (kind == '1' || kind == '3') {
    transClass = TRANS_PBM;
  } else if (kind == '2') {
    transClass = TRANS_CONV;
  } else {
    Refuse(t, Fmt("TIPO DE CONVENIO INVALIDO (%c)", kind));
    AnswerLine(c, response::QueryV4(c.id, false, LastErrorText(), trans));
    StatusIdle();
    return TRATA_OK;
  }
  std::uint32_t nsu = NewNsu(t, transClass);
  if (nsu == 0) {
    StatusIdle();
    return TRATA_OK;
  }
  trans.LOT_NSUPOS = nsu;
  trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
  EmptyProductFiles(t, false);

  SetDependentCommand(c.id, c.file.name());
  bool ok = RunWorker(StartAutoThread(), "AutoThread", gbEmAutorizacao) && giLastAuto == 0;
  if (ok) {
    PrdRec buffer{};
    AppendFile(t, FILE_PRD, FILE_TPRD, REC_LEN_PRD, &buffer);
  }
  ResponseFile r;
  r.Line(response::QueryV4(c.id, ok, LastErrorText(), trans));
  if (ok) {
    Log(t, "NSU Atual do POS:%08ld", static_cast<long>(trans.LOT_NSUPOS));
    for (const PrdRec& p : ProductsOf(t, FILE_TPRD, trans.LOT_NSUPOS, trans.LOT_CONVTP)) {
      Log(t, "Lido de FILE_TPRD:%08ld %13.13s", static_cast<long>(p.PRD_NSUPOS), Stored(p.PRD_CODIGO, 13).c_str());
      r.Line(ProductLineV4(p));
    }
  }
  Answer(c, r);
  StatusIdle();
  return TRATA_OK;
}

void Reprint(const Command& c) {
  Log(c.t, "Recebido comando de Reimpressão");
  ResponseFile r;
  if (!gszTextoVenda.empty()) {
    r.Line(response::Status(c.id, "10", true, ""));
    r.Raw(gszTextoVenda);
  } else {
    r.Line(response::Status(c.id, "10", false, "FALHA NA IMPRESSAO"));
  }
  Answer(c, r);
  StatusIdle();
}

void Closing(const Command& c) {
  Log(c.t, "Recebido comando de Fechamento");
  // A transaction under way (an operator's) shares the context and the
  // channel: the closing waits for it.
  WaitNoActivity();
  bool ok = RunWorker(StartFechThread(), "FechThread", gbEmFechamento) && giLastFech == 0;
  AnswerLine(c, response::Status(c.id, "10", ok, LastErrorText()));
  StatusIdle();
}

int Cancellation(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Cancelamento");
  const LotRec none{};
  if (ShortHeader(c, 31)) {
    AnswerLine(c, response::SaleV4(c.id, "10", false, LastErrorText(), none));
    return TRATA_OK;
  }
  WaitNoActivity();
  if (InitIfDue(t) != 0) {
    AnswerLine(c, response::SaleV4(c.id, "10", false, LastErrorText(), none));
    StatusIdle();
    return TRATA_OK;
  }
  EmptyProductFiles(t, false);
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  const std::string auth(Cols(c.line, 8, 12));
  std::snprintf(gszNumAutorizacao, sizeof gszNumAutorizacao, "%s", auth.c_str());
  const std::string sale(Cols(c.line, 21, 10));
  trans.LOT_TIPOTR = sale == "0000000000" ? 3 : 4;
  const char kind = c.line[20];
  const int transClass = kind == '1' || kind == '3' ? TRANS_PBM : TRANS_CONV;
  std::uint32_t nsu = NewNsu(t, transClass);
  if (nsu == 0) {
    StatusIdle();
    return TRATA_OK;
  }
  trans.LOT_NSUPOS = nsu;
  trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);

  int stored = 0;
  std::string d;
  while (c.file.ReadLine(&d)) {
    if (d.size() < 71) {
      Log(t, "Linha de detalhe menor do que o esperado:%d", static_cast<int>(d.size()));
      continue;
    }
    PrdRec p{};
    p.PRD_NSUPOS = nsu;
    p.PRD_CONVTP = static_cast<std::uint8_t>(transClass);
    p.PRD_TIPO = 1;
    ColsToField(d, 0, 13, p.PRD_CODIGO, sizeof p.PRD_CODIGO);
    p.PRD_QTDSOL = static_cast<std::uint16_t>(ColInt16(d, 13, 2));
    p.PRD_PLOJA = ColUInt32(d, 15, 7);
    p.PRD_TIPO_PGM = d[22];
    ColsToField(d, 23, 8, p.PRD_CAT_COD, sizeof p.PRD_CAT_COD);
    ColsToField(d, 31, 40, p.PRD_NOME, 40);
    if (!StoreProduct(t, stored, p)) break;  // the cancellation goes on with what was stored
    ++stored;
  }
  Log(t, "Produtos lidos:%d", stored);

  SetDependentCommand(c.id, c.file.name());
  bool ok = RunWorker(StartCancThread(CANC_PREPARED, auth, sale), "CancThread", gbEmCancelamento) && giLastCanc == 0;
  AnswerLine(c, response::SaleV4(c.id, "10", ok, LastErrorText(), trans));
  StatusIdle();
  return TRATA_OK;
}

// Milliseconds 0-4999 before an initialization asked by file, so that many
// terminals of a chain do not call the host at the same moment.
unsigned InitDelayMs() {
  static std::mt19937 gen(static_cast<std::mt19937::result_type>(platform::NowMs()));
  return std::uniform_int_distribution<unsigned>(0, 4999)(gen);
}

void Initialization(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Inicialização");
  WaitNoActivity();
  platform::SleepMs(InitDelayMs());
  int result = iDoInit(t);
  if (result == -1) SetLastErrorText("Erro ao criar o processo InicThread !");
  ResponseFile r;
  r.Line(response::Status(c.id, "10", result == 0, LastErrorText()));
  if (result == 0) {
    for (const std::string& line : TableLines(t, false)) r.Line(line);
    MenuRefresh(1);
  }
  Answer(c, r);
  StatusIdle();
}

void Balance(const Command& c) {
  const unsigned t = c.t;
  Log(t, "Recebido comando de Saldo");
  WaitNoActivity();
  const LotRec none{};
  if (InitIfDue(t) != 0) {
    AnswerLine(c, response::Balance(c.id, "70", false, LastErrorText(), none));
    StatusIdle();
    return;
  }
  EmptyProductFiles(t, false);
  ClearContext();
  LotRec& trans = gstTabelaTrans;
  TakeCard(c.line, 6, trans.LOT_NUM_CART);
  trans.LOT_CONV = ColUInt32(c.line, 25, 12);
  TakeTrack(c.line, 37, TRACK2_LEN, gszTrilha2, false);
  TakeTrack(c.line, 74, TRACK1_LEN, gszTrilha1, false);
  std::uint32_t nsu = NewNsu(t, TRANS_SALDO);
  if (nsu == 0) {
    StatusIdle();
    return;
  }
  trans.LOT_NSUPOS = nsu;
  trans.LOT_CONVTP = TRANS_SALDO;
  bool ok = RunWorker(StartSaldThread(), "SaldThread", gbEmSaldo) && giLastSaldo == 0;
  AnswerLine(c, response::Balance(c.id, "70", ok, LastErrorText(), trans));
  StatusIdle();
}

bool DirectLink(char type) { return type == '2' || type == '3' || type == '5' || type == '6'; }

void Connect(const Command& c) {
  Log(c.t, "Recebido comando de Conexão");
  int result = 0;
  if (!DirectLink(gstInit.COM_TIPOCON1)) result = iDialHost(c.t, 1);
  AnswerLine(c, result == 0 ? Fmt("%4.4s80OK", c.id.c_str()) : Fmt("%4.4s80ER %d", c.id.c_str(), result));
}

void Disconnect(const Command& c) {
  Log(c.t, "Recebido comando de Desconexão");
  CloseHost(c.t);
  AnswerLine(c, Fmt("%4.4s81OK", c.id.c_str()));
}

int RunCommand(const Command& c) {
  const std::string code(Cols(c.line, 4, 2));
  switch (ColInt16(c.line, 4, 2)) {
    case 1:
      return Authorization(c);
    case 3:
      return Sale(c);
    case 4:
      return Query(c);
    case 10:
      switch (ColInt16(c.line, 6, 2)) {
        case 3:
          Reprint(c);
          break;
        case 20:
          Closing(c);
          break;
        case 21:
          return Cancellation(c);
        case 23:
          Initialization(c);
          break;
        default:  // no answer
          break;
      }
      return TRATA_OK;
    case 70:
      Balance(c);
      return TRATA_OK;
    case 80:
      Connect(c);
      return TRATA_OK;
    case 81:
      Disconnect(c);
      return TRATA_OK;
    case 97:
      Log(c.t, "Recebido comando de Teste de Atividade");
      AnswerLine(c, Fmt("%4.4s97OK", c.id.c_str()));
      return TRATA_OK;
    default:
      Log(c.t, "Recebido comando desconhecido (%s)", ForLog(code).c_str());
      AnswerLine(c, Fmt("%4.4s%sERComando Desconhecido", c.id.c_str(), code.c_str()));
      return TRATA_OK;
  }
}

}  // namespace

int iTrataArquivoV4(unsigned dwThread, CommandFile& file) {
  Log(dwThread, "iTrataArquivoV4: Iniciando");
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
    Command c{dwThread, file, line, std::string(Cols(line, 0, 4)), path};
    int result = RunCommand(c);
    if (result != TRATA_OK) return result;
  }
}

int iTrataArquivo(unsigned dwThread, CommandFile& file) {
  switch (gstPfix.PFIX_LAYOUT_CMD) {
    case 2:
      return iTrataArquivoV2(dwThread, file);
    case 3:
      return TrataArquivoV3(dwThread, file);
    default:
      return iTrataArquivoV4(dwThread, file);
  }
}
