// The server conversation as the filing run sees it: open a verified TLS
// connection and log in, list mailboxes, examine one, search its UIDs,
// fetch messages, close. Each operation retries failed attempts on a reopened
// connection.
#ifndef TESSALINE_IMAP_IMAP_H_
#define TESSALINE_IMAP_IMAP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "imap/connection_options.h"
#include "imap/fetch_messages.h"  // FetchMessages, the last step of the walk
#include "imap/imap_connection.h"
#include "imap/listed_mailbox.h"

namespace tessaline::imap {

// Connects over TLS and logs in with LOGIN, making up to
// options.command_retries + 1 attempts. No command is sent when the user
// name or password holds CR, LF or NUL.
Result<std::unique_ptr<ImapConnection>> OpenConnection(
    std::string_view user, std::string_view password, std::string_view server,
    int port, const ConnectionOptions& options = ConnectionOptions());

// Sends the TLS close notification and closes the socket; no LOGOUT.
// Does nothing on a closed connection. Fails with "imap close: %s".
Error CloseConnection(ImapConnection& connection);

// Every mailbox in the server's order, its name in the wire form, with its
// attributes (LIST "" "*"). Other untagged lines of the reply are passed
// over.
Result<std::vector<ListedMailbox>> ListMailboxes(ImapConnection& connection);

// Opens the mailbox read-only and remembers it for reopenings.
Error ExamineMailbox(ImapConnection& connection, std::string_view mailbox);

// The UIDs of the examined mailbox that match `criterion` ("ALL"), in the
// server's order.
Result<std::vector<int32_t>> SearchUids(ImapConnection& connection,
                                        std::string_view criterion);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_IMAP_H_
