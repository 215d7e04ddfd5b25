// What the authorization result screen shows, without the screen: the grid
// of the transaction's products (quantities, prices, discount against the
// store's own price, refusal texts), the totals, the authorization number
// and window title, the system messages and the identification fields; also
// the texts of the host's message window and of the big-number window. All
// texts are UTF-8, ready for widgets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

// Result modes: a new authorization, a new product consultation, a stored
// authorization shown again, a Farmácia Popular authorization.
constexpr int RESULT_AUTHORIZATION = 0;
constexpr int RESULT_CONSULTATION = 1;
constexpr int RESULT_STORED = 2;
constexpr int RESULT_FARMACIA_POPULAR = 3;

struct ResultRow {
  std::string name;  // the product name, or its code when the name is blank
  std::string asked;
  std::string granted;
  std::string price3, price4, price5;  // the three price columns
  std::string discount;                // the discount column, when shown
  std::string message;                 // the refusal text
};

struct ResultView {
  std::vector<std::string> titles;  // column titles ("\n" breaks the two lines)
  bool discountColumn = false;      // FARM_FLAGS[FLAG_DISCOUNT] is "1"
  std::vector<ResultRow> rows;
  bool readError = false;           // the products file failed part-way (reported)

  std::int64_t t1 = 0, t2 = 0, t3 = 0;
  int granted = 0;                  // products with a granted quantity
  std::string totalLabel1, totalLabel2, totalLabel3;
  std::string total1, total2, total3;
  bool showTotals23 = true;         // the second and third totals (PBM class only)
  bool total3Bold = false;          // money to be paid at once

  std::string heading;              // "Autorizador Quorvian" / "Farmácia Popular"
  std::string windowTitle;
  std::string numberBox;
  std::string messages;             // "Mensagens do sistema" (CR LF between lines)
  std::string validity;             // dd/mm/yy
  std::string identifier, patient, card, prescriber, prescriptionDate;
  bool confirmButtons = false;      // consultation: "Confirma" / "Cancela"
};

// The result of the transaction in the context (`lot`) for a mode, with the
// authorization-number buffer `authNumber`. Reads FILE_PRD, FILE_MOT and
// FILE_CONV; the discount column looks prices up in the import file.
ResultView BuildResultView(unsigned dwThread, int mode, const LotRec& lot, std::string_view authNumber);

// Discount against the store's price L (0: unknown) of programme price P, in
// hundredths of a percent.
long DiscountHundredths(std::uint32_t storePrice, std::uint32_t programmePrice);

// The host's message "title@body" (Windows-1252) as the message window's
// title and text; without "@" both are empty.
void HostMessageParts(std::string_view hostMessage, std::string* title, std::string* body);

// The big number of the authorization-number window: a prescription number n
// with its check digit over 8 digits ("n-d"), or the buffer as it is for 0.
std::string BigNumberText(std::uint32_t prescription, std::string_view authNumber);

// The authorization number the request screen keeps after a success: the
// buffer's number without leading zeros, "-" and its check digit over 12.
std::string AuthorizationNumberText(std::string_view buffer);
