// What the handlers of the three layouts share: the response lines, the frame
// of a handler, the detail-line reader, and the commands whose steps are the
// same in every layout but for the columns and lines a layout gives them.
#include <atomic>
#include <cstring>
#include <random>
#include <set>

#include "transactions/dependent_file.h"
#include "automation/answered.h"
#include "automation/dispatcher.h"
#include "transactions/interface_files.h"
#include "base/carddata.h"
#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "hostlink/connection.h"
#include "iso8583/response.h"
#include "platform/clock.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/framework.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

// ---------------------------------------------------------------------------
// Response lines

namespace response {

namespace {
// Hands the command id to the %4.4s conversions below, which write at most its first four
// characters and pad a shorter id with spaces on the left.
const char* Id(const std::string& id) { return id.c_str(); }
}  // namespace

// The stored four-character validity field, zero-padded to four characters.
std::string Validity(const LotRec& t) {
  return ZeroPadded(Stored(t.LOT_VALSAL, 4), 4);
}

// The OK and ER lines are both 108 characters: 4 id, 2 code, 2 status, 40 text, 7 POS NSU, 12 host
// NSU, 6 date, 24 name, 7 balance and 4 validity. The error line fills the date with zeros, the
// name with blanks, and the balance and validity with eleven zeros.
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

// The caller gives the command code. The ER line writes zeros for both NSU columns instead of the
// transaction's numbers, so a refused sale never shows an NSU.
std::string SaleV4(const std::string& id, const char* code, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s%sOK%-40.40s%07lu%012lu", Id(id), code, "", static_cast<unsigned long>(t.LOT_NSUPOS),
               static_cast<unsigned long>(t.LOT_NSUHOST));
  }
  return Fmt("%4.4s%sER%-40.40s%07d%012d", Id(id), code, error.c_str(), 0, 0);
}

// Both lines are 71 characters. The ER line writes zeros for the balance, blanks for the host NSU
// and zeros for the validity.
std::string QueryV4(const std::string& id, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s04OK%-40.40s%07lu%012lu%s", Id(id), "", static_cast<unsigned long>(t.LOT_SALDO),
               static_cast<unsigned long>(t.LOT_NSUHOST), Validity(t).c_str());
  }
  return Fmt("%4.4s04ER%-40.40s0000000%12s0000", Id(id), error.c_str(), "");
}

// With a two-character code, both lines are 61 characters. The ER line's 53 text columns cover the
// 40 text, 7 balance, 4 validity and 2 trailing columns of the OK line.
std::string Balance(const std::string& id, const char* code, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s%sOK%-40.40s%07d%-4.4s01", Id(id), code, "", static_cast<int>(t.LOT_SALDO),
               Stored(t.LOT_VALSAL, 4).c_str());
  }
  return Fmt("%4.4s%sER%-53.53s", Id(id), code, error.c_str());
}

// An OK line ends right after the status. Only an ER line carries the 40-column error text.
std::string Status(const std::string& id, const char* code, bool ok, const std::string& error) {
  if (ok) return Fmt("%4.4s%sOK", Id(id), code);
  return Fmt("%4.4s%sER%-40.40s", Id(id), code, error.c_str());
}

// Like AuthV4 without the balance and validity columns. The error line keeps both NSUs of the
// transaction.
std::string AuthV3(const std::string& id, bool ok, const std::string& error, const LotRec& t) {
  if (ok) {
    return Fmt("%4.4s01OK%-40.40s%07lu%012lu%-6.6s%-24.24s", Id(id), "", static_cast<unsigned long>(t.LOT_NSUPOS),
               static_cast<unsigned long>(t.LOT_NSUHOST), Stored(t.LOT_DATAVEN, sizeof t.LOT_DATAVEN).c_str(),
               Stored(t.LOT_NOME_PACIENTE, 24).c_str());
  }
  return NsuAndNumber(id, "01", false, error, t.LOT_NSUPOS, t.LOT_NSUHOST);
}

// With ok, the 40 text columns are blank whatever error holds.
std::string NsuAndNumber(const std::string& id, const char* code, bool ok, const std::string& error,
                         unsigned long nsu, unsigned long number) {
  return Fmt("%4.4s%s%s%-40.40s%07lu%012lu", Id(id), code, ok ? "OK" : "ER", ok ? "" : error.c_str(), nsu, number);
}

}  // namespace response

