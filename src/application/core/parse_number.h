// Decimal integers as read from outside: signed 32-bit, nothing trusted.
#ifndef TESSALINE_APPLICATION_CORE_PARSE_NUMBER_H_
#define TESSALINE_APPLICATION_CORE_PARSE_NUMBER_H_

#include <cstdint>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::core {

// Parses an optional sign followed by one or more decimal digits, the whole
// text. Fails with `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range` (the text quoted as by %q).
Result<int32_t> ParseInt32(std::string_view text);

// True when `text` is one or more digits (no sign) whose value fits in a
// signed 32-bit integer; stores the value.
bool ParseDigitsInt32(std::string_view text, int32_t& value);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_PARSE_NUMBER_H_
