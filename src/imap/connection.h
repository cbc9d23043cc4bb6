// The operations on one signed-in IMAP connection (its data is in
// connection_state.h): opening it over verified TLS with LOGIN or
// AUTHENTICATE, reopening it after a failed attempt, closing it. The
// commands go through ExecuteCommand (execute_command.h). Internal: other
// libraries hold a connection as a Session (session.h).
#ifndef TESSALINE_IMAP_CONNECTION_H_
#define TESSALINE_IMAP_CONNECTION_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "imap/connection_event.h"
#include "imap/connection_options.h"
#include "imap/connection_state.h"
#include "imap/retry.h"

namespace tessaline::imap {

// Connects over TLS and signs in (LOGIN, or AUTHENTICATE as the options
// say, see SignIn), making up to options.command_retries + 1 attempts
// within options.retry_budget. A sign-in refused for good (see
// IsSignInRefusedForGood) is not repeated; the error then carries the
// alerts the server sent before its refusal. No command is sent when the
// user name or password holds CR, LF or NUL.
core::Result<std::unique_ptr<ImapConnection>> OpenConnection(
    std::string_view user, std::string_view password, std::string_view server,
    int port, const ConnectionOptions& options = ConnectionOptions());

// Sends the TLS close notification and closes the socket; no LOGOUT.
// Does nothing on a closed connection. Fails with "imap close: %s".
core::Error CloseConnection(ImapConnection& connection);

// Closes the connection and opens a fresh one with the same credentials
// and server (with the retries of an opening, within `deadline` when
// given), examines the remembered mailbox on it, and puts it in place of
// the old one. When that EXAMINE finds another UIDVALIDITY, the fresh
// connection is closed too and the reopening fails with kind
// kMailboxChanged ("mailbox %q changed: UIDVALIDITY %d is now %d"): its
// UIDs may now name other messages, so no command may go on in it. A failure
// that loses the account (every attempt of the opening failed, the sign-in was
// refused for good, the EXAMINE was refused [OVERQUOTA]) has kind kAccountLost
// and sets LostAccount.
core::Error ReopenConnection(ImapConnection& connection,
                             RetryDeadline* deadline = nullptr);

// The next token of TokenText from TokenPosition (see NextTokenIn). The
// view is valid until TokenText changes.
std::string_view NextToken(ImapConnection& connection,
                           std::string_view delimiters);

// Hands the event, with the connection's number and examined mailbox, to
// the event sink when the conversation log is enabled.
void LogConnectionEvent(const ImapConnection& connection,
                        ConnectionEventKind kind, std::string_view text = {});

// Hands the event to the event sink, log or no log.
void ReportConnectionEvent(const ImapConnection& connection,
                           ConnectionEventKind kind, std::string_view text);

// The process-wide connection counter: the number the next opening takes.
int PeekConnectionCounter();

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_CONNECTION_H_
