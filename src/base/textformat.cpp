/*
 * Builds fixed-column and printf-style texts: each function returns a new string and keeps no
 * state.
 */
#include "base/textformat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string ZeroPadded(std::string_view text, std::size_t width) {
  text = text.substr(0, width);
  // After the cut, text is at most width long, so the count of '0's never underflows: "42" in 5
  // gives "00042".
  return std::string(width - text.size(), '0') + std::string(text);
}

std::string Fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass, on a copy of the arguments, only measures; the second writes into a buffer one
  // byte longer for the NUL, which is then dropped. A negative n (a format error) or a zero n
  // gives an empty string.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

std::string CnpjText(std::string_view cnpj) {
  std::string digits;
  for (char c : cnpj)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() > 14) digits = digits.substr(digits.size() - 14);
  // "123" becomes "00000000000123" and so "00.000.000/0001-23".
  digits = ZeroPadded(digits, 14);
  return digits.substr(0, 2) + "." + digits.substr(2, 3) + "." + digits.substr(5, 3) + "/" + digits.substr(8, 4) +
         "-" + digits.substr(12, 2);
}

std::string FixedText(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

std::string FixedTextTrimEnd(const char* field, std::size_t width) {
  std::string s = FixedText(field, width);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string FixedTextTrimmed(const char* field, std::size_t width) {
  std::string s = FixedTextTrimEnd(field, width);
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

bool NoNonDigit(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool DigitsOnly(std::string_view text) { return !text.empty() && NoNonDigit(text); }

std::string CardForLog(std::string_view card) {
  if (card.size() <= 10) return std::string(card);
  // A 16-digit "1234567890123456" is shown as "123456******3456".
  return std::string(card.substr(0, 6)) + std::string(card.size() - 10, '*') + std::string(card.substr(card.size() - 4));
}
