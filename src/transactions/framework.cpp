#include "transactions/framework.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "hostlink/exchange.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "store/database.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/sql.h"
#include "store/stats.h"
#include "transactions/interface_files.h"
#include "transactions/transactions.h"

QuietAttempt::QuietAttempt(bool quiet) {
  if (quiet && !ThisTransaction().quiet) {
    ThisTransaction().quiet = true;
    set_ = true;
  }
}

QuietAttempt::~QuietAttempt() {
  if (set_) ThisTransaction().quiet = false;
}

namespace {
// Set by GravaTrans when the attempt under way on this thread has the host's
// final answer and goes on to store it, whether or not the store then works.
thread_local bool gbAnswered = false;
// The counter of the retry wrapper under way on this thread, and whether its
// transaction was counted already (with its store, CommitCounted).
thread_local int giRetryCounter = -1;
thread_local bool gbRetryCounted = false;

// Counts the retry wrapper's transaction kind and a host transaction, once.
void CountRetry() {
  if (giRetryCounter < 0 || gbRetryCounted) return;
  gbRetryCounted = true;
  EstCount(static_cast<EstCounter>(giRetryCounter));
  EstCount(EST_C_TRANS);
}
}  // namespace

bool TransactionStopped() { return ThisTransaction().stoppedShort; }

bool StoppedShort(int result, bool answered) {
  return result != 0 && result != READ_REFUSED && !answered && StopRequested();
}

void SetTransactionStopped(bool stopped) { ThisTransaction().stoppedShort = stopped; }

int iRetry(unsigned dwThread, const RetryTexts& texts, EstCounter counter, const std::function<int(int)>& attempt) {
  constexpr int kAttempts = 3;
  // A transaction called inside an attempt (a closing inside the
  // initialization of a date check) has its own attempts; the enclosing
  // attempt keeps what it had stored.
  const bool outer = gbAnswered;
  const int outerCounter = giRetryCounter;
  const bool outerCounted = gbRetryCounted;
  giRetryCounter = counter;
  gbRetryCounted = false;
  int result = TRANS_STOPPED;
  int made = 0;
  gbAnswered = false;
  for (int n = 0; n < kAttempts; ++n) {
    // Once a stop is asked, or the transaction is abandoned, no attempt
    // begins.
    if (StopRequested()) {
      Log(dwThread, "Transacao interrompida: terminal encerrando");
      break;
    }
    if (TransactionCancelled()) break;
    ++made;
    gbAnswered = false;
    Log(dwThread, texts.attemptLog, n);
    if (texts.attemptStatus) GetUi().StatusText(0, Fmt(texts.attemptStatus, n, kAttempts));
    const bool direct = IsDirectLink();
    {
      QuietAttempt quiet(direct && n < kAttempts - 1);
      result = attempt(n);
    }
    if (result == 0 || result == READ_REFUSED) break;
    if (!direct || TransactionCancelled()) break;
    // The host has answered: another attempt would make the transaction a
    // second time at the host (and in FILE_LOT when it was stored). A
    // failure to store it is reported as it is.
    if (gbAnswered) break;
    CloseHost(dwThread);
  }
  SetTransactionStopped(StoppedShort(result, gbAnswered));
  // An abandoned transaction leaves the statistics as they were.
  if (made > 0 && !TransactionCancelled()) {
    CountRetry();
    EstSave(dwThread);
  }
  gbAnswered = outer;
  giRetryCounter = outerCounter;
  gbRetryCounted = outerCounted;
  return result;
}

namespace {

// The request as built, kept so that it can be sent again on a new
// connection: the buffer and the cursors of the message; the link's own
// fields are those of the new connection.
struct SavedRequest {
  explicit SavedRequest(const ISO8583_CHANNEL& ch) : copy(std::make_unique<ISO8583_CHANNEL>(ch)) {}
  void Restore(ISO8583_CHANNEL& ch) const {
    std::memcpy(ch.buffer, copy->buffer, sizeof ch.buffer);
    ch.last_field = copy->last_field;
    ch.write_pos = copy->write_pos;
    ch.read_pos = copy->read_pos;
    ch.response_length = copy->response_length;
    ch.start_pos = copy->start_pos;
    std::memcpy(ch.bitmap, copy->bitmap, sizeof ch.bitmap);
    std::memcpy(ch.mti, copy->mti, sizeof ch.mti);
    ch.field41 = copy->field41;
    ch.est_rowid = copy->est_rowid;
  }
  std::unique_ptr<ISO8583_CHANNEL> copy;
};

constexpr int kMaxSends = 10;

}  // namespace

