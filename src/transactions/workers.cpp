#include "transactions/workers.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/dailycheck.h"
#include "base/log.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "iso8583/codec.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/stats.h"
#include "transactions/framework.h"
#include "transactions/transactions.h"

namespace {

// The turn at the host link, channel 2 and the temporary product files.
std::mutex gTurn;

// The worker threads started so far. A finished one is joined when the next
// one starts (or by JoinWorkers), so no thread is left detached.
struct WorkerThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex gWorkersMu;
std::vector<WorkerThread> gWorkers;

std::atomic<bool> gCreateFails{false};
std::atomic<int> gLastCreateError{0};

void ReapFinished() {
  for (auto it = gWorkers.begin(); it != gWorkers.end();) {
    if (it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = gWorkers.erase(it);
    } else {
      ++it;
    }
  }
}

Watched<bool>& ActivityOf(Worker worker) {
  switch (worker) {
    case Worker::kInicThread: return gbEmInicializacao;
    case Worker::kAutoThread: return gbEmAutorizacao;
    case Worker::kVendThread: return gbEmVenda;
    case Worker::kCancThread: return gbEmCancelamento;
    case Worker::kFechThread: return gbEmFechamento;
    case Worker::kSaldThread: return gbEmSaldo;
    case Worker::kValCThread: return gbEmValidacao;
  }
  return gbEmAutorizacao;
}

// The transactions that work on the temporary product file.
bool UsesProducts(Worker worker) {
  return worker == Worker::kAutoThread || worker == Worker::kVendThread || worker == Worker::kCancThread ||
         worker == Worker::kSaldThread;
}

// Puts the transaction's product records into FILE_TPRD, in one store
// transaction; false after the report.
bool WriteProducts(unsigned dwThread, const std::vector<PrdRec>& products) {
  if (products.empty() && POS_iFileRecords(dwThread, FILE_TPRD, REC_LEN_PRD) <= 0) return true;
  // Held with what precedes the transaction's first request.
  StoreScope store(dwThread, true);
  bool ok = POS_iFileDel(dwThread, FILE_TPRD) == 0;
  for (std::size_t i = 0; ok && i < products.size(); ++i)
    ok = POS_iFileWrite(dwThread, FILE_TPRD, static_cast<int>(i), REC_LEN_PRD, &products[i]) == 0;
  if (ok && store.CommitWrites()) return true;
  ErrorReport(dwThread, "Erro Gravação Produtos");
  return false;
}

int RunValidation(unsigned dwThread, const ValidationView& view) {
  auto status = [&view](const char* text) {
    if (view.status) view.status(text);
  };
  status("Inicialização");
  int result = DoInitialization(dwThread);
  if (result != 0) {
    status("Erro na Comunicação com Gestor");
  } else {
    status("Fechamento");
    result = DoClosing(dwThread);
    if (result != 0) {
      status("Erro na comunicação com Autorizador");
      if (view.enable_ok) view.enable_ok();
    } else {
      status("Comunicação Normal");
    }
  }
  if (view.ok_text) view.ok_text("OK");
  return result;
}

int RunWorker(unsigned dwThread, const Transaction& t) {
  switch (t.worker) {
    case Worker::kInicThread: {
      const int result = DoInitialization(dwThread);
      if (result == 0) MenuRefresh(1);
      return result;
    }
    case Worker::kAutoThread:
      return DoAuthorization(dwThread, ThisTransaction().authNumber, AUTH_NUMBER_LEN);
    case Worker::kVendThread:
      return DoSale(dwThread, t.authNumber.substr(0, AUTH_NUMBER_LEN).c_str(),
                    t.saleNumber.substr(0, SALE_NUMBER_LEN).c_str());
    case Worker::kCancThread:
      return DoCancellation(dwThread, t.cancelKind, t.authNumber.substr(0, AUTH_NUMBER_LEN).c_str(),
                            t.saleNumber.substr(0, SALE_NUMBER_LEN).c_str());
    case Worker::kFechThread: return DoClosing(dwThread);
    case Worker::kSaldThread: return DoBalance(dwThread);
    case Worker::kValCThread: return RunValidation(dwThread, t.validation);
  }
  return 0;
}

// The body of every transaction, on the thread that runs it, in its turn:
// the transaction becomes the thread's own, runs, and comes back as the
// outcome.
// What a transaction writes is held in one database transaction on its slot
// from its start until its first request leaves (products, NSU, operation
// record: one commit), and again from each answer to the next request or to
// its end (what the answer changed, the stored transaction, the day's
// statistics, the command's answer: one commit). Stored early before the
// operator is waited for.
class HeldWrites {
 public:
  explicit HeldWrites(unsigned dwThread) : thread_(dwThread) {
    POS_HoldStart(thread_);
    SetOperatorWaitHook([](unsigned t) {
      POS_iHoldCommit(t);
      POS_HoldResume(t);
    });
  }
  ~HeldWrites() {
    SetOperatorWaitHook(nullptr);
    if (!ended_) POS_iHoldEnd(thread_);
  }
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;
  // Stores what is held; 0 or the database code (nothing of it stored).
  int CommitHeld() {
    ended_ = true;
    SetOperatorWaitHook(nullptr);
    return POS_iHoldEnd(thread_);
  }

