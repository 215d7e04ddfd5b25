// date6: the six-byte packed local date and time kept in the records
// (year - 1900, month, day, hour, minute, second), and its operations.
#pragma once

#include <cstdint>

#include "platform/clock.h"

#pragma pack(push, 1)
struct Date6 {
  std::uint8_t year;    // year - 1900
  std::uint8_t month;   // 1-12
  std::uint8_t day;     // 1-31
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};
#pragma pack(pop)
static_assert(sizeof(Date6) == 6);

constexpr int DATE6_BAD_DATE = -203;
constexpr int DATE6_BAD_TIME = -204;

// The current local date and time.
Date6 Date6Now();
Date6 Date6FromLocal(const platform::LocalTime& lt);
// 0 when valid, -203 for a bad date, -204 for a bad time.
int Date6Check(const Date6& d);
// Calendar days from `from` to `to` (negative when `to` is earlier); the time
// of day is ignored.
int Date6DayDiff(const Date6& from, const Date6& to);
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int year, int month, int day);
