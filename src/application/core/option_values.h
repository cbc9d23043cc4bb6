// The value syntax of command-line options, shared by the command line and
// the configuration file.
#ifndef TESSALINE_APPLICATION_CORE_OPTION_VALUES_H_
#define TESSALINE_APPLICATION_CORE_OPTION_VALUES_H_

#include <cstdint>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::core {

// "1", "t", "T", "TRUE", "true", "True" and the matching false words.
// Fails with "parse error".
Result<bool> ParseSwitchValue(std::string_view text);

// An optionally signed integer, decimal or with a base prefix ("0x", "0o"
// or a lone leading "0", "0b"; either case), with single underscores
// between digits and after a prefix. Fails with "parse error" for
// malformed text and "value out of range" outside 32 signed bits.
Result<int32_t> ParseIntegerValue(std::string_view text);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_OPTION_VALUES_H_