namespace dispatch {

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The command under way was not carried out because the terminal is
// stopping.
std::atomic<bool> gLeft{false};

}  // namespace

// Only sets the flag, never clears it. HandleFile resets it at the start of each file.
void LeaveWhenStopped() {
  if (TransactionStopped()) gLeft = true;
}

bool LeftForNextStart() { return gLeft; }

// Returns once no activity flag is set or a stop is asked. If it returned with an activity still
// running, the command is marked as left for the next start.
void WaitNoActivity() {
  auto idle = [] {
    return !(gbEmInicializacao || gbEmFechamento || gbEmAutorizacao || gbEmCancelamento || gbEmValidacao ||
             gbEmSaldo || gbEmVenda);
  };
  WaitUntil([&] { return idle() || StopRequested(); }, -1);
  if (!idle()) gLeft = true;
}

// Returns 0 without initializing when no initialization is due. A result of -1 gets an error text,
// 0 refreshes the menu, and any other result is returned unchanged.
int InitIfDue(unsigned dwThread) {
  if (!bCheckInit(dwThread, false)) return 0;
  Log(dwThread, "Inicialização Forçada");
  int result = iDoInit(dwThread);
  LeaveWhenStopped();
  if (result == -1) SetLastErrorText("Erro ao criar o processo InicThread !");
  if (result == 0) MenuRefresh(1);
  return result;
}

// Zeroes the shared transaction context and empties both track buffers, so nothing from an earlier
// command reaches the next one.
void ClearContext() {
  std::memset(&TransactionContext(), 0, sizeof TransactionContext());
  ThisTransaction().track1[0] = '\0';
  ThisTransaction().track2[0] = '\0';
}

bool RunHandedOver(const Command& c, Transaction transaction) {
  TransactionOutcome outcome;
  // Runs on this thread only when the layout runs its own transactions and the worker is neither
  // the authorization nor the balance worker. Otherwise it starts the worker and blocks until it
  // finishes.
  if (c.layout.runsItself && transaction.worker != Worker::kAutoThread && transaction.worker != Worker::kSaldThread) {
    outcome = RunTransactionHere(c.t, std::move(transaction));
  } else {
    const Worker worker = transaction.worker;
    std::shared_ptr<RunningTransaction> running = StartTransaction(std::move(transaction));
    // A worker that could not start leaves an error text naming it and counts as a failed
    // transaction.
    if (!running) {
      WorkerStartFailed(worker);
      SetLastErrorText((std::string("Erro ao criar o processo ") + WorkerName(worker) + " !").c_str());
      return false;
    }
    outcome = running->Wait();
  }
  // The outcome is taken back before the stop check, so the context reflects the transaction even
  // when the command is then left.
  TakeOutcome(outcome);
  LeaveWhenStopped();
  return outcome.result == 0;
}

// Scans the records in order and copies the first whose numeric CODIGO equals code. A read error
// stops the scan and reports not found.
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

// A negative transClass keeps every product of the NSU whatever its class.
std::vector<PrdRec> ProductsOf(const std::vector<PrdRec>& records, std::uint32_t nsu, int transClass) {
  std::vector<PrdRec> out;
  for (const PrdRec& p : records)
    if (p.PRD_NSUPOS == nsu && (transClass < 0 || p.PRD_CONVTP == transClass)) out.push_back(p);
  return out;
}

std::vector<PrdRec> ProductsOf(unsigned dwThread, int file, std::uint32_t nsu, int transClass) {
  return ProductsOf(ReadAllRecords<PrdRec>(dwThread, file), nsu, transClass);
}

// Grows the list to recno+1 when needed, filling any gap with value-initialized records. For
// example, recno 3 on an empty list leaves size 4 with records 0 to 2 empty.
void StoreProduct(int recno, const PrdRec& p) {
  std::vector<PrdRec>& products = ThisTransaction().products;
  if (static_cast<std::size_t>(recno) >= products.size()) products.resize(static_cast<std::size_t>(recno) + 1);
  products[static_cast<std::size_t>(recno)] = p;
}

void EmptyProductFiles() { ThisTransaction().products.clear(); }

