// Reading the EXAMINE reply: the mailbox's UIDVALIDITY and UIDNEXT.
#ifndef TESSALINE_IMAP_EXAMINE_REPLY_H_
#define TESSALINE_IMAP_EXAMINE_REPLY_H_

#include <string_view>

#include "imap/command_reply.h"
#include "imap/mailbox_status.h"

namespace tessaline::imap {

// Takes the value of an untagged "* OK [UIDVALIDITY n] ..." or
// "* OK [UIDNEXT n] ..." line into `status`; any other line, and a value
// that is not a 32-bit unsigned number, leaves it as it is. Codes in any
// letter case, lines in any order.
void ReadExamineLine(std::string_view line, MailboxStatus& status);

// A handler of the EXAMINE reply's untagged lines that fills `status`.
LineHandler ExamineLineHandler(MailboxStatus& status);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_EXAMINE_REPLY_H_
