/*
 * Computes modulo-11 check digits and validates CPF and CNPJ numbers. Both validators check the
 * length or pad to it, reject all-zero input, then compare each check digit with WeightedDigit
 * over the digits before it.
 */
#include "base/checkdigit.h"
#include "base/textformat.h"

#include <string>

int Mod11(std::string_view digits) {
  int weight = 2, sum = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it < '0' || *it > '9') continue;
    sum += (*it - '0') * weight;
    weight = weight == 10 ? 2 : weight + 1;
  }
  int r = sum % 11;
  // Example: "12" gives 2*2 + 1*3 = 7, r = 7, so the digit is 11 - 7 = 4.
  return r < 2 ? 0 : 11 - r;
}

int Mod11Number(std::uint64_t number, int width) {
  std::string s = std::to_string(number);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return Mod11(s);
}

namespace {

// Check digit over `digits` with weights 2.. `max_weight` from the right,
// restarting at 2 after max_weight.
int WeightedDigit(std::string_view digits, int max_weight) {
  int weight = 2, sum = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // Unlike Mod11, every character is taken as a digit, so callers check DigitsOnly first.
    sum += (*it - '0') * weight;
    weight = weight == max_weight ? 2 : weight + 1;
  }
  int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

bool AllZeros(std::string_view s) { return s.find_first_not_of('0') == std::string_view::npos; }

}  // namespace

bool CpfValid(std::string_view in) {
  if (!DigitsOnly(in) || in.size() > 11) return false;
  std::string d(11 - in.size(), '0');
  d.append(in);
  if (AllZeros(d)) return false;
  // The second check digit covers the first nine digits plus the first check digit.
  return WeightedDigit(std::string_view(d).substr(0, 9), 11) == d[9] - '0' &&
         WeightedDigit(std::string_view(d).substr(0, 10), 11) == d[10] - '0';
}

bool CnpjValid(std::string_view d) {
  if (!DigitsOnly(d) || d.size() != 14 || AllZeros(d)) return false;
  return WeightedDigit(d.substr(0, 12), 9) == d[12] - '0' && WeightedDigit(d.substr(0, 13), 9) == d[13] - '0';
}

std::string CnpjDigits(std::string_view text) {
  // Only the 18-character length triggers stripping; text of any other length, digits or not,
  // comes back unchanged.
  if (text.size() != 18) return std::string(text);
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}
