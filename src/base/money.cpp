/*
 * Renders integer cents as text: MoneyFixed in one printf layout, MoneyText with the sign, the
 * integer part grouped by NumberText and two cents digits.
 */
#include "base/money.h"

#include <cstdio>

std::string MoneyFixed(std::int64_t cents) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%5ld,%02ld", static_cast<long>(cents / 100),
                static_cast<long>((cents < 0 ? -cents : cents) % 100));
  return buf;
}

std::string MoneyText(std::int64_t cents) {
  bool negative = cents < 0;
  // Negated as -(cents + 1) + 1 so that the 64-bit minimum does not overflow; -5 gives v = 5.
  std::uint64_t v = negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
  char frac[4];
  std::snprintf(frac, sizeof frac, "%02u", static_cast<unsigned>(v % 100));
  return (negative ? "-" : "") + NumberText(v / 100) + "," + frac;
}

std::string NumberText(std::uint64_t number) {
  std::string integer = std::to_string(number);
  std::string grouped;
  int count = 0;
  // Walks the digits from the right and puts a dot before every third: "1234" becomes "1.234".
  for (auto it = integer.rbegin(); it != integer.rend(); ++it) {
    if (count > 0 && count % 3 == 0) grouped.insert(grouped.begin(), '.');
    grouped.insert(grouped.begin(), *it);
    ++count;
  }
  return grouped;
}
