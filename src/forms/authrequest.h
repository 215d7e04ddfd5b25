// The rules of the authorization request screen, without the screen: its
// opening (the price source, the customer, the early dial), the lists it
// offers and the convênio chosen from them, what its fields accept (the
// prescription date, quantities, the CPF, the fidelity card), "Inclui" with
// its price lookup, the product records of the grid, "Finaliza": the checks
// in their fixed order, then the transaction and its products made ready
// for AutoThread, and the steps after AutoThread's answer. The screen reads its widgets into a
// RequestForm, runs these functions and moves the focus to the field a
// refusal names.
//
// What it writes: the convênio chosen (ThisTransaction().convenio) by ReadRequestLists,
// ChooseIdentifier, ChooseVodid and PreparePriceLookup; the GUI thread's
// transaction (base/transaction.h) by PreparePriceLookup (the class for the
// price exchange file) and PrepareAuthorizationRequest, which AutoThread is then
// handed a copy of; the fidelity-card buffer by TakeRequestCustomer and
// ChooseFidelityCard, all on the GUI thread. What runs on the price worker
// (the source's loading, the customer search, the price asked) is handed
// what it needs, or reads them while the screen waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "forms/payment.h"
#include "transactions/workers.h"
#include "platform/clock.h"
#include "price/pricelookup.h"

// What the screen was opened for.
enum class RequestMode { kAuthorization, kConsultation, kFarmaciaPopular };
// The request screen's offer in `mode` (Farmácia Popular offers PBM alone).
PaymentOffer RequestPaymentOffer(RequestMode mode);
// The request screen's title once a payment type is chosen: one for the
// convênio class, the PBM one for every other type.
const char* RequestWindowTitle(RequestMode mode, PaymentType type);

// The convênios of the two tables the screen needs by code.
constexpr std::uint32_t CONV_FARMACIA_POPULAR = 185;
constexpr std::uint32_t CONV_VODID = 106;

// An identifier-list entry: the convênio name at 0 and its 12-character code
// at 80, blanks elsewhere (120 characters, Windows-1252).
constexpr std::size_t IDENT_CODE_POS = 80;
std::string IdentifierEntry(const ConvRec& conv);
// The code read back from an entry (0 when there is none).
std::uint32_t IdentifierCode(std::string_view entry);
// The convênio of a code; false when it is not in the table or the table
// could not be read (`readError` tells which).
bool FindConvenioRecord(unsigned dwThread, std::uint32_t code, ConvRec* out, bool* readError = nullptr);

// The date field as the operator types: its digits (at most 6) grouped in
// pairs as dd/mm/yy.
std::string DateFieldText(std::string_view typed);
// The prescription date of the field: exactly six digits, day, month and a
// two-digit year (below 50 is 20yy), a real day (February always allows 29),
// not after today.
bool ReadPrescriptionDate(std::string_view field, const platform::LocalTime& today, Date6* out);
// A quantity: empty or 0 counts as 1; then 1 to 99.
bool RequestQuantity(std::string_view field, int* out);
// The daily prescribed quantity of Farmácia Popular in hundredths ("1,5" is
// 150; decimals after the second dropped): digits and "," only, 1 to
// 9,999,999 hundredths.
bool DailyQuantity(std::string_view field, long* hundredths);
// A CPF typed in the card field: zero-padded to 12 digits, not zero, both
// check digits right.
bool CpfFieldValid(std::string_view field);
// The fidelity card: 0 with the number zero-padded to 13 (or an empty field:
// nothing to store, *padded empty); otherwise the message that refuses it.
std::string FidelityCardRefusal(std::string_view field, std::string* padded);
// The fidelity card window's OK: the card, when one is typed and sound, kept
// for the request's message (*padded gets it); otherwise the refusal.
std::string ChooseFidelityCard(std::string_view field, std::string* padded);

// One grid row as the screen keeps it (Windows-1252 texts, prices as shown).
struct RequestRow {
  std::string code;         // as typed
  int quantity = 1;
  std::string description;  // from the price lookup
  std::string category;
  std::string pmc;          // maximum consumer price as shown ("12,50")
  std::string store;        // store price as shown
  std::string daily;        // daily quantity in hundredths (Farmácia Popular), else empty
};

// The grid's code column: the code zero-padded to 13.
std::string GridCode(std::string_view typed);

// The product record of a grid row for the request: NSU, class, the current
// convênio's price table.
PrdRec RequestProduct(const RequestRow& row, RequestMode mode, std::uint32_t nsu, std::uint8_t convtp);

// Where a refusal puts the focus.
enum class RequestField { kNone, kCard, kIdentifier, kDate, kProductCode, kPrescriber, kState, kQuantity, kDaily };

