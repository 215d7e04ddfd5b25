// The worker threads of the six host transactions, their parameter blocks and
// result slots, the waiting protocol of the file dispatcher, and the buffers
// shared by the transaction under way (authorization number, magnetic tracks).
//
// Only one transaction runs at a time: the busy guard of the main window and
// the activity wait of the dispatcher make sure of it. A worker's activity
// flag (base/state.h) is set when it is started; it runs its transaction on
// thread index 2, stores the result in its slot, posts a blank status text
// and clears the flag. Callers watch the flag, and a wait for it ends when it
// is cleared; nobody waits on a thread handle. The threads are owned here so
// that none outlives the orderly shutdown (JoinWorkers).
//
// The sale receipt text and the complementary sale data that a sale leaves in
// memory (gszTextoVenda, gszDadosVenda) are kept by the response reader and
// come with this header.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "base/state.h"
#include "iso8583/response.h"

// Shared authorization-number buffer: on entry to an authorization the number
// of an existing authorization to query (empty for a new request); after a
// successful authorization the new number as "%012lu".
constexpr int AUTH_NUMBER_LEN = 20;
extern char gszNumAutorizacao[AUTH_NUMBER_LEN + 1];

// Magnetic track texts of the card (empty when the card was keyed).
constexpr int TRACK1_LEN = 76;
constexpr int TRACK2_LEN = 37;
extern char gszTrilha1[TRACK1_LEN + 1];
extern char gszTrilha2[TRACK2_LEN + 1];

// Sale number: up to 50 characters (10 from the file interface).
constexpr int SALE_NUMBER_LEN = 50;

// Kinds of cancellation (first byte of CancThread's parameter block).
enum CancKind {
  CANC_CONTEXT = 1,    // caller set LOT_TIPOTR and the convênio; class from the convênio table
  CANC_BY_NUMBER = 2,  // looked up in FILE_LOT by authorization number (layout V2, consultation screen)
  CANC_PREPARED = 3,   // caller prepared LOT_TIPOTR, class, NSU and FILE_TPRD (screen, V3, V4)
};

// Result slots, written by the worker before it clears its activity flag.
extern std::atomic<int> giLastInit;   // InicThread
extern std::atomic<int> giLastAuto;   // AutoThread
extern std::atomic<int> giLastVenda;  // VendThread
extern std::atomic<int> giLastCanc;   // CancThread
extern std::atomic<int> giLastFech;   // FechThread
extern std::atomic<int> giLastSaldo;  // SaldThread

// What ValCThread reports on the communication validation screen. Each member
// may be empty; the callbacks run on the worker thread.
struct ValidationView {
  std::function<void(const std::string&)> status;   // the screen's status field
  std::function<void()> enable_ok;                   // the OK button becomes usable
  std::function<void(const std::string&)> ok_text;   // the OK button's text
};

// Start a worker. Each returns false when the thread could not be created
// (nothing has been changed then; see WorkerStartFailed). The strings are
// copied into the worker's parameter block (authorization number 20
// characters, sale number 50 characters, longer texts are cut).
bool StartInicThread();
bool StartAutoThread();  // uses gszNumAutorizacao, gszTrilha1, gszTrilha2
bool StartVendThread(const std::string& authNumber, const std::string& saleNumber);
bool StartCancThread(int kind, const std::string& authNumber, const std::string& saleNumber);
bool StartFechThread();
bool StartSaldThread();  // uses gszTrilha1, gszTrilha2
bool StartValCThread(ValidationView view);

// System error code of the last worker that could not be created.
int WorkerLastError();

// The dispatcher's reaction to a worker that could not be created: message box
// "Erro ao criar o processo <name> !" (caption "Zoltara - Sistema PDV"), the
// poll thread is told to stop (giEncerrando = 2) and the main window is asked
// to close. `name` is "AutoThread", "VendThread", ...
void WorkerStartFailed(const char* threadName);

// The dispatcher's wait for a worker it started: until its activity flag is
// cleared, without a time limit (the worker's own time-outs bound it).
void WaitWorker(const Watched<bool>& activityFlag);

// Starts InicThread and waits for it like WaitWorker; returns the
// initialization result, or -1 when the thread could not be created (logged
// as "iDoInit: Erro ao criar o processo InicThread: %ld").
int iDoInit(unsigned dwThread);

// Joins every worker thread that was started (used at shutdown and by tests;
// returns when the running worker has ended).
void JoinWorkers();

// Test seam: make thread creation fail.
void SetWorkerCreateFails(bool fail);
