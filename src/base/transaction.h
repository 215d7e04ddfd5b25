// The transaction of the calling thread: the context record the terminal
// has always kept for the transaction under way, its product records, card
// tracks and authorization number, and what the host's answer left for it (receipt
// text, host message, control codes, the last error text). Every thread has
// one of its own: the GUI thread the one a screen prepares and then shows,
// the poll thread the one of the command file it handles, a worker the one
// it runs. A transaction goes from one thread to another only as a copy
// (transactions/workers.h hands it to its worker and brings the result
// back), so that two transactions prepared at once, a screen's and a
// command file's, never share a byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/records.h"

// Authorization number: on entry to an authorization the number of an
// existing one to query (empty for a new request); after a successful
// authorization the new number as "%012lu".
constexpr int AUTH_NUMBER_LEN = 20;
// Magnetic track texts of the card (empty when the card was keyed).
constexpr int TRACK1_LEN = 76;
constexpr int TRACK2_LEN = 37;
// Sale receipt text (field 62 of the sale answer) and complementary sale
// data (field 63), Windows-1252 bytes as received.
constexpr std::size_t SALE_TEXT_LEN = 511;
constexpr std::size_t SALE_DATA_LEN = 22;
// Host message shown on the authorization result screen (Windows-1252).
constexpr std::size_t HOST_MSG_LEN = 999;

struct TransactionData {
  LotRec context{};  // the transaction context (the FILE_LOT record being made)
  // The convênio chosen on the request screen: its price table goes to the
  // price lookups, and receipts print its code when the transaction's
  // convênio is not in the table.
  ConvRec convenio{};
  // Its product records: what the temporary product file (FILE_TPRD) holds
  // for it. A worker writes them there when its turn at the file comes, and
  // reads them back at its end.
  std::vector<PrdRec> products;
  char authNumber[AUTH_NUMBER_LEN + 1] = {};
  char track1[TRACK1_LEN + 1] = {};
  char track2[TRACK2_LEN + 1] = {};
  std::string saleText;                                // as the last sale answer left it
  std::string saleData = std::string(SALE_DATA_LEN, ' ');
  std::string hostMessage;                             // of the last authorization answer
  // The customer's fidelity card read for the request (field 63 of the
  // request, the price exchange file), at most 30 characters.
  std::string fidelityCard;
  // The control codes of the last answer (field 23), by class; the
  // transaction stores them as OPER_CC_PBM or OPER_CC_CON when it ends well.
  std::uint16_t ccPbmReceived = 0;
  std::uint16_t ccConReceived = 0;
  // Response code 77: the operator chooses a beneficiary among the
  // dependents the answer stored.
  bool userSelection = false;
  // The last failure reported (ErrorReport) while the transaction was
  // prepared or ran, as the response files quote it (base/log.h), or empty
  // when none was.
  std::string lastError;

  // How the transaction runs, as its preparer asks:
  // failures are logged and kept as the last error text but shown in no
  // message box (a quiet attempt, the automatic initialization);
  bool quiet = false;
  // the command file whose dependents' exchange file an answer of code 77
  // writes (automation); empty for a screen's transaction;
  std::string dependentCommandId;
  std::string dependentCommandFile;
  // run inside the database transaction that stores the transaction, which
  // is stored only when it returns true (a command file's answer journaled
  // with it).
  std::function<bool(unsigned dwThread)> storedWith;
  // run before each request of the transaction leaves, inside the database
  // transaction that stores its NSU, with the message type; the request
  // leaves only when it returns true (a command file's intent journaled).
  std::function<bool(unsigned dwThread, const char* messageType)> sentWith;
  // Set by the transaction: cut short by a stop of the terminal.
  bool stoppedShort = false;
};

// The calling thread's transaction.
TransactionData& ThisTransaction();
// Its context record.
inline LotRec& TransactionContext() { return ThisTransaction().context; }

// Before the calling thread waits for the operator (a message box, the choice
// of a dependent): a worker stores first what it holds in the database, so
// that no other thread waits for the operator through it. The hook is the
// calling thread's own; null for none.
using OperatorWaitHook = void (*)(unsigned dwThread);
void SetOperatorWaitHook(OperatorWaitHook hook);
void BeforeOperatorWait(unsigned dwThread);

// Whether the calling thread's transaction was abandoned by its caller
// (transactions/workers.h): it then ends at its next step, without storing
// or showing anything of its answer.
bool TransactionCancelled();
// Makes `flag` the calling thread's cancel request while it lives.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>* flag);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// The terminal's last sale, whichever thread made it: its host NSU as the
// receipts look it up ("%012lu") and the receipt text its answer carried.
// What "Última Venda", the linked coupon and the reprint command print;
// forgotten when a new sale begins.
struct LastSale {
  std::string number;
  std::string receipt;
};
LastSale LastSaleMade();
void SetLastSaleMade(const LastSale& sale);
