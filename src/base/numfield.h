// Conversions of fixed-width text fields to numbers, as the transactions and
// the file interface read them: only the field's own columns, base 10,
// leading blanks skipped, a sign accepted, stopping at the first non-digit;
// an empty or non-numeric field reads as 0.
#pragma once

#include <cstdint>
#include <string_view>

// Up to 8 characters to a 16-bit integer (a wider field gives 0).
std::int16_t FieldToInt16(const char* field, int width);
// Up to 12 characters to a signed 32-bit integer.
std::int32_t FieldToInt32(const char* field, int width);
// Up to 12 characters to an unsigned 32-bit integer.
std::uint32_t FieldToUInt32(const char* field, int width);
// The leading decimal number of a text, 0 when none (sign accepted, leading
// blanks skipped); saturates at the 64-bit limits.
std::int64_t LeadingNumber(std::string_view text);
