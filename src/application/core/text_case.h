// Case mapping of UTF-8 text.
#ifndef TESSALINE_APPLICATION_CORE_TEXT_CASE_H_
#define TESSALINE_APPLICATION_CORE_TEXT_CASE_H_

#include <string>
#include <string_view>

namespace tessaline::core {

// The text in lower case by the Unicode default (root locale) mapping.
// ASCII text takes a fast path; a byte that is not valid UTF-8 becomes
// U+FFFD.
std::string ToLowerText(std::string_view text);

// ASCII letters only; every other byte unchanged.
std::string ToLowerAscii(std::string_view text);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_TEXT_CASE_H_
