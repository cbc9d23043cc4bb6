/*
 * Reads decimal text into signed 32-bit integers. Both parsers share ReadMagnitude, which collects
 * the digits unsigned, and then apply their own limits.
 */
#include "application/core/parse_number.h"

#include "application/core/format.h"

namespace tessaline::core {
namespace {

// Accumulates digits into a magnitude, stopping early once it can no
// longer fit; returns false on a non-digit or an empty run.
bool ReadMagnitude(std::string_view digits, uint64_t& magnitude,
                   bool& too_large) {
  if (digits.empty()) return false;
  magnitude = 0;
  too_large = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    // The magnitude stops growing once above 2^31, so it cannot wrap, while later bytes are still
    // checked: "99999999999x" is invalid syntax, not out of range.
    if (!too_large) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
      if (magnitude > (uint64_t{1} << 31)) too_large = true;
    }
  }
  return true;
}

}  // namespace

Result<int32_t> ParseInt32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t magnitude;
  bool too_large;
  if (!ReadMagnitude(digits, magnitude, too_large)) {
    return Errorf("parsing %q: invalid syntax", text);
  }
  // A negative number may reach 2^31, a positive one only 2^31 - 1.
  const uint64_t limit =
      negative ? (uint64_t{1} << 31) : (uint64_t{1} << 31) - 1;
  if (too_large || magnitude > limit) {
    return Errorf("parsing %q: value out of range", text);
  }
  // Negating in 64 bits keeps -2147483648 free of overflow.
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                       : static_cast<int64_t>(magnitude));
}

// On failure `value` is left untouched.
bool ParseDigitsInt32(std::string_view text, int32_t& value) {
  uint64_t magnitude;
  bool too_large;
  if (!ReadMagnitude(text, magnitude, too_large) || too_large ||
      magnitude > (uint64_t{1} << 31) - 1) {
    return false;
  }
  value = static_cast<int32_t>(magnitude);
  return true;
}

}  // namespace tessaline::core
