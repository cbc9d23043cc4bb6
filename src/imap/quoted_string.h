// Arguments of commands as RFC 3501 quoted strings.
#ifndef TESSALINE_IMAP_QUOTED_STRING_H_
#define TESSALINE_IMAP_QUOTED_STRING_H_

#include <string>
#include <string_view>

namespace tessaline::imap {

// A double quote, the text with every backslash and double quote preceded
// by a backslash, a double quote. No other byte is changed.
std::string QuotedString(std::string_view text);

// False when the text holds CR, LF or NUL. Such a text cannot travel in a
// quoted string, and sending it would end the command line early, so the
// rest would reach the server as a command of its own.
bool CanSendQuoted(std::string_view text);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_QUOTED_STRING_H_
