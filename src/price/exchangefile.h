// The price question put to the automation software through files (price
// lookup mode 1): a one-line request file written into the ConvEnv
// directory, and the answer file of the same name awaited in ConvResp for
// up to TimeoutPreco seconds.
#pragma once

#include <string>

#include "price/pricelookup.h"

// Line of the request file (97 characters and CR LF): NSU modulo 9999,
// "60", price table and product code zero-padded, the loyalty card number
// right-aligned, and "1" for a PBM request or "2".
std::string PriceRequestLine(unsigned nsu, const std::string& tabPrc, const std::string& product,
                             const std::string& loyaltyCard, bool pbm);
// "YYYY-MM-DD_hh-mm-ss.txt" of the current local time.
std::string PriceRequestName();

// Asks for the price: 0 when one came, 1 otherwise (*message then holds the
// text shown to the operator, when there is one).
int iSolicitaPrecoArq(unsigned dwThread, const std::string& tabPrc, const std::string& product, PriceInfo* out,
                      std::string* message);
