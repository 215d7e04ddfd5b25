// The rules of the authorization request screen, without the screen: what
// its fields accept (the prescription date, quantities, the CPF, the fidelity
// card), the product records of the grid, and "Finaliza": the checks in
// their fixed order, then the transaction context and the products file of
// the current authorization (FILE_TPRD) written for AutoThread. The screen
// reads its widgets into a RequestForm, runs iPrepareAuthorization and moves
// the focus to the field a refusal names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "platform/clock.h"

// What the screen was opened for.
enum class RequestMode { kAuthorization, kConsultation, kFarmaciaPopular };
// The payment-type buttons.
enum class PaymentType { kNone, kConvenio, kPbm, kVodid };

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
bool bPrescriptionDate(std::string_view field, const platform::LocalTime& today, Date6* out);
// A quantity: empty or 0 counts as 1; then 1 to 99.
bool bRequestQuantity(std::string_view field, int* out);
// The daily prescribed quantity of Farmácia Popular in hundredths ("1,5" is
// 150; decimals after the second dropped): digits and "," only, 1 to
// 9,999,999 hundredths.
bool bDailyQuantity(std::string_view field, long* hundredths);
// A CPF typed in the card field: zero-padded to 12 digits, not zero, both
// check digits right.
bool bCheckCpfField(std::string_view field);
// The fidelity card: 0 with the number zero-padded to 13 (or an empty field:
// nothing to store, *padded empty); otherwise the message that refuses it.
std::string FidelityCardRefusal(std::string_view field, std::string* padded);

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
enum class RequestField { kNone, kCard, kIdentifier, kDate, kProductCode, kPrescriber, kState };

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

// Results of iPrepareAuthorization.
constexpr int REQUEST_READY = 0;    // context and FILE_TPRD written: start AutoThread
constexpr int REQUEST_REFUSED = 1;  // *refusal says why and where
constexpr int REQUEST_STORE = 2;    // the NSU or the operation record failed (reported)

// "Finaliza" up to starting the worker, in the screen's order: card,
// convênio, prescription date, FILE_TPRD emptied, at least one product, a
// new NSU, the product records, prescriber, state and attendant.
int iPrepareAuthorization(unsigned dwThread, const RequestForm& form, const platform::LocalTime& today,
                          RequestRefusal* refusal);
