/*
 * Converts local time into the packed Date6 record, checks its fields, and counts calendar days
 * between two records through a days-since-epoch conversion.
 */
#include "base/date6.h"

Date6 Date6FromLocal(const platform::LocalTime& lt) {
  Date6 d;
  // The year is stored as an unsigned byte offset from 1900, so only years 1900-2155 fit.
  d.year = static_cast<std::uint8_t>(lt.year - 1900);
  d.month = static_cast<std::uint8_t>(lt.month);
  d.day = static_cast<std::uint8_t>(lt.day);
  d.hour = static_cast<std::uint8_t>(lt.hour);
  d.minute = static_cast<std::uint8_t>(lt.minute);
  d.second = static_cast<std::uint8_t>(lt.second);
  return d;
}

Date6 Date6Now() { return Date6FromLocal(platform::NowLocal()); }

int Date6Check(const Date6& d) {
  // February allows 29 days in any year; leap years are not checked.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12) return DATE6_BAD_DATE;
  if (d.day < 1 || d.day > kDays[d.month - 1]) return DATE6_BAD_DATE;
  if (d.hour > 23 || d.minute > 59 || d.second > 59) return DATE6_BAD_TIME;
  return 0;
}

long DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

int Date6DayDiff(const Date6& from, const Date6& to) {
  return static_cast<int>(DaysFromCivil(to.year + 1900, to.month, to.day) -
                          DaysFromCivil(from.year + 1900, from.month, from.day));
}