int ExchangeRequest(unsigned dwThread, int kind) {
  ISO8583_CHANNEL& ch = Channel(dwThread);
  SavedRequest saved(ch);
  for (int sends = 1;; ++sends) {
    int rc = iSendReceive(dwThread, kind);
    if (rc == 0) return 0;
    CloseHost(dwThread);
    if (rc != ISO8583_CONNABORT) return rc;
    if (sends >= kMaxSends) {
      // The exchange layer leaves an aborted connection unreported, for the
      // resend; after the last one the operator (and the automation
      // response) must learn why the transaction failed.
      ErrorReport(dwThread, "Falha na comunicação");
      return rc;
    }
    // A stop lets the exchange on the wire end, but sends nothing again.
    if (StopRequested()) return rc;
    Log(dwThread, "Msgs: Conexao abortada pelo host, reenviando (%d)", sends);
    if (!iTalkHost(dwThread)) {
      CloseHost(dwThread);
      return rc;
    }
    saved.Restore(ch);
  }
}

void DialHost(unsigned dwThread) {
  // A call may take minutes: what the transaction holds is stored first.
  BeforeOperatorWait(dwThread);
  iDialHost(dwThread, 1);
}

bool ConnectToHost(unsigned dwThread) {
  // A dialled link may take minutes to come up: what the transaction holds
  // is stored first. A direct connection is brief and keeps it, so that the
  // request's NSU and what precedes it are one commit.
  if (!IsDirectLink()) BeforeOperatorWait(dwThread);
  if (iTalkHost(dwThread)) return true;
  CloseHost(dwThread);
  // Refused because the terminal is stopping: the transaction is left for
  // the next start, nothing to report.
  if (!StopRequested()) ErrorReport(dwThread, "Falha de Conexão");
  return false;
}

int BuildHostRequest(unsigned dwThread, int first, int transClass, const char* query, const char* track2,
                     const char* track1, const char* extra) {
  const int rc = iMountMsg(dwThread, first, transClass, query, track2, track1, extra);
  if (rc != 0) {
    CloseHost(dwThread);
    ErrorReport(dwThread, Fmt("Falha na mensagem %d", rc).c_str());
  }
  return rc;
}

ResponseHead ReadMultiMessageHead(unsigned dwThread) {
  ResponseHead head = ReadResponseHead(dwThread, true);
  head.final = head.procCode == "000000" || head.procCode == "800000";
  MsgSetPrevProcDigit(head.procCode.size() >= 6 ? head.procCode[5] : '\0');
  return head;
}

ResponseHead ReadResponseHead(unsigned dwThread, bool withCard) {
  ResponseHead head;
  if (withCard) {
    char card[31] = {};
    int length = 0;
    if (ISO8583_GetField(dwThread, 2, card, 30, &length) == ISO8583_OK) {
      head.hasCard = true;
      head.card.assign(card, strnlen(card, 30));
    }
  }
  char proc[32] = {};
  int length = 0;
  if (ISO8583_GetField(dwThread, 3, proc, 31, &length) == ISO8583_OK) head.procCode.assign(proc, strnlen(proc, 31));
  return head;
}

int StoreControlCode(unsigned dwThread, const char* prefix) {
  if (TransactionCancelled()) return ISO8583_CANCEL;
  if (TransactionContext().LOT_CONVTP == TRANS_PBM) {
    EditOper()->OPER_CC_PBM = ThisTransaction().ccPbmReceived;
    Log(dwThread, "%s: OPER_CC_PBM=%d", prefix, Oper().OPER_CC_PBM);
  } else {
    EditOper()->OPER_CC_CON = ThisTransaction().ccConReceived;
    Log(dwThread, "%s: OPER_CC_CON=%d", prefix, Oper().OPER_CC_CON);
  }
  return WriteOper(dwThread) == 0 ? 0 : 5;
}

StoreScope::StoreScope(unsigned dwThread, bool join) : thread_(dwThread), join_(join) {
  // Inside the transaction the worker holds, the scope is a savepoint of it:
  // its writes go with the rest of the worker's commit, or none of them.
  // Without either every write still stands on its own, as before.
  nested_ = POS_bInTransaction(thread_);
  open_ = iDb_Exec(thread_, nested_ ? "SAVEPOINT store;" : "BEGIN IMMEDIATE;") == 0;
}

StoreScope::~StoreScope() {
  if (open_) RollBack();
}