// Two-digit years below 50 are stored as 100+yy, others as yy. For example, 24 gives 124 and 87
// gives 87.
Date6 PrescriptionDate(int yy, int month, int day) {
  Date6 d{};
  d.year = static_cast<std::uint8_t>(yy < 50 ? 100 + yy : yy);
  d.month = static_cast<std::uint8_t>(month);
  d.day = static_cast<std::uint8_t>(day);
  return d;
}

// Reads the 19-column card number and trims trailing spaces. card must hold at least 20 bytes.
void TakeCard(std::string_view line, std::size_t col, char* card) {
  constexpr std::size_t kWidth = 19;
  ColsToField(line, col, kWidth, card, kWidth + 1);
  std::size_t n = strnlen(card, kWidth);
  while (n > 0 && card[n - 1] == ' ') card[--n] = '\0';
}

// buffer must hold width+1 bytes. With onlyWhenNotBlank, an all-blank column range leaves an empty
// string instead of spaces.
void TakeTrack(std::string_view line, std::size_t col, std::size_t width, char* buffer, bool onlyWhenNotBlank) {
  if (onlyWhenNotBlank && ColsBlank(line, col, width)) {
    buffer[0] = '\0';
    return;
  }
  ColsToField(line, col, width, buffer, width + 1);
  buffer[width] = '\0';
}

void Refuse(unsigned dwThread, const std::string& text) { RefusalReport(dwThread, text.c_str()); }

void StatusIdle() { GetUi().StatusText(0, " "); }

bool ShortHeader(const Command& c, std::size_t minimum) {
  if (c.line.size() >= minimum) return false;
  Refuse(c.t, "Linha de comando (1) menor do que o esperado");
  return true;
}

// ---------------------------------------------------------------------------
// The frame

namespace {

// Carries out the command of line 1 by the layout's table.
int RunCommand(const Command& c) {
  // The command code is in columns 4-5. Only command 10 reads a sub-command from columns 6-7, so
  // every other code matches only entries whose sub is -1. For example, "0001" followed by "1021"
  // gives code 10 and sub 21.
  const int code = ColInt16(c.line, 4, 2);
  const int sub = code == 10 ? ColInt16(c.line, 6, 2) : -1;
  bool known = false;
  for (const CommandEntry& e : c.layout.commands) {
    if (e.code != code) continue;
    known = true;
    if (e.sub == sub) return e.run(c);
  }
  // An unmatched sub-command of a known code gets no answer line at all.
  if (known) return TRATA_OK;  // a command 10 with another sub-command: no answer
  const std::string text(Cols(c.line, 4, 2));
  Log(c.t, "%sRecebido comando desconhecido (%s)", c.layout.prefix, ForLog(text).c_str());
  AnswerLine(c, Fmt("%4.4s%sERComando Desconhecido", c.id.c_str(), text.c_str()));
  return TRATA_OK;
}

// Milliseconds 0-4999 before an initialization asked by file, so that many
// terminals of a chain do not call the host at the same moment.
unsigned InitDelayMs() {
  // Seeded once, from the clock, on the first call.
  static std::mt19937 gen(static_cast<std::mt19937::result_type>(platform::NowMs()));
  return std::uniform_int_distribution<unsigned>(0, 4999)(gen);
}

// The card number and tracks of a header line, noted before the line is
// logged, so that the log shows them masked.
void NoteHeaderCardData(std::string_view line, const Layout& layout) {
  // Card columns at 6-24 and the layout's track columns are noted for every card entry of the
  // header's code.
  const int code = ColInt16(line, 4, 2);
  for (const CardColumns& c : layout.cards) {
    if (c.code != code) continue;
    NoteCardData(Cols(line, 6, 19), Cols(line, c.track2, TRACK2_LEN), Cols(line, c.track1, TRACK1_LEN));
  }
}

}  // namespace

