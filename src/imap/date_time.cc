/*
 * Parses an INTERNALDATE text into seconds since 1970 in UTC. ParseInternalDate runs a Reader over
 * the text in one left-to-right chain that stops at the first mismatch, collecting numbers into
 * Fields. ToInstant then checks the ranges and does the calendar arithmetic, so a malformed text
 * and an impossible date give different errors.
 */
#include "imap/date_time.h"

#include <array>
#include <cstdint>

#include "application/core/format.h"

namespace tessaline::imap {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "jan", "feb", "mar", "apr", "may", "jun",
    "jul", "aug", "sep", "oct", "nov", "dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// public-domain algorithm).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before. 1970-01-01 becomes year 1969, era 4, year_of_era 369, day_of_year
  // 306 and day_of_era 135080, and 4 * 146097 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates, so negative years are shifted to round down: January of year 0 becomes
  // year -1, which must fall in era -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The month must be 1 to 12, since it indexes kDays; ToInstant rules out anything below 1 before
// it calls this.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A cursor over the text; every reader fails softly by returning false.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ == text_.size(); }

  bool Literal(char c) {
    if (position_ >= text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  bool OptionalSpace() {
    Literal(' ');
    return true;
  }
  // Between `min` and `max` digits.
  bool Digits(int min, int max, int& value) {
    // Stops after max digits even if more follow, leaving them for the next reader to reject:
    // Digits(4, 4) on "20245" reads 2024 and leaves the 5.
    value = 0;
    int count = 0;
    while (count < max && position_ < text_.size() && text_[position_] >= '0' &&
           text_[position_] <= '9') {
      value = value * 10 + (text_[position_++] - '0');
      ++count;
    }
    return count >= min;
  }
  // A three-letter name from `names`, any case; stores its index.
  template <size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& index) {
    // position_ never passes the end of the text, so this unsigned subtraction cannot wrap.
    if (text_.size() - position_ < 3) return false;
    char lower[3];
    for (int i = 0; i < 3; ++i) {
      char c = text_[position_ + i];
      lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (size_t i = 0; i < N; ++i) {
      if (std::string_view(lower, 3) == names[i]) {
        index = static_cast<int>(i);
        position_ += 3;
        return true;
      }
    }
    return false;
  }
  // "+hhmm" or "-hhmm"; stores the offset east of UTC in seconds.
  bool Zone(int& offset) {
    if (position_ >= text_.size()) return false;
    const char sign = text_[position_];
    if (sign != '+' && sign != '-') return false;
    ++position_;
    int hours, minutes;
    if (!Digits(2, 2, hours) || !Digits(2, 2, minutes)) return false;
    if (hours > 24 || minutes > 59) return false;
    // "-0730" gives -(7 * 3600 + 30 * 60), which is -27000.
    offset = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
    return true;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

struct Fields {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  int offset = 0;
};

bool ReadClock(Reader& in, Fields& f) {
  return in.Digits(1, 2, f.hour) && in.Literal(':') &&
         in.Digits(2, 2, f.minute) && in.Literal(':') &&
         in.Digits(2, 2, f.second) && in.Literal(' ') && in.Zone(f.offset) &&
         in.AtEnd();
}

core::Result<Instant> ToInstant(const Fields& f, std::string_view text) {
  // The month test must come before DaysInMonth, which would otherwise index out of bounds. A
  // second of 60 is refused, so leap seconds do not parse.
  if (f.month < 1 || f.day < 1 || f.day > DaysInMonth(f.year, f.month) ||
      f.hour > 23 || f.minute > 59 || f.second > 59) {
    return core::Errorf("parsing time %q: value out of range", text);
  }
  Instant instant;
  // Local time east of UTC runs ahead, so the offset is subtracted: 01:00:00 +0100 on 1 January
  // 1970 gives 3600 - 3600 = 0.
  instant.unix_seconds = DaysFromCivil(f.year, f.month, f.day) * 86400 +
                         f.hour * 3600 + f.minute * 60 + f.second - f.offset;
  return instant;
}

}  // namespace

core::Result<Instant> ParseInternalDate(std::string_view text) {
  Reader in(text);
  Fields f;
  int month_index = 0;
  if (!(in.OptionalSpace() && in.Digits(1, 2, f.day) && in.Literal('-') &&
        in.Name(kMonths, month_index) && in.Literal('-') &&
        in.Digits(4, 4, f.year) && in.Literal(' ') && ReadClock(in, f))) {
    return core::Errorf(
        "parsing time %q: not of the form \"02-Jan-2006 15:04:05 -0700\"",
        text);
  }
  f.month = month_index + 1;
  return ToInstant(f, text);
}

}  // namespace tessaline::imap
