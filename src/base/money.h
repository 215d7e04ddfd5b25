// Amounts in integer cents rendered for people and receipts.
#pragma once

#include <cstdint>
#include <string>

// "%5ld,%02ld": reais right-aligned in five columns, comma, two cents digits.
std::string MoneyFixed(std::int64_t cents);
// Brazilian form: dots between thousands, decimal comma, at least one integer
// digit (5 -> "0,05", 987654 -> "9.876,54").
std::string MoneyText(std::int64_t cents);
// A whole number with dots between groups of three digits (987654 ->
// "987.654"), as receipts show NSUs and coupon numbers.
std::string NumberText(std::uint64_t number);
