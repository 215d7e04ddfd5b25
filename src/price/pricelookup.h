// Price lookup: the dispatcher over the price sources of the terminal
// (iSolicitaPreco), chosen by the price lookup mode PFIX_CONS_PREC:
//   0 disabled (fixed placeholder values)      4 the price component of a chain
//   1 exchange files with the automation       5 the standard price library
//     software                                 6 the price import file
//   2 the Siac/Scope price library             7 the DSP price library
//   3 the operator types the price
// The loading and unloading of the price library (iCarregaDll), the chain's
// price component, the Rarurizi customer lookup and the rule of the manual
// price screen. Libraries and components run in a helper process
// (price/libhost.h): a fault or a hang inside one ends that call with the
// result -1, logged, and the terminal goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a lookup finds; texts in Windows-1252, prices as digit texts in cents.
struct PriceInfo {
  std::string category;     // 8 digits (in: the customer category, when known)
  std::string description;  // up to 40
  std::string pmc;          // maximum consumer price, 7 digits
  std::string store;        // store price, 7 digits
};

// Results of iSolicitaPreco.
constexpr int PRECO_OBTIDO = 1;
constexpr int PRECO_NAO_OBTIDO = 2;
constexpr int PRECO_ABORTADO = 3;  // the operator refused an outdated import file

// The price of a product under a price table. price->category is read as the
// category to ask for and replaced by the one found.
int iSolicitaPreco(unsigned dwThread, const std::string& tabPrc, const std::string& product, PriceInfo* price);

// The store's own price of a product in the price import file, logged as
// every lookup is ("Solicitacao de Preco via Arquivo de Importação", then
// the "Dados Recebidos" lines of what was found): iSearchPriceInFile's
// result (1 found, 2 not found, 3 outdated file refused).
int ImportFilePrice(unsigned dwThread, const std::string& tabPrc, const std::string& product,
                    PriceInfo* price);

// Loads the price library of modes 2, 5 and 7 and logs on to it: 0 loaded
// (mode 4 has nothing to load), 1 failure.
int iCarregaDll(unsigned dwThread);
// Logs off from the library and releases it, when one is loaded.
void DescarregaDll(unsigned dwThread);
// Where the library of the current mode is looked for.
std::string PriceLibraryPath();

// The Rarurizi customer lookup: 0 with the chosen customer's category (up
// to 20 characters) and card number (up to 31), 1 when cancelled or failed.
int ClienteRarurizi(unsigned dwThread, std::string* category, std::string* card);

// The manual price field as the operator types: every character that is not
// a digit goes, the digits are cents and the text shown is their money text
// ("1a2b3" shows "1,23"); an empty text stays empty. *cents gets the amount.
std::string ManualPriceText(std::string_view typed, std::int64_t* cents);

// Giving up what the price sources are doing, from any thread: the library
// or component call under way ends at once (its helper process is ended, the
// library is loaded again by the next lookup), a wait for the exchange
// file's answer ends, and the lookup asks the operator nothing more (no
// manual price, no retry question); every call fails so until
// ResumePriceCalls.
void CancelPriceCalls();
void ResumePriceCalls();
bool PriceCallsCancelled();

// Time-outs of the library calls: a price lookup (or a logon), and the
// customer search, which waits for the operator. Tests shorten them.
constexpr int PRICE_CALL_TIMEOUT_MS = 30000;
constexpr int CUSTOMER_SEARCH_TIMEOUT_MS = 600000;
void SetPriceCallTimeouts(int call_ms, int search_ms);
