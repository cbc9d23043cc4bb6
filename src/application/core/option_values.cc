/*
 * Turns option text into a bool or a signed 32-bit integer. Switch words are matched against fixed
 * lists; integers go through sign, base prefix and digits in that order, with the range judged
 * last.
 */
#include "application/core/option_values.h"

#include <array>

namespace tessaline::core {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The digit's value, or 36 for a byte that is no digit in any base.
int DigitValue(char c) {
  // 36 is above every base used here, so the caller's single "digit >= base" test also rejects
  // bytes that are no digits.
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 36;
}

}  // namespace

// Matches whole words exactly, so "tRUE" and "yes" are errors.
Result<bool> ParseSwitchValue(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {
      "1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {
      "0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return Error(std::string(kParseError));
}

// For "-0x1F" the sign and prefix are removed, then 1 * 16 + 15 = 31 is negated to -31.
Result<int32_t> ParseIntegerValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A base prefix counts as a digit, so an underscore may follow it.
  bool after_digit = false;
  if (text.size() >= 2 && text[0] == '0') {
    switch (LowerAscii(text[1])) {
      case 'x':
        base = 16;
        break;
      case 'o':
        base = 8;
        break;
      case 'b':
        base = 2;
        break;
      default:
        base = 8;
        break;
    }
    // "017" keeps its zero and reads as 0, 1, 15; "08" fails because 8 is no octal digit.
    if (base != 8 || LowerAscii(text[1]) == 'o') {
      text.remove_prefix(2);
      after_digit = true;
    }
  }
  // With a lone leading "0" the text is octal and the "0" is a digit.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  bool any_digit = false;
  bool out_of_range = false;
  for (char c : text) {
    // An underscore needs a digit or prefix before it, which rejects "_1" and "1__2"; the check
    // after the loop rejects "1_".
    if (c == '_') {
      if (!after_digit) return Error(std::string(kParseError));
      after_digit = false;
      continue;
    }
    int digit = DigitValue(c);
    if (digit >= base) return Error(std::string(kParseError));
    any_digit = true;
    after_digit = true;
    // Accumulation stops past the limit so the magnitude cannot wrap, but scanning goes on:
    // malformed text is a parse error even when it is also too large.
    if (!out_of_range) {
      magnitude = magnitude * base + digit;
      out_of_range = magnitude > kLimit;
    }
  }
  if (!any_digit || !after_digit) return Error(std::string(kParseError));
  // The negative side reaches one further: -2147483648 passes, 2147483648 does not.
  if (out_of_range || magnitude > (negative ? kLimit : kLimit - 1)) {
    return Error(std::string(kRangeError));
  }
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                       : static_cast<int64_t>(magnitude));
}

}  // namespace tessaline::core
