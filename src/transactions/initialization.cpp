// Initialization: brings the parameters and tables up to date with the host
// over one or more 0820 messages, reports the pending daily statistics and,
// at the end, the versions held; opens the terminal for the day.
#include <cstring>
#include <random>

#include "transactions/interface_files.h"
#include "base/dailycheck.h"
#include "base/date6.h"
#include "base/log.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/ui.h"
#include "hostlink/codec_link.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "hostlink/exchange.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "platform/clock.h"
#include "store/filecheck.h"
#include "store/params.h"
#include "store/sql.h"
#include "store/stats.h"
#include "transactions/framework.h"
#include "transactions/transactions.h"

TransTimings& CurrentTransTimings() {
  static TransTimings timings;
  return timings;
}

namespace {

constexpr int kInitBudget = 50;

bool FarmIdEmpty() {
  for (char c : Init().FARM_ID)
    if (c != '\0' && c != ' ') return false;
  return true;
}

// Random pause between attempts, so that the terminals sharing a direct link
// do not all come back at the same moment.
void RandomPause() {
  unsigned bound = CurrentTransTimings().initRetryPauseBound;
  if (bound == 0) return;
  static std::mt19937 generator(static_cast<unsigned>(platform::NowMs()));
  PauseUnlessStopped(std::uniform_int_distribution<unsigned>(0, bound - 1)(generator));
}

// Marks the day of statistics that travelled with the request as sent.
void MarkStatisticsSent(unsigned dwThread) {
  long rowid = Channel(dwThread).est_rowid;
  if (rowid == 0) return;
  if (iDb_Exec(dwThread, "update ESTATIS set    EST_SENT = 1 where  ROWID = ?", {rowid}) != 0)
    iDB_GetError(dwThread, nullptr, 0);
  Channel(dwThread).est_rowid = 0;
}

int InitializationAttempt(unsigned dwThread, int attempt) {
  Log(dwThread, "Init: Inicializacao Acionada");
  if (FieldToUInt32(Pfix().PFIX_CODPOS, sizeof Pfix().PFIX_CODPOS) == 0) {
    ErrorReport(dwThread, "Terminal NÃO Configurado");
    return 1;
  }
  CheckFiles(dwThread);
  if (Oper().OPER_ESTADO == 1 && bCheckClose(dwThread, false)) {
    int rc = DoClosing(dwThread);
    if (rc != 0) return rc;
  }
  if (!ConnectToHost(dwThread)) return 1;
  if (attempt == 0) WriteTerminalIdFile(dwThread);

  int first = 1;
  MsgClearMultiMessage();
  SetMessageBudget(kInitBudget);
  bool final = false;
  while (!final) {
    Log(dwThread, "Init: InitMsg");
    TransactionContext() = LotRec{};
    TransactionContext().LOT_TIPOTR = TIPOTR_INITIALIZATION;
    SetAttempt(attempt);
    std::uint32_t nsu = NewNsu(dwThread, TRANS_INIT);
    if (nsu == 0) {
      // Without an NSU no request can go out; the exchange is not complete,
      // so the terminal must not be marked initialized.
      CloseHost(dwThread);
      return 5;
    }
    TransactionContext().LOT_NSUPOS = nsu;
    Log(dwThread, "Init: Flag 1");
    TransactionContext().LOT_CONVTP = TRANS_INIT;
    if (WriteOper(dwThread) != 0) return 5;
    Log(dwThread, "Init: Flag 2");
    if (FarmIdEmpty()) std::memset(EditInit()->FARM_ID, '0', sizeof Init().FARM_ID);

    const int built = BuildHostRequest(dwThread, first, TRANS_INIT, "", "", "", "");
    Log(dwThread, "Init: Flag 3");
    if (built != 0) return 2;
    Log(dwThread, "Init: Flag 4");
    GetUi().StatusText(0, "Enviando Dados");
    Log(dwThread, "Init: SendMsg");
    if (ExchangeRequest(dwThread, TIPOTR_INITIALIZATION) != 0) return 3;
    MarkStatisticsSent(dwThread);

    ResponseHead head = ReadResponseHead(dwThread, false);
    if (head.procCode == "000000") final = true;
    TransactionContext().LOT_TIPOTR = TIPOTR_INITIALIZATION;
    // What one response stores is kept together: its tables and parameter
    // records are committed as one, also when the response is refused later.
    // The write lock is taken at once, so that no other connection holding
    // a read can keep this one from writing. When the commit fails nothing
    // of the response is stored, and the parameter images go back to what
    // the database holds: versions that claimed tables never stored would
    // keep the host from sending them again.
    int rc = 0;
    {
      const InitRec held = Init();
      StoreScope store(dwThread);
      rc = ReadMsg(dwThread);
      if (!store.CommitWrites()) {
        *EditInit() = held;
        if (rc == 0) {
          ErrorReport(dwThread, "Erro Gravação Inicialização");
          rc = READ_RECORD;
        }
      }
    }
    if (rc != 0) {
      CloseHost(dwThread);
      return rc;
    }
    first = 0;
  }

  if (EndInitMsg(dwThread) == 0) {
    ISO8583_SendMessage(dwThread);
    PauseUnlessStopped(CurrentTransTimings().versionReportPause);
  }
  EditOper()->OPER_TRINIT = Date6Now();
  if (Oper().OPER_ESTADO != 1) DoClosing(dwThread);
  if (IsTcpLink()) CloseHost(dwThread);
  EditOper()->OPER_ESTADO = 1;
  if (WriteOper(dwThread) != 0) return 5;
  Log(dwThread, "Init: Inicializacao OK");
  return 0;
}

}  // namespace

int DoInitialization(unsigned dwThread) {
  SetTransactionStopped(false);
  if (Date6DayDiff(Oper().OPER_TRINIT, Date6Now()) == 0 && !InitRequested()) {
    EstCount(EST_C_INIT);
    EstSave(dwThread);
    return 0;
  }
  constexpr int kAttempts = 3;
  int result = TRANS_STOPPED;
  for (int n = 0; n < kAttempts; ++n) {
    // Once a stop is asked no attempt begins.
    if (StopRequested()) {
      Log(dwThread, "Init: Inicializacao interrompida: terminal encerrando");
      if (n == 0) {
        SetTransactionStopped(true);
        return result;
      }
      break;
    }
    Log(dwThread, "Init: Tentativa %d de Inicializacao", n);
    const bool direct = IsDirectLink();
    {
      QuietAttempt quiet(direct && n < kAttempts - 1);
      result = InitializationAttempt(dwThread, n);
    }
    if (result == 0 || result == READ_REFUSED) {
      EstCount(EST_C_INIT);
      EstCount(EST_C_TRANS);
      EstSave(dwThread);
      SetTransactionStopped(false);
      return result;
    }
    if (!direct) break;
    CloseHost(dwThread);
    if (n < kAttempts - 1) RandomPause();
  }
  InitRequested() = false;
  EstCount(EST_C_TRANS);
  EstCount(EST_C_INIT);
  EstSave(dwThread);
  SetTransactionStopped(StoppedShort(result, false));
  return result;
}