int HandleFile(unsigned dwThread, CommandFile& file, const Layout& layout) {
  // Clears a leave flag from an earlier file, then logs and sets the context class before any
  // command runs.
  gLeft = false;
  Log(dwThread, "%s", layout.starting);
  if (layout.clearsContext) std::memset(&TransactionContext(), 0, sizeof TransactionContext());
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  const std::string path = ResponsePath(file.name());
  std::string line;
  for (;;) {
    // At end of file, layouts that save at the end write the pending data, and a failed write
    // returns TRATA_PFIX.
    if (!file.ReadLine(&line)) {
      Log(dwThread, "%sEnd of file, exiting", layout.prefix);
      if (!layout.savesAtEnd) return TRATA_OK;
      return WritePfix(dwThread) == 0 ? TRATA_OK : TRATA_PFIX;
    }
    if (file.lines() == 1) NoteHeaderCardData(line, layout);
    Log(dwThread, "%sRead line:%s", layout.prefix, ForLog(line).c_str());
    // Past the line limit the file is abandoned without the end-of-file save.
    if (file.lines() > CMD_LINE_LIMIT) {
      Log(dwThread, "Excedido o número máximo de linhas, ABORTANDO");
      return TRATA_OK;
    }
    if (file.lines() != 1) continue;
    const Command c{dwThread, file, line, std::string(Cols(line, 0, 4)), path, layout};
    const int result = RunCommand(c);
    // A command left for the next start ends the file with TRATA_PARADA, and nothing more of it is
    // read.
    if (gLeft) {
      Log(dwThread, "%sComando mantido para o proximo inicio: terminal encerrando", layout.prefix);
      return TRATA_PARADA;
    }
    if (result != TRATA_OK) return result;
  }
}

void Answer(const Command& c, const ResponseFile& r, const std::function<void()>& followUp) {
  // A command left for the next start is answered then.
  if (gLeft) return;
  GiveAnswer(c.t, c.path, r, c.layout.prefix, followUp);
}

void AnswerLine(const Command& c, const std::string& line) {
  ResponseFile r;
  r.Line(line);
  Answer(c, r);
}

int Reply(const Command& c, const std::string& line) {
  AnswerLine(c, line);
  StatusIdle();
  return TRATA_OK;
}

// A minimum of 0 skips the length check. A short header is answered without resetting the status
// text. A refusal from BeforeTransaction goes through Reply, which also resets it. Either refusal
// line is built from an empty record.
bool Refused(const Command& c, std::size_t minimum, const std::function<std::string(const LotRec& none)>& refusal) {
  const LotRec none{};
  if (minimum != 0 && ShortHeader(c, minimum)) {
    AnswerLine(c, refusal(none));
    return true;
  }
  if (BeforeTransaction(c) == 0) return false;
  Reply(c, refusal(none));
  return true;
}

bool TakeNsu(const Command& c, int transClass, DrawNsuFn draw) {
  const std::uint32_t nsu = draw(c.t, transClass);
  // A draw of 0 means no NSU could be taken. The caller then returns with no answer line.
  if (nsu == 0) {
    StatusIdle();
    return false;
  }
  TransactionContext().LOT_NSUPOS = nsu;
  TransactionContext().LOT_CONVTP = static_cast<std::uint8_t>(transClass);
  return true;
}

// Returns TRANS_STOPPED when waiting or initializing marked the command as left. Otherwise an
// initialization's failure stops the command only in layouts with initStops, and in the rest the
// result is ignored.
int BeforeTransaction(const Command& c) {
  WaitNoActivity();
  if (gLeft) return TRANS_STOPPED;
  const int result = InitIfDue(c.t);
  if (gLeft) return TRANS_STOPPED;
  return c.layout.initStops ? result : 0;
}

std::function<ResponseFile()> LineAnswer(std::function<std::string()> line) {
  // The line is built when the answer is asked for, so it shows the error text of that moment.
  return [line = std::move(line)] {
    ResponseFile r;
    r.Line(line());
    return r;
  };
}

