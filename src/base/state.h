// Process-wide state shared between the GUI, the poll thread and the
// transaction workers: the terminal's directory, the shutdown and cancel
// requests, the activity flags, the quiet flag and the in-memory images of
// the parameter records and of the transaction under way. Each flag has one
// writer and is read by polling.
#pragma once

#include <atomic>
#include <string>

#include "base/records.h"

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

extern std::atomic<int> giEncerrando;     // 0 running, 1 exit requested, 2 poll thread stopped
extern std::atomic<int> giPedidoCancela;  // -210 while a cancel is requested
extern std::atomic<bool> gbSilencioso;    // no message boxes (quiet retries, automatic initialization)
extern std::atomic<bool> gbConfigurado;   // link type configured

extern std::atomic<bool> gbEmAutorizacao;
extern std::atomic<bool> gbEmFechamento;
extern std::atomic<bool> gbEmInicializacao;
extern std::atomic<bool> gbEmCancelamento;
extern std::atomic<bool> gbEmSaldo;
extern std::atomic<bool> gbEmValidacao;
extern std::atomic<bool> gbEmCarga;
extern std::atomic<bool> gbEmVenda;
extern std::atomic<bool> gbEmAutoInit;

// Images of the parameter records and the transaction under way.
extern PfixRec gstPfix;
extern InitRec gstInit;
extern OperRec gstOper;
extern LotRec gstTabelaTrans;

// Settings held in globals for the whole run (read at start-up, rewritten by
// the setup screens and the configuration command together with the store).
extern std::string gszPrnDev;         // [POSKit] PrnDev
extern std::string gszCNPJ;           // the store's CNPJ ([Misc] CNPJ, else the registry)
extern std::string gszURLDownload;    // [Misc] URLDownload
extern std::string gszSerialNumber;   // terminal serial number (registry, else computed)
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

// Any transaction running.
bool bBusy();
// The activity text of the status line for the current flags.
const char* ActivityText();
