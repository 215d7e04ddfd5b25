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
