// The mailbox name an untagged line of a LIST reply carries.
#ifndef TESSALINE_IMAP_LIST_LINE_H_
#define TESSALINE_IMAP_LIST_LINE_H_

#include <optional>
#include <string>
#include <string_view>

namespace tessaline::imap {

// Only the name's position in the line counts: the bytes after a joined
// literal's LF; else a quoted string ending the line, unescaped; else the
// last word, unescaped. Nothing when the line is empty without its line
// end.
std::optional<std::string> MailboxNameFromListLine(std::string_view line);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_LIST_LINE_H_
