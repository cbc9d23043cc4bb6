/*
 * Turns a count of Unix seconds into UTC text by splitting it into whole days and seconds of the
 * day, then working out the civil date from the days with integer arithmetic alone. Nanoseconds
 * are left out of the text.
 */
#include "imap/message_record.h"

#include <cstdio>

namespace tessaline::imap {
namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian), after
// Howard Hinnant's public-domain algorithm.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  // Counts from 0000-03-01, so a leap day falls at the end of its counting year. Day 19727 becomes
  // 739195: era 5, day 8710 of it, year 23, day 310, month index 10, hence 2024-01-05.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 +
                               day_of_era / 36524 - day_of_era / 146096) /
                              365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  month =
      static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  // January and February close the counting year, so they belong to the next civil year.
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string FormatInstant(const Instant& instant) {
  int64_t days = instant.unix_seconds / 86400;
  int64_t seconds_of_day = instant.unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1, second
  // 86399.
  if (seconds_of_day < 0) {
    seconds_of_day += 86400;
    --days;
  }
  int64_t year;
  int month, day;
  CivilFromDays(days, year, month, day);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<long long>(year), month, day,
                static_cast<int>(seconds_of_day / 3600),
                static_cast<int>(seconds_of_day / 60 % 60),
                static_cast<int>(seconds_of_day % 60));
  return buffer;
}

}  // namespace tessaline::imap