 private:
  unsigned thread_;
  bool ended_ = false;
};

TransactionOutcome Run(unsigned dwThread, Transaction t, const std::atomic<bool>* cancel) {
  TransactionOutcome outcome;
  TransactionTurn turn;
  CancelScope cancelling(cancel);
  HeldWrites held(dwThread);
  // Its counts reach the day's statistics only when it is not abandoned.
  EstTransactionCounts counts;
  TransactionData& mine = ThisTransaction();
  mine = std::move(t.data);
  const bool products = UsesProducts(t.worker);
  if (TransactionCancelled()) {
    outcome.result = ISO8583_CANCEL;
  } else if (products && !WriteProducts(dwThread, mine.products)) {
    outcome.result = TRANS_PRODUCTS;
  } else {
    // A sale's links to its authorizations are its own.
    if (t.worker == Worker::kVendThread) POS_iFileDel(dwThread, FILE_VENDAS);
    outcome.result = RunWorker(dwThread, t);
    if (products) mine.products = ReadTemporaryProducts(dwThread);
    // The stored transaction and its answer were held with the rest: when
    // that commit fails, none of it is stored.
    if (held.CommitHeld() != 0 && outcome.result == 0) {
      ErrorReport(dwThread, "Erro Gravação Transação");
      outcome.result = TRANS_STORE;
    }
    // The receipt its answer carried is the terminal's last sale's.
    if (t.worker == Worker::kVendThread && !mine.saleText.empty())
      SetLastSaleMade({Fmt("%012lu", static_cast<unsigned long>(mine.context.LOT_NSUHOST)), mine.saleText});
  }
  outcome.setAside = TransactionCancelled();
  if (outcome.setAside) Log(dwThread, "%s: transacao abandonada, resposta descartada", WorkerName(t.worker));
  // Nothing of the worker's own goes back: what it was asked to store with
  // the transaction stays with the caller, and no run of it follows.
  mine.storedWith = nullptr;
  mine.sentWith = nullptr;
  outcome.data = mine;
  return outcome;
}

}  // namespace

bool EmptySaleLinksWhenFree(unsigned dwThread) {
  std::unique_lock<std::mutex> turn(gTurn, std::try_to_lock);
  if (!turn.owns_lock()) return false;
  POS_iFileDel(dwThread, FILE_VENDAS);
  return true;
}

const char* WorkerName(Worker worker) {
  switch (worker) {
    case Worker::kInicThread: return "InicThread";
    case Worker::kAutoThread: return "AutoThread";
    case Worker::kVendThread: return "VendThread";
    case Worker::kCancThread: return "CancThread";
    case Worker::kFechThread: return "FechThread";
    case Worker::kSaldThread: return "SaldThread";
    case Worker::kValCThread: return "ValCThread";
  }
  return "";
}

