// What the six transactions share: the retry wrapper, the exchange with the
// reconnection after an aborted connection, the control codes, the closing
// rules of the connection, the date check and the reading of the processing
// code and card number of a response.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/textformat.h"
#include "store/stats.h"

// Texts of a retry wrapper: the log line of each attempt ("%d" the attempt
// counted from 0) and, for some, the status line ("%d de %d").
struct RetryTexts {
  const char* attemptLog;
  const char* attemptStatus;  // may be null
};

// Runs attempt(n) for n = 0, 1, 2 as long as it fails on a direct link; early
// attempts on a direct link run quiet. No attempt begins once a stop is asked
// (TRANS_STOPPED when none did). Counts the transaction kind and a host
// transaction and saves the day's statistics when an attempt was made.
// Returns the last result.
int iRetry(unsigned dwThread, const RetryTexts& texts, EstCounter counter, const std::function<int(int)>& attempt);

// Result of a transaction that a stop of the terminal kept from beginning.
constexpr int TRANS_STOPPED = 98;
// Result of a transaction whose product records could not be put into the
// temporary product file (reported as "Erro Gravação Produtos").
constexpr int TRANS_PRODUCTS = 97;

// Result of a transaction whose records could not be committed at its end
// (reported as "Erro Gravação Transação"): nothing of it is stored.
constexpr int TRANS_STORE = 96;

// Whether the calling thread's last transaction was cut short by a stop of
// the terminal: it did not succeed, the host did not refuse it and no final answer of the
// host was received, while a stop was asked (no attempt began, or the one
// under way could not reach the host). Whoever asked for it carries it out
// at the next start.
bool TransactionStopped();
// Sets it: for a transaction of its own retry rules (the initialization),
// from its result and whether the host answered.
bool StoppedShort(int result, bool answered);
void SetTransactionStopped(bool stopped);

// Quiet scope of one attempt: makes the thread's transaction quiet when asked
// and it was not, and makes it loud again only if it made it quiet.
class QuietAttempt {
 public:
  explicit QuietAttempt(bool quiet);
  ~QuietAttempt();
  QuietAttempt(const QuietAttempt&) = delete;
  QuietAttempt& operator=(const QuietAttempt&) = delete;

 private:
  bool set_ = false;
};

// Sends the request built in the channel and receives its answer of the
// given kind. When the host aborts the connection while the answer is
// awaited, the link is connected again and the same request sent again, up to
// 10 sends in all, none once a stop is asked. 0, or the failure of the last
// send (the connection is then closed and the failure reported).
int ExchangeRequest(unsigned dwThread, int kind);

// Dials the primary connection (iDialHost) of a dialled link, after storing
// what the transaction holds.
void DialHost(unsigned dwThread);

// Connects with iTalkHost. When it fails the connection is closed, "Falha
// de Conexão" reported (unless a stop refused it) and false returned.
bool ConnectToHost(unsigned dwThread);

// Builds the request with iMountMsg. When it fails the connection is closed
// and "Falha na mensagem %d" reported. 0 or iMountMsg's result.
int BuildHostRequest(unsigned dwThread, int first, int transClass, const char* query, const char* track2,
                     const char* track1, const char* extra);

// Processing code (field 3) and card number (field 2, up to 30 characters)
// of the response; read before ReadMsg, in field order.
struct ResponseHead {
  bool hasCard = false;
  std::string card;
  std::string procCode;
  bool final = false;  // a multi-message exchange ends with this answer
};
ResponseHead ReadResponseHead(unsigned dwThread, bool withCard);
// The head of an answer of the authorization or the sale: with the card
// number; "000000" and "800000" are final; the processing code's sixth
// character is kept for the request builder (whether the next request
// continues the exchange).
ResponseHead ReadMultiMessageHead(unsigned dwThread);

// Stores the control code received for the class of the context (OPER_CC_PBM
// for a PBM transaction, else OPER_CC_CON), logs it with `prefix` and saves
// the operation record. 0, or 5 when it could not be saved.
int StoreControlCode(unsigned dwThread, const char* prefix);

// The record writes made while it lives are one database transaction, so
// that a stop of the terminal in between leaves all of them or none: what a
// completed transaction leaves (its record, its products, the control code
// in the operation record), or what one initialization answer stores. Opened
// on construction; CommitWrites() stores the writes, and a scope left without a
// commit that worked rolls them back. Either way the connection is never
// left inside the transaction.
// In a worker, which holds its writes (store/database.h), the scope is a
// savepoint of what it holds, and its commit stores all of it at once: what
// the answers changed before it and the scope's own writes. With `join`
// false the scope's writes stay held, to be stored with the worker's next
// commit.
class StoreScope {
 public:
  explicit StoreScope(unsigned dwThread, bool join = false);
  ~StoreScope();
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

  // Commits the writes. True when they are stored (also when no transaction
  // could be opened: each write then stood on its own and reported its own
  // failure). False when the commit failed: nothing of the scope is stored,
  // the record cache forgets what it was given, and the failure is logged;
  // the caller reports it and fails as when its own write fails.
  bool CommitWrites();
  // The same for the end of a transaction of the retry wrapper: the day's
  // statistics, counting this transaction, are stored in the same commit.
  bool CommitCounted();

 private:
  void RollBack();

  unsigned thread_;
  bool join_ = false;
  bool nested_ = false;
  bool open_ = false;
  bool stored_ = true;
};

// What the caller of a transaction stores with it (the file interface keeps
// the answer of the command this way), in the calling thread's transaction:
// set before the transaction is handed over, cleared with null. It runs inside the store scope of the transaction's
// records, after them, so that both are stored or neither; false from it
// fails the store.
void SetStoredWith(std::function<bool(unsigned dwThread)> storedWith);
// Runs it; true when none is set.
bool StoredWith(unsigned dwThread);
// The records of the temporary product file (FILE_TPRD), in their order; a
// read failure ends the list there.
std::vector<PrdRec> ReadTemporaryProducts(unsigned dwThread);

// Closes the connection as the transaction ends: always on link type "2";
// `byLineRule` adds the authorization and balance rule (closed unless in PDV
// mode or with a line kept available).
void CloseAtEnd(unsigned dwThread, bool byLineRule);

// After an authorization or a sale: when the last stored transaction is of
// another day of the month than today, initialize (not while stopping).
void DateCheck(unsigned dwThread);

// The attempt character of the context: "1" plus the attempt number.
void SetAttempt(int attempt);

// Replaces the card number of the context with the one the host sent.
void SetCardNumber(const std::string& card);