// Installs, for the object's lifetime, a hook that builds and holds the answer and follow-up when
// the transaction is stored. The destructor removes it, so callers scope the object to the
// transaction alone.
KeepAnswer::KeepAnswer(std::function<ResponseFile()> answer, std::function<std::string()> followUp,
                       std::function<ResponseFile()> refusal) {
  SetStoredWith([answer = std::move(answer), followUp = std::move(followUp)](unsigned t) {
    return HoldAnswer(t, answer(), followUp ? followUp() : std::string());
  });
  // Without a refusal, no hook is set for messages sent to the host.
  if (!refusal) return;
  ThisTransaction().sentWith = [refusal = std::move(refusal)](unsigned t, const char* type) {
    // The initialization and the closing a transaction may run inside it
    // change nothing the command asked for.
    const std::string mti(type, strnlen(type, 4));
    // type is read up to four characters. Network (08xx) and closing (05xx) messages are let
    // through without a journal entry.
    if (mti.compare(0, 2, "08") == 0 || mti.compare(0, 2, "05") == 0) return true;
    const std::uint32_t nsu = TransactionContext().LOT_NSUPOS;
    const std::string error = LastErrorText();
    // The pending-at-host text is made the error only while the refusal is built, then the earlier
    // error is restored for the answers that follow.
    SetLastErrorText(PendingAtHostText(nsu).c_str());
    const ResponseFile pending = refusal();
    SetLastErrorText(error.c_str());
    return JournalIntent(t, pending, nsu, mti);
  };
}

KeepAnswer::~KeepAnswer() {
  SetStoredWith(nullptr);
  ThisTransaction().sentWith = nullptr;
}

// ---------------------------------------------------------------------------
// Transactions

bool RunAuthorization(const Command& c) {
  // The command id and file name are recorded before the transaction runs.
  SetDependentCommand(c.id, c.file.name());
  return RunHandedOver(c, TransactionHere(Worker::kAutoThread));
}

bool RunSale(const Command& c, const std::string& authNumber, const std::string& saleNumber) {
  SetDependentCommand(c.id, c.file.name());
  Transaction sale = TransactionHere(Worker::kVendThread);
  sale.authNumber = authNumber;
  sale.saleNumber = saleNumber;
  return RunHandedOver(c, std::move(sale));
}

bool RunCancellation(const Command& c, int kind, const std::string& authNumber, const std::string& saleNumber) {
  SetDependentCommand(c.id, c.file.name());
  Transaction cancellation = TransactionHere(Worker::kCancThread);
  cancellation.cancelKind = kind;
  cancellation.authNumber = authNumber;
  cancellation.saleNumber = saleNumber;
  return RunHandedOver(c, std::move(cancellation));
}

bool RunClosing(const Command& c) { return RunHandedOver(c, TransactionHere(Worker::kFechThread)); }

bool RunBalance(const Command& c) { return RunHandedOver(c, TransactionHere(Worker::kSaldThread)); }

// ---------------------------------------------------------------------------
// Detail lines

namespace {

// A zero width means the layout has no such column, and the field stays zero.
void TakeText(std::string_view line, Span s, char* field, std::size_t size) {
  if (s.width != 0) ColsToField(line, s.col, s.width, field, size);
}

}  // namespace

// The product type is always 1. Each numeric field is read only when its span has a width,
// otherwise it stays 0.
PrdRec DetailFields(std::string_view d, const DetailRules& rules) {
  PrdRec p{};
  p.PRD_TIPO = 1;
  TakeText(d, rules.codigo, p.PRD_CODIGO, sizeof p.PRD_CODIGO);
  TakeText(d, rules.tprCod, p.PRD_TPR_COD, sizeof p.PRD_TPR_COD);
  TakeText(d, rules.catCod, p.PRD_CAT_COD, sizeof p.PRD_CAT_COD);
  TakeText(d, rules.nome, p.PRD_NOME, sizeof p.PRD_NOME);
  if (rules.qtdSol.width != 0)
    p.PRD_QTDSOL = static_cast<std::uint16_t>(ColInt16(d, rules.qtdSol.col, rules.qtdSol.width));
  if (rules.pmc.width != 0) p.PRD_PMC = ColUInt32(d, rules.pmc.col, rules.pmc.width);
  if (rules.ploja.width != 0) p.PRD_PLOJA = ColUInt32(d, rules.ploja.col, rules.ploja.width);
  if (rules.tipoPgm.width != 0) {
    const std::string_view kindCol = Cols(d, rules.tipoPgm.col, rules.tipoPgm.width);
    p.PRD_TIPO_PGM = kindCol.empty() ? '\0' : kindCol[0];
  }
  return p;
}

