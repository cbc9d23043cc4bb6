// Whole-name glob matching for the mailbox and attachment filters.
#ifndef TESSALINE_TESSALINE_GLOB_H_
#define TESSALINE_TESSALINE_GLOB_H_

#include <string_view>

#include "application/core/result.h"

namespace tessaline {

// Reports whether `name` as a whole matches `pattern`, case-sensitively.
//   *        any run of characters without "/", the empty run included
//   ?        one character other than "/"
//   [...]    one character in the class: single characters and lo-hi
//            ranges (by code point); "[^...]" negates; a class may name "/"
//   \c       the character c itself, also inside a class
// "?" and classes take one whole UTF-8 character of the name; a byte of the
// name that is not part of valid UTF-8 counts as one character that no
// class item names. The whole pattern is checked on every call, so
// matching against "" validates it; a malformed pattern yields the error
// "syntax error in pattern". An empty pattern matches only the empty name:
// callers that treat an empty filter as "no filter" test for that first.
// Time is bounded by the product of the two lengths, whatever the pattern.
core::Result<bool> MatchGlob(std::string_view pattern, std::string_view name);

// A filter's verdict on `name`: an empty pattern lets everything through.
// The pattern must have been validated (start-up does), so that matching
// cannot fail.
bool PassesFilter(std::string_view pattern, std::string_view name);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_GLOB_H_
