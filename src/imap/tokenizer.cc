/*
 * Cuts text into tokens, one per call, with the caller's position carrying the progress; an empty
 * result means no token is left.
 */
#include "imap/tokenizer.h"

#include <bitset>

namespace tessaline::imap {

std::string_view NextTokenIn(std::string_view text, size_t& position,
                             std::string_view delimiters) {
  std::bitset<256> is_delimiter;
  for (char c : delimiters) is_delimiter.set(static_cast<unsigned char>(c));
  if (position > text.size()) position = text.size();
  size_t start = position;
  for (size_t i = position; i < text.size(); ++i) {
    if (!is_delimiter[static_cast<unsigned char>(text[i])]) continue;
    // Skips leading delimiters: for ",,a,b" split at commas, start moves to 2, then "a" is
    // returned with position 4.
    if (start == i) {
      start = i + 1;
      continue;
    }
    position = i + 1;
    return text.substr(start, i - start);
  }
  position = text.size();
  return text.substr(start);
}

}  // namespace tessaline::imap