// Reads the remaining lines of the command file as products of the context's NSU. Each refusal
// stops reading at once, and HandleFile then skips whatever lines are left.
DetailResult ReadDetails(const Command& c, const DetailRules& rules) {
  LotRec& trans = TransactionContext();
  DetailResult res;
  std::set<std::string> codes;
  bool first = true;
  char firstKind = 0;
  std::string d;
  while (c.file.ReadLine(&d)) {
    // Empty lines and lines starting with a control character are skipped without counting as
    // products.
    if (rules.skipBelowBlank && (d.empty() || static_cast<unsigned char>(d[0]) < ' ')) continue;
    if (d.size() < rules.minLength) {
      if (rules.shortRefuses) {
        Refuse(c.t, Fmt("Linha de detalhe (%d) menor do que o esperado", c.file.lines()));
        res.refused = true;
        break;
      }
      Log(c.t, "Linha de detalhe menor do que o esperado:%d", static_cast<int>(d.size()));
      continue;
    }
    // An empty payment-type column gives kind '\0'.
    const std::string_view kindCol = Cols(d, rules.tipoPgm.col, rules.tipoPgm.width);
    const char kind = kindCol.empty() ? '\0' : kindCol[0];
    if (rules.samePayment) {
      // The first detail line's kind sets the kind every later line must have.
      if (first) firstKind = kind;
      first = false;
      if (kind != firstKind) {
        Refuse(c.t, "Codigo de Tipo de Pagamento Invalido");
        res.refused = true;
        break;
      }
    }
    PrdRec p = DetailFields(d, rules);
    p.PRD_NSUPOS = trans.LOT_NSUPOS;
    if (rules.classOfPayment) {
      // Each line's kind sets the context's class as well, so the last stored line's class is the
      // one left in the context.
      const auto transClass = static_cast<std::uint8_t>(rules.classOfPayment(kind));
      trans.LOT_CONVTP = transClass;
      p.PRD_CONVTP = transClass;
    } else if (rules.withClass) {
      p.PRD_CONVTP = trans.LOT_CONVTP;
    }
    // Duplicates are compared on the full fixed-width code field, padding included.
    if (rules.uniqueCodes && !codes.insert(std::string(p.PRD_CODIGO, sizeof p.PRD_CODIGO)).second) {
      Refuse(c.t, "Produto repetido");
      res.refused = true;
      break;
    }
    // Products are stored at consecutive indexes from 0, and stored is their count.
    StoreProduct(res.stored, p);
    ++res.stored;
    if (rules.hasValue && rules.hasValue(p)) trans.LOT_TEMVALOR = 1;
  }
  // The no-products refusal is only made when no earlier refusal was.
  if (!res.refused && rules.needsProducts && res.stored == 0) {
    Refuse(c.t, "Nenhum produto informado");
    res.refused = true;
  }
  return res;
}

void TakeAuthorizationHeader(std::string_view line, const AuthorizationHeader& h, LotRec* t, char* track2,
                             char* track1) {
  TakeCard(line, 6, t->LOT_NUM_CART);
  t->LOT_CONV = ColUInt32(line, h.conv.col, h.conv.width);
  TakeTrack(line, h.track2, TRACK2_LEN, track2, true);
  TakeTrack(line, h.track1, TRACK1_LEN, track1, true);
  // The date is six columns from h.date: year, month and day, two digits each.
  t->LOT_DATAREC = PrescriptionDate(ColInt16(line, h.date, 2), ColInt16(line, h.date + 2, 2), ColInt16(line, h.date + 4, 2));
  t->LOT_IDPROTP = static_cast<std::uint8_t>(ColInt16(line, h.kind, 1));
  t->LOT_IDPRO = ColUInt32(line, h.number, 9);
  ColsToField(line, h.state, 2, t->LOT_UFMED, sizeof t->LOT_UFMED);
}

// Unlike the authorization header, the tracks are copied even when blank.
void TakeBalanceHeader(std::string_view line, const BalanceLayout& b, LotRec* t, char* track2, char* track1) {
  TakeCard(line, 6, t->LOT_NUM_CART);
  t->LOT_CONV = ColUInt32(line, b.conv.col, b.conv.width);
  TakeTrack(line, b.track2, TRACK2_LEN, track2, false);
  TakeTrack(line, b.track1, TRACK1_LEN, track1, false);
}

// ---------------------------------------------------------------------------
// Commands

