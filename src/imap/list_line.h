// The mailbox an untagged LIST response names.
#ifndef TESSALINE_IMAP_LIST_LINE_H_
#define TESSALINE_IMAP_LIST_LINE_H_

#include <optional>
#include <string>
#include <string_view>

#include "imap/listed_mailbox.h"

namespace tessaline::imap {

// The mailbox of a "* LIST (<attributes>) <delimiter> <name>" line (the
// response name in any letter case), its name taken as
// MailboxNameFromListLine does. Nothing for any other line: a server may
// send OK, CAPABILITY, BYE and the like in the same reply.
std::optional<ListedMailbox> ReadListResponse(std::string_view line);

// Only the name's position in the line counts: the bytes after a joined
// literal's LF; else a quoted string ending the line, unescaped; else the
// last word, unescaped. Nothing when the line is empty without its line
// end.
std::optional<std::string> MailboxNameFromListLine(std::string_view line);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_LIST_LINE_H_