Transaction TransactionHere(Worker worker) {
  Transaction t;
  t.worker = worker;
  t.data = ThisTransaction();
  return t;
}

void TakeOutcome(const TransactionOutcome& outcome) {
  // The caller's own requests (quiet, dependents, what to store with it)
  // were its own before and stay so.
  TransactionData& mine = ThisTransaction();
  std::function<bool(unsigned)> storedWith = std::move(mine.storedWith);
  auto sentWith = std::move(mine.sentWith);
  const bool quiet = mine.quiet;
  mine = outcome.data;
  mine.storedWith = std::move(storedWith);
  mine.sentWith = std::move(sentWith);
  mine.quiet = quiet;
}

bool RunningTransaction::Done() const {
  std::lock_guard<std::mutex> lock(mu_);
  return done_;
}

const TransactionOutcome& RunningTransaction::Wait() {
  // Woken by Finish; the wait keeps the service manager's watchdog fed.
  WaitUntil([this] { return Done(); }, -1);
  return outcome_;  // no longer written once done
}

void RunningTransaction::Finish(TransactionOutcome outcome) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    outcome_ = std::move(outcome);
    done_ = true;
  }
  StateChanged();
}

TransactionTurn::TransactionTurn() { gTurn.lock(); }

TransactionTurn::~TransactionTurn() { gTurn.unlock(); }

std::shared_ptr<RunningTransaction> StartTransaction(Transaction transaction, Completion done) {
  std::lock_guard<std::mutex> lock(gWorkersMu);
  ReapFinished();
  if (gCreateFails) {
    gLastCreateError = EAGAIN;
    return nullptr;
  }
  const Worker worker = transaction.worker;
  auto handle = std::make_shared<RunningTransaction>(worker);
  Watched<bool>& activity = ActivityOf(worker);
  activity = true;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([handle, &activity, finished, t = std::move(transaction), done = std::move(done)]() mutable {
      TransactionOutcome outcome = Run(THREAD_WORKER, std::move(t), handle->cancel_flag());
      // The flag is down and the status line cleared before the caller
      // hears of the end: a caller that starts the next transaction of the
      // same kind from its completion or after Wait raises the flag again
      // and keeps it raised.
      activity = false;
      if (done) done(outcome);
      GetUi().StatusText(0, " ");
      handle->Finish(std::move(outcome));
      finished->store(true);
    });
    gWorkers.push_back(WorkerThread{std::move(thread), finished});
  } catch (const std::system_error& e) {
    gLastCreateError = e.code().value();
    activity = false;
    return nullptr;
  }
  return handle;
}

TransactionOutcome RunTransactionHere(unsigned dwThread, Transaction transaction) {
  return Run(dwThread, std::move(transaction), nullptr);
}

int WorkerLastError() { return gLastCreateError; }

void WorkerStartFailed(Worker worker) {
  std::string text = std::string("Erro ao criar o processo ") + WorkerName(worker) + " !";
  GetUi().MessageBox(text, "Zoltara - Sistema PDV", MB_OK | MB_TASKMODAL | MB_ICONERROR);
  StopReached();
  GetUi().Quit();
}

int iDoInit(unsigned dwThread) {
  std::shared_ptr<RunningTransaction> running = StartTransaction(TransactionHere(Worker::kInicThread));
  if (!running) {
    Log(dwThread, "iDoInit: Erro ao criar o processo InicThread: %ld", static_cast<long>(WorkerLastError()));
    return -1;
  }
  const TransactionOutcome& outcome = running->Wait();
  TakeOutcome(outcome);
  return outcome.result;
}

void JoinWorkers() {
  std::vector<WorkerThread> workers;
  {
    std::lock_guard<std::mutex> lock(gWorkersMu);
    workers.swap(gWorkers);
  }
  for (WorkerThread& w : workers)
    if (w.thread.joinable()) w.thread.join();
}

void SetWorkerCreateFails(bool fail) { gCreateFails = fail; }
