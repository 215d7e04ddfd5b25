// The rules of the sale finalization screen, without the screen: the
// authorization number typed with its check digit, the search that asks the
// host for that authorization's products (the transaction made ready for
// AutoThread), the products still to be sold as the grid lists them, and
// "Finaliza": the sale number, the transaction with exactly the products
// sold, for VendThread; then the sale done, its receipt and the way out.
// The screen reads its widgets, runs these functions and shows what they
// return.
//
// Written here, never by the screen: the GUI thread's transaction, which
// the workers are handed a copy of and whose outcomes come back into it,
// and the host link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "forms/payment.h"
#include "transactions/workers.h"

// Quantity fields of the screen: one beside each of the first rows.
constexpr int SALE_QUANTITY_FIELDS = 20;

// The sale screen's payment-type buttons: Vodid Idoze Zovevadido unless it
// is refused; without the convênio class, PBM alone, in effect at once,
// when Vodid Idoze Zovevadido is refused too. Nothing is preselected.
PaymentOffer SalePaymentOffer();

// The authorization number field: "" when it is sound, with the number
// without its check digit in *number; otherwise the message that refuses it
// ("Número da Autorização Inválida" or "Dígito Verificador Inválido").
// Blanks around it and a "-" before the check digit are allowed.
std::string AuthorizationFieldRefusal(std::string_view field, std::string* number);

// The search of authorization `number` of class `convtp`: the context
// cleared with the number as its host NSU and a new NSU, the products
// emptied and the operation record written. False when the NSU or the operation
// record could not be written (reported).
bool PrepareSaleSearch(unsigned dwThread, const std::string& number, std::uint8_t convtp);

// A product the search answered that can still be sold, and where it was
// among the products.
struct SaleItem {
  PrdRec record{};
  int recno = 0;
};

// What the search left in the products: those of the context's NSU and
// class with a granted quantity, in their order, and how many records there
// were.
struct SaleListing {
  std::vector<SaleItem> items;
  int records = 0;
};
SaleListing ListSaleItems(unsigned dwThread, std::uint32_t nsu, std::uint8_t convtp);

// The message of a search that found nothing to sell ("Esta receita não
// possui nenhum item." or the count of items none of which can be sold),
// empty when there are items. UTF-8.
std::string EmptyListingMessage(const SaleListing& listing);

// The grid's texts of an item (UTF-8): code, name, granted quantity and the
// three prices of its class (the convênio class shows the final price as
// the maximum and nothing to pay).
struct SaleRowText {
  std::string code, name, granted, maximum, price, toPay;
};
SaleRowText SaleRowCells(const PrdRec& p, std::uint8_t convtp);

// "Finaliza" as the screen reads it: the fields, the items listed and the
// quantity typed beside each (rows past the quantity fields have none).
struct SaleForm {
  std::string ecf;
  std::string coupon;
  std::uint8_t convtp = TRANS_PBM;
  std::vector<SaleItem> items;
  std::vector<std::string> quantities;
};

constexpr int SALE_READY = 0;    // the transaction ready: start VendThread
constexpr int SALE_NOTHING = 1;  // no quantity above 0: "Nenhum item para venda."

// The sale number ("%04ld%06ld" of the ECF and coupon numbers) into
// *saleNumber, the ECF and coupon numbers and the class into the context,
// the last sale's receipt text forgotten and FILE_VENDAS emptied (also when
// nothing is sold; unless a transaction has its turn at the file, and then
// the sale empties it), and the products rewritten with the products sold
// (quantity sold and granted both the quantity typed, at most 99;
// prescription mark 1). A product left at 0, or without a quantity field,
// is not in the sale.
int PrepareSale(unsigned dwThread, const SaleForm& form, std::string* saleNumber);

// The big number of "Venda concluída": the sale's host NSU, "-", its check
// digit over 12 digits.
std::string SaleNumberText(std::uint32_t nsuHost);

// ---------------------------------------------------------------------------
// The screen's steps.

// Where a refusal of the sale screen puts the focus.
enum class SaleField { kNone, kNumber };
// What the screen tells the operator: a message box with this caption, or
// nothing when the message is empty.
struct SaleRefusal {
  std::string message;  // UTF-8
  const char* caption = "ATENÇÃO";
  SaleField focus = SaleField::kNone;
};

// The authorization number field checked (AuthorizationFieldRefusal); when it
// is sound the authorization-number buffer holds the number in 12 digits
// ("%012lu"), the query's number and the authorization the sale settles.
SaleRefusal CheckSaleNumber(std::string_view field);

// Results of starting a search or a sale.
constexpr int SALE_STEP_STARTED = 0;    // the worker runs
constexpr int SALE_STEP_BUSY = 1;       // another transaction runs: nothing done
constexpr int SALE_STEP_REFUSED = 2;    // *refusal says why (nothing to sell, the number)
constexpr int SALE_STEP_STOPPED = 3;    // a store step failed (reported)
constexpr int SALE_STEP_NO_THREAD = 4;  // the worker could not be created: *refusal, then the screen closes

// "Pesquisa" of the number typed in the class `convtp`: the number checked,
// the search prepared (PrepareSaleSearch) and AutoThread started with it
// (*running), `done` run with its outcome. Leaving while it runs cancels it.
int StartSaleSearch(unsigned dwThread, std::string_view numberField, std::uint8_t convtp, Completion done,
                     std::shared_ptr<RunningTransaction>* running, SaleRefusal* refusal);

// The search's outcome taken back: when it failed, the status line the
// screen shows ("Erro: " and the last error text); otherwise the products it
// answered for the context's NSU, and the message of a search that found
// nothing to sell.
struct SaleSearchAnswer {
  std::string status;  // UTF-8; empty when the search succeeded
  SaleListing listing;
  SaleRefusal refusal;
};
SaleSearchAnswer FinishSaleSearch(unsigned dwThread, const TransactionOutcome& outcome, std::uint8_t convtp);

// "Finaliza": the number checked again, the sale prepared (PrepareSale) and
// VendThread started (*running) with the authorization number and the sale
// number, `done` run with its outcome. Leaving while it runs cancels it.
int StartSale(unsigned dwThread, std::string_view numberField, const SaleForm& form, Completion done,
               std::shared_ptr<RunningTransaction>* running, SaleRefusal* refusal);

// The sale's outcome taken back: true when the sale was done; otherwise
// *status is the line the screen shows.
bool SaleSucceeded(const TransactionOutcome& outcome, std::string* status);

// "Venda concluída": the authorization-number buffer becomes the sale's host
// NSU in 12 digits (the linked coupon prints that sale); the big number.
std::string SaleDoneNumber();
// "Imprime Recibo...": the linked coupon on the printer when the printer is
// available (a failure reported); false when it is not, and the screen
// shows it on the preview instead.
bool PrintLinkedCoupon(unsigned dwThread);

// The screen closes: the host link is closed and the pharmacy permissions
// applied to the menus again.
void CloseSaleScreen(unsigned dwThread);
