/*
 * Runs the sale screen's steps in order: the typed authorization number is checked into the
 * transaction's authorization buffer, the search is prepared and AutoThread started, and its
 * outcome is listed as sellable items. Then the sale is prepared, VendThread started and its
 * outcome taken back. Every step works on the GUI thread's transaction (ThisTransaction and
 * TransactionContext), so each start returns SALE_STEP_BUSY while a transaction runs rather than
 * touching it. Both starts run CheckSaleNumber before anything reads that buffer.
 */
#include "forms/saleform.h"

#include <algorithm>
#include <cstring>

#include "base/checkdigit.h"
#include "base/cp1252.h"
#include "base/dailycheck.h"
#include "base/log.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/textformat.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "iso8583/errors.h"
#include "iso8583/response.h"
#include "printing/printer.h"
#include "printing/receipts.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/workers.h"

// Only turns options off from PaymentOffer's defaults: FLAG_VODID at '0' clears vodid, and
// FLAG_CONVENIO at '0' clears convenio. With both at '0', pbm is cleared and pbmAtOnce set. Any
// character other than '0' counts as on.
PaymentOffer SalePaymentOffer() {
  const InitRec init = Init();
  const char* flags = init.FARM_FLAGS;
  PaymentOffer offer;
  offer.vodid = flags[FLAG_VODID] != '0';
  if (flags[FLAG_CONVENIO] == '0') {
    offer.convenio = false;
    if (flags[FLAG_VODID] == '0') {
      offer.pbm = false;
      offer.pbmAtOnce = true;
    }
  }
  return offer;
}

namespace {

// Strips blanks only, not tabs; an empty or all-blank text gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The status line of a failed search or sale.
std::string FailureStatus() { return "Erro: " + std::string(Trimmed(LastErrorText())); }

int NoThread(SaleRefusal* refusal, const char* message) {
  *refusal = {message, "Zoltara - Sistema PDV", SaleField::kNone};
  return SALE_STEP_NO_THREAD;
}

}  // namespace

// The length bounds test the raw field, so surrounding blanks count toward the 29. *number is
// cleared first and stays empty on any refusal. Example: "1234-5" is trimmed and loses its '-' to
// become "12345"; the body "1234" is accepted only if Mod11("1234") equals 5.
std::string AuthorizationFieldRefusal(std::string_view field, std::string* number) {
  number->clear();
  if (field.size() <= 1 || field.size() > 29) return "Número da Autorização Inválida";
  std::string digits(Trimmed(field));
  if (digits.size() >= 2 && digits[digits.size() - 2] == '-') digits.erase(digits.size() - 2, 1);
  // The number itself must be there: a lone check digit would leave an
  // empty query, which the host takes for a new authorization.
  if (digits.size() < 2 || !DigitsOnly(digits)) return "Número da Autorização Inválida";
  const std::string_view body = std::string_view(digits).substr(0, digits.size() - 1);
  if (Mod11(body) != digits.back() - '0') return "Dígito Verificador Inválido";
  *number = std::string(body);
  return std::string();
}

// The context is reset before the host NSU goes in, so nothing of the previous transaction reaches
// the query. A zero from NewNsu means failure and returns before the products are cleared or the
// operation record is written.
bool PrepareSaleSearch(unsigned dwThread, const std::string& number, std::uint8_t convtp) {
  Log(dwThread, "Iniciando consulta da autorizacao");
  TransactionContext() = LotRec{};
  TransactionContext().LOT_NSUHOST = static_cast<std::uint32_t>(LeadingNumber(number));
  TransactionContext().LOT_CONVTP = convtp;
  const std::uint32_t nsu = NewNsu(dwThread, convtp);
  if (nsu == 0) return false;
  TransactionContext().LOT_NSUPOS = nsu;
  ThisTransaction().products.clear();
  return WriteOper(dwThread) == 0;
}

// recno is the product's index among all products, counting the skipped ones. records counts every
// product, so EmptyListingMessage can tell an empty answer from one where nothing can be sold. A
// granted quantity of 0 leaves a product out.
SaleListing ListSaleItems(unsigned dwThread, std::uint32_t nsu, std::uint8_t convtp) {
  SaleListing listing;
  Log(dwThread, "NSU Atual do POS:%08ld", static_cast<long>(nsu));
  const std::vector<PrdRec>& products = ThisTransaction().products;
  listing.records = static_cast<int>(products.size());
  for (int i = 0; i < listing.records; ++i) {
    const PrdRec& p = products[static_cast<std::size_t>(i)];
    Log(dwThread, "Lido de FILE_TPRD:%08ld %s", static_cast<long>(p.PRD_NSUPOS),
        ZeroPadded(FixedText(p.PRD_CODIGO, sizeof p.PRD_CODIGO), 13).c_str());
    if (p.PRD_NSUPOS != nsu || p.PRD_CONVTP != convtp || p.PRD_QTDAPROV == 0) continue;
    listing.items.push_back({p, i});
  }
  return listing;
}

