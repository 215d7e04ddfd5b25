// Process-wide state shared between the GUI, the poll thread and the
// transaction workers: the terminal's directory, the shutdown and cancel
// requests, the activity flags, the quiet flag and the in-memory images of
// the parameter records and of the transaction under way. Each flag has one
// writer. The shutdown state and the activity flags wake the threads that
// wait for them (WaitUntil) at every change, so that a wait for a worker or
// for the stop ends when it happens rather than at the next poll.
//
// The shared records are plain structs, not atomics: they are safe because
// each has one writer at a time, handed over at the start and the end of a
// worker (transactions/workers.h: the activity flag is raised when the
// worker is started and cleared when it has stored its result).
//
// | record | written by | when | read by, then |
// |---|---|---|---|
// | gstTabelaTrans (the transaction under way) | the forms/ functions that prepare a request (iPrepareAuthorization, bPreparePriceLookup, bPrepareSaleSearch, iPrepareSale, the cancellation and balance preparations, NewNsu), or the command-file dispatcher (automation/) | on the GUI or the poll thread, before a worker is started, while no worker runs | the same thread |
// | | the worker (transactions/, iso8583/ request and response, interface files) | while its activity flag is raised | the worker only; the thread that started it waits for the flag |
// | | the receipts of a stored transaction (printing/) and the pictures of `make screenshots` (forms/samples.h) | on the GUI thread, no worker running | the report or screen being made |
// | | | after the worker has cleared its flag | the result screens and the response files (forms/, screens/, automation/) |
// | gstConvAtual (the convênio chosen on the request screen) | forms/authrequest.h (lists, identifier, Vodid, price lookup) | on the GUI thread while the request screen is open and no worker runs | the price lookups and iPrepareAuthorization on that thread; AutoThread and the receipts afterwards |
// | gstPfix, gstInit, gstOper (the parameter records) | start-up, the setup screens' rules (forms/setupforms.h), the config command, and the workers (initialization, closing, NewNsu) | at start-up; on the GUI thread with no worker running; by a worker while its flag is raised | every thread, between those times |
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/records.h"

// Wakes every thread in WaitUntil, to look at the state again. Called by
// every change of a Watched value.
void StateChanged();
// Also called at every change: for a thread that waits on something else
// too (the poll thread on its command directory). Null removes it.
void SetStateChangedHook(void (*hook)());

// Waits until pred() holds, looking again at every change of a Watched value
// (and of anything announced with StateChanged), for at most timeout_ms (no
// limit when negative). Returns pred() as it was last seen.
bool WaitUntil(const std::function<bool()>& pred, std::int64_t timeout_ms);

// A process-wide value read and written like a std::atomic, whose every
// change wakes the threads in WaitUntil.
template <typename T>
class Watched {
 public:
  constexpr Watched(T value) noexcept : value_(value) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  T load() const { return value_.load(); }
  operator T() const { return value_.load(); }
  void store(T value) {
    value_.store(value);
    StateChanged();
  }
  Watched& operator=(T value) {
    store(value);
    return *this;
  }
  T exchange(T value) {
    const T old = value_.exchange(value);
    StateChanged();
    return old;
  }
  bool compare_exchange_strong(T& expected, T desired) {
    const bool changed = value_.compare_exchange_strong(expected, desired);
    if (changed) StateChanged();
    return changed;
  }

 private:
  std::atomic<T> value_;
};

// Thread indexes: they select the log number, the database connection and the
// message channel.
constexpr unsigned THREAD_GUI = 0;
constexpr unsigned THREAD_LOAD = 1;
constexpr unsigned THREAD_WORKER = 2;  // poll thread and transaction workers
constexpr unsigned THREAD_UPDATE = 3;

// Cancel request value (same as the codec's ISO8583_CANCEL).
constexpr int PEDIDO_CANCELA = -210;

// The terminal's directory, with a trailing '/'. Set once at start-up;
// empty until then, and while it is empty the log writes no file (a program
// that never set it must not leave logs in whatever directory it runs in).
extern std::string gszWorkingDir;

