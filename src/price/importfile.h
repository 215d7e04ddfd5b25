// The price import file (price lookup mode 6): fixed records of 77 bytes
// sorted by product code, as the pharmacy's systems export them:
//   0 13  product EAN code, zero-padded on the left
//  13 40  description
//  53  7  maximum consumer price, cents
//  60  7  store price, cents
//  67  8  category code
//  75  2  CR LF
// The file is checked when the setup stores its name, searched by halves for
// each lookup, and found outdated when it was written in an earlier month.
#pragma once

#include <string>

#include "price/pricelookup.h"

constexpr int PRICE_RECORD_LEN = 77;

// 1 when the file can be used: a regular file, its size a non-zero multiple
// of 77, the first and the last record ending with CR LF; 0 otherwise.
int bCheckPriceFile(const std::string& path);

// Looks the product up in the import file (setting ArqImport): 1 found, 2 not
// found or the file unusable (or not mode 6), 3 the file is outdated and the
// operator did not want to go on.
int iSearchPriceInFile(unsigned dwThread, const std::string& product, PriceInfo* out);

// Whether a table written in (year, month) is outdated in (now_year,
// now_month): it is once the month has changed, unless it is the month
// right after the table's within the same year.
bool PriceTableOutdated(int year, int month, int now_year, int now_month);