bool StoreScope::CommitWrites() {
  if (!open_) return stored_;
  open_ = false;
  int rc = iDb_Exec(thread_, nested_ ? "RELEASE store;" : "COMMIT;");
  // What the worker holds, the scope's writes with it, is stored now.
  if (rc == 0 && nested_ && !join_) {
    rc = POS_iHoldCommit(thread_);
    POS_HoldResume(thread_);
    if (rc == 0) return true;
    Log(thread_, "Util: COMMIT falhou (%d), nada foi gravado", rc);
    stored_ = false;
    return false;
  }
  if (rc == 0) return true;
  // A commit refused (disk full, I/O error, busy beyond the limit) leaves
  // nothing of the transaction in the file.
  Log(thread_, "Util: COMMIT falhou (%d), nada foi gravado", rc);
  iDB_GetError(thread_, nullptr, 0);
  RollBack();
  stored_ = false;
  return false;
}

bool StoreScope::CommitCounted() {
  CountRetry();
  EstSave(thread_);
  if (!CommitWrites()) return false;
  POS_KillPoint("stored");
  return true;
}

void StoreScope::RollBack() {
  open_ = false;
  if (nested_) {
    iDb_Exec(thread_, "ROLLBACK TO store;");
    iDb_Exec(thread_, "RELEASE store;");
  } else {
    iDb_Exec(thread_, "ROLLBACK;");
  }
  // What the cache holds was not stored: it is read again from the database.
  POS_CacheClear();
}

void SetStoredWith(std::function<bool(unsigned dwThread)> storedWith) {
  ThisTransaction().storedWith = std::move(storedWith);
}

bool StoredWith(unsigned dwThread) {
  const std::function<bool(unsigned)>& storedWith = ThisTransaction().storedWith;
  if (!storedWith) return true;
  // What is stored with it reads the transaction's products as the answer
  // left them.
  ThisTransaction().products = ReadTemporaryProducts(dwThread);
  return storedWith(dwThread);
}

std::vector<PrdRec> ReadTemporaryProducts(unsigned dwThread) { return ReadAllRecords<PrdRec>(dwThread, FILE_TPRD); }

void CloseAtEnd(unsigned dwThread, bool byLineRule) {
  if (IsTcpLink() || (byLineRule && !InPdvMode() && Pfix().PFIX_LINHA == 0)) CloseHost(dwThread);
}

void DateCheck(unsigned dwThread) {
  if (StopRequested()) return;
  int count = POS_iFileRecords(dwThread, FILE_LOT, REC_LEN_LOT);
  if (count <= 0) return;
  LotRec last{};
  if (POS_iFileRead(dwThread, FILE_LOT, count - 1, REC_LEN_LOT, &last) != 0) return;
  if (last.LOT_DATA_TRANS.day == Date6Now().day) return;
  // The initialization works in the context; the caller still needs the
  // transaction it has just made (authorization number, interface file).
  LotRec trans = TransactionContext();
  DoInitialization(dwThread);
  TransactionContext() = trans;
}

void SetAttempt(int attempt) { TransactionContext().LOT_TENTATIVA = static_cast<char>('1' + attempt); }

void SetCardNumber(const std::string& card) {
  char* dest = TransactionContext().LOT_NUM_CART;
  std::memset(dest, 0, sizeof TransactionContext().LOT_NUM_CART);
  std::memcpy(dest, card.data(), std::min(card.size(), sizeof TransactionContext().LOT_NUM_CART));
}

int GravaTrans(unsigned dwThread) {
  // Abandoned by its caller: the answer is set aside, nothing is stored.
  if (TransactionCancelled()) {
    Log(dwThread, "Util: GravaTrans: transacao abandonada, nada gravado");
    return ISO8583_CANCEL;
  }
  Log(dwThread, "Util: GravaTrans Acionada");
  gbAnswered = true;
  TransactionContext().LOT_DATA_TRANS = Date6Now();
  if (Date6Check(TransactionContext().LOT_DATA_TRANS) != 0) ErrorReport(dwThread, "Erro na gravação da data");
  int next = POS_iFileRecords(dwThread, FILE_LOT, REC_LEN_LOT);
  if (POS_iFileWrite(dwThread, FILE_LOT, next, REC_LEN_LOT, &TransactionContext()) != 0) {
    ErrorReport(dwThread, "Erro Gravação Transação");
    return 1;
  }
  if (TransactionContext().LOT_TIPOTR == TIPOTR_AUTHORIZATION) {
    // An authorization without its products is not stored: the caller's
    // store scope then takes the record back as well.
    PrdRec buffer{};
    if (AppendFile(dwThread, FILE_PRD, FILE_TPRD, REC_LEN_PRD, &buffer) != 0) {
      ErrorReport(dwThread, "Erro Gravação Transação");
      return 1;
    }
  }
  Log(dwThread, "Util: GravaTrans: OK");
  return 0;
}