std::string EmptyListingMessage(const SaleListing& listing) {
  if (!listing.items.empty()) return std::string();
  if (listing.records == 0) return "Esta receita não possui nenhum item.";
  return Fmt("Esta receita possui %d itens, porém nenhum foi autorizado, ou todos já foram vendidos.",
             listing.records);
}

// Trailing blanks are cut from the name before the CP1252 to UTF-8 conversion; the code keeps its
// fixed width. Classes other than TRANS_CONV show PRD_PMC as the maximum and PRD_PFINAL to pay.
SaleRowText SaleRowCells(const PrdRec& p, std::uint8_t convtp) {
  SaleRowText row;
  row.code = FixedText(p.PRD_CODIGO, sizeof p.PRD_CODIGO);
  std::string name = FixedText(p.PRD_NOME, sizeof p.PRD_NOME);
  name.erase(name.find_last_not_of(' ') + 1);
  row.name = Cp1252ToUtf8(name);
  row.granted = std::to_string(p.PRD_QTDAPROV);
  const bool convenio = convtp == TRANS_CONV;
  row.maximum = MoneyText(convenio ? p.PRD_PFINAL : p.PRD_PMC);
  row.price = MoneyText(p.PRD_PFABRICA);
  row.toPay = convenio ? std::string("0,00") : MoneyText(p.PRD_PFINAL);
  return row;
}

// Coupon and ECF are clamped to 0-999999 and 0-9999 so each fills exactly its width in the sale
// number. Example: ECF "12" and coupon "345" give "0012000345". Quantities of zero or less, and
// rows beyond form.quantities, are skipped; anything above 99 becomes 99.
int PrepareSale(unsigned dwThread, const SaleForm& form, std::string* saleNumber) {
  Log(dwThread, "Iniciando transação de venda");
  const long coupon = static_cast<long>(std::clamp<std::int64_t>(LeadingNumber(form.coupon), 0, 999999));
  Log(dwThread, "fVendaDlg: uiCupom = %d", static_cast<int>(coupon));
  const long ecf = static_cast<long>(std::clamp<std::int64_t>(LeadingNumber(form.ecf), 0, 9999));
  Log(dwThread, "fVendaDlg: uiPDV = %d", static_cast<int>(ecf));
  TransactionContext().LOT_CUPOM = static_cast<std::uint32_t>(coupon);
  TransactionContext().LOT_ECF = static_cast<std::uint16_t>(ecf);
  *saleNumber = Fmt("%04ld%06ld", ecf, coupon);
  Log(dwThread, "fVendaDlg: gszVenda = %s", saleNumber->c_str());
  TransactionContext().LOT_CONVTP = form.convtp;
  // A new sale begins here: the last sale's receipt and authorizations go,
  // whether or not anything is sold now (the sale link file, when no
  // transaction has its turn at it; a sale empties it before it writes).
  ThisTransaction().saleText.clear();
  SetLastSaleMade({});
  EmptySaleLinksWhenFree(dwThread);

  std::vector<PrdRec> sold;
  for (std::size_t i = 0; i < form.items.size(); ++i) {
    const std::int64_t typed = i < form.quantities.size() ? LeadingNumber(form.quantities[i]) : 0;
    if (typed <= 0) continue;
    PrdRec p = form.items[i].record;
    const auto quantity = static_cast<std::uint16_t>(std::min<std::int64_t>(typed, 99));
    p.PRD_QTDSOL = quantity;
    p.PRD_QTDAPROV = quantity;
    p.PRD_TIPO = 1;
    sold.push_back(p);
  }
  if (sold.empty()) return SALE_NOTHING;

  // The products file holds exactly what is sold: the request sends every
  // prescription record of it and the sale stores them all, so a product
  // left out must not stay there with the quantity the host granted.
  ThisTransaction().products = std::move(sold);
  return SALE_READY;
}

std::string SaleNumberText(std::uint32_t nsuHost) {
  return Fmt("%lu-%d", static_cast<unsigned long>(nsuHost), Mod11Number(nsuHost, 12));
}

