// printf-style formatting into a std::string (no length limit), and the
// zero-padded texts of the terminal's fixed columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text in a column of `width` as the terminal has always written "%0W.Ws":
// at most `width` characters of it, padded on the left with '0' (an 8-digit
// product code in 13 columns is 00000 and its digits). printf itself would
// pad with blanks.
std::string ZeroPadded(std::string_view text, std::size_t width);

// A CNPJ as "99.999.999/9999-99": its digits (anything else dropped; the
// last 14 when there are more), left-padded with '0' to 14.
std::string CnpjText(std::string_view cnpj);

// A fixed-width text field of a record, up to its first NUL.
std::string FixedText(const char* field, std::size_t width);
// The same without its trailing blanks.
std::string FixedTextTrimEnd(const char* field, std::size_t width);
// The same without blanks at either end.
std::string FixedTextTrimmed(const char* field, std::size_t width);

// Two checks of digit texts that differ on the empty text, each under its
// own name so that the one cannot stand in for the other:
// a number typed in a field: one digit or more and nothing else ("" fails);
bool DigitsOnly(std::string_view text);
// an optional field: no character other than a digit ("" passes).
bool NoNonDigit(std::string_view text);

// A card number as logs and messages may show it: its first 6 and last 4
// characters, '*' between (a number of 10 or fewer is shown as it is).
std::string CardForLog(std::string_view card);
