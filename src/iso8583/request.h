// Request builder: the ISO 8583 request of every transaction, assembled in the
// thread's message channel from the transaction context TransactionContext(), the
// temporary product file FILE_TPRD, the sale link file FILE_VENDAS and the
// parameter records; and the version report that closes an initialization.
//
// A long product list travels over several messages of one transaction. The
// state that carries it from one message to the next (product cursors, the
// products-pending flag, the previous processing-code digit and the
// result-append flag) is process-wide: only one transaction runs at a time.
#pragma once

#include <cstddef>
#include <string>

// Framework version sent with the initialization and the version report.
constexpr const char* FRAMEWORK_VERSION = "ZOLT  2.00 09/Out/03";

// Results of iMountMsg.
constexpr int MOUNT_OK = 0;
constexpr int MOUNT_BADTYPE = 1;    // "Erro Inicialização da mensagem"
constexpr int MOUNT_VENDAS = 2;     // "Erro Leitura Vendas"
constexpr int MOUNT_NOPROD = 3;     // "Sem produtos a autorizar"
constexpr int MOUNT_PRD61 = 4;      // "Erro Leitura Produtos" (prescribed products)
constexpr int MOUNT_PRD62 = 5;      // "Erro Leitura Produtos" (other products)

// Items per message and the length past which a product list is cut.
constexpr int MAX_ITEMS_PBM = 10;
constexpr int MAX_ITEMS_CONV = 7;
constexpr int MAX_LIST_CHARS = 900;

// Builds the request for TransactionContext().LOT_TIPOTR (TIPOTR_AUTHORIZATION,
// also for the balance query, TIPOTR_SALE, TIPOTR_CANCEL_AUTHORIZATION,
// TIPOTR_CANCEL_SALE, TIPOTR_INITIALIZATION, TIPOTR_CLOSING). TIPOTR_QUERY is
// only stored, never sent: it and any other type give MOUNT_BADTYPE.
//   first      1 for the first message of the transaction, 0 for a continuation
//   transClass class of the request (the balance query passes 2)
//   queryText  authorization to query (authorization), authorization number
//              (sale, cancellation); may be empty or null
//   track2Text, track1Text  magnetic tracks read from the card; may be empty
//   extraText  field 62 of sales and cancellations (the sale number)
// The NSU is drawn by the caller (LOT_NSUPOS). Returns a MOUNT_* code; every
// failure has been reported. A field the codec refuses is left out.
int iMountMsg(unsigned dwThread, int first, int transClass, const char* queryText, const char* track2Text,
              const char* track1Text, const char* extraText);

// Builds the version report sent after the last initialization exchange
// (current OPER_NSU, no new NSU). 0, or the codec's result code.
int EndInitMsg(unsigned dwThread);

// --- Message state kept between the messages of one transaction ---

// Authorization and sale: marks the transaction as a multi-message one before
// its first request (products pending).
void MsgSetProductsPending(bool pending);
bool MsgProductsPending();
// The sixth character of field 3 of the previous response ('\0' when none).
void MsgSetPrevProcDigit(char digit);
char MsgPrevProcDigit();
// Set by the response reader while it writes product results into FILE_TPRD;
// cleared by a request of types 1-4 built without the more-messages digit.
void MsgSetResultAppend(bool append);
bool MsgResultAppend();
// Initialization: forgets the multi-message marks of the previous transaction
// (products pending, previous digit).
void MsgClearMultiMessage();
// Cursors of the next FILE_TPRD record to offer in fields 61 and 62.
int MsgPrescribedCursor();
int MsgOtherCursor();

// Fidelity card number entered on the authorization screen (up to 30
// characters), in the calling thread's transaction: sent in field 63 of the
// authorization; cleared by the screen when it opens.
constexpr std::size_t FIDELITY_CARD_LEN = 30;
void MsgSetFidelityCard(const char* number);
std::string MsgFidelityCard();