extern Watched<int> giEncerrando;         // 0 running, 1 exit requested, 2 poll thread stopped
extern std::atomic<int> giPedidoCancela;  // -210 while a cancel is requested
extern std::atomic<bool> gbSilencioso;    // no message boxes (quiet retries, automatic initialization)
extern std::atomic<bool> gbConfigurado;   // link type configured
extern std::atomic<bool> gbEmConfiguracao;  // the password or setup screens are open

extern Watched<bool> gbEmAutorizacao;
extern Watched<bool> gbEmFechamento;
extern Watched<bool> gbEmInicializacao;
extern Watched<bool> gbEmCancelamento;
extern Watched<bool> gbEmSaldo;
extern Watched<bool> gbEmValidacao;
extern Watched<bool> gbEmCarga;
extern Watched<bool> gbEmVenda;
extern Watched<bool> gbEmAutoInit;

// Which report the print screen produces (2 configuration, 3 convênios,
// 4 products consulted, 5 transactions, 6 rejection reasons, 7 last sale's
// receipt, 8 products sold); set by the main window before it opens it.
extern int giRelatorio;

// Images of the parameter records and the transaction under way.
extern PfixRec gstPfix;
extern InitRec gstInit;
extern OperRec gstOper;
extern LotRec gstTabelaTrans;
// The current convênio: the one last selected on the authorization request
// screen. Its price table goes to the price lookups, and receipts print its
// code when a transaction's convênio is not in the table.
extern ConvRec gstConvAtual;

// Settings held in globals for the whole run (read at start-up, rewritten by
// the setup screens and the configuration command together with the store).
extern std::string gszPrnDev;         // [POSKit] PrnDev
extern std::string gszCNPJ;           // the store's CNPJ ([Misc] CNPJ, else the registry)
extern std::string gszURLDownload;    // [Misc] URLDownload
extern std::string gszSerialNumber;   // terminal serial number (registry, else computed)
extern std::string gszCodPosReg;      // terminal code of the registry (CodPos, 8 characters), used while PFIX_CODPOS is blank
extern std::string gszPathComando;    // [Diretorios] Comando
extern std::string gszPathResposta;   // [Diretorios] Resposta
extern std::string gszPathConvEnv;    // [Diretorios] ConvEnv
extern std::string gszPathConvResp;   // [Diretorios] ConvResp
extern std::string gszPathInterface;  // [Diretorios] Interface
extern std::string gszPathDllCiac;    // [Diretorios] DllCiac
extern std::string gszPathArqImport;  // [Diretorios] ArqImport
extern std::string gszPathRarurizi;   // [Diretorios] DiretorioRarurizi
extern std::atomic<bool> gbDigitaPreco;
extern std::atomic<unsigned> gdwTimeoutPreco;
extern std::atomic<bool> gbConsDepArq;
extern std::atomic<unsigned> gdwTimeoutDepend;
extern std::atomic<bool> gbConsRarurizi;
extern std::atomic<bool> gbConsPagueMenos;
extern std::atomic<long long> gttLastUpdateCheck;

// [Misc] URLDownload is replaced by a host response while the update thread
// may be reading it: once the threads run, both go through these.
std::string GetURLDownload();
void SetURLDownload(const std::string& url);

// The command directory was changed (start-up, setup screens): the poll
// thread's next pass takes it again from its setting. Raised by whoever
// changed it; taken (and lowered) by the poll thread only. Raised at start.
void SetCommandDirChanged();
bool bTakeCommandDirChanged();

// Any transaction running.
bool bBusy();

// A stop of the terminal was asked (giEncerrando above 0): no new attempt,
// resend, connection or pause begins.
bool bStopping();
// Pauses for ms, less when a stop is asked meanwhile: true when the whole
// pause passed.
bool bPause(std::int64_t ms);
// The activity text of the status line for the current flags; ACTIVITY_IDLE
// when none is set.
const char* ActivityText();
constexpr const char* ACTIVITY_IDLE = "Ocioso";
