// The command dispatcher of the automation file interface: one handler per
// layout of the command files (V4, V3, V2). A handler reads the command of
// line 1, prepares the transaction context and the temporary product file,
// runs the transaction (through its worker thread, or in V2 directly),
// writes the response file and tells the poll thread whether the command
// file may be removed. Also the response lines of the commands, built from
// the transaction context, so that their columns can be checked on their own.
//
// The three handlers share one frame and most of their commands; a layout
// states only what differs: its frame (Layout), its command table, where the
// fields of its lines stand (AuthorizationLayout, DetailRules, ...) and its
// response lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/cmdfile.h"
#include "base/records.h"
#include "base/state.h"
#include "transactions/workers.h"

// Handler results for the poll thread: 0 the command file may be removed;
// otherwise it stays and is read again at a later pass.
constexpr int TRATA_OK = 0;
constexpr int TRATA_PFIX = 10;      // end of file reached; the fixed parameters could not be saved
constexpr int TRATA_PARADA = 12;    // not carried out: the terminal is stopping; carried out at the next start

int iTrataArquivoV4(unsigned dwThread, CommandFile& file);
int TrataArquivoV3(unsigned dwThread, CommandFile& file);
int iTrataArquivoV2(unsigned dwThread, CommandFile& file);
// The handler that PFIX_LAYOUT_CMD selects: 2 V2, 3 V3, anything else V4.
int HandleCommandFile(unsigned dwThread, CommandFile& file);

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

// Waits while a transaction runs; cut short by a stop of the terminal, which
// leaves the command for the next start (LeftForNextStart).
void WaitNoActivity();
// The command under way is left for the next start: a stop of the terminal
// kept it from being carried out (its wait, its delay or its transaction was
// cut short). It gets no answer now and its file stays.
bool LeftForNextStart();
// After a transaction run by the handler: cut short by the stop, it leaves
// the command for the next start.
void LeaveWhenStopped();
// The daily initialization check; when an initialization is due it is made
// ("Inicialização Forçada"). 0 when the command may go on, else the
// initialization's result (its text is the last error text).
int InitIfDue(unsigned dwThread);
// Clears the transaction context and the magnetic tracks.
void ClearContext();
// The convênio of a code in FILE_CONV; false when none has it.
bool FindConvenio(unsigned dwThread, std::uint32_t code, ConvRec* out);
// Products of a list (the transaction's) or of a product file with the POS
// NSU and, when `transClass` is not negative, the class.
std::vector<PrdRec> ProductsOf(const std::vector<PrdRec>& records, std::uint32_t nsu, int transClass);
std::vector<PrdRec> ProductsOf(unsigned dwThread, int file, std::uint32_t nsu, int transClass);
// Record `recno` of the transaction's products (what its worker writes into
// FILE_TPRD).
void StoreProduct(int recno, const PrdRec& p);
// The transaction's products emptied.
void EmptyProductFiles();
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

// ---------------------------------------------------------------------------
// The frame of a handler and its commands

struct Command;
using CommandFn = int (*)(const Command& c);

// One command of a layout: its code, the sub-command of a command 10 (-1 for
// the other codes) and what carries it out (its result is the handler's).
struct CommandEntry {
  int code;
  int sub;
  CommandFn run;
};

// A command of a layout that carries card data in its header line: the card
// number in columns 6-24 and the two tracks from these columns on.
struct CardColumns {
  int code;
  std::size_t track2;
  std::size_t track1;
};

// What tells the handlers of the layouts apart beyond their commands.
// The link types on which command 80 does not dial: the direct links
// (layouts V3 and V4) and, in layout V2, which knows only these two, direct
// TCP and SiTef.
constexpr char kNoDialDirect[] = {LINK_TYPE_TCP, LINK_TYPE_SITEF, LINK_TYPE_CSI, LINK_TYPE_SCOPE, '\0'};
constexpr char kNoDialTcpSitef[] = {LINK_TYPE_TCP, LINK_TYPE_SITEF, '\0'};

struct Layout {
  const char* starting;    // first log line of the handler
  const char* prefix;      // in front of the handler's own log lines
  bool clearsContext;      // the whole context is cleared before line 1 (V2)
  bool savesAtEnd;         // end of file saves the fixed parameters
  bool runsItself;         // transactions run on the handler's thread (V2), not in their workers
  bool initStops;          // a failed initialization answers ER; otherwise the command goes on
  bool answersLink;        // commands 80 and 81 are answered
  const char* noDial;      // link types on which command 80 does not dial (kNoDial*)
  std::span<const CommandEntry> commands;
  std::span<const CardColumns> cards = {};  // noted before the header line is logged
};

