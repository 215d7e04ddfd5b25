// The command dispatcher of the automation file interface: one handler per
// layout of the command files (V4, V3, V2). A handler reads the command of
// line 1, prepares the transaction context and the temporary product file,
// runs the transaction (through its worker thread, or in V2 directly),
// writes the response file and tells the poll thread whether the command
// file may be removed. Also the response lines of the commands, built from
// the transaction context, so that their columns can be checked on their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "automation/cmdfile.h"
#include "store/records.h"

// Handler results for the poll thread: 0 the command file may be removed;
// otherwise it stays and is read again at a later pass.
constexpr int TRATA_OK = 0;
constexpr int TRATA_PFIX = 10;      // end of file reached; the fixed parameters could not be saved
constexpr int TRATA_LEITURA = 11;   // a stored product could not be read back

int iTrataArquivoV4(unsigned dwThread, CommandFile& file);
int TrataArquivoV3(unsigned dwThread, CommandFile& file);
int iTrataArquivoV2(unsigned dwThread, CommandFile& file);
// The handler that PFIX_LAYOUT_CMD selects: 2 V2, 3 V3, anything else V4.
int iTrataArquivo(unsigned dwThread, CommandFile& file);

// Response lines (without CR LF) from the transaction context. `id` is the
// command identifier, `ok` the outcome, `error` the last error text.
namespace response {

// V4 authorization (108 columns).
std::string AuthV4(const std::string& id, bool ok, const std::string& error, const LotRec& t);
// V4 sale (code "03") and cancellation (code "10"), 67 columns.
std::string SaleV4(const std::string& id, const char* code, bool ok, const std::string& error, const LotRec& t);
// V4 query (71 columns).
std::string QueryV4(const std::string& id, bool ok, const std::string& error, const LotRec& t);
// Balance: V4 answers with code "70", V3 with "10".
std::string Balance(const std::string& id, const char* code, bool ok, const std::string& error, const LotRec& t);
// "%4.4s<code>OK" or "%4.4s<code>ER%-40.40s".
std::string Status(const std::string& id, const char* code, bool ok, const std::string& error);
// V3 authorization.
std::string AuthV3(const std::string& id, bool ok, const std::string& error, const LotRec& t);
// V3 and V2: identifier, code, status, text, a POS NSU and an authorization
// number ("%4.4s<code>OK%-40.40s%07u%012lu").
std::string NsuAndNumber(const std::string& id, const char* code, bool ok, const std::string& error,
                         unsigned long nsu, unsigned long number);
// The 4-character balance validity, zero-padded on the left.
std::string Validity(const LotRec& t);

}  // namespace response

// What the three handlers share.
namespace dispatch {

// Waits in 500 ms steps while a transaction runs.
void WaitNoActivity();
// The daily initialization check; when an initialization is due it is made
// ("Inicialização Forçada"). 0 when the command may go on, else the
// initialization's result (its text is the last error text).
int InitIfDue(unsigned dwThread);
// Clears the transaction context and the magnetic tracks.
void ClearContext();
// Starts a worker with `start` and waits for it. False when it could not be
// created: the terminal then stops (message box, giEncerrando 2) and the
// last error text names the thread.
bool RunWorker(bool started, const char* threadName, const std::atomic<bool>& activity);
// The convênio of a code in FILE_CONV; false when none has it.
bool FindConvenio(unsigned dwThread, std::uint32_t code, ConvRec* out);
// Products of FILE_TPRD (or another product file) with the POS NSU and, when
// `transClass` is not negative, the class.
std::vector<PrdRec> ProductsOf(unsigned dwThread, int file, std::uint32_t nsu, int transClass);
// Writes record `recno` of FILE_TPRD; false after reporting "Erro Gravação
// Produtos".
bool StoreProduct(unsigned dwThread, int recno, const PrdRec& p);
// Empties FILE_TPRD (and FILE_VENDAS).
void EmptyProductFiles(unsigned dwThread, bool sales);
// Prescription date from two-digit year, month and day (a year below 50 is
// 20YY), time 00:00:00.
Date6 PrescriptionDate(int yy, int month, int day);
// The card number of a command: the columns up to 19 characters, trailing
// blanks removed.
void TakeCard(std::string_view line, std::size_t col, char* card);
// A track field of a command into its buffer.
void TakeTrack(std::string_view line, std::size_t col, std::size_t width, char* buffer, bool onlyWhenNotBlank);
// Reports an ER text of the dispatcher (it becomes the last error text).
void Refuse(unsigned dwThread, const std::string& text);
// The blank status text after a transaction command.
void StatusIdle();

}  // namespace dispatch
