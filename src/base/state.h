// Process-wide state shared between the GUI, the poll thread and the
// transaction workers: the terminal's directory, the stop and disconnect
// requests, the activity flags, the quiet and report flags, the settings and
// the images of the parameter records. The stop state and the activity
// flags wake the threads that wait for them (WaitUntil) at every change, so
// that a wait for a worker or for the stop ends when it happens rather than
// at the next poll.
//
// What a transaction carries (its context, products, answer) is no part of
// it: each thread has its own (base/transaction.h) and a worker is handed a
// copy (transactions/workers.h).
//
// Every flag is atomic; each change of it has one writer:
//
// | flag | raised (or set) by | lowered (or cleared) by |
// |---|---|---|
// | WorkingDir() | start-up (core/terminal.cpp), before any thread | — |
// | giEncerrando | RequestStop (0 to 1): the main thread (window, signal loop, Ui Quit) | StopReached (to 2): the poll thread once stopped, or the main thread when none runs or a thread could not start; start-up sets 0 before any thread |
// | giPedidoCancela (the operator's disconnect) | the main window (Disconnect) | taken by the poll thread or a call being made (compare-exchange), or the main window at the next command |
// | gbSilencioso | the automatic initialization (core/autoinit.cpp, poll thread) | the same |
// | gbConfigurado | start-up, the setup screens' rules, the config command (main thread) | the same |
// | gbEmConfiguracao | the main window (GUI thread) | the same |
// | giRelatorio | the GUI thread: the main window, the print and preview screens, the choice of a stored authorization (forms/consultation.cpp) | — |
// | gbEmInicializacao, gbEmAutorizacao, gbEmVenda, gbEmCancelamento, gbEmFechamento, gbEmSaldo, gbEmValidacao | StartTransaction (transactions/workers.cpp), on the thread that starts the worker | the worker, when it has ended |
// | gbEmAutoInit | the automatic initialization (poll thread) | the same |
// | gbEmCarga | start-up, before the load thread starts | the load thread, when it has ended |
// | gbAtualizado (base/dailycheck.h) | the update thread | — |
// | gbImpressoraDisponivel (base/dailycheck.h) | UpdatePrinterAvailable only, which derives it from INIT and the printer setting (the daily checks on any thread, the setup screens): every writer writes the value of the same state | the same |
//
// The parameter records PFIX, INIT and OPER are images read as copies
// (Pfix(), Init(), Oper() in base/parameters.h) and changed only through the
// store's writers (store/params.h). The settings (Settings() below) are
// replaced value by value, each whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/parameters.h"
#include "base/records.h"
#include "base/transaction.h"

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

// The terminal's directory, with a trailing '/'. Set once at start-up, before
// any thread runs; empty until then, and while it is empty the log writes no
// file (a program that never set it must not leave logs in whatever
// directory it runs in). Tests set it between their runs.
const std::string& WorkingDir();
void UseWorkingDir(std::string dir);

extern Watched<int> giEncerrando;         // 0 running, 1 stop requested, 2 poll thread stopped
extern std::atomic<int> giPedidoCancela;  // PEDIDO_CANCELA while the operator asks to disconnect
extern std::atomic<bool> gbSilencioso;    // no message boxes (the automatic initialization runs)
extern std::atomic<bool> gbConfigurado;   // link type configured
extern std::atomic<bool> gbEmConfiguracao;  // the password or setup screens are open

// Asks the terminal to stop: giEncerrando from 0 to 1 (a later call, or one
// after the stop, changes nothing).
void RequestStop();
// The poll thread has stopped, or none runs: giEncerrando becomes 2.
void StopReached();

// A worker of each kind runs (raised when it is started, lowered when it
// has ended: transactions/workers.h); gbEmCarga the start-up load,
// gbEmAutoInit the automatic initialization.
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
// receipt, 8 products sold); set on the GUI thread before the print screen
// opens.
extern std::atomic<int> giRelatorio;

// A text that threads read while another may replace it: read as a copy.
class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;
  SharedText& operator=(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::move(text);
    return *this;
  }
  std::string get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  operator std::string() const { return get(); }
  bool empty() const { return get().empty(); }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The settings the terminal keeps for the whole run, read by every thread:
// read at start-up, replaced by the setup screens and the configuration
// command together with the store (each value whole: a reader gets the old
// one or the new one). They keep the names the settings have always had.
struct TerminalSettings {
  SharedText gszPrnDev;         // [POSKit] PrnDev
  SharedText gszCNPJ;           // the store's CNPJ ([Misc] CNPJ, else the registry)
  SharedText gszURLDownload;    // [Misc] URLDownload, also replaced by a host response
  SharedText gszSerialNumber;   // terminal serial number (registry, else computed)
  SharedText gszCodPosReg;      // terminal code of the registry (CodPos, 8 characters), used while PFIX_CODPOS is blank
  SharedText gszPathComando;    // [Diretorios] Comando
  SharedText gszPathResposta;   // [Diretorios] Resposta
  SharedText gszPathConvEnv;    // [Diretorios] ConvEnv
  SharedText gszPathConvResp;   // [Diretorios] ConvResp
  SharedText gszPathInterface;  // [Diretorios] Interface
  SharedText gszPathDllCiac;    // [Diretorios] DllCiac
  SharedText gszPathArqImport;  // [Diretorios] ArqImport
  SharedText gszPathRarurizi;   // [Diretorios] DiretorioRarurizi
  std::atomic<bool> gbDigitaPreco{false};
  std::atomic<unsigned> gdwTimeoutPreco{0};
  std::atomic<bool> gbConsDepArq{false};
  std::atomic<unsigned> gdwTimeoutDepend{0};
  std::atomic<bool> gbConsRarurizi{false};
  std::atomic<bool> gbConsPagueMenos{false};
  std::atomic<long long> gttLastUpdateCheck{0};
};
TerminalSettings& Settings();

// [Misc] URLDownload.
std::string GetURLDownload();
void SetURLDownload(const std::string& url);

// The command directory was changed (start-up, setup screens): the poll
// thread's next pass takes it again from its setting. Raised by whoever
// changed it; taken (and lowered) by the poll thread only. Raised at start.
void SetCommandDirChanged();
bool TakeCommandDirChanged();

// Any transaction running.
bool TransactionRunning();

// A stop of the terminal was asked (giEncerrando above 0): no new attempt,
// resend, connection or pause begins.
bool StopRequested();
// Pauses for ms, less when a stop is asked meanwhile: true when the whole
// pause passed.
bool PauseUnlessStopped(std::int64_t ms);
// The activity text of the status line for the current flags; ACTIVITY_IDLE
// when none is set.
const char* ActivityText();
constexpr const char* ACTIVITY_IDLE = "Ocioso";