int Authorization(const Command& c, const AuthorizationLayout& a) {
  const unsigned t = c.t;
  Log(t, "%sRecebido comando de Autorização", c.layout.prefix);
  LotRec& trans = TransactionContext();
  // A short header or a failed wait or initialization is refused with an empty record before the
  // context is cleared.
  if (Refused(c, a.minHeader, [&](const LotRec& none) { return a.headerLine(c.id, false, LastErrorText(), none); }))
    return TRATA_OK;

  ClearContext();
  TakeAuthorizationHeader(c.line, a.header, &trans, ThisTransaction().track2, ThisTransaction().track1);
  int transClass = TRANS_PBM;
  // A covenant whose class cannot be found is answered with the header fields already taken.
  if (!a.classOf(t, trans.LOT_CONV, &transClass)) return Reply(c, a.headerLine(c.id, false, LastErrorText(), trans));
  // Without an NSU the command ends with no answer.
  if (!TakeNsu(c, transClass, a.drawNsu)) return TRATA_OK;
  ThisTransaction().authNumber[0] = '\0';

  EmptyProductFiles();
  const DetailResult d = ReadDetails(c, a.details);
  if (d.refused) return Reply(c, a.headerLine(c.id, false, LastErrorText(), trans));

  // Reads the context when called, so it gives the worker's state inside the transaction and the
  // state taken back afterwards.
  auto answer = [&](bool ok) {
    // Made on the thread that asks for it: inside the store transaction,
    // the worker's transaction; afterwards, the one taken back here.
    const LotRec& trans = TransactionContext();
    ResponseFile r;
    r.Line(a.headerLine(c.id, ok, LastErrorText(), trans));
    if (ok) {
      // Only the products of the answer's NSU are listed, and only those of its class when the
      // layout lists by class.
      for (const PrdRec& p : ProductsOf(ThisTransaction().products, trans.LOT_NSUPOS, a.productsByClass ? trans.LOT_CONVTP : -1))
        r.Line(a.productLine(p));
    }
    return r;
  };
  bool ok;
  {
    // The block ends the KeepAnswer before the final answer is written, so its hooks never outlive
    // the transaction.
    KeepAnswer keep([&] { return answer(true); }, [] { return InterfaceFollowUp(TransactionContext()); },
                    [&] { return answer(false); });
    ok = RunAuthorization(c);
  }
  if (gLeft) return TRATA_PARADA;
  // The follow-up generates the interface file once the answer is given.
  Answer(c, answer(ok), [t] { GenerateFile(t); });
  StatusIdle();
  return TRATA_OK;
}

int Sale(const Command& c, const SaleLayout& s) {
  Log(c.t, "%sRecebido comando de Venda", c.layout.prefix);
  ResponseFile r;
  // A failed wait or initialization is answered by the layout's own answer as a failure.
  if (BeforeTransaction(c) != 0) {
    s.answer(c, false, &r);
    Answer(c, r);
    StatusIdle();
    return TRATA_OK;
  }
  // Lines without a payment type make a PBM sale.
  ClearContext();
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  ThisTransaction().saleData.assign(SALE_DATA_LEN, ' ');
  // The sale number is in columns 6-15 and the authorization number in columns 16-27.
  const std::string sale(Cols(c.line, 6, 10));
  const std::string auth(Cols(c.line, 16, 12));
  ThisTransaction().saleText.clear();
  SetLastSaleMade({});
  EmptyProductFiles();
  // Without products a layout that does not refuse them itself answers with
  // the last error text as it stands.
  const DetailResult d = ReadDetails(c, s.details);
  // A sale runs only when at least one product was stored and no line was refused.
  bool ok = !d.refused && d.stored > 0;
  if (ok) {
    KeepAnswer keep(
        [&] {
          ResponseFile kept;
          s.answer(c, true, &kept);
          return kept;
        },
        {},
        [&] {
          ResponseFile refused;
          s.answer(c, false, &refused);
          return refused;
        });
    ok = RunSale(c, auth, sale);
  }
  if (gLeft) return TRATA_PARADA;
  s.answer(c, ok, &r);
  Answer(c, r);
  StatusIdle();
  return TRATA_OK;
}

