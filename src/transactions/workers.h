// The worker threads of the host transactions, and how a transaction is
// handed to one and comes back.
//
// A running transaction is a value. Whoever prepares it (a screen's rules on
// the GUI thread, a command file's handler on the poll thread) builds it in
// its own thread's transaction (base/transaction.h), the records of its
// temporary product file included, and hands a copy to StartTransaction.
// The worker runs it on thread index 2 in its own thread's transaction, and
// hands back an outcome (result, the transaction as it left it) through the
// completion, which a screen posts to its own thread,
// or to the caller of Wait (the poll thread). The caller holds a handle that
// can cancel: an abandoned transaction ends at its next step without storing
// or showing anything of its answer, and nobody waits for it.
//
// One transaction uses the host link, channel 2 and the temporary product
// files at a time: a worker takes its turn (TransactionTurn) before it
// writes the product records it was given into FILE_TPRD, and keeps it
// until it has read them back for its outcome; a second one waits for it, as a command file waits for the screen's
// transaction. Each worker raises its activity flag (base/state.h) when it
// is started and lowers it at its end; they tell the busy guard and the
// status line what runs, and nobody polls them for a result. The threads are
// owned here, so that none outlives the orderly shutdown (JoinWorkers).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/state.h"
#include "base/transaction.h"

// Sale number: up to 50 characters (10 from the file interface).
constexpr int SALE_NUMBER_LEN = 50;

// Kinds of cancellation (first byte of CancThread's parameter block).
enum CancKind {
  CANC_CONTEXT = 1,    // caller set LOT_TIPOTR and the convênio; class from the convênio table
  CANC_BY_NUMBER = 2,  // looked up in FILE_LOT by authorization number (layout V2, consultation screen)
  CANC_PREPARED = 3,   // caller prepared LOT_TIPOTR, class, NSU and the products (screen, V3, V4)
};

// The workers, named as their log lines and messages name them.
enum class Worker { kInicThread, kAutoThread, kVendThread, kCancThread, kFechThread, kSaldThread, kValCThread };
const char* WorkerName(Worker worker);  // "AutoThread", ...

// What ValCThread reports on the communication validation screen. Each member
// may be empty; the callbacks run on the worker thread.
struct ValidationView {
  std::function<void(const std::string&)> status;   // the screen's status field
  std::function<void()> enable_ok;                   // the OK button becomes usable
  std::function<void(const std::string&)> ok_text;   // the OK button's text
};

// A transaction as it is handed to its worker.
struct Transaction {
  Worker worker = Worker::kAutoThread;
  // The context, tracks, authorization number to query, the records of the
  // temporary product file, and how it runs.
  TransactionData data;
  // The parameter blocks of VendThread and CancThread: authorization number
  // (20 characters), sale number (50; longer texts are cut), kind.
  std::string authNumber;
  std::string saleNumber;
  int cancelKind = 0;
  // ValCThread's screen.
  ValidationView validation;
};

// The calling thread's transaction, to hand over (a copy of it).
Transaction TransactionHere(Worker worker);

// What comes back.
struct TransactionOutcome {
  int result = 0;
  // Abandoned by its caller: nothing of the answer was stored or shown.
  bool setAside = false;
  TransactionData data;  // the transaction as the worker left it, its product records too
};
// Takes the outcome into the calling thread's transaction: what the result
// screens, receipts, interface files and response files then read.
void TakeOutcome(const TransactionOutcome& outcome);

// The handle of a running transaction.
class RunningTransaction {
 public:
  explicit RunningTransaction(Worker worker) : worker_(worker) {}
  RunningTransaction(const RunningTransaction&) = delete;
  RunningTransaction& operator=(const RunningTransaction&) = delete;

  Worker worker() const { return worker_; }
  // Abandons it: the worker ends at its next step (before and while
  // connecting, after sending, when the answer arrives, before storing)
  // without storing anything of it or showing any message.
  void Cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }
  const std::atomic<bool>* cancel_flag() const { return &cancelled_; }
  bool Done() const;
  // Waits for its end, without a limit (its own time-outs bound it); the
  // outcome.
  const TransactionOutcome& Wait();

  // The worker's side.
  void Finish(TransactionOutcome outcome);

 private:
  const Worker worker_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  bool done_ = false;
  TransactionOutcome outcome_;
};

// Runs when the outcome is ready, on the worker thread, also for a
// transaction set aside: a screen posts it to its own thread and checks there
// that it is still open.
using Completion = std::function<void(const TransactionOutcome&)>;

// Starts the worker of `transaction`; null when the thread could not be
// created (nothing has been changed then; see WorkerStartFailed).
std::shared_ptr<RunningTransaction> StartTransaction(Transaction transaction, Completion done = {});
// Runs it on the calling thread instead (the file layouts that do so), in its
// turn with the workers; its outcome.
TransactionOutcome RunTransactionHere(unsigned dwThread, Transaction transaction);

// A turn at the host link, channel 2 and the temporary product files, for
// what uses them outside a transaction (a command file's connect and
// disconnect): held while it lives.
class TransactionTurn {
 public:
  TransactionTurn();
  ~TransactionTurn();
  TransactionTurn(const TransactionTurn&) = delete;
  TransactionTurn& operator=(const TransactionTurn&) = delete;
};

// Empties the sale link file (FILE_VENDAS) when no transaction has its turn
// at it (a sale in its turn empties it itself); true when it did.
bool EmptySaleLinksWhenFree(unsigned dwThread);

// System error code of the last worker that could not be created.
int WorkerLastError();

// The dispatcher's reaction to a worker that could not be created: message box
// "Erro ao criar o processo <name> !" (caption "Zoltara - Sistema PDV"), the
// poll thread is told to stop (giEncerrando = 2) and the main window is asked
// to close.
void WorkerStartFailed(Worker worker);

// Starts InicThread with the calling thread's transaction and waits for it;
// returns the initialization result, or -1 when the thread could not be
// created (logged as "iDoInit: Erro ao criar o processo InicThread: %ld").
// The outcome is taken into the calling thread's transaction.
int iDoInit(unsigned dwThread);

// Joins every worker thread that was started (used at shutdown and by tests;
// returns when the running worker has ended).
void JoinWorkers();

// Test seam: make thread creation fail.
void SetWorkerCreateFails(bool fail);