// The command of line 1 and where its answer goes.
struct Command {
  unsigned t;
  CommandFile& file;
  const std::string& line;
  std::string id;    // columns 0-3
  std::string path;  // response file
  const Layout& layout;
};

// Reads a command file and carries out its command by the layout.
int HandleFile(unsigned dwThread, CommandFile& file, const Layout& layout);

// Writes the response file of the command (logged with the layout's
// prefix); `followUp` after it (see GiveAnswer). Nothing for a command left
// for the next start.
void Answer(const Command& c, const ResponseFile& r, const std::function<void()>& followUp = {});
void AnswerLine(const Command& c, const std::string& line);
// Answers one line and posts the blank status text; TRATA_OK.
int Reply(const Command& c, const std::string& line);
// A header line below `minimum` characters: reports "Linha de comando (1)
// menor do que o esperado" and answers true.
bool ShortHeader(const Command& c, std::size_t minimum);

// The checks before a transaction command prepares the context: the header
// line's length (`minimum`, 0 for any), then BeforeTransaction. True when
// they refused the command and it was answered with the line `refusal`
// builds (its numbers are those of an empty context: the context may still
// belong to an operator's transaction).
bool Refused(const Command& c, std::size_t minimum, const std::function<std::string(const LotRec& none)>& refusal);

// Draws the POS NSU of the command's transaction and sets it and the class
// in the context. False when none could be drawn: the command then gets no
// answer at all (only the blank status text is posted).
using DrawNsuFn = std::uint32_t (*)(unsigned t, int transClass);
bool TakeNsu(const Command& c, int transClass, DrawNsuFn draw);

// The activity wait and the daily initialization check before a transaction
// command. 0 when the command goes on; TRANS_STOPPED when it is left for the
// next start; otherwise (only where a failed initialization stops the
// command) the initialization's result.
int BeforeTransaction(const Command& c);

// While it lives, a transaction that stores its records keeps the command's
// answer with them, in the same database transaction (automation/answered.h):
// `answer` builds the answer of a success from the context the stored
// transaction leaves, `followUp` (when given) what follows the answer. For a
// transaction that changes the host's state (a new authorization, a sale, a
// cancellation), `refusal` builds the answer of a failure from the last error
// text: before each of its requests leaves, the command's intent is
// journaled with it, made with the text of a transaction pending at the host.
// An answer of one line, for KeepAnswer.
std::function<ResponseFile()> LineAnswer(std::function<std::string()> line);

class KeepAnswer {
 public:
  explicit KeepAnswer(std::function<ResponseFile()> answer, std::function<std::string()> followUp = {},
                      std::function<ResponseFile()> refusal = {});
  ~KeepAnswer();
  KeepAnswer(const KeepAnswer&) = delete;
  KeepAnswer& operator=(const KeepAnswer&) = delete;
};

// The transactions of the commands, through their workers or, in a layout
// that runs them itself, on the handler's thread. True when the transaction
// succeeded; its text is the last error text otherwise.
// Hands the transaction to its worker (or, for a layout that runs its
// transactions itself, runs it here), waits for it and takes its outcome
// into the poll thread's transaction. True when it succeeded. A worker that
// could not be created stops the terminal (message box, giEncerrando 2) and
// the last error text names the thread.
bool RunHandedOver(const Command& c, Transaction transaction);
bool RunAuthorization(const Command& c);  // in its worker whatever the layout
bool RunSale(const Command& c, const std::string& authNumber, const std::string& saleNumber);
bool RunCancellation(const Command& c, int kind, const std::string& authNumber, const std::string& saleNumber);
bool RunClosing(const Command& c);
bool RunBalance(const Command& c);

// Columns of a field in a line; width 0 when the line has no such field.
struct Span {
  std::size_t col = 0;
  std::size_t width = 0;
};

