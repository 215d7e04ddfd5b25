// Check digits: modulo 11 of authorization, sale, prescription and terminal
// numbers and of the fidelity card; CPF and CNPJ check digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Modulo-11 check digit of a string of digits: weights 2, 3, ..., 10, 2, ...
// from the rightmost digit; 0 when the remainder is 0 or 1, else 11 - r.
// Non-digit characters are skipped.
int Mod11(std::string_view digits);
// Check digit of a number written zero-padded to `width` digits.
int Mod11Number(std::uint64_t number, int width);

// 11 digits (or fewer, zero-padded on the left); both check digits right and
// not all zeros.
bool CpfValid(std::string_view digits);
// 14 digits; both check digits right and not all zeros.
bool CnpjValid(std::string_view digits);
// A CNPJ as typed: its formatted form of 18 characters ("11.222.333/0001-81")
// reduced to its digits; any other text as it is.
std::string CnpjDigits(std::string_view text);
