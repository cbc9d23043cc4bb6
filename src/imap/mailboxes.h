// Walking an account: every mailbox with its attributes, opening one
// read-only, and the UIDs of its messages.
#ifndef TESSALINE_IMAP_MAILBOXES_H_
#define TESSALINE_IMAP_MAILBOXES_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "imap/connection_state.h"
#include "imap/listed_mailbox.h"
#include "imap/mailbox_status.h"

namespace tessaline::imap {

// Every mailbox in the server's order, its name in the wire form, with its
// attributes (LIST "" "*"). Other untagged lines of the reply are passed
// over.
core::Result<std::vector<ListedMailbox>> ListMailboxes(
    ImapConnection& connection);

// Opens the mailbox read-only and remembers it, with its UIDVALIDITY, for
// reopenings. A mailbox the server says does not exist fails with kind
// kNonexistent.
core::Result<MailboxStatus> ExamineMailbox(ImapConnection& connection,
                                           std::string_view mailbox);

// The UIDs of the examined mailbox that match `criterion` ("ALL", "UID
// 5:*"; sent as it is), in the server's order. Note that "UID n:*" answers
// the highest UID even when it is below n.
core::Result<std::vector<int32_t>> SearchUids(ImapConnection& connection,
                                              std::string_view criterion);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_MAILBOXES_H_
