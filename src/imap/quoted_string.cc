/*
 * Quotes IMAP command arguments; QuotedString does not look for the bytes CanSendQuoted rejects,
 * so that check has to come first.
 */
#include "imap/quoted_string.h"

namespace tessaline::imap {

std::string QuotedString(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool CanSendQuoted(std::string_view text) {
  // The explicit length keeps the NUL in the searched set.
  return text.find_first_of(std::string_view("\r\n\0", 3)) ==
         std::string_view::npos;
}

}  // namespace tessaline::imap