int Balance(const Command& c, const BalanceLayout& b) {
  const unsigned t = c.t;
  Log(t, "%sRecebido comando de Saldo", c.layout.prefix);
  LotRec& trans = TransactionContext();
  // A minimum of 0 means the header length is not checked.
  if (Refused(c, 0, [&](const LotRec& none) { return response::Balance(c.id, b.code, false, LastErrorText(), none); }))
    return TRATA_OK;
  EmptyProductFiles();
  ClearContext();
  TakeBalanceHeader(c.line, b, &trans, ThisTransaction().track2, ThisTransaction().track1);
  if (!TakeNsu(c, TRANS_SALDO, b.drawNsu)) return TRATA_OK;
  const bool ok = RunBalance(c);
  return Reply(c, response::Balance(c.id, b.code, ok, LastErrorText(), trans));
}

int Initialization(const Command& c, bool delay, Tables tables) {
  const unsigned t = c.t;
  Log(t, "%sRecebido comando de Inicialização", c.layout.prefix);
  WaitNoActivity();
  // A pause cut short by a stop leaves the command for the next start, like a failed wait.
  if (gLeft || (delay && !PauseUnlessStopped(InitDelayMs()))) {
    gLeft = true;
    return TRATA_PARADA;
  }
  const int result = iDoInit(t);
  LeaveWhenStopped();
  if (gLeft) return TRATA_PARADA;
  if (result == -1) SetLastErrorText("Erro ao criar o processo InicThread !");
  ResponseFile r;
  r.Line(response::Status(c.id, "10", result == 0, LastErrorText()));
  // Tables are appended only after a successful initialization, and kV3 picks their V3 form.
  if (result == 0 && tables != Tables::kNone) {
    for (const std::string& line : TableLines(t, tables == Tables::kV3)) r.Line(line);
    MenuRefresh(1);
  }
  Answer(c, r);
  StatusIdle();
  return TRATA_OK;
}

int Reprint(const Command& c, const char* code, bool raw) {
  Log(c.t, "%sRecebido comando de Reimpressão", c.layout.prefix);
  ResponseFile r;
  const std::string receipt = LastSaleMade().receipt;
  // An empty receipt of the last sale is answered as a print failure.
  if (!receipt.empty()) {
    r.Line(response::Status(c.id, code, true, ""));
    if (raw)
      r.Raw(receipt);
    else
      r.Line(receipt);
  } else {
    r.Line(response::Status(c.id, code, false, "FALHA NA IMPRESSAO"));
  }
  Answer(c, r);
  StatusIdle();
  return TRATA_OK;
}

int Closing(const Command& c) {
  Log(c.t, "%sRecebido comando de Fechamento", c.layout.prefix);
  // A transaction under way (an operator's) shares the context and the
  // channel: the closing waits for it.
  WaitNoActivity();
  if (gLeft) return TRATA_PARADA;
  const bool ok = RunClosing(c);
  return Reply(c, response::Status(c.id, "10", ok, LastErrorText()));
}

int Connect(const Command& c) {
  Log(c.t, "%sRecebido comando de Conexão", c.layout.prefix);
  if (StopRequested()) {
    gLeft = true;
    return TRATA_PARADA;
  }
  const char type = Init().COM_TIPOCON1;
  int result = 0;
  // Connection types in noDial are not dialed, and the result stays 0. The explicit '\0' test is
  // needed because strchr finds the terminator for '\0', which would count as a match.
  if (type == '\0' || std::strchr(c.layout.noDial, type) == nullptr) result = iDialHost(c.t, 1);
  if (c.layout.answersLink)
    AnswerLine(c, result == 0 ? Fmt("%4.4s80OK", c.id.c_str()) : Fmt("%4.4s80ER %d", c.id.c_str(), result));
  return TRATA_OK;
}

int Disconnect(const Command& c) {
  Log(c.t, "%sRecebido comando de Desconexão", c.layout.prefix);
  // The host link is closed whether or not the layout answers.
  CloseHost(c.t);
  if (c.layout.answersLink) AnswerLine(c, Fmt("%4.4s81OK", c.id.c_str()));
  return TRATA_OK;
}

int ActivityTest(const Command& c) {
  Log(c.t, "%sRecebido comando de Teste de Atividade", c.layout.prefix);
  AnswerLine(c, Fmt("%4.4s97OK", c.id.c_str()));
  return TRATA_OK;
}

}  // namespace dispatch
