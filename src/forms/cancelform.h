// The rules of the cancellation screen, without the screen: its opening,
// the products typed for a sale cancellation, and "OK" up to the
// confirmation: the checks in their order, then the transaction (context,
// authorization number, products) and the sale number made ready for
// CancThread, for the cancellation of an authorization or of a sale; then
// the worker started, its outcome and the way out.
//
// Written here, never by the screen: the GUI thread's transaction, which
// CancThread is handed a copy of and whose outcome comes back into it, and
// the host link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records.h"
#include "transactions/workers.h"

// Convênios of the list for a payment type: TIPO "2" for the convênio
// class, "1" or "3" for PBM. Names (Windows-1252, blanks trimmed) and codes
// in file order; a read failure is reported ("Erro Leitura de Convênios")
// and the list keeps what was read.
struct CancelConvenio {
  std::string name;
  std::uint32_t code = 0;
};
std::vector<CancelConvenio> CancelConvenios(unsigned dwThread, bool convenioClass);

// Where a refusal puts the focus.
enum class CancelField { kNone, kConvenio, kNumber, kProduct, kQuantity };

struct CancelRefusal {
  std::string message;  // caption "ATENÇÃO"
  CancelField focus = CancelField::kNone;
};

// "Acrescenta": no message, with the row's code (zero-padded to 13) and
// quantity, or the message that refuses it and the field it is about.
CancelRefusal CancelProductRefusal(std::string_view code, std::string_view quantity, std::string* gridCode,
                                   int* count);

// What the class and kind chosen leave usable; nullopt: left as it is.
struct CancelFieldStates {
  std::optional<bool> kinds;       // "&Autorização" and "&Venda"
  std::optional<bool> saleFields;  // ECF, coupon and the products of a sale
};
// A convênio authorization is cancelled by its number alone; PBM offers
// both kinds, and the sale's fields for a sale. Before a class is chosen
// nothing changes.
CancelFieldStates CancelFieldsFor(bool convenio, bool pbm, bool authorization);

// The label of the first number of the result screen (SHOWCANDLG):
// "Código da Venda" after a sale cancellation (the transaction context's
// type), else "Código da Autorização", as for the sample values.
const char* CancelledNumberLabel(bool sample, const LotRec& context);

// The screen as "OK" reads it.
struct CancelForm {
  bool convenioChecked = false;       // "&Convênio"
  bool authorizationChecked = false;  // "&Autorização"
  bool convenioSelected = false;      // an entry of the list is selected
  std::uint32_t convenioCode = 0;     // its code
  int convenioPosition = -1;          // its place in the list (logged)
  std::string number;                 // "Número da Transação"
  std::string ecf;
  std::string coupon;
  std::vector<std::pair<std::string, int>> products;  // the grid's rows, top first
};

// Results of PrepareCancellation.
constexpr int CANCEL_READY = 0;    // ask for the confirmation, then start CancThread
constexpr int CANCEL_REFUSED = 1;  // *refusal says why and where
constexpr int CANCEL_STORE = 2;    // a read or write failed (reported), or no NSU

// Checks the form and prepares the cancellation: the authorization-number
// text into *authNumber (the number in decimal) and the sale number into
// *saleNumber (empty for an authorization). An authorization found in
// FILE_LOT is the context, with the class of the screen; one that is not
// there is sent with the number and the convênio chosen. A sale gets the
// ECF and coupon numbers and the grid's products, one record per code.
int PrepareCancellation(unsigned dwThread, const CancelForm& form, std::string* authNumber, std::string* saleNumber,
                         CancelRefusal* refusal);

// ---------------------------------------------------------------------------
// The screen's steps.

// The opening: the authorization number emptied, the status text and the
// transaction's products emptied for those of a sale cancellation. True when the
// barcode scanner is configured and feeds the screen.
bool OpenCancellation(unsigned dwThread);

// "OK" up to the confirmation (PrepareCancellation); unless it is refused
// the authorization-number buffer holds the transaction number. The sale
// number goes to the worker with it.
int ConfirmCancellation(unsigned dwThread, const CancelForm& form, std::string* saleNumber, CancelRefusal* refusal);
// The operator confirmed: CancThread started with the prepared transaction,
// its authorization number and the sale number, `done` run with its outcome;
// null when it could not be created. Leaving while it runs cancels it: it
// stops at its next step, and nothing of it is stored or shown.
std::shared_ptr<RunningTransaction> StartCancellation(const std::string& saleNumber, Completion done);
// Its outcome taken back: true when the transaction was cancelled; otherwise
// the message of the failure (UTF-8, with the host's text).
bool CancellationDone(const TransactionOutcome& outcome, std::string* failure);
// The screen is left: the host link is closed.
void LeaveCancellation(unsigned dwThread);