// Detail lines (one product each) of a command, and how they are taken.
struct DetailRules {
  Span codigo{}, tprCod{}, catCod{}, qtdSol{}, pmc{}, ploja{}, tipoPgm{}, nome{};
  bool skipBelowBlank = false;  // lines beginning below blank (and empty lines) are skipped
  std::size_t minLength = 0;    // a shorter line is logged and skipped, or:
  bool shortRefuses = false;    // ... fails the command ("Linha de detalhe (%d) ...")
  bool uniqueCodes = false;     // a repeated code fails the command ("Produto repetido")
  bool samePayment = false;     // all lines carry the first line's payment type
  // Class of a product from its payment type (it also becomes the
  // context's); null: the context's class, or none without `withClass`.
  int (*classOfPayment)(char kind) = nullptr;
  bool withClass = true;
  // The has-values mark of the context from a product; null: never set.
  bool (*hasValue)(const PrdRec& p) = nullptr;
  bool needsProducts = false;  // none stored fails the command ("Nenhum produto informado")
};

struct DetailResult {
  int stored = 0;
  bool refused = false;     // the command fails; its text is reported
};

// Reads the detail lines of the command into the transaction's products (0, 1, ...)
// with the context's POS NSU and the from-prescription mark.
DetailResult ReadDetails(const Command& c, const DetailRules& rules);
// The fields one detail line gives its product by the rules (codes, name,
// quantity, prices, payment type); nothing else of the record is set.
PrdRec DetailFields(std::string_view line, const DetailRules& rules);

// Where the fields of an authorization's header stand (the card at 6).
struct AuthorizationHeader {
  Span conv;
  std::size_t track2, track1;  // taken only when not blank
  std::size_t date;            // YYMMDD
  std::size_t kind, number, state;
};

using HeaderLineFn = std::string (*)(const std::string& id, bool ok, const std::string& error, const LotRec& t);

// Command 01 of a layout.
struct AuthorizationLayout {
  std::size_t minHeader;  // 0: any length
  AuthorizationHeader header;
  // Class of the convênio code; false after reporting its refusal.
  bool (*classOf)(unsigned t, std::uint32_t conv, int* transClass);
  DrawNsuFn drawNsu;  // the POS NSU of the request
  DetailRules details;
  HeaderLineFn headerLine;
  std::string (*productLine)(const PrdRec& p);
  bool productsByClass;  // the answer's products are those of the context's class too
};
int Authorization(const Command& c, const AuthorizationLayout& a);
// The fields of an authorization's header line: card, convênio, prescription
// into the context, the tracks (when not blank) into their buffers
// (TRACK2_LEN + 1 and TRACK1_LEN + 1 bytes).
void TakeAuthorizationHeader(std::string_view line, const AuthorizationHeader& h, LotRec* t, char* track2,
                             char* track1);

// Command 03 of a layout: where the detail lines stand and the answer (header
// and following lines) from the outcome and the context.
struct SaleLayout {
  DetailRules details;
  void (*answer)(const Command& c, bool ok, ResponseFile* r);
};
int Sale(const Command& c, const SaleLayout& s);

// Command 70 of a layout.
struct BalanceLayout {
  Span conv;
  std::size_t track2, track1;  // taken as they stand
  DrawNsuFn drawNsu;
  const char* code;  // response code
};
int Balance(const Command& c, const BalanceLayout& b);
// The fields of a balance header line: card and convênio into the context,
// the tracks as they stand into their buffers.
void TakeBalanceHeader(std::string_view line, const BalanceLayout& b, LotRec* t, char* track2, char* track1);

// What the commands of a layout take from their lines: its authorization
// header (null in V2), its balance header (null in V2) and the rules of
// every kind of detail line it reads. For checking the line parsing alone.
struct LineRules {
  const AuthorizationHeader* authorization = nullptr;
  const BalanceLayout* balance = nullptr;
  std::vector<DetailRules> details;
};
LineRules LineRulesV4();
LineRules LineRulesV3();
LineRules LineRulesV2();

// Command 10/23: `delay` waits 0-4999 ms first; `tables` lists the parameter
// tables (V4 or V3 lines) after an OK and refreshes the menu state.
enum class Tables { kNone, kV4, kV3 };
int Initialization(const Command& c, bool delay, Tables tables);

// Command 10/03 of V4 and V3: the receipt text of the last sale with the
// response code, as it is (`raw`) or as a line.
int Reprint(const Command& c, const char* code, bool raw);

// Commands every layout has: 10/20 closing, 80 connect, 81 disconnect, 97
// activity test.
int Closing(const Command& c);
int Connect(const Command& c);
int Disconnect(const Command& c);
int ActivityTest(const Command& c);

}  // namespace dispatch