// The screen's fields as "Finaliza" reads them. Empty selections are "".
struct RequestForm {
  RequestMode mode = RequestMode::kAuthorization;
  PaymentType payment = PaymentType::kNone;
  std::string card;
  std::string identifier;      // selected identifier entry
  std::string date;            // the date field as shown
  std::vector<RequestRow> rows;
  std::string prescriber;      // selected prescriber description (20 characters)
  std::string prescriberNumber;
  std::string state;           // selected state
  std::string attendant;
  bool productAdded = false;   // a product went through the include step
};

struct RequestRefusal {
  std::string message;  // caption "ATENÇÃO"
  RequestField focus = RequestField::kNone;
};

// Results of PrepareAuthorizationRequest.
constexpr int REQUEST_READY = 0;    // the transaction and its products ready: start AutoThread
constexpr int REQUEST_REFUSED = 1;  // *refusal says why and where
constexpr int REQUEST_STORE = 2;    // the NSU or the operation record failed (reported)

// "Finaliza" up to starting the worker, in the screen's order: card,
// convênio, prescription date, the products emptied, at least one product, a
// new NSU, the product records, prescriber, state and attendant.
int PrepareAuthorizationRequest(unsigned dwThread, const RequestForm& form, const platform::LocalTime& today,
                                RequestRefusal* refusal);

// ---------------------------------------------------------------------------
// Opening and closing the screen.

// The screen's mode for the command that opens it (the main window's
// IDM_AUTORIZA, IDM_CONS_CAN or IDM_FARM_POP).
RequestMode RequestModeFor(int command);
// The opening: the host's last message and the fidelity card forgotten;
// for Farmácia Popular, the message that refuses the screen when table 185
// is not in the convênio file (empty when the screen may open).
std::string OpenRequest(unsigned dwThread, RequestMode mode);
// True when the barcode scanner is configured ([Scanner] Port names COM1 to
// COM9): the screen reads it while it is open.
bool RequestScanner(unsigned dwThread);
// The price source of the lookup modes that load one (2 Siac/Scope, 4 the
// chain's component, 5 the standard library, 7 DSP), loaded for as long as
// the screen is open. The loading and the unloading wait for the library:
// the screen runs them on the price worker (price/pricework.h).
bool RequestPriceSource();
// Loads and logs on: 0, or iCarregaDll's error.
int OpenRequestPriceSource(unsigned dwThread);
// Logs off and unloads when the screen closes, whatever became of the
// loading: a library whose logon failed is loaded all the same.
void CloseRequestPriceSource(unsigned dwThread);

// The customer of a request (not of a consultation): the Rarurizi customer
// search, or else the fidelity card window (Zazez Uvive).
bool RaruriziCustomer(RequestMode mode);
bool FidelityCardAsked(RequestMode mode);
struct RequestCustomer {
  int result = 1;        // ClienteRarurizi's: 0 a customer was confirmed
  std::string category;  // Windows-1252
  std::string card;
};
// The search; it waits for the component and for the operator's choice, so
// the screen runs it on the price worker.
RequestCustomer SearchRequestCustomer(unsigned dwThread);
// What a confirmed customer leaves for the request (GUI thread): its
// category for the price lookups (*category) and its card number in the
// fidelity-card buffer, which field 63 and the price exchange file carry.
void TakeRequestCustomer(const RequestCustomer& customer, std::string* category);

// The dial-up links (every link type but the direct ones 2, 3, 5 and 6)
// start dialling while the operator types. The dial runs on a thread of its
// own with the screen's thread index, so that the connection it opens is the
// one the screen later closes, and it shares that index's log slot, database
// connection and message channel with the screen:
// - the log writes whole lines under its lock, and the database connection
//   of an index is held for one operation at a time (store/connection.h);
// - message channel 0 is the one thing the two could really meet on, and the
//   screen's only uses of it (closing the host connection on the way out,
//   and AutoThread taking the link) go through Wait() or CloseHost() here,
//   which wait for the dial to end first. No other screen that touches the
//   channel can be open beside the request screen (one modeless screen at a
//   time). So the dial and the screen never use channel 0 at once.
class EarlyDial {
 public:
  using Step = std::function<void(unsigned dwThread)>;
  // The steps: dialling (iDialHost on connection 1) and closing (CloseHost).
  EarlyDial();
  EarlyDial(Step dial, Step close);
  ~EarlyDial();
  EarlyDial(const EarlyDial&) = delete;
  EarlyDial& operator=(const EarlyDial&) = delete;

  // Starts the dial when the configured link type dials.
  void Start(unsigned dwThread);
  // Starts the dial whatever the link type.
  void StartDial(unsigned dwThread);
  // Waits for the dial to end (at once when none runs).
  void Wait();
  // Waits for the dial, then closes the host connection of the index.
  void CloseHost(unsigned dwThread);