SaleRefusal CheckSaleNumber(std::string_view field) {
  std::string number;
  const std::string refusal = AuthorizationFieldRefusal(field, &number);
  if (!refusal.empty()) return {refusal, "ATENÇÃO", SaleField::kNumber};
  // The number of an existing authorization in its 12 digits, as the query
  // of a command file carries it: the host is asked for the same bytes.
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%012lld", static_cast<long long>(LeadingNumber(number)));
  return {};
}

// The busy check comes first so a running worker's transaction is never rewritten. CheckSaleNumber
// must run before PrepareSaleSearch, which reads the 12-digit buffer it fills.
int StartSaleSearch(unsigned dwThread, std::string_view numberField, std::uint8_t convtp, Completion done,
                     std::shared_ptr<RunningTransaction>* running, SaleRefusal* refusal) {
  *refusal = {};
  if (TransactionRunning()) return SALE_STEP_BUSY;
  *refusal = CheckSaleNumber(numberField);
  if (!refusal->message.empty()) return SALE_STEP_REFUSED;
  if (!PrepareSaleSearch(dwThread, ThisTransaction().authNumber, convtp)) return SALE_STEP_STOPPED;
  *running = StartTransaction(TransactionHere(Worker::kAutoThread), std::move(done));
  if (!*running) return NoThread(refusal, "Erro ao criar o processo AutoThread !");
  return SALE_STEP_STARTED;
}

// TakeOutcome runs in every case to bring the worker's results back. The listing is then read from
// the products using the context's NSU. On failure, listing and refusal stay empty.
SaleSearchAnswer FinishSaleSearch(unsigned dwThread, const TransactionOutcome& outcome, std::uint8_t convtp) {
  TakeOutcome(outcome);
  SaleSearchAnswer answer;
  if (outcome.result != 0) {
    answer.status = FailureStatus();
    return answer;
  }
  answer.listing = ListSaleItems(dwThread, TransactionContext().LOT_NSUPOS, convtp);
  const std::string empty = EmptyListingMessage(answer.listing);
  if (!empty.empty()) answer.refusal = {empty, "Venda", SaleField::kNumber};
  return answer;
}

// The number is checked again because the field may have changed after the search. SALE_NOTHING
// becomes a refusal with no focus, and any other result besides SALE_READY returns
// SALE_STEP_STOPPED.
int StartSale(unsigned dwThread, std::string_view numberField, const SaleForm& form, Completion done,
               std::shared_ptr<RunningTransaction>* running, SaleRefusal* refusal) {
  *refusal = {};
  if (TransactionRunning()) return SALE_STEP_BUSY;
  *refusal = CheckSaleNumber(numberField);
  if (!refusal->message.empty()) return SALE_STEP_REFUSED;
  std::string saleNumber;
  const int rc = PrepareSale(dwThread, form, &saleNumber);
  if (rc == SALE_NOTHING) {
    *refusal = {"Nenhum item para venda.", "Venda", SaleField::kNone};
    return SALE_STEP_REFUSED;
  }
  if (rc != SALE_READY) return SALE_STEP_STOPPED;
  Transaction sale = TransactionHere(Worker::kVendThread);
  sale.authNumber = ThisTransaction().authNumber;
  sale.saleNumber = saleNumber;
  *running = StartTransaction(std::move(sale), std::move(done));
  if (!*running) return NoThread(refusal, "Erro ao criar o processo VendThread !");
  return SALE_STEP_STARTED;
}

bool SaleSucceeded(const TransactionOutcome& outcome, std::string* status) {
  TakeOutcome(outcome);
  if (outcome.result == 0) return true;
  *status = FailureStatus();
  return false;
}

// Overwrites the typed number in the authorization buffer with the host NSU the sale left in the
// context, so the coupon printed next is this sale's.
std::string SaleDoneNumber() {
  const std::uint32_t nsu = TransactionContext().LOT_NSUHOST;
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%012lu", static_cast<unsigned long>(nsu));
  return SaleNumberText(nsu);
}

// The printer output scope closes before any error is reported. A negative result goes to
// ISO8583_Error, yet true is still returned because the printer was available.
bool PrintLinkedCoupon(unsigned dwThread) {
  if (!gbImpressoraDisponivel) return false;
  int rc;
  {
    ScopedPrinterOutput output;
    rc = iImpRecibo(dwThread);
  }
  if (rc < 0) ISO8583_Error(dwThread, rc);
  return true;
}

void CloseSaleScreen(unsigned dwThread) {
  CloseHost(dwThread);
  ApplyFarmPermissions();
}
