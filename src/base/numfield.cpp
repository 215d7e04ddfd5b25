/*
 * Reads fixed-width text fields as numbers: each typed reader bounds the width, stops at a NUL and
 * passes the text to LeadingNumber, whose 64-bit result it narrows to its own type.
 */
#include "base/numfield.h"

#include <cstring>
#include <limits>

std::int64_t LeadingNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulated as a negative number, whose range reaches the 64-bit minimum.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int digit = s[i] - '0';
    // v * 10 - digit would fall below kMin; the sign picks which limit is returned.
    if (v < (kMin + digit) / 10) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    v = v * 10 - digit;
  }
  if (negative) return v;
  // "9223372036854775808" accumulates to kMin, which has no positive counterpart, so it saturates
  // to the maximum.
  return v == kMin ? std::numeric_limits<std::int64_t>::max() : -v;
}

namespace {

std::int64_t FieldValue(const char* field, int width, int max_width) {
  // A null field, a width of zero or less, or one over max_width reads as 0.
  if (!field || width <= 0 || width > max_width) return 0;
  // The field ends at its width or at a NUL inside it.
  return LeadingNumber(std::string_view(field, strnlen(field, static_cast<std::size_t>(width))));
}

}  // namespace

std::int16_t FieldToInt16(const char* field, int width) {
  // The cast narrows the 64-bit value rather than clamping it.
  return static_cast<std::int16_t>(FieldValue(field, width, 8));
}

std::int32_t FieldToInt32(const char* field, int width) {
  return static_cast<std::int32_t>(FieldValue(field, width, 12));
}

std::uint32_t FieldToUInt32(const char* field, int width) {
  return static_cast<std::uint32_t>(FieldValue(field, width, 12));
}