 private:
  Step dial_, close_;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// The lists and the convênio chosen.

// What the screen lists for a payment type: the prescribers' descriptions,
// the identifiers (convênios of the type: TIPO 2 for Convênio, 1 and 3 for
// PBM, none for Vodid; table 185 only for Farmácia Popular) and the states.
// Reading stops at the first record that cannot be read (reported); the
// *Read flags tell how far it went. The first convênio listed, or table 185
// for Farmácia Popular, becomes ThisTransaction().convenio.
struct RequestIdentifier {
  std::string name;   // the convênio's name (Windows-1252)
  std::string entry;  // its identifier-list entry (IdentifierEntry)
};
struct RequestLists {
  std::vector<std::string> prescribers;  // descriptions (Windows-1252)
  bool prescribersRead = false;
  std::vector<RequestIdentifier> identifiers;
  int preselected = -1;                  // Farmácia Popular's table in the list
  bool identifiersRead = false;
  std::vector<std::string> states;
  int home = -1;                         // the pharmacy's state (FARM_UF) in the list
  bool statesRead = false;
};
RequestLists ReadRequestLists(unsigned dwThread, RequestMode mode, PaymentType payment);
// The identifier chosen: its convênio becomes ThisTransaction().convenio; otherwise the
// message "Convênio Inválido" (nothing changes).
std::string ChooseIdentifier(unsigned dwThread, std::string_view entry);
// Vodid Idoze Zovevadido chosen: its convênio (table 106) becomes
// ThisTransaction().convenio; otherwise the message that refuses the payment type.
constexpr const char* MSG_VODID_TABLE = "Código Tabela Vodid Idoze Zovevadido não Informado!";
std::string ChooseVodid(unsigned dwThread);
// The same check without choosing (the sale screen): empty when table 106 is
// in the convênio file, else the message.
std::string VodidTableRefusal(unsigned dwThread);

// ---------------------------------------------------------------------------
// "Inclui".

// A product code the screen goes on with: 1 to 13 digits, a number above 0.
bool ProductCode(std::string_view typed);
// The daily quantity offered for a new product ([Diretorios] QuantRecDefault).
std::string DefaultDailyQuantity(unsigned dwThread);

// The price lookup of a product, in three steps so that the asking, which
// waits for the price source, runs on the price worker:
// - prepared on the GUI thread: the code checked ("Código de Produto
//   Inválido" when it is refused), the shared records the lookup reads set
//   (for Farmácia Popular table 185 becomes ThisTransaction().convenio; the price exchange
//   file carries the request's class: the context's class becomes Convênio
//   when `convenioChecked`, else PBM), the current convênio's price table
//   and the Rarurizi customer's category taken;
// - asked on the price worker (iSolicitaPreco, which may ask the operator
//   about an outdated price file or for a typed price through Ui);
// - answered on the GUI thread.
struct PriceQuestion {
  TransactionData transaction;  // the screen's, as the lookup reads it (class, fidelity card)
  std::string table;  // the current convênio's price table
  std::string code;
  PriceInfo price;    // in: the customer's category; out: what was found
  int found = 0;      // iSolicitaPreco's result
};
bool PreparePriceLookup(unsigned dwThread, RequestMode mode, bool convenioChecked, std::string_view code,
                         const std::string& customerCategory, PriceQuestion* question);
void AskProductPrice(unsigned dwThread, PriceQuestion* question);
enum class PriceAnswer {
  kFound,
  kNotFound,     // nothing to include, nothing to say
  kOfferRetry,   // not found: the operator may look again or go on without it
  kAborted,      // the operator refused the price file: the screen is left
};
PriceAnswer ProductPriceAnswer(unsigned dwThread, const PriceQuestion& question);
// The price of a product the lookup did not find, when the operator goes on.
void UnidentifiedProductPrice(PriceInfo* price);
// The grid row of a product found: the quantity (and the daily quantity of
// Farmácia Popular) checked; the prices as shown, the store's price replaced
// by the maximum price when the Rarurizi lookup gave none. A refusal names
// the field.
RequestRefusal IncludedRow(RequestMode mode, std::string_view code, const PriceInfo& price, std::string_view quantity,
                           std::string_view daily, RequestRow* row);

// ---------------------------------------------------------------------------
// After "Finaliza".

// AutoThread started with the prepared request (the authorization number
// emptied first), `done` run with its outcome; null when it could not be
// created. The operator who leaves while it runs cancels it: it stops at its
// next step, and nothing of it is stored or shown.
std::shared_ptr<RunningTransaction> StartAuthorization(Completion done);
// The outcome taken back: false when it failed (it has told the operator).
// Otherwise *prescription gets the number as the host sent it, the
// authorization number its shown form (AuthorizationNumberText), the
// interface file is written and, for the Rarurizi customer, its file;
// *resultMode is the result screen's mode.
bool FinishAuthorization(unsigned dwThread, const TransactionOutcome& outcome, RequestMode mode,
                          std::uint32_t* prescription, int* resultMode);
// A consultation not confirmed is cancelled at once; false when the
// cancellation could not be started.
bool CancelConsultation();
