/*
 * Maps text to lower case: pure ASCII is mapped byte by byte, and anything else goes through ICU,
 * which can change the byte length.
 */
#include "application/core/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tessaline::core {

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string ToLowerText(std::string_view text) {
  bool ascii = true;
  // A single byte of 0x80 or above sends the whole text to ICU.
  for (const char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ToLowerAscii(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string lower;
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return lower;
}

}  // namespace tessaline::core
